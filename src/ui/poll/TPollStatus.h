#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QTimer;
class RunContext;

// The status-bar pane of polling: empty while the rings take every request
// that comes due; says that polling cannot keep up while a ring refuses
// requests (the periods set are then not kept), and ends the ring's episode
// in the log once it has been quiet a while.
class TPollStatus : public QObject
{
    Q_OBJECT
public:
    // The pane's text for the requests refused in the episodes under way
    // (empty: nothing to say).
    static QString Text(quint64 refused);

    // Follows the run's rings from now on (RunContext::current() at each
    // refresh), writing into pane (owned by the caller).
    TPollStatus(QLabel *pane, QObject *parent = nullptr);

    void Refresh();

private:
    QLabel *m_pane;
    QTimer *m_timer;
};

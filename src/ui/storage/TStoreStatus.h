#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QTimer;

// The status-bar pane of the measurement storage: empty while values are
// committed as they come; says so when the database is unreachable and how
// many values wait, and while a backlog is being written.
class TStoreStatus : public QObject
{
    Q_OBJECT
public:
    // The pane's text for the storage state (empty: nothing to say).
    static QString Text(bool open, bool reachable, quint64 waiting);

    // Follows DB() from now on, writing into pane (owned by the caller).
    TStoreStatus(QLabel *pane, QObject *parent = nullptr);

    void Refresh();

private:
    QLabel *m_pane;
    QTimer *m_timer;
};

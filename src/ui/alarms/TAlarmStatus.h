#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QTimer;

// The status-bar pane of the alarm e-mail and SMS: hidden while every alarm
// has gone out; says how many wait while a server or the modem keeps them.
class TAlarmStatus : public QObject
{
    Q_OBJECT
public:
    // The pane's text for waiting messages (empty: nothing to say).
    static QString Text(int waiting);

    // Asks waiting (cheap, on the GUI thread) every second, writing into
    // pane (owned by the caller).
    TAlarmStatus(QLabel *pane, std::function<int()> waiting, QObject *parent = nullptr);

    void Refresh();

private:
    QLabel *m_pane;
    std::function<int()> m_waiting;
    QTimer *m_timer;
};

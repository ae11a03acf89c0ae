/*
 * Shows in a status-bar label how many alarm messages wait to be sent. A one-second timer calls
 * Refresh, which asks the callback for the count and hides the label whenever Text returns empty,
 * that is for zero or fewer.
 */
#include "TAlarmStatus.h"

#include "Globals.h"

#include <QLabel>
#include <QTimer>

QString TAlarmStatus::Text(int waiting)
{
    if (waiting <= 0)
        return QString();
    return LangText(QStringLiteral("TAlarmStatus"), QStringLiteral("MsgAlarmsWaiting"),
                    QStringLiteral("Ожидают отправки оповещений: %1"))
        .arg(waiting);
}

TAlarmStatus::TAlarmStatus(QLabel *pane, std::function<int()> waiting, QObject *parent)
    : QObject(parent), m_pane(pane), m_waiting(std::move(waiting)), m_timer(new QTimer(this))
{
    m_pane->setProperty("keepText", true); // set from the state, not a caption
    m_pane->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    connect(m_timer, &QTimer::timeout, this, &TAlarmStatus::Refresh);
    m_timer->start(1000);
    Refresh();
}

void TAlarmStatus::Refresh()
{
    // A missing callback counts as nothing waiting.
    const QString text = Text(m_waiting ? m_waiting() : 0);
    if (m_pane->text() != text)
        m_pane->setText(text);
    m_pane->setVisible(!text.isEmpty());
}

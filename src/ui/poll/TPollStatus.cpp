/*
 * Shows in a status-bar label how many poll requests the run's RTU and Ethernet rings have
 * refused, and hides the label while there are none. A one-second timer calls Refresh, which reads
 * the current run context on each tick, so a run that starts or ends later is still followed.
 */
#include "TPollStatus.h"

#include "Globals.h"
#include "model/RunContext.h"

#include <QLabel>
#include <QTimer>

QString TPollStatus::Text(quint64 refused)
{
    // Zero refusals gives an empty text, which Refresh turns into a hidden, unstyled pane.
    if (refused == 0)
        return QString();
    return LangText(QStringLiteral("TPollStatus"), QStringLiteral("MsgPollBehind"),
                    QStringLiteral("Опрос не успевает: пропущено запросов %1"))
        .arg(refused);
}

TPollStatus::TPollStatus(QLabel *pane, QObject *parent) : QObject(parent), m_pane(pane), m_timer(new QTimer(this))
{
    m_pane->setProperty("keepText", true); // set from the state, not a caption
    connect(m_timer, &QTimer::timeout, this, &TPollStatus::Refresh);
    // Refresh also runs once right away, so the pane is correct before the first one-second tick.
    m_timer->start(1000);
    Refresh();
}

void TPollStatus::Refresh()
{
    quint64 refused = 0;
    if (RunContext *run = RunContext::current()) {
        // Look is called on each ring before its Refusals is read, and both counts are added: for
        // example, 3 RTU and 4 Ethernet refusals show as 7.
        for (RingOverflow *overflow : {&run->RtuOverflow, &run->EthOverflow}) {
            overflow->Look();
            refused += overflow->Refusals();
        }
    }
    const QString text = Text(refused);
    if (m_pane->text() != text)
        m_pane->setText(text);
    m_pane->setStyleSheet(text.isEmpty() ? QString() : QStringLiteral("color: #b00000; font-weight: bold;"));
    m_pane->setVisible(!text.isEmpty());
}

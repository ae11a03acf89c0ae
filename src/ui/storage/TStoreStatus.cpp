/*
 * Keeps a status-bar label in step with the measurement storage behind DB(). Text maps one state
 * to the label's text: nothing when closed, the index build when one runs, the outage with the
 * number of waiting values, or a large backlog. Refresh gathers that state from the Database and
 * its MeasurementWriter and runs both on every StateChanged of the storage's events and once a
 * second.
 */
#include "TStoreStatus.h"

#include "Globals.h"
#include "storage/Database.h"

#include <QLabel>
#include <QTimer>

namespace {

const QString kSection = QStringLiteral("TStoreStatus");
// A backlog worth mentioning while connected: a journal being replayed.
constexpr quint64 kBacklog = 20000;

} // namespace

// Order of precedence: a closed store gives empty, an index build wins over everything else, then
// an outage, then a backlog. Example: open, reachable, 25000 waiting gives the backlog text; 500
// waiting gives empty.
QString TStoreStatus::Text(bool open, bool reachable, quint64 waiting, int indexesBuilt, int indexesTotal)
{
    if (!open)
        return QString();
    if (indexesTotal > 0)
        return LangText(kSection, QStringLiteral("MsgStoreBuildingIndexes"),
                        QStringLiteral("Построение индексов базы данных (один раз): %1 из %2"))
            .arg(indexesBuilt)
            .arg(indexesTotal);
    if (!reachable) {
        if (waiting == 0)
            return LangText(kSection, QStringLiteral("MsgStoreUnreachable"), QStringLiteral("База данных недоступна"));
        return LangText(kSection, QStringLiteral("MsgStoreUnreachableWaiting"),
                        QStringLiteral("База данных недоступна, ожидают записи: %1"))
            .arg(waiting);
    }
    // Below kBacklog a connected store says nothing, however many values wait.
    if (waiting >= kBacklog)
        return LangText(kSection, QStringLiteral("MsgStoreBacklog"), QStringLiteral("Запись отложенных значений: %1"))
            .arg(waiting);
    return QString();
}

// The timer is a child of this object; the first Refresh runs at once rather than after a second.
TStoreStatus::TStoreStatus(QLabel *pane, QObject *parent) : QObject(parent), m_pane(pane), m_timer(new QTimer(this))
{
    m_pane->setProperty("keepText", true); // set from the state, not a caption
    connect(&DB().Events(), &StoreEvents::StateChanged, this, &TStoreStatus::Refresh);
    connect(m_timer, &QTimer::timeout, this, &TStoreStatus::Refresh);
    m_timer->start(1000);
    Refresh();
}

void TStoreStatus::Refresh()
{
    Database &db = DB();
    // Unreachable only once the writer has tried: a fresh start is not an outage.
    const MeasurementWriter *writer = db.Writer();
    // Reachable when there is no writer, when it reports reachable, or when it has not tried yet.
    const bool reachable = !writer || writer->IsReachable() || !writer->HasTried();
    int built = 0;
    int total = 0;
    db.BuildingIndexes(built, total);
    const QString text = Text(db.IsOpen(), reachable, db.WaitingValues(), built, total);
    // The text is set only when it changes, so the once-a-second refresh does not reset an
    // unchanged label.
    if (m_pane->text() != text)
        m_pane->setText(text);
    // Red bold only while the store is unreachable; the style is cleared otherwise.
    m_pane->setStyleSheet(reachable ? QString() : QStringLiteral("color: #b00000; font-weight: bold;"));
    m_pane->setVisible(!text.isEmpty());
}

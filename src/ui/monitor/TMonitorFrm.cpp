/*
 * Keeps a scrolling grid of TChViz tiles, one for each channel that ShownChannels picks under a
 * tree node. Build empties the target panel and sizes the grid through MonitorGrid. It gives each
 * tile its channel's look and texts, stores the tile's index on the channel and registers the
 * frame as the run's Monitor. ShowValue and RetextTile later reach tiles by that index. Readings
 * paint a tile at once only when it is inside the scrolled view; otherwise the tile is marked
 * stale and repainted on scrolling, resizing or showing. ToggleMonitorFrame builds or retires
 * frames, and every path that ends a frame clears the run's pointer to it.
 */
#include "TMonitorFrm.h"

#include "TChViz.h"

#include "AppSettings.h"
#include "Globals.h"
#include "LanguageApply.h"
#include "IniFile.h"
#include "client/MonitorGrid.h"
#include "client/MonitorText.h"
#include "client/ShownChannels.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"

#include <QFileInfo>
#include <QEvent>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Only these two codes change anything in ToggleMonitorFrame; any other code returns the current
// frame as it is.
constexpr int CodeBuild = 0x8088;
constexpr int CodeFree = 0x8000;

// Build and ApplyLanguage both take the tile menu's caption from here, so new and re-texted tiles
// read alike.
QString editorCaption()
{
    return LangText(QStringLiteral("TChViz"), QStringLiteral("NEditor.Caption"),
                    QStringLiteral("Настройка отображения"));
}

// Everything a panel holds goes, except keep. Later, not now: the old
// monitor may be the one whose menu led here.
void clearPanel(QWidget *panel, QWidget *keep)
{
    // Only direct children are removed; widgets nested inside them go with their parent.
    for (QWidget *w : panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == keep)
            continue;
        if (panel->layout())
            panel->layout()->removeWidget(w);
        // A monitor frame is unregistered before its deferred deletion, so nothing reaches it
        // through run->Monitor in the meantime.
        if (RunContext *run = RunContext::current())
            if (auto *monitor = qobject_cast<TMonitorFrm *>(w); monitor && run->Monitor == monitor)
                run->Monitor = nullptr;
        // Hidden at once, because deleteLater removes it only when control returns to the event
        // loop.
        w->hide();
        w->deleteLater();
    }
}

} // namespace

TMonitorFrm::TMonitorFrm(QWidget *owner) : QFrame(owner)
{
    setObjectName(QStringLiteral("MonitorFrm"));
    // The tiles are texted by the monitor itself, not by the window's pass.
    setProperty("langSection", QStringLiteral("TMonitorFrm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    // With a resizable widget the grid pane fills the viewport; scroll bars appear only once the
    // viewport is smaller than the pane's minimum size.
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    layout->addWidget(ScrollBox1);
    GridPane = new QWidget;
    GridPane->setObjectName(QStringLiteral("GridPane"));
    m_grid = new QGridLayout(GridPane);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    ScrollBox1->setWidget(GridPane);
    // Tiles that got readings out of sight are repainted as they come in.
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, &TMonitorFrm::refreshShownTiles);
    connect(ScrollBox1->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TMonitorFrm::refreshShownTiles);
    // Viewport resizes and shows may bring stale tiles into view without any scroll bar moving.
    ScrollBox1->viewport()->installEventFilter(this);
}

TMonitorFrm::~TMonitorFrm()
{
    if (RunContext *run = RunContext::current(); run && run->Monitor == this)
        run->Monitor = nullptr;
}

void TMonitorFrm::Build(TreeNode *selected, QWidget *panel)
{
    // A null node leaves the frame and the panel untouched.
    if (!selected)
        return;
    RunContext *run = RunContext::current();
    if (run)
        ShownChannels::ForgetTiles(*run);
    const std::vector<TLChannel *> channels = ShownChannels::ForMonitor(selected, run);
    const int level = selected->Level();
    const int count = int(channels.size());
    const MonitorGrid grid = MonitorGrid::For(count, GlobalOptions.CountColMonitor);

    // The panel stays hidden while it is rebuilt. This frame is kept out of clearPanel, reparented
    // when needed and added to the layout only once.
    if (panel) {
        panel->hide();
        clearPanel(panel, this);
        QLayout *layout = panel->layout();
        if (!layout) {
            layout = new QVBoxLayout(panel);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        if (parentWidget() != panel)
            setParent(panel);
        if (layout->indexOf(this) < 0)
            layout->addWidget(this);
    }

    // A frame built a second time starts from an empty grid.
    for (TChViz *tile : std::as_const(m_tiles))
        delete tile;
    m_tiles.clear();
    // Stretches from a previous, larger grid are reset to 0; otherwise empty rows or columns would
    // still take space. setupGrid then sets 1 on those in use.
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->setColumnStretch(c, 0);
    for (int r = 0; r < m_grid->rowCount(); ++r)
        m_grid->setRowStretch(r, 0);
    setupGrid(grid.Columns, grid.Rows);
    m_gridColumns = grid.Columns;

    const MonitorLook &global = GlobalOptions.Monitor;
    const QString caption = editorCaption();
    for (int i = 0; i < count; ++i) {
        TLChannel *channel = channels[std::size_t(i)];
        auto *tile = new TChViz(GridPane);
        tile->setObjectName(QStringLiteral("BOARD") + QString::number(i + 1));
        tile->ApplyLook(lookFor(*channel));
        tile->NEditor->setText(caption);
        placeTile(tile, i);
        tile->show();

        // Markers 0, 1, 2, 4 and 5 are the value, unit, quantity, channel name and device name.
        // The time (3) stays empty until the first reading.
        tile->SetMarkerText(0, MonitorText::BuildValueText(channel->Value, channel->GetQuantity(),
                                                           channel->ACCURACY, channel->DIGITIZATION, level,
                                                           global.MonitorDigit, InterfaceLocale()));
        tile->SetMarkerText(1, channel->GetUnit());
        tile->SetMarkerText(2, channel->GetQuantity());
        tile->SetMarkerText(4, channel->GetName());
        const TLDevice *device = channel->GetDevice();
        tile->SetMarkerText(5, device ? device->NAME_SHORT : QString());

        m_tiles.append(tile);
        // Later calls find this channel's tile by this index in m_tiles.
        channel->MonitorTile = i;
    }

    // An invalid minimum from MonitorGrid becomes zero, so the pane then shrinks freely and the
    // scroll box never scrolls.
    m_minimum = grid.MinimumSize(count);
    GridPane->setMinimumSize(m_minimum.isValid() ? m_minimum : QSize(0, 0));
    if (run)
        run->Monitor = this;
    if (panel) {
        show();
        panel->show();
    }
}

void TMonitorFrm::setupGrid(int columns, int rows)
{
    m_columns = columns;
    m_rows = rows;
    // A stretch of 1 on every row and column makes the cells share the pane equally.
    for (int c = 0; c < columns; ++c)
        m_grid->setColumnStretch(c, 1);
    for (int r = 0; r < rows; ++r)
        m_grid->setRowStretch(r, 1);
}

void TMonitorFrm::placeTile(TChViz *tile, int index)
{
    MonitorGrid grid;
    grid.Columns = m_gridColumns;
    grid.Rows = m_rows;
    const int row = grid.RowOf(index);
    // Tiles beyond the cells (no column count set) add rows.
    if (row >= m_rows) {
        m_rows = row + 1;
        m_grid->setRowStretch(row, 1);
    }
    m_grid->addWidget(tile, row, grid.ColumnOf(index));
}

// The global Monitor look is used unless a file named from the device index and channel ID exists,
// for example SetMon_3_12.ini for device 3, channel 12; its Monitor section is then loaded over
// the global values. A channel without a device always gets the global look.
MonitorLook TMonitorFrm::lookFor(const TLChannel &channel) const
{
    MonitorLook look = GlobalOptions.Monitor;
    const TLDevice *device = channel.GetDevice();
    if (!device)
        return look;
    const QString file = Globals::SetChartDir + QStringLiteral("SetMon_") + QString::number(device->DEVICE_IDX) +
                         QLatin1Char('_') + QString::number(channel.CHANNEL_ID) + QStringLiteral(".ini");
    if (QFileInfo(file).isFile()) {
        const IniFile ini(file);
        look.load(ini, QStringLiteral("Monitor"));
    }
    return look;
}

bool TMonitorFrm::updatable(int tile) const
{
    // Indexes such as -1 or any past the last tile are ignored by every method that updates a
    // tile.
    return tile >= 0 && tile < m_tiles.size();
}

void TMonitorFrm::ShowValue(int tile, const QString &value, ViewColour colour, const QDateTime &time,
                            const QString &hint)
{
    if (!updatable(tile))
        return;
    TChViz *t = m_tiles[tile];
    // The tile always stores the new texts; inView only decides between painting now and marking
    // the tile stale.
    t->ShowReading(FormatValue(value), QColor::fromRgba(colour), time, timeText(time), hint, inView(t));
}

QRect TMonitorFrm::shownArea() const
{
    // The part of the grid the scroll box shows, in the grid's coordinates.
    if (!isVisible())
        return QRect();
    // When the grid is scrolled, the pane sits at negative coordinates. For example, scrolled down
    // by 200 px the pane is at y = -200, so the shown area starts at y = 200. A hidden frame
    // yields an empty area, so no tile counts as in view.
    return QRect(-GridPane->pos(), ScrollBox1->viewport()->size());
}

bool TMonitorFrm::inView(const TChViz *tile) const
{
    return tile->geometry().intersects(shownArea());
}

void TMonitorFrm::refreshShownTiles()
{
    const QRect shown = shownArea();
    if (shown.isEmpty())
        return;
    // Only stale tiles that overlap the shown area are repainted; the rest wait for their own
    // scroll into view.
    for (TChViz *tile : std::as_const(m_tiles))
        if (tile->IsStale() && tile->geometry().intersects(shown))
            tile->RefreshIfStale();
}

void TMonitorFrm::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    refreshShownTiles();
}

bool TMonitorFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBox1->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        refreshShownTiles();
    return QFrame::eventFilter(watched, event);
}

QString TMonitorFrm::timeText(const QDateTime &time)
{
    // A batch of results carries many values of the same second: the text is
    // made once per second shown, not once per value.
    const bool withSeconds = GlobalOptions.Monitor.MonitorShowSecond;
    // The key counts whole seconds, doubled, plus one when seconds are shown. For example,
    // 12:00:00.250 and 12:00:00.900 on the same day give the same key. Switching the seconds
    // option changes the key, and an invalid time uses -1.
    const qint64 key = time.isValid()
        ? (time.date().toJulianDay() * 86400 + time.time().msecsSinceStartOfDay() / 1000) * 2 + (withSeconds ? 1 : 0)
        : -1;
    // A null text forces a rebuild even for an unchanged key; ApplyLanguage clears the text for
    // this purpose.
    if (key != m_timeKey || m_timeText.isNull()) {
        m_timeText = MonitorText::TimeText(time, withSeconds, InterfaceLocale());
        m_timeKey = key;
    }
    return m_timeText;
}

void TMonitorFrm::RetextTile(int tile, const QString &shownValue, const QString &shownHint, const QString &value,
                             const QString &hint)
{
    if (!updatable(tile))
        return;
    TChViz *t = m_tiles[tile];
    // Shown since by other means (a value, a failed poll): left alone.
    if (t->MarkerText(0) != FormatValue(shownValue) || t->Hint() != shownHint)
        return;
    t->SetMarkerText(0, FormatValue(value));
    t->SetHint(hint);
}

ViewColour TMonitorFrm::ValueColor() const
{
    return ColourFromSetting(GlobalOptions.Monitor.FontValueColor).rgba();
}

void TMonitorFrm::SetTileTexts(TLChannel *channel)
{
    if (!channel)
        return;
    const TLDevice *device = channel->GetDevice();
    // A channel without a device passes "0", which the overload treats as leaving the device name
    // unchanged.
    SetTileTexts(channel->MonitorTile, device ? device->NAME_SHORT : QStringLiteral("0"), channel->GetUnit(),
                 channel->GetQuantity(), channel->GetName());
}

void TMonitorFrm::SetTileTexts(int tile, const QString &deviceName, const QString &unit, const QString &quantity,
                               const QString &channelName)
{
    if (!updatable(tile))
        return;
    TChViz *t = m_tiles[tile];
    // Any argument equal to "0" leaves its marker unchanged, so the text "0" itself is never
    // written to a tile.
    const QString keep = QStringLiteral("0");
    if (deviceName != keep)
        t->SetMarkerText(5, deviceName);
    if (unit != keep)
        t->SetMarkerText(1, unit);
    if (quantity != keep)
        t->SetMarkerText(2, quantity);
    if (channelName != keep)
        t->SetMarkerText(4, channelName);
}

QString TMonitorFrm::FormatValue(const QString &text)
{
    // Written as every number on the screen is: the interface language's way.
    return MonitorText::FormatValue(text, GlobalOptions.Monitor.MonitorDigit, InterfaceLocale());
}

TMonitorFrm *TMonitorFrm::ToggleMonitorFrame(int code, TMonitorFrm *current, QWidget *panel, TreeNode *selected)
{
    if (code == CodeFree) {
        if (current)
            current->retire();
        return nullptr;
    }
    if (code != CodeBuild || !selected)
        return current;
    // The frame is created without a parent. Build reparents it into the panel, where clearPanel
    // removes the old frame, so the old frame is retired here only when no panel is given.
    auto *monitor = new TMonitorFrm(nullptr);
    monitor->Build(selected, panel);
    // Without a panel the old monitor was not replaced there: it goes here.
    if (!panel && current && current != monitor)
        current->retire();
    return monitor;
}

void TMonitorFrm::ClearPanel(QWidget *panel)
{
    if (!panel)
        return;
    // Unlike Build, this keeps no widget: every child of the panel goes.
    panel->hide();
    clearPanel(panel, nullptr);
}

void TMonitorFrm::ApplyLanguage()
{
    const QString caption = editorCaption();
    m_timeText = QString(); // the separators follow the language
    for (TChViz *tile : std::as_const(m_tiles)) {
        tile->NEditor->setText(caption);
        const QDateTime shown = tile->ShownTime();
        // Only tiles that have shown a reading get a new time text, made from their stored moment.
        if (shown.isValid())
            tile->SetMarkerText(3, timeText(shown));
    }
}

TChViz *TMonitorFrm::Tile(int index) const
{
    return index >= 0 && index < m_tiles.size() ? m_tiles[index] : nullptr;
}

void TMonitorFrm::retire()
{
    // The run's pointer is cleared before hiding, as in the destructor, because deleteLater defers
    // the deletion.
    if (RunContext *run = RunContext::current(); run && run->Monitor == this)
        run->Monitor = nullptr;
    hide();
    deleteLater();
}

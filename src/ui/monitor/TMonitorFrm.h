#pragma once

#include "model/ViewInterfaces.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>

class QGridLayout;
class QScrollArea;
class TChViz;
class TLChannel;
class TreeNode;
struct MonitorLook;

// The digital monitor: a grid of tiles, one per channel the selected tree
// node shows, in the main window's monitor panel. Tiles are addressed by
// index (TLChannel::MonitorTile); the monitor never reads the database or
// keeps values, it shows what it is given. An update costs the same whatever
// the tile count: it sets texts, and a tile out of sight paints only when it
// comes into view, so every tile of a plant-sized selection is kept current.
//
// The monitor built last hangs itself on the RunContext (its Monitor view)
// and takes itself off when it goes. GUI thread only.
class TMonitorFrm : public QFrame, public IMonitorView
{
    Q_OBJECT
public:
    explicit TMonitorFrm(QWidget *owner = nullptr);
    ~TMonitorFrm() override;

    // Fills the monitor for the selected node: forgets every channel's tile,
    // lays out one tile per channel the selection shows (ShownChannels::
    // ForMonitor) in CountColMonitor columns, dressed by section Monitor (or
    // the channel's look file "SetMon_<device>_<channel>.ini" in SetChartDir,
    // whose section Monitor overrides single keys), and takes the panel's
    // place: the panel is hidden, whatever it held goes, this frame goes in,
    // and the panel is shown again. Without a selected node nothing changes.
    void Build(TreeNode *selected, QWidget *panel);

    // IMonitorView.
    void ShowValue(int tile, const QString &value, ViewColour colour, const QDateTime &time,
                   const QString &hint) override;
    ViewColour ValueColor() const override;
    void SetTileTexts(TLChannel *channel) override;
    void RetextTile(int tile, const QString &shownValue, const QString &shownHint, const QString &value,
                    const QString &hint) override;

    // Replaces the device's short name, unit, quantity and channel name of a
    // tile; a text that is exactly "0" leaves its marker as it is.
    void SetTileTexts(int tile, const QString &deviceName, const QString &unit, const QString &quantity,
                      const QString &channelName);

    // A value text as the tiles show it (MonitorDigit decimals for a text
    // that is a non-zero number, every other text unchanged).
    static QString FormatValue(const QString &text);

    // The monitor switch of the main window. 0x8088: a new monitor built for
    // selected in panel becomes current (with no node selected the current
    // one stays); 0x8000: the current monitor goes. Other codes change
    // nothing. Returns the monitor now current, or null.
    static TMonitorFrm *ToggleMonitorFrame(int code, TMonitorFrm *current, QWidget *panel, TreeNode *selected);
    // Hides the panel and removes what it holds (a selection without tiles).
    static void ClearPanel(QWidget *panel);

    // Re-reads the tiles' menu texts from the current language.
    void ApplyLanguage();

    int TileCount() const { return int(m_tiles.size()); }
    TChViz *Tile(int index) const;
    int GridColumns() const { return m_columns; }
    int GridRows() const { return m_rows; }
    // The grid's minimum size, so that the scroll box scrolls rather than
    // squeezing tiles; invalid when none is set.
    QSize GridMinimumSize() const { return m_minimum; }

    QScrollArea *ScrollBox1;
    QWidget *GridPane;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The part of the grid on screen (empty while the monitor is hidden).
    QRect shownArea() const;
    bool inView(const TChViz *tile) const;
    // Repaints the tiles that got readings while out of sight and are on
    // screen now.
    void refreshShownTiles();
    void setupGrid(int columns, int rows);
    void placeTile(TChViz *tile, int index);
    MonitorLook lookFor(const TLChannel &channel) const;
    bool updatable(int tile) const;
    QString timeText(const QDateTime &time);
    void retire();

    QGridLayout *m_grid;
    QList<TChViz *> m_tiles; // not owning: the tiles are the frame's children
    int m_columns = 0;
    int m_rows = 1;
    int m_gridColumns = 0;   // columns the tile placement counts with
    QSize m_minimum;
    qint64 m_timeKey = -1;   // the second the time text below was made for
    QString m_timeText;
};

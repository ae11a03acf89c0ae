#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QSplitter;
class TZAV_MAIN;

// The window's three splitters (SplitterLeft: tree | the rest,
// SplitterRight: views | properties, RzSplitterTop: chart over monitor):
// their positions, kept in SetPos.ini, and the tree and properties panes'
// collapsing by the view buttons.
//
// Positions asked for before the window has its size are kept and applied
// once it is shown: a splitter that is not laid out has no pixels to give.
class MainSplitters : public QObject
{
    Q_OBJECT
public:
    explicit MainSplitters(TZAV_MAIN &window);

    // The first pane's size (a pending one, the one held while a pane is
    // away, or the design's before the window was first laid out).
    int Position(const QSplitter *s) const;
    void SetPosition(QSplitter *s, int pos);
    void SetPercent(QSplitter *s, int percent);
    // What was asked for while the window was not shown.
    void ApplyPending();

    // The scheme view hides the tree and properties panes: their splits
    // then say nothing of the operator's, so the ones before are held for
    // saving until Release.
    void Hold();
    void Release();
    // The position held for s, -1 when none is.
    int HeldPosition(const QSplitter *s) const;

    // [RzPropertyStoreZAV] in SetPos.ini: the tree pane by its width, the
    // other two as percentages.
    void LoadStore();
    void SaveStore();

    // While the monitor is on, its pane under the chart keeps a usable height.
    void KeepMonitorUsable();
    // While the properties pane is open, the chart and monitor keep a usable
    // width, and the pane, as far as the rest allows, the width its widest
    // frame asks for (PropertiesWidth; wider than the pane, a frame scrolls
    // in it).
    void KeepViewsUsable();
    // The views' usable width in a window windowWidth wide whose views and
    // properties share paneWidth: 40 % of the window, and at least 400 px
    // where that leaves the properties half the pane.
    static int UsableViewsWidth(int windowWidth, int paneWidth);
    int PropertiesWidth() const;

    // A tree width stored by an earlier run (Settings.ini or SetPos.ini)
    // stands; without one, the first start fits the tree pane to its labels.
    void SetTreeWidthStored(bool stored) { m_treeStored = m_treeStored || stored; }
    // labelsWidth is asked only when the width is fitted: measuring every
    // label of a large network costs time at each start.
    void FitTreeOnFirstStart(const std::function<int()> &labelsWidth);
    // The first start's tree width for labels labelsWidth wide: at least the
    // design's 214 px; at most a quarter of the window, and what leaves the
    // views their usable width and the properties 400 px (so 214 at 1024).
    static int FirstStartTreeWidth(int labelsWidth, int windowWidth);

    // BtnViewTree and BtnViewInfo: collapse their pane or give it back.
    void BtnViewTreeClick();
    void BtnViewInfoClick();

    // The panes' sizes, and the first pane's share in percent.
    static int Total(const QSplitter *s);
    static int Percent(const QSplitter *s);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pending
    {
        bool percent;
        int value;
    };
    void apply(QSplitter *s, Pending p);
    bool showing(const QSplitter *s) const;

    TZAV_MAIN &w;
    // The splitter its filter watches, kept so the filter never reads the
    // window (which may be half destroyed when an event comes).
    QObject *m_resized = nullptr;
    QHash<const QSplitter *, Pending> m_pending;
    struct Held
    {
        int position;
        int percent;
    };
    QHash<const QSplitter *, Held> m_held;
    bool m_laidOut = false;  // the window was shown once: the splits are real
    bool m_treeStored = false; // an earlier run stored the tree's width
    bool m_balanceQueued = false; // KeepViewsUsable runs once the resizing is over
    int m_treePosition = 214;  // tree pane width before it was collapsed
    int m_infoPosition = 0;    // properties pane splitter position before collapsing
};

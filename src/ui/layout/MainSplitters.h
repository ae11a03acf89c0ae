#pragma once

#include <QHash>
#include <QObject>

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

    // BtnViewTree and BtnViewInfo: collapse their pane or give it back.
    void BtnViewTreeClick();
    void BtnViewInfoClick();

    // The panes' sizes, and the first pane's share in percent.
    static int Total(const QSplitter *s);
    static int Percent(const QSplitter *s);

private:
    struct Pending
    {
        bool percent;
        int value;
    };
    void apply(QSplitter *s, Pending p);
    bool showing(const QSplitter *s) const;

    TZAV_MAIN &w;
    QHash<const QSplitter *, Pending> m_pending;
    struct Held
    {
        int position;
        int percent;
    };
    QHash<const QSplitter *, Held> m_held;
    bool m_laidOut = false;  // the window was shown once: the splits are real
    int m_treePosition = 214;  // tree pane width before it was collapsed
    int m_infoPosition = 0;    // properties pane splitter position before collapsing
};

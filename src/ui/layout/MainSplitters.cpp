#include "MainSplitters.h"

#include "Globals.h"
#include "IniFile.h"
#include "TZAV_MAIN.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "frames/TNetOptions.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {
const QString kPropertyStore = QStringLiteral("RzPropertyStoreZAV");
}

MainSplitters::MainSplitters(TZAV_MAIN &window) : QObject(&window), w(window)
{
    // The window or the tree pane resized: the views and the properties
    // share the new width by the same rules.
    m_resized = w.SplitterRight;
    m_resized->installEventFilter(this);
}

bool MainSplitters::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_resized && event->type() == QEvent::Resize && !m_balanceQueued) {
        m_balanceQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_balanceQueued = false;
            KeepViewsUsable();
        });
    }
    return false;
}

int MainSplitters::Total(const QSplitter *s)
{
    int total = 0;
    for (int v : s->sizes())
        total += v;
    if (total <= 0)
        total = (s->orientation() == Qt::Horizontal ? s->width() : s->height()) - s->handleWidth();
    return std::max(total, 0);
}

int MainSplitters::Percent(const QSplitter *s)
{
    const int total = Total(s);
    return total > 0 ? qRound(s->sizes().value(0) * 100.0 / total) : 0;
}

int MainSplitters::Position(const QSplitter *s) const
{
    const auto it = m_pending.constFind(s);
    if (it != m_pending.cend() && !it->percent)
        return it->value;
    const auto held = m_held.constFind(s);
    if (held != m_held.cend())
        return held->position;
    // Hidden behind the tray the splits keep their sizes; only before the
    // first showing are they not yet real.
    if (!s->isVisible() && !m_laidOut)
        return s->property("designPosition").toInt();
    return s->sizes().value(0);
}

bool MainSplitters::showing(const QSplitter *s) const
{
    return s->count() == 2 && s->widget(0)->isVisibleTo(s) && s->widget(1)->isVisibleTo(s) &&
           (s->isVisible() || m_laidOut);
}

void MainSplitters::Hold()
{
    for (QSplitter *s : {w.SplitterLeft, w.SplitterRight, w.RzSplitterTop})
        if (!m_held.contains(s) && showing(s))
            m_held.insert(s, Held{Position(s), Percent(s)});
}

void MainSplitters::Release()
{
    m_held.clear();
}

int MainSplitters::HeldPosition(const QSplitter *s) const
{
    const auto held = m_held.constFind(s);
    return held != m_held.cend() ? held->position : -1;
}

void MainSplitters::apply(QSplitter *s, Pending p)
{
    if (!s->isVisible()) {
        m_pending.insert(s, p);
        return;
    }
    m_pending.remove(s);
    const int total = Total(s);
    int pos = p.percent ? total * p.value / 100 : p.value;
    pos = std::clamp(pos, 0, total);
    s->setSizes({pos, total - pos});
    if (s == w.RzSplitterTop)
        KeepMonitorUsable();
    if (s == w.SplitterRight)
        KeepViewsUsable();
}

void MainSplitters::SetPosition(QSplitter *s, int pos)
{
    apply(s, Pending{false, pos});
}

void MainSplitters::SetPercent(QSplitter *s, int percent)
{
    apply(s, Pending{true, std::clamp(percent, 0, 100)});
}

// A position stored by a run that ended without the monitor (safe mode, the
// network node) or a window smaller than the design would leave the
// monitor squeezed out of reach.
void MainSplitters::KeepMonitorUsable()
{
    if (!w.BtnViewMonitor->isChecked() || !w.RzSplitterTop->isVisible() ||
        !w.RzPanelMonitor->isVisibleTo(w.RzSplitterTop) || !w.RzPanel2->isVisibleTo(w.RzSplitterTop))
        return;
    const int total = Total(w.RzSplitterTop);
    const int usable = std::min(total / 2, std::max(total / 4, 150));
    if (w.RzSplitterTop->sizes().value(1) >= usable)
        return;
    w.RzSplitterTop->setSizes({total - usable, usable});
}

int MainSplitters::UsableViewsWidth(int windowWidth, int paneWidth)
{
    // 400 px where the views can have them with half the pane; a window
    // narrower than the design's leaves the properties their share too.
    return std::min(paneWidth, std::max(windowWidth * 2 / 5, std::min(400, paneWidth / 2)));
}

// A split stored on a larger screen, or the design's on a small one, must not
// leave the chart a sliver beside the properties, nor the properties scrolled
// sideways where the views could spare the room: while the properties pane is
// open, the views keep a usable width and the pane gets what its widest frame
// asks for, the views coming first. The operator's own drags stand.
void MainSplitters::KeepViewsUsable()
{
    QSplitter *s = w.SplitterRight;
    if (!s->isVisible() || !showing(s))
        return;
    const QList<int> sizes = s->sizes();
    if (sizes.value(1) <= 0)
        return;
    const int total = Total(s);
    const int views = UsableViewsWidth(w.width(), total);
    int properties = std::max(sizes.value(1), std::min(PropertiesWidth(), total - views));
    properties = std::min(properties, total - views);
    if (properties == sizes.value(1))
        return;
    s->setSizes({total - properties, properties});
}

int MainSplitters::PropertiesWidth() const
{
    int widest = 0;
    for (const QWidget *frame : std::initializer_list<const QWidget *>{w.NetOptions, w.DomainOptions,
                                                                       w.DeviceOptions, w.ChanOptions})
        if (frame)
            widest = std::max(widest, frame->minimumSizeHint().width());
    // Room for the vertical scroll bar a tall page brings on a low window.
    return widest + w.ScrollBoxRight->verticalScrollBar()->sizeHint().width() + 2 * w.ScrollBoxRight->frameWidth();
}

int MainSplitters::FirstStartTreeWidth(int labelsWidth, int windowWidth)
{
    const int design = 214;
    // At most a quarter of the window, and never so much that the views and
    // a properties pane of 400 px no longer fit beside it.
    const int room = windowWidth - UsableViewsWidth(windowWidth, windowWidth) - 400;
    const int cap = std::max(design, std::min(windowWidth / 4, room));
    return std::clamp(labelsWidth, design, cap);
}

void MainSplitters::FitTreeOnFirstStart(const std::function<int()> &labelsWidth)
{
    if (m_treeStored || !w.BtnViewTree->isChecked())
        return;
    // A first start opens maximised: the window manager may not have
    // widened the window yet.
    int width = w.width();
    if (w.windowState() & Qt::WindowMaximized)
        if (const QScreen *screen = w.screen())
            width = std::max(width, screen->availableGeometry().width());
    SetPosition(w.SplitterLeft, FirstStartTreeWidth(labelsWidth(), width));
}

void MainSplitters::ApplyPending()
{
    if (w.isVisible())
        m_laidOut = true;
    for (QSplitter *s : {w.SplitterLeft, w.SplitterRight, w.RzSplitterTop}) {
        const auto it = m_pending.constFind(s);
        if (it != m_pending.cend())
            apply(s, *it);
    }
}

void MainSplitters::LoadStore()
{
    IniFile pos(Globals::SetPosFile);
    const struct
    {
        QSplitter *s;
        bool byPercent;
    } all[] = {{w.SplitterLeft, false}, {w.SplitterRight, true}, {w.RzSplitterTop, true}};
    for (const auto &e : all) {
        const QString name = e.s->objectName();
        const QString percentKey = name + QStringLiteral(".Percent");
        const QString positionKey = name + QStringLiteral(".Position");
        if (e.byPercent && pos.valueExists(kPropertyStore, percentKey))
            SetPercent(e.s, pos.readInteger(kPropertyStore, percentKey, 0));
        else if (pos.valueExists(kPropertyStore, positionKey))
            SetPosition(e.s, pos.readInteger(kPropertyStore, positionKey, 0));
        if (e.s == w.SplitterLeft && pos.valueExists(kPropertyStore, positionKey))
            m_treeStored = true;
    }
    // A file saved with the tree squeezed to nothing (an earlier run closed
    // with the scheme on) must not leave the tree on but out of reach.
    if (w.BtnViewTree->isChecked() && Position(w.SplitterLeft) <= 10)
        SetPosition(w.SplitterLeft, m_treePosition);
}

void MainSplitters::SaveStore()
{
    IniFile pos(Globals::SetPosFile);
    for (QSplitter *s : {w.SplitterLeft, w.SplitterRight, w.RzSplitterTop}) {
        // With a pane hidden (the monitor, the chart, the tree under the
        // scheme) the split says nothing of how the operator wants them:
        // the one held from before, else the stored one stays.
        const auto held = m_held.constFind(s);
        if (held == m_held.cend() && !showing(s))
            continue;
        const QString name = s->objectName();
        pos.writeInteger(kPropertyStore, name + QStringLiteral(".Position"), Position(s));
        pos.writeInteger(kPropertyStore, name + QStringLiteral(".Percent"),
                         held != m_held.cend() ? held->percent : Percent(s));
    }
}

void MainSplitters::BtnViewTreeClick()
{
    QSplitter *s = w.SplitterLeft;
    const int pos = Position(s);
    if (!w.BtnViewTree->isChecked()) {
        if (pos > 0) {
            m_treePosition = pos;
            SetPosition(s, 0);
        }
    } else {
        if (pos <= 0)
            SetPosition(s, m_treePosition);
        if (Position(s) <= 10)
            SetPosition(s, 214);
    }
    w.NStructure->setChecked(w.BtnViewTree->isChecked());
}

void MainSplitters::BtnViewInfoClick()
{
    QSplitter *s = w.SplitterRight;
    const int total = Total(s);
    const int pos = Position(s);
    if (!w.BtnViewInfo->isChecked()) {
        if (s->isVisible() && pos < total) {
            m_infoPosition = pos;
            SetPosition(s, total);
        }
    } else {
        if (s->isVisible() && pos >= total && m_infoPosition > 0)
            SetPosition(s, m_infoPosition);
        if (s->isVisible() && Percent(s) > 94)
            SetPosition(s, s->width() - s->handleWidth() - 248);
    }
    w.NInfo->setChecked(w.BtnViewInfo->isChecked());
}

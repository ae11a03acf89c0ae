#include "MainSplitters.h"

#include "Globals.h"
#include "IniFile.h"
#include "TZAV_MAIN.h"

#include <QAction>
#include <QFrame>
#include <QSplitter>
#include <QToolButton>

#include <algorithm>

namespace {
const QString kPropertyStore = QStringLiteral("RzPropertyStoreZAV");
}

MainSplitters::MainSplitters(TZAV_MAIN &window) : QObject(&window), w(window)
{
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

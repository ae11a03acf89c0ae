/*
 * Implements a page's canvas, which accepts mouse presses and reports releases, and the page,
 * which lists its controls as QPointers in creation order. A pointer goes null when its control is
 * deleted elsewhere. Every reader skips nulls, and Prune() compacts the list before any positional
 * change, so indices and searches see only live controls.
 */
#include "SchemeSheet.h"

#include "SchemeControl.h"
#include "SchemeLoader.h"

#include <QMouseEvent>

#include <algorithm>

SchemeCanvas::SchemeCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SchemeCanvas"));
    setAutoFillBackground(true);
}

void SchemeCanvas::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from reaching the scroll area, and the matching release is then
    // delivered here.
    event->accept();
}

void SchemeCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    emit MouseUp(event->button(), event->position().toPoint());
}

SchemeSheet::SchemeSheet(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("SchemeSheet"));
    m_canvas = new SchemeCanvas;
    // The starting size; FitCanvas never sizes the canvas below it.
    m_canvas->resize(2000, 1500);
    setWidget(m_canvas);
    // The canvas keeps its own size and the scroll area scrolls over it.
    setWidgetResizable(false);
}

void SchemeSheet::Prune()
{
    m_controls.erase(std::remove_if(m_controls.begin(), m_controls.end(), [](const auto &p) { return p.isNull(); }),
                     m_controls.end());
}

std::vector<SchemeControl *> SchemeSheet::Controls() const
{
    std::vector<SchemeControl *> out;
    out.reserve(m_controls.size());
    for (const auto &p : m_controls)
        if (p)
            out.push_back(p.data());
    return out;
}

// The list is compacted when its size modulo 1024 is 1023 just before an append, not on every
// append.
void SchemeSheet::Append(SchemeControl *control)
{
    // Pruned now and then only: a page loaded with thousands of controls
    // must not walk its list for every one.
    if (m_controls.size() % 1024 == 1023)
        Prune();
    m_controls.emplace_back(control);
}

void SchemeSheet::Insert(int index, SchemeControl *control)
{
    Prune();
    // The index is clamped against the pruned size. An index counted over live controls, as
    // IndexOf counts, therefore lands at the same place.
    index = std::clamp(index, 0, int(m_controls.size()));
    m_controls.insert(m_controls.begin() + index, QPointer<SchemeControl>(control));
}

int SchemeSheet::IndexOf(const SchemeControl *control) const
{
    // Counts only live entries, so the result is a position in Controls().
    int i = 0;
    for (const auto &p : m_controls) {
        if (!p)
            continue;
        if (p.data() == control)
            return i;
        ++i;
    }
    return -1;
}

void SchemeSheet::MoveToEnd(SchemeControl *control)
{
    Prune();
    auto it = std::find(m_controls.begin(), m_controls.end(), control);
    if (it == m_controls.end())
        return;
    m_controls.erase(it);
    m_controls.emplace_back(control);
}

void SchemeSheet::MoveToFront(SchemeControl *control)
{
    Prune();
    auto it = std::find(m_controls.begin(), m_controls.end(), control);
    if (it == m_controls.end())
        return;
    m_controls.erase(it);
    m_controls.insert(m_controls.begin(), QPointer<SchemeControl>(control));
}

void SchemeSheet::DeleteControls()
{
    for (SchemeControl *c : Controls())
        delete c;
    // Clearing also drops the null pointers that the deletes left behind.
    m_controls.clear();
}

void SchemeSheet::FitCanvas()
{
    // Never past the page's extent, whatever a control claims.
    auto reach = [](int position, int size) {
        // Adds 20 pixels of margin past the far edge. The 64-bit sum keeps a huge position plus
        // size from overflowing before the clamp; for example, x 100 and width 50 give 170.
        return int(std::clamp<qint64>(qint64(position) + size + 20, 0, SchemeLoader::PageExtent));
    };
    QSize size(2000, 1500);
    for (SchemeControl *c : Controls())
        size = size.expandedTo(QSize(reach(c->x(), c->width()), reach(c->y(), c->height())));
    // The size is the larger of 2000x1500 and the farthest control edge. The canvas shrinks again
    // when controls move in, but never below the starting size.
    if (size != m_canvas->size())
        m_canvas->resize(size);
}

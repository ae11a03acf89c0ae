#pragma once

#include <QFormLayout>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QLabel>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <cmath>
#include <limits>
#include <vector>

// Small helpers the property frames build their pages with.
namespace FrameWidgets {

// The widget under its component name (the language file's key).
template <typename W>
W *Named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A page of tabs under its component name, after the others.
inline QWidget *Page(QTabWidget *tabs, const char *name, const char *caption)
{
    auto *w = Named(new QWidget(tabs), name);
    tabs->addTab(w, QString::fromUtf8(caption));
    return w;
}

// A form row: a named label with its caption, the editor as its buddy.
inline QLabel *Row(QFormLayout *form, const char *labelName, const char *caption, QWidget *editor)
{
    auto *label = Named(new QLabel(QString::fromUtf8(caption)), labelName);
    label->setBuddy(editor);
    form->addRow(label, editor);
    return label;
}

// Every form of the frame puts a field under its caption when the pane is
// too narrow for both side by side: the frame then asks the pane only for its
// widest caption or field, not for both.
inline void LetRowsWrap(QWidget *frame)
{
    for (QFormLayout *form : frame->findChildren<QFormLayout *>())
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
}

// A number as the frames store whole edges: taken as a single-precision
// number, then cut toward zero (99.9 -> 99, -20.7 -> -20).
inline int TruncSingle(double value)
{
    const float f = float(value);
    if (!std::isfinite(f))
        return 0;
    const double t = std::trunc(double(f));
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(t);
}

// A whole number cut toward zero and kept inside int.
inline int TruncInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(t);
}

// While it lives, the frame's own controls (named ones, not the parts Qt
// builds inside them, nor page containers, whose inner signals switch the
// shown page) emit nothing: a fill writes them without their handlers.
// Widgets in keep, and everything inside them, fill with guards of their own.
class FillBlocker
{
public:
    FillBlocker(QWidget *frame, std::initializer_list<QWidget *> keep)
    {
        const QList<QWidget *> all = frame->findChildren<QWidget *>();
        m_blocks.reserve(size_t(all.size()));
        for (QWidget *w : all) {
            const QString name = w->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || qobject_cast<QTabWidget *>(w) ||
                qobject_cast<QStackedWidget *>(w))
                continue;
            bool kept = false;
            for (QWidget *k : keep)
                kept = kept || w == k || k->isAncestorOf(w);
            if (!kept)
                m_blocks.emplace_back(w);
        }
    }

private:
    std::vector<QSignalBlocker> m_blocks;
};

} // namespace FrameWidgets

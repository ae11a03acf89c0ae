#pragma once

#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>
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

// A whole number cut toward zero and kept inside int: how the frames store
// whole edges (99.9 -> 99, -20.7 -> -20). Not through a single-precision
// number, which would store 99999999 as 100000000.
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

// Whether a field's text is wider than the room the field gives it.
inline bool TextCut(const QLineEdit *field)
{
    QStyleOptionFrame opt;
    opt.initFrom(field);
    opt.rect = field->contentsRect();
    opt.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QMargins margins = field->textMargins();
    // Qt keeps two pixels free on each side of the text.
    const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field).width() -
                     margins.left() - margins.right() - 4;
    return field->fontMetrics().horizontalAdvance(field->text()) > room;
}

// Shows a cut field's whole text as its tool tip; a field that shows all of
// it keeps its own tip.
class WholeTextTip : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *field = qobject_cast<QLineEdit *>(watched);
        if (!field || event->type() != QEvent::ToolTip || !TextCut(field))
            return false;
        const QString hint = field->toolTip();
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                           hint.isEmpty() ? field->text() : field->text() + QLatin1Char('\n') + hint, field);
        return true;
    }
};

// A field for reading only: its text is shown from its start (Qt shows the
// end, where the cursor goes), whole where it fits and as a tool tip where
// it is cut.
inline void ReadOnlyField(QLineEdit *field)
{
    field->setReadOnly(true);
    field->installEventFilter(new WholeTextTip(field));
}
inline void SetFieldText(QLineEdit *field, const QString &text)
{
    field->setText(text);
    field->setCursorPosition(0);
}

} // namespace FrameWidgets

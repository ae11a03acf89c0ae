#include "TRzLabel.h"

#include <QFontMetrics>

TRzLabel::TRzLabel(QWidget *parent)
    : SchemePanel(parent)
{
    SetBorderOuter(fsNone);
    SetAlignment(taLeftJustify);
    SetAlignmentVertical(avTop);
    SetWordWrap(false);
    resize(65, 17);
}

void TRzLabel::SetAutoSize(bool v)
{
    m_autoSize = v;
    AdjustSize();
}

void TRzLabel::SetCaption(const QString &text)
{
    SchemePanel::SetCaption(text);
    AdjustSize();
}

void TRzLabel::SetFontHeight(int v)
{
    SchemePanel::SetFontHeight(v);
    AdjustSize();
}

void TRzLabel::SetFontName(const QString &name)
{
    SchemePanel::SetFontName(name);
    AdjustSize();
}

void TRzLabel::SetFontStyle(int bits)
{
    SchemePanel::SetFontStyle(bits);
    AdjustSize();
}

void TRzLabel::SetWordWrap(bool v)
{
    SchemePanel::SetWordWrap(v);
    AdjustSize();
}

// An auto-sized label fits its text: on one line, or wrapped within its
// width when WordWrap is on. An empty text keeps the size it has.
void TRzLabel::AdjustSize()
{
    if (!m_autoSize || Caption().isEmpty())
        return;
    const QFontMetrics m(CaptionFont());
    if (WordWrap()) {
        const QRect r = m.boundingRect(QRect(0, 0, qMax(1, width()), 100000), Qt::TextWordWrap, Caption());
        resize(width(), r.height());
    } else {
        const QRect r = m.boundingRect(QRect(0, 0, 100000, 100000), 0, Caption());
        resize(r.width(), r.height());
    }
}

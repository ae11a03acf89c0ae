/*
 * Shows a caption label over a column of item panels, which subclasses make through MakeItem, and
 * colours them from State. The item at State is drawn in the on colours and the rest in the off
 * colours; when State is not an item index, everything turns grey. The caption and every item are
 * forwarded, so clicks on them come out as the control's own signals. The colour setters store the
 * value and repaint only the items the current State makes it apply to, and ControlResize stacks
 * the items evenly under the caption.
 */
#include "SchemeListPanel.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

SchemeListPanel::SchemeListPanel(QWidget *parent, const QString &hint, int count)
    : SchemePanel(parent)
{
    SetAlignment(taCenter);
    SetAlignmentVertical(avCenter);
    SetBorderColor(Colour(clBlack));
    // With both bevel colours invalid, the flat outer frame is drawn in the border colour.
    SetBorderHighlight(QColor());
    SetBorderShadow(QColor());
    SetBorderInner(fsNone);
    SetBorderWidth(1);
    CaptionLabel = MakeLabel(this, true);
    m_captionText = QStringLiteral("Caption");
    m_captionBackColor = Colour(clSilver);
    m_captionFontColor = Colour(clBlack);
    m_backOn = Colour(clGray);
    m_backOff = Colour(clSilver);
    m_fontOn = Colour(clWhite);
    m_fontOff = Colour(clBlack);
    CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
    CaptionLabel->SetCaption(m_captionText);
    SetColor(m_captionBackColor);
    SetBorderOuter(fsFlatRounded);
    SetShowCaption(false);
    SetHint(hint);
    SetShowHint(true);
    Forward(CaptionLabel);
    resize(141, 80);
    // Only the count is stored; no items exist until a subclass calls CreateItems.
    m_count = count;
}

void SchemeListPanel::DeleteItems()
{
    // Freed later: binding may rebuild the items from a menu opened by a
    // mouse event of one of them, still on the stack.
    for (SchemePanel *item : m_items) {
        item->hide();
        // Items were registered through Forward with this control as their filter, so detaching it
        // keeps events of a dying item from being forwarded.
        item->removeEventFilter(this);
        item->deleteLater();
    }
    m_items.clear();
}

void SchemeListPanel::CreateItems(const QString &prefix)
{
    DeleteItems();
    for (int i = 0; i < m_count; ++i) {
        SchemePanel *item = MakeItem(i);
        // The Tag property holds the item's slot index.
        item->setProperty("Tag", i);
        item->SetLook(m_backOff, m_fontOff);
        item->SetCaption(prefix + QString::number(i + 1));
        Forward(item);
        m_items.push_back(item);
    }
    ControlResize();
}

void SchemeListPanel::SetItemText(int index, const QString &text)
{
    // Indexes outside the items are ignored.
    if (index >= 0 && index < int(m_items.size()))
        m_items[size_t(index)]->SetCaption(text);
}

int SchemeListPanel::IndexOf(const QWidget *item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == item)
            return int(i);
    return -1;
}

void SchemeListPanel::SetState(int index)
{
    State = index;
    // Lit is false for -1 or any index at or past the item count, so the caption and all items go
    // grey.
    if (!Lit()) {
        Grey();
        CaptionLabel->Grey();
        for (SchemePanel *item : m_items)
            item->Grey();
        return;
    }
    ShowColor(m_captionBackColor);
    CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
    for (SchemePanel *item : m_items)
        item->SetLook(m_backOff, m_fontOff);
    // Reached only when Lit holds, so the index is in range.
    m_items[size_t(index)]->SetLook(m_backOn, m_fontOn);
}

void SchemeListPanel::ControlResize()
{
    if (!CaptionLabel)
        return;
    const int inset = ClientInset();
    CaptionLabel->setGeometry(inset, inset, width() - 2 * inset, 28);
    if (m_items.empty())
        return;
    const int bw = BorderWidth();
    // Example: a height of 80, a caption of 28, a border width of 1 and 3 items give (80-28-2)/3 =
    // 16, placing the items at y 28, 44 and 60. The remainder of the integer division is left
    // empty at the bottom. The empty check above keeps the divisor nonzero.
    const int h = (height() - CaptionLabel->height() - 2 * bw) / int(m_items.size());
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(bw + 2, CaptionLabel->height() + int(i) * h, CaptionLabel->width(), h);
}

void SchemeListPanel::SetCaptionText(const QString &text)
{
    m_captionText = text;
    CaptionLabel->SetCaption(text);
}

void SchemeListPanel::SetCaptionBackColor(const QColor &c)
{
    m_captionBackColor = c;
    CaptionLabel->SetColor(c);
    ShowColor(c);
}

void SchemeListPanel::SetCaptionFontColor(const QColor &c)
{
    m_captionFontColor = c;
    CaptionLabel->SetFontColor(c);
}

void SchemeListPanel::SetItemBackColorOn(const QColor &c)
{
    m_backOn = c;
    // Only the item currently on takes the new on colour; when no item is lit, the value is just
    // stored.
    if (Lit())
        m_items[size_t(State)]->SetColor(c);
}

void SchemeListPanel::SetItemFontColorOn(const QColor &c)
{
    m_fontOn = c;
    if (Lit())
        m_items[size_t(State)]->SetFontColor(c);
}

void SchemeListPanel::SetItemBackColorOff(const QColor &c)
{
    m_backOff = c;
    // Every item except the one at State is recoloured, which means all of them when State is out
    // of range.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (int(i) != State)
            m_items[i]->SetColor(c);
}

void SchemeListPanel::SetItemFontColorOff(const QColor &c)
{
    m_fontOff = c;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (int(i) != State)
            m_items[i]->SetFontColor(c);
}

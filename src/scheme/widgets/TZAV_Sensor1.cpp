/*
 * Builds a rounded sensor panel that shows a value as text in a normal or accident look chosen by
 * state, or grey otherwise. While the sensor is unbound and has no text, paintEvent draws a dimmed
 * italic placeholder over the normal paint. It shrinks the font until the word fits.
 * SetPlaceholder repaints, so a new word shows at once.
 */
#include "TZAV_Sensor1.h"

#include "SchemeClasses.h"

#include <QFontMetrics>
#include <QPainter>

using namespace SchemeColours;

TZAV_Sensor1::TZAV_Sensor1(QWidget *parent)
    : SchemePanel(parent)
{
    SetAlignment(taCenter);
    SetAlignmentVertical(avCenter);
    SetBorderColor(Colour(clGray));
    SetBorderHighlight(QColor());
    SetBorderShadow(QColor());
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetBorderWidth(2);
    SetColor(Colour(clSilver));
    SetFontColor(Colour(clYellow));
    SetFontHeight(-24);
    resize(80, 45);
    SetHint(QStringLiteral("Не подключен датчик!"));
    SetShowHint(true);
    m_backColorNormal = Colour(clSilver);
    m_backColorAccident = Colour(clSilver);
    m_fontColorNormal = Colour(clLime);
    m_fontColorAccident = Colour(clRed);
    // State -1 greys the panel and leaves the text untouched. The two lines after it store that
    // grey as the stored colours.
    SetValue(QString(), -1);
    // A new sensor stores the grey it shows.
    SetColor(ShownColor());
    SetFontColor(ShownFontColor());
}

void TZAV_Sensor1::SetValue(const QString &text, int state)
{
    if (state == 1) {
        SetLook(m_backColorNormal, m_fontColorNormal);
        ShowText(text);
    } else if (state == 0) {
        SetLook(m_backColorAccident, m_fontColorAccident);
        ShowText(text);
    } else {
        Grey();
        // Only -1 keeps the last value visible on grey; any other out-of-range state also clears
        // the text.
        if (state != -1)
            ShowText(QString());
    }
}

void TZAV_Sensor1::SetPlaceholder(const QString &text)
{
    m_placeholder = text;
    update();
}

bool TZAV_Sensor1::ShowsPlaceholder() const
{
    // A bound sensor never shows the placeholder, even while its value text is empty.
    return ShownText().isEmpty() && RegName.isEmpty() && !m_placeholder.isEmpty();
}

void TZAV_Sensor1::paintEvent(QPaintEvent *event)
{
    SchemePanel::paintEvent(event);
    if (!ShowsPlaceholder())
        return;
    // The placeholder sits 2 px inside the client area, and a panel too small for that draws
    // nothing.
    const int inset = ClientInset() + 2;
    const QRect r = rect().adjusted(inset, inset, -inset, -inset);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // The value's font, made smaller until the word fits the panel.
    QFont font = CaptionFont();
    // Starts from the caption font's pixel size, or 24 when that size is not in pixels, and never
    // above the box height. It stops at 7 px. For example, a 30 px high box tries 24, 23 and so on
    // downwards, and elision cuts a word that is still too wide.
    for (int px = qMin(font.pixelSize() > 0 ? font.pixelSize() : 24, r.height()); px > 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(m_placeholder) <= r.width())
            break;
    }
    font.setItalic(true);
    // An unset font colour falls back to black, and alpha 150 dims it.
    QColor colour = ShownFontColor().isValid() ? ShownFontColor() : QColor(Qt::black);
    colour.setAlpha(150);
    QPainter p(this);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, QFontMetrics(font).elidedText(m_placeholder, Qt::ElideRight, r.width()));
}

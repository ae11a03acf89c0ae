/*
 * Paints the device tree's 16 by 16 pictures on demand and keeps one icon per image index. Icon
 * rejects negative indexes and looks the index up in a function-local cache. On a miss, paint maps
 * the index to the network, a domain, one of five device states or a channel badge picked by kind
 * and offset. Every painter starts from the same transparent pixmap, so pixels it leaves alone
 * stay see-through.
 */
#include "TreeIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Edge of each square pixmap in pixels; channel also uses it as the text box, so the letter is
// centred on the badge.
constexpr int kSize = 16;

QPixmap blank()
{
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    return pm;
}

QPixmap network()
{
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.2));
    p.setBrush(QColor(0xb8, 0xd4, 0xf0));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    return pm;
}

QPixmap domain()
{
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8a, 0x64, 0x10), 1));
    p.setBrush(QColor(0xf2, 0xc8, 0x4b));
    QPainterPath folder;
    folder.moveTo(1.5, 4.5);
    folder.lineTo(6, 4.5);
    folder.lineTo(7.5, 3);
    folder.lineTo(14.5, 3);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(1.5, 13.5);
    folder.closeSubpath();
    p.drawPath(folder);
    return pm;
}

// A device: a small instrument case with a lamp in the colour of its state.
QPixmap device(int state)
{
    // Lamp colours for states 0 to 4; paint passes index minus 2 only for indexes 2 to 6, so state
    // always falls inside this array.
    static const QColor lamp[] = {QColor(0x2e, 0xa0, 0x3c), QColor(0xd0, 0x20, 0x20), QColor(0x9a, 0x9a, 0x9a),
                                  QColor(0x30, 0x70, 0xe0), QColor(0x60, 0x60, 0x60)};
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // State 4 greys the case and its outline; states 1 and 2 also get a stroke in the lamp's
    // colour below the screen.
    const bool off = state == 4;
    p.setPen(QPen(off ? QColor(0x80, 0x80, 0x80) : QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(off ? QColor(0xd8, 0xd8, 0xd8) : QColor(0xe8, 0xec, 0xf0));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    p.setBrush(QColor(0x20, 0x30, 0x40));
    p.drawRect(QRectF(3.5, 4.5, 6, 4));
    p.setBrush(lamp[state]);
    p.drawEllipse(QRectF(10.5, 8.5, 3, 3));
    if (state == 1 || state == 2) {
        p.setPen(QPen(lamp[state], 1.5));
        p.drawLine(QPointF(4, 10.5), QPointF(8, 12));
    }
    return pm;
}

// A channel: a round badge with the first letter of its quantity kind's
// symbol; its colour tells the state.
QPixmap channel(int kind, int offset)
{
    // Ten symbols; a kind past the last wraps round through kind % n, so index 37 (kind 10) draws
    // S again, like index 7.
    static const char *const symbol[] = {"S", "T", "Δ", "P", "H", "U", "I", "Q", "V", "*"};
    static const QColor fill[] = {QColor(0x3c, 0xb0, 0x4a), QColor(0xe8, 0xc0, 0x20), QColor(0xd8, 0x30, 0x30)};
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is the fill darkened by a factor of 160, so the badge keeps a visible edge in
    // every state.
    p.setPen(QPen(fill[offset].darker(160), 1));
    p.setBrush(fill[offset]);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    // Offset 1 has the light fill, so its letter is black; offsets 0 and 2 get white.
    p.setPen(offset == 1 ? Qt::black : Qt::white);
    const int n = int(sizeof symbol / sizeof symbol[0]);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, QString::fromUtf8(symbol[kind % n]));
    return pm;
}

QPixmap paint(int index)
{
    if (index == 0)
        return network();
    if (index == 1)
        return domain();
    if (index < 7)
        return device(index - 2);
    // Three pictures per kind from index 7: index 11 gives kind (11 - 7) / 3 = 1 and offset (11 -
    // 7) % 3 = 1, the second symbol on the waiting fill.
    return channel((index - 7) / 3, (index - 7) % 3);
}
}

namespace TreeIcons {

QIcon Icon(int index)
{
    // Checked before the cache, so paint never gets a negative index.
    if (index < 0)
        return QIcon();
    static QHash<int, QIcon> cache;
    auto it = cache.find(index);
    // Each index is painted once; later calls return the cached icon, which QIcon shares rather
    // than copies.
    if (it == cache.end())
        it = cache.insert(index, QIcon(paint(index)));
    return *it;
}

} // namespace TreeIcons

/*
 * Gives tool buttons icons chosen by their object names, styles the group captions, and picks the
 * widest button style that fits the bar. The constructor sets the icons and caption fonts once,
 * then installs itself as the bar's event filter so that each resize runs fit. Refresh decides
 * again which captions to hide and then fits. fit tries text beside the icons, then text under
 * them, then icons alone, and stops at the first style whose measured width fits. Icons come from
 * the desktop theme when it has the named icon, otherwise from shapes painted here.
 */
#include "ToolBarLook.h"

#include <QAction>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace {

// One painted shape per kind of command; several button names may share one, as the two start and
// stop button pairs do.
enum class Glyph { Start, Stop, Monitor, Chart, Scheme, Properties, Tree, Logger, Gear, Report, Add, Remove };

struct Known
{
    const char *theme;
    Glyph glyph;
};

// Maps a button's object name to a theme icon name and a fallback shape; a name missing from the
// table gets no icon at all.
const QHash<QString, Known> &known()
{
    static const QHash<QString, Known> table{
        {QStringLiteral("BtnStart"), {"media-playback-start", Glyph::Start}},
        {QStringLiteral("BtnStop"), {"media-playback-stop", Glyph::Stop}},
        {QStringLiteral("ButtonGo"), {"media-playback-start", Glyph::Start}},
        {QStringLiteral("ButtonStop"), {"media-playback-stop", Glyph::Stop}},
        {QStringLiteral("BtnViewMonitor"), {"video-display", Glyph::Monitor}},
        {QStringLiteral("BtnViewChart"), {"utilities-system-monitor", Glyph::Chart}},
        {QStringLiteral("BtnViewScheme"), {"applications-engineering", Glyph::Scheme}},
        {QStringLiteral("BtnViewInfo"), {"document-properties", Glyph::Properties}},
        {QStringLiteral("BtnViewTree"), {"view-list-tree", Glyph::Tree}},
        {QStringLiteral("ButtonLogerImportData"), {"document-import", Glyph::Logger}},
        {QStringLiteral("ButtonDevParam"), {"preferences-system", Glyph::Gear}},
        {QStringLiteral("ButtonGenerat"), {"x-office-document", Glyph::Report}},
        {QStringLiteral("NAddTreeNode"), {"list-add", Glyph::Add}},
        {QStringLiteral("NDelTreeNode"), {"list-remove", Glyph::Remove}},
    };
    return table;
}

// The program's own icons for desktops without an icon theme: plain shapes
// in a few colours, drawn at 24 px and twice that for dense screens.
void paintGlyph(QPainter &p, Glyph glyph)
{
    // All coordinates lie in a 24-unit square, which drawnIcon scales to the pixmap. Each icon
    // size gets a new painter, so a pen or brush changed in one case never carries over to the
    // next icon.
    const QColor ink(60, 60, 70);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    switch (glyph) {
    case Glyph::Start: {
        QPainterPath path;
        path.moveTo(7, 4);
        path.lineTo(20, 12);
        path.lineTo(7, 20);
        path.closeSubpath();
        // fillPath fills without setting the brush, then drawPath outlines with the ink pen; the
        // fresh painter has no brush, so the outline adds no second fill.
        p.fillPath(path, QColor(40, 160, 60));
        p.drawPath(path);
        break;
    }
    case Glyph::Stop:
        p.setBrush(QColor(200, 50, 50));
        p.drawRect(QRectF(5.5, 5.5, 13, 13));
        break;
    case Glyph::Monitor:
        p.setBrush(QColor(90, 140, 210));
        p.drawRect(QRectF(3.5, 4.5, 17, 12));
        p.drawLine(QPointF(12, 16.5), QPointF(12, 19.5));
        p.drawLine(QPointF(8, 19.5), QPointF(16, 19.5));
        break;
    case Glyph::Chart:
        p.drawLine(QPointF(4, 3), QPointF(4, 20));
        p.drawLine(QPointF(4, 20), QPointF(21, 20));
        // The axes above keep the ink pen; only the curve drawn after this is blue and 2 wide.
        p.setPen(QPen(QColor(30, 110, 200), 2));
        p.drawPolyline(QPolygonF{{5, 16}, {9, 11}, {13, 14}, {17, 6}, {21, 9}});
        break;
    case Glyph::Scheme:
        p.setBrush(QColor(240, 190, 60));
        p.drawRect(QRectF(2.5, 3.5, 7, 6));
        p.drawRect(QRectF(14.5, 3.5, 7, 6));
        p.drawEllipse(QRectF(8.5, 14.5, 7, 7));
        p.drawLine(QPointF(9.5, 6.5), QPointF(14.5, 6.5));
        p.drawLine(QPointF(6, 9.5), QPointF(10, 15.5));
        p.drawLine(QPointF(18, 9.5), QPointF(14, 15.5));
        break;
    case Glyph::Properties:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5.5, 2.5, 13, 19));
        for (int y = 7; y <= 17; y += 5) {
            p.drawLine(QPointF(8, y), QPointF(10, y));
            p.drawLine(QPointF(12, y), QPointF(16, y));
        }
        break;
    case Glyph::Tree:
        p.drawLine(QPointF(6, 5), QPointF(6, 19));
        p.drawLine(QPointF(6, 11), QPointF(12, 11));
        p.drawLine(QPointF(6, 19), QPointF(12, 19));
        p.setBrush(QColor(90, 140, 210));
        p.drawRect(QRectF(3.5, 2.5, 5, 5));
        p.drawRect(QRectF(12.5, 8.5, 8, 5));
        p.drawRect(QRectF(12.5, 16.5, 8, 5));
        break;
    case Glyph::Logger: {
        p.setBrush(QColor(220, 220, 230));
        p.drawRect(QRectF(3.5, 13.5, 17, 7));
        p.setPen(QPen(QColor(30, 110, 200), 2.2));
        p.drawLine(QPointF(12, 2), QPointF(12, 13));
        QPainterPath head;
        head.moveTo(7, 9);
        head.lineTo(12, 14);
        head.lineTo(17, 9);
        // The brush still holds the tray's grey. It is cleared so the open arrow head is not
        // filled, since a painted path is filled as if it were closed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(head);
        break;
    }
    case Glyph::Gear: {
        p.setBrush(QColor(150, 150, 160));
        QPainterPath gear;
        // Sixteen points alternate between radius 10 and 7.5 around (12,12), one every 22.5
        // degrees, giving eight teeth. For example, i=0 is (22,12) and i=1 is about (18.9,14.9).
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            const double r = (i % 2 == 0) ? 10.0 : 7.5;
            const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
            i == 0 ? gear.moveTo(pt) : gear.lineTo(pt);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case Glyph::Report:
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF{{5.5, 2.5}, {14.5, 2.5}, {18.5, 6.5}, {18.5, 21.5}, {5.5, 21.5}});
        p.setPen(QPen(QColor(30, 110, 200), 1.5));
        for (int y = 10; y <= 18; y += 4)
            p.drawLine(QPointF(8, y), QPointF(16, y));
        break;
    case Glyph::Add:
        p.setPen(QPen(QColor(40, 160, 60), 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Glyph::Remove:
        p.setPen(QPen(QColor(200, 50, 50), 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
}

QIcon drawnIcon(Glyph glyph)
{
    QIcon icon;
    for (int size : {24, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // A scale of size/24 (1, then 2) lets paintGlyph keep its 24-unit coordinates; both
        // pixmaps go into one icon, so larger requests get the sharper one.
        p.scale(size / 24.0, size / 24.0);
        paintGlyph(p, glyph);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace

QIcon ToolBarLook::IconFor(const QString &buttonName)
{
    // The theme is asked first, so a desktop theme icon always wins over the drawn shape; the
    // drawn icon is painted again on every call, not cached.
    const auto it = known().constFind(buttonName);
    if (it == known().constEnd())
        return QIcon();
    const QString theme = QString::fromLatin1(it->theme);
    if (QIcon::hasThemeIcon(theme))
        return QIcon::fromTheme(theme);
    return drawnIcon(it->glyph);
}

// As a child of the bar, this object is deleted with it. Icons and caption fonts are set only
// here; Refresh does not redo them.
ToolBarLook::ToolBarLook(QToolBar *bar, QList<Group> groups)
    : QObject(bar), m_bar(bar), m_groups(std::move(groups))
{
    m_bar->setIconSize(QSize(22, 22));
    for (const Group &g : m_groups) {
        for (QToolButton *b : g.Buttons) {
            b->setIcon(IconFor(b->objectName()));
            b->setAutoRaise(true);
        }
        if (g.Caption) {
            // A caption, not a button: smaller, greyed and set apart from
            // the buttons it names.
            QFont f = g.Caption->font();
            f.setPointSizeF(f.pointSizeF() * 0.85);
            f.setItalic(true);
            g.Caption->setFont(f);
            // PlaceholderText is the palette role for greyed hint text, so the grey follows the
            // desktop's palette.
            g.Caption->setForegroundRole(QPalette::PlaceholderText);
            g.Caption->setContentsMargins(8, 0, 2, 0);
        }
    }
    // Every later resize of the bar refits through eventFilter; the first fit comes from the
    // Refresh below.
    m_bar->installEventFilter(this);
    Refresh();
}

void ToolBarLook::Refresh()
{
    for (const Group &g : m_groups) {
        if (!g.Caption)
            continue;
        // "Reports" over a lone "Reports" button says one word twice.
        bool repeated = false;
        // Every button of the group is compared case-insensitively, so a single matching button is
        // enough to hide the caption.
        for (QToolButton *b : g.Buttons)
            repeated = repeated || b->text().compare(g.Caption->text(), Qt::CaseInsensitive) == 0;
        // A widget on a tool bar is shown through an action; hiding that action, not the label,
        // takes the caption out of the bar's layout.
        for (QAction *a : m_bar->actions()) {
            if (m_bar->widgetForAction(a) == g.Caption)
                a->setVisible(!repeated);
        }
    }
    // Showing or hiding captions changes the width needed, so the style is chosen again.
    fit();
}

bool ToolBarLook::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bar && event->type() == QEvent::Resize)
        fit();
    // The event is never consumed, so the bar still handles its own resize.
    return QObject::eventFilter(watched, event);
}

void ToolBarLook::fit()
{
    // Restyling the buttons may resize the bar and send a Resize back into fit while it runs; the
    // flag makes that nested call return at once.
    if (m_fitting)
        return;
    m_fitting = true;
    const int room = m_bar->width() - 24;  // the overflow button's place stays free
    auto needed = [this] {
        const QLayout *layout = m_bar->layout();
        // The estimate is the layout's side margins plus, for each visible action, its widget's
        // preferred width (8 when it has no widget) and one spacing. For example, margins 2+2,
        // spacing 4 and widgets of 60 and 40 give 4+64+44 = 112.
        int width = layout ? layout->contentsMargins().left() + layout->contentsMargins().right() : 0;
        const int spacing = layout ? layout->spacing() : 0;
        for (QAction *a : m_bar->actions()) {
            if (!a->isVisible())
                continue;
            QWidget *w = m_bar->widgetForAction(a);
            width += (w ? w->sizeHint().width() : 8) + spacing;
        }
        return width;
    };
    // Styles go from widest to narrowest, and sizeHint is read after each change, so the first
    // style that fits stays set; icon-only is kept even when it does not fit.
    for (Qt::ToolButtonStyle style : {Qt::ToolButtonTextBesideIcon, Qt::ToolButtonTextUnderIcon, Qt::ToolButtonIconOnly}) {
        for (const Group &g : m_groups) {
            for (QToolButton *b : g.Buttons)
                b->setToolButtonStyle(style);
        }
        if (style == Qt::ToolButtonIconOnly || needed() <= room)
            break;
    }
    m_fitting = false;
}

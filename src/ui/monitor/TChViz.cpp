#include "TChViz.h"

#include "AppSettings.h"
#include "Globals.h"
#include "TZAV_MAIN.h"

#include <QAction>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

QColor ColourFromSetting(int value)
{
    if (value < 0)
        return Qt::black;
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

namespace {

QFont fontOf(const QString &name, int size)
{
    QFont font(name);
    font.setPointSize(std::max(size, 1));
    return font;
}

} // namespace

// --- Face -------------------------------------------------------------------

TMonitorFace::TMonitorFace(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChartMonitor"));
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

namespace {

struct Fit
{
    QFont Font;
    QString Shown;
    QSize Size;
    bool Cut = false;
    bool None = false;
};

// The text in the largest font, no larger than the look's, whose lines fit
// width × height; when even the smallest font is too wide, the lines are
// elided in it; nothing when one line of it is too tall.
Fit fitText(const QString &text, const QFont &look, int width, int height)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    auto sizeAt = [&](int points, QFont &font) {
        font = look;
        font.setPointSize(points);
        const QFontMetrics fm(font);
        int w = 0;
        for (const QString &line : lines)
            w = std::max(w, fm.horizontalAdvance(line));
        return QSize(w, fm.height() * int(lines.size()));
    };
    auto fits = [&](const QSize &s) { return s.width() <= width && s.height() <= height; };
    const int top = std::max(look.pointSize(), 1);
    const int low = std::min(int(TMonitorFace::MinPointSize), top);
    Fit f;
    f.Shown = text;
    f.Size = sizeAt(top, f.Font);
    if (fits(f.Size))
        return f;
    // Text size grows with the point size: the largest that fits is found
    // by halving.
    int lo = low, hi = top - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        QFont font;
        const QSize s = sizeAt(mid, font);
        if (fits(s)) {
            found = true;
            f.Font = font;
            f.Size = s;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (found)
        return f;
    f.Size = sizeAt(low, f.Font);
    const QFontMetrics fm(f.Font);
    if (f.Size.height() > height || width < fm.horizontalAdvance(QStringLiteral("…"))) {
        f.None = true;
        f.Cut = true;
        f.Shown.clear();
        f.Size = QSize();
        return f;
    }
    QStringList shown;
    int w = 0;
    for (const QString &line : lines) {
        shown << fm.elidedText(line, Qt::ElideRight, width);
        w = std::max(w, fm.horizontalAdvance(shown.last()));
    }
    f.Shown = shown.join(QLatin1Char('\n'));
    f.Size.setWidth(w);
    f.Cut = f.Shown != text;
    return f;
}

} // namespace

const TMonitorFace::Arrangement &TMonitorFace::Arranged() const
{
    if (!m_arrangedValid) {
        m_arranged = arrange();
        m_arrangedValid = true;
    }
    return m_arranged;
}

void TMonitorFace::Rearrange()
{
    m_arrangedValid = false;
    update();
}

void TMonitorFace::resizeEvent(QResizeEvent *event)
{
    m_arrangedValid = false;
    QWidget::resizeEvent(event);
}

// The face in bands: the device's name and the channel's name at the top,
// the quantity (left) and the time (right) at the bottom, the value and its
// unit in the middle. Fonts shrink to the room their band leaves; when the
// middle has no room even for the smallest value font, the channel's name,
// then the device's name, then the bottom band give way.
TMonitorFace::Arrangement TMonitorFace::arrange() const
{
    auto textOf = [&](int m) {
        QString t = Markers[std::size_t(m)].Text;
        // The time is written with a line feed and a carriage return
        // between date and time; the face breaks the line once.
        if (m == Time)
            t.remove(QLatin1Char('\r'));
        return t;
    };
    std::array<bool, MarkerCount> wanted{};
    for (int m = 0; m < MarkerCount; ++m)
        wanted[std::size_t(m)] = Markers[std::size_t(m)].Visible && !textOf(m).isEmpty();
    std::array<bool, MarkerCount> on = wanted;
    const QRect inner = rect().adjusted(4, 2, -4, -2);
    const int giveWay[] = {Name, Device, Quantity, Time};

    Arrangement a;
    for (int step = 0;; ++step) {
        for (int m = 0; m < MarkerCount; ++m)
            a[std::size_t(m)] = Placed{QRect(), Markers[std::size_t(m)].Font, QString(), false};
        auto place = [&](int m, const Fit &f, const QRect &box) {
            Placed &p = a[std::size_t(m)];
            p.Font = f.Font;
            p.Shown = f.Shown;
            p.Cut = f.Cut;
            p.Box = f.None ? QRect() : box;
        };
        if (inner.width() <= 0 || inner.height() <= 0)
            break;

        // Bottom band: the time at the right, the quantity in the room left.
        const int bandMax = inner.height() * 3 / 10;
        const QString clockText = textOf(Time).section(QLatin1Char('\n'), -1);
        auto fitTime = [&](bool clockOnly, int room) {
            if (clockOnly) {
                // The time of day alone; the date goes to the tool tip.
                Fit clock = fitText(clockText, Markers[Time].Font, room, bandMax);
                clock.Cut = clock.Cut || clockText != textOf(Time);
                return clock;
            }
            Fit f = fitText(textOf(Time), Markers[Time].Font, room, bandMax);
            if (f.Cut || f.Font.pointSize() < Markers[Time].Font.pointSize()) {
                // Too low for date over time: both on one line.
                const Fit line = fitText(QString(textOf(Time)).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                         Markers[Time].Font, room, bandMax);
                if (!line.Cut && (f.Cut || line.Font.pointSize() > f.Font.pointSize()))
                    f = line;
            }
            return f;
        };
        auto fitQuantity = [&](const Fit &time) {
            const int timeWidth = on[Time] && !time.None ? time.Size.width() + 6 : 0;
            return fitText(textOf(Quantity), Markers[Quantity].Font, inner.width() - timeWidth, bandMax);
        };
        const int timeRoom = on[Quantity] ? inner.width() * 6 / 10 : inner.width();
        Fit time, quantity;
        if (on[Time])
            time = fitTime(false, timeRoom);
        if (on[Quantity])
            quantity = fitQuantity(time);
        if (on[Time] && (time.Cut || (on[Quantity] && quantity.Cut))) {
            // The quantity whole rather than the date, and rather than a
            // large clock: it takes what the clock in its smallest font leaves.
            Fit beside;
            int clockRoom = timeRoom;
            if (on[Quantity]) {
                QFont smallest = Markers[Time].Font;
                smallest.setPointSize(std::min(int(MinPointSize), std::max(smallest.pointSize(), 1)));
                Fit least;
                least.Size.setWidth(QFontMetrics(smallest).horizontalAdvance(clockText));
                beside = fitQuantity(least);
                clockRoom = std::min(timeRoom, inner.width() - beside.Size.width() - 6);
            }
            const Fit clock = fitTime(true, clockRoom);
            if (on[Quantity])
                beside = fitQuantity(clock);
            if (!clock.None && (time.Cut || !beside.Cut)) {
                time = clock;
                quantity = beside;
            }
        }
        int bottom = 0;
        if (on[Time]) {
            place(Time, time, QRect(inner.right() + 1 - time.Size.width(), inner.bottom() + 1 - time.Size.height(),
                                    time.Size.width(), time.Size.height()));
            if (!time.None)
                bottom = time.Size.height();
        }
        if (on[Quantity]) {
            place(Quantity, quantity,
                  QRect(inner.left(), inner.bottom() + 1 - quantity.Size.height(), quantity.Size.width(),
                        quantity.Size.height()));
            if (!quantity.None)
                bottom = std::max(bottom, quantity.Size.height());
        }
        const int bottomTop = inner.bottom() + 1 - bottom;

        // Top band: the device's name, then the channel's name 35 px down
        // while that leaves the middle most of the face, else right under it.
        const int topMax = inner.height() / 4;
        int topBottom = inner.top();
        if (on[Device]) {
            const Fit f = fitText(textOf(Device), Markers[Device].Font, inner.width(), topMax);
            place(Device, f, QRect(inner.topLeft(), f.Size));
            if (!f.None)
                topBottom = inner.top() + f.Size.height();
        }
        if (on[Name]) {
            const int left = std::min(10, inner.left() + inner.width() / 8);
            const Fit f = fitText(textOf(Name), Markers[Name].Font, inner.right() + 1 - left, topMax);
            int y = 35;
            if (y < topBottom || y + f.Size.height() > inner.top() + inner.height() * 2 / 5)
                y = topBottom;
            place(Name, f, QRect(left, y, f.Size.width(), f.Size.height()));
            if (!f.None)
                topBottom = y + f.Size.height();
        }

        // The middle: is there room for the value at all?
        const QRect middle(inner.left(), topBottom, inner.width(), bottomTop - topBottom);
        // The value is what the tile is for: its band keeps the height of
        // its font, or nearly half the face when that is less.
        QFont smallest = Markers[Value].Font;
        smallest.setPointSize(std::min(int(MinPointSize), std::max(smallest.pointSize(), 1)));
        const int valueNeeds = std::max(QFontMetrics(smallest).height(),
                                        std::min(QFontMetrics(Markers[Value].Font).height(), inner.height() * 45 / 100));
        if (on[Value] && middle.height() < valueNeeds &&
            step < int(sizeof(giveWay) / sizeof(giveWay[0]))) {
            on[std::size_t(giveWay[step])] = false;
            if (giveWay[step] == Quantity) {
                on[Time] = false;
                ++step;
            }
            continue;
        }
        if (middle.height() <= 0)
            break;

        int valueRight = inner.right() + 1;
        if (on[Unit]) {
            const Fit f = fitText(textOf(Unit), Markers[Unit].Font, inner.width() * 35 / 100, middle.height());
            const int x = std::clamp(int(width() * 0.9), inner.left(), inner.right() + 1 - f.Size.width());
            const int h = f.Size.height();
            const int y = std::clamp(int(height() * 0.45) - h / 2, middle.top(), middle.bottom() + 1 - h);
            place(Unit, f, QRect(x, y, f.Size.width(), h));
            if (!f.None)
                valueRight = x - 4;
        }
        if (on[Value]) {
            const int room = valueRight - inner.left();
            const Fit f = fitText(textOf(Value), Markers[Value].Font, room, middle.height());
            // Centred on the face when that keeps it off the unit, else in
            // the room left of the unit.
            int x = (width() - f.Size.width()) / 2;
            if (x < inner.left() || x + f.Size.width() > valueRight)
                x = inner.left() + (room - f.Size.width()) / 2;
            const int y = middle.top() + (middle.height() - f.Size.height()) / 2;
            place(Value, f, QRect(x, y, f.Size.width(), f.Size.height()));
        }
        break;
    }
    for (int m = 0; m < MarkerCount; ++m) {
        Placed &p = a[std::size_t(m)];
        if (wanted[std::size_t(m)] && p.Box.isEmpty()) {
            p.Cut = true;
            p.Shown.clear();
        }
    }
    return a;
}

bool TMonitorFace::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // What the face could not show whole comes after the hint.
        QStringList cut;
        const Arrangement &a = Arranged();
        for (int m : {int(Device), int(Name), int(Value), int(Unit), int(Quantity), int(Time)})
            if (a[std::size_t(m)].Cut)
                cut << QString(Markers[std::size_t(m)].Text).remove(QLatin1Char('\r'));
        // The hint changes with every reading: kept as text and shown on
        // asking, not set as the widget's tool tip each time.
        QStringList lines;
        if (!Hint.isEmpty())
            lines << Hint;
        lines << cut;
        if (lines.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), lines.join(QLatin1Char('\n')), this);
        return true;
    }
    return QWidget::event(event);
}

void TMonitorFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (Gradient) {
        QLinearGradient g(face.topLeft(), face.bottomLeft());
        g.setColorAt(0, StartColour);
        g.setColorAt(0.5, MidColour);
        g.setColorAt(1, EndColour);
        p.setBrush(g);
    } else {
        p.setBrush(StartColour);
    }
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.drawRoundedRect(face, 3, 3);

    const Arrangement &a = Arranged();
    for (int m = 0; m < MarkerCount; ++m) {
        const Placed &placed = a[std::size_t(m)];
        if (placed.Box.isEmpty() || placed.Shown.isEmpty())
            continue;
        p.setFont(placed.Font);
        p.setPen(Markers[std::size_t(m)].Colour);
        const int align = m == Time ? Qt::AlignRight : m == Value ? Qt::AlignHCenter : Qt::AlignLeft;
        p.drawText(placed.Box, align | Qt::AlignTop, placed.Shown);
    }
}

// --- Tile -------------------------------------------------------------------

TChViz::TChViz(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ChViz"));
    // The tile is texted by the monitor, not by a form's language pass.
    setProperty("langSection", QStringLiteral("TChViz"));
    setMinimumSize(MinWidth, MinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    RzPanel1 = new QFrame(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setFrameShape(QFrame::NoFrame);
    RzPanel1->setAutoFillBackground(true);
    QPalette pal = RzPanel1->palette();
    pal.setColor(QPalette::Window, QColor(243, 243, 243));
    RzPanel1->setPalette(pal);
    outer->addWidget(RzPanel1);

    auto *inner = new QVBoxLayout(RzPanel1);
    inner->setContentsMargins(0, 0, 0, 0);
    ChartMonitor = new TMonitorFace(RzPanel1);
    inner->addWidget(ChartMonitor);

    PopupMenuMonitor = new QMenu(this);
    PopupMenuMonitor->setObjectName(QStringLiteral("PopupMenuMonitor"));
    NEditor = PopupMenuMonitor->addAction(QStringLiteral("Настройка отображения"));
    NEditor->setObjectName(QStringLiteral("NEditor"));
    NEditor->setEnabled(false);
    connect(PopupMenuMonitor, &QMenu::aboutToShow, this, &TChViz::PopupMenuMonitorPopup);
    connect(NEditor, &QAction::triggered, this, &TChViz::NEditorClick);
    ChartMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ChartMonitor, &QWidget::customContextMenuRequested, this, &TChViz::showMenu);
}

void TChViz::ApplyLook(const MonitorLook &look)
{
    TMonitorFace &f = *ChartMonitor;
    f.Gradient = look.MonitorGradient;
    f.StartColour = ColourFromSetting(look.MonitorStartColor);
    f.MidColour = ColourFromSetting(look.MonitorMidColor);
    f.EndColour = ColourFromSetting(look.MonitorEndColor);

    auto set = [&](int marker, int colour, const QString &name, int size, bool visible) {
        TMonitorFace::MarkerLook &m = f.Markers[std::size_t(marker)];
        m.Colour = ColourFromSetting(colour);
        m.Font = fontOf(name, size);
        m.Visible = visible;
    };
    set(TMonitorFace::Value, look.FontValueColor, look.FontValueName, look.FontValueSize, true);
    // The settings dialog edits the Meas fonts on its row for units and the
    // Param fonts on its row for the parameter (the quantity); the tiles
    // follow it, as do the visibility keys.
    set(TMonitorFace::Unit, look.FontMeasColor, look.FontMeasName, look.FontMeasSize, look.ActiveMeas);
    set(TMonitorFace::Quantity, look.FontColorParam, look.FontNameParam, look.FontSizeParam, look.ActiveParam);
    set(TMonitorFace::Time, look.FontMeasTimeColor, look.FontMeasTimeName, look.FontMeasTimeSize,
        look.ActiveMeasTime);
    set(TMonitorFace::Name, look.FontTitleColor, look.FontTitleName, look.FontTitleSize, look.ActiveChn);
    set(TMonitorFace::Device, look.FontColorDev, look.FontNameDev, look.FontSizeDev, look.ActiveDev);
    f.Rearrange();
}

QString TChViz::MarkerText(int marker) const
{
    if (marker < 0 || marker >= TMonitorFace::MarkerCount)
        return QString();
    return ChartMonitor->Markers[std::size_t(marker)].Text;
}

void TChViz::SetMarkerText(int marker, const QString &text)
{
    if (marker < 0 || marker >= TMonitorFace::MarkerCount)
        return;
    ChartMonitor->Markers[std::size_t(marker)].Text = text;
    ChartMonitor->Rearrange();
}

bool TChViz::MarkerVisible(int marker) const
{
    if (marker < 0 || marker >= TMonitorFace::MarkerCount)
        return false;
    return ChartMonitor->Markers[std::size_t(marker)].Visible;
}

QFont TChViz::MarkerFont(int marker) const
{
    if (marker < 0 || marker >= TMonitorFace::MarkerCount)
        return QFont();
    return ChartMonitor->Markers[std::size_t(marker)].Font;
}

QColor TChViz::ValueColour() const
{
    return ChartMonitor->Markers[TMonitorFace::Value].Colour;
}

void TChViz::SetValueColour(const QColor &colour)
{
    ChartMonitor->Markers[TMonitorFace::Value].Colour = colour;
    ChartMonitor->update();
}

QString TChViz::Hint() const
{
    return ChartMonitor->Hint;
}

void TChViz::SetHint(const QString &hint)
{
    ChartMonitor->Hint = hint;
}

void TChViz::ShowReading(const QString &value, const QColor &colour, const QDateTime &time, const QString &timeText,
                         const QString &hint, bool inView)
{
    TMonitorFace &f = *ChartMonitor;
    f.Markers[TMonitorFace::Value].Text = value;
    f.Markers[TMonitorFace::Value].Colour = colour;
    f.Markers[TMonitorFace::Time].Text = timeText;
    f.Hint = hint;
    m_shownTime = time;
    // A longer value or time may need smaller fonts: arranged at the next paint.
    f.RearrangeLater();
    if (inView) {
        m_stale = false;
        f.update();
    } else {
        m_stale = true;
    }
}

void TChViz::RefreshIfStale()
{
    if (!m_stale)
        return;
    m_stale = false;
    ChartMonitor->update();
}

void TChViz::PopupMenuMonitorPopup()
{
    NEditor->setEnabled(Globals::AdminFlag != 0);
}

void TChViz::NEditorClick()
{
    if (TZAV_MAIN *main = TZAV_MAIN::instance())
        if (main->ChaneOptions)
            main->ChaneOptions->trigger();
}

void TChViz::showMenu(const QPoint &pos)
{
    PopupMenuMonitor->popup(ChartMonitor->mapToGlobal(pos));
}

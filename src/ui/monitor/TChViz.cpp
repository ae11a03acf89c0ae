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

bool TMonitorFace::event(QEvent *event)
{
    // The hint changes with every reading: kept as text and shown on asking,
    // not set as the widget's tool tip each time.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (Hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), Hint, this);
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

    const QRect inner = rect().adjusted(4, 2, -4, -2);
    auto draw = [&](int index, const QRect &box, int flags, const QString &text) {
        const MarkerLook &m = Markers[std::size_t(index)];
        if (!m.Visible || text.isEmpty())
            return;
        p.setFont(m.Font);
        p.setPen(m.Colour);
        p.drawText(box, flags, text);
    };
    auto text = [&](int index) { return Markers[std::size_t(index)].Text; };

    draw(Device, inner, Qt::AlignLeft | Qt::AlignTop, text(Device));
    draw(Name, QRect(10, 35, std::max(width() - 14, 0), std::max(height() - 37, 0)), Qt::AlignLeft | Qt::AlignTop,
         text(Name));
    draw(Quantity, inner, Qt::AlignLeft | Qt::AlignBottom, text(Quantity));
    // The time is written with a line feed and a carriage return between
    // date and time; the face breaks the line once.
    QString time = text(Time);
    time.remove(QLatin1Char('\r'));
    draw(Time, inner, Qt::AlignRight | Qt::AlignBottom, time);
    {
        const MarkerLook &unit = Markers[Unit];
        const QFontMetrics fm(unit.Font);
        const int w = fm.horizontalAdvance(unit.Text);
        // At 90 % across, moved left as far as the text needs to stay on the face.
        const int x = std::max(2, std::min(int(width() * 0.9), width() - 4 - w));
        const int y = int(height() * 0.45) - fm.height() / 2;
        draw(Unit, QRect(x, y, w + 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, unit.Text);
    }
    draw(Value, rect(), Qt::AlignCenter, text(Value));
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
    f.update();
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
    ChartMonitor->update();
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

#include "MainChart.h"

#include "chart/ChartThemes.h"
#include "DisplayFormat.h"
#include "LanguageApply.h"
#include "client/ChannelQueries.h"
#include "Globals.h"
#include "LocalClock.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "storage/Database.h"
#include "storage/ReadWaitNote.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFontMetrics>
#include <QLegend>
#include <QCoreApplication>
#include <QGraphicsObject>
#include <QLineSeries>
#include <QValueAxis>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>

MainChart::MainChart(QChartView *view, QObject *parent) : QObject(parent), m_view(view)
{
    QChart *chart = view->chart();
    // The window may have made a time axis already; one of each is used.
    for (QAbstractAxis *a : chart->axes()) {
        chart->removeAxis(a);
        delete a;
    }
    // Labels of the wall clock at the values where they stand: Qt's
    // date-time axis would write each value as this zone's moment.
    m_time = new QCategoryAxis;
    m_time->setObjectName(QStringLiteral("BottomAxis"));
    m_time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_value = new QValueAxis;
    m_value->setObjectName(QStringLiteral("LeftAxis"));
    m_value->setRange(ChartSettings::DefaultLow, ChartSettings::DefaultHigh);
    m_value->setTitleVisible(false);
    chart->addAxis(m_time, Qt::AlignBottom);
    m_rightMargin = chart->margins().right();
    chart->addAxis(m_value, Qt::AlignLeft);
    ApplyLocale();
    SetTimeWindow(m_spanDays);
    ApplyTheme(0, false);
    connect(chart, &QChart::plotAreaChanged, this, [this] { fitTimeLabels(); });
    m_filtered = view;
    view->installEventFilter(this);
    connect(&m_fill, &ChartFillJob::Filled, this, &MainChart::filled);
    connect(m_fill.WaitNote(), &ReadWaitNote::Changed, this, [this] { showLoading(m_loading); });
    connect(&m_fill, &ChartFillJob::Done, this, [this](quint64 ticket) {
        if (ticket == m_fill.Ticket()) {
            m_filling.clear();
            showLoading(false);
        }
    });
    // Rows a read could not give while the database was away are read again.
    connect(&DB().Connections(), &ConnectionEvents::Restored, this, [this] {
        if (!m_fillFailed)
            return;
        QList<TLChannel *> live;
        for (TLChannel *channel : std::as_const(m_lastFill))
            if (TLChannel::LiveChannels().contains(channel) && IsShown(channel))
                live.append(channel);
        m_fillFailed = false;
        if (!live.isEmpty())
            StartFill(live, m_lastFillSpan);
    });
}

MainChart::~MainChart()
{
    m_fill.Cancel();
    ReleaseAll();
}

QChart *MainChart::Chart() const
{
    return m_view->chart();
}

void MainChart::ApplyLocale()
{
    const QLocale locale = InterfaceLocale();
    // Qt Charts writes axis numbers with the chart's locale only when asked
    // to; otherwise always with a point, beside tiles and tree in commas.
    Chart()->setLocalizeNumbers(true);
    Chart()->setLocale(DisplayFormat::Plain(locale));
    // "dd.MM" or "dd/MM": the day and month of the language's dates.
    m_dayMonth = DisplayFormat::DatePattern(locale).left(5);
    fitTimeLabels();
}

QLineSeries *MainChart::Series(TLChannel *channel)
{
    if (!channel)
        return nullptr;
    QPointer<QLineSeries> &s = m_series[channel];
    if (!s) {
        s = new QLineSeries;
        s->setObjectName(QStringLiteral("Series_%1").arg(channel->CHANNEL_ID));
        s->setProperty("Tag", channel->CHANNEL_ID);
        s->setMarkerSize(2); // a circle of size 1 each side
    }
    return s;
}

QLineSeries *MainChart::FindSeries(const TLChannel *channel) const
{
    return m_series.value(channel);
}

QList<TLChannel *> MainChart::ShownChannels() const
{
    QList<TLChannel *> out;
    for (QAbstractSeries *s : Chart()->series())
        for (auto it = m_series.cbegin(); it != m_series.cend(); ++it)
            if (it.value() == s)
                out << const_cast<TLChannel *>(it.key());
    return out;
}

bool MainChart::IsShown(const TLChannel *channel) const
{
    QLineSeries *s = FindSeries(channel);
    return s && s->chart() == Chart();
}

void MainChart::attach(QLineSeries *series)
{
    Chart()->addSeries(series);
    series->attachAxis(m_time);
    series->attachAxis(m_value);
    series->setPointLabelsVisible(m_marks);
    markLonePoint(series);
    placeLegend();
}

// A line needs two points: a series of one (the first reading of a start)
// shows it as a dot, whatever the points setting says.
void MainChart::markLonePoint(QLineSeries *series) const
{
    series->setPointsVisible(m_points || series->count() == 1);
}

void MainChart::ShowChannel(TLChannel *channel, const QString &title)
{
    QLineSeries *s = Series(channel);
    if (!s)
        return;
    s->setName(title);
    if (s->chart() != Chart())
        attach(s);
}

void MainChart::HideChannel(TLChannel *channel)
{
    QLineSeries *s = FindSeries(channel);
    if (s && s->chart() == Chart())
        detach({s});
}

void MainChart::HideAll()
{
    QList<QLineSeries *> shown;
    for (QLineSeries *s : std::as_const(m_series))
        if (s && s->chart() == Chart())
            shown << s;
    detach(shown);
}

namespace {
// The drawing items of the chart's series that are on screen.
void drawnItems(QGraphicsItem *parent, QList<QGraphicsObject *> &out)
{
    for (QGraphicsItem *child : parent->childItems()) {
        if (!child->isVisible())
            continue;
        if (QGraphicsObject *o = child->toGraphicsObject(); o && o->inherits("ChartItem"))
            out << o;
        drawnItems(child, out);
    }
}
} // namespace

// Qt Charts hides a removed series' drawing item and deletes it only later,
// still tied to the series' own change notice: a series restyled in the
// meantime (its points shown, its pen while points show) makes that item
// lay itself out against the chart the series no longer has, and crash. The
// items hidden by the removal are deleted at once instead.
void MainChart::detach(const QList<QLineSeries *> &series)
{
    if (series.isEmpty())
        return;
    QList<QGraphicsObject *> before;
    drawnItems(Chart(), before);
    for (QLineSeries *s : series)
        Chart()->removeSeries(s); // ownership comes back to us
    for (QGraphicsObject *item : std::as_const(before))
        if (!item->isVisible())
            QCoreApplication::sendPostedEvents(item, QEvent::DeferredDelete);
    placeLegend();
}

void MainChart::ReleaseChannel(TLChannel *channel)
{
    m_filling.removeIf([channel](const Filling &f) { return f.Channel == channel; });
    HideChannel(channel);
    delete m_series.take(channel).data();
}

void MainChart::ReleaseAll()
{
    m_filling.clear();
    if (m_view)
        HideAll();
    for (const QPointer<QLineSeries> &s : std::as_const(m_series))
        delete s.data();
    m_series.clear();
}

void MainChart::ApplyStyle(TLChannel *channel, const ChartSettings::SeriesStyle &style)
{
    QLineSeries *s = Series(channel);
    if (!s)
        return;
    QPen pen = s->pen();
    pen.setColor(QColor::fromRgb(ChartSettings::ColourToRgb(style.Colour)));
    pen.setWidth(std::max(style.Width, 1));
    pen.setStyle(Qt::PenStyle(ChartSettings::PenStyle(style.Style)));
    s->setPen(pen);
    s->setColor(pen.color());
}

void MainChart::SetMarks(bool on)
{
    m_marks = on;
    for (QAbstractSeries *s : Chart()->series())
        if (auto *l = qobject_cast<QLineSeries *>(s))
            l->setPointLabelsVisible(on);
}

void MainChart::SetPoints(bool on)
{
    m_points = on;
    for (QAbstractSeries *s : Chart()->series())
        if (auto *l = qobject_cast<QLineSeries *>(s))
            markLonePoint(l);
}

void MainChart::ApplyTheme(int entry, bool threeD)
{
    m_themeEntry = entry;
    m_threeD = threeD;
    QChart *chart = Chart();
    chart->setTheme(ChartThemes::ThemeOf(entry));
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    // Plain background: the theme's gradient goes, its own colour stays (a
    // gradient brush's color() is black, which made every theme black).
    const QBrush themed = chart->backgroundBrush();
    QColor plain = themed.color();
    if (const QGradient *g = themed.gradient(); g && !g->stops().isEmpty())
        plain = g->stops().constLast().second;
    chart->setBackgroundBrush(QBrush(plain));
    chart->setTitle(QString());
    m_titleBefore.clear();
    if (m_loading) {
        m_loading = false;
        showLoading(true);
    }
    chart->legend()->setVisible(true);
    placeLegend();
    m_view->setFrameShape(QFrame::NoFrame);
}

bool MainChart::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filtered && event->type() == QEvent::Resize)
        placeLegend();
    return QObject::eventFilter(watched, event);
}

void MainChart::placeLegend()
{
    if (!m_view)
        return;
    // A name too long for its room is elided and shows in full as its tool
    // tip. Under a narrow plot the names share one row, which holds a few;
    // more go beside the plot, one a line, in a column that leaves the plot
    // most of the view.
    QLegend *legend = Chart()->legend();
    legend->setShowToolTips(true);
    const int width = m_view->width();
    const auto shown = Chart()->series().size();
    const bool beside = width >= LegendBesideMinWidth || shown * LegendRowItemMinWidth > width;
    const Qt::Alignment side = beside ? Qt::AlignRight : Qt::AlignBottom;
    if (legend->alignment() != side)
        legend->setAlignment(side);
    const qreal widest = beside ? std::max<qreal>(LegendMinWidth, width * LegendMaxShare) : QWIDGETSIZE_MAX;
    if (legend->maximumWidth() != widest)
        legend->setMaximumWidth(widest);
}

void MainChart::SetTimeWindow(double spanDays, const QDateTime &now)
{
    m_spanDays = spanDays;
    m_time->setRange(double(LocalClock::ViewMSecs(ChannelQueries::WindowStart(now, spanDays))),
                     double(LocalClock::ViewMSecs(now)));
    fitTimeLabels();
}

QDateTime MainChart::TimeFrom() const
{
    return LocalClock::ViewTimeAt(qint64(std::llround(m_time->min())));
}

QDateTime MainChart::TimeTo() const
{
    return LocalClock::ViewTimeAt(qint64(std::llround(m_time->max())));
}

QStringList MainChart::TimeLabels() const
{
    return m_time->categoriesLabels();
}

void MainChart::fitTimeLabels()
{
    if (m_fittingTime)
        return;
    m_fittingTime = true;
    // The axis stays the view's whole window (SetTimeWindow), the lines
    // drawn where the readings are: the first minutes of a start are never
    // stretched over the plot, so the window reads as the one that was set.
    const qint64 end = qint64(std::llround(m_time->max()));
    const qint64 from = qint64(std::llround(m_time->min()));
    const qint64 span = end - from;
    const int width = int(Chart()->plotArea().width());
    // Labels closer than the format's unit would read the same; a window
    // of a whole day would begin and end with the same time.
    const auto formatFor = [&](qint64 step) {
        return step < 60'000        ? QStringLiteral("HH:mm:ss")
               : span < 86'400'000  ? QStringLiteral("HH:mm")
               : step < 86'400'000  ? m_dayMonth + QStringLiteral(" HH:mm")
                                    : DisplayFormat::DatePattern(InterfaceLocale(), true);
    };
    const QLocale locale = Chart()->locale();
    // As many labels as fit whole with room between them, measured in the
    // axis's font: a label wider than its place would be elided.
    int ticks = std::clamp(width > 0 ? width / 110 + 1 : 5, 2, 12);
    const QFontMetrics metrics(m_time->labelsFont());
    const int labelWidth =
        metrics.horizontalAdvance(locale.toString(LocalClock::ViewTimeAt(end), formatFor(span / (ticks - 1))));
    const int room = labelWidth * 5 / 4 + 12;
    if (width > 0)
        ticks = std::clamp(width / room + 1, 2, ticks);
    const qint64 step = span / (ticks - 1);
    const QString format = formatFor(step);
    m_timeFormat = format;
    // The last label stands at the window's end, half of it past the plot:
    // the chart keeps room for that half, as it is written.
    const int lastWidth = metrics.horizontalAdvance(locale.toString(LocalClock::ViewTimeAt(end), format));
    const QMargins margins = Chart()->margins();
    const int right = std::max(m_rightMargin, lastWidth / 2 + 4);
    if (margins.right() != right)
        Chart()->setMargins(QMargins(margins.left(), margins.top(), right, margins.bottom()));
    // Evenly over the window, the first at its start, each the clock's time
    // at its place. A label stands at the end of its category, so the first
    // category ends at the window's start.
    QList<std::pair<QString, qint64>> labels;
    for (int i = 0; i < ticks; ++i) {
        const qint64 at = i == ticks - 1 ? end : from + step * i;
        labels.append({locale.toString(LocalClock::ViewTimeAt(at), format), at});
    }
    // Asked again with every reading: the labels are made again only when
    // they change.
    const QStringList shown = m_time->categoriesLabels();
    bool same = shown.size() == labels.size();
    for (qsizetype i = 0; same && i < labels.size(); ++i)
        same = shown[i] == labels[i].first && m_time->endValue(shown[i]) == double(labels[i].second);
    if (!same) {
        for (const QString &label : shown)
            m_time->remove(label);
        m_time->setStartValue(double(from - 1));
        for (const auto &[label, at] : std::as_const(labels))
            m_time->append(label, double(at));
    }
    m_fittingTime = false;
}

void MainChart::SetLeftTitle(const QString &text)
{
    m_value->setTitleText(text);
    m_value->setTitleVisible(!text.isEmpty());
}

QString MainChart::LeftTitle() const
{
    return m_value->isTitleVisible() ? m_value->titleText() : QString();
}

void MainChart::SetLeftAutomatic(bool on)
{
    m_autoY = on;
    if (on)
        rescale();
}

void MainChart::SetLeftMinimum(double v)
{
    m_value->setMin(v);
}

void MainChart::SetLeftMaximum(double v)
{
    m_value->setMax(v);
}

double MainChart::LeftMinimum() const
{
    return m_value->min();
}

double MainChart::LeftMaximum() const
{
    return m_value->max();
}

void MainChart::rescale()
{
    if (!m_autoY)
        return;
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (QAbstractSeries *s : Chart()->series())
        if (auto *l = qobject_cast<QLineSeries *>(s))
            for (const QPointF &p : l->points()) {
                lo = std::min(lo, p.y());
                hi = std::max(hi, p.y());
            }
    if (lo > hi)
        return; // nothing drawn: the axis stays
    const double margin = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.05, 1.0);
    m_value->setRange(lo - margin, hi + margin);
}

int MainChart::BucketCount() const
{
    const int width = m_view ? int(Chart()->plotArea().width()) : 0;
    return 2 * std::max(width > 0 ? width : m_view->width(), 100);
}

void MainChart::StartFill(const QList<TLChannel *> &channels, double spanDays, const QDateTime &now)
{
    fill(channels, spanDays, now, false);
}

void MainChart::AddFill(const QList<TLChannel *> &channels, double spanDays, const QDateTime &now)
{
    fill(channels, spanDays, now, true);
}

void MainChart::FillStoredRows(const QList<TLChannel *> &channels, double spanDays)
{
    AddFill(channels, spanDays);
}

void MainChart::fill(const QList<TLChannel *> &channels, double spanDays, const QDateTime &now, bool keep)
{
    if (!keep) {
        m_filling.clear();
        m_lastFill = channels;
        m_lastFillSpan = spanDays;
        m_fillFailed = false;
    }
    const QDateTime from = ChannelQueries::WindowStart(now, spanDays);
    const int buckets = BucketCount();
    for (TLChannel *channel : channels) {
        const TLDevice *device = channel ? channel->GetDevice() : nullptr;
        if (!device || device->DEVICE_IDX == 0 || channel->CHANNEL_ID == 0)
            continue;
        // The selection's fill gives the channel the query its rows come
        // from, and with them its newest stored value, as the frames and
        // the status refresh expect; the status refresh's own reads stay
        // out of the channel.
        if (!keep)
            ChannelQueries::Measurements(channel->CHANNEL_ID, from).ApplyTo(channel);
        const ChartFillRequest request{channel->CHANNEL_ID, from, now, buckets};
        auto same = std::find_if(m_filling.begin(), m_filling.end(),
                                 [channel](const Filling &f) { return f.Channel == channel; });
        if (same != m_filling.end()) {
            same->Request = request;
            same->SetsChannel = same->SetsChannel || !keep;
        } else {
            m_filling.append({channel, request, !keep});
        }
    }
    Database &db = DB();
    if (m_filling.isEmpty() || !db.IsOpen()) {
        CancelFill();
        return;
    }
    QList<ChartFillRequest> requests;
    for (const Filling &f : std::as_const(m_filling))
        requests.append(f.Request);
    m_fill.Start(db.Attachment(), requests);
    showLoading(true);
}

void MainChart::CancelFill()
{
    m_filling.clear();
    m_fill.Cancel();
    showLoading(false);
}

bool MainChart::IsFilling() const
{
    return m_fill.IsBusy();
}

void MainChart::filled(quint64 ticket, const ChartFillRows &rows)
{
    if (ticket != m_fill.Ticket())
        return; // a stale fill
    auto it = std::find_if(m_filling.begin(), m_filling.end(),
                           [&rows](const Filling &f) { return f.Request.ChannelId == rows.ChannelId; });
    if (it == m_filling.end())
        return;
    TLChannel *channel = it->Channel;
    const bool setsChannel = it->SetsChannel;
    m_filling.erase(it);
    if (!rows.Ok) {
        if (!m_fillFailed && m_lastFill.contains(channel)) {
            m_fillFailed = true;
            // A reader notices a lost server only by asking.
            DB().CheckConnection();
        }
        return;
    }
    if (setsChannel) {
        channel->LastTimeDB = rows.NewestTime;
        channel->LastValueDB = rows.NewestValue;
        channel->LastRowCount = double(rows.Rows);
    }
    Series(channel)->replace(rows.Points);
    markLonePoint(Series(channel));
    rescale();
}

void MainChart::showLoading(bool on)
{
    if (!m_view)
        return;
    if (on != m_loading) {
        m_loading = on;
        if (on) {
            m_titleBefore = Chart()->title();
        } else {
            Chart()->setTitle(m_titleBefore);
            return;
        }
    }
    if (!m_loading)
        return;
    // A fill the server has not answered for a few seconds says so.
    Chart()->setTitle(m_fill.WaitNote()->IsWaiting()
                          ? LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgChartServerWait"),
                                     QStringLiteral("Ожидание ответа сервера БД..."))
                          : LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgChartLoading"),
                                     QStringLiteral("Загрузка данных...")));
}

void MainChart::AddPoint(TLChannel *channel, const QDateTime &x, double y)
{
    QLineSeries *s = FindSeries(channel);
    if (!s || s->chart() != Chart())
        return;
    s->append(double(LocalClock::ViewMSecs(x)), y);
    if (s->count() <= 2)
        markLonePoint(s);
    if (m_autoY && (y < m_value->min() || y > m_value->max()))
        rescale();
}

void MainChart::RefreshMainChartWindow(TLChannel *channel)
{
    if (!IsShown(channel))
        return;
    SetTimeWindow(m_spanDays);
    // Points that left the window are dropped so a long run does not grow
    // the series without end.
    QLineSeries *s = FindSeries(channel);
    const double from = m_time->min();
    int old = 0;
    while (old < s->count() && s->at(old).x() < from)
        ++old;
    if (old > 0)
        s->removePoints(0, old);
}

bool MainChart::HasSeries(const TLChannel *channel) const
{
    return IsShown(channel);
}

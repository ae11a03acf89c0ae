// How long the main chart takes to show a month of one channel's stored
// rows, against a bare read of the same rows, both in one run on one
// embedded database.
//
//   bench_chart [--rounds N] [rows] [folder]
//
// rows (default 1000000) are spread evenly over the 31 days before now.
// The fill is the chart's own (ChartFillJob: an attachment of its own on its
// thread, the bound query, rows streamed into first/min/max/last per time
// bucket, twice as many buckets as plot pixels; then on the GUI thread one
// QLineSeries::replace when the rows arrive) plus one offscreen render of
// the chart; the baseline runs the same SELECT through the Firebird OO API with
// one message buffer and reads each row's raw timestamp and double (no
// QVariant, no local-time conversion). The zone is pinned at start as the
// program does. A round runs the bare read, then the fill; a single round's
// ratio varies by tens of percent with the machine, so the run makes N
// rounds (default 5) and gives the spread of their ratios (min, median,
// max), judging the goal on the median.

#include "BareLogSelect.h"
#include "CommandLine.h"
#include "fb/Connection.h"
#include "DbCreate.h"
#include "LoadAverage.h"
#include "LocalClock.h"
#include "chart/ChartFillJob.h"
#include "client/ChannelQueries.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/ReadScope.h"
#include "storage/Database.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QTemporaryDir>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int kChannel = 1;

void fillLog(qint64 rows, const QDateTime &now)
{
    Database &db = DB();
    fb::Transaction tx(db.MainConnection(), {QStringLiteral("concurrency"), QStringLiteral("wait")});
    fb::Statement insert(db.MainConnection(), tx,
                         QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    const qint64 span = 31LL * 86400000;
    const qint64 start = now.toMSecsSinceEpoch() - span + 1000;
    for (qint64 i = 0; i < rows; ++i) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(start + i * (span - 2000) / rows);
        insert.execute(tx, {kChannel, t, double(i % 997) * 0.5});
        if (i % 100000 == 99999) {
            tx.commitRetaining();
            std::fprintf(stderr, "  %lld rows stored\n", static_cast<long long>(i + 1));
        }
    }
    tx.commit();
}

qint64 bareSelect(const QDateTime &from)
{
    bench::BareLogSelect bare(DB().MainConnection().handle());
    const QDate d = from.date();
    const QTime t = from.time();
    const ISC_DATE date = bare.util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
    const ISC_TIME time = bare.util()->encodeTime(unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()),
                                                  unsigned(t.msec() * 10));
    const bench::BareLogSelect::Sums sums = bare.run(kChannel, date, time);
    if (sums.valueSum < 0 || (sums.rows > 0 && sums.timeSum == 0))
        return -1;  // the rows read back are not the rows stored
    return sums.rows;
}

const char kUsage[] =
    "usage: bench_chart [--rounds N] [ROWS] [FOLDER]\n"
    "\n"
    "The main chart's fill of a month of one channel's stored rows against a bare\n"
    "Firebird OO API read of the same rows, in N rounds (--rounds, 1..1000, default\n"
    "5; each round the bare read, then the fill), on one embedded database in a new\n"
    "temporary folder under FOLDER (default the system's temporary folder). ROWS\n"
    "(1..100000000, default 1000000) are stored first, spread over the 31 days\n"
    "before now: about a minute per million rows, then about 3 s a round per\n"
    "million. Prints each round, the spread (min / median / max) of the bare read,\n"
    "the fill and their ratio, and judges the median ratio against the goal\n"
    "(fill / bare <= 1.30, MET or NOT MET).\n"
    "Exit status: 0 goal met, 3 goal not met, 1 a step failed, 2 wrong arguments.\n";

// "--rounds N" taken out of the arguments (the rest stay in order); false
// when it has no N or N is out of its range.
bool TakeRounds(int &argc, char **argv, int *rounds)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            qint64 n = 0;
            if (i + 1 >= argc || !bench::ReadCount(argv[i + 1], 1, 1000, &n))
                return false;
            *rounds = int(n);
            ++i;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

// min, median, max of v (sorted here).
struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    qint64 rows = 1000000;
    int rounds = 5;
    QByteArray base;
    if (!TakeRounds(argc, argv, &rounds))
        return bench::WrongUsage(kUsage, "--rounds needs a count in 1..1000");
    if (const int exitCode = bench::ReadCountAndFolder(argc, argv, kUsage, 1, 100000000, &rows, &base); exitCode >= 0)
        return exitCode;
    LocalClock::PinSystemZone();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir(!base.isEmpty() ? QString::fromLocal8Bit(base) + QStringLiteral("/bench_chart-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/bench_chart-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "FAILED: no temporary folder\n");
        return 1;
    }
    try {
        DbCreate::createPair(dir.path(), DbCreate::Kind::Demo);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAILED: cannot create the databases: %s\n", e.what());
        return 1;
    }
    if (!DB().Open(dir.filePath(DbCreate::measurementFileName()), DbCreate::defaultUser(),
                   DbCreate::defaultPassword(), dir.filePath(DbCreate::descriptorsFileName()))) {
        std::fprintf(stderr, "FAILED: cannot open the database\n");
        return 1;
    }
    const QDateTime now = QDateTime::currentDateTime();
    std::fprintf(stderr, "storing %lld rows over 31 days...\n", static_cast<long long>(rows));
    try {
        fillLog(rows, now);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAILED: the rows were not stored: %s\n", e.what());
        return 1;
    }
    const QDateTime from = now.addDays(-31);

    QChartView view(new QChart);
    view.resize(1200, 600);
    auto *series = new QLineSeries;
    auto *time = new QDateTimeAxis;
    auto *value = new QValueAxis;
    view.chart()->addSeries(series);
    view.chart()->addAxis(time, Qt::AlignBottom);
    view.chart()->addAxis(value, Qt::AlignLeft);
    series->attachAxis(time);
    series->attachAxis(value);
    time->setRange(from, now);
    value->setRange(-10, 510);
    view.show();
    QCoreApplication::processEvents();
    const int buckets = 2 * std::max(int(view.chart()->plotArea().width()), 100);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> bareMs, fillMs, ratios;
    qint64 bareRows = 0;
    ChartFillJob job;
    ChartFillRows filled;
    QObject::connect(&job, &ChartFillJob::Filled, &job, [&](quint64, const ChartFillRows &rows) {
        filled = rows;
        series->replace(rows.Points);
    });
    const AttachParams source = DB().Attachment();
    std::printf("%d rounds on %s; load average %s\n", rounds, qPrintable(dir.path()), qPrintable(bench::LoadAverage()));
    bareSelect(from); // warm the page cache for both
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        bareRows = bareSelect(from);
        const qint64 bare = t.nsecsElapsed();
        t.restart();
        job.Start(source, {ChartFillRequest{kChannel, from, now, buckets}});
        job.Wait();
        {
            QPainter painter(&image);
            view.render(&painter);
        }
        const qint64 fill = t.nsecsElapsed();
        bareMs.push_back(bare / 1e6);
        fillMs.push_back(fill / 1e6);
        ratios.push_back(double(fill) / double(std::max<qint64>(bare, 1)));
        std::printf("round %d: bare %.1f ms, fill %.1f ms, ratio %.2f\n", round + 1, bare / 1e6, fill / 1e6,
                    ratios.back());
    }
    if (!filled.Ok) {
        std::fprintf(stderr, "FAILED: the fill failed: %s\n", qPrintable(filled.Error));
        return 1;
    }
    if (bareRows != rows || filled.Rows != rows) {
        std::fprintf(stderr, "FAILED: %lld rows stored, the bare read gave %lld, the fill %lld\n",
                     static_cast<long long>(rows), static_cast<long long>(bareRows),
                     static_cast<long long>(filled.Rows));
        return 1;
    }
    std::printf("rows %lld (bare read %lld), buckets %d, points drawn %d\n", static_cast<long long>(filled.Rows),
                static_cast<long long>(bareRows), buckets, int(series->count()));
    const Spread bare = SpreadOf(bareMs), fill = SpreadOf(fillMs), ratio = SpreadOf(ratios);
    std::printf("over %d rounds, min / median / max (load average %s):\n", rounds, qPrintable(bench::LoadAverage()));
    std::printf("bare select: %.1f / %.1f / %.1f ms\n", bare.min, bare.median, bare.max);
    std::printf("chart fill:  %.1f / %.1f / %.1f ms (attach, query, buckets on the fill thread; replace, one "
                "render)\n",
                fill.min, fill.median, fill.max);
    std::printf("ratio fill / bare: %.2f / %.2f / %.2f (goal: median <= 1.30: %s)\n", ratio.min, ratio.median,
                ratio.max, bench::Verdict(ratio.median <= 1.30));
    DB().Close();
    return ratio.median <= 1.30 ? 0 : 3;
}

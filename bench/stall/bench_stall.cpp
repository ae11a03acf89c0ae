// Does acquisition wait for the operator? 1 000 DEMO channels (250 devices)
// are polled every second by the main window (offscreen) with the
// measurement database on disk, while the operator makes a report of
// 150 000 rows to PDF, imports a data file of 100 000 records through a FILE
// device, loads a scheme page of 20 000 labels, charts a device whose four
// channels hold 200 000 stored rows of the last day, and deletes the stored
// data of the FILE device (the imported rows).
//
//   bench_stall [--folder DIR] [--report-rows N] [--records N] [--labels N] [--chart-rows N] [--idle S]
//
// Printed:
//   - the GUI thread's longest stall: a 20 ms precise timer runs all along,
//     and a stall is how much later than due a tick came (event-loop
//     latency, not CPU sampling); first for S seconds of polling alone (the
//     baseline of the same run), then while the three loads run, with the
//     ratio of the two; the goal is at most 200 ms under load; each load's
//     line gives the longest stall while it ran;
//   - each polled channel's largest gap between stored values (LOG) over the
//     loaded window, from its start to its end: at most two poll periods
//     (2 s);
//   - the process's peak resident memory: at most 400 MB.
// Each load is started as the operator starts it and the bench waits until
// it is done; the report goes through makeReportPdf() below, the scheme page
// through the scheme frame's load command, the import through the device's
// import request, the chart through the tree's selection, the deletion
// through the tree editor's command (without its two questions).
//
// DIR (default ./stall-run) must not be on a tmpfs: the point is the disk.
// The machine may be shared: figures vary with its load (printed).

#include "AppSettings.h"
#include "BareLogInsert.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "Globals.h"
#include "IniFile.h"
#include "LoadAverage.h"
#include "LocalClock.h"
#include "ProgramFolder.h"
#include "SchemeControl.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "edit/NetworkEditor.h"
#include "import/TModBusFTP_Thread.h"
#include "storage/StoredDataDeletion.h"
#include "treeedit/TreeEditController.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"
#include "DatabaseSettings.h"

#include "FbSqlRunner.h"
#include "ReportDocument.h"
#include "ReportEngine.h"
#include "ReportFilters.h"
#include "ReportJob.h"
#include "ReportOutput.h"
#include "ReportTemplate.h"
#include "ReportVariables.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineSeries>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>

namespace {

constexpr int kPolledChannels = 1000;
constexpr int kFileDevice = 251;         // after the 250 DEMO devices
constexpr int kFileFirstChannel = 1001;  // its four channels
constexpr int kChartDevice = 2;          // polled; its channels 5..8 hold a day of rows
constexpr int kTickMs = 20;
const QDateTime kReportDay(QDate(2024, 3, 10), QTime(0, 0));

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or timeoutMs.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        runEvents(50);
    }
    return true;
}


double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The event loop's latency: how late each tick of a precise timer comes.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worst = std::max(m_worst, (now - m_last) / 1000000 - kTickMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    // The longest stall since the last call, in ms.
    qint64 Take()
    {
        const qint64 w = m_worst;
        m_worst = 0;
        return w;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

// The FILE device that imports the data file, of the demo type.
void addFileDevice(const QString &db)
{
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    fb::Statement dev(c, tx, QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID,"
        " RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
        " VALUES (?, 1, 'Файл', 'Файл', '', 'FILE-1', 1000, 1, LOCALTIMESTAMP, 'FILE', 1, 100000, 4, ?)"));
    dev.execute(tx, {kFileDevice, kFileDevice});
    fb::Statement ch(c, tx, QStringLiteral(
        "INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD,"
        " ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,"
        " WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER)"
        " SELECT ? + DEV_CHANNEL - 1, ?, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD, ACCURACY,"
        " DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, WORKING_RANGE_HI,"
        " WORKING_RANGE_LO, '', DEV_CHANNEL FROM CHANNELS WHERE DEVICE_ID = 1"));
    ch.execute(tx, {kFileFirstChannel, kFileDevice});
    tx.commit();
}

// rows stored values of device 1's four channels on the report day, for
// the report; written straight, as a past run would have left them.
void fillReportRows(const QString &db, int rows)
{
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    const int each = (rows + 3) / 4;
    const qint64 stepMs = 86400000LL / each;
    for (int i = 0; i < each; ++i)
        for (int ch = 1; ch <= 4; ++ch)
            bare.insert(ch, double((i * 7 + ch) % 1000) / 10.0, kReportDay.addMSecs(i * stepMs));
    bare.commit();
}

// rows stored values of the chart device's four channels over the last day
// before now (less the last minutes, where polling adds its own).
void fillChartRows(const QString &db, int rows)
{
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    const int each = (rows + 3) / 4;
    const QDateTime start = QDateTime::currentDateTime().addDays(-1).addSecs(60);
    const qint64 stepMs = (86400000LL - 600000) / each;
    const int first = (kChartDevice - 1) * 4 + 1;
    for (int i = 0; i < each; ++i)
        for (int ch = first; ch < first + 4; ++ch)
            bare.insert(ch, double((i * 13 + ch) % 1000) / 10.0, start.addMSecs(i * stepMs));
    bare.commit();
}

void writeDataFile(const QString &path, int records)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0));
    QByteArray line;
    for (int r = 0; r < records; ++r) {
        line = start.addSecs(qint64(r) * 10).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
        for (int c = 0; c < 4; ++c)
            line += ' ' + QByteArray::number(r * 0.25 + c, 'g', 10);
        line += "\r\n";
        f.write(line);
    }
}

// The report "Значения каналов" of device 1's four channels over the report
// day, to PDF, made as the report form makes it: on a job of its own while
// this (the GUI) thread goes on serving events.
bool makeReportPdf(const QString &pdf, int *rows)
{
    const QString tpl = Globals::ReportDir + QStringLiteral("Значения каналов.zrep");
    QList<ReportChannel> channels;
    for (int i = 1; i <= 4; ++i)
        channels.append({i, i, QStringLiteral("Канал %1").arg(i), true});
    ReportFilters filters;
    filters.BuildFilters(channels, kReportDay, kReportDay.addDays(1));
    ReportVariables vars;
    SetReportVariables(vars, filters, {DB().ConnectedPath(), DatabaseSettings::User(), 1, 1, Globals::SetChartDir});
    ReportJob job;
    bool done = false;
    ReportJob::Outcome outcome = ReportJob::Failed;
    QString message;
    QObject::connect(&job, &ReportJob::progress, [rows](const QString &stage, qint64 count) {
        if (stage == QLatin1String("rows"))
            *rows = int(count);
    });
    QObject::connect(&job, &ReportJob::finished, [&](ReportJob::Outcome o, const QString &m) {
        outcome = o;
        message = m;
        done = true;
    });
    try {
        if (!job.StartPdf({DB().ConnectedPath(), DB().ConnectedUser(), DB().ConnectedPassword()},
                          ReportTemplate::Load(tpl), vars, pdf))
            return false;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the report failed: %s\n", e.what());
        return false;
    }
    if (!runUntil([&] { return done; }, 30 * 60 * 1000)) {
        job.cancel();
        job.Wait();
        std::fprintf(stderr, "the report did not end in 30 minutes\n");
        return false;
    }
    if (outcome != ReportJob::Done)
        std::fprintf(stderr, "the report failed: %s\n", qPrintable(message));
    return outcome == ReportJob::Done;
}

// A scheme of one page of n labels in a grid, saved by the scheme frame
// itself; the frame is left empty.
void writeScheme(TSchemeFrame *frame, const QString &index, int n)
{
    frame->ClearPages();
    frame->Button_SchemeTabAddClick();
    SchemeSheet *page = frame->ActivePage();
    for (int i = 0; i < n; ++i) {
        SchemeControl *c = frame->MakeControl(page, QStringLiteral("TRzLabel"));
        c->setProperty("Caption", QStringLiteral("Метка %1").arg(i));
        c->move((i % 100) * 60, (i / 100) * 20);
    }
    QString error;
    if (!frame->SaveScheme(index, &error)) {
        std::fprintf(stderr, "the scheme was not saved: %s\n", qPrintable(error));
        std::exit(2);
    }
    frame->ClearPages();
}

// Each polled channel's largest gap (ms) between stored values from `from`
// to `to`, the window's ends counted as values: the worst of them, and how
// many channels had a gap over limitMs.
std::pair<qint64, int> logGaps(const QString &db, const QDateTime &from, const QDateTime &to, qint64 limitMs)
{
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral(
        "SELECT CHANNEL_ID, LOG_TIME FROM LOG WHERE CHANNEL_ID <= ? AND LOG_TIME >= ? AND LOG_TIME <= ?"
        " ORDER BY CHANNEL_ID, LOG_TIME"));
    s.execute(tx, {kPolledChannels, from, to});
    std::vector<qint64> last(kPolledChannels + 1, from.toMSecsSinceEpoch());
    std::vector<qint64> worst(kPolledChannels + 1, 0);
    while (s.next()) {
        const int ch = s.value(0).toInt();
        const qint64 t = s.value(1).toDateTime().toMSecsSinceEpoch();
        worst[size_t(ch)] = std::max(worst[size_t(ch)], t - last[size_t(ch)]);
        last[size_t(ch)] = t;
    }
    qint64 all = 0;
    int over = 0;
    for (int ch = 1; ch <= kPolledChannels; ++ch) {
        const qint64 w = std::max(worst[size_t(ch)], to.toMSecsSinceEpoch() - last[size_t(ch)]);
        all = std::max(all, w);
        over += w > limitMs ? 1 : 0;
    }
    return {all, over};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QString folder = QDir::currentPath() + QStringLiteral("/stall-run");
    int reportRows = 150000, records = 100000, labels = 20000, chartRows = 200000, idle = 20;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == QLatin1String("--folder"))
            folder = QDir(a[i + 1]).absolutePath();
        else if (a[i] == QLatin1String("--report-rows"))
            reportRows = std::max(4, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--records"))
            records = std::max(1, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--labels"))
            labels = std::max(1, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--chart-rows"))
            chartRows = std::max(4, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--idle"))
            idle = std::max(1, a[i + 1].toInt());
    }
    QDir().mkpath(folder);
    struct statfs fs{};
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0 || fs.f_type == TMPFS_MAGIC ||
        fs.f_type == RAMFS_MAGIC) {
        std::fprintf(stderr, "%s is not on a disk (tmpfs or unreadable): choose --folder on a real disk\n",
                     qPrintable(folder));
        return 2;
    }
    const QString dir = folder + QStringLiteral("/");
    QDir(dir + QStringLiteral("prog")).removeRecursively();
    const QString prog = bench::PrepareProgramFolder(dir);
    DbCreate::createPair(prog + QStringLiteral("Data"), DbCreate::Kind::Demo);
    const QString db = prog + QStringLiteral("Data/") + DbCreate::measurementFileName();
    bench::BuildDemoNetwork(db, kPolledChannels, false);
    addFileDevice(db);
    fillReportRows(db, reportRows);
    fillChartRows(db, chartRows);
    const QString dataFile = dir + QStringLiteral("data.txt");
    writeDataFile(dataFile, records);

    Globals::SetupPaths(prog);
    QDir().mkpath(Globals::ReportDir);
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/Data/Report/Значения каналов.zrep"),
                Globals::ReportDir + QStringLiteral("Значения каналов.zrep"));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("DEVICE_%1").arg(kFileDevice), QStringLiteral("File_PathData"), dataFile);
    }
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    Globals::LogEventsFlag = 0;
    GlobalOptions = AppSettings();

    std::printf("%d DEMO channels polled every second, database %s; load average %s\n", kPolledChannels,
                qPrintable(db), qPrintable(bench::LoadAverage()));
    auto *w = new TZAV_MAIN(nullptr);
    w->show();
    runEvents(100);
    if (!DB().Writer()) {
        std::fprintf(stderr, "the database did not open\n");
        return 2;
    }
    const QString scheme = Globals::SchemeDir + QStringLiteral("stall/scheme.ini");
    QDir().mkpath(Globals::SchemeDir + QStringLiteral("stall"));
    writeScheme(w->SchemeFrame, scheme, labels);
    TLDevice *fileDevice = w->Run()->PollDispatcher ? w->Run()->PollDispatcher->FindDevice(kFileDevice) : nullptr;
    if (!fileDevice) {
        std::fprintf(stderr, "the FILE device is not in the network\n");
        return 2;
    }
    w->StartPolling();
    runEvents(5000); // warm-up

    StallProbe probe;
    runEvents(idle * 1000);
    const qint64 idleStall = probe.Take();
    std::printf("polling alone, %d s: longest stall %lld ms; peak RSS so far %.0f MB\n", idle,
                static_cast<long long>(idleStall), peakRssMb());

    const QDateTime from = QDateTime::currentDateTime();
    QElapsedTimer t;
    // The import goes to the file worker; the report and the scheme run as
    // their commands do, one after the other, while it imports.
    t.start();
    const quint64 served = w->FileThread()->ServedCount();
    if (fileDevice->QueueFileRequest(PollRequest::QueuedByImportButton) != 0)
        std::fprintf(stderr, "the import was not queued\n");
    int rows = 0;
    QElapsedTimer step;
    step.start();
    const bool reported = makeReportPdf(dir + QStringLiteral("report.pdf"), &rows);
    qint64 worst = probe.Take();
    std::printf("  report: %d rows to PDF in %.1f s (%s); longest stall %lld ms\n", rows, step.elapsed() / 1000.0,
                reported ? "written" : "FAILED", static_cast<long long>(worst));
    step.restart();
    w->SchemeFrame->LoadAndRebind(scheme);
    qint64 stall = probe.Take();
    worst = std::max(worst, stall);
    std::printf("  scheme: a page of %d labels loaded in %.1f s; longest stall %lld ms\n", labels,
                step.elapsed() / 1000.0, static_cast<long long>(stall));
    const bool imported = runUntil([&] { return w->FileThread()->ServedCount() > served; }, 600000);
    stall = probe.Take();
    worst = std::max(worst, stall);
    std::printf("  import: %d records %s after %.1f s (lines read %d); longest stall since %lld ms\n", records,
                imported ? "done" : "NOT DONE", t.elapsed() / 1000.0, w->FileThread()->ImportLinesRead(),
                static_cast<long long>(stall));
    TLDevice *chartDevice = w->Run()->PollDispatcher->FindDevice(kChartDevice);
    if (chartDevice && chartDevice->GetNode()) {
        step.restart();
        w->SelectNode(chartDevice->GetNode());
        MainChart *chart = w->Charts->Chart();
        const bool charted = runUntil([&] { return !chart->IsFilling(); }, 600000);
        int points = 0;
        for (int i = 0; i < chartDevice->GetChannelCount(); ++i)
            if (QLineSeries *series = chart->FindSeries(chartDevice->GetChannel(i)))
                points += int(series->count());
        stall = probe.Take();
        worst = std::max(worst, stall);
        std::printf("  chart: %d stored rows of %d channels %s in %.1f s (%d points drawn); longest stall %lld ms\n",
                    chartRows, chartDevice->GetChannelCount(), charted ? "shown" : "NOT SHOWN",
                    step.elapsed() / 1000.0, points, static_cast<long long>(stall));
    } else {
        std::fprintf(stderr, "the chart device is not in the tree\n");
    }
    step.restart();
    const int cleared = fileDevice->GetNode() ? w->TreeEdits->Editor()->DeleteData(fileDevice->GetNode()) : 0;
    StoredDataDeletion &deletions = w->Run()->Deletions();
    const bool deleted = runUntil([&] { return !deletions.IsBusy(); }, 600000);
    stall = probe.Take();
    worst = std::max(worst, stall);
    std::printf("  delete: the stored data of %d channels (the import's rows) %s in %.1f s; longest stall %lld ms\n",
                cleared, deleted ? "deleted" : "NOT DELETED", step.elapsed() / 1000.0, static_cast<long long>(stall));
    runEvents(3000); // polling after the loads
    const qint64 loadedStall = std::max(worst, probe.Take());
    const QDateTime to = QDateTime::currentDateTime();

    w->StopPolling();
    runEvents(200);
    DB().Flush(120000);
    w->close();
    delete w;
    DB().Close();
    const auto [gap, over] = logGaps(db, from, to, 2000);
    const double rss = peakRssMb();

    std::printf("\nloaded window %.1f s; load average %s (a shared machine: figures vary with it)\n",
                from.msecsTo(to) / 1000.0, qPrintable(bench::LoadAverage()));
    std::printf("longest GUI-thread stall: %lld ms under load, %lld ms idle, ratio %.1f (goal <= 200 ms)\n",
                static_cast<long long>(loadedStall), static_cast<long long>(idleStall),
                double(loadedStall) / double(std::max<qint64>(idleStall, 1)));
    std::printf("largest LOG gap of a polled channel: %lld ms; channels with a gap over 2 s: %d of %d (goal 0)\n",
                static_cast<long long>(gap), over, kPolledChannels);
    std::printf("peak RSS: %.0f MB (goal <= 400 MB)\n", rss);
    return 0;
}

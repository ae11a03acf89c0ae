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
// Printed, each figure with the window it was taken over:
//   - the GUI thread's longest stall: a 20 ms precise timer runs all along,
//     and a stall is how much later than due a tick came (event-loop
//     latency, not CPU sampling); first for S seconds of polling alone (the
//     baseline of the same run), then over the loaded window (from the
//     import's start to 3 s after the deletion), with the ratio of the two;
//     the goal is at most 200 ms under load; each load's line gives the
//     longest stall while it ran;
//   - each polled channel's largest gap between stored values (LOG) over the
//     loaded window: at most two poll periods (2 s);
//   - the process's peak resident memory over the whole run, set-up
//     included: at most 400 MB.
// Each goal line ends in MET or NOT MET. A step that fails (a load that
// does not finish, a report that is not written) stops the bench with a
// FAILED line and exit status 1: no goal is judged after it.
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
#include "CommandLine.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "Globals.h"
#include "IniFile.h"
#include "LoadAverage.h"
#include "LocalClock.h"
#include "ProgramFolder.h"
#include "SchemeControl.h"
#include "SchemeSheet.h"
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
#include <QFileInfo>
#include <QLineSeries>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <tuple>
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

bool writeDataFile(const QString &path, int records)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0));
    QByteArray line;
    for (int r = 0; r < records; ++r) {
        line = start.addSecs(qint64(r) * 10).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
        for (int c = 0; c < 4; ++c)
            line += ' ' + QByteArray::number(r * 0.25 + c, 'g', 10);
        line += "\r\n";
        if (f.write(line) != line.size())
            return false;
    }
    return f.flush();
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
bool writeScheme(TSchemeFrame *frame, const QString &index, int n)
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
    const bool saved = frame->SaveScheme(index, &error);
    if (!saved)
        std::printf("the scheme was not saved: %s\n", qPrintable(error));
    frame->ClearPages();
    return saved;
}

// The labels on the scheme's active page.
int labelsShown(TSchemeFrame *frame)
{
    SchemeSheet *page = frame->PageCount() > 0 ? frame->ActivePage() : nullptr;
    return page ? int(page->findChildren<SchemeControl *>().size()) : 0;
}

const char kUsage[] =
    "usage: bench_stall [--folder DIR] [--report-rows N] [--records N] [--labels N] [--chart-rows N] [--idle S]\n"
    "\n"
    "1 000 DEMO channels polled every second by the main window (offscreen), the\n"
    "measurement database on disk in DIR, while a report of N rows goes to PDF, a\n"
    "data file of N records is imported, a scheme page of N labels loads, a\n"
    "device's day of N stored rows is charted and the imported rows are deleted.\n"
    "Prints the GUI thread's longest stall (alone and under load), the polled\n"
    "channels' largest LOG gap and the peak RSS, each with its window and its\n"
    "goal (MET or NOT MET). Setting up takes about a minute, the loads a few\n"
    "minutes with the defaults.\n"
    "\n"
    "  --folder DIR        where the run's files go, on a disk, not a tmpfs\n"
    "                      (default ./stall-run, made when missing)\n"
    "  --report-rows N     rows of the report, 4..10000000 (default 150000)\n"
    "  --records N         records of the data file, 1..10000000 (default 100000)\n"
    "  --labels N          labels of the scheme page, 1..1000000 (default 20000)\n"
    "  --chart-rows N      stored rows of the charted device, 4..10000000 (default 200000)\n"
    "  --idle S            seconds of polling alone, 1..3600 (default 20)\n"
    "  -h, --help          print this text and exit\n"
    "Exit status: 0 every goal met, 3 a goal not met, 1 a step failed (the run\n"
    "stops there with a FAILED line), 2 wrong arguments.\n";

// The report template as the build lays it out beside the program.
QString reportTemplate()
{
    return QStringLiteral(ZAV_BIN_DIR "/Data/Report/Значения каналов.zrep");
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
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    QString folder = QDir::currentPath() + QStringLiteral("/stall-run");
    qint64 reportRows = 150000, records = 100000, labels = 20000, chartRows = 200000, idle = 20;
    {
        const struct
        {
            const char *name;
            qint64 *value;
            qint64 min, max;
        } counts[] = {{"--report-rows", &reportRows, 4, 10000000}, {"--records", &records, 1, 10000000},
                      {"--labels", &labels, 1, 1000000},          {"--chart-rows", &chartRows, 4, 10000000},
                      {"--idle", &idle, 1, 3600}};
        for (int i = 1; i < argc; i += 2) {
            const QByteArray arg = argv[i];
            if (i + 1 >= argc)
                return bench::WrongUsage(kUsage, arg + " needs a value");
            if (arg == "--folder") {
                folder = QDir(QString::fromLocal8Bit(argv[i + 1])).absolutePath();
                continue;
            }
            bool known = false;
            for (const auto &c : counts) {
                if (arg != c.name)
                    continue;
                known = true;
                if (!bench::ReadCount(argv[i + 1], c.min, c.max, c.value))
                    return bench::WrongUsage(kUsage, arg + ": \"" + argv[i + 1] + "\" is not a count in range");
            }
            if (!known)
                return bench::WrongUsage(kUsage, "unknown option \"" + arg + '"');
        }
    }
    if (!QFileInfo::exists(reportTemplate())) {
        std::printf("FAILED: the report template %s is not there (build the program first)\n",
                    qPrintable(reportTemplate()));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    const QString db = prog + QStringLiteral("Data/") + DbCreate::measurementFileName();
    const QString dataFile = dir + QStringLiteral("data.txt");
    try {
        DbCreate::createPair(prog + QStringLiteral("Data"), DbCreate::Kind::Demo);
        bench::BuildDemoNetwork(db, kPolledChannels, false);
        addFileDevice(db);
        fillReportRows(db, int(reportRows));
        fillChartRows(db, int(chartRows));
    } catch (const std::exception &e) {
        std::printf("FAILED: set-up of the databases: %s\n", e.what());
        return 1;
    }
    if (!writeDataFile(dataFile, int(records))) {
        std::printf("FAILED: cannot write the data file %s\n", qPrintable(dataFile));
        return 1;
    }

    Globals::SetupPaths(prog);
    QDir().mkpath(Globals::ReportDir);
    const QString reportCopy = Globals::ReportDir + QStringLiteral("Значения каналов.zrep");
    QFile::remove(reportCopy);
    if (!QFile::copy(reportTemplate(), reportCopy)) {
        std::printf("FAILED: cannot copy the report template %s to %s\n", qPrintable(reportTemplate()),
                    qPrintable(reportCopy));
        return 1;
    }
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
    // Ends the run after a failed step: polling stops, the window and the
    // database close, and no goal is judged.
    auto failed = [&](const QString &why) {
        std::printf("FAILED: %s; the bench stops, no goal is judged\n", qPrintable(why));
        if (w->IsPollingOn())
            w->StopPolling();
        runEvents(200);
        DB().Flush(120000);
        w->close();
        delete w;
        DB().Close();
        return 1;
    };
    if (!DB().Writer())
        return failed(QStringLiteral("the database did not open"));
    const QString scheme = Globals::SchemeDir + QStringLiteral("stall/scheme.ini");
    QDir().mkpath(Globals::SchemeDir + QStringLiteral("stall"));
    if (!writeScheme(w->SchemeFrame, scheme, int(labels)))
        return failed(QStringLiteral("the scheme page was not written"));
    TLDevice *fileDevice = w->Run()->PollDispatcher ? w->Run()->PollDispatcher->FindDevice(kFileDevice) : nullptr;
    if (!fileDevice)
        return failed(QStringLiteral("the FILE device is not in the network"));
    TLDevice *chartDevice = w->Run()->PollDispatcher->FindDevice(kChartDevice);
    if (!chartDevice || !chartDevice->GetNode())
        return failed(QStringLiteral("the chart device is not in the tree"));
    if (!fileDevice->GetNode())
        return failed(QStringLiteral("the FILE device is not in the tree"));
    w->StartPolling();
    runEvents(5000); // warm-up

    StallProbe probe;
    runEvents(int(idle) * 1000);
    const qint64 idleStall = probe.Take();
    std::printf("polling alone, over %lld s: longest stall %lld ms; peak RSS so far %.0f MB\n",
                static_cast<long long>(idle), static_cast<long long>(idleStall), peakRssMb());

    const QDateTime from = QDateTime::currentDateTime();
    QElapsedTimer t;
    // The import goes to the file worker; the report and the scheme run as
    // their commands do, one after the other, while it imports.
    t.start();
    const quint64 served = w->FileThread()->ServedCount();
    if (fileDevice->QueueFileRequest(PollRequest::QueuedByImportButton) != 0)
        return failed(QStringLiteral("the import was not queued"));
    int rows = 0;
    QElapsedTimer step;
    step.start();
    const bool reported = makeReportPdf(dir + QStringLiteral("report.pdf"), &rows);
    qint64 worst = probe.Take();
    std::printf("  report: %d rows to PDF in %.1f s (%s); longest stall while it ran %lld ms\n", rows,
                step.elapsed() / 1000.0, reported ? "written" : "FAILED", static_cast<long long>(worst));
    if (!reported)
        return failed(QStringLiteral("the report was not written"));
    step.restart();
    w->SchemeFrame->LoadAndRebind(scheme);
    qint64 stall = probe.Take();
    worst = std::max(worst, stall);
    const int shown = labelsShown(w->SchemeFrame);
    std::printf("  scheme: a page of %d of %lld labels loaded in %.1f s; longest stall while it loaded %lld ms\n", shown,
                static_cast<long long>(labels), step.elapsed() / 1000.0, static_cast<long long>(stall));
    if (shown != labels)
        return failed(QStringLiteral("the scheme page loaded %1 labels of %2").arg(shown).arg(labels));
    const bool imported = runUntil([&] { return w->FileThread()->ServedCount() > served; }, 600000);
    stall = probe.Take();
    worst = std::max(worst, stall);
    std::printf("  import: %lld records %s after %.1f s (lines read %d); longest stall since the scheme %lld ms\n",
                static_cast<long long>(records), imported ? "done" : "NOT DONE", t.elapsed() / 1000.0,
                w->FileThread()->ImportLinesRead(), static_cast<long long>(stall));
    if (!imported || w->FileThread()->ImportLinesRead() != records)
        return failed(QStringLiteral("the import did not read its %1 records").arg(records));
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
    std::printf("  chart: %lld stored rows of %d channels %s in %.1f s (%d points drawn); longest stall while it "
                "filled %lld ms\n",
                static_cast<long long>(chartRows), chartDevice->GetChannelCount(), charted ? "shown" : "NOT SHOWN",
                step.elapsed() / 1000.0, points, static_cast<long long>(stall));
    if (!charted || points == 0)
        return failed(QStringLiteral("the chart did not show the device's rows"));
    step.restart();
    const int cleared = w->TreeEdits->Editor()->DeleteData(fileDevice->GetNode());
    StoredDataDeletion &deletions = w->Run()->Deletions();
    const bool deleted = runUntil([&] { return !deletions.IsBusy(); }, 600000);
    stall = probe.Take();
    worst = std::max(worst, stall);
    std::printf("  delete: the stored data of %d channels (the import's rows) %s in %.1f s; longest stall while it "
                "ran %lld ms\n",
                cleared, deleted ? "deleted" : "NOT DELETED", step.elapsed() / 1000.0, static_cast<long long>(stall));
    if (!deleted || cleared == 0)
        return failed(QStringLiteral("the import's rows were not deleted"));
    runEvents(3000); // polling after the loads
    const qint64 loadedStall = std::max(worst, probe.Take());
    const QDateTime to = QDateTime::currentDateTime();

    w->StopPolling();
    runEvents(200);
    const bool flushed = DB().Flush(120000);
    w->close();
    delete w;
    DB().Close();
    if (!flushed) {
        std::printf("FAILED: the polled values were not all committed; the bench stops, no goal is judged\n");
        return 1;
    }
    qint64 gap = 0;
    int over = 0;
    try {
        std::tie(gap, over) = logGaps(db, from, to, 2000);
    } catch (const std::exception &e) {
        std::printf("FAILED: the LOG gaps were not read: %s; no goal is judged\n", e.what());
        return 1;
    }
    const double rss = peakRssMb();

    const double window = from.msecsTo(to) / 1000.0;
    std::printf("\nloaded window: %.1f s, from the import's start to 3 s after the deletion; load average %s (a shared "
                "machine: figures vary with it)\n",
                window, qPrintable(bench::LoadAverage()));
    const bool stallMet = loadedStall <= 200, gapMet = over == 0, rssMet = rss <= 400;
    std::printf("longest GUI-thread stall over the loaded window: %lld ms (goal <= 200 ms: %s); over %lld s of polling "
                "alone: %lld ms; ratio %.1f\n",
                static_cast<long long>(loadedStall), bench::Verdict(stallMet), static_cast<long long>(idle),
                static_cast<long long>(idleStall), double(loadedStall) / double(std::max<qint64>(idleStall, 1)));
    std::printf("largest LOG gap of a polled channel over the loaded window: %lld ms; channels with a gap over 2 s: "
                "%d of %d (goal 0: %s)\n",
                static_cast<long long>(gap), over, kPolledChannels, bench::Verdict(gapMet));
    std::printf("peak RSS over the whole run, set-up included: %.0f MB (goal <= 400 MB: %s)\n", rss,
                bench::Verdict(rssMet));
    return stallMet && gapMet && rssMet ? 0 : 3;
}

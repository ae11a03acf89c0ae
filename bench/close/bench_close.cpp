// How long the program takes to close while it polls a large network. For
// each size the program itself (the zav executable of this build, linked
// into a program folder of the bench's own) starts on a fresh database on
// disk with forced writes, polls Modbus TCP devices of K channels against
// zav-modbus-slave every second from its automatic start, and after a
// polling window gets SIGTERM, as a service manager or a shutdown sends it.
// Timed: from the signal to the end of the process. The program writes the
// backlog of its measurement writer at the signal and what became of it to
// its Log.txt; the bench prints those lines. Then it checks that nothing was
// lost: the database is opened again as the program opens it (which replays
// what the close left in the journal) and LOG must hold every value the
// program read.
//
// A separate process per size, not a mode of bench_sustain: the close ends
// a process (static objects, the database engine's own shutdown), and only
// the end of a process shows all of it.

#include "BareStatus.h"
#include "BenchSteps.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "Globals.h"
#include "IniFile.h"
#include "LoadAverage.h"
#include "ProgramFolder.h"
#include "ZavModbusSlave.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <cstring>

#include <csignal>
#include <unistd.h>

namespace {

// Shown by --help and on a wrong option. Of the exit codes it names, main itself returns 0 when
// every size met its goal, 3 when one did not, and 2 when the folder cannot be made on disk.
const char kUsage[] =
    "usage: bench_close [--sizes N,N,...] [--per-device K] [--seconds S] [--close-flush-ms MS] [--folder DIR]\n"
    "                   [--help]\n"
    "\n"
    "For each size in turn: starts the zav program of this build on a fresh database (forced writes on)\n"
    "with N channels of Modbus TCP devices (K channels each) against zav-modbus-slave, polling every\n"
    "second from its automatic start; after S s of polling sends it SIGTERM and times the close until the\n"
    "process has ended; prints the writer's backlog at the signal and what the close did with it (from\n"
    "the program's Log.txt); then opens the database again as the program does (replaying the journal)\n"
    "and checks that LOG holds every value read. A size takes about S + 30 s plus start-up and the check.\n"
    "\n"
    "  --sizes LIST          channel counts (default 10000,50000)\n"
    "  --per-device K        channels a device (default 16)\n"
    "  --seconds S           polling before the signal (default 30)\n"
    "  --close-flush-ms MS   [Storage] CloseFlushMs of the program (default 5000, the program's default)\n"
    "  --folder DIR          where the program folders and databases go (default ./close-run); not a tmpfs\n"
    "\n"
    "Goal per size: the process ends within CloseFlushMs + 2 s of the signal, and nothing read is lost.\n"
    "Exit code: 0 every goal met, 3 a goal not met, 1 a step failed, 2 a usage error.\n";

// The lines of the program's log that the close wrote, from its first.
QStringList closeLines(const QString &logFile)
{
    // When Log.txt cannot be opened the list is empty, and runSize treats that as a failed step.
    QFile f(logFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QStringList out;
    bool closing = false;
    // Once a line containing "Closing:" is seen, that line and every non-blank line after it are
    // kept. Each keeps only the text from its third tab-separated field on, so "a\tb\tClosing: 12
    // operation(s)" becomes "Closing: 12 operation(s)".
    for (const QString &l : lines) {
        closing = closing || l.contains(QStringLiteral("Closing:"));
        if (closing && !l.trimmed().isEmpty())
            out << l.section(QLatin1Char('\t'), 2).trimmed();
    }
    return out;
}

// Returns the first capture group of the first line matching pattern, as an integer, or -1 when no
// line matches. For example, "Closing: (\\d+) operation" on "Closing: 12 operation(s) waiting"
// gives 12.
qint64 number(const QStringList &lines, const QString &pattern)
{
    const QRegularExpression re(pattern);
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = re.match(l);
        if (m.hasMatch())
            return m.captured(1).toLongLong();
    }
    return -1;
}

// One row of the closing table. The log counts stay -1 when their line is missing from the log of
// the close; only read is required to be present.
struct Result
{
    int channels = 0;
    qint64 closeMs = 0;
    qint64 waitingAtSignal = -1;
    qint64 read = -1, committed = -1, journaled = -1;
    quint64 rowsAfterClose = 0, rowsAfterReplay = 0;
    bool met = false;
    QString verdict;
};

Result runSize(const QString &folder, int channels, int perDevice, int seconds, int closeFlushMs)
{
    Result r;
    r.channels = channels;
    const QString size = QStringLiteral("%1 channels").arg(channels);
    // The device count is rounded up, so a partial last device still gets polled; for example, 100
    // channels of 16 give (100 + 15) / 16 = 7 devices.
    const int devices = (channels + perDevice - 1) / perDevice;
    bench::ZavModbusSlave slave;
    if (!slave.start(131, seconds + 900))
        bench::FailStep(size + QStringLiteral(": zav-modbus-slave"), QStringLiteral("did not start (%1)").arg(ZAV_MODBUS_SLAVE));
    const QString dir = folder + QStringLiteral("/close-%1/").arg(channels);
    // Each size starts from an empty folder, so no database, settings or log from an earlier run
    // is reused.
    QDir(dir).removeRecursively();
    const QString prog = bench::PrepareProgramFolder(dir);
    const QString settingsDir = dir + QStringLiteral("home/ZAV/");
    QDir().mkpath(settingsDir);
    const QString exe = prog + QStringLiteral("zav");
    // A hard link is tried first. A copy is the fallback when linking fails, for example when the
    // build and DIR are on different filesystems.
    if (::link(QFile::encodeName(QStringLiteral(ZAV_PROGRAM)).constData(), QFile::encodeName(exe).constData()) != 0
        && !QFile::copy(QStringLiteral(ZAV_PROGRAM), exe))
        bench::FailStep(size + QStringLiteral(": program folder"), QStringLiteral("cannot place %1 in %2").arg(ZAV_PROGRAM, prog));
    const QString db = prog + QStringLiteral("Data/") + DbCreate::measurementFileName();
    try {
        DbCreate::createPair(prog + QStringLiteral("Data"), DbCreate::Kind::Demo);
        // For any K other than 4, a device type of K channels is added to the descriptors before
        // the demo network is built with K channels a device.
        if (perDevice != 4)
            bench::AddWideType(prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName(), perDevice);
        bench::BuildDemoNetwork(db, channels, true, perDevice, 0);
    } catch (const std::exception &e) {
        bench::FailStep(size + QStringLiteral(": databases"), QString::fromLocal8Bit(e.what()));
    }
    // gfix -write sync turns on Firebird's forced writes for the measurement database, so the
    // timed close includes synchronous disk writes. A gfix that does not finish within 60 s, or
    // exits non-zero, stops the size with its stderr.
    QProcess gfix;
    gfix.start(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("sync"), QStringLiteral("-user"),
                                        DbCreate::defaultUser(), QStringLiteral("-password"),
                                        DbCreate::defaultPassword(), db});
    if (!gfix.waitForFinished(60000) || gfix.exitCode() != 0)
        bench::FailStep(size + QStringLiteral(": forced writes"), QString::fromLocal8Bit(gfix.readAllStandardError()).simplified());
    const QString settings = settingsDir + QStringLiteral("Settings.ini");
    {
        IniFile ini(settings);
        // The program's settings: its database, automatic polling from start, the close's flush
        // bound under test, and English, the language of the log text that the patterns below
        // match.
        ini.writeString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), db);
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
        ini.writeInteger(QStringLiteral("Storage"), QStringLiteral("CloseFlushMs"), closeFlushMs);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("English"));
        // Every device section points at the one local slave, with a 500 ms WaitInterval.
        for (int d = 1; d <= devices; ++d) {
            const QString section = QStringLiteral("DEVICE_%1").arg(d);
            ini.writeString(section, QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
            ini.writeString(section, QStringLiteral("ETH_Port"), QString::number(slave.port()));
            ini.writeInteger(section, QStringLiteral("WaitInterval"), 500);
        }
        if (!ini.flush())
            bench::FailStep(size + QStringLiteral(": settings"), ini.lastError());
    }
    std::printf("%d channels (%d Modbus TCP devices of %d): program %s, database %s, CloseFlushMs %d; load average "
                "%s\n",
                channels, devices, perDevice, qPrintable(exe), qPrintable(db), closeFlushMs,
                qPrintable(bench::LoadAverage()));

    QProcess zav;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // With XDG_DATA_HOME under dir, the program's Settings.ini and Log.txt land in settingsDir,
    // where the bench waits for the first-start key and later reads the close.
    pe.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("home"));
    pe.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("config"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));
    zav.setProcessEnvironment(pe);
    zav.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zav.setStandardOutputFile(dir + QStringLiteral("zav-stdout.txt"));
    QElapsedTimer startUp;
    startUp.start();
    zav.start(exe, {});
    if (!zav.waitForStarted(10000))
        bench::FailStep(size + QStringLiteral(": program"), QStringLiteral("%1 did not start").arg(exe));
    // The window stands once it has written its first-start key; polling
    // begins 3 s later.
    while (!IniFile(settings).valueExists(QStringLiteral("Main"), QStringLiteral("FirstStart"))) {
        if (zav.waitForFinished(100))
            bench::FailStep(size + QStringLiteral(": program"), QStringLiteral("ended during its start (exit code %1)")
                                                         .arg(zav.exitCode()));
        if (startUp.elapsed() > 600000)
            bench::FailStep(size + QStringLiteral(": program"), QStringLiteral("no main window after 600 s"));
    }
    std::printf("  main window after %.1f s; polling from 3 s later, for %d s\n", startUp.elapsed() / 1000.0, seconds);
    // The 3 s before polling starts, plus the polling window S.
    QThread::msleep(quint64(3000 + seconds * 1000));
    if (zav.state() != QProcess::Running)
        bench::FailStep(size + QStringLiteral(": program"), QStringLiteral("ended while polling (exit code %1)").arg(zav.exitCode()));

    QElapsedTimer close;
    // The clock starts just before SIGTERM, and closeMs is taken as soon as the wait returns,
    // before any forced kill, so it measures only the program's own close.
    close.start();
    ::kill(pid_t(zav.processId()), SIGTERM);
    const bool ended = zav.waitForFinished(600000);
    r.closeMs = close.elapsed();
    if (!ended) {
        zav.kill();
        zav.waitForFinished(10000);
        bench::FailStep(size + QStringLiteral(": close"), QStringLiteral("the program still ran 600 s after SIGTERM"));
    }
    // A close that crashes or returns a non-zero code fails the size even when it was fast.
    if (zav.exitStatus() != QProcess::NormalExit || zav.exitCode() != 0)
        bench::FailStep(size + QStringLiteral(": close"), QStringLiteral("the program ended abnormally (exit code %1)")
                                                   .arg(zav.exitCode()));
    const QStringList lines = closeLines(settingsDir + QStringLiteral("Log.txt"));
    if (lines.isEmpty())
        bench::FailStep(size + QStringLiteral(": close"), QStringLiteral("Log.txt holds no line of the close"));
    std::printf("  SIGTERM to the end of the process: %.2f s; the program's log of the close:\n", r.closeMs / 1000.0);
    for (const QString &l : lines)
        std::printf("    %s\n", qPrintable(l));
    r.waitingAtSignal = number(lines, QStringLiteral("Closing: (\\d+) operation"));
    r.read = number(lines, QStringLiteral("(\\d+) value\\(s\\) queued in this run"));
    r.committed = number(lines, QStringLiteral("(\\d+) committed"));
    // These four counts come from the program's own log of the close. Only the count of values
    // read is checked, against LOG after the replay below; the rest are printed in the table.
    r.journaled = number(lines, QStringLiteral("(\\d+) operation\\(s\\) in the journal"));
    if (r.read < 0)
        bench::FailStep(size + QStringLiteral(": close"), QStringLiteral("the log does not say how many values were read"));

    // Nothing lost: LOG now, then after the program's own replay.
    try {
        // Counted before any reopening: this is what the close itself committed, and the journal
        // may still hold the rest.
        r.rowsAfterClose = bench::CountLogRows(db);
        // The globals point at this size's settings folder before the database is opened, as the
        // program would open it.
        Globals::SettingsDir = settingsDir;
        Globals::SettingsFile = settings;
        Globals::LogEventsFlag = 0;
        Database check;
        QElapsedTimer replay;
        replay.start();
        // Open must return 1; any other result fails the step. Flush then waits up to 600 s for
        // the replayed journal to reach LOG before the second count.
        if (check.Open(db, DbCreate::defaultUser(), DbCreate::defaultPassword(),
                       prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName())
            != 1)
            bench::FailStep(size + QStringLiteral(": replay"), QStringLiteral("the database did not open again"));
        if (!check.Flush(600000))
            bench::FailStep(size + QStringLiteral(": replay"), QStringLiteral("the journal was not replayed within 600 s"));
        check.Close();
        r.rowsAfterReplay = bench::CountLogRows(db);
        std::printf("  LOG rows: %llu after the close, %llu after the journal's replay at the next opening (%.1f s)\n",
                    (unsigned long long)r.rowsAfterClose, (unsigned long long)r.rowsAfterReplay,
                    replay.elapsed() / 1000.0);
    } catch (const fb::Error &e) {
        bench::FailStep(size + QStringLiteral(": counting LOG"), e.message());
    }
    // Nothing is lost only when LOG after the replay holds exactly as many rows as the program
    // reported read; more rows fail the check as well as fewer.
    if (r.rowsAfterReplay != quint64(r.read))
        bench::FailStep(size + QStringLiteral(": nothing lost"), QStringLiteral("%1 values read, %2 LOG rows after the replay")
                                                          .arg(r.read)
                                                          .arg(r.rowsAfterReplay));
    std::printf("  nothing lost: %lld values read, all in LOG\n", r.read);
    // For example, CloseFlushMs 5000 gives a 7000 ms bound; a close of 6400 ms prints "MET (6.40 s
    // <= 7 s)".
    const qint64 bound = closeFlushMs + 2000;
    r.met = r.closeMs <= bound;
    r.verdict = r.met ? QStringLiteral("MET (%1 s <= %2 s)").arg(r.closeMs / 1000.0, 0, 'f', 2).arg(bound / 1000.0)
                      : QStringLiteral("NOT MET: %1 s > %2 s").arg(r.closeMs / 1000.0, 0, 'f', 2).arg(bound / 1000.0);
    std::printf("  goal (closed within CloseFlushMs + 2 s, nothing lost): %s; load average %s\n",
                qPrintable(r.verdict), qPrintable(bench::LoadAverage()));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything is made: --help and a wrong option do nothing else.
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    QList<int> sizes{10000, 50000};
    int perDevice = 16;
    int seconds = 30;
    int closeFlushMs = 5000;
    QString folder = QDir::currentPath() + QStringLiteral("/close-run");
    const QByteArray wrong = bench::ReadOptions(argc, argv,
        {{"--per-device", bench::IntInto(perDevice, 1, 100)},
         {"--seconds", bench::IntInto(seconds, 1, 86400)},
         {"--close-flush-ms", bench::IntInto(closeFlushMs, 0, 600000)},
         {"--sizes", bench::IntsInto(sizes, 1, 1000000)},
         {"--folder", bench::FolderInto(folder)}});
    if (!wrong.isEmpty())
        return bench::WrongUsage(kUsage, "bench_close: bad or unknown option " + wrong);
    // Only a core application is needed here: the program under test runs in its own offscreen
    // process. Line buffering lets each printed line show up while a long size is still running.
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (bench::MakeFolderOnDisk(folder) == 0)
        return 2;
    QList<Result> all;
    // Sizes run one after another in the order given, each with its own slave, folder, program and
    // database.
    for (int n : sizes)
        all << runSize(folder, n, perDevice, seconds, closeFlushMs);
    // The bound column is the same for every row, since CloseFlushMs is one value for the whole
    // run.
    std::printf("\n%40s %8s %8s %18s %9s %10s %10s  %s\n",
                qPrintable(QStringLiteral("after %1 s of polling, SIGTERM: channels").arg(seconds)), "close-s",
                "bound-s", "waiting-at-signal", "read", "committed", "journaled", "goal");
    bool met = true;
    for (const Result &r : all) {
        met = met && r.met;
        std::printf("%40d %8.2f %8.1f %18lld %9lld %10lld %10lld  %s\n", r.channels, r.closeMs / 1000.0,
                    (closeFlushMs + 2000) / 1000.0, r.waitingAtSignal, r.read, r.committed, r.journaled,
                    r.met ? "MET" : "NOT MET");
    }
    // The status is 0 only when every size met its goal; otherwise it is 3.
    return met ? 0 : 3;
}

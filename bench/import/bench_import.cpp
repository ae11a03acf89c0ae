// How fast a data file goes into the measurement database through the
// file-import worker (ring, parse, hand-backs to the GUI thread's event loop,
// Database), against a bare loop that inserts the same rows with one
// prepared statement on the Firebird OO API, committing every 200 ms as the
// measurement writer groups its commits. The import's time runs until its
// values are committed. Both on one embedded database in one run.
//
//   bench_import [records] [folder]
//
// records: lines of the data file (default 100000), four values each (the
// demo device type). The databases lie in a new temporary folder under
// folder (default /dev/shm, a tmpfs: the commits cost no disk flush, which
// shows the cost of the layers themselves).

#include "BareLogInsert.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "fb/Connection.h"
#include "import/TModBusFTP_Thread.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "storage/Database.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <cstdio>
#include <memory>

namespace {

constexpr int DemoType = 1000;
constexpr int Channels = 4;
constexpr int ImportDevice = 1; // the demo network's channels 1..4
constexpr int BareChannel = 5;  // and the bare loop's 5..8

double value(int record, int channel)
{
    return record * 0.25 + channel;
}

QDateTime recordTime(int record)
{
    return QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(qint64(record) * 10);
}

const char kUsage[] =
    "usage: bench_import [RECORDS] [FOLDER]\n"
    "\n"
    "A data file of RECORDS lines (1..10000000, default 100000; four values each)\n"
    "imported by the file-import worker into the measurement database, until\n"
    "committed, against a bare prepared insert of the same rows committing every\n"
    "200 ms, on one embedded database in a new temporary folder under FOLDER\n"
    "(default /dev/shm). About 15 s per 100000 records. Prints both rates and\n"
    "their ratio; there is no goal.\n"
    "Exit status: 0 measured, 1 a step failed, 2 wrong arguments.\n";

} // namespace

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    qint64 count = 100000;
    QByteArray folder = "/dev/shm";
    if (const int exitCode = bench::ReadCountAndFolder(argc, argv, kUsage, 1, 10000000, &count, &folder); exitCode >= 0)
        return exitCode;
    const int records = int(count);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString base = QString::fromLocal8Bit(folder);
    QTemporaryDir dir(base + QStringLiteral("/bench_import-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "FAILED: cannot create a temporary folder under %s\n", qPrintable(base));
        return 1;
    }
    try {
        DbCreate::createPair(dir.path(), DbCreate::Kind::Demo);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAILED: cannot create the databases: %s\n", e.what());
        return 1;
    }
    Globals::SettingsDir = dir.path() + QStringLiteral("/settings/");
    QDir().mkpath(Globals::SettingsDir);
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    Globals::LangDir = Globals::SettingsDir;
    Globals::LanguageFileName = QStringLiteral("none.lng");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    if (DB().Open(QDir(dir.path()).filePath(DbCreate::measurementFileName()), DbCreate::defaultUser(),
                  DbCreate::defaultPassword(), QDir(dir.path()).filePath(DbCreate::descriptorsFileName())) != 1) {
        std::fprintf(stderr, "FAILED: cannot open the database\n");
        return 1;
    }

    // The data file.
    const QString path = dir.path() + QStringLiteral("/data.txt");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "FAILED: cannot write %s\n", qPrintable(path));
            return 1;
        }
        QByteArray line;
        for (int r = 0; r < records; ++r) {
            line = recordTime(r).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
            for (int c = 0; c < Channels; ++c)
                line += ' ' + QByteArray::number(value(r, c), 'g', 10);
            line += "\r\n";
            f.write(line);
        }
    }

    // The bare loop runs half before and half after the import, so that
    // both roads meet a table of the same sizes on average.
    bench::BareLogInsert bare(DB().MainConnection().handle());
    const int commitMs = 200; // the writer's default group delay
    auto runBare = [&](int from, int to) {
        QElapsedTimer t, tx;
        t.start();
        tx.start();
        for (int r = from; r < to; ++r) {
            for (int c = 0; c < Channels; ++c)
                bare.insert(BareChannel + c, value(r, c), recordTime(r));
            if (tx.elapsed() >= commitMs) {
                bare.commit();
                tx.restart();
            }
        }
        bare.commit();
        return double(t.nsecsElapsed()) / 1e9;
    };
    double bareSeconds = runBare(0, records / 2);

    // The import: a FILE device of the demo type, queued as the frame's
    // button does, served by the worker while this thread runs the event
    // loop that takes the hand-backs.
    RunContext run;
    run.SetPollingOn(true);
    TLDomain domain(1, QStringLiteral("Демо"), QString(), 0);
    TLDevice device(ImportDevice, DemoType, 1, QStringLiteral("FILE"), &domain);
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(device.SettingsSection(), QStringLiteral("File_PathData"), path);
        ini.flush();
    }
    TModBusFTP_Thread worker(run);
    worker.start();
    QElapsedTimer t;
    t.start();
    if (device.QueueFileRequest(PollRequest::QueuedByImportButton) != 0) {
        std::fprintf(stderr, "FAILED: the device was not queued\n");
        return 1;
    }
    // An idle GUI loop, as the program's: it sleeps between the hand-backs.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (worker.ServedCount() > 0)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    // Stored means committed.
    if (!DB().Flush(600000)) {
        std::fprintf(stderr, "FAILED: the import's values were not committed\n");
        return 1;
    }
    const double importSeconds = double(t.nsecsElapsed()) / 1e9;
    worker.stopAndWait();
    bareSeconds += runBare(records / 2, records);

    if (worker.ImportLinesRead() != records || worker.ImportLinesWithErrors() != 0) {
        std::fprintf(stderr, "FAILED: the import read %d of %d lines, %d with errors (%s)\n", worker.ImportLinesRead(),
                     records, worker.ImportLinesWithErrors(), qPrintable(device.LabelSuffix));
        return 1;
    }
    const int rows = records * Channels;
    const QString label = device.LabelSuffix;
    std::printf("%d records, %d values: import %.2f s (%.0f values/s), bare inserts %.2f s (%.0f rows/s)\n", records,
                rows, importSeconds, rows / importSeconds, bareSeconds, rows / bareSeconds);
    std::printf("import result:%s; lines read %d, with errors %d\n", qPrintable(label), worker.ImportLinesRead(),
                worker.ImportLinesWithErrors());
    std::printf("ratio (import throughput / bare throughput): %.3f\n", bareSeconds / importSeconds);
    DB().Close();
    return 0;
}

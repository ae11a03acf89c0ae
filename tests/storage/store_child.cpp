// A storing program for the hard-kill tests: opens the measurement database
// as the program does and queues values of channel 1 (value i at base + i ms)
// faster than they are committed, printing how many are safe ("durable N")
// until it is killed. With --writer, a measurement writer of its own stores
// COUNT such values with the journal given, keeping one value in memory, and
// prints how many are safe until it is killed.

#include "Globals.h"
#include "storage/Database.h"
#include "storage/MeasurementWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

namespace {

int writerOnly(const QString &db, const QString &user, const QString &password, const QString &journal, int count)
{
    Globals::SettingsDir = Globals::SettingsFolder();
    MeasurementWriter::Options o;
    o.MemoryLimit = 1;
    o.GroupSize = 1000;
    o.GroupDelayMs = 20;
    o.ReconnectMs = 200;
    o.AttachTimeoutMs = 2000;
    MeasurementWriter w(db, user, password, journal, o);
    w.Start();
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < count; ++i) {
        MeasurementOp op;
        op.kind = MeasurementOp::Log;
        op.channel = 1;
        op.time = base.addMSecs(i);
        op.value = i;
        w.Enqueue(op);
    }
    for (;;) {
        std::printf("durable %llu committed %llu\n", static_cast<unsigned long long>(w.Durable()),
                    static_cast<unsigned long long>(w.CommittedLogValues()));
        std::fflush(stdout);
        QThread::msleep(20);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() >= 7 && a[1] == QLatin1String("--writer"))
        return writerOnly(a[2], a[3], a[4], a[5], a[6].toInt());
    if (a.size() < 6) {
        std::fprintf(stderr, "usage: zav_store_child DB USER PASSWORD DESCRIPTORS MEMORY_LIMIT\n");
        return 2;
    }
    Globals::SettingsDir = Globals::SettingsFolder();
    MeasurementWriter::Options o;
    o.MemoryLimit = a[5].toInt();
    o.GroupSize = 1000;
    DB().SetWriterOptions(o);
    if (DB().Open(a[1], a[2], a[3], a[4]) != 1) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    std::printf("journal %s\n", qPrintable(DB().Writer()->JournalPath()));
    std::fflush(stdout);
    qint64 i = 0;
    QElapsedTimer report;
    report.start();
    bool journalSeen = false;
    for (;;) {
        for (int k = 0; k < 200; ++k, ++i)
            DB().AddLogValue(1, base.addMSecs(i), double(i));
        journalSeen = journalSeen || QFileInfo::exists(DB().Writer()->JournalPath());
        if (report.elapsed() >= 20) {
            std::printf("durable %llu journal %d\n", static_cast<unsigned long long>(DB().Writer()->Durable()),
                        journalSeen ? 1 : 0);
            std::fflush(stdout);
            report.restart();
        }
        QThread::usleep(2000);
    }
}

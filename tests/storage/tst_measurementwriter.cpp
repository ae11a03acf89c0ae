// The measurement writer against real databases: values held across a
// server outage and stored once, in order; the journal past the memory bound;
// a journal with a damaged tail; closing with the database down or far
// behind; a server that does not answer; a hard kill while storing, embedded
// and through a server, replayed at the next start; the database's file
// system full for a while.

#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "LogMark.h"
#include "PeerProcess.h"
#include "TestEnv.h"

#include "AppLog.h"
#include "Globals.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"
#include "storage/MeasurementWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QDateTime kBase(QDate(2024, 3, 10), QTime(8, 0, 0));

// The values of channel 1's LOG rows in the order of their times, read on a
// connection of its own.
QList<double> storedValues(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(path, user, password);
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1 ORDER BY LOG_TIME"));
    s.execute(tx);
    QList<double> out;
    while (s.next())
        out << s.value(0).toDouble();
    tx.commit();
    return out;
}

// "0..n-1" when the values are exactly 0, 1, ... n-1 in order, else the first misfit.
QString runOf(const QList<double> &values)
{
    for (int i = 0; i < values.size(); ++i)
        if (values[i] != double(i))
            return QStringLiteral("value %1 at %2").arg(values[i]).arg(i);
    return QStringLiteral("0..%1").arg(values.size() - 1);
}

MeasurementOp logOp(int i)
{
    MeasurementOp op;
    op.kind = MeasurementOp::Log;
    op.channel = 1;
    op.time = kBase.addMSecs(i);
    op.value = i;
    return op;
}

// A TCP port on 127.0.0.1 that listens and never accepts. With a full
// backlog the system drops further connection requests, as a host that is
// gone does; otherwise connections are made (up to the backlog) and nothing
// ever answers, as a server that hangs.
class SilentPort
{
public:
    explicit SilentPort(bool dropRequests)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(m_listen, dropRequests ? 0 : 64) != 0
            || getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        for (int i = 0; dropRequests && i < 3; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            m_fill << c;
        }
    }
    ~SilentPort()
    {
        for (int c : m_fill)
            close(c);
        if (m_listen >= 0)
            close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    QList<int> m_fill;
};

// gfix's full validation of a database: empty when it finds no error
// (warnings are only shown), else its report.
QString validationErrors(const QString &path, const QString &user, const QString &password)
{
    QProcess gfix;
    gfix.start(QStringLiteral("gfix"), {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-user"), user,
                                        QStringLiteral("-password"), password, path});
    if (!gfix.waitForFinished(60000))
        return QStringLiteral("gfix did not finish");
    const QString out = QString::fromLocal8Bit(gfix.readAllStandardOutput() + gfix.readAllStandardError());
    if (gfix.exitCode() != 0)
        return out.isEmpty() ? QStringLiteral("gfix failed") : out;
    // Errors fail; warnings (index pages left over by a kill, which the
    // engine tolerates) are only shown.
    static const QRegularExpression count(QStringLiteral("Number of ([^:]*?)\\s*:\\s*(\\d+)"));
    for (auto it = count.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).contains(QLatin1String("warning")) && m.captured(2).toInt() != 0)
            return out;
    }
    if (!out.trimmed().isEmpty() && !out.contains(QLatin1String("Summary of validation errors")))
        return out;
    if (!out.trimmed().isEmpty())
        qInfo("gfix: %s", qPrintable(out.simplified()));
    return QString();
}

// A small file system of its own (tmpfs), unmounted with the object however
// the test ends. Needs the right to mount (root on CI).
class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            m_error = QStringLiteral("cannot mount a small file system (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    qint64 freeBytes() const
    {
        struct statvfs st{};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &st) != 0)
            return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }
    // Fills all but keep bytes with a file of its own.
    bool fillUpTo(qint64 keep)
    {
        QFile f(ballast());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray block(64 * 1024, 'x');
        for (qint64 free = freeBytes(); free > keep; free = freeBytes()) {
            const qint64 n = std::min<qint64>(block.size(), free - keep);
            if (f.write(block.constData(), n) != n || !f.flush())
                break;
        }
        return freeBytes() <= keep + 4096;
    }
    bool makeRoom() { return QFile::remove(ballast()); }

private:
    QString ballast() const { return m_dir.path() + QStringLiteral("/ballast"); }
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

class TestMeasurementWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void committedValuesAreReported();
    void logOnceKeepsOneValuePerChannelAndTime();
    void outageThenJournalThenClosingWhileDown();
    void damagedJournalTail_data();
    void damagedJournalTail();
    void closingWithALargeBacklogKeepsItsBound_data();
    void closingWithALargeBacklogKeepsItsBound();
    void serverThatDoesNotAnswer_data();
    void serverThatDoesNotAnswer();
    void hardKillThenReplay_data();
    void hardKillThenReplay();
    void diskFullWhileStoring_data();
    void diskFullWhileStoring();

private:
    TestEnv m_env;
};

void TestMeasurementWriter::initTestCase()
{
    QVERIFY(m_env.isValid());
    Globals::SettingsDir = m_env.settingsDir();
    QVERIFY(QDir().mkpath(Globals::SettingsDir));
    QVERIFY(AppLog::Open());
}

// What the GUI thread learns: the latest committed time per channel, after
// the commit and never before; refused rows are not reported as stored.
void TestMeasurementWriter::committedValuesAreReported()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 1);
    QSignalSpy stored(&db.Events(), &StoreEvents::Stored);
    QCOMPARE(db.AddLogValue(1, kBase, 1.0), 1);
    QCOMPARE(db.AddLogValue(1, kBase.addSecs(5), 2.0), 1);
    QCOMPARE(db.AddLogValue(2, kBase.addSecs(3), 3.0), 1);
    QCOMPARE(db.AddLogValue(9999, kBase.addSecs(9), 4.0), 1);
    QCOMPARE(stored.count(), 0); // the call returns before any commit
    QVERIFY(db.Flush());
    QTRY_VERIFY(stored.count() >= 1);
    QHash<int, QDateTime> all;
    for (const QList<QVariant> &args : stored)
        all.insert(args.at(0).value<QHash<int, QDateTime>>());
    QCOMPARE(all.value(1), kBase.addSecs(5));
    QCOMPARE(all.value(2), kBase.addSecs(3));
    QVERIFY(!all.contains(9999));
    QCOMPARE(db.FailedLogValues(), quint64(1));
    QCOMPARE(db.Close(), 1);
}

// Records read again (a file imported twice, a memory frame retried) are
// stored once: a LogOnce row is left out where its channel already holds a
// value at that exact time, one the same group added included, and so after
// a trip through the journal; the tally counts what became of each.
void TestMeasurementWriter::logOnceKeepsOneValuePerChannelAndTime()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    {
        Database db;
        QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 1);
        QCOMPARE(db.AddLogValue(1, kBase, 0.0), 1);
        QVERIFY(db.Flush());
        auto tally = std::make_shared<StoreTally>();
        QCOMPARE(db.AddLogValueOnce(1, kBase, 5.0, tally), 1);                // held: an earlier commit
        QCOMPARE(db.AddLogValueOnce(1, kBase.addSecs(1), 1.0, tally), 1);     // stored
        QCOMPARE(db.AddLogValueOnce(2, kBase.addSecs(1), 1.5, tally), 1);     // stored, the same record
        QCOMPARE(db.AddLogValueOnce(1, kBase.addSecs(1), 3.0, tally), 1);     // held: this group's own row
        QCOMPARE(db.AddLogValueOnce(2, kBase, 4.0, tally), 1);                // stored: another record
        QCOMPARE(db.AddLogValueOnce(9999, kBase.addSecs(2), 1.0, tally), 1);  // refused: no such channel
        QVERIFY(db.Flush());
        QCOMPARE(tally->Stored.load(), quint64(3));
        QCOMPARE(tally->Held.load(), quint64(2));
        QCOMPARE(tally->Refused.load(), quint64(1));
        QCOMPARE(tally->Records.load(), quint64(2));
        QCOMPARE(db.Writer()->HeldLogValues(), quint64(2));
        QCOMPARE(db.Close(), 1);
    }
    QCOMPARE(storedValues(fx.measurementPath(), fx.user(), fx.password()), (QList<double>{0.0, 1.0}));

    // Journaled while the database cannot be reached, replayed into it.
    const QString journal = m_env.root() + QStringLiteral("once.zj");
    MeasurementWriter::Options o;
    o.MemoryLimit = 1;
    o.ReconnectMs = 100;
    {
        MeasurementWriter away(m_env.root() + QStringLiteral("missing.fdb"), fx.user(), fx.password(), journal, o);
        away.Start();
        for (int i = 0; i < 3; ++i) {
            MeasurementOp op;
            op.kind = MeasurementOp::LogOnce;
            op.channel = 1;
            op.time = kBase.addSecs(i);
            op.value = 10 + i;
            away.Enqueue(op);
        }
        away.Stop(300);
    }
    QVERIFY(QFile::exists(journal));
    MeasurementWriter back(fx.measurementPath(), fx.user(), fx.password(), journal, o);
    back.Start();
    QVERIFY(back.Flush(30000));
    QCOMPARE(back.HeldLogValues(), quint64(2));
    QCOMPARE(back.CommittedLogValues(), quint64(1));
    back.Stop(1000);
    QCOMPARE(storedValues(fx.measurementPath(), fx.user(), fx.password()), (QList<double>{0.0, 1.0, 12.0}));
}

// Values flow while the server stops for a few seconds: every one of them is
// stored once, in order, and the status counts those waiting. Then again past
// the memory bound, so the journal holds them. Then closing with a full
// queue and the server down ends within its bound, and the next start
// replays the journal.
void TestMeasurementWriter::outageThenJournalThenClosingWhileDown()
{
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    DbFixture fx; // description database
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    const QString remote = FbServer::remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
    DbCreate::createMeasurement(remote, DbCreate::Kind::Demo, server.user(), server.password());

    for (const int memoryLimit : {1000000, 50}) {
        QFile::remove(MeasurementWriter::JournalPathFor(Globals::SettingsDir, remote));
        {
            fb::Connection c;
            c.attach(remote, server.user(), server.password());
            fb::Transaction tx(c);
            c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG"));
            tx.commit();
        }
        Database db;
        db.SetReconnectInterval(200);
        MeasurementWriter::Options o;
        o.MemoryLimit = memoryLimit;
        o.GroupDelayMs = 50;
        db.SetWriterOptions(o);
        QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
        const QString journal = db.Writer()->JournalPath();
        QSignalSpy state(&db.Events(), &StoreEvents::StateChanged);

        int i = 0;
        auto flow = [&](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms) {
                for (int k = 0; k < 20; ++k, ++i)
                    QCOMPARE(db.AddLogValue(1, kBase.addMSecs(i), i), 1);
                QTest::qWait(10);
            }
        };
        flow(300);
        server.pause();
        bool journalUsed = false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000) {
            flow(100);
            journalUsed = journalUsed || QFile::exists(journal);
        }
        QVERIFY(!db.IsStoreReachable());
        QVERIFY(db.WaitingValues() > 0);
        QVERIFY(state.count() > 0);
        QCOMPARE(journalUsed, memoryLimit < 1000);
        QVERIFY2(server.start(), qPrintable(server.skipReason()));
        flow(300);
        QVERIFY(db.Flush(30000));
        QCOMPARE(db.WaitingValues(), quint64(0));
        QVERIFY(!QFile::exists(journal)); // removed once committed
        const QList<double> values = storedValues(remote, server.user(), server.password());
        QCOMPARE(values.size(), i);
        QCOMPARE(runOf(values), QStringLiteral("0..%1").arg(i - 1));
        QCOMPARE(db.FailedLogValues(), quint64(0));
        QCOMPARE(db.Close(), 1);
    }

    // Closing with the database down and a full queue.
    QFile::remove(MeasurementWriter::JournalPathFor(Globals::SettingsDir, remote));
    const int before = storedValues(remote, server.user(), server.password()).size();
    {
        Database db;
        db.SetReconnectInterval(200);
        MeasurementWriter::Options o;
        o.CloseFlushMs = 1000;
        db.SetWriterOptions(o);
        QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
        server.pause();
        for (int k = 0; k < 100000; ++k)
            db.AddLogValue(1, kBase.addSecs(3600).addMSecs(k), before + k);
        QElapsedTimer t;
        t.start();
        db.Close();
        QVERIFY2(t.elapsed() < 1000 + 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(QFile::exists(MeasurementWriter::JournalPathFor(Globals::SettingsDir, remote)));
    }
    QVERIFY2(server.start(), qPrintable(server.skipReason()));
    {
        Database db; // the next start
        QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
        QVERIFY(db.Flush(60000));
        QCOMPARE(db.Close(), 1);
    }
    const QList<double> values = storedValues(remote, server.user(), server.password());
    QCOMPARE(values.size(), before + 100000);
    QCOMPARE(runOf(values), QStringLiteral("0..%1").arg(before + 100000 - 1));
    QVERIFY(!QFile::exists(MeasurementWriter::JournalPathFor(Globals::SettingsDir, remote)));
}

void TestMeasurementWriter::damagedJournalTail_data()
{
    // Bytes cut from the end of the journal (a torn last write), or a byte of
    // a record changed, and how many of the 100 records stay good.
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("flipRecord");
    QTest::addColumn<int>("good");
    QTest::newRow("whole") << 0 << -1 << 100;
    QTest::newRow("torn last record") << 20 << -1 << 99;
    QTest::newRow("last record changed") << 0 << 99 << 99;
    QTest::newRow("record in the middle changed") << 0 << 60 << 60;
}

void TestMeasurementWriter::damagedJournalTail()
{
    QFETCH(int, cut);
    QFETCH(int, flipRecord);
    QFETCH(int, good);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    const QString journal = fx.folder() + QStringLiteral("/j.zj");
    MeasurementWriter::Options o;
    o.MemoryLimit = 10;
    o.ReconnectMs = 100;
    o.CloseFlushMs = 0;
    {
        // An unreachable database: everything goes to the journal on closing.
        MeasurementWriter w(fx.folder() + QStringLiteral("/none.fdb"), fx.user(), fx.password(), journal, o);
        w.Start();
        for (int i = 0; i < 100; ++i)
            w.Enqueue(logOp(i));
        w.Stop(0);
        QCOMPARE(w.Durable(), quint64(100));
    }
    QVERIFY(QFile::exists(journal));
    {
        QFile f(journal);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        QCOMPARE(size, 32 + 100 * 48);
        if (flipRecord >= 0) {
            QVERIFY(f.seek(32 + flipRecord * 48 + 24));
            char c = 0;
            QVERIFY(f.getChar(&c));
            QVERIFY(f.seek(32 + flipRecord * 48 + 24));
            QVERIFY(f.putChar(char(c ^ 0x40)));
        }
        if (cut > 0)
            QVERIFY(f.resize(size - cut));
    }
    const LogMark mark;
    {
        MeasurementWriter w(fx.measurementPath(), fx.user(), fx.password(), journal, o);
        w.Start();
        QVERIFY(w.Flush(30000));
        w.Stop(1000);
    }
    QCOMPARE(runOf(storedValues(fx.measurementPath(), fx.user(), fx.password())),
             QStringLiteral("0..%1").arg(good - 1));
    QCOMPARE(mark.text().contains(QStringLiteral("damaged tail cut after %1 good record(s)").arg(good)), good < 100);
    QVERIFY(!QFile::exists(journal));
}

// Closing while far behind: the groups committed while closing shrink to what
// fits in the time left, the rest is journaled, and the next start stores it.
// When closing begins before the writer is stopped (the window's close: the
// workers still hand over their last values), the bound counts from its
// beginning, and values that come later, past the bound too, reach the
// journal.
void TestMeasurementWriter::closingWithALargeBacklogKeepsItsBound_data()
{
    QTest::addColumn<bool>("valuesWhileClosing");
    QTest::addColumn<int>("backlog");
    QTest::newRow("stopped at once") << false << 300000;
    // The values that come past the bound are journaled: a smaller backlog does.
    QTest::newRow("values come while closing") << true << 50000;
}

void TestMeasurementWriter::closingWithALargeBacklogKeepsItsBound()
{
    QFETCH(bool, valuesWhileClosing);
    QFETCH(int, backlog);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    const QString journal = fx.folder() + QStringLiteral("/backlog.zj");
    MeasurementWriter::Options o;
    o.GroupSize = 100000;
    int total = backlog;
    {
        MeasurementWriter w(fx.measurementPath(), fx.user(), fx.password(), journal, o);
        w.Start();
        for (int i = 0; i < 2000; ++i) // a first commit tells the writer its pace
            w.Enqueue(logOp(i));
        QVERIFY(w.Flush(30000));
        for (int i = 2000; i < total; ++i)
            w.Enqueue(logOp(i));
        // The promise is the program's at its close: the bound, plus the
        // second or two that writing the rest to the journal and ending the
        // thread may take on a busy machine (a fixed margin of half a
        // second broke under a load of 30 on 8 cores).
        const int bound = 1000;
        const int margin = 2000;
        QElapsedTimer t;
        t.start();
        if (valuesWhileClosing) {
            w.BeginStop(bound);
            for (int k = 0; k < 3; ++k) {
                QTest::qSleep(bound / 2);
                for (int j = 0; j < 1000; ++j)
                    w.Enqueue(logOp(total++));
            }
            QVERIFY(t.elapsed() >= bound);
            // Past its bound: Stop() only ends the thread.
            t.restart();
        }
        w.Stop(bound);
        QVERIFY2(t.elapsed() < bound + margin, qPrintable(QStringLiteral("%1 ms").arg(t.elapsed())));
        QCOMPARE(w.Durable(), quint64(total));
        QVERIFY(w.Waiting() > 0);
    }
    {
        MeasurementWriter w(fx.measurementPath(), fx.user(), fx.password(), journal, o);
        w.Start();
        QVERIFY(w.Flush(120000));
        w.Stop(1000);
    }
    QCOMPARE(runOf(storedValues(fx.measurementPath(), fx.user(), fx.password())),
             QStringLiteral("0..%1").arg(total - 1));
    QVERIFY(!QFile::exists(journal));
}

void TestMeasurementWriter::serverThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("dropRequests");
    QTest::newRow("takes the connection, never answers") << false;
    QTest::newRow("drops the connection request") << true;
}

// Each attach to a server that does not answer gives up within its bound, so
// values past the memory bound reach the journal while the host is silent,
// and closing keeps its own bound.
void TestMeasurementWriter::serverThatDoesNotAnswer()
{
    QFETCH(bool, dropRequests);
    const SilentPort silent(dropRequests);
    QVERIFY(silent.port() != 0);
    const QString journal = Globals::SettingsDir + QStringLiteral("/silent.zj");
    QFile::remove(journal);
    MeasurementWriter::Options o;
    o.MemoryLimit = 100;
    o.AttachTimeoutMs = 1000;
    o.ReconnectMs = 100;
    const LogMark mark;
    MeasurementWriter w(QStringLiteral("127.0.0.1/%1:/nowhere/m.fdb").arg(silent.port()), QStringLiteral("SYSDBA"),
                        QStringLiteral("masterkey"), journal, o);
    w.Start();
    int n = 0;
    for (int k = 0; k < 30; ++k) { // values keep coming while the host is silent
        for (int i = 0; i < 50; ++i)
            w.Enqueue(logOp(n++));
        QTest::qWait(100);
    }
    // One failed attach later, all but MemoryLimit are in the journal.
    QTRY_VERIFY_WITH_TIMEOUT(w.Durable() >= quint64(n - 100), 1000 + 1000);
    QVERIFY(QFile::exists(journal));
    QVERIFY(!w.IsReachable());
    QTRY_VERIFY(mark.text().contains(QStringLiteral("unreachable")));
    QElapsedTimer t;
    t.start();
    w.Stop(1500);
    QVERIFY2(t.elapsed() < 1500 + 700, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(w.Durable(), quint64(n));
    QCOMPARE(w.Waiting(), quint64(n));
}

// The storing program is killed while it stores, with values in its journal;
// the next start replays the journal, every value that was safe is stored
// exactly once, and the database validates.
void TestMeasurementWriter::hardKillThenReplay_data()
{
    QTest::addColumn<bool>("throughServer");
    QTest::newRow("embedded") << false;
    QTest::newRow("server") << true;
}

void TestMeasurementWriter::hardKillThenReplay()
{
    QFETCH(bool, throughServer);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    FbServer server;
    QString path = fx.measurementPath();
    QString user = fx.user();
    QString password = fx.password();
    if (throughServer) {
        if (!server.start())
            QSKIP(qPrintable(server.skipReason()));
        path = FbServer::remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
        user = server.user();
        password = server.password();
        DbCreate::createMeasurement(path, DbCreate::Kind::Demo, user, password);
    }
    QProcess child;
    PeerProcess::bindLifetime(child);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zav_store_child"),
                {path, user, password, fx.descriptorsPath(), QStringLiteral("500")});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QString error;
    const QString journal = PeerProcess::waitForLine(child, QStringLiteral("journal "), QDeadlineTimer(10000), &error);
    QVERIFY2(!journal.isEmpty(), qPrintable(error));
    quint64 durable = 0;
    QDeadlineTimer deadline(30000);
    for (;;) {
        const QString line = PeerProcess::waitForLine(child, QStringLiteral("durable "), deadline, &error);
        QVERIFY2(!line.isEmpty(), qPrintable(error));
        const QStringList w = line.split(QLatin1Char(' '));
        durable = w.value(0).toULongLong();
        if (durable >= 20000 && w.value(2) == QLatin1String("1"))
            break;
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    // Lines printed before the kill that were not read yet.
    for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
        if (l.startsWith("durable "))
            durable = std::max<quint64>(durable, l.split(' ').value(1).toULongLong());

    {
        Database db; // the next start
        QCOMPARE(db.Open(path, user, password, fx.descriptorsPath()), 1);
        QCOMPARE(db.Writer()->JournalPath(), journal);
        QVERIFY(db.Flush(120000));
        QCOMPARE(db.Close(), 1);
    }
    QVERIFY(!QFile::exists(journal));
    const QList<double> values = storedValues(path, user, password);
    QVERIFY2(quint64(values.size()) >= durable, qPrintable(QStringLiteral("%1 < %2").arg(values.size()).arg(durable)));
    QCOMPARE(runOf(values), QStringLiteral("0..%1").arg(values.size() - 1));

    const QString errors = validationErrors(path, user, password);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

void TestMeasurementWriter::diskFullWhileStoring_data()
{
    QTest::addColumn<int>("memoryLimit");
    QTest::newRow("held in memory") << 1000000;
    QTest::newRow("held in the journal") << 200;
}

// The database's file system fills while values flow and has room again a
// little later: every value read meanwhile is stored once, in order, nothing
// is refused for it, the status tells the episode, and the log has one line
// when it begins and one when it ends, not one per value. A value of a
// channel that does not exist, queued meanwhile, is still the one refused.
void TestMeasurementWriter::diskFullWhileStoring()
{
    QFETCH(int, memoryLimit);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    SmallFileSystem fs(16 * 1024 * 1024);
    if (!fs.isMounted())
        QSKIP(qPrintable(fs.error()));
    const QString path = fs.path() + QStringLiteral("/TLDBase.fdb");
    QVERIFY(QFile::copy(fx.measurementPath(), path));
    QVERIFY(fs.fillUpTo(256 * 1024));

    LogMark log;
    int i = 0;
    {
        Database db;
        db.SetReconnectInterval(200);
        MeasurementWriter::Options o;
        o.MemoryLimit = memoryLimit;
        o.GroupDelayMs = 50;
        o.GroupSize = 2000;
        db.SetWriterOptions(o);
        QCOMPARE(db.Open(path, fx.user(), fx.password(), fx.descriptorsPath()), 1);
        const QString journal = db.Writer()->JournalPath();
        QSignalSpy state(&db.Events(), &StoreEvents::StateChanged);
        auto flow = [&] {
            for (int k = 0; k < 200; ++k, ++i)
                QCOMPARE(db.AddLogValue(1, kBase.addMSecs(i), i), 1);
            QTest::qWait(5);
        };
        auto failing = [&] { return log.count(QStringLiteral("cannot be written")) > 0; };
        QElapsedTimer t;
        t.start();
        while (!failing() && t.elapsed() < 60000)
            flow();
        QVERIFY2(failing(), qPrintable(log.text()));
        QTRY_VERIFY(!db.IsStoreReachable());
        QVERIFY(state.count() > 0);
        db.AddLogValue(9999, kBase.addMSecs(i), -1.0); // refused for itself once there is room
        bool journalUsed = false;
        t.restart();
        while (t.elapsed() < 1500) {
            flow();
            journalUsed = journalUsed || QFile::exists(journal);
        }
        QVERIFY(!db.IsStoreReachable());
        QCOMPARE(journalUsed, memoryLimit < 1000);
        QVERIFY(db.WaitingValues() > 0);
        QCOMPARE(db.FailedLogValues(), quint64(0));

        QVERIFY(fs.makeRoom());
        for (int k = 0; k < 10; ++k)
            flow();
        QVERIFY2(db.Flush(60000), qPrintable(log.text()));
        QVERIFY(db.IsStoreReachable());
        QCOMPARE(db.WaitingValues(), quint64(0));
        QCOMPARE(db.FailedLogValues(), quint64(1));
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(db.Close(), 1);
    }
    const QList<double> values = storedValues(path, fx.user(), fx.password());
    QCOMPARE(values.size(), i);
    QCOMPARE(runOf(values), QStringLiteral("0..%1").arg(i - 1));
    QCOMPARE(log.count(QStringLiteral("cannot be written")), 1);
    QCOMPARE(log.count(QStringLiteral("written again")), 1);
    QCOMPARE(log.count(QStringLiteral("refused a value")), 1);
    const QString errors = validationErrors(path, fx.user(), fx.password());
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestMeasurementWriter)
#include "tst_measurementwriter.moc"

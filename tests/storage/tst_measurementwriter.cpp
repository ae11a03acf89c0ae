// The measurement writer against real databases: many rows per round trip
// stored exactly once with their values' bits and times; a plant's values
// and episodes across a slow link in a few round trips a group; values held
// across a server outage and stored once, in order; the journal past the
// memory bound; a damaged journal replayed past what does not read; a group
// of episodes under way at a crash replayed once; a journal that cannot be
// read at all set aside while values keep reaching the disk; closing with
// the database down or far behind; a server that does not answer, at attach
// or in the middle of storing; a hard kill while storing, embedded and
// through a server, replayed at the next start; the database's file system
// full for a while; commits whose answer is lost or that reach the server
// late, stored once.

#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "LogMark.h"
#include "PlantValues.h"
#include "PeerProcess.h"
#include "SilentPort.h"
#include "SmallDisk.h"
#include "TestEnv.h"
#include "ZoneScope.h"

#include "AppLog.h"
#include "Globals.h"
#include "LocalClock.h"
#include "OperatorNotices.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"
#include "storage/MeasurementWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <tuple>

#include <netinet/in.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// How a journal is damaged in the table below.
enum class Damage { None, Flip, Zero, Cut, Append, Replace };

struct JournalDamage
{
    Damage how = Damage::None;
    qint64 at = 0;  // Flip, Zero: the first byte
    qint64 len = 0; // Zero, Cut, Append, Replace: how many bytes
};

// A journal of n values 0..n-1 of channel 1, written by a writer whose
// database cannot be reached: the file holds exactly those records.
bool writeJournal(const QString &journal, const QString &folder, int n)
{
    MeasurementWriter::Options o;
    o.MemoryLimit = 10;
    o.ReconnectMs = 100;
    o.CloseFlushMs = 0;
    MeasurementWriter w(folder + QStringLiteral("/none.fdb"), DbCreate::defaultUser(), DbCreate::defaultPassword(),
                        journal, o);
    w.Start();
    for (int i = 0; i < n; ++i)
        w.Enqueue(logOp(i));
    w.Stop(0);
    return w.Durable() == quint64(n) && QFileInfo(journal).size() == 32 + qint64(n) * 48;
}

// Bytes that never make a record, none of them zero.
QByteArray garbage(qint64 n)
{
    QByteArray b(int(n), Qt::Uninitialized);
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(0x5A + (i * 37) % 97 + 1);
    return b;
}

// Applies the damage; the journal's bytes afterwards.
QByteArray damageJournal(const QString &journal, const JournalDamage &d)
{
    QFile f(journal);
    if (!f.open(QIODevice::ReadWrite))
        return QByteArray();
    switch (d.how) {
    case Damage::None:
        break;
    case Damage::Flip: {
        f.seek(d.at);
        char c = 0;
        f.getChar(&c);
        f.seek(d.at);
        f.putChar(char(c ^ 0x40));
        break;
    }
    case Damage::Zero:
        f.seek(d.at);
        f.write(QByteArray(int(d.len), '\0'));
        break;
    case Damage::Cut:
        f.resize(f.size() - d.len);
        break;
    case Damage::Append:
        f.seek(f.size());
        f.write(garbage(d.len));
        break;
    case Damage::Replace:
        f.resize(0);
        f.write(garbage(d.len));
        break;
    }
    f.flush();
    f.seek(0);
    return f.readAll();
}

// A measurement database for one test, copied from one made once: making
// one takes seconds.
class DbCopy
{
public:
    explicit DbCopy(const DbFixture &made)
    {
        m_valid = made.isValid() && m_dir.isValid() && QFile::copy(made.measurementPath(), path());
    }
    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    QString path() const { return m_dir.path() + QStringLiteral("/TLDBase.fdb"); }
    QList<double> values() const { return storedValues(path(), DbCreate::defaultUser(), DbCreate::defaultPassword()); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// Replays a journal into the database and closes.
bool replayJournal(const QString &database, const QString &journal)
{
    MeasurementWriter::Options o;
    o.ReconnectMs = 100;
    MeasurementWriter w(database, DbCreate::defaultUser(), DbCreate::defaultPassword(), journal, o);
    w.Start();
    const bool ok = w.Flush(60000);
    w.Stop(1000);
    return ok;
}

// Stores values first..last-1 of channel 1 straight away.
bool storeValues(const QString &database, int first, int last)
{
    MeasurementWriter w(database, DbCreate::defaultUser(), DbCreate::defaultPassword(),
                        database + QStringLiteral(".zj"), MeasurementWriter::Options());
    w.Start();
    for (int i = first; i < last; ++i)
        w.Enqueue(logOp(i));
    const bool ok = w.Flush(30000);
    w.Stop(1000);
    return ok;
}

// The copies of a damaged journal kept beside it.
QStringList keptAside(const QString &journal)
{
    const QFileInfo fi(journal);
    QStringList out;
    for (const QString &name : QDir(fi.absolutePath()).entryList({fi.fileName() + QStringLiteral(".damaged-*")},
                                                                   QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        out << fi.absolutePath() + QLatin1Char('/') + name;
    return out;
}

int fileMode(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// What the operator was told since the last call.
QStringList noticesTold()
{
    QCoreApplication::processEvents(); // the journal tells from the writer's thread
    return OperatorNotices::Take();
}

// 0..n-1 without the lost ones.
QList<double> valuesBut(int n, const QList<int> &lost)
{
    QList<double> out;
    for (int i = 0; i < n; ++i)
        if (!lost.contains(i))
            out << double(i);
    return out;
}

QList<int> span(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

// A journal of ops, written by a writer whose database cannot be reached.
bool writeJournalOf(const QString &journal, const QString &folder, const QList<MeasurementOp> &ops)
{
    MeasurementWriter::Options o;
    o.ReconnectMs = 100;
    o.CloseFlushMs = 0;
    MeasurementWriter w(folder + QStringLiteral("/none.fdb"), DbCreate::defaultUser(), DbCreate::defaultPassword(),
                        journal, o);
    w.Start();
    for (const MeasurementOp &op : ops)
        w.Enqueue(op);
    w.Stop(0);
    return w.Durable() == quint64(ops.size()) && QFileInfo(journal).size() == 32 + qint64(ops.size()) * 48;
}

quint32 crc32Of(const QByteArray &b)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : b) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes a journal's header: its first record not yet committed at consumed,
// the group [consumed, groupEnd) under way.
bool writeJournalHeader(const QString &journal, qint64 consumed, qint64 groupEnd)
{
    QByteArray h("ZAVJRN01");
    h.append(reinterpret_cast<const char *>(&consumed), 8);
    h.append(reinterpret_cast<const char *>(&groupEnd), 8);
    const quint32 crc = crc32Of(h);
    h.append(reinterpret_cast<const char *>(&crc), 4);
    h.append(4, '\0');
    QFile f(journal);
    return f.open(QIODevice::ReadWrite) && f.write(h) == 32 && f.flush();
}

// The header a kill in the middle of committing the journal's first records
// leaves: nothing committed yet, the group [32, groupEnd) under way.
bool markGroupUnderWay(const QString &journal, qint64 groupEnd)
{
    return writeJournalHeader(journal, 32, groupEnd);
}

// Channel 1's episodes as "start-end" in seconds after kBase, end "open"
// while open, in the order of their starts.
QStringList episodes(const QString &path, const QString &user = DbCreate::defaultUser(),
                     const QString &password = DbCreate::defaultPassword())
{
    fb::Connection c;
    c.attach(path, user, password);
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT ERR_START, ERR_END FROM ERRORS_LOG WHERE CHANNEL_ID = 1 "
                                          "ORDER BY ERR_START, ERR_END"));
    s.execute(tx);
    QStringList out;
    while (s.next())
        out << QStringLiteral("%1-%2").arg(kBase.secsTo(s.value(0).toDateTime()))
                   .arg(s.value(1).isNull() ? QStringLiteral("open")
                                            : QString::number(kBase.secsTo(s.value(1).toDateTime())));
    tx.commit();
    return out;
}

MeasurementOp episodeOp(MeasurementOp::Kind kind, int second)
{
    MeasurementOp op;
    op.kind = kind;
    op.channel = 1;
    op.code = 32752;
    op.time = kBase.addSecs(second);
    return op;
}

// Mounts a read-only view of a file over itself: it then cannot be opened
// for writing nor renamed (it is a mount point), while its folder stays
// writable. Unmounted with the object. Needs the right to mount.
class PinnedFile
{
public:
    explicit PinnedFile(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_error = QStringLiteral("cannot bind a file over itself (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
        if (::mount(nullptr, m_path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            m_error = QStringLiteral("cannot make a bound file read-only (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~PinnedFile()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    QString error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

// A file or folder made immutable (as chattr +i): nobody, the superuser
// included, may write, rename or remove it, or change a folder's entries.
// Made mutable again with the object. Needs a file system that has the flag
// and the right to set it.
class Immutable
{
public:
    explicit Immutable(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (!set(true))
            m_error = QStringLiteral("cannot make %1 immutable (%2)")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        else
            m_set = true;
    }
    ~Immutable()
    {
        if (m_set)
            set(false);
    }
    QString error() const { return m_error; }

private:
    bool set(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        return ok;
    }

    QByteArray m_path;
    bool m_set = false;
    QString m_error;
};

} // namespace

Q_DECLARE_METATYPE(JournalDamage)

class TestMeasurementWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void committedValuesAreReported();
    void groupedStore_data();
    void groupedStore();
    void logOnceKeepsOneValuePerChannelAndTime();
    void wallClocksAcrossSummerTime_data();
    void wallClocksAcrossSummerTime();
    void outageThenJournalThenClosingWhileDown();
    void damagedJournal_data();
    void damagedJournal();
    void oneFlippedByteInALongJournal();
    void recordDamagedWhileWaiting();
    void damagedJournalOnAFullDisk();
    void groupWithoutAPlainValueUnderWayAtACrash_data();
    void groupWithoutAPlainValueUnderWayAtACrash();
    void unreadableJournal_data();
    void unreadableJournal();
    void notWritableJournal_data();
    void notWritableJournal();
    void closingWithALargeBacklogKeepsItsBound_data();
    void closingWithALargeBacklogKeepsItsBound();
    void serverThatDoesNotAnswer_data();
    void serverThatDoesNotAnswer();
    void serverThatStopsAnsweringWhileStoring();
    void hardKillThenReplay_data();
    void hardKillThenReplay();
    void diskFullWhileStoring_data();
    void diskFullWhileStoring();
    void journalOfAnotherPathText();
    void staleSuccessorBesideTheJournal_data();
    void staleSuccessorBesideTheJournal();
    void journalWaitingBehindItsSuccessor();
    void commitWhoseAnswerIsLost_data();
    void commitWhoseAnswerIsLost();
    void lateCommitOfAUserThatMayNotEndItsAttachments_data();
    void lateCommitOfAUserThatMayNotEndItsAttachments();
    void killWhileAJournalGroupCommits_data();
    void killWhileAJournalGroupCommits();
    void plantStreamAcrossASlowLink_data();
    void plantStreamAcrossASlowLink();
    void specialValuesBitForBit_data();
    void specialValuesBitForBit();
    void manyNaNPatternsKeepBlocksWhole();
    void fallingBehindIsLogged();

private:
    // The database the journal tests copy.
    const DbFixture &madeOnce()
    {
        if (!m_made)
            m_made = std::make_unique<DbFixture>();
        return *m_made;
    }

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_made;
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

namespace {

// One LOG row as read back: the value's bits and the time to the tenth of a
// millisecond, as the database keeps them.
struct StoredRow
{
    int channel = 0;
    QDateTime time;
    double value = 0;
    bool operator==(const StoredRow &o) const
    {
        return channel == o.channel && time == o.time && std::memcmp(&value, &o.value, sizeof value) == 0;
    }
};

QList<StoredRow> storedRows(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(path, user, password);
    // What is committed, not waiting for a transaction that may still commit.
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT CHANNEL_ID, LOG_TIME, LOG_VALUE FROM LOG ORDER BY CHANNEL_ID, LOG_TIME"));
    s.execute(tx);
    QList<StoredRow> out;
    while (s.next())
        out << StoredRow{s.value(0).toInt(), s.value(1).toDateTime(), s.value(2).toDouble()};
    tx.commit();
    return out;
}

QString describe(const StoredRow &r)
{
    return QStringLiteral("channel %1 at %2 value %3")
        .arg(r.channel)
        .arg(r.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
        .arg(r.value, 0, 'g', 17);
}

// The first difference of two lists of rows, or an empty string.
QString firstDifference(const QList<StoredRow> &got, const QList<StoredRow> &want)
{
    for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i)
        if (!(got[i] == want[i]))
            return QStringLiteral("row %1: got %2, want %3").arg(i).arg(describe(got[i]), describe(want[i]));
    if (got.size() != want.size())
        return QStringLiteral("%1 rows, want %2").arg(got.size()).arg(want.size());
    return QString();
}

void sortRows(QList<StoredRow> &rows)
{
    std::sort(rows.begin(), rows.end(), [](const StoredRow &a, const StoredRow &b) {
        return a.channel != b.channel ? a.channel < b.channel : a.time < b.time;
    });
}

// Values whose bits the text a group is stored from must carry whole:
// fractions with no short decimal, the largest and smallest doubles, ones
// below the normal range, and zero of both signs (a mantissa loses the sign
// of -0).
const double kOddValues[] = {0.1, 1.0 / 3.0, -2.0 / 3.0, 3.141592653589793, 123456789.12345679, 1e-300, -1e300,
                             DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9406564584124654e-324, 2.2250738585072009e-308,
                             9007199254740993.0, std::nextafter(1.0, 2.0), -0.0, 0.0, 65535.0, -1.5e-5};

double fromBits(quint64 bits)
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Values a plant's registers give that no arithmetic makes: NaN of either
// sign and with payloads (a float register's NaN widened keeps its payload),
// the infinities, and -0 (a small negative value rounded to its decimals).
// Then more NaN payloads, many bit patterns in one block.
const std::vector<double> kSpecialValues = [] {
    std::vector<double> v{
        std::numeric_limits<double>::quiet_NaN(), fromBits(0xFFF8000000000000ull), fromBits(0x7FF8000020000000ull),
        fromBits(0xFFF8000000000123ull),          fromBits(0x7FFC0000000ABCDEull), fromBits(0x7FF8000000000001ull),
        std::numeric_limits<double>::infinity(),  -std::numeric_limits<double>::infinity(),
        -0.0,                                     fromBits(0x7FFFFFFFFFFFFFFFull),
    };
    for (quint64 k = 1; k <= 30; ++k)
        v.push_back(fromBits((k % 2 ? 0x7FF8000000000000ull : 0xFFF8000000000000ull) | (k << 29)));
    return v;
}();

// Times at the edges of what a row's text carries: the first and last
// millisecond of a day (give or take the few added to tell the values
// apart), far from the group's first time both ways.
const QDateTime kOddTimes[] = {
    QDateTime(QDate(2024, 3, 10), QTime(0, 0, 0, 0)),     QDateTime(QDate(2024, 3, 10), QTime(23, 59, 59, 999)),
    QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 1)), QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1)),
    QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 980)), QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 0)),
};

} // namespace

namespace {

// Every episode of the database as "channel code start end|open edge", in
// the order of channel, code and start.
QStringList storedEpisodes(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(path, user, password);
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT CHANNEL_ID, ERR_CODE_ID, ERR_START, ERR_END, VAL_SET FROM ERRORS_LOG "
                                          "ORDER BY CHANNEL_ID, ERR_CODE_ID, ERR_START"));
    s.execute(tx);
    QStringList out;
    while (s.next())
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(s.value(0).toInt())
                   .arg(s.value(1).toInt())
                   .arg(s.value(2).toDateTime().toString(Qt::ISODateWithMs),
                        s.value(3).isNull() ? QStringLiteral("open")
                                            : s.value(3).toDateTime().toString(Qt::ISODateWithMs),
                        s.value(4).isNull() ? QStringLiteral("-") : QString::number(s.value(4).toDouble(), 'g', 9));
    tx.commit();
    return out;
}

QStringList expectedEpisodes(const PlantStream &plant)
{
    std::vector<PlantStream::Episode> all = plant.episodes();
    std::sort(all.begin(), all.end(), [](const PlantStream::Episode &a, const PlantStream::Episode &b) {
        return std::tie(a.channel, a.code, a.start) < std::tie(b.channel, b.code, b.start);
    });
    QStringList out;
    for (const PlantStream::Episode &e : all)
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(e.channel)
                   .arg(e.code)
                   .arg(e.start.toString(Qt::ISODateWithMs),
                        e.end.isValid() ? e.end.toString(Qt::ISODateWithMs) : QStringLiteral("open"),
                        QString::number(double(e.edge), 'g', 9));
    return out;
}

// The LOG rows a list of operations stores, in the order storedRows() reads them.
QList<StoredRow> rowsOf(const std::vector<MeasurementOp> &ops)
{
    QList<StoredRow> rows;
    for (const MeasurementOp &op : ops)
        if (op.kind == MeasurementOp::Log)
            rows << StoredRow{op.channel, op.time, op.value};
    sortRows(rows);
    return rows;
}

// A user of the server with every right on the measurement tables that
// neither owns the database nor administers it: the server refuses it the
// end of any attachment, its own other ones too.
const char kPlainUser[] = "ZAVPLAIN";
const char kPlainPassword[] = "plain1";

QString addPlainUser(const QString &db, const FbServer &server)
{
    try {
        fb::Connection c;
        c.attach(db, server.user(), server.password());
        fb::Transaction t(c);
        c.executeImmediate(t, QStringLiteral("CREATE USER %1 PASSWORD '%2'")
                                  .arg(QLatin1String(kPlainUser), QLatin1String(kPlainPassword)));
        t.commit();
        fb::Transaction g(c);
        for (const char *table : {"LOG", "ERRORS_LOG"})
            c.executeImmediate(g, QStringLiteral("GRANT ALL ON %1 TO USER %2")
                                      .arg(QLatin1String(table), QLatin1String(kPlainUser)));
        g.commit();
    } catch (const fb::Error &e) {
        return e.message();
    }
    return QString();
}

// How often each row is stored: the rows of want stored more than once, and
// those not stored at all.
struct Twice
{
    int twice = 0;
    int lost = 0;
};

Twice countTwice(const QList<StoredRow> &rows, const QList<StoredRow> &want)
{
    Twice t;
    for (const StoredRow &w : want) {
        const auto n = std::count(rows.begin(), rows.end(), w);
        t.twice += n > 1 ? int(n - 1) : 0;
        t.lost += n == 0 ? 1 : 0;
    }
    return t;
}

// The committed counts of the writers' close lines in a log's text, summed.
quint64 committedInCloseLines(const QString &log)
{
    static const QRegularExpression closeLine(QStringLiteral("Measurement writer closed after \\d+ ms: \\d+ value\\(s\\) "
                                                             "queued in this run, (\\d+) committed;"));
    quint64 told = 0;
    for (auto it = closeLine.globalMatch(log); it.hasNext();)
        told += it.next().captured(1).toULongLong();
    return told;
}

} // namespace

void TestMeasurementWriter::groupedStore_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("embedded") << false;
    QTest::newRow("server") << true;
}

// Many rows go to a server per round trip. Across groups of several
// executions each, every row is stored exactly once with its value's bits
// and its time, NaN, the infinities and -0 spread through the group
// included, and these cost no round trips of their own; a row the database
// refuses (a channel that does not exist) in the middle of a group costs
// that row alone; rows journaled while the database was away are replayed
// the same way, and, where part of them is in the database already,
// replayed checked so that none is stored twice. The same holds on the
// built-in engine, which stores a row an execution. The database's file
// name is not ASCII.
void TestMeasurementWriter::groupedStore()
{
    QFETCH(bool, server);
    FbServer fbServer;
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    QString path = fx.folder() + QStringLiteral("/измерения.fdb");
    QString user = fx.user();
    QString password = fx.password();
    // Through a server, the writer's path goes through a relay that logs
    // every answer: a round trip each.
    QProcess relay;
    const auto stopRelay = qScopeGuard([&relay] { PeerProcess::stop(relay); });
    const QString answers = m_env.root() + QStringLiteral("grouped-answers.log");
    QFile::remove(answers);
    QString direct = path;
    if (server) {
        if (!fbServer.start())
            QSKIP(qPrintable(fbServer.skipReason()));
        direct = fbServer.remotePath(fbServer.dataDir() + QStringLiteral("/измерения.fdb"));
        user = fbServer.user();
        password = fbServer.password();
        QString error;
        const quint16 port = PeerProcess::startPython(
            relay, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(fbServer.port()), QStringLiteral("--delay-ms"), QStringLiteral("0"),
             QStringLiteral("--log"), answers, QStringLiteral("--max-seconds"), QStringLiteral("600")},
            10000, &error);
        QVERIFY2(port != 0, qPrintable(error));
        path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(direct.mid(direct.indexOf(QLatin1Char(':')) + 1));
    }
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, user, password);

    QList<MeasurementOp> ops;
    QList<StoredRow> want;
    auto add = [&](int channel, const QDateTime &time, double value) {
        MeasurementOp op;
        op.kind = MeasurementOp::Log;
        op.channel = channel;
        op.time = time;
        op.value = value;
        ops << op;
        if (channel <= 12)
            want << StoredRow{channel, time, value};
    };
    // 12 channels x 2 500 values, a value each 10 ms, some with long mantissas,
    // about one in 14 NaN, infinite or -0; the odd values and times on
    // channel 5, a refused row in the middle.
    int specials = 0;
    for (int i = 0; i < 2500; ++i)
        for (int ch = 1; ch <= 12; ++ch) {
            if (i == 1250 && ch == 7)
                add(9999, kBase.addMSecs(10 * i), 1.0);
            if ((i * 12 + ch) % 14 == 3)
                add(ch, kBase.addMSecs(10 * i), kSpecialValues[size_t(specials++) % kSpecialValues.size()]);
            else
                add(ch, kBase.addMSecs(10 * i), ch * 1000.0 + i / 7.0);
        }
    for (size_t i = 0; i < std::size(kOddValues); ++i)
        for (const QDateTime &t : kOddTimes)
            add(5, t.addMSecs(qint64(i)), kOddValues[i]);
    sortRows(want);

    MeasurementWriter::Options o;
    o.GroupSize = 7000; // several groups, each of several executions
    o.GroupDelayMs = 20;
    {
        MeasurementWriter w(path, user, password, m_env.root() + QStringLiteral("grouped.zj"), o);
        w.Start();
        QTRY_VERIFY_WITH_TIMEOUT(w.IsReachable(), 30000);
        const qsizetype answersBefore = PeerProcess::readLogLines(answers).size();
        for (const MeasurementOp &op : ops)
            w.Enqueue(op);
        QVERIFY(w.Flush(120000));
        QCOMPARE(w.RefusedLogValues(), quint64(1));
        QCOMPARE(w.CommittedLogValues(), quint64(want.size()));
        if (server) {
            // About 2 000 rows a block and a few round trips a group (its
            // start, its commit, the refused row's halves); a value that
            // went alone would cost one each, and 2 000 of them are special.
            const qsizetype trips = PeerProcess::readLogLines(answers).size() - answersBefore;
            QVERIFY2(trips > 0 && trips * 100 < ops.size(),
                     qPrintable(QStringLiteral("%1 round trips for %2 rows").arg(trips).arg(ops.size())));
        }
        w.Stop(1000);
    }
    QCOMPARE(firstDifference(storedRows(path, user, password), want), QString());

    // The same rows journaled while the database was away, then replayed.
    {
        fb::Connection c;
        c.attach(path, user, password);
        fb::Transaction tx(c);
        c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG"));
        tx.commit();
    }
    const QString journal = m_env.root() + QStringLiteral("grouped-replay.zj");
    QFile::remove(journal);
    o.MemoryLimit = 1;
    o.ReconnectMs = 100;
    {
        MeasurementWriter away(m_env.root() + QStringLiteral("missing.fdb"), user, password, journal, o);
        away.Start();
        for (const MeasurementOp &op : ops)
            away.Enqueue(op);
        QTRY_COMPARE_WITH_TIMEOUT(away.Durable(), quint64(ops.size()), 30000);
        away.Stop(300);
    }
    QVERIFY(QFile::exists(journal));
    const QString checkedJournal = m_env.root() + QStringLiteral("grouped-checked.zj");
    QVERIFY(QFile::copy(journal, checkedJournal));
    {
        MeasurementWriter back(path, user, password, journal, o);
        back.Start();
        QVERIFY(back.Flush(120000));
        QCOMPARE(back.RefusedLogValues(), quint64(1));
        back.Stop(1000);
    }
    QCOMPARE(firstDifference(storedRows(path, user, password), want), QString());
    QVERIFY(!QFile::exists(journal));

    // The copy again, with the rows of channels 1..6 in the database: its
    // first value is stored already, so it is replayed checked and those
    // rows are held, not stored twice.
    {
        fb::Connection c;
        c.attach(path, user, password);
        fb::Transaction tx(c);
        c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID > 6"));
        tx.commit();
    }
    quint64 held = 0;
    for (const StoredRow &r : want)
        held += r.channel <= 6 ? 1 : 0;
    {
        MeasurementWriter back(path, user, password, checkedJournal, o);
        back.Start();
        QVERIFY(back.Flush(120000));
        QCOMPARE(back.HeldLogValues(), held);
        QCOMPARE(back.CommittedLogValues(), quint64(want.size()) - held);
        back.Stop(1000);
    }
    QCOMPARE(firstDifference(storedRows(path, user, password), want), QString());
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
    const QString remote = server.remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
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

void TestMeasurementWriter::damagedJournal_data()
{
    // The journal holds values 0..99; record i lies at 32 + 48 * i, its kind
    // first, its value at +24, its CRC at +44. The header's mark of the first
    // record not yet committed is at 8.
    QTest::addColumn<JournalDamage>("damage");
    QTest::addColumn<int>("committedBefore"); // values stored before the header's mark of them was lost
    QTest::addColumn<bool>("outageFirst");    // the first start after the damage cannot reach the database
    QTest::addColumn<QList<int>>("lost");
    QTest::addColumn<bool>("aside");          // kept aside and told to the operator
    QTest::addColumn<QString>("logged");
    auto rec = [](int i, int offset) { return 32 + 48 * qint64(i) + offset; };
    QTest::newRow("whole") << JournalDamage{} << 0 << false << QList<int>{} << false << QString();
    QTest::newRow("torn last record") << JournalDamage{Damage::Cut, 0, 20} << 0 << false << QList<int>{99} << false
                                      << QStringLiteral("damaged tail cut after 99 good record(s) (28 byte(s) dropped)");
    QTest::newRow("a few bytes appended") << JournalDamage{Damage::Append, 0, 10} << 0 << false << QList<int>{}
                                          << false << QStringLiteral("damaged tail cut after 100 good record(s)");
    QTest::newRow("value of a record in the middle")
        << JournalDamage{Damage::Flip, rec(60, 24)} << 0 << false << QList<int>{60} << true
        << QStringLiteral("1 record(s) that do not read skipped (48 byte(s) at offset(s) 2912-2960); "
                          "99 good record(s) to replay");
    QTest::newRow("kind of a record") << JournalDamage{Damage::Flip, rec(30, 0)} << 0 << false << QList<int>{30}
                                      << true << QStringLiteral("offset(s) 1472-1520");
    QTest::newRow("CRC of a record") << JournalDamage{Damage::Flip, rec(45, 44)} << 0 << false << QList<int>{45}
                                     << true << QStringLiteral("offset(s) 2192-2240");
    QTest::newRow("first record") << JournalDamage{Damage::Flip, rec(0, 8)} << 0 << false << QList<int>{0} << true
                                  << QStringLiteral("offset(s) 32-80");
    QTest::newRow("last record") << JournalDamage{Damage::Flip, rec(99, 24)} << 0 << false << QList<int>{99} << true
                                 << QStringLiteral("offset(s) 4784-4832");
    QTest::newRow("zeroed run") << JournalDamage{Damage::Zero, rec(30, 10), 48 * 15 - 5} << 0 << false
                                << span(30, 45) << true
                                << QStringLiteral("16 record(s) that do not read skipped (768 byte(s) at offset(s) "
                                                  "1472-2240)");
    QTest::newRow("zeroed first block") << JournalDamage{Damage::Zero, 0, 4096} << 0 << false << span(0, 84) << true
                                        << QStringLiteral("its header does not read");
    QTest::newRow("garbage appended") << JournalDamage{Damage::Append, 0, 200} << 0 << false << QList<int>{} << true
                                      << QStringLiteral("(200 byte(s) at offset(s) 4832-5032)");
    QTest::newRow("header mark, nothing stored yet") << JournalDamage{Damage::Flip, 8} << 0 << false << QList<int>{}
                                                     << true << QStringLiteral("its header does not read");
    QTest::newRow("header mark, part stored already") << JournalDamage{Damage::Flip, 9} << 40 << false
                                                      << QList<int>{} << true
                                                      << QStringLiteral("its header does not read");
    QTest::newRow("header magic, part stored already, replayed after an outage")
        << JournalDamage{Damage::Flip, 2} << 40 << true << QList<int>{} << true
        << QStringLiteral("its header does not read");
    QTest::newRow("nothing but garbage") << JournalDamage{Damage::Replace, 0, 5000} << 0 << false << span(0, 99)
                                         << true << QStringLiteral("nothing in it reads");
}

// A damaged journal costs the records that do not read, no more: every other
// value is stored exactly once, also where the header's mark of what was
// committed is lost. A torn last record is cut quietly; any other damage
// keeps the file as it was found beside the journal (owner only), is logged
// with where it lies, and is told to the operator once.
void TestMeasurementWriter::damagedJournal()
{
    QFETCH(JournalDamage, damage);
    QFETCH(int, committedBefore);
    QFETCH(bool, outageFirst);
    QFETCH(QList<int>, lost);
    QFETCH(bool, aside);
    QFETCH(QString, logged);
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString journal = db.folder() + QStringLiteral("/j.zj");
    QVERIFY(writeJournal(journal, db.folder(), 100));
    if (committedBefore > 0)
        QVERIFY(storeValues(db.path(), 0, committedBefore));
    const QByteArray damaged = damageJournal(journal, damage);
    QVERIFY(!damaged.isEmpty());
    OperatorNotices::Reset();
    const LogMark mark;
    QStringList told;
    if (outageFirst) {
        MeasurementWriter::Options o;
        o.ReconnectMs = 100;
        MeasurementWriter w(db.folder() + QStringLiteral("/none.fdb"), DbCreate::defaultUser(),
                            DbCreate::defaultPassword(), journal, o);
        w.Start();
        QTRY_VERIFY(w.HasTried());
        w.Stop(0);
        told << noticesTold();
    }
    QVERIFY(replayJournal(db.path(), journal));
    told << noticesTold();

    QCOMPARE(db.values(), valuesBut(100, lost));
    QVERIFY(!QFile::exists(journal));
    const QStringList kept = keptAside(journal);
    const QString log = mark.text();
    if (aside) {
        QCOMPARE(kept.size(), 1);
        QFile k(kept.first());
        QVERIFY(k.open(QIODevice::ReadOnly));
        QVERIFY(k.readAll() == damaged); // as it was found, not cut
        QCOMPARE(fileMode(kept.first()), 0600);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(kept.first()), qPrintable(told.first()));
        QVERIFY2(log.contains(QStringLiteral("is damaged")) && log.contains(kept.first()), qPrintable(log));
    } else {
        QCOMPARE(kept, QStringList());
        QCOMPARE(told, QStringList());
        QVERIFY2(!log.contains(QStringLiteral("is damaged")), qPrintable(log));
    }
    QVERIFY2(log.contains(logged), qPrintable(log));
}

// The testers' trial in small: one byte flipped a third of the way into a
// journal of 10 445 records costs that record and no other.
void TestMeasurementWriter::oneFlippedByteInALongJournal()
{
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString journal = db.folder() + QStringLiteral("/long.zj");
    const int n = 10445;
    const int flipped = n / 3;
    QVERIFY(writeJournal(journal, db.folder(), n));
    QVERIFY(!damageJournal(journal, JournalDamage{Damage::Flip, 32 + 48 * qint64(flipped) + 24}).isEmpty());
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values(), valuesBut(n, {flipped}));
    noticesTold();
}

// A record that read when the journal was opened and does not when its turn
// comes (the disk under it failing while the database was away) costs that
// record alone as well, and is kept, logged and told like any other damage.
void TestMeasurementWriter::recordDamagedWhileWaiting()
{
    const DbFixture &made = madeOnce();
    QVERIFY2(made.isValid(), qPrintable(made.error()));
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString journal = folder.path() + QStringLiteral("/waiting.zj");
    QVERIFY(writeJournal(journal, folder.path(), 100));
    OperatorNotices::Reset();
    const LogMark mark;
    const QString later = folder.path() + QStringLiteral("/later.fdb"); // not there yet
    MeasurementWriter::Options o;
    o.ReconnectMs = 100;
    MeasurementWriter w(later, made.user(), made.password(), journal, o);
    w.Start();
    QTRY_VERIFY(w.HasTried());
    QCOMPARE(w.Waiting(), quint64(100));
    const QByteArray damaged = damageJournal(journal, JournalDamage{Damage::Flip, 32 + 48 * 50 + 24});
    QVERIFY(QFile::copy(made.measurementPath(), later));
    QVERIFY(w.Flush(30000));
    w.Stop(1000);
    QCOMPARE(storedValues(later, made.user(), made.password()), valuesBut(100, {50}));
    QVERIFY(!QFile::exists(journal));
    const QStringList kept = keptAside(journal);
    QCOMPARE(kept.size(), 1);
    QFile k(kept.first());
    QVERIFY(k.open(QIODevice::ReadOnly));
    QVERIFY(k.readAll() == damaged);
    QVERIFY2(mark.text().contains(QStringLiteral("the record at offset 2432 no longer reads; skipped")),
             qPrintable(mark.text()));
    QCOMPARE(noticesTold().size(), 1);
}

// The damaged journal lies on a file system too full for a copy of it: the
// log and the operator hear that it could not be kept, and every record that
// reads is stored all the same.
void TestMeasurementWriter::damagedJournalOnAFullDisk()
{
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    SmallDisk fs(1024 * 1024);
    if (!fs.isMounted())
        QSKIP(qPrintable(fs.error()));
    const QString journal = fs.path() + QStringLiteral("full.zj");
    QVERIFY(writeJournal(journal, fs.path(), 2000));
    QVERIFY(!damageJournal(journal, JournalDamage{Damage::Flip, 32 + 48 * 1000 + 24}).isEmpty());
    QVERIFY(fs.fillUpTo(16 * 1024)); // far less than the journal's 96 KB
    OperatorNotices::Reset();
    const LogMark mark;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values(), valuesBut(2000, {1000}));
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(keptAside(journal), QStringList());
    QVERIFY2(mark.text().contains(QStringLiteral("the damaged file cannot be kept aside (%1)")
                                      .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)))),
             qPrintable(mark.text()));
    const QStringList told = noticesTold();
    QCOMPARE(told.size(), 1);
    QVERIFY2(!told.first().contains(QStringLiteral(".damaged-")), qPrintable(told.first()));
}

void TestMeasurementWriter::groupWithoutAPlainValueUnderWayAtACrash_data()
{
    QTest::addColumn<bool>("withValues"); // LogOnce values (an import) among the episodes
    QTest::addColumn<bool>("committed");  // the group reached the database before the kill
    QTest::addColumn<bool>("nan");        // a polled NaN, the group's only plain value
    QTest::newRow("episodes, committed") << false << true << false;
    QTest::newRow("episodes, not committed") << false << false << false;
    QTest::newRow("episodes and imported values, committed") << true << true << false;
    QTest::newRow("episodes and imported values, not committed") << true << false << false;
    // A NaN equals nothing in SQL: looked for, it is never found.
    QTest::newRow("episodes and a NaN, committed") << false << true << true;
    QTest::newRow("episodes and a NaN, not committed") << false << false << true;
}

// A kill while the journal's first group was being committed, a group with
// no plain value to look for in the database: the next start cannot tell
// whether it was committed, replays it checked, and every episode (and
// value) is stored exactly once either way, an episode the group went on to
// open not ended by the group's earlier close.
void TestMeasurementWriter::groupWithoutAPlainValueUnderWayAtACrash()
{
    QFETCH(bool, withValues);
    QFETCH(bool, committed);
    QFETCH(bool, nan);
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    QList<MeasurementOp> ops{episodeOp(MeasurementOp::AddError, 0), episodeOp(MeasurementOp::CloseError, 10),
                             episodeOp(MeasurementOp::AddError, 20)};
    if (nan) {
        MeasurementOp v = logOp(5);
        v.value = qQNaN();
        ops.insert(2, v);
    }
    if (withValues) {
        MeasurementOp v = logOp(0);
        v.kind = MeasurementOp::LogOnce;
        ops.insert(1, v);
        v.time = kBase.addSecs(20);
        v.value = 1;
        ops << v;
    }
    const QString journal = db.folder() + QStringLiteral("/episodes.zj");
    QVERIFY(writeJournalOf(journal, db.folder(), ops));
    if (committed) {
        MeasurementWriter w(db.path(), DbCreate::defaultUser(), DbCreate::defaultPassword(),
                            db.folder() + QStringLiteral("/other.zj"), MeasurementWriter::Options());
        w.Start();
        for (const MeasurementOp &op : ops)
            w.Enqueue(op);
        QVERIFY(w.Flush(30000));
        w.Stop(1000);
    }
    QVERIFY(markGroupUnderWay(journal, 32 + 48 * qint64(ops.size())));
    const LogMark mark;
    QVERIFY(replayJournal(db.path(), journal));
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(episodes(db.path()), (QStringList{QStringLiteral("0-10"), QStringLiteral("20-open")}));
    const QList<double> stored = db.values();
    if (nan) {
        QCOMPARE(stored.size(), 1);
        QVERIFY(std::isnan(stored.first()));
    } else {
        QCOMPARE(stored, withValues ? (QList<double>{0.0, 1.0}) : QList<double>{});
    }
    QVERIFY2(mark.text().contains(QStringLiteral("replayed checked against the database")), qPrintable(mark.text()));
}

void TestMeasurementWriter::unreadableJournal_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("movesAside"); // else left where it is, records going to its successor
    QTest::newRow("no permission") << QStringLiteral("chmod") << true;
    QTest::newRow("a folder in its place") << QStringLiteral("folder") << true;
    QTest::newRow("a folder in its place that cannot be renamed either") << QStringLiteral("pinned folder") << false;
}

// A journal that cannot be read at all when the writer starts is set aside
// for a person (or, where it cannot even be renamed, left untouched), the
// operator is told once, and values past the memory limit still reach a
// fresh journal and are stored at the next start.
void TestMeasurementWriter::unreadableJournal()
{
    QFETCH(QString, how);
    QFETCH(bool, movesAside);
    if (how == QLatin1String("chmod") && ::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString journal = db.folder() + QStringLiteral("/u.zj");
    const QString successor = db.folder() + QStringLiteral("/u-2.zj");
    std::unique_ptr<PinnedFile> pin;
    if (how.contains(QLatin1String("folder"))) {
        QVERIFY(QDir().mkpath(journal));
        if (how.startsWith(QLatin1String("pinned"))) {
            pin = std::make_unique<PinnedFile>(journal);
            if (!pin->error().isEmpty())
                QSKIP(qPrintable(pin->error()));
        }
    } else {
        QVERIFY(writeJournal(journal, db.folder(), 5)); // values 0..4, never replayed now
        QVERIFY(QFile::setPermissions(journal, QFileDevice::Permissions()));
    }
    OperatorNotices::Reset();
    const LogMark mark;
    const int n = 50;
    {
        MeasurementWriter::Options o;
        o.MemoryLimit = 10;
        o.ReconnectMs = 100;
        MeasurementWriter w(db.folder() + QStringLiteral("/later.fdb"), DbCreate::defaultUser(),
                            DbCreate::defaultPassword(), journal, o);
        w.Start();
        for (int i = 100; i < 100 + n; ++i)
            w.Enqueue(logOp(i));
        // What went past the memory limit is spilled while the database is
        // away; the few still held in memory go to the journal at the stop.
        QTRY_VERIFY(w.Durable() >= quint64(n - o.MemoryLimit));
        w.Stop(0);
        QCOMPARE(w.Durable(), quint64(n));
    }
    const QString fresh = movesAside ? journal : successor;
    QCOMPARE(QFileInfo(fresh).isFile(), true);
    QCOMPARE(QFileInfo(fresh).size(), 32 + 48 * qint64(n));
    const QStringList kept = keptAside(journal);
    const QStringList told = noticesTold();
    QCOMPARE(told.size(), 1);
    if (movesAside) {
        QCOMPARE(kept.size(), 1);
        QVERIFY2(told.first().contains(kept.first()), qPrintable(told.first()));
        QVERIFY2(mark.text().contains(QStringLiteral("cannot be read")) && mark.text().contains(kept.first()),
                 qPrintable(mark.text()));
        QVERIFY(!QFileInfo::exists(successor));
    } else {
        QCOMPARE(kept, QStringList());
        QVERIFY2(told.first().contains(successor), qPrintable(told.first()));
        QVERIFY2(mark.text().contains(QStringLiteral("is left as it is; new records go to %1").arg(successor)),
                 qPrintable(mark.text()));
    }

    // The next start stores them, the unreadable file still untouched.
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values().size(), n);
    QCOMPARE(db.values().first(), 100.0);
    QCOMPARE(db.values().last(), double(100 + n - 1));
    QVERIFY(!QFileInfo::exists(successor));
    if (movesAside)
        QVERIFY(!QFileInfo::exists(journal));
    else
        QVERIFY(QFileInfo(journal).isDir());
    QCOMPARE(noticesTold(), QStringList()); // told once
    if (!kept.isEmpty())
        QFile::setPermissions(kept.first(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestMeasurementWriter::notWritableJournal_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("then"); // "aside": moved aside; "marked": left, marked as replayed; "as it is"
    QTest::newRow("read-only file") << QStringLiteral("chmod") << QStringLiteral("aside");
    QTest::newRow("immutable file") << QStringLiteral("immutable") << QStringLiteral("marked");
    QTest::newRow("read-only bind mount") << QStringLiteral("pinned") << QStringLiteral("marked");
    QTest::newRow("immutable file in an immutable folder") << QStringLiteral("immutable folder")
                                                          << QStringLiteral("as it is");
}

// A journal that reads but cannot be written is replayed all the same: every
// value waiting in it is stored once, the log and the operator hear that it
// cannot be written (not that it cannot be read), and the next start, with
// the file still where it was, stores nothing twice.
void TestMeasurementWriter::notWritableJournal()
{
    QFETCH(QString, how);
    QFETCH(QString, then);
    if (how == QLatin1String("chmod") && ::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString folder = db.folder() + QStringLiteral("/journals");
    QVERIFY(QDir().mkpath(folder));
    const QString journal = folder + QStringLiteral("/w.zj");
    const int n = 300;
    QVERIFY(writeJournal(journal, folder, n));
    std::unique_ptr<PinnedFile> pin;
    std::unique_ptr<Immutable> fileFlag;
    std::unique_ptr<Immutable> folderFlag;
    if (how == QLatin1String("chmod")) {
        QVERIFY(QFile::setPermissions(journal, QFileDevice::ReadOwner));
    } else if (how == QLatin1String("pinned")) {
        pin = std::make_unique<PinnedFile>(journal);
        if (!pin->error().isEmpty())
            QSKIP(qPrintable(pin->error()));
    } else {
        fileFlag = std::make_unique<Immutable>(journal);
        if (!fileFlag->error().isEmpty())
            QSKIP(qPrintable(fileFlag->error()));
        if (how.endsWith(QLatin1String("folder"))) {
            folderFlag = std::make_unique<Immutable>(folder);
            QVERIFY2(folderFlag->error().isEmpty(), qPrintable(folderFlag->error()));
        }
    }
    OperatorNotices::Reset();
    const LogMark mark;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(runOf(db.values()), QStringLiteral("0..%1").arg(n - 1));
    const QString log = mark.text();
    QVERIFY2(log.contains(QStringLiteral("%1 cannot be written").arg(journal)), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("cannot be read")) && !log.contains(QStringLiteral("not replayed")),
             qPrintable(log));
    const QStringList told = noticesTold();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(journal) && told.first().contains(QStringLiteral("не записывается")),
             qPrintable(told.first()));
    const QString replayedMark = journal + QStringLiteral(".replayed");
    const QStringList aside = QDir(folder).entryList({QStringLiteral("w.zj.not-writable-*")}, QDir::Files);
    if (then == QLatin1String("aside")) {
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(aside.size(), 1);
    } else {
        QCOMPARE(QFileInfo(journal).size(), 32 + 48 * qint64(n)); // untouched
        QCOMPARE(aside, QStringList());
        QCOMPARE(QFileInfo::exists(replayedMark), then == QLatin1String("marked"));
    }
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/w-2.zj")));

    // The next start, the file where it was: nothing is stored twice, and a
    // journal left marked as replayed is not read again.
    const LogMark again;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(runOf(db.values()), QStringLiteral("0..%1").arg(n - 1));
    if (then == QLatin1String("marked"))
        QVERIFY2(again.text().contains(QStringLiteral("its records were replayed by an earlier run")),
                 qPrintable(again.text()));
    // Writable again, a file marked as replayed is removed, not replayed;
    // one that could not even be marked finds its first value stored and is
    // replayed checked.
    folderFlag.reset();
    fileFlag.reset();
    pin.reset();
    const LogMark writable;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(runOf(db.values()), QStringLiteral("0..%1").arg(n - 1));
    QVERIFY(!QFileInfo::exists(journal) && !QFileInfo::exists(replayedMark));
    if (then == QLatin1String("as it is"))
        QVERIFY2(writable.text().contains(QStringLiteral("its first value waiting is stored already")),
                 qPrintable(writable.text()));
    noticesTold();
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

// A server that stops answering in the middle of storing (its process
// stopped: its port takes the writer's requests and answers none): the call
// under way is cut at the writer's call bound and that is logged at once,
// while the server is still silent, not only when the program closes; once
// the server answers again every value is stored exactly once, and the close
// line's count equals the rows.
void TestMeasurementWriter::serverThatStopsAnsweringWhileStoring()
{
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString direct = server.remotePath(server.dataDir() + QStringLiteral("/silent.fdb"));
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
    const QString journal = m_env.root() + QStringLiteral("stops-answering.zj");
    QFile::remove(journal);
    MeasurementWriter::Options o;
    o.GroupDelayMs = 20;
    o.CallBoundMs = 1500;
    o.AttachTimeoutMs = 1000;
    o.ReconnectMs = 200;
    const LogMark mark;
    const QString cut = QStringLiteral("did not answer a call of the writer within 2 s");
    int n = 0;
    {
        MeasurementWriter w(direct, server.user(), server.password(), journal, o);
        w.Start();
        for (; n < 100; ++n)
            w.Enqueue(logOp(n));
        QVERIFY(w.Flush(60000));
        // A safety net: the server goes on by itself long after the test
        // should have seen the line.
        server.suspend(120000);
        const auto resume = qScopeGuard([&server] { server.resume(); });
        QElapsedTimer t;
        t.start();
        while (!mark.text().contains(cut) && t.elapsed() < 60000) {
            for (int i = 0; i < 20; ++i)
                w.Enqueue(logOp(n++));
            QTest::qWait(50);
        }
        QVERIFY2(mark.text().contains(cut), qPrintable(mark.text()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.IsReachable(), 60000);
        server.resume();
        for (int i = 0; i < 100; ++i)
            w.Enqueue(logOp(n++));
        QVERIFY2(w.Flush(60000), qPrintable(mark.text()));
        w.Stop(5000);
    }
    QCOMPARE(runOf(storedValues(direct, server.user(), server.password())), QStringLiteral("0..%1").arg(n - 1));
    QCOMPARE(committedInCloseLines(mark.text()), quint64(n));
    QVERIFY(!mark.text().contains(QStringLiteral("did not answer while closing")));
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
        path = server.remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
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
    SmallDisk fs(16 * 1024 * 1024);
    if (!fs.isMounted())
        QSKIP(qPrintable(fs.error()));
    const QString path = fs.path() + QStringLiteral("TLDBase.fdb");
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

// The journal is named after the database path's text: the same database
// reached by another text finds none of its own. What waits for the other
// text is logged and told at start, not stored here, and stored in full
// when the program runs with that text again.
void TestMeasurementWriter::journalOfAnotherPathText()
{
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString folder = db.folder() + QStringLiteral("/journals");
    QVERIFY(QDir().mkpath(folder));
    const QString before = MeasurementWriter::JournalPathFor(folder, QStringLiteral("127.0.0.1/31575:") + db.path());
    const QString now = MeasurementWriter::JournalPathFor(folder, QStringLiteral("127.0.0.1/27598:") + db.path());
    QVERIFY(before != now);
    const int n = 40;
    QVERIFY(writeJournal(before, folder, n));

    OperatorNotices::Reset();
    LogMark mark;
    QVERIFY(replayJournal(db.path(), now));
    QCOMPARE(db.values().size(), 0);
    QVERIFY(QFileInfo::exists(before));
    QVERIFY2(mark.text().contains(QStringLiteral("%1 holds %2 operation(s) waiting for another database path")
                                      .arg(before)
                                      .arg(n)),
             qPrintable(mark.text()));
    const QStringList told = noticesTold();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QFileInfo(before).fileName()) && told.first().contains(QString::number(n)) &&
                 told.first().contains(QStringLiteral("другого пути")),
             qPrintable(told.first()));

    // Back on the text it was written for: stored, and nothing more is told.
    OperatorNotices::Reset();
    mark = LogMark();
    QVERIFY(replayJournal(db.path(), before));
    QCOMPARE(runOf(db.values()), QStringLiteral("0..%1").arg(n - 1));
    QVERIFY(!QFileInfo::exists(before));
    QVERIFY2(!mark.text().contains(QStringLiteral("another database path")), qPrintable(mark.text()));
    QCOMPARE(noticesTold(), QStringList());
}

void TestMeasurementWriter::staleSuccessorBesideTheJournal_data()
{
    QTest::addColumn<QString>("journalIs"); // "writable", "read-only", "immutable"
    QTest::addColumn<QString>("successor"); // "empty", "header", "committed"
    QTest::newRow("header-only successor") << QStringLiteral("writable") << QStringLiteral("header");
    QTest::newRow("all committed in it") << QStringLiteral("writable") << QStringLiteral("committed");
    QTest::newRow("empty successor, read-only journal") << QStringLiteral("read-only") << QStringLiteral("empty");
    QTest::newRow("all committed, immutable journal") << QStringLiteral("immutable") << QStringLiteral("committed");
}

// A "-2" successor that holds nothing to replay (left by a run that ended
// between storing it and removing it) does not hide the journal beside it:
// the journal's values are stored at this start.
void TestMeasurementWriter::staleSuccessorBesideTheJournal()
{
    QFETCH(QString, journalIs);
    QFETCH(QString, successor);
    if (journalIs == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString folder = db.folder() + QStringLiteral("/journals");
    QVERIFY(QDir().mkpath(folder));
    const QString journal = MeasurementWriter::JournalPathFor(folder, db.path());
    const QString next = QString(journal).replace(QStringLiteral(".zj"), QStringLiteral("-2.zj"));
    const int n = 60;
    QVERIFY(writeJournal(journal, folder, n));
    if (successor == QLatin1String("empty")) {
        QFile f(next);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (successor == QLatin1String("header")) {
        QVERIFY(writeJournalHeader(next, 32, 32));
    } else {
        QVERIFY(writeJournal(next, folder, 5));
        QVERIFY(writeJournalHeader(next, 32 + 5 * 48, 32 + 5 * 48));
    }
    std::unique_ptr<Immutable> pinned;
    if (journalIs == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(journal, QFileDevice::ReadOwner));
    } else if (journalIs == QLatin1String("immutable")) {
        pinned = std::make_unique<Immutable>(journal);
        if (!pinned->error().isEmpty())
            QSKIP(qPrintable(pinned->error()));
    }

    const LogMark mark;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(runOf(db.values()), QStringLiteral("0..%1").arg(n - 1));
    QVERIFY2(mark.text().contains(QStringLiteral("%1 holds nothing to replay; removed").arg(next)),
             qPrintable(mark.text()));
    pinned.reset();
    QFile::setPermissions(journal, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Stored once: the next start finds nothing more to store.
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values().size(), n);
}

// A successor that holds records goes first; the journal's own records wait
// for a later start, and the log and the operator hear how many wait.
void TestMeasurementWriter::journalWaitingBehindItsSuccessor()
{
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const QString folder = db.folder() + QStringLiteral("/journals");
    QVERIFY(QDir().mkpath(folder));
    const QString journal = MeasurementWriter::JournalPathFor(folder, db.path());
    const QString next = QString(journal).replace(QStringLiteral(".zj"), QStringLiteral("-2.zj"));
    QVERIFY(writeJournal(journal, folder, 30));
    QVERIFY(writeJournalOf(next, folder, {logOp(100), logOp(101)}));

    noticesTold(); // what writing them told
    OperatorNotices::Reset();
    LogMark mark;
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values(), QList<double>({100.0, 101.0}));
    QVERIFY2(mark.text().contains(QStringLiteral("%1 holds 30 operation(s) waiting; they are replayed by a later "
                                                 "start")
                                      .arg(journal)),
             qPrintable(mark.text()));
    const QStringList told = noticesTold();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(journal) && told.first().contains(QStringLiteral("30")), qPrintable(told.first()));

    OperatorNotices::Reset();
    QVERIFY(replayJournal(db.path(), journal));
    QCOMPARE(db.values().size(), 32);
    QCOMPARE(db.values().first(), 0.0);
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(noticesTold(), QStringList());
}

void TestMeasurementWriter::commitWhoseAnswerIsLost_data()
{
    // What the relay loses: "answer" (the server committed), "commit" (the
    // server never sees it) or "late" (the commit reaches the server once
    // the group is stored again, the server's side kept open meanwhile).
    QTest::addColumn<QString>("lose");
    QTest::addColumn<bool>("fromJournal"); // the group is replayed from the journal after an outage
    QTest::addColumn<bool>("closedFirst"); // the writer closes before the server is back; the next start stores it
    QTest::addColumn<bool>("halfOpen");    // the relay leaves the server's side open: the server hears of no break
    QTest::addColumn<bool>("slowCommit");  // the server's commit of the group is held 700 ms past the reset
    const QString answer = QStringLiteral("answer");
    const QString commit = QStringLiteral("commit");
    QTest::newRow("answer lost, a group from memory") << answer << false << false << false << false;
    QTest::newRow("commit lost, a group from memory") << commit << false << false << false << false;
    QTest::newRow("answer lost, a group from the journal") << answer << true << false << false << false;
    QTest::newRow("commit lost, a group from the journal") << commit << true << false << false << false;
    QTest::newRow("answer lost, closed before the server is back") << answer << false << true << false << false;
    QTest::newRow("answer lost, a journal group, closed before the server is back")
        << answer << true << true << false << false;
    QTest::newRow("answer lost while the server still commits") << answer << false << false << true << true;
    QTest::newRow("commit lost, the server hears of no break") << commit << false << false << true << false;
    const QString late = QStringLiteral("late");
    QTest::newRow("commit delivered late, a group from memory") << late << false << false << true << false;
    QTest::newRow("commit delivered late, a group from the journal") << late << true << false << true << false;
    QTest::newRow("commit delivered late, closed before the server is back") << late << false << true << true << false;
}

// The writer stores on the tests' server through a relay that loses one
// commit's answer (the server has committed, the writer never hears it) or
// the commit itself, or holds the commit and delivers it to the server once
// the writer has stored the group again (a middlebox that ends TCP on each
// side), then resets the writer's side. The writer cannot tell which: it
// ends that commit's attachment on the server, so that a commit still on
// its way can no longer land, and stores the group again only checked, at
// once or, closed before the server is back, at the next start. Every value
// is stored exactly once, the group's episodes once (the one it went on to
// open not ended by its earlier close), and the writers' own counts of
// committed values, in their close lines too, equal the rows. The test's
// waits are bounded far beyond what they wait for, so a loaded machine
// only makes them longer; the relay resets the writer's side when the test
// says, once the server is stopped where that matters.
void TestMeasurementWriter::commitWhoseAnswerIsLost()
{
    QFETCH(QString, lose);
    QFETCH(bool, fromJournal);
    QFETCH(bool, closedFirst);
    QFETCH(bool, halfOpen);
    QFETCH(bool, slowCommit);
    FbServer server;
    server.setPlainWire(true); // the relay reads the packets' op codes
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/m.fdb");
    const QString direct = server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
    // The server's commit of the group waits until this test opens a gate
    // (a sequence, which no transaction hides), so the retry begins while
    // that commit is under way.
    fb::Connection gate;
    if (slowCommit) {
        gate.attach(direct, server.user(), server.password());
        fb::Transaction ddl(gate);
        gate.executeImmediate(ddl, QStringLiteral("CREATE SEQUENCE COMMIT_GATE"));
        gate.executeImmediate(ddl, QStringLiteral("CREATE SEQUENCE GATED_COMMITS"));
        gate.executeImmediate(
            ddl, QStringLiteral("CREATE TRIGGER GATED_COMMIT ON TRANSACTION COMMIT AS\n"
                                "DECLARE N INTEGER = 0;\n"
                                "BEGIN\n"
                                "  IF (EXISTS (SELECT 1 FROM LOG WHERE CHANNEL_ID = 1 AND LOG_TIME = '2024-03-10 08:01:00')) THEN\n"
                                "    IF (GEN_ID(GATED_COMMITS, 1) = 1) THEN\n"
                                "      WHILE (GEN_ID(COMMIT_GATE, 0) = 0 AND N < 20000000) DO\n"
                                "        N = N + 1;\n"
                                "END"));
        ddl.commit();
    }
    auto openGate = [&] {
        if (!gate.isConnected())
            return;
        fb::Transaction open(gate);
        fb::Statement step(gate, open, QStringLiteral("SELECT GEN_ID(COMMIT_GATE, 1) FROM RDB$DATABASE"));
        step.execute(open);
        step.next();
        open.commit();
    };
    const auto gateOpensAtTheEnd = qScopeGuard([&] { openGate(); });
    QProcess relay;
    QString error;
    // Closing first: the server is stopped between the commit and the
    // reset, which the test asks for then. A late commit goes on when the
    // test says so.
    QStringList relayArgs{QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--reset-ms"),
                          QString::number(closedFirst ? 600000 : 300), QStringLiteral("--late-ms"),
                          QStringLiteral("600000"), QStringLiteral("--max-seconds"), QStringLiteral("600")};
    if (halfOpen)
        relayArgs << QStringLiteral("--half-open");
    const quint16 port = PeerProcess::startPython(relay, QStringLiteral("commit_relay.py"), relayArgs, 10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
    const QString journal = m_env.root() + QStringLiteral("lost-answer.zj");
    QFile::remove(journal);

    MeasurementWriter::Options o;
    o.GroupDelayMs = 20;
    o.ReconnectMs = 200;
    o.MemoryLimit = fromJournal ? 1 : 100000;
    o.AttachTimeoutMs = 2000; // also how long the retry waits for the unanswered commit's transaction
    QList<StoredRow> want;
    quint64 enqueued = 0;
    // 12 channels, 3 values each; the second round also opens, closes and
    // opens again an episode of channel 1.
    auto enqueueRound = [&](MeasurementWriter &w, int round) {
        if (round == 1)
            for (const MeasurementOp &op : {episodeOp(MeasurementOp::AddError, 0),
                                            episodeOp(MeasurementOp::CloseError, 10),
                                            episodeOp(MeasurementOp::AddError, 20)}) {
                w.Enqueue(op);
                ++enqueued;
            }
        for (int ch = 1; ch <= 12; ++ch)
            for (int j = 0; j < 3; ++j) {
                MeasurementOp op;
                op.kind = MeasurementOp::Log;
                op.channel = ch;
                op.time = kBase.addSecs(60 * round + j);
                op.value = round * 1000 + ch * 10 + j + 0.25;
                w.Enqueue(op);
                ++enqueued;
                want << StoredRow{ch, op.time, op.value};
            }
    };
    // Far beyond what each wait takes on an idle machine (a round trip, a
    // reset, an attach bound or two).
    constexpr int kWaitMs = 60000;
    // Closed first, the writer must hear of the break only from the reset,
    // sent once the server has stopped. A server's stop may take longer than
    // the writer's call bound on a loaded machine; the writer would then cut
    // the commit's call itself, attach again to the server still stopping and
    // rightly store the group before the test had stopped it.
    if (closedFirst)
        o.CallBoundMs = 3 * kWaitMs;
    auto relayLine = [&](const QString &prefix) {
        return PeerProcess::waitForLine(relay, prefix, QDeadlineTimer(kWaitMs), &error);
    };
    const LogMark mark;
    auto w = std::make_unique<MeasurementWriter>(path, server.user(), server.password(), journal, o);
    w->Start();
    enqueueRound(*w, 0);
    QVERIFY(w->Flush(kWaitMs));
    if (fromJournal) {
        // The group goes to the journal while the server is away, and the
        // first commit once it is back replays it.
        server.pause();
        enqueueRound(*w, 1);
        // The group under way waits in memory; what comes next puts it
        // in the journal with itself.
        QTRY_VERIFY2_WITH_TIMEOUT(!w->IsReachable(), qPrintable(mark.text()), kWaitMs);
        enqueueRound(*w, 3);
        QTRY_VERIFY_WITH_TIMEOUT(w->Durable() >= quint64(enqueued - o.MemoryLimit), kWaitMs);
        QVERIFY(QFile::exists(journal));
    }
    relay.write(lose.toLatin1() + '\n');
    QCOMPARE(relayLine(QStringLiteral("ARMED ")), lose);
    if (fromJournal)
        QVERIFY2(server.start(), qPrintable(server.skipReason()));
    else
        enqueueRound(*w, 1);
    QCOMPARE(relayLine(QStringLiteral("CAUGHT ")), lose);
    quint64 committed = 0;
    if (closedFirst) {
        // The server is stopped before the writer hears of the break, so it
        // cannot attach again and store the group before it closes.
        if (lose == QLatin1String("answer"))
            QVERIFY2(!relayLine(QStringLiteral("DROPPED answer")).isEmpty(), qPrintable(error)); // it committed
        server.pause();
        relay.write("reset\n");
    }
    const QStringList lost = relayLine(QStringLiteral("LOST ")).split(QLatin1Char(' '));
    QCOMPARE(lost.value(0), lose);
    // The server answered a commit it received by the reset, and nothing
    // to one it did not.
    QCOMPARE(lost.value(1).toInt() > 0, lose == QLatin1String("answer") && !slowCommit);
    if (slowCommit) {
        QTest::qWait(700);
        openGate(); // the commit under way goes on
    }
    if (closedFirst) {
        QTRY_VERIFY2_WITH_TIMEOUT(!w->IsReachable(), qPrintable(mark.text()), kWaitMs);
        w->Stop(1000);
        QCOMPARE(w->InJournal(), quint64(fromJournal ? 75 : 39));
        committed += w->CommittedLogValues();
        QCOMPARE(w->HeldLogValues(), quint64(0));
        // The next start ends that commit's attachment before it stores.
        QVERIFY(QFile::exists(journal + QStringLiteral(".unanswered")));
        QVERIFY2(server.start(), qPrintable(server.skipReason()));
        w = std::make_unique<MeasurementWriter>(path, server.user(), server.password(), journal, o);
        w->Start();
    }
    QVERIFY2(w->Flush(kWaitMs), qPrintable(mark.text()));
    if (lose == QLatin1String("late")) {
        // The held commit reaches the server only now, after the group was
        // stored again; the server refuses it (its attachment was ended) or,
        // once restarted, no longer has that connection.
        relay.write("deliver\n");
        const QString outcome = relayLine(QString());
        QVERIFY2(outcome.startsWith(QLatin1String("DELIVERED late")) || outcome.startsWith(QLatin1String("UNDELIVERED late")),
                 qPrintable(outcome + error));
        if (outcome.startsWith(QLatin1String("DELIVERED"))) {
            const QString answered = relayLine(QString());
            QVERIFY2(answered.startsWith(QLatin1String("ANSWERED late")) || answered.startsWith(QLatin1String("CLOSED late")),
                     qPrintable(answered + error));
        }
    }
    enqueueRound(*w, 2);
    QVERIFY(w->Flush(kWaitMs));
    w->Stop(2000);
    committed += w->CommittedLogValues();
    QCOMPARE(w->HeldLogValues(), quint64(0));
    QCOMPARE(w->RefusedLogValues(), quint64(0));
    QVERIFY(!QFile::exists(journal));

    sortRows(want);
    const QList<StoredRow> rows = storedRows(direct, server.user(), server.password());
    QCOMPARE(firstDifference(rows, want), QString());
    QCOMPARE(episodes(direct, server.user(), server.password()),
             (QStringList{QStringLiteral("0-10"), QStringLiteral("20-open")}));
    QCOMPARE(committed, quint64(rows.size()));
    const QString log = mark.text();
    QVERIFY2(log.contains(QStringLiteral("the answer to the commit of")), qPrintable(log));
    // Its attachment was ended (or was gone) on the server before the group
    // was stored again, so the retry never waits for its transaction.
    QVERIFY2(log.contains(QStringLiteral("has ended on the server, so that commit can no longer land")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("is still open after a wait")), qPrintable(log));
    QVERIFY(!QFile::exists(journal + QStringLiteral(".unanswered")));
    QCOMPARE(committedInCloseLines(log), quint64(rows.size()));
}

// The writer's user has every right on the tables but may not end its own
// other attachments. A commit is held by the relay and its writer's side
// reset: the writer cannot end the attachment, which the server keeps (its
// side of the link stays open), so that commit may land at any time. Its
// group waits apart while later groups are stored, an episode close that
// comes meanwhile waits behind it; the held commit is delivered and lands;
// once the server's side closes, the attachment goes and what waited is
// stored checked: every value once, the episodes in the order they
// happened, and the counts of committed values equal the rows; also where
// the program closes and starts again while the group waits apart.
void TestMeasurementWriter::lateCommitOfAUserThatMayNotEndItsAttachments_data()
{
    QTest::addColumn<bool>("restart"); // the program closes and starts again while the group waits apart
    QTest::newRow("one run") << false;
    QTest::newRow("closed and started again meanwhile") << true;
}

void TestMeasurementWriter::lateCommitOfAUserThatMayNotEndItsAttachments()
{
    QFETCH(bool, restart);
    FbServer server;
    server.setPlainWire(true);
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/m.fdb");
    const QString direct = server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
    const QString plain = addPlainUser(direct, server);
    QVERIFY2(plain.isEmpty(), qPrintable(plain));
    const QString user = QLatin1String(kPlainUser);
    const QString password = QLatin1String(kPlainPassword);
    constexpr int kWaitMs = 60000;
    QProcess relay;
    QString error;
    const quint16 port = PeerProcess::startPython(
        relay, QStringLiteral("commit_relay.py"),
        {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--half-open"),
         QStringLiteral("--late-ms"), QStringLiteral("600000"), QStringLiteral("--max-seconds"), QStringLiteral("600")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    auto relayLine = [&](const QString &prefix) {
        return PeerProcess::waitForLine(relay, prefix, QDeadlineTimer(kWaitMs), &error);
    };
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
    const QString journal = m_env.root() + QStringLiteral("kept-apart.zj");
    QFile::remove(journal);

    MeasurementWriter::Options o;
    o.GroupDelayMs = 20;
    o.ReconnectMs = 200;
    o.AttachTimeoutMs = 2000;
    QList<StoredRow> want;
    auto enqueueRound = [&](MeasurementWriter &w, int round, const QList<MeasurementOp> &episodeOps = {}) {
        for (const MeasurementOp &op : episodeOps)
            w.Enqueue(op);
        QList<StoredRow> rows;
        for (int ch = 1; ch <= 12; ++ch)
            for (int j = 0; j < 3; ++j) {
                MeasurementOp op;
                op.kind = MeasurementOp::Log;
                op.channel = ch;
                op.time = kBase.addSecs(60 * round + j);
                op.value = round * 1000 + ch * 10 + j + 0.25;
                w.Enqueue(op);
                rows << StoredRow{ch, op.time, op.value};
            }
        want << rows;
        return rows;
    };
    auto storedOf = [&](const QList<StoredRow> &rows) {
        const QList<StoredRow> all = storedRows(direct, server.user(), server.password());
        int n = 0;
        for (const StoredRow &r : rows)
            n += int(std::count(all.begin(), all.end(), r));
        return n;
    };
    const LogMark mark;
    auto w = std::make_unique<MeasurementWriter>(path, user, password, journal, o);
    w->Start();
    enqueueRound(*w, 0);
    QVERIFY(w->Flush(kWaitMs));
    QVERIFY2(mark.text().contains(QStringLiteral("may not end its own other attachments")), qPrintable(mark.text()));

    relay.write("late\n");
    QCOMPARE(relayLine(QStringLiteral("ARMED ")), QStringLiteral("late"));
    const QList<StoredRow> held = enqueueRound(*w, 1, {episodeOp(MeasurementOp::AddError, 0),
                                                      episodeOp(MeasurementOp::CloseError, 10),
                                                      episodeOp(MeasurementOp::AddError, 20)});
    QCOMPARE(relayLine(QStringLiteral("CAUGHT ")), QStringLiteral("late"));
    QCOMPARE(relayLine(QStringLiteral("LOST ")).section(QLatin1Char(' '), 0, 0), QStringLiteral("late"));
    QTRY_VERIFY2_WITH_TIMEOUT(mark.text().contains(QStringLiteral("wait apart until it has gone from the server")),
                              qPrintable(mark.text()), kWaitMs);
    // The old attachment lives on past several groups, stored meanwhile;
    // the close of the episode opened at 20 s waits behind the group.
    for (int round = 2; round <= 4; ++round) {
        const QList<StoredRow> later = enqueueRound(
            *w, round, round == 3 ? QList<MeasurementOp>{episodeOp(MeasurementOp::CloseError, 30)} : QList<MeasurementOp>{});
        QTRY_COMPARE_WITH_TIMEOUT(storedOf(later), int(later.size()), kWaitMs);
    }
    QCOMPARE(storedOf(held), 0);
    QCOMPARE(episodes(direct, server.user(), server.password()), QStringList());
    quint64 committed = 0;
    if (restart) {
        // What waits apart, and for which attachment, outlives the run;
        // what waits in memory goes to the journal, an episode start with
        // it, which the next run sends apart behind the close at 30 s.
        const QList<StoredRow> journaled = enqueueRound(*w, 6, {episodeOp(MeasurementOp::AddError, 40)});
        w->Stop(0);
        QVERIFY(QFile::exists(journal));
        committed += w->CommittedLogValues();
        const QFileInfo fi(journal);
        QVERIFY(QFile::exists(fi.absolutePath() + QStringLiteral("/Kept") + fi.fileName() + QStringLiteral(".for")));
        w = std::make_unique<MeasurementWriter>(path, user, password, journal, o);
        w->Start();
        QTRY_VERIFY2_WITH_TIMEOUT(mark.text().contains(QStringLiteral("of an earlier run wait apart")),
                                  qPrintable(mark.text()), kWaitMs);
        const QList<StoredRow> later = enqueueRound(*w, 5);
        QTRY_COMPARE_WITH_TIMEOUT(storedOf(later), int(later.size()), kWaitMs);
        QCOMPARE(storedOf(journaled), int(journaled.size()));
        QCOMPARE(storedOf(held), 0);
        QCOMPARE(episodes(direct, server.user(), server.password()), QStringList());
    }

    // The held commit lands.
    relay.write("deliver\n");
    QCOMPARE(relayLine(QStringLiteral("DELIVERED ")), QStringLiteral("late"));
    QVERIFY2(!relayLine(QStringLiteral("ANSWERED late")).isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(storedOf(held), int(held.size()), kWaitMs);
    QVERIFY(!w->Flush(100)); // the group still waits apart
    QVERIFY(w->InJournal() > 0);

    // The server hears at last that the link broke: the attachment goes.
    relay.write("close\n");
    QCOMPARE(relayLine(QStringLiteral("CLOSED ")), QStringLiteral("server"));
    QVERIFY2(w->Flush(kWaitMs), qPrintable(mark.text()));
    w->Stop(2000);
    committed += w->CommittedLogValues();
    QCOMPARE(w->HeldLogValues(), quint64(0));
    QCOMPARE(w->RefusedLogValues(), quint64(0));

    sortRows(want);
    const QList<StoredRow> rows = storedRows(direct, server.user(), server.password());
    const Twice t = countTwice(rows, want);
    qInfo("values stored twice: %d, lost: %d", t.twice, t.lost);
    QCOMPARE(firstDifference(rows, want), QString());
    QStringList wantEpisodes{QStringLiteral("0-10"), QStringLiteral("20-30")};
    if (restart)
        wantEpisodes << QStringLiteral("40-open");
    QCOMPARE(episodes(direct, server.user(), server.password()), wantEpisodes);
    const QString log = mark.text();
    QCOMPARE(committed, quint64(rows.size()));
    QCOMPARE(committedInCloseLines(log), quint64(rows.size()));
    QVERIFY2(!log.contains(QStringLiteral("is still open after a wait")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("has gone from the server, so that commit can no longer land")), qPrintable(log));
    QVERIFY(!QFile::exists(journal));
    QVERIFY(!QFileInfo::exists(QFileInfo(journal).absolutePath() + QStringLiteral("/Kept") + QFileInfo(journal).fileName()));
}

void TestMeasurementWriter::killWhileAJournalGroupCommits_data()
{
    QTest::addColumn<bool>("mayEnd"); // the user may end its own other attachments
    QTest::newRow("the database's administrator") << true;
    QTest::newRow("a user that may not end its attachments") << false;
}

// A storing program journals values while the database is away; once it is
// back, the relay holds the commit of the journal group and the program is
// killed. The next start ends that commit's attachment before it looks at
// the journal or, where its user may not, keeps the group apart while the
// attachment lives (later values are stored meanwhile). The held commit is
// delivered after the restart; every journaled value is stored once.
void TestMeasurementWriter::killWhileAJournalGroupCommits()
{
    QFETCH(bool, mayEnd);
    FbServer server;
    server.setPlainWire(true);
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/m.fdb");
    const QString direct = server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
    QString user = server.user();
    QString password = server.password();
    if (!mayEnd) {
        const QString plain = addPlainUser(direct, server);
        QVERIFY2(plain.isEmpty(), qPrintable(plain));
        user = QLatin1String(kPlainUser);
        password = QLatin1String(kPlainPassword);
    }
    constexpr int kWaitMs = 60000;
    QProcess relay;
    QString error;
    const quint16 port = PeerProcess::startPython(
        relay, QStringLiteral("commit_relay.py"),
        {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--half-open"),
         QStringLiteral("--reset-ms"), QStringLiteral("600000"), QStringLiteral("--late-ms"), QStringLiteral("600000"),
         QStringLiteral("--max-seconds"), QStringLiteral("600")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    auto relayLine = [&](const QString &prefix) {
        return PeerProcess::waitForLine(relay, prefix, QDeadlineTimer(kWaitMs), &error);
    };
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
    const QString journal = m_env.root() + QStringLiteral("killed-commit.zj");
    QFile::remove(journal);
    QFile::remove(journal + QStringLiteral(".committing"));

    // The database is away: the child's values go to its journal.
    server.pause();
    constexpr int kCount = 300;
    QProcess child;
    PeerProcess::bindLifetime(child);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zav_store_child"),
                {QStringLiteral("--writer"), path, user, password, journal, QString::number(kCount)});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    quint64 durable = 0;
    while (durable < kCount - 1) { // one value stays in memory
        const QString line = PeerProcess::waitForLine(child, QStringLiteral("durable "), QDeadlineTimer(kWaitMs), &error);
        QVERIFY2(!line.isEmpty(), qPrintable(error));
        durable = line.section(QLatin1Char(' '), 0, 0).toULongLong();
    }
    relay.write("late\n");
    QCOMPARE(relayLine(QStringLiteral("ARMED ")), QStringLiteral("late"));
    QVERIFY2(server.start(), qPrintable(server.skipReason()));
    QCOMPARE(relayLine(QStringLiteral("CAUGHT ")), QStringLiteral("late"));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    QVERIFY(QFile::exists(journal + QStringLiteral(".committing")));

    QList<double> want;
    for (int i = 0; i < int(durable); ++i)
        want << i;
    auto channel1 = [&] {
        fb::Connection c;
        c.attach(direct, server.user(), server.password());
        fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
        fb::Statement s(c, tx, QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1 ORDER BY LOG_VALUE"));
        s.execute(tx);
        QList<double> out;
        while (s.next())
            out << s.value(0).toDouble();
        tx.commit();
        return out;
    };

    const LogMark mark;
    MeasurementWriter::Options o;
    o.GroupDelayMs = 20;
    o.ReconnectMs = 200;
    o.AttachTimeoutMs = 2000;
    MeasurementWriter w(path, user, password, journal, o); // the next start
    w.Start();
    if (mayEnd) {
        QVERIFY2(w.Flush(kWaitMs), qPrintable(mark.text()));
        QCOMPARE(channel1(), want);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(mark.text().contains(QStringLiteral("wait apart until it has gone from the server")),
                                  qPrintable(mark.text()), kWaitMs);
        // Later values are stored meanwhile.
        MeasurementOp later = logOp(0);
        later.channel = 2;
        w.Enqueue(later);
        QTRY_COMPARE_WITH_TIMEOUT(storedRows(direct, server.user(), server.password()).size(), 1, kWaitMs);
        QCOMPARE(channel1(), QList<double>());
    }
    // The held commit reaches the server after the restart.
    relay.write("deliver\n");
    const QString outcome = relayLine(QString());
    QVERIFY2(outcome.startsWith(QLatin1String("DELIVERED late")) || outcome.startsWith(QLatin1String("UNDELIVERED late")),
             qPrintable(outcome + error));
    if (outcome.startsWith(QLatin1String("DELIVERED"))) {
        const QString answered = relayLine(QString());
        QVERIFY2(answered.startsWith(QLatin1String("ANSWERED late")) || answered.startsWith(QLatin1String("CLOSED late")),
                 qPrintable(answered + error));
    }
    if (!mayEnd) {
        QTRY_COMPARE_WITH_TIMEOUT(channel1(), want, kWaitMs); // that commit landed
        relay.write("close\n"); // and the server hears at last that its link broke
        QCOMPARE(relayLine(QStringLiteral("CLOSED ")), QStringLiteral("server"));
    }
    QVERIFY2(w.Flush(kWaitMs), qPrintable(mark.text()));
    w.Stop(2000);
    const QList<double> values = channel1();
    int twice = 0;
    int lost = 0;
    for (double v : want) {
        const auto n = values.count(v);
        twice += n > 1 ? int(n - 1) : 0;
        lost += n == 0 ? 1 : 0;
    }
    qInfo("journaled values stored twice: %d, lost: %d", twice, lost);
    QCOMPARE(values, want);
    const QString log = mark.text();
    QVERIFY2(log.contains(QStringLiteral("a journal group's commit was under way when the last run ended")),
             qPrintable(log));
    QVERIFY(!QFile::exists(journal));
}

void TestMeasurementWriter::plantStreamAcrossASlowLink_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("25 ms each way") << 25;
    QTest::newRow("40 ms each way") << 40;
}

// A polling station's readings stored across a slow link: 112 channels in
// every register format, about one float reading in 14 NaN, an infinity or
// -0 (several in a group, of about ten bit patterns), and the
// edge episode each infinity opens and the next reading closes, as the
// channels hand them over. Stored as they come (a round every 250 ms) and
// replayed from a journal written while the database was away, every value
// is stored bit for bit, every episode as the channels made it, and the
// close lines' counts equal the rows. What a slow link costs is counted in
// round trips, which a loaded machine does not change: a group takes a few
// (its start, its blocks, its commit) whatever its values and episodes, so
// storing keeps up with the link; an episode operation that went alone
// would cost one or two each, and a station whose readings reach infinities
// would fall further behind with every group.
void TestMeasurementWriter::plantStreamAcrossASlowLink()
{
    QFETCH(int, delayMs);
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/plant.fdb");
    const QString direct = server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
    PlantStream plant;
    {
        fb::Connection c;
        c.attach(direct, server.user(), server.password());
        fb::Transaction tx(c);
        fb::Statement add(c, tx, QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, DEV_CHANNEL) "
                                                "SELECT ?, 1, 'Plant', ? FROM RDB$DATABASE WHERE NOT EXISTS "
                                                "(SELECT 1 FROM CHANNELS WHERE CHANNEL_IDX = ?)"));
        for (int ch = 1; ch <= plant.channels(); ++ch)
            add.execute(tx, {ch, ch, ch});
        tx.commit();
    }
    QProcess relay;
    QString error;
    const QString answers = m_env.root() + QStringLiteral("plant-answers-%1.log").arg(delayMs);
    QFile::remove(answers);
    const quint16 port = PeerProcess::startPython(
        relay, QStringLiteral("delay_proxy.py"),
        {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--delay-ms"),
         QString::number(delayMs), QStringLiteral("--log"), answers, QStringLiteral("--max-seconds"),
         QStringLiteral("600")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&relay] { PeerProcess::stop(relay); });
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
    const QString journal = m_env.root() + QStringLiteral("plant-%1.zj").arg(delayMs);
    QFile::remove(journal);
    const LogMark mark;

    // As they come: a round every 250 ms, one second of the station's time
    // apart, about four rounds a group (as a link's round trips make them).
    constexpr int kRounds = 24;
    MeasurementWriter::Options live;
    live.GroupDelayMs = 1000;
    const QDateTime start(QDate(2024, 3, 10), QTime(9, 0, 0));
    std::vector<MeasurementOp> ops;
    qsizetype trips = 0;
    {
        MeasurementWriter w(path, server.user(), server.password(), journal, live);
        w.Start();
        QTRY_VERIFY_WITH_TIMEOUT(w.IsReachable(), 60000);
        const qsizetype before = PeerProcess::readLogLines(answers).size();
        QElapsedTimer t;
        t.start();
        for (int round = 0; round < kRounds; ++round) {
            for (const MeasurementOp &op : plant.round(start.addSecs(round))) {
                w.Enqueue(op);
                ops.push_back(op);
            }
            const qint64 due = (round + 1) * 250;
            if (t.elapsed() < due)
                QTest::qWait(int(due - t.elapsed()));
        }
        QVERIFY2(w.Flush(120000), qPrintable(mark.text()));
        trips = PeerProcess::readLogLines(answers).size() - before;
        QCOMPARE(w.RefusedLogValues(), quint64(0));
        QCOMPARE(w.RefusedErrorEvents(), quint64(0));
        w.Stop(5000);
    }
    const QList<StoredRow> want = rowsOf(ops);
    const qsizetype episodeOps = qsizetype(ops.size()) - want.size();
    int specials = 0;
    for (const StoredRow &r : want)
        specials += PlantValues::IsSpecial(r.value) ? 1 : 0;
    QVERIFY2(specials > 2 * kRounds && episodeOps > kRounds,
             qPrintable(QStringLiteral("%1 specials, %2 episode operations").arg(specials).arg(episodeOps)));
    QCOMPARE(firstDifference(storedRows(direct, server.user(), server.password()), want), QString());
    QCOMPARE(storedEpisodes(direct, server.user(), server.password()), expectedEpisodes(plant));
    QCOMPARE(committedInCloseLines(mark.text()), quint64(want.size()));
    qInfo("stored as they came: %lld round trips for %d rounds of %zu operations (%lld of episodes, %d specials)",
          (long long)trips, kRounds, ops.size(), (long long)episodeOps, specials);
    // About six groups, each a start, a block and a commit: twice as many
    // as that still pass.
    QVERIFY2(trips <= 2 * kRounds,
             qPrintable(QStringLiteral("%1 round trips for %2 rounds of %3 operations (%4 of episodes)")
                            .arg(trips)
                            .arg(kRounds)
                            .arg(ops.size())
                            .arg(episodeOps)));

    // The same readings journaled while the database was away, then
    // replayed through the link: one group of all of them.
    {
        fb::Connection c;
        c.attach(direct, server.user(), server.password());
        fb::Transaction tx(c);
        c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG"));
        c.executeImmediate(tx, QStringLiteral("DELETE FROM ERRORS_LOG"));
        tx.commit();
    }
    MeasurementWriter::Options o;
    o.MemoryLimit = 1;
    o.ReconnectMs = 100;
    {
        MeasurementWriter away(m_env.root() + QStringLiteral("missing.fdb"), server.user(), server.password(), journal,
                               o);
        away.Start();
        for (const MeasurementOp &op : ops)
            away.Enqueue(op);
        QTRY_COMPARE_WITH_TIMEOUT(away.Durable(), quint64(ops.size()), 60000);
        away.Stop(300);
    }
    const LogMark replayMark;
    const qsizetype before = PeerProcess::readLogLines(answers).size();
    {
        MeasurementWriter back(path, server.user(), server.password(), journal, MeasurementWriter::Options{});
        back.Start();
        QVERIFY2(back.Flush(120000), qPrintable(replayMark.text()));
        trips = PeerProcess::readLogLines(answers).size() - before;
        back.Stop(5000);
    }
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(firstDifference(storedRows(direct, server.user(), server.password()), want), QString());
    QCOMPARE(storedEpisodes(direct, server.user(), server.password()), expectedEpisodes(plant));
    QCOMPARE(committedInCloseLines(replayMark.text()), quint64(want.size()));
    qInfo("replayed: %lld round trips", (long long)trips);
    // Its attach, its journal checks, a start, a block per 4 000 items or
    // 64 KB of text, and a commit; not one or two for each of its episode
    // operations.
    QVERIFY2(trips < episodeOps,
             qPrintable(QStringLiteral("%1 round trips to replay %2 operations (%3 of episodes)")
                            .arg(trips)
                            .arg(ops.size())
                            .arg(episodeOps)));
}

namespace {

double widened(quint32 floatBits)
{
    float f;
    std::memcpy(&f, &floatBits, sizeof f);
    return double(f);
}

// Values a register gives that the rows' text cannot carry as a mantissa and
// an exponent, and their neighbours that it can: each must come back with
// the bits it went with.
struct SpecialValue
{
    const char *name;
    double value;
};
const SpecialValue kSpecialTable[] = {
    {"quiet NaN", fromBits(0x7FF8000000000000ull)},
    {"quiet NaN, negative", fromBits(0xFFF8000000000000ull)},
    {"quiet NaN, payload", fromBits(0x7FF80000DEADBEEFull)},
    {"quiet NaN, payload, negative", fromBits(0xFFFC000000000001ull)},
    {"quiet NaN, every bit", fromBits(0xFFFFFFFFFFFFFFFFull)},
    {"signalling NaN, lowest payload", fromBits(0x7FF0000000000001ull)},
    {"signalling NaN, negative", fromBits(0xFFF4000000000000ull)},
    {"signalling NaN, highest payload", fromBits(0x7FF7FFFFFFFFFFFFull)},
    {"float register's NaN", widened(0x7FC00000u)},
    {"float register's NaN, payload", widened(0x7FC12345u)},
    {"float register's NaN, payload, negative", widened(0xFFDEAD01u)},
    {"float register's signalling NaN", widened(0x7F800001u)},
    {"+Inf", std::numeric_limits<double>::infinity()},
    {"-Inf", -std::numeric_limits<double>::infinity()},
    {"float register's -Inf", widened(0xFF800000u)},
    {"-0", -0.0},
    {"+0", 0.0},
    {"smallest denormal", fromBits(0x0000000000000001ull)},
    {"largest denormal, negative", fromBits(0x800FFFFFFFFFFFFFull)},
    {"float register's denormal", widened(0x00000001u)},
    {"largest double", DBL_MAX},
    {"smallest normal, negative", -DBL_MIN},
};

QString nameOfBits(double x)
{
    for (const SpecialValue &v : kSpecialTable)
        if (std::memcmp(&v.value, &x, sizeof x) == 0)
            return QString::fromLatin1(v.name);
    quint64 bits;
    std::memcpy(&bits, &x, sizeof bits);
    return QStringLiteral("0x%1").arg(bits, 16, 16, QLatin1Char('0'));
}

// A measurement database on a server of the test's own, reached through a
// relay that logs every answer (a round trip each) when answers names a file.
struct ServerDatabase
{
    FbServer server;
    QProcess relay;
    QString direct; // the server's path, not through the relay
    QString path;   // through the relay
    QString error;

    bool start(const QString &name, const QString &answers)
    {
        if (!server.start()) {
            error = server.skipReason();
            return false;
        }
        const QString file = server.dataDir() + QLatin1Char('/') + name;
        direct = server.remotePath(file);
        DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
        const quint16 port = PeerProcess::startPython(
            relay, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--delay-ms"),
             QStringLiteral("0"), QStringLiteral("--log"), answers, QStringLiteral("--max-seconds"),
             QStringLiteral("600")},
            10000, &error);
        path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
        return port != 0;
    }
    ~ServerDatabase() { PeerProcess::stop(relay); }
};

} // namespace

void TestMeasurementWriter::specialValuesBitForBit_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("journaled"); // through the journal of a writer whose database was away
    QTest::newRow("embedded") << false << false;
    QTest::newRow("embedded, journaled") << false << true;
    QTest::newRow("server") << true << false;
    QTest::newRow("server, journaled") << true << true;
}

// Every value of the table is stored with its very bits, as a plain row and
// as a row stored only if new, several times in one group (rows of one bit
// pattern share its slot), on the built-in engine (a bound INSERT a row)
// and on a server (rows by the block), stored at once or replayed from a
// journal.
void TestMeasurementWriter::specialValuesBitForBit()
{
    QFETCH(bool, server);
    QFETCH(bool, journaled);
    std::unique_ptr<DbCopy> copy;
    ServerDatabase remote;
    QString path, user = DbCreate::defaultUser(), password = DbCreate::defaultPassword();
    if (server) {
        if (!remote.start(QStringLiteral("special.fdb"), m_env.root() + QStringLiteral("special-answers.log")))
            QSKIP(qPrintable(remote.error));
        path = remote.path;
        user = remote.server.user();
        password = remote.server.password();
    } else {
        copy = std::make_unique<DbCopy>(madeOnce());
        QVERIFY(copy->isValid());
        path = copy->path();
    }
    std::vector<MeasurementOp> ops;
    QList<StoredRow> want;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(kSpecialTable); ++i) {
            MeasurementOp op;
            op.kind = round == 1 ? MeasurementOp::LogOnce : MeasurementOp::Log;
            op.channel = 1 + round;
            op.time = kBase.addMSecs(qint64(i) * 1000 + round);
            op.value = kSpecialTable[i].value;
            ops.push_back(op);
            want << StoredRow{op.channel, op.time, op.value};
        }
    sortRows(want);
    const QString journal = m_env.root() + QStringLiteral("special.zj");
    QFile::remove(journal);
    MeasurementWriter::Options o;
    o.ReconnectMs = 100;
    if (journaled) {
        o.MemoryLimit = 1;
        MeasurementWriter away(m_env.root() + QStringLiteral("missing.fdb"), user, password, journal, o);
        away.Start();
        for (const MeasurementOp &op : ops)
            away.Enqueue(op);
        QTRY_COMPARE_WITH_TIMEOUT(away.Durable(), quint64(ops.size()), 30000);
        away.Stop(300);
        QVERIFY(QFile::exists(journal));
    }
    {
        MeasurementWriter w(path, user, password, journal, o);
        w.Start();
        if (!journaled)
            for (const MeasurementOp &op : ops)
                w.Enqueue(op);
        QVERIFY(w.Flush(60000));
        QCOMPARE(w.RefusedLogValues(), quint64(0));
        QCOMPARE(w.CommittedLogValues(), quint64(ops.size()));
        w.Stop(1000);
    }
    QVERIFY(!QFile::exists(journal));
    const QList<StoredRow> got = storedRows(server ? remote.direct : path, user, password);
    QCOMPARE(got.size(), want.size());
    QStringList wrong;
    for (qsizetype i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i]))
            wrong << QStringLiteral("%1 came back as %2").arg(nameOfBits(want[i].value), nameOfBits(got[i].value));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

// A plant whose float registers give NaN of many payloads: 8 000 rows, each
// of a bit pattern of its own, cost a server no more round trips than 8 000
// plain values do. Their blocks are as full as the rows' count and text
// allow (4 000 rows, every one taking a slot of its own), none ended early
// for want of a slot, and every pattern is stored bit for bit.
void TestMeasurementWriter::manyNaNPatternsKeepBlocksWhole()
{
    const QString answers = m_env.root() + QStringLiteral("nan-answers.log");
    QFile::remove(answers);
    ServerDatabase remote;
    if (!remote.start(QStringLiteral("patterns.fdb"), answers))
        QSKIP(qPrintable(remote.error));
    constexpr int kRows = 8000;
    auto rows = [](bool nan) {
        std::vector<MeasurementOp> ops;
        for (int i = 0; i < kRows; ++i) {
            MeasurementOp op;
            op.channel = 1 + i % 12;
            op.time = kBase.addMSecs(qint64(i / 12) * 10);
            // Plain: long mantissas, as a float register's reading widened
            // gives. NaN: payloads of both signs, quiet and signalling.
            op.value = nan ? fromBits((i % 2 ? 0x7FF0000000000000ull : 0xFFF0000000000000ull)
                                      | (quint64(i + 1) << (i % 3 == 0 ? 29 : 0)))
                           : (op.channel * 1000.0 + i / 7.0);
            ops.push_back(op);
        }
        return ops;
    };
    MeasurementWriter::Options o;
    o.GroupDelayMs = 2000; // one group of all of them
    qsizetype trips[2] = {};
    for (const bool nan : {false, true}) {
        {
            fb::Connection c;
            c.attach(remote.direct, remote.server.user(), remote.server.password());
            fb::Transaction tx(c);
            c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG"));
            tx.commit();
        }
        const std::vector<MeasurementOp> ops = rows(nan);
        MeasurementWriter w(remote.path, remote.server.user(), remote.server.password(),
                            m_env.root() + QStringLiteral("patterns.zj"), o);
        w.Start();
        QTRY_VERIFY_WITH_TIMEOUT(w.IsReachable(), 30000);
        // A first group prepares the statement (its answer describes its
        // thousands of parameters, many packets): not counted.
        std::vector<MeasurementOp> first(3);
        for (int k = 0; k < 3; ++k) {
            first[size_t(k)].channel = 12;
            first[size_t(k)].time = kBase.addDays(-1).addSecs(k);
            first[size_t(k)].value = nan ? qQNaN() : 1.0;
            w.Enqueue(first[size_t(k)]);
        }
        QVERIFY(w.Flush(30000));
        const qsizetype before = PeerProcess::readLogLines(answers).size();
        for (const MeasurementOp &op : ops)
            w.Enqueue(op);
        QVERIFY(w.Flush(120000));
        trips[nan] = PeerProcess::readLogLines(answers).size() - before;
        QCOMPARE(w.CommittedLogValues(), quint64(kRows + first.size()));
        w.Stop(1000);
        QList<StoredRow> want = rowsOf(ops) + rowsOf(first);
        sortRows(want);
        QCOMPARE(firstDifference(storedRows(remote.direct, remote.server.user(), remote.server.password()), want),
                 QString());
    }
    qInfo("%d rows: %lld round trips with plain values, %lld with a NaN pattern each", kRows, (long long)trips[0],
          (long long)trips[1]);
    // A start, two blocks of 4 000 and a commit; a slot running out every
    // few dozen rows would cost hundreds.
    QVERIFY2(trips[1] <= trips[0] && trips[1] <= 6,
             qPrintable(QStringLiteral("%1 round trips with NaN, %2 with plain values").arg(trips[1]).arg(trips[0])));
}

// A writer held behind its values says so in the log while it runs, once,
// and says when it has caught up. Its group's answer is held (a relay that
// holds the server's answer) while values keep coming: its backlog has not
// cleared for longer than the bound and has grown.
void TestMeasurementWriter::fallingBehindIsLogged()
{
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/behind.fdb");
    DbCreate::createMeasurement(server.remotePath(file), DbCreate::Kind::Demo, server.user(), server.password());
    QProcess relay;
    QString error;
    const quint16 port = PeerProcess::startPython(
        relay, QStringLiteral("hold_relay.py"),
        {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--max-seconds"),
         QStringLiteral("300")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&relay] { PeerProcess::stop(relay); });
    MeasurementWriter::Options o;
    o.GroupDelayMs = 20;
    o.BehindMs = 1000;
    const LogMark mark;
    MeasurementWriter w(QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file), server.user(), server.password(),
                        m_env.root() + QStringLiteral("behind.zj"), o);
    w.Start();
    QTRY_VERIFY_WITH_TIMEOUT(w.IsReachable(), 30000);
    int i = 0;
    w.Enqueue(logOp(i++));
    QVERIFY(w.Flush(30000));
    PeerProcess::waitForLine(relay, QStringLiteral("CONNECTION 1"), QDeadlineTimer(10000), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The next group's first answer comes 2.5 s late; values come all the while.
    relay.write("hold 1 2500\n");
    PeerProcess::waitForLine(relay, QStringLiteral("ARMED 1"), QDeadlineTimer(10000), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    w.Enqueue(logOp(i++));
    PeerProcess::waitForLine(relay, QStringLiteral("HELD 1"), QDeadlineTimer(10000), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (int k = 0; k < 20; ++k) {
        w.Enqueue(logOp(i++));
        QTest::qWait(50);
    }
    QVERIFY(w.Flush(30000));
    const QString behind =
        QStringLiteral("Measurement writer of 127.0.0.1/%1:%2 is falling behind").arg(port).arg(file);
    QTRY_VERIFY2_WITH_TIMEOUT(mark.count(QStringLiteral("caught up: its backlog cleared")) == 1,
                              qPrintable(mark.text()), 10000);
    const QString log = mark.text();
    QCOMPARE(log.count(behind), 1);
    QVERIFY2(log.indexOf(behind) < log.indexOf(QStringLiteral("caught up")), qPrintable(log));
    w.Stop(1000);
    QCOMPARE(storedValues(server.remotePath(file), server.user(), server.password()).size(), i);
}

void TestMeasurementWriter::wallClocksAcrossSummerTime_data()
{
    QTest::addColumn<bool>("journaled"); // through the journal of a writer whose database was away
    QTest::newRow("stored at once") << false;
    QTest::newRow("journaled, then replayed") << true;
}

// LOG holds wall clocks: values of the hour a change to summer time skips
// store at the time they were given, by the rows' text, by the bound INSERT
// and through the journal; one of the repeated hour too; a value whose
// channel holds one at that wall clock is held.
void TestMeasurementWriter::wallClocksAcrossSummerTime()
{
    QFETCH(bool, journaled);
    const ZoneScope kyiv("Europe/Kyiv"); // 2026-03-29 skips 03:00-03:59, 2025-10-26 has it twice
    const DbCopy db(madeOnce());
    QVERIFY(db.isValid());
    const auto op = [](MeasurementOp::Kind kind, const QDateTime &time, double value) {
        MeasurementOp o;
        o.kind = kind;
        o.channel = 1;
        o.time = time;
        o.value = value;
        return o;
    };
    const QDate spring(2026, 3, 29);
    const QList<MeasurementOp> ops{
        op(MeasurementOp::Log, QDateTime(spring, QTime(3, 30), Qt::UTC), 1),
        op(MeasurementOp::Log, QDateTime(spring, QTime(3, 45)), 2), // Qt's invalid local one
        op(MeasurementOp::LogOnce, LocalClock::At(spring, QTime(3, 50)), 3),
        op(MeasurementOp::LogOnce, QDateTime(spring, QTime(3, 30), Qt::UTC), 4), // held: 03:30 is there
        op(MeasurementOp::Log, QDateTime(spring, QTime(3, 55), Qt::UTC), -0.0),  // through the bound INSERT
        op(MeasurementOp::Log, QDateTime(QDate(2025, 10, 26), QTime(3, 30)), 5),
    };
    if (journaled) {
        const QString journal = db.folder() + QStringLiteral("/summer.zj");
        QVERIFY(writeJournalOf(journal, db.folder(), ops));
        QVERIFY(replayJournal(db.path(), journal));
    } else {
        MeasurementWriter w(db.path(), DbCreate::defaultUser(), DbCreate::defaultPassword(), db.path() + ".zj",
                            MeasurementWriter::Options());
        w.Start();
        for (const MeasurementOp &o : ops)
            w.Enqueue(o);
        QVERIFY(w.Flush(30000));
        QCOMPARE(w.HeldLogValues(), quint64(1));
        w.Stop(1000);
    }
    fb::Connection c;
    c.attach(db.path(), DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT CAST(LOG_TIME AS VARCHAR(30)), LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1 "
                                          "ORDER BY LOG_TIME"));
    s.execute(tx);
    QStringList rows;
    while (s.next())
        rows << s.value(0).toString() + QLatin1Char('=') + QString::number(s.value(1).toDouble());
    tx.commit();
    QCOMPARE(rows, (QStringList{"2025-10-26 03:30:00.0000=5", "2026-03-29 03:30:00.0000=1", "2026-03-29 03:45:00.0000=2",
                                "2026-03-29 03:50:00.0000=3", "2026-03-29 03:55:00.0000=0"}));
}

QTEST_GUILESS_MAIN(TestMeasurementWriter)
#include "tst_measurementwriter.moc"

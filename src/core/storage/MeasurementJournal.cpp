#include "MeasurementJournal.h"

#include "AppLog.h"
#include "Globals.h"
#include "LocalClock.h"
#include "OperatorNotices.h"
#include "SaveFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- CRC-32 (IEEE) --------------------------------------------------------------

// prior: the CRC of the bytes before these, for a CRC taken piece by piece.
quint32 crc32(const unsigned char *data, size_t size, quint32 prior = 0)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = prior ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// --- The journal file -------------------------------------------------------------
//
// Header (32 bytes): magic, the offset of the first record not yet committed,
// the end of the group being committed from it (equal when none is), CRC of
// the 24 bytes before it. A header with the second magic names in place of
// the group's end the end of the records to replay checked; it is written
// once a damaged header was found, until those records are committed. The
// third magic says the same of records a commit whose answer was lost held:
// a plain value among them that the replay finds stored is that commit's.
// Records (48 bytes each, from offset 32 on): kind, flags (1: a commit whose
// answer was lost held its row), code, channel, date (Julian day) and time
// of day of the local date-time, edge, value, sequence number, CRC of the 44
// bytes before it. Records have fixed places, so a record that does not read
// never hides where the next one begins.

constexpr char kMagic[8] = {'Z', 'A', 'V', 'J', 'R', 'N', '0', '1'};
constexpr char kMagicChecked[8] = {'Z', 'A', 'V', 'J', 'R', 'N', 'C', '1'};
constexpr char kMagicLostAnswer[8] = {'Z', 'A', 'V', 'J', 'R', 'N', 'A', '1'};
constexpr qint64 kHeaderSize = 32;
constexpr qint64 kRecordSize = 48;
constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
constexpr qint64 kScanRecords = 4096; // records read at once while checking a journal

template<class T>
void put(unsigned char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
template<class T>
T get(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr unsigned char kWrote = 1;

void encode(const MeasurementOp &op, quint64 seq, bool wrote, unsigned char *r)
{
    std::memset(r, 0, kRecordSize);
    // A checked kind stays checked: a group whose commit's answer was lost
    // is replayed checked from the journal too.
    r[0] = quint8(op.kind);
    r[1] = wrote ? kWrote : 0;
    put<quint16>(r + 2, op.code);
    put<qint32>(r + 4, op.channel);
    // The wall clock, as the row stores it.
    const QDateTime wall = LocalClock::Wall(op.time);
    const bool valid = wall.isValid();
    put<qint64>(r + 8, valid ? wall.date().toJulianDay() : kNoDate);
    put<qint32>(r + 16, valid ? wall.time().msecsSinceStartOfDay() : 0);
    put<float>(r + 20, op.edge);
    put<double>(r + 24, op.value);
    put<quint64>(r + 32, seq);
    put<quint32>(r + 44, crc32(r, 44));
}

bool decode(const unsigned char *r, MeasurementOp &op, quint64 &seq, bool *wrote = nullptr)
{
    if (get<quint32>(r + 44) != crc32(r, 44))
        return false;
    if (r[0] < MeasurementOp::Log || r[0] > MeasurementOp::CloseErrorAt)
        return false;
    op.kind = MeasurementOp::Kind(r[0]);
    op.code = get<quint16>(r + 2);
    op.channel = get<qint32>(r + 4);
    const qint64 jd = get<qint64>(r + 8);
    op.time = jd == kNoDate ? QDateTime()
                            : LocalClock::At(QDate::fromJulianDay(jd), QTime::fromMSecsSinceStartOfDay(get<qint32>(r + 16)));
    op.edge = get<float>(r + 20);
    op.value = get<double>(r + 24);
    seq = get<quint64>(r + 32);
    op.enqueuedMs = 0;
    if (wrote)
        *wrote = (r[1] & kWrote) != 0;
    return true;
}

enum class Magic { Unknown, Plain, Checked, LostAnswer };

Magic magicOf(const unsigned char *h)
{
    if (std::memcmp(h, kMagic, 8) == 0)
        return Magic::Plain;
    if (std::memcmp(h, kMagicChecked, 8) == 0)
        return Magic::Checked;
    if (std::memcmp(h, kMagicLostAnswer, 8) == 0)
        return Magic::LostAnswer;
    return Magic::Unknown;
}

bool onRecord(qint64 offset)
{
    return offset >= kHeaderSize && (offset - kHeaderSize) % kRecordSize == 0;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "offset(s) 80-128, 4112-5120", and how many runs more past the first few.
QString runsText(const std::vector<std::pair<qint64, qint64>> &runs)
{
    constexpr size_t kShown = 8;
    QStringList parts;
    for (size_t i = 0; i < runs.size() && i < kShown; ++i)
        parts << QStringLiteral("%1-%2").arg(runs[i].first).arg(runs[i].second);
    QString text = QStringLiteral("offset(s) ") + parts.join(QStringLiteral(", "));
    if (runs.size() > kShown)
        text += QStringLiteral(" and %1 run(s) more").arg(runs.size() - kShown);
    return text;
}

void syncFolderOf(const QString &path)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A name beside the journal that no file has yet, "<journal>.damaged-<time>"
// (or another kind than "damaged"); empty when there is none.
QString freeAsideName(const QString &path, const QString &kind = QStringLiteral("damaged"))
{
    const QString base = path + QLatin1Char('.') + kind + QLatin1Char('-')
                       + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        if (!QFileInfo::exists(name) && !QFileInfo::exists(name + QStringLiteral(".part")))
            return name;
    }
    return QString();
}

// The successor of a journal an unreadable file blocks: "<name>-2.zj".
QString successorOf(const QString &path)
{
    const QString ext = QStringLiteral(".zj");
    return path.endsWith(ext) ? path.left(path.size() - ext.size()) + QStringLiteral("-2") + ext
                              : path + QStringLiteral("-2");
}

// Runs fn on the main thread, which owns the language file the texts come from.
void onMainThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    else
        fn();
}

// A journal that cannot be written, once its records are in a journal that
// can: "<journal>.replayed" holds its size and CRC, so that, left where it
// is, it is not replayed again.
QString replayedMarkOf(const QString &path)
{
    return path + QStringLiteral(".replayed");
}

// "<size> <crc>" of the whole file; empty (errno set) when it cannot be read.
QByteArray fingerprintOf(int fd)
{
    std::vector<unsigned char> buf(size_t(1) << 20);
    quint32 c = 0;
    qint64 at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        c = crc32(buf.data(), size_t(n), c);
        at += n;
    }
    return QByteArray::number(at) + ' ' + QByteArray::number(c, 16);
}

QByteArray readSmallFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(256) : QByteArray();
}

// Writes a small file whole or not at all; the error text when it fails.
QString writeSmallFile(const QString &path, const QByteArray &bytes)
{
    QString error;
    SaveFiles::Write(path, bytes, &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return error;
}

// A journal that reads but cannot be written: its records are stored all the
// same; where the file went.
void tellNotWritable(const QString &journal, const QString &error, qint64 records, const QString &aside,
                     const QString &asideError)
{
    onMainThread([=] {
        const QString s = QStringLiteral("OperatorNotices");
        QStringList parts;
        parts << LangText(s, QStringLiteral("MsgJournalNotWritable"),
                          QStringLiteral("Журнал несохранённых измерений %1 не записывается (%2); его записи (%3) "
                                         "сохраняются в базу."))
                     .arg(journal, error)
                     .arg(records);
        if (!aside.isEmpty())
            parts << LangText(s, QStringLiteral("MsgJournalUnreadableKept"), QStringLiteral("Файл сохранён как %1."))
                         .arg(aside);
        else
            parts << LangText(s, QStringLiteral("MsgJournalUnreadableLeft"),
                              QStringLiteral("Переименовать файл не удалось (%1), он оставлен на месте."))
                         .arg(asideError);
        OperatorNotices::Post(QStringLiteral("measurement-journal-not-writable:") + journal,
                              parts.join(QLatin1Char(' ')));
    });
}

// A journal that cannot be read: where it went and where records go now
// (empty: nowhere, values stay in memory).
void tellUnreadable(const QString &journal, const QString &error, const QString &aside, const QString &asideError,
                    const QString &next)
{
    onMainThread([=] {
        const QString s = QStringLiteral("OperatorNotices");
        QStringList parts;
        parts << LangText(s, QStringLiteral("MsgJournalUnreadable"),
                          QStringLiteral("Журнал несохранённых измерений %1 не читается (%2); его записи в базу не "
                                         "сохранены."))
                     .arg(journal, error);
        if (!aside.isEmpty())
            parts << LangText(s, QStringLiteral("MsgJournalUnreadableKept"),
                              QStringLiteral("Файл сохранён как %1."))
                         .arg(aside);
        else
            parts << LangText(s, QStringLiteral("MsgJournalUnreadableLeft"),
                              QStringLiteral("Переименовать файл не удалось (%1), он оставлен на месте."))
                         .arg(asideError);
        if (next.isEmpty())
            parts << LangText(s, QStringLiteral("MsgJournalNoPlace"),
                              QStringLiteral("Новый журнал начать негде: пока база недоступна, значения держатся "
                                             "в памяти."));
        else if (next != journal)
            parts << LangText(s, QStringLiteral("MsgJournalNewFile"), QStringLiteral("Новый журнал ведётся в %1."))
                         .arg(next);
        OperatorNotices::Post(QStringLiteral("measurement-journal-unreadable:") + journal,
                              parts.join(QLatin1Char(' ')));
    });
}

// Operations waiting in the journal file at path, by its header (all of its
// records when the header does not read); 0 when it holds none, -1 when it
// cannot be read at all.
qint64 waitingIn(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // A folder or another kind of file in a journal's place holds no record.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const qint64 size = ::lseek(fd, 0, SEEK_END);
    unsigned char h[kHeaderSize];
    const bool headerRead = size >= kHeaderSize && ::pread(fd, h, kHeaderSize, 0) == kHeaderSize;
    ::close(fd);
    if (size < 0)
        return -1;
    if (size <= kHeaderSize)
        return 0;
    qint64 consumed = kHeaderSize;
    if (headerRead && magicOf(h) != Magic::Unknown && get<quint32>(h + 24) == crc32(h, 24)
        && onRecord(get<qint64>(h + 8)))
        consumed = get<qint64>(h + 8);
    return std::max<qint64>(0, (size - consumed) / kRecordSize);
}

// A journal that waits behind its successor: its operations are stored by a
// later start.
void tellWaitingBehind(const QString &journal, qint64 records, const QString &successor)
{
    onMainThread([=] {
        OperatorNotices::Post(QStringLiteral("measurement-journal-behind:") + journal,
                              LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgJournalBehind"),
                                       QStringLiteral("Журнал несохранённых измерений %1 ждёт (записей: %2): сначала "
                                                      "сохраняется %3, его записи сохранит один из следующих запусков."))
                                  .arg(journal)
                                  .arg(records)
                                  .arg(successor));
    });
}

// Journals beside home written for another text of the database path (a
// journal is named after the path's text): they are never replayed into this
// one, so the log and the operator hear that they wait.
void tellOtherPaths(const QString &home)
{
    const QFileInfo fi(home);
    const QString prefix = QStringLiteral("MeasurementJournal-");
    if (home.isEmpty() || !fi.fileName().startsWith(prefix))
        return;
    const QDir dir = fi.absoluteDir();
    const QString own = fi.fileName();
    const QString ownSuccessor = QFileInfo(successorOf(home)).fileName();
    QStringList waiting;
    qint64 total = 0;
    for (const QString &name : dir.entryList({prefix + QStringLiteral("*.zj")}, QDir::Files, QDir::Name)) {
        if (name == own || name == ownSuccessor)
            continue;
        const QString path = dir.filePath(name);
        if (QFileInfo::exists(replayedMarkOf(path)))
            continue;
        const qint64 records = waitingIn(path);
        if (records == 0)
            continue;
        AppLog::WriteAlways(
            records > 0
                ? QStringLiteral("Measurement journal %1 holds %2 operation(s) waiting for another database path "
                                 "than this start's (%3 is this one's journal); they are stored when the program "
                                 "runs with the database path they were written for.")
                      .arg(path)
                      .arg(records)
                      .arg(home)
                : QStringLiteral("Measurement journal %1 of another database path than this start's (%2 is this "
                                 "one's journal) cannot be read.")
                      .arg(path, home));
        waiting << (records > 0 ? QStringLiteral("%1 (%2)").arg(name).arg(records) : name);
        total += std::max<qint64>(records, 0);
    }
    if (waiting.isEmpty())
        return;
    const QString folder = dir.absolutePath();
    onMainThread([=] {
        OperatorNotices::Post(
            QStringLiteral("measurement-journal-other-path:") + folder,
            LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgJournalOtherPath"),
                     QStringLiteral("В папке %1 ждут журналы несохранённых измерений, записанные для другого пути к "
                                    "базе данных: %2; записей: %3. В эту базу они не сохраняются; они будут "
                                    "сохранены, когда путь к базе в настройках снова будет тем, для которого они "
                                    "записаны."))
                .arg(folder, waiting.join(QStringLiteral(", ")))
                .arg(total));
    });
}

void tellOperator(const QString &journal, qint64 skipped, bool nothingReads, bool headerDamaged, const QString &aside,
                  const QString &asideError)
{
    auto post = [=] {
        const QString s = QStringLiteral("OperatorNotices");
        QStringList parts;
        parts << LangText(s, QStringLiteral("MsgJournalDamaged"),
                          QStringLiteral("Журнал несохранённых измерений %1 повреждён."))
                     .arg(journal);
        if (nothingReads)
            parts << LangText(s, QStringLiteral("MsgJournalNothingReadable"),
                              QStringLiteral("Ни одна его запись не читается."));
        else if (skipped > 0)
            parts << LangText(s, QStringLiteral("MsgJournalRecordsSkipped"),
                              QStringLiteral("Не читаются и пропущены записи: %1; остальные сохраняются в базу."))
                         .arg(skipped);
        if (headerDamaged && !nothingReads)
            parts << LangText(s, QStringLiteral("MsgJournalHeaderDamaged"),
                              QStringLiteral("Не читается, что из него уже сохранено: записи сверяются с базой, "
                                             "чтобы ничего не сохранить дважды."));
        if (!aside.isEmpty())
            parts << LangText(s, QStringLiteral("MsgJournalKeptAside"),
                              QStringLiteral("Повреждённый файл сохранён как %1."))
                         .arg(aside);
        else if (!asideError.isEmpty())
            parts << LangText(s, QStringLiteral("MsgJournalNotKeptAside"),
                              QStringLiteral("Копию повреждённого файла сохранить не удалось (%1)."))
                         .arg(asideError);
        OperatorNotices::Post(QStringLiteral("measurement-journal:") + journal, parts.join(QLatin1Char(' ')));
    };
    onMainThread(post);
}

} // namespace

void ReplayChecked(MeasurementOp &op)
{
    if (op.kind == MeasurementOp::Log)
        op.kind = MeasurementOp::LogOnce;
    else if (op.kind == MeasurementOp::AddError)
        op.kind = MeasurementOp::AddErrorAt;
    else if (op.kind == MeasurementOp::CloseError)
        op.kind = MeasurementOp::CloseErrorAt;
}

// What checking the records of a journal found.
struct MeasurementJournal::Scan
{
    qint64 goodEnd = 0;     // the end of the last record that reads
    qint64 good = 0;        // records that read
    std::vector<std::pair<qint64, qint64>> bad; // runs that do not read, all before goodEnd
    qint64 badRecords = 0;
    int readError = 0;      // errno of a read that failed; the file is not checked past goodEnd
};

MeasurementJournal::MeasurementJournal(QString path)
    : m_home(path), m_path(std::move(path)), m_consumed(kHeaderSize), m_pendingEnd(kHeaderSize), m_end(kHeaderSize),
      m_earlierRunEnd(kHeaderSize), m_checkedEnd(kHeaderSize)
{
}

MeasurementJournal::~MeasurementJournal()
{
    closeFile();
}

QString MeasurementJournal::PathFor(const QString &folder, const QString &databasePath)
{
    const QByteArray key = databasePath.toUtf8();
    const quint32 c = crc32(reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()));
    QString dir = folder;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("MeasurementJournal-%1.zj").arg(c, 8, 16, QLatin1Char('0'));
}

void MeasurementJournal::load()
{
    // Written by an earlier run beside an unreadable journal it could not
    // move: holds what that run could not store, used until it is empty.
    const QString successor = successorOf(m_home);
    if (!m_home.isEmpty() && QFileInfo::exists(successor)) {
        const bool homeThere = QFileInfo::exists(m_home) && !QFileInfo::exists(replayedMarkOf(m_home));
        if (homeThere && waitingIn(successor) == 0 && ::unlink(QFile::encodeName(successor).constData()) == 0) {
            // Nothing waits in it: the journal itself is what this start replays.
            syncFolderOf(successor);
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1 holds nothing to replay; removed, and %2 is "
                                               "replayed.")
                                    .arg(successor, m_home));
        } else {
            m_path = successor;
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1 is used in place of %2, which an earlier run "
                                               "could not read.")
                                    .arg(m_path, m_home));
            const qint64 behind = homeThere ? waitingIn(m_home) : 0;
            if (behind > 0) {
                AppLog::WriteAlways(QStringLiteral("Measurement journal %1 holds %2 operation(s) waiting; they are "
                                                   "replayed by a later start, once %3 is stored.")
                                        .arg(m_home)
                                        .arg(behind)
                                        .arg(m_path));
                tellWaitingBehind(m_home, behind, m_path);
            }
        }
    }
    tellOtherPaths(m_home);
    if (!QFileInfo::exists(m_path) || replayedBefore())
        return;
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        // A file that reads but cannot be written (read-only file, folder
        // or file system) is replayed all the same.
        if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY)
            m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            unreadable(error);
            return;
        }
        if (!takeOverReadOnly(error))
            return;
    }
    loadOpened();
}

// A mark beside the journal says its records were replayed from a copy
// while it could not be written: it is not replayed again. Removed when it
// can be; else left, and records go to its successor.
bool MeasurementJournal::replayedBefore()
{
    const QString mark = replayedMarkOf(m_path);
    if (!QFileInfo::exists(mark))
        return false;
    const QByteArray said = readSmallFile(mark);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    const QByteArray print = fd >= 0 ? fingerprintOf(fd) : QByteArray();
    if (fd >= 0)
        ::close(fd);
    if (print.isEmpty() || print != said) {
        // Not this file's mark (it was replaced since): the file is replayed.
        ::unlink(QFile::encodeName(mark).constData());
        return false;
    }
    if (::unlink(QFile::encodeName(m_path).constData()) == 0) {
        ::unlink(QFile::encodeName(mark).constData());
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: its records were replayed by an earlier run "
                                           "(%2 says so); removed.")
                                .arg(m_path, mark));
        return true;
    }
    AppLog::WriteAlways(QStringLiteral("Measurement journal %1: its records were replayed by an earlier run (%2 says "
                                       "so); it cannot be removed (%3) and is left as it is.")
                            .arg(m_path, mark, errorText(errno)));
    if (m_path == m_home)
        m_path = successorOf(m_home);
    else
        m_broken = true;
    return true;
}

// The journal reads but cannot be written. Its records that read go to its
// successor, a journal that can, to be replayed checked against the database
// (should a crash come before this file is set aside, they may be replayed
// again: nothing is stored twice). The file is then moved aside or, where it
// will not move, marked as replayed. Where no copy can be made, the file is
// replayed as it is, checked, and nothing is written to it. False when there
// is nothing more to load.
bool MeasurementJournal::takeOverReadOnly(int error)
{
    const QString was = m_path;
    const QByteArray print = fingerprintOf(m_fd);
    if (print.isEmpty()) {
        const int readError = errno;
        closeFile();
        unreadable(readError);
        return false;
    }
    const QString next = was == m_home ? successorOf(m_home) : QString();
    QString copyError;
    qint64 skipped = 0;
    const qint64 copied = next.isEmpty() || QFileInfo::exists(next) ? -1 : copyRecordsTo(next, &skipped, &copyError);
    const QString skippedText =
        skipped > 0 ? QStringLiteral(" (%1 record(s) that do not read skipped)").arg(skipped) : QString();
    if (copied < 0) {
        m_readOnly = true;
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1 cannot be written (%2), and its records cannot be "
                                           "moved to a journal that can (%3): they are replayed from it as it is, "
                                           "checked against the database, and nothing is written to it.")
                                .arg(was, errorText(error),
                                     copyError.isEmpty() ? QStringLiteral("%1 exists").arg(next) : copyError));
        tellNotWritable(was, errorText(error), (QFileInfo(was).size() - kHeaderSize) / kRecordSize, QString(),
                        errorText(error));
        return true;
    }
    closeFile();
    QString asideError;
    QString aside = freeAsideName(was, QStringLiteral("not-writable"));
    if (aside.isEmpty()) {
        asideError = errorText(EEXIST);
    } else if (::rename(QFile::encodeName(was).constData(), QFile::encodeName(aside).constData()) != 0) {
        asideError = errorText(errno);
        aside.clear();
    } else {
        syncFolderOf(aside);
    }
    QString then;
    if (!aside.isEmpty()) {
        then = QStringLiteral("it is kept as %1").arg(aside);
    } else {
        const QString mark = replayedMarkOf(was);
        const QString markError = writeSmallFile(mark, print);
        then = markError.isEmpty()
                 ? QStringLiteral("it cannot be moved (%1) and is left as it is, marked as replayed in %2")
                       .arg(asideError, mark)
                 : QStringLiteral("it cannot be moved (%1) nor marked as replayed (%2) and is left as it is: the "
                                  "next start replays it again, checked, nothing stored twice")
                       .arg(asideError, markError);
    }
    AppLog::WriteAlways(QStringLiteral("Measurement journal %1 cannot be written (%2); its %3 record(s)%4 are "
                                       "replayed from %5, checked against the database; %6.")
                            .arg(was, errorText(error))
                            .arg(copied)
                            .arg(skippedText, next, then));
    tellNotWritable(was, errorText(error), copied, aside, asideError);
    m_path = next;
    if (copied == 0) {
        ::unlink(QFile::encodeName(next).constData());
        return false;
    }
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        unreadable(errno);
        return false;
    }
    return true;
}

// Copies the records of the journal open read-only from its first uncommitted
// one on (all of them when its header does not read), those that read, into
// a new journal at path whose header marks them all to be replayed checked.
// The number copied, or -1.
qint64 MeasurementJournal::copyRecordsTo(const QString &path, qint64 *skipped, QString *error)
{
    const qint64 size = ::lseek(m_fd, 0, SEEK_END);
    qint64 from = kHeaderSize;
    unsigned char h[kHeaderSize];
    if (size >= kHeaderSize && ::pread(m_fd, h, kHeaderSize, 0) == kHeaderSize
        && magicOf(h) != Magic::Unknown && get<quint32>(h + 24) == crc32(h, 24) && onRecord(get<qint64>(h + 8)))
        from = get<qint64>(h + 8);
    const QByteArray part = QFile::encodeName(path + QStringLiteral(".part"));
    const int out = ::open(part.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = errorText(errno);
        return -1;
    }
    std::vector<unsigned char> in(size_t(kRecordSize * kScanRecords));
    std::vector<unsigned char> kept;
    qint64 end = kHeaderSize;
    qint64 copied = 0;
    int fault = 0;
    for (qint64 at = from; fault == 0 && size - at >= kRecordSize;) {
        const qint64 want = std::min<qint64>(qint64(in.size()), (size - at) / kRecordSize * kRecordSize);
        const ssize_t got = ::pread(m_fd, in.data(), size_t(want), at);
        if (got < kRecordSize) {
            fault = got < 0 ? errno : EIO;
            break;
        }
        const qint64 whole = qint64(got) / kRecordSize * kRecordSize;
        kept.clear();
        for (qint64 i = 0; i < whole; i += kRecordSize) {
            MeasurementOp op;
            quint64 seq;
            if (decode(in.data() + i, op, seq))
                kept.insert(kept.end(), in.begin() + i, in.begin() + i + kRecordSize);
            else
                ++*skipped;
        }
        if (!kept.empty() && ::pwrite(out, kept.data(), kept.size(), end) != ssize_t(kept.size()))
            fault = errno ? errno : EIO;
        end += qint64(kept.size());
        copied += qint64(kept.size()) / kRecordSize;
        at += whole;
    }
    unsigned char nh[kHeaderSize] = {};
    std::memcpy(nh, kMagicChecked, 8);
    put<qint64>(nh + 8, kHeaderSize);
    put<qint64>(nh + 16, end);
    put<quint32>(nh + 24, crc32(nh, 24));
    if (fault == 0 && (::pwrite(out, nh, kHeaderSize, 0) != kHeaderSize || ::fdatasync(out) != 0))
        fault = errno ? errno : EIO;
    ::close(out);
    if (fault == 0 && ::rename(part.constData(), QFile::encodeName(path).constData()) != 0)
        fault = errno;
    if (fault != 0) {
        ::unlink(part.constData());
        *error = errorText(fault);
        return -1;
    }
    syncFolderOf(path);
    return copied;
}

// Checks the records of the journal open at m_path and sets up their replay.
void MeasurementJournal::loadOpened()
{
    const qint64 size = ::lseek(m_fd, 0, SEEK_END);
    if (size < kHeaderSize) {
        // Cut short while it was being created, before it held a record.
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1 is shorter than its header (%2 byte(s)) and "
                                           "holds no record; removed.")
                                .arg(m_path)
                                .arg(size));
        remove();
        return;
    }

    unsigned char h[kHeaderSize];
    bool headerDamaged = ::pread(m_fd, h, kHeaderSize, 0) != kHeaderSize;
    bool checkedHeader = false;
    bool lostAnswer = false;
    qint64 consumed = kHeaderSize;
    qint64 second = kHeaderSize; // the pending group's end, or the end of the checked records
    if (!headerDamaged) {
        const Magic magic = magicOf(h);
        checkedHeader = magic == Magic::Checked || magic == Magic::LostAnswer;
        lostAnswer = magic == Magic::LostAnswer;
        headerDamaged = magic == Magic::Unknown || get<quint32>(h + 24) != crc32(h, 24);
        if (!headerDamaged) {
            consumed = get<qint64>(h + 8);
            second = get<qint64>(h + 16);
            // Offsets our writer never writes: the header is not to be trusted.
            headerDamaged = !onRecord(consumed) || !onRecord(second) || second < consumed;
        }
    }
    if (headerDamaged) {
        consumed = second = kHeaderSize;
        checkedHeader = false;
    }
    if (consumed >= size) {
        // Everything it held was committed, or it never held a record.
        if (headerDamaged)
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: its header does not read and it holds no "
                                               "record; removed.")
                                    .arg(m_path));
        remove();
        return;
    }

    const Scan s = scan(consumed, size);
    const qint64 tail = size - s.goodEnd;
    // A kill in the middle of an append leaves part of a record; anything
    // longer was written whole and damaged since.
    const bool tornTail = tail > 0 && tail < kRecordSize && s.readError == 0;
    const bool damaged = headerDamaged || !s.bad.empty() || (tail > 0 && !tornTail);
    QString aside;
    QString asideError;
    if (damaged) {
        aside = s.good > 0 ? keepAside(&asideError) : moveAside(&asideError);
        reportDamage(s, size, headerDamaged, aside, asideError);
        if (s.good == 0) {
            remove();
            return;
        }
    }
    if (tail > 0 && s.readError == 0 && !m_readOnly) {
        if (::ftruncate(m_fd, s.goodEnd) != 0 || ::fdatasync(m_fd) != 0)
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: cutting the damaged tail failed.").arg(m_path));
        if (tornTail)
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: damaged tail cut after %2 good record(s) "
                                               "(%3 byte(s) dropped).")
                                    .arg(m_path)
                                    .arg(s.good)
                                    .arg(tail));
    }
    m_end = s.goodEnd;
    m_earlierRunEnd = s.goodEnd;
    m_bad = s.bad;
    m_badRecords = s.badRecords;
    m_consumed = consumed;
    m_pendingEnd = consumed;
    if (m_readOnly) {
        // Nothing of the replay's progress can be written to it.
        m_checkedEnd = m_end;
        m_pendingEnd = m_consumed;
    } else if (headerDamaged) {
        // Replayed checked from the first record on; the header says so from
        // now on, so a kill in the middle does not forget it.
        m_checkedEnd = m_end;
        writeHeader(kHeaderSize, kHeaderSize);
    } else if (checkedHeader) {
        m_checkedEnd = std::min(second, m_end);
        m_lostAnswer = lostAnswer;
    } else {
        // What survives of a group marked as being committed.
        m_pendingEnd = std::min(second, m_end);
    }
    if (records() > 0)
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: %2 operation(s) to replay.").arg(m_path).arg(records()));
    else
        remove();
}

// Checks every record from offset from on, a bounded buffer at a time.
MeasurementJournal::Scan MeasurementJournal::scan(qint64 from, qint64 size)
{
    Scan s;
    s.goodEnd = from;
    std::vector<unsigned char> buf(size_t(kRecordSize * kScanRecords));
    qint64 badFrom = -1;
    qint64 at = from;
    while (size - at >= kRecordSize) {
        const qint64 want = std::min<qint64>(qint64(buf.size()), (size - at) / kRecordSize * kRecordSize);
        const ssize_t got = ::pread(m_fd, buf.data(), size_t(want), at);
        if (got < kRecordSize) {
            s.readError = got < 0 ? errno : EIO;
            break;
        }
        const qint64 whole = qint64(got) / kRecordSize * kRecordSize;
        for (qint64 i = 0; i < whole; i += kRecordSize) {
            MeasurementOp op;
            quint64 seq;
            if (!decode(buf.data() + i, op, seq)) {
                if (badFrom < 0)
                    badFrom = at + i;
                continue;
            }
            if (badFrom >= 0) {
                s.bad.emplace_back(badFrom, at + i);
                s.badRecords += (at + i - badFrom) / kRecordSize;
                badFrom = -1;
            }
            ++s.good;
            s.goodEnd = at + i + kRecordSize;
        }
        at += whole;
    }
    return s;
}

void MeasurementJournal::reportDamage(const Scan &s, qint64 size, bool headerDamaged, const QString &aside,
                                      const QString &asideError)
{
    std::vector<std::pair<qint64, qint64>> runs = s.bad;
    qint64 skipped = s.badRecords;
    if (s.readError != 0) {
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1 cannot be read past offset %2 (%3).")
                                .arg(m_path)
                                .arg(s.goodEnd)
                                .arg(errorText(s.readError)));
    } else if (size > s.goodEnd) {
        runs.emplace_back(s.goodEnd, size);
        skipped += (size - s.goodEnd + kRecordSize - 1) / kRecordSize;
    }
    qint64 bytes = 0;
    for (const auto &r : runs)
        bytes += r.second - r.first;
    QStringList parts;
    if (skipped > 0)
        parts << QStringLiteral("%1 record(s) that do not read skipped (%2 byte(s) at %3)")
                     .arg(skipped)
                     .arg(bytes)
                     .arg(runsText(runs));
    if (s.good == 0)
        parts << QStringLiteral("nothing in it reads");
    else if (headerDamaged)
        parts << QStringLiteral("its header does not read, so what was committed from it is not known: its records "
                                "are replayed checked against the database, none stored twice");
    if (s.good > 0)
        parts << QStringLiteral("%1 good record(s) to replay").arg(s.good);
    parts << (aside.isEmpty() ? QStringLiteral("the damaged file cannot be kept aside (%1)").arg(asideError)
                              : QStringLiteral("the damaged file is kept as %1").arg(aside));
    AppLog::WriteAlways(
        QStringLiteral("Measurement journal %1 is damaged: %2.").arg(m_path, parts.join(QStringLiteral("; "))));
    tellOperator(m_path, skipped, s.good == 0, headerDamaged, aside, asideError);
}

// A copy of the journal as it was found, for a person to look at; the
// journal itself goes on being replayed and written. The copy gets its name
// once it is whole, so a kill while copying leaves no cut copy under it.
QString MeasurementJournal::keepAside(QString *error)
{
    const QString aside = freeAsideName(m_path);
    if (aside.isEmpty()) {
        *error = errorText(EEXIST);
        return QString();
    }
    const QByteArray part = QFile::encodeName(aside + QStringLiteral(".part"));
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = errorText(errno);
        return QString();
    }
    std::vector<unsigned char> buf(size_t(1) << 20);
    int fault = 0;
    for (qint64 at = 0;;) {
        const ssize_t n = ::pread(m_fd, buf.data(), buf.size(), at);
        if (n <= 0) {
            fault = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && fault == 0;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w <= 0)
                fault = w < 0 ? errno : EIO;
            else
                done += w;
        }
        if (fault != 0)
            break;
        at += n;
    }
    if (fault == 0 && ::fdatasync(out) != 0)
        fault = errno;
    ::close(out);
    if (fault == 0 && ::rename(part.constData(), QFile::encodeName(aside).constData()) != 0)
        fault = errno;
    if (fault != 0) {
        ::unlink(part.constData());
        *error = errorText(fault);
        return QString();
    }
    syncFolderOf(aside);
    m_keptAside = true;
    return aside;
}

// Nothing in the journal reads: the file itself is kept aside.
QString MeasurementJournal::moveAside(QString *error)
{
    closeFile();
    const QString aside = freeAsideName(m_path);
    if (aside.isEmpty()) {
        *error = errorText(EEXIST);
        return QString();
    }
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0) {
        *error = errorText(errno);
        return QString();
    }
    syncFolderOf(aside);
    return aside;
}

// The journal cannot be opened or read (permissions, a failing disk): its
// records cannot be replayed, the file goes aside for a person and a fresh
// journal starts, at the same path or, where the file will not move, at its
// successor, so values past the memory bound still reach the disk.
void MeasurementJournal::unreadable(int error)
{
    const QString was = m_path;
    QString asideError;
    const QString aside = moveAside(&asideError);
    m_consumed = m_pendingEnd = m_end = m_earlierRunEnd = m_checkedEnd = kHeaderSize;
    m_lostAnswer = false;
    m_headerConsumed = -1;
    m_bad.clear();
    m_badRecords = 0;
    m_keptAside = false;
    m_readError = 0;
    if (aside.isEmpty()) {
        const QString successor = successorOf(m_home);
        if (m_path != successor && !QFileInfo::exists(successor))
            m_path = successor;
        else
            m_broken = true;
    }
    QString then;
    if (!aside.isEmpty())
        then = QStringLiteral("it is kept as %1 for a person to look at").arg(aside);
    else if (m_broken)
        then = QStringLiteral("it cannot be moved (%1) and is left as it is; no other journal can be started, values "
                              "past the memory limit stay in memory")
                   .arg(asideError);
    else
        then = QStringLiteral("it cannot be moved (%1) and is left as it is; new records go to %2")
                   .arg(asideError, m_path);
    AppLog::WriteAlways(QStringLiteral("Measurement journal %1 cannot be read (%2); its records are not replayed; %3.")
                            .arg(was, errorText(error), then));
    tellUnreadable(was, errorText(error), aside, asideError, m_broken ? QString() : m_path);
}

void MeasurementJournal::setAsideUnreadable()
{
    if (records() == 0) {
        // Every record left turned out not to read: each was kept and told.
        remove();
        return;
    }
    unreadable(m_readError != 0 ? m_readError : EIO);
}

void MeasurementJournal::commitUnknown(bool answerLost)
{
    // Only where the group's records were not replayed checked already: a
    // value found stored there may be an earlier run's.
    m_lostAnswer = answerLost && m_checkedEnd <= m_consumed;
    m_checkedEnd = std::max(m_checkedEnd, m_pendingEnd);
    m_pendingEnd = m_consumed;
    // Should the header not be written, the group is found pending at the
    // next start and resolved by a look at the database.
    if (m_fd >= 0)
        writeHeader(m_consumed, m_consumed);
}

void MeasurementJournal::replayAllChecked()
{
    if (m_fd < 0 || m_consumed < m_checkedEnd)
        return;
    AppLog::WriteAlways(QStringLiteral("Measurement journal %1: its first value waiting is stored already, so its mark "
                                       "of what was committed is behind; its %2 operation(s) are replayed checked "
                                       "against the database.")
                            .arg(m_path)
                            .arg(records()));
    m_checkedEnd = m_end;
    m_pendingEnd = m_consumed;
    m_lostAnswer = false;
    writeHeader(m_consumed, m_consumed);
}

qint64 MeasurementJournal::records() const
{
    return m_fd < 0 ? 0 : (m_end - m_consumed) / kRecordSize - m_badRecords;
}

bool MeasurementJournal::append(const std::vector<PendingOp> &ops)
{
    if (ops.empty())
        return true;
    if (m_broken || m_readOnly)
        return false;
    if (m_fd < 0 && !create())
        return false;
    std::vector<unsigned char> buf(ops.size() * size_t(kRecordSize));
    for (size_t i = 0; i < ops.size(); ++i)
        encode(ops[i].op, ops[i].seq, ops[i].wrote, buf.data() + i * size_t(kRecordSize));
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pwrite(m_fd, buf.data() + done, buf.size() - done, m_end + qint64(done));
        if (n <= 0) {
            failed(QStringLiteral("write"));
            // What did reach the file goes: the operations stay in memory and
            // are written again, and records left behind a shorter append
            // would be replayed twice at the next start.
            if (::ftruncate(m_fd, m_end) != 0)
                failed(QStringLiteral("cutting a partial write"));
            return false;
        }
        done += size_t(n);
    }
    if (::fdatasync(m_fd) != 0) {
        failed(QStringLiteral("flush"));
        return false;
    }
    m_end += qint64(buf.size());
    return true;
}

std::vector<PendingOp> MeasurementJournal::read(qint64 max)
{
    return readUpTo(max, m_end);
}

// Records from the first uncommitted one on, at most max and none at or past
// limit, skipping those that do not read. A group never runs past the end of
// the records to replay checked, so a whole group is replayed one way.
std::vector<PendingOp> MeasurementJournal::readUpTo(qint64 max, qint64 limit)
{
    std::vector<PendingOp> out;
    if (m_fd < 0)
        return out;
    const qint64 stop = std::min(limit, m_consumed < m_checkedEnd ? m_checkedEnd : m_end);
    std::vector<unsigned char> buf;
    qint64 at = m_consumed;
    while (qint64(out.size()) < max && at < stop) {
        qint64 runEnd = stop;
        bool inBad = false;
        for (const auto &r : m_bad) {
            if (r.second <= at)
                continue;
            if (r.first <= at) {
                at = r.second;
                inBad = true;
            } else {
                runEnd = std::min(runEnd, r.first);
            }
            break;
        }
        if (inBad)
            continue;
        const qint64 n = std::min((runEnd - at) / kRecordSize, max - qint64(out.size()));
        if (n <= 0)
            break;
        buf.resize(size_t(n * kRecordSize));
        const ssize_t got = ::pread(m_fd, buf.data(), buf.size(), at);
        if (got != ssize_t(buf.size())) {
            m_readError = got < 0 ? errno : EIO;
            break; // the caller sets the journal aside when nothing came
        }
        qint64 i = 0;
        for (; i < n; ++i) {
            PendingOp p;
            const qint64 offset = at + i * kRecordSize;
            if (!decode(buf.data() + i * kRecordSize, p.op, p.seq, &p.wrote)) {
                damagedSince(offset);
                break;
            }
            // Sequence numbers of an earlier run mean nothing in this one.
            if (offset < m_earlierRunEnd)
                p.seq = 0;
            if (offset < m_checkedEnd) {
                p.wrote = p.wrote || (m_lostAnswer && p.op.kind == MeasurementOp::Log);
                ReplayChecked(p.op);
            }
            out.push_back(std::move(p));
        }
        at += i * kRecordSize;
    }
    return out;
}

// The record at offset read when the journal was opened or written and does
// not now: the disk under it fails. The record is lost, the rest goes on.
void MeasurementJournal::damagedSince(qint64 offset)
{
    markBad(offset, offset + kRecordSize);
    QString aside;
    QString asideError;
    if (!m_keptAside)
        aside = keepAside(&asideError);
    QString kept;
    if (!aside.isEmpty())
        kept = QStringLiteral("; the file is kept as %1").arg(aside);
    else if (!asideError.isEmpty())
        kept = QStringLiteral("; the file cannot be kept aside (%1)").arg(asideError);
    AppLog::WriteAlways(QStringLiteral("Measurement journal %1: the record at offset %2 no longer reads; skipped%3.")
                            .arg(m_path)
                            .arg(offset)
                            .arg(kept));
    tellOperator(m_path, 1, false, false, aside, asideError);
}

void MeasurementJournal::markBad(qint64 from, qint64 to)
{
    m_bad.emplace_back(from, to);
    std::sort(m_bad.begin(), m_bad.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto &r : m_bad) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    m_bad.swap(merged);
    m_badRecords = 0;
    for (const auto &r : m_bad)
        m_badRecords += (r.second - r.first) / kRecordSize;
}

// The end of the count-th record that reads from the first uncommitted one on.
qint64 MeasurementJournal::offsetAfter(qint64 count) const
{
    qint64 at = m_consumed;
    for (const auto &r : m_bad) {
        if (r.second <= at)
            continue;
        const qint64 before = (r.first - at) / kRecordSize;
        if (count <= before)
            break;
        count -= before;
        at = r.second;
    }
    return at + count * kRecordSize;
}

bool MeasurementJournal::markPending(qint64 count)
{
    const qint64 end = offsetAfter(count);
    if (m_consumed < m_checkedEnd) {
        // Replayed checked, a group stores nothing twice even when a kill
        // makes it come again: only how far the replay got is written.
        if (m_headerConsumed != m_consumed && !writeHeader(m_consumed, m_consumed))
            return false;
        m_pendingEnd = end;
        return true;
    }
    return writeHeader(m_consumed, end);
}

void MeasurementJournal::committed()
{
    m_consumed = m_pendingEnd;
    // Runs that do not read right behind the group are passed over with it.
    auto past = m_bad.begin();
    for (; past != m_bad.end() && past->first <= m_consumed; ++past) {
        m_consumed = std::max(m_consumed, past->second);
        m_badRecords -= (past->second - past->first) / kRecordSize;
    }
    m_bad.erase(m_bad.begin(), past);
    m_pendingEnd = m_consumed;
    if (m_consumed >= m_checkedEnd)
        m_lostAnswer = false;
    if (m_consumed >= m_end)
        remove();
}

void MeasurementJournal::remove()
{
    if (m_readOnly) {
        // Replayed as it was: where it stays, a mark says so.
        const QByteArray print = m_fd >= 0 ? fingerprintOf(m_fd) : QByteArray();
        closeFile();
        m_readOnly = false;
        if (::unlink(QFile::encodeName(m_path).constData()) != 0 && !print.isEmpty()) {
            const QString error = writeSmallFile(replayedMarkOf(m_path), print);
            AppLog::WriteAlways(
                error.isEmpty()
                    ? QStringLiteral("Measurement journal %1 is replayed; it cannot be removed and is marked as "
                                     "replayed in %2.")
                          .arg(m_path, replayedMarkOf(m_path))
                    : QStringLiteral("Measurement journal %1 is replayed; it can be neither removed nor marked as "
                                     "replayed (%2): the next start replays it again, checked, nothing stored twice.")
                          .arg(m_path, error));
        }
    }
    closeFile();
    ::unlink(QFile::encodeName(m_path).constData());
    m_consumed = m_pendingEnd = m_end = m_earlierRunEnd = m_checkedEnd = kHeaderSize;
    m_lostAnswer = false;
    m_headerConsumed = -1;
    m_bad.clear();
    m_badRecords = 0;
}

std::vector<PendingOp> MeasurementJournal::pendingGroup()
{
    return readUpTo(std::numeric_limits<qint64>::max(), m_pendingEnd);
}

bool MeasurementJournal::create()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        failed(QStringLiteral("create"));
        return false;
    }
    m_end = kHeaderSize;
    if (!writeHeader(kHeaderSize, kHeaderSize)) {
        closeFile();
        return false;
    }
    // The new file's name must survive a crash as well.
    syncFolderOf(m_path);
    return true;
}

bool MeasurementJournal::writeHeader(qint64 consumed, qint64 pendingEnd)
{
    if (m_readOnly) {
        m_consumed = consumed;
        m_pendingEnd = pendingEnd;
        m_headerConsumed = consumed;
        return true;
    }
    const bool checked = consumed < m_checkedEnd;
    unsigned char h[kHeaderSize] = {};
    std::memcpy(h, !checked ? kMagic : m_lostAnswer ? kMagicLostAnswer : kMagicChecked, 8);
    put<qint64>(h + 8, consumed);
    put<qint64>(h + 16, checked ? m_checkedEnd : pendingEnd);
    put<quint32>(h + 24, crc32(h, 24));
    if (::pwrite(m_fd, h, kHeaderSize, 0) != kHeaderSize || ::fdatasync(m_fd) != 0) {
        failed(QStringLiteral("header write"));
        return false;
    }
    m_consumed = consumed;
    m_pendingEnd = pendingEnd;
    m_headerConsumed = consumed;
    return true;
}

void MeasurementJournal::failed(const QString &what)
{
    if (!m_failureLogged)
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: %2 failed (%3); values stay in memory.")
                                .arg(m_path, what, errorText(errno)));
    m_failureLogged = true;
}

void MeasurementJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

#include "MeasurementJournal.h"

#include "AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// --- CRC-32 (IEEE) --------------------------------------------------------------

quint32 crc32(const unsigned char *data, size_t size)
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
    quint32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}


// --- The journal file -------------------------------------------------------------
//
// Header (32 bytes): magic, the offset of the first record not yet committed,
// the end of the group being committed from it (equal when none is), CRC.
// Records (48 bytes each): kind, code, channel, date (Julian day) and time of
// day of the local date-time, edge, value, sequence number, CRC.

constexpr char kMagic[8] = {'Z', 'A', 'V', 'J', 'R', 'N', '0', '1'};
constexpr qint64 kHeaderSize = 32;
constexpr qint64 kRecordSize = 48;
constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();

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

void encode(const MeasurementOp &op, quint64 seq, unsigned char *r)
{
    std::memset(r, 0, kRecordSize);
    r[0] = op.kind;
    put<quint16>(r + 2, op.code);
    put<qint32>(r + 4, op.channel);
    const bool valid = op.time.isValid();
    put<qint64>(r + 8, valid ? op.time.date().toJulianDay() : kNoDate);
    put<qint32>(r + 16, valid ? op.time.time().msecsSinceStartOfDay() : 0);
    put<float>(r + 20, op.edge);
    put<double>(r + 24, op.value);
    put<quint64>(r + 32, seq);
    put<quint32>(r + 44, crc32(r, 44));
}

bool decode(const unsigned char *r, MeasurementOp &op, quint64 &seq)
{
    if (get<quint32>(r + 44) != crc32(r, 44))
        return false;
    if (r[0] < MeasurementOp::Log || r[0] > MeasurementOp::LogOnce)
        return false;
    op.kind = MeasurementOp::Kind(r[0]);
    op.code = get<quint16>(r + 2);
    op.channel = get<qint32>(r + 4);
    const qint64 jd = get<qint64>(r + 8);
    op.time = jd == kNoDate ? QDateTime()
                            : QDateTime(QDate::fromJulianDay(jd), QTime::fromMSecsSinceStartOfDay(get<qint32>(r + 16)));
    op.edge = get<float>(r + 20);
    op.value = get<double>(r + 24);
    seq = get<quint64>(r + 32);
    op.enqueuedMs = 0;
    return true;
}

} // namespace

MeasurementJournal::MeasurementJournal(QString path)
    : m_path(std::move(path)), m_consumed(kHeaderSize), m_pendingEnd(kHeaderSize), m_end(kHeaderSize),
      m_earlierRunEnd(kHeaderSize)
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
    if (!QFileInfo::exists(m_path))
        return;
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1 cannot be opened; it is left as it is.").arg(m_path));
        m_broken = true;
        return;
    }
    const qint64 size = ::lseek(m_fd, 0, SEEK_END);
    unsigned char h[kHeaderSize];
    if (size < kHeaderSize || ::pread(m_fd, h, kHeaderSize, 0) != kHeaderSize
        || std::memcmp(h, kMagic, 8) != 0 || get<quint32>(h + 24) != crc32(h, 24)) {
        // Without a sound header nothing tells what was committed: the
        // file is kept aside for a person to look at.
        closeFile();
        const QString aside = m_path + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1 has no valid header; moved to %2.").arg(m_path, aside));
        return;
    }
    m_consumed = get<qint64>(h + 8);
    m_pendingEnd = get<qint64>(h + 16);
    qint64 end = kHeaderSize;
    std::vector<unsigned char> buf(size_t(kRecordSize) * 4096);
    while (end < size) {
        const qint64 want = std::min<qint64>(qint64(buf.size()), size - end);
        const ssize_t got = ::pread(m_fd, buf.data(), size_t(want), end);
        if (got <= 0)
            break;
        qint64 i = 0;
        bool bad = false;
        for (; i + kRecordSize <= got; i += kRecordSize) {
            MeasurementOp op;
            quint64 seq;
            if (!decode(buf.data() + i, op, seq)) {
                bad = true;
                break;
            }
        }
        end += i;
        if (bad || i < got)
            break;
    }
    if (end < size) {
        if (::ftruncate(m_fd, end) != 0 || ::fdatasync(m_fd) != 0)
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: cutting the damaged tail failed.").arg(m_path));
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: damaged tail cut after %2 good record(s) "
                                           "(%3 byte(s) dropped).")
                                .arg(m_path)
                                .arg((end - kHeaderSize) / kRecordSize)
                                .arg(size - end));
    }
    m_end = end;
    m_earlierRunEnd = end;
    if (m_consumed < kHeaderSize || m_consumed > m_end || (m_consumed - kHeaderSize) % kRecordSize != 0)
        m_consumed = kHeaderSize;
    if (m_pendingEnd < m_consumed || m_pendingEnd > m_end)
        m_pendingEnd = m_consumed;
    if (records() > 0)
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: %2 operation(s) to replay.").arg(m_path).arg(records()));
    else
        remove();
}

qint64 MeasurementJournal::records() const
{
    return m_fd < 0 ? 0 : (m_end - m_consumed) / kRecordSize;
}

bool MeasurementJournal::append(const std::vector<PendingOp> &ops)
{
    if (ops.empty())
        return true;
    if (m_broken)
        return false;
    if (m_fd < 0 && !create())
        return false;
    std::vector<unsigned char> buf(ops.size() * size_t(kRecordSize));
    for (size_t i = 0; i < ops.size(); ++i)
        encode(ops[i].op, ops[i].seq, buf.data() + i * size_t(kRecordSize));
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pwrite(m_fd, buf.data() + done, buf.size() - done, m_end + qint64(done));
        if (n <= 0) {
            failed(QStringLiteral("write"));
            // A half-written record is cut by the next load; the end stays.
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

std::vector<PendingOp> MeasurementJournal::read(qint64 max) const
{
    std::vector<PendingOp> out;
    const qint64 n = std::min(max, records());
    std::vector<unsigned char> buf(size_t(n * kRecordSize));
    if (n == 0 || ::pread(m_fd, buf.data(), buf.size(), m_consumed) != ssize_t(buf.size()))
        return out;
    out.reserve(size_t(n));
    for (qint64 i = 0; i < n; ++i) {
        PendingOp p;
        if (!decode(buf.data() + i * kRecordSize, p.op, p.seq))
            break;
        // Sequence numbers of an earlier run mean nothing in this one.
        if (m_consumed + i * kRecordSize < m_earlierRunEnd)
            p.seq = 0;
        out.push_back(std::move(p));
    }
    return out;
}

// The records [consumed, consumed + count) are about to be committed.
bool MeasurementJournal::markPending(qint64 count)
{
    return writeHeader(m_consumed, m_consumed + count * kRecordSize);
}

void MeasurementJournal::committed()
{
    m_consumed = m_pendingEnd;
    if (m_consumed >= m_end)
        remove();
}

void MeasurementJournal::remove()
{
    closeFile();
    ::unlink(QFile::encodeName(m_path).constData());
    m_consumed = m_pendingEnd = m_end = m_earlierRunEnd = kHeaderSize;
}

std::vector<PendingOp> MeasurementJournal::pendingGroup() const
{
    return read((m_pendingEnd - m_consumed) / kRecordSize);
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
    const int dir = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool MeasurementJournal::writeHeader(qint64 consumed, qint64 pendingEnd)
{
    unsigned char h[kHeaderSize] = {};
    std::memcpy(h, kMagic, 8);
    put<qint64>(h + 8, consumed);
    put<qint64>(h + 16, pendingEnd);
    put<quint32>(h + 24, crc32(h, 24));
    if (::pwrite(m_fd, h, kHeaderSize, 0) != kHeaderSize || ::fdatasync(m_fd) != 0) {
        failed(QStringLiteral("header write"));
        return false;
    }
    m_consumed = consumed;
    m_pendingEnd = pendingEnd;
    return true;
}

void MeasurementJournal::failed(const QString &what)
{
    if (!m_failureLogged)
        AppLog::WriteAlways(QStringLiteral("Measurement journal %1: %2 failed (%3); values stay in memory.")
                                .arg(m_path, what, QString::fromLocal8Bit(std::strerror(errno))));
    m_failureLogged = true;
}

void MeasurementJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}



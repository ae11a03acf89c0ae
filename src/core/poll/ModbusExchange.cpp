#include "ModbusExchange.h"

#include "RtuLine.h"

#include "AppLog.h"

#include <QRandomGenerator>
#include <QStringList>

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often a wait looks at the stop check.
constexpr int SliceMs = 10;
constexpr int ReadHolding = 0x03;
constexpr int WriteSingle = 0x06;
constexpr int ExceptionBit = 0x80;
// MBAP length: unit id + PDU, at most 253 bytes of PDU.
constexpr int MinMbapLength = 3;
constexpr int MaxMbapLength = 254;

quint16 word(const quint8 *p)
{
    return quint16(p[0] << 8 | p[1]);
}

void putWord(quint8 *p, int value)
{
    p[0] = quint8(value >> 8);
    p[1] = quint8(value);
}

QString exceptionText(int code)
{
    return QStringLiteral("exception %1 (%2)").arg(code).arg(QString::fromLocal8Bit(modbus_strerror(MODBUS_ENOBASE + code)));
}

ModbusExchange::Result fail(ModbusExchange::Status status, ModbusExchange::Fault fault, const QString &detail)
{
    ModbusExchange::Result r;
    r.status = status;
    r.fault = fault;
    r.detail = detail;
    return r;
}

// A transaction id no recent exchange of this process used: a late answer
// a gateway hands to the next connection, or one a slave sends before it is
// asked, cannot carry it by chance of a restarted count.
quint16 nextTransactionId()
{
    static std::atomic<quint16> next{quint16(QRandomGenerator::system()->bounded(0x10000))};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Bytes read away before a request without a reply among them: a slave
// that sends this much unasked is not one to trust.
constexpr qint64 MaxStaleBytes = 64 * 1024;

// The longest an RTU frame can be: unit, 253 bytes of PDU, CRC.
constexpr int MaxRtuFrame = 256;
// The wait a line owes after an unanswered request, and the base of the
// horizon of the unit's late answer, are the request's own wait up to this:
// a device given a long wait does not hold its line for many seconds more.
constexpr int MaxOwedWaitMs = 1000;
// The lateness a unit has shown counts up to this: a frame read away long
// after its request may answer a later one that was never counted.
constexpr int MaxLateMs = 15000;
// Unanswered requests a line keeps, at most (a silent unit asked often).
constexpr qsizetype MaxOwed = 64;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

quint16 rtuCrc(const quint8 *frame, int size)
{
    return quint16(frame[size - 2] | frame[size - 1] << 8);
}

// The length of an RTU frame starting at p (left bytes there), told by its
// function code alone: 0 when no frame starts there, -1 when more bytes
// must come to tell.
int frameLength(const quint8 *p, int left)
{
    if (left < 2)
        return -1;
    const int function = p[1];
    if (function & ExceptionBit)
        return 5;
    switch (function) {
    case 1: case 2: case 3: case 4: {
        if (left < 3)
            return -1;
        const int length = 5 + p[2];
        return length <= MaxRtuFrame ? length : 0;
    }
    case 5: case 6: case 15: case 16:
        return 8;
    default:
        return 0;
    }
}

ModbusExchange::Result exception(int code)
{
    ModbusExchange::Result r = fail(ModbusExchange::Status::Exception, ModbusExchange::Fault::None, exceptionText(code));
    r.exceptionCode = code;
    return r;
}

} // namespace

ModbusExchange::ModbusExchange(modbus_t *context, Framing framing, int unit)
    : Context(context), Frame(framing), Unit(unit)
{
}

ModbusExchange::Shape ModbusExchange::ShapeOf(int function)
{
    switch (function) {
    case 1: case 2: case 3: case 4:
        return Shape::Counted;
    case 5: case 6: case 15: case 16:
        return Shape::Echo;
    default:
        return Shape::Unknown;
    }
}

QString ModbusExchange::Expect::What(int function) const
{
    if (registers > 0)
        return QStringLiteral("%1 registers").arg(registers);
    if (shape == Shape::Counted && bytes >= 0)
        return QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("function %1").arg(function);
}

quint16 ModbusExchange::Crc16(const quint8 *data, int size)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

ModbusExchange::Result ModbusExchange::ReadHoldingRegisters(int start, int count, quint16 *out, int timeMs)
{
    if (start < 0 || start > 0xFFFF || count < 1 || count > MaxReadRegisters)
        return fail(Status::Refused, Fault::None,
                    QStringLiteral("cannot ask %1 registers from %2").arg(count).arg(start));
    quint8 pdu[5];
    pdu[0] = ReadHolding;
    putWord(pdu + 1, start);
    putWord(pdu + 3, count);
    quint8 reply[MaxPdu];
    int size = 0;
    const Result r = Transact(pdu, int(sizeof pdu), 2 * count, count, reply, &size, timeMs);
    if (r.ok())
        for (int i = 0; i < count; ++i)
            out[i] = word(reply + 2 + 2 * i);
    return r;
}

ModbusExchange::Result ModbusExchange::WriteSingleRegister(int address, quint16 value, int timeMs)
{
    if (address < 0 || address > 0xFFFF)
        return fail(Status::Refused, Fault::None, QStringLiteral("cannot write register %1").arg(address));
    quint8 pdu[5];
    pdu[0] = WriteSingle;
    putWord(pdu + 1, address);
    putWord(pdu + 3, value);
    quint8 reply[MaxPdu];
    int size = 0;
    return Transact(pdu, int(sizeof pdu), -1, 0, reply, &size, timeMs);
}

ModbusExchange::Result ModbusExchange::Request(const QByteArray &pdu, QByteArray *reply, int timeMs, int expectedBytes)
{
    if (pdu.isEmpty() || pdu.size() > MaxPdu)
        return fail(Status::Refused, Fault::None, QStringLiteral("a request of %1 bytes").arg(pdu.size()));
    quint8 answer[MaxPdu];
    int size = 0;
    const Result r = Transact(reinterpret_cast<const quint8 *>(pdu.constData()), int(pdu.size()), expectedBytes, 0,
                              answer, &size, timeMs);
    if (r.ok() && reply)
        *reply = QByteArray(reinterpret_cast<const char *>(answer), size);
    return r;
}

struct ModbusExchange::RtuStale
{
    qint64 before = 0;   // bytes read away before the request
    QByteArray head;     // the first of them
    qint64 waitedMs = 0; // how long the line was waited for
    qint64 junk = 0;     // bytes before the reply that could not start it
    QByteArray junkHead;
    int late = 0;        // late answers to earlier requests among what was read away
    int lateUnit = 0;    // the first of them: its unit...
    qint64 lateMs = 0;   // ...and how long after its request it came
};

// Bytes read away, looked through for whole frames: each one a unit sent
// while it owed an answer is that answer, come late.
struct ModbusExchange::FrameScan
{
    QByteArray bytes;  // what does not make a whole frame yet
    bool hold = false; // kept, not looked through yet
};

ModbusExchange::Result ModbusExchange::Transact(const quint8 *pdu, int size, int expectedBytes, int registers,
                                                quint8 *reply, int *replySize, int timeMs)
{
    if (!Context || modbus_get_socket(Context) < 0)
        return fail(Status::LinkError, Fault::None, QStringLiteral("not connected"));
    const Shape shape = ShapeOf(pdu[0]);
    if (shape == Shape::Unknown)
        return fail(Status::Refused, Fault::None, QStringLiteral("no reply framing known for function %1").arg(pdu[0]));
    if (size < 5)
        return fail(Status::Refused, Fault::None,
                    QStringLiteral("a request of %1 bytes for function %2").arg(size).arg(pdu[0]));
    if (expectedBytes > MaxPdu - 2)
        return fail(Status::Refused, Fault::None, QStringLiteral("%1 bytes do not fit one reply").arg(expectedBytes));
    TimeMs = std::max(1, timeMs);
    const Expect expect{shape, expectedBytes, registers};
    if (Frame == Framing::Tcp)
        return TransactTcp(pdu, size, expect, reply, replySize, QDeadlineTimer(qint64(TimeMs), Qt::PreciseTimer));

    // Both frames on the line: unit and CRC around each PDU.
    const int replyPdu = shape == Shape::Echo ? 5 : 2 + std::max(0, expectedBytes);
    const qint64 onLine = qint64(size + 3 + replyPdu + 3) * CharUs;
    TimeMs += int((onLine + 999) / 1000);
    RtuStale stale;
    // The wait for the line to fall quiet is not the answer's: the deadline
    // starts when the request goes out.
    Result r = QuietLine(stale);
    if (r.ok())
        r = TransactRtu(pdu, size, expect, reply, replySize, QDeadlineTimer(qint64(TimeMs), Qt::PreciseTimer), stale);
    LogRtuStale(stale);
    return r;
}

struct ModbusExchange::Stale
{
    qint64 before = 0;   // bytes that waited before the request
    QByteArray head;     // the first of them
    int replies = 0;     // whole replies to other requests after it
    QList<int> ids;      // their transaction ids (the first few)
    quint16 asked = 0;
};

ModbusExchange::Result ModbusExchange::ReadAway(Stale &stale)
{
    const int fd = modbus_get_socket(Context);
    quint8 buffer[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const qsizetype keep = std::min<qsizetype>(n, 16 - stale.head.size());
            if (keep > 0)
                stale.head.append(reinterpret_cast<const char *>(buffer), keep);
            stale.before += n;
            if (stale.before > MaxStaleBytes)
                return fail(Status::BadReply, Fault::Other,
                            QStringLiteral("more than %1 bytes sent unasked").arg(MaxStaleBytes));
            continue;
        }
        if (n == 0)
            return fail(Status::LinkError, Fault::None, QStringLiteral("the slave closed the connection"));
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Result{Status::Ok, Fault::None, 0, QString()};
        return fail(Status::LinkError, Fault::None, QStringLiteral("read: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
}

void ModbusExchange::LogStale(const Stale &stale) const
{
    if (stale.before == 0 && stale.replies == 0)
        return;
    QStringList what;
    if (stale.before > 0)
        what << QStringLiteral("%1 bytes that waited before the request (%2%3)")
                    .arg(stale.before)
                    .arg(QString::fromLatin1(stale.head.toHex(' ')))
                    .arg(stale.before > stale.head.size() ? QStringLiteral(" …") : QString());
    if (stale.replies > 0) {
        QStringList ids;
        for (int id : stale.ids)
            ids << QString::number(id);
        if (stale.replies > stale.ids.size())
            ids << QStringLiteral("…");
        what << QStringLiteral("%1 (transaction id %2; asked %3)")
                    .arg(stale.replies == 1 ? QStringLiteral("a reply to another request")
                                            : QStringLiteral("%1 replies to other requests").arg(stale.replies),
                         ids.join(QStringLiteral(", ")))
                    .arg(stale.asked);
    }
    AppLog::Write(QStringLiteral("Modbus TCP %1: read away and not taken as an answer: %2")
                      .arg(PeerName.isEmpty() ? QStringLiteral("exchange") : PeerName, what.join(QStringLiteral("; "))));
}

ModbusExchange::Result ModbusExchange::TransactTcp(const quint8 *pdu, int size, const Expect &expect, quint8 *reply,
                                                   int *replySize, const QDeadlineTimer &deadline)
{
    const quint16 tid = nextTransactionId();
    Stale stale;
    stale.asked = tid;
    Result r = ReadAway(stale);
    if (r.ok())
        r = ExchangeTcp(tid, pdu, size, expect, reply, replySize, deadline, stale);
    LogStale(stale);
    return r;
}

ModbusExchange::Result ModbusExchange::ExchangeTcp(quint16 tid, const quint8 *pdu, int size, const Expect &expect,
                                                   quint8 *reply, int *replySize, const QDeadlineTimer &deadline,
                                                   Stale &stale)
{
    quint8 request[7 + MaxPdu];
    putWord(request, tid);
    putWord(request + 2, 0);        // protocol
    putWord(request + 4, size + 1); // unit id + PDU
    request[6] = quint8(Unit);
    std::memcpy(request + 7, pdu, std::size_t(size));
    Result r = Send(request, 7 + size, deadline);
    if (!r.ok())
        return r;

    quint8 header[7];
    int replyTid = 0;
    int protocol = 0;
    int length = 0;
    for (;;) {
        r = Receive(header, int(sizeof header), deadline);
        if (!r.ok()) {
            if (stale.replies > 0 && r.status == Status::TimedOut)
                r.detail += QStringLiteral("; a reply to another request (transaction id %1, asked %2) was read away")
                                .arg(stale.ids.value(0))
                                .arg(tid);
            return r;
        }
        replyTid = word(header);
        protocol = word(header + 2);
        length = word(header + 4);
        if (replyTid == tid || protocol != 0 || length < MinMbapLength || length > MaxMbapLength)
            break;
        // A whole reply to another request: read away, and the wait for
        // this one goes on.
        quint8 other[MaxMbapLength];
        r = Receive(other, length - 1, deadline);
        if (!r.ok())
            return r;
        if (stale.ids.size() < 4)
            stale.ids << replyTid;
        ++stale.replies;
    }
    const int unit = header[6];
    if (replyTid != tid)
        return fail(Status::BadReply, Fault::Other,
                    QStringLiteral("transaction id %1 in the reply, asked %2").arg(replyTid).arg(tid));
    if (protocol != 0)
        return fail(Status::BadReply, Fault::Other, QStringLiteral("protocol id %1 in the reply").arg(protocol));
    if (unit != Unit)
        return fail(Status::BadReply, Fault::Unit, QStringLiteral("unit id %1 in the reply, asked %2").arg(unit).arg(Unit));
    if (length < MinMbapLength || length > MaxMbapLength)
        return fail(Status::BadReply, Fault::Count, QStringLiteral("MBAP length %1 in the reply").arg(length));

    r = Receive(reply, length - 1, deadline);
    if (!r.ok())
        return r;
    const int function = reply[0];
    if (function == (pdu[0] | ExceptionBit)) {
        if (length != MinMbapLength)
            return fail(Status::BadReply, Fault::Count,
                        QStringLiteral("MBAP length %1 for an exception reply").arg(length));
        return exception(reply[1]);
    }
    if (function != pdu[0])
        return fail(Status::BadReply, Fault::Function,
                    QStringLiteral("function %1 in the reply, asked %2").arg(function).arg(pdu[0]));
    if (expect.shape == Shape::Counted) {
        const int bytes = reply[1];
        if (expect.bytes >= 0 && bytes != expect.bytes)
            return fail(Status::BadReply, Fault::Count,
                        QStringLiteral("byte count %1 for %2").arg(bytes).arg(expect.What(pdu[0])));
        if (length != MinMbapLength + bytes)
            return fail(Status::BadReply, Fault::Count,
                        QStringLiteral("MBAP length %1 for %2").arg(length).arg(expect.What(pdu[0])));
    } else {
        if (length != 1 + 5)
            return fail(Status::BadReply, Fault::Count,
                        QStringLiteral("MBAP length %1 for %2").arg(length).arg(expect.What(pdu[0])));
        if (std::memcmp(reply + 1, pdu + 1, 4) != 0)
            return fail(Status::BadReply, Fault::Other, QStringLiteral("the reply does not echo the request"));
    }
    // One request is out at a time: whatever follows the reply is not a
    // reply to anything, and a reply that runs on is not to be trusted.
    quint8 extra = 0;
    if (::recv(modbus_get_socket(Context), &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        return fail(Status::BadReply, Fault::Other,
                    QStringLiteral("bytes beyond the reply of %1").arg(expect.What(pdu[0])));
    *replySize = length - 1;
    return r;
}

int ModbusExchange::SilentMs() const
{
    const qint64 us = std::max<qint64>(qint64(CharUs) * 35 / 10, 1750);
    return int((us + 999) / 1000);
}

int ModbusExchange::ReadAwayRtu(int waitMs, RtuStale &stale, Result *error, FrameScan *scan)
{
    const int fd = modbus_get_socket(Context);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, std::max(0, waitMs));
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        *error = fail(Status::LinkError, Fault::None, QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return -1;
    }
    if (ready == 0)
        return 0;
    if (!(p.revents & POLLIN)) {
        *error = fail(Status::LinkError, Fault::None, QStringLiteral("the port failed while the line was read away"));
        return -1;
    }
    quint8 buffer[512];
    int total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const qsizetype keep = std::min<qsizetype>(n, 16 - stale.head.size());
            if (keep > 0)
                stale.head.append(reinterpret_cast<const char *>(buffer), keep);
            stale.before += n;
            total += int(n);
            if (scan)
                Scan(*scan, buffer, int(n), stale);
            if (stale.before > MaxStaleBytes) {
                *error = fail(Status::BadReply, Fault::Other,
                              QStringLiteral("more than %1 bytes sent unasked").arg(MaxStaleBytes));
                return -1;
            }
            if (n < qsizetype(sizeof buffer))
                return total;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return total;
        *error = fail(Status::LinkError, Fault::None,
                      n == 0 ? QStringLiteral("the port was closed")
                             : QStringLiteral("read: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return -1;
    }
}

void ModbusExchange::Scan(FrameScan &scan, const quint8 *data, int size, RtuStale &stale)
{
    const qint64 now = steadyMs();
    // Frames come one at a time: a few of them are all that can be owed.
    const qsizetype room = 4 * MaxRtuFrame - scan.bytes.size();
    if (size > 0 && room > 0)
        scan.bytes.append(reinterpret_cast<const char *>(data), std::min<qsizetype>(size, room));
    if (scan.hold)
        return;
    qsizetype from = 0;
    while (from < scan.bytes.size()) {
        const auto *p = reinterpret_cast<const quint8 *>(scan.bytes.constData()) + from;
        const int left = int(scan.bytes.size() - from);
        const int need = frameLength(p, left);
        if (need < 0 || (need > 0 && left < need))
            break; // more must come to tell
        if (need > 0 && rtuCrc(p, need) == Crc16(p, need - 2)) {
            LateAnswer(p[0], now, stale);
            from += need;
        } else {
            ++from; // no frame starts here
        }
    }
    scan.bytes.remove(0, from);
}

bool ModbusExchange::LateAnswer(int unit, qint64 atMs, RtuStale &stale)
{
    if (!Line)
        return false;
    for (qsizetype i = 0; i < Line->owed.size(); ++i) {
        const RtuLine::Owed &o = Line->owed.at(i);
        if (o.unit != unit)
            continue;
        // The slave serves its line in turn: this answers the oldest request
        // of the unit still unanswered.
        const qint64 late = std::min<qint64>(atMs - o.sentMs, MaxLateMs);
        int &shown = Line->lateMs[unit];
        shown = std::max(shown, int(late));
        if (stale.late++ == 0) {
            stale.lateUnit = unit;
            stale.lateMs = atMs - o.sentMs;
        }
        Line->owed.removeAt(i);
        return true;
    }
    return false;
}

void ModbusExchange::ReadOn(FrameScan &scan)
{
    RtuStale rest;
    Result error;
    const qint64 end = steadyMs() + TimeMs;
    while (steadyMs() < end && !Stopping() && ReadAwayRtu(SilentMs(), rest, &error, &scan) > 0) {
    }
}

qint64 ModbusExchange::OwedUntil() const
{
    qint64 until = 0;
    for (const RtuLine::Owed &o : std::as_const(Line->owed))
        if (o.unit == Unit)
            until = std::max(until, o.untilMs);
    return until;
}

qint64 ModbusExchange::DoubtedSince() const
{
    if (!Line || !WaitForQuiet)
        return 0;
    for (const RtuLine::Owed &o : std::as_const(Line->owed))
        if (o.unit == Unit)
            return o.sentMs;
    return 0;
}

ModbusExchange::Result ModbusExchange::QuietLine(RtuStale &stale)
{
    const Result ok{Status::Ok, Fault::None, 0, QString()};
    Result error;
    FrameScan scan;
    // Whatever waits now was sent before this request was asked.
    int got = ReadAwayRtu(0, stale, &error, &scan);
    if (got < 0)
        return error;
    if (!Line)
        return ok;
    qint64 now = steadyMs();
    const int silent = SilentMs();
    // Past its doubt an unanswered request is taken as lost.
    Line->owed.removeIf([now](const RtuLine::Owed &o) { return o.doubtMs <= now; });
    qint64 quietFrom = Line->quietFromMs;
    int quiet = Line->quietMs;
    qint64 talking = 0; // since when bytes come with no quiet between them
    if (got > 0) {
        quietFrom = now;
        quiet = std::max(quiet, silent);
        talking = now;
    }
    if (!WaitForQuiet) {
        // Not waited for here: the next user of the line waits instead.
        if (got > 0) {
            Line->quietFromMs = quietFrom;
            Line->quietMs = quiet;
        }
        return ok;
    }
    // The unit asked owes its answers till then, unless they come first.
    qint64 until = OwedUntil();
    if (quiet == 0 && until <= now)
        return ok;
    const qint64 start = now;
    // A line that keeps talking (a slave still dripping an answer, noise)
    // fails the exchange before anything is sent; an answer that comes late
    // and ends is waited out.
    const qint64 talkLimit = std::max(quiet, TimeMs);
    for (;;) {
        now = steadyMs();
        const qint64 end = std::max(quietFrom + quiet, until);
        if (now >= end)
            break;
        if (talking > 0 && now - talking >= talkLimit) {
            Line->quietFromMs = quietFrom;
            Line->quietMs = quiet;
            stale.waitedMs = now - start;
            return fail(Status::LineBusy, Fault::None,
                        QStringLiteral("the line did not fall quiet for %1 ms: bytes kept coming for %2 ms; the request "
                                       "was not sent")
                            .arg(quiet)
                            .arg(now - talking));
        }
        if (Stopping()) {
            stale.waitedMs = now - start;
            return fail(Status::Stopped, Fault::None, QStringLiteral("stopped"));
        }
        qint64 wait = std::min<qint64>(end - now, SliceMs);
        if (talking > 0)
            wait = std::min(wait, talking + talkLimit - now);
        got = ReadAwayRtu(int(std::max<qint64>(wait, 0)), stale, &error, &scan);
        if (got < 0) {
            stale.waitedMs = steadyMs() - start;
            return error;
        }
        if (got > 0) {
            // Something came: what a unit owed, or noise; once it ends the
            // line is the next request's.
            const qint64 at = steadyMs();
            if (talking == 0 || at - quietFrom >= quiet)
                talking = at;
            quietFrom = at;
            quiet = std::max(quiet, silent);
            until = OwedUntil();
        }
    }
    // What the unit still owes is past its horizon: doubted, no longer
    // waited for (see TransactRtu).
    Line->quietFromMs = 0;
    Line->quietMs = 0;
    stale.waitedMs = steadyMs() - start;
    return ok;
}

void ModbusExchange::Owe(qint64 sentMs, bool answered)
{
    if (!Line)
        return;
    const int wait = std::min(TimeMs, MaxOwedWaitMs);
    Line->quietFromMs = steadyMs();
    Line->quietMs = std::max(Line->quietMs, wait);
    if (answered)
        return;
    // Nothing of the unit's answer came: it may still come, later than the
    // wait the caller gave it, and at least as late as the unit has answered
    // before.
    const qint64 horizon = std::max<qint64>(TimeMs + 2 * qint64(wait), Line->lateMs.value(Unit) + wait);
    Line->owed.append(RtuLine::Owed{Unit, sentMs, sentMs + horizon, sentMs + 2 * horizon});
    if (Line->owed.size() > MaxOwed)
        Line->owed.removeFirst();
}

void ModbusExchange::LogRtuStale(const RtuStale &stale) const
{
    if (stale.before == 0 && stale.junk == 0 && stale.late == 0)
        return;
    QStringList what;
    if (stale.before > 0)
        what << QStringLiteral("%1 bytes before the request (%2%3)%4")
                    .arg(stale.before)
                    .arg(QString::fromLatin1(stale.head.toHex(' ')))
                    .arg(stale.before > stale.head.size() ? QStringLiteral(" …") : QString())
                    .arg(stale.waitedMs > 0 ? QStringLiteral(", the line waited for %1 ms").arg(stale.waitedMs)
                                            : QString());
    if (stale.junk > 0)
        what << QStringLiteral("%1 bytes before the reply that could not start it (%2%3)")
                    .arg(stale.junk)
                    .arg(QString::fromLatin1(stale.junkHead.toHex(' ')))
                    .arg(stale.junk > stale.junkHead.size() ? QStringLiteral(" …") : QString());
    if (stale.late > 0)
        what << QStringLiteral("%1 (unit %2, %3 ms after its request%4)")
                    .arg(stale.late == 1 ? QStringLiteral("a late answer to an earlier request")
                                         : QStringLiteral("%1 late answers to earlier requests").arg(stale.late))
                    .arg(stale.lateUnit)
                    .arg(stale.lateMs)
                    .arg(stale.late > 1 ? QStringLiteral(", the first") : QString());
    AppLog::Write(QStringLiteral("Modbus RTU %1: read away and not taken as an answer: %2")
                      .arg(PeerName.isEmpty() ? QStringLiteral("unit %1").arg(Unit) : PeerName, what.join(QStringLiteral("; "))));
}

ModbusExchange::Result ModbusExchange::TransactRtu(const quint8 *pdu, int size, const Expect &expect, quint8 *reply,
                                                   int *replySize, const QDeadlineTimer &deadline, RtuStale &stale)
{
    quint8 request[1 + MaxPdu];
    request[0] = quint8(Unit);
    std::memcpy(request + 1, pdu, std::size_t(size));
    ListenedMs = 0;
    // While the unit is doubted, its first frame may be an earlier request's
    // answer (see below).
    const qint64 doubtedSince = DoubtedSince();
    const qint64 sentMs = steadyMs();
    // libmodbus frames the request (CRC) and drives the line (RTS).
    if (modbus_send_raw_request(Context, request, size + 1) == -1) {
        Owe(sentMs, false);
        return fail(Status::LinkError, Fault::None,
                    QStringLiteral("send: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno))));
    }

    const int function = pdu[0];
    const int exceptional = function | ExceptionBit;
    // The bytes that came, searched for the reply: a frame of the unit
    // asked whose function, byte count (or echo) and CRC fit. Bytes that
    // cannot start it are passed over, and so is the late answer of another
    // unit that owes one; any other whole frame with a good CRC that does
    // not fit ends the exchange at once.
    quint8 buffer[4 * MaxRtuFrame];
    int n = 0;
    int scanFrom = 0;       // offsets before it cannot start a frame, whatever follows
    bool answered = false;  // a whole frame, or bytes that may start the unit's answer, came
    Result noted;           // the first frame of the unit that failed a check on its bytes alone
    noted.status = Status::Ok;
    const auto note = [&noted, &answered](Fault fault, const QString &detail) {
        answered = true;
        if (noted.status == Status::Ok)
            noted = fail(Status::BadReply, fault, detail);
    };
    const auto done = [&](const Result &r) {
        if (r.OutOfStep())
            Owe(sentMs, answered);
        return r;
    };
    // A whole frame of the unit that does not fit this request: while the
    // unit owes an earlier answer it is that answer, and this request's own
    // may still come behind it.
    const auto misfit = [&](const Result &r) {
        if (!LateAnswer(Unit, steadyMs(), stale))
            return done(r);
        Owe(sentMs, false);
        return r;
    };
    const auto passedOver = [&stale, &buffer](int count) {
        const qsizetype keep = std::min<qsizetype>(count, 16 - stale.junkHead.size());
        if (keep > 0)
            stale.junkHead.append(reinterpret_cast<const char *>(buffer), keep);
        stale.junk += count;
    };

    for (;;) {
        // The scan: the first offset that holds a whole frame decides.
        int open = -1;   // the first offset still waiting for bytes
        int found = -1, length = 0;
        for (int o = scanFrom; o < n && found < 0; ++o) {
            const quint8 *p = buffer + o;
            const int left = n - o;
            bool waits = false;
            if (p[0] == Unit && left < 2) {
                // The unit's address: its answer may be starting.
                answered = true;
                waits = true;
            } else if (p[0] == Unit && (p[1] == function || p[1] == exceptional)) {
                int need = 0;
                bool countFits = true;
                if (p[1] == exceptional) {
                    need = 5;
                } else if (expect.shape == Shape::Counted) {
                    if (left < 3) {
                        waits = true;
                    } else {
                        const int bytes = p[2];
                        need = 5 + bytes;
                        countFits = (expect.bytes < 0 || bytes == expect.bytes) && 2 + bytes <= MaxPdu;
                        if (!countFits)
                            note(Fault::Count, QStringLiteral("byte count %1 for %2").arg(bytes).arg(expect.What(function)));
                    }
                } else {
                    need = 8;
                }
                answered = true;
                if (!waits && left < need) {
                    waits = true;
                } else if (!waits) {
                    if (rtuCrc(p, need) != Crc16(p, need - 2)) {
                        note(Fault::Crc, QStringLiteral("CRC error in the reply"));
                    } else if (!countFits) {
                        stale.junk += o;
                        return misfit(fail(Status::BadReply, Fault::Count,
                                           QStringLiteral("byte count %1 for %2").arg(p[2]).arg(expect.What(function))));
                    } else if (p[1] != exceptional && expect.shape == Shape::Echo &&
                               std::memcmp(p + 2, pdu + 1, 4) != 0) {
                        stale.junk += o;
                        return misfit(fail(Status::BadReply, Fault::Other, QStringLiteral("the reply does not echo the request")));
                    } else {
                        found = o;
                        length = need;
                    }
                }
            } else {
                // A whole frame of another unit or function with a good CRC
                // is an answer, not noise: not this request's.
                const int need = frameLength(p, left);
                if (need < 0 || (need > 0 && left < need)) {
                    waits = true;
                } else if (need > 0 && rtuCrc(p, need) == Crc16(p, need - 2)) {
                    if (p[0] != Unit && LateAnswer(p[0], steadyMs(), stale)) {
                        // Another unit's late answer: read away, and the
                        // wait for this one goes on.
                        std::memmove(buffer + o, buffer + o + need, std::size_t(left - need));
                        n -= need;
                        --o;
                        continue;
                    }
                    // The line answered, if not as asked: what the unit may
                    // still send is waited for as after any wrong reply.
                    answered = true;
                    stale.junk += o;
                    if (p[0] != Unit)
                        return done(fail(Status::BadReply, Fault::Unit,
                                         QStringLiteral("slave %1 in the reply, asked %2").arg(p[0]).arg(Unit)));
                    return misfit(fail(Status::BadReply, Fault::Function,
                                       QStringLiteral("function %1 in the reply, asked %2").arg(p[1]).arg(function)));
                }
            }
            if (waits && open < 0)
                open = o;
        }
        if (found >= 0) {
            passedOver(found);
            const qint64 at = steadyMs();
            // One request is out at a time: bytes right behind the reply
            // mean it is not the only frame on its way, and nothing tells
            // which one answers this request. While the unit is doubted the
            // frame may be the late answer of its oldest unanswered request:
            // a slave serving its line in turn then answers this one behind
            // it, at the latest as late as that one came. So the line is
            // listened to that long before the frame is taken.
            FrameScan behind;
            behind.hold = true;
            Scan(behind, buffer + found + length, n - found - length, stale);
            bool more = n > found + length;
            if (!more) {
                int listen = SilentMs();
                if (doubtedSince > 0)
                    listen = std::max<qint64>(listen, std::min<qint64>(at - doubtedSince, MaxLateMs) +
                                                          std::min(TimeMs, MaxOwedWaitMs));
                Result error;
                RtuStale after;
                const qint64 end = at + listen;
                for (;;) {
                    const int got = ReadAwayRtu(int(std::clamp<qint64>(end - steadyMs(), 0, SliceMs)), after, &error,
                                                &behind);
                    if (got != 0) {
                        more = true;
                        break;
                    }
                    if (steadyMs() >= end)
                        break;
                    if (Stopping()) {
                        ListenedMs = int(steadyMs() - at);
                        return done(fail(Status::Stopped, Fault::None, QStringLiteral("stopped")));
                    }
                }
                ListenedMs = int(steadyMs() - at);
            }
            if (more && doubtedSince > 0) {
                // The first frame answered the oldest request the unit owed;
                // what came behind it answers the next ones in turn, this one
                // last. Whatever is left of them is owed still.
                LateAnswer(Unit, at, stale);
                Owe(sentMs, false);
                ReadOn(behind);
                behind.hold = false;
                Scan(behind, nullptr, 0, stale);
                return fail(Status::BadReply, Fault::Other,
                            QStringLiteral("a late answer to an earlier request came first (%1 ms after it), more "
                                           "right behind it")
                                .arg(at - doubtedSince));
            }
            behind.hold = false;
            Scan(behind, nullptr, 0, stale);
            if (more)
                return done(fail(Status::BadReply, Fault::Other,
                                 QStringLiteral("bytes right behind the reply of %1").arg(expect.What(function))));
            // Nothing came behind it: what the unit was doubted for is lost.
            if (doubtedSince > 0)
                Line->owed.removeIf([this](const RtuLine::Owed &o) { return o.unit == Unit; });
            const quint8 *frame = buffer + found;
            if (frame[1] == exceptional)
                return exception(frame[2]);
            *replySize = length - 3;
            std::memcpy(reply, frame + 1, std::size_t(*replySize));
            return Result{Status::Ok, Fault::None, 0, QString()};
        }
        scanFrom = open >= 0 ? open : n;

        // More bytes, up to the deadline.
        if (Stopping())
            return done(fail(Status::Stopped, Fault::None, QStringLiteral("stopped")));
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            passedOver(scanFrom);
            if (noted.status != Status::Ok)
                return done(noted);
            if (answered)
                return done(fail(Status::TimedOut, Fault::None,
                                 QStringLiteral("reply not complete within %1 ms").arg(TimeMs)));
            return done(fail(Status::TimedOut, Fault::None,
                             stale.junk > 0 ? QStringLiteral("no answer within %1 ms (%2 bytes that cannot start it)")
                                                  .arg(TimeMs)
                                                  .arg(stale.junk)
                                            : QStringLiteral("no answer within %1 ms").arg(TimeMs)));
        }
        if (n == int(sizeof buffer)) {
            // Offsets this far back would hold a whole frame by now: they
            // hold none.
            const int drop = n - MaxRtuFrame;
            passedOver(std::min(drop, scanFrom));
            std::memmove(buffer, buffer + drop, std::size_t(n - drop));
            n -= drop;
            scanFrom = std::max(0, scanFrom - drop);
        }
        const int fd = modbus_get_socket(Context);
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(SliceMs, left)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return done(fail(Status::LinkError, Fault::None,
                             QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        }
        if (ready == 0)
            continue;
        if (!(p.revents & POLLIN))
            return done(fail(Status::LinkError, Fault::None, QStringLiteral("the port failed while waiting for the reply")));
        const ssize_t got = ::read(fd, buffer + n, sizeof buffer - std::size_t(n));
        if (got > 0)
            n += int(got);
        else if (got == 0)
            return done(fail(Status::LinkError, Fault::None, QStringLiteral("the port was closed")));
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return done(fail(Status::LinkError, Fault::None,
                             QStringLiteral("read: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    }
}

ModbusExchange::Result ModbusExchange::Send(const quint8 *data, int size, const QDeadlineTimer &deadline)
{
    const int fd = modbus_get_socket(Context);
    int sent = 0;
    while (sent < size) {
        if (Stopping())
            return fail(Status::Stopped, Fault::None, QStringLiteral("stopped"));
        const ssize_t n = ::send(fd, data + sent, std::size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(Status::LinkError, Fault::None, QStringLiteral("send: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (deadline.hasExpired())
            return fail(Status::TimedOut, Fault::None, QStringLiteral("request not sent within %1 ms").arg(TimeMs));
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, int(std::min<qint64>(SliceMs, std::max<qint64>(0, deadline.remainingTime()))));
    }
    return Result{Status::Ok, Fault::None, 0, QString()};
}

ModbusExchange::Result ModbusExchange::Receive(quint8 *data, int size, const QDeadlineTimer &deadline)
{
    const int fd = modbus_get_socket(Context);
    int got = 0;
    while (got < size) {
        if (Stopping())
            return fail(Status::Stopped, Fault::None, QStringLiteral("stopped"));
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return fail(Status::TimedOut, Fault::None, got == 0 && size > 0
                                              ? QStringLiteral("no answer within %1 ms").arg(TimeMs)
                                              : QStringLiteral("reply not complete within %1 ms").arg(TimeMs));
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(SliceMs, left)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(Status::LinkError, Fault::None, QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        if (ready == 0)
            continue;
        if (!(p.revents & POLLIN))
            return fail(Status::LinkError, Fault::None, QStringLiteral("the connection failed while waiting for the reply"));
        const ssize_t n = ::read(fd, data + got, std::size_t(size - got));
        if (n > 0) {
            got += int(n);
        } else if (n == 0) {
            return fail(Status::LinkError, Fault::None, QStringLiteral("the slave closed the connection"));
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return fail(Status::LinkError, Fault::None, QStringLiteral("read: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
    }
    return Result{Status::Ok, Fault::None, 0, QString()};
}

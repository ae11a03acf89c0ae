#include "ModbusExchange.h"

#include "AppLog.h"

#include <QRandomGenerator>
#include <QStringList>

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
    if (Frame == Framing::Rtu) {
        // Both frames on the line: unit and CRC around each PDU.
        const int replyPdu = shape == Shape::Echo ? 5 : 2 + std::max(0, expectedBytes);
        const qint64 onLine = qint64(size + 3 + replyPdu + 3) * CharUs;
        TimeMs += int((onLine + 999) / 1000);
    }
    const QDeadlineTimer deadline(qint64(TimeMs), Qt::PreciseTimer);
    const Expect expect{shape, expectedBytes, registers};
    return Frame == Framing::Tcp ? TransactTcp(pdu, size, expect, reply, replySize, deadline)
                                 : TransactRtu(pdu, size, expect, reply, replySize, deadline);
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

ModbusExchange::Result ModbusExchange::TransactRtu(const quint8 *pdu, int size, const Expect &expect, quint8 *reply,
                                                   int *replySize, const QDeadlineTimer &deadline)
{
    // Whatever a slave sent late for an earlier request goes first.
    modbus_flush(Context);
    quint8 request[1 + MaxPdu];
    request[0] = quint8(Unit);
    std::memcpy(request + 1, pdu, std::size_t(size));
    // libmodbus frames the request (CRC) and drives the line (RTS).
    if (modbus_send_raw_request(Context, request, size + 1) == -1)
        return fail(Status::LinkError, Fault::None,
                    QStringLiteral("send: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno))));

    // unit, function, then the byte count and data, the echo or the
    // exception code, then the CRC; checked in this order as they come in.
    quint8 frame[1 + MaxPdu + 2];
    Result r = Receive(frame, 2, deadline);
    if (!r.ok())
        return r;
    if (frame[0] != Unit)
        return fail(Status::BadReply, Fault::Unit,
                    QStringLiteral("slave %1 in the reply, asked %2").arg(frame[0]).arg(Unit));
    const int function = frame[1];
    const bool exceptional = function == (pdu[0] | ExceptionBit);
    int total = 0;
    if (exceptional) {
        total = 5;
    } else if (function != pdu[0]) {
        return fail(Status::BadReply, Fault::Function,
                    QStringLiteral("function %1 in the reply, asked %2").arg(function).arg(pdu[0]));
    } else if (expect.shape == Shape::Counted) {
        r = Receive(frame + 2, 1, deadline);
        if (!r.ok())
            return r;
        const int bytes = frame[2];
        if ((expect.bytes >= 0 && bytes != expect.bytes) || 2 + bytes > MaxPdu)
            return fail(Status::BadReply, Fault::Count,
                        QStringLiteral("byte count %1 for %2").arg(bytes).arg(expect.What(pdu[0])));
        total = 3 + bytes + 2;
    } else {
        total = 8;
    }
    const int have = expect.shape == Shape::Counted && !exceptional ? 3 : 2;
    r = Receive(frame + have, total - have, deadline);
    if (!r.ok())
        return r;
    const quint16 crc = quint16(frame[total - 2] | frame[total - 1] << 8);
    if (crc != Crc16(frame, total - 2))
        return fail(Status::BadReply, Fault::Crc, QStringLiteral("CRC error in the reply"));
    if (exceptional)
        return exception(frame[2]);
    if (expect.shape == Shape::Echo && std::memcmp(frame + 2, pdu + 1, 4) != 0)
        return fail(Status::BadReply, Fault::Other, QStringLiteral("the reply does not echo the request"));
    *replySize = total - 3;
    std::memcpy(reply, frame + 1, std::size_t(*replySize));
    return r;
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

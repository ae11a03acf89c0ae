#include "ModbusExchange.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often a wait looks at the stop check.
constexpr int SliceMs = 10;
constexpr int ReadHolding = 0x03;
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

ModbusExchange::Result fail(ModbusExchange::Status status, const QString &detail)
{
    ModbusExchange::Result r;
    r.status = status;
    r.detail = detail;
    return r;
}

} // namespace

ModbusExchange::ModbusExchange(modbus_t *context, Framing framing, int unit)
    : Context(context), Frame(framing), Unit(unit)
{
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
    if (!Context || modbus_get_socket(Context) < 0)
        return fail(Status::LinkError, QStringLiteral("not connected"));
    if (start < 0 || start > 0xFFFF || count < 1 || count > MODBUS_MAX_READ_REGISTERS)
        return fail(Status::BadReply, QStringLiteral("cannot ask %1 registers from %2").arg(count).arg(start));
    TimeMs = std::max(1, timeMs);
    if (Frame == Framing::Rtu) {
        // request 8 bytes; reply unit, function, byte count, data, CRC
        const qint64 onLine = qint64(8 + 5 + 2 * count) * CharUs;
        TimeMs += int((onLine + 999) / 1000);
    }
    const QDeadlineTimer deadline(qint64(TimeMs), Qt::PreciseTimer);
    return Frame == Framing::Tcp ? ReadTcp(start, count, out, deadline) : ReadRtu(start, count, out, deadline);
}

ModbusExchange::Result ModbusExchange::ReadTcp(int start, int count, quint16 *out, const QDeadlineTimer &deadline)
{
    const quint16 tid = ++TransactionId;
    quint8 request[12];
    putWord(request, tid);
    putWord(request + 2, 0); // protocol
    putWord(request + 4, 6); // unit id + PDU
    request[6] = quint8(Unit);
    request[7] = ReadHolding;
    putWord(request + 8, start);
    putWord(request + 10, count);
    Result r = Send(request, int(sizeof request), deadline);
    if (!r.ok())
        return r;

    quint8 header[7];
    r = Receive(header, int(sizeof header), deadline);
    if (!r.ok())
        return r;
    const int replyTid = word(header);
    const int protocol = word(header + 2);
    const int length = word(header + 4);
    const int unit = header[6];
    if (replyTid != tid)
        return fail(Status::BadReply, QStringLiteral("transaction id %1 in the reply, asked %2").arg(replyTid).arg(tid));
    if (protocol != 0)
        return fail(Status::BadReply, QStringLiteral("protocol id %1 in the reply").arg(protocol));
    if (unit != Unit)
        return fail(Status::BadReply, QStringLiteral("unit id %1 in the reply, asked %2").arg(unit).arg(Unit));
    if (length < MinMbapLength || length > MaxMbapLength)
        return fail(Status::BadReply, QStringLiteral("MBAP length %1 in the reply").arg(length));

    quint8 pdu[MaxMbapLength];
    r = Receive(pdu, length - 1, deadline);
    if (!r.ok())
        return r;
    const int function = pdu[0];
    if (function == (ReadHolding | ExceptionBit)) {
        if (length != MinMbapLength)
            return fail(Status::BadReply, QStringLiteral("MBAP length %1 for an exception reply").arg(length));
        Result e = fail(Status::Exception, exceptionText(pdu[1]));
        e.exceptionCode = pdu[1];
        return e;
    }
    if (function != ReadHolding)
        return fail(Status::BadReply, QStringLiteral("function %1 in the reply, asked %2").arg(function).arg(ReadHolding));
    const int bytes = pdu[1];
    if (bytes != 2 * count)
        return fail(Status::BadReply, QStringLiteral("byte count %1 for %2 registers").arg(bytes).arg(count));
    if (length != MinMbapLength + 2 * count)
        return fail(Status::BadReply, QStringLiteral("MBAP length %1 for %2 registers").arg(length).arg(count));
    // One request is out at a time: whatever follows the reply is not a
    // reply to anything, and a reply that runs on is not to be trusted.
    quint8 extra = 0;
    if (::recv(modbus_get_socket(Context), &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        return fail(Status::BadReply, QStringLiteral("bytes beyond the reply of %1 registers").arg(count));
    for (int i = 0; i < count; ++i)
        out[i] = word(pdu + 2 + 2 * i);
    return r;
}

ModbusExchange::Result ModbusExchange::ReadRtu(int start, int count, quint16 *out, const QDeadlineTimer &deadline)
{
    // Whatever a slave sent late for an earlier request goes first.
    modbus_flush(Context);
    quint8 request[6];
    request[0] = quint8(Unit);
    request[1] = ReadHolding;
    putWord(request + 2, start);
    putWord(request + 4, count);
    // libmodbus frames the request (CRC) and drives the line (RTS).
    if (modbus_send_raw_request(Context, request, int(sizeof request)) == -1)
        return fail(Status::LinkError, QStringLiteral("send: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno))));

    // unit, function, byte count or exception code, data, CRC
    quint8 frame[3 + 2 * MODBUS_MAX_READ_REGISTERS + 2];
    Result r = Receive(frame, 2, deadline);
    if (!r.ok())
        return r;
    int size = 0;
    const int function = frame[1];
    if (function == (ReadHolding | ExceptionBit)) {
        size = 5;
    } else if (function == ReadHolding) {
        r = Receive(frame + 2, 1, deadline);
        if (!r.ok())
            return r;
        if (frame[2] != 2 * count)
            return fail(Status::BadReply, QStringLiteral("byte count %1 for %2 registers").arg(frame[2]).arg(count));
        size = 3 + 2 * count + 2;
    } else {
        return fail(Status::BadReply, QStringLiteral("function %1 in the reply, asked %2").arg(function).arg(ReadHolding));
    }
    const int have = function == ReadHolding ? 3 : 2;
    r = Receive(frame + have, size - have, deadline);
    if (!r.ok())
        return r;
    const quint16 crc = quint16(frame[size - 2] | frame[size - 1] << 8);
    if (crc != Crc16(frame, size - 2))
        return fail(Status::BadReply, QStringLiteral("CRC error in the reply"));
    if (frame[0] != Unit)
        return fail(Status::BadReply, QStringLiteral("slave %1 in the reply, asked %2").arg(frame[0]).arg(Unit));
    if (function != ReadHolding) {
        Result e = fail(Status::Exception, exceptionText(frame[2]));
        e.exceptionCode = frame[2];
        return e;
    }
    for (int i = 0; i < count; ++i)
        out[i] = word(frame + 3 + 2 * i);
    return r;
}

ModbusExchange::Result ModbusExchange::Send(const quint8 *data, int size, const QDeadlineTimer &deadline)
{
    const int fd = modbus_get_socket(Context);
    int sent = 0;
    while (sent < size) {
        if (Stopping())
            return fail(Status::Stopped, QStringLiteral("stopped"));
        const ssize_t n = ::send(fd, data + sent, std::size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(Status::LinkError, QStringLiteral("send: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (deadline.hasExpired())
            return fail(Status::TimedOut, QStringLiteral("request not sent within %1 ms").arg(TimeMs));
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, int(std::min<qint64>(SliceMs, std::max<qint64>(0, deadline.remainingTime()))));
    }
    return Result{Status::Ok, 0, QString()};
}

ModbusExchange::Result ModbusExchange::Receive(quint8 *data, int size, const QDeadlineTimer &deadline)
{
    const int fd = modbus_get_socket(Context);
    int got = 0;
    while (got < size) {
        if (Stopping())
            return fail(Status::Stopped, QStringLiteral("stopped"));
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return fail(Status::TimedOut, got == 0 && size > 0
                                              ? QStringLiteral("no answer within %1 ms").arg(TimeMs)
                                              : QStringLiteral("reply not complete within %1 ms").arg(TimeMs));
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(SliceMs, left)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(Status::LinkError, QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        if (ready == 0)
            continue;
        if (!(p.revents & POLLIN))
            return fail(Status::LinkError, QStringLiteral("the connection failed while waiting for the reply"));
        const ssize_t n = ::read(fd, data + got, std::size_t(size - got));
        if (n > 0) {
            got += int(n);
        } else if (n == 0) {
            return fail(Status::LinkError, QStringLiteral("the slave closed the connection"));
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return fail(Status::LinkError, QStringLiteral("read: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
    }
    return Result{Status::Ok, 0, QString()};
}

#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <functional>

typedef struct _modbus modbus_t;

// One function-3 exchange over a connected libmodbus context: the request
// goes out and the reply is read here, over the context's descriptor, under
// one deadline for the whole exchange. libmodbus 3.1.6 bounds only the wait
// for the first byte and each gap between bytes, so a slave that sends a
// byte every 450 ms holds a read for half a minute; and over TCP it takes a
// reply whatever its unit id or MBAP length says. Here a reply counts only
// when its unit id, transaction id (TCP), function, byte count, lengths and
// CRC (RTU) all match the request.
//
// Worker thread; the context stays the caller's (opened, closed and freed by
// it). After any result but Ok and Exception the link is out of step: close
// it before the next exchange.
class ModbusExchange
{
public:
    enum class Framing { Tcp, Rtu };
    enum class Status {
        Ok,
        Exception, // a well-formed exception reply
        TimedOut,  // no whole reply within the time
        BadReply,  // a reply that does not match the request
        LinkError, // the connection or port failed
        Stopped,   // abandoned because the caller is stopping
    };
    struct Result
    {
        Status status = Status::LinkError;
        int exceptionCode = 0;
        QString detail; // for the log, English
        bool ok() const { return status == Status::Ok; }
    };

    ModbusExchange(modbus_t *context, Framing framing, int unit);

    // Asked every few milliseconds while waiting; true abandons the exchange.
    void SetStopCheck(std::function<bool()> stop) { StopCheck = std::move(stop); }

    // Serial line: the microseconds one character takes on the line. Each
    // exchange then gets the time its request and reply take on the line on
    // top of timeMs, so that a long read at a low baud rate still fits.
    void SetCharTime(int microseconds) { CharUs = microseconds > 0 ? microseconds : 0; }

    // Reads count (1..125) holding registers from start into out, the whole
    // exchange within timeMs.
    Result ReadHoldingRegisters(int start, int count, quint16 *out, int timeMs);

    // The CRC of an RTU frame (low byte first on the line).
    static quint16 Crc16(const quint8 *data, int size);

private:
    Result ReadTcp(int start, int count, quint16 *out, const QDeadlineTimer &deadline);
    Result ReadRtu(int start, int count, quint16 *out, const QDeadlineTimer &deadline);
    Result Send(const quint8 *data, int size, const QDeadlineTimer &deadline);
    Result Receive(quint8 *data, int size, const QDeadlineTimer &deadline);
    bool Stopping() const { return StopCheck && StopCheck(); }

    modbus_t *Context;
    Framing Frame;
    int Unit;
    int TimeMs = 0;
    int CharUs = 0;
    quint16 TransactionId = 0;
    std::function<bool()> StopCheck;
};

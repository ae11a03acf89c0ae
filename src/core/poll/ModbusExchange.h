#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <functional>

struct RtuLine;
typedef struct _modbus modbus_t;

// The one door for every exchange with a device, polling and the device
// tools alike: the request goes out and the reply is read here, over a
// connected libmodbus context's descriptor, under one deadline for the whole
// exchange. libmodbus 3.1.6 bounds only the wait for the first byte and each
// gap between bytes, so a slave that sends a byte every 450 ms holds a read
// for half a minute; and over TCP it takes a reply whatever its unit id or
// MBAP length says. Here a reply counts only when its unit id, transaction
// id (TCP), function, byte count, lengths, CRC (RTU) and, for a write, its
// echo of the request all match.
//
// Over TCP a reply is taken only when it answers this request: transaction
// ids never repeat from one connection to the next (one counter for the
// process, from a random start), whatever waits on the socket before the
// request goes out is read away, and a whole reply to another request (a
// gateway handing on a late answer) is read away while the wait goes on.
// What was read away is logged, once per exchange.
//
// On a serial line, where no transaction id tells one answer from another, a
// frame is taken as the answer only when nothing else can have sent it.
// After a request whose answer was not taken, the line is read away until it
// has been quiet for that request's wait before the next request goes out,
// and a request to the unit that did not answer waits on until its late
// answer came or its horizon passed: twice that wait more, and at least as
// late as the unit has answered before (RtuLine, kept by the caller per
// line). A slave serves its line in turn, so the late frames of a unit
// answer its unanswered requests oldest first. Past the horizon such a
// request is doubted a while longer: the unit's next frame is taken only
// when nothing follows it for as long as it came after that request (plus
// the wait), the time in which the slave, had the frame been the late
// answer, would have answered the new request behind it; if something
// follows, neither is taken. A frame followed at once by more bytes is not
// trusted. Bytes before the reply that cannot start it (a stray byte on the
// line) are passed over, looking on for the unit address, and so is a late
// answer of another unit.
//
// Any thread, one exchange at a time; the context stays the caller's
// (opened, closed and freed by it). After any result but Ok and Exception
// the link is out of step: close it before the next exchange (OutOfStep).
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
        Refused,   // a request the door cannot ask; nothing was sent
        LineBusy,  // serial line: it did not fall quiet in time; nothing was sent
    };
    // Which check a BadReply failed, for callers that name it to the user.
    enum class Fault { None, Unit, Function, Count, Crc, Other };
    struct Result
    {
        Status status = Status::LinkError;
        Fault fault = Fault::None;
        int exceptionCode = 0;
        QString detail; // for the log, English
        bool ok() const { return status == Status::Ok; }
        // Bytes of this exchange may still be on their way.
        bool OutOfStep() const
        {
            return status != Status::Ok && status != Status::Exception && status != Status::Refused;
        }
    };

    // Limits of one request: registers of a read, bytes of a PDU.
    static constexpr int MaxReadRegisters = 125;
    static constexpr int MaxPdu = 253;

    ModbusExchange(modbus_t *context, Framing framing, int unit);

    // Asked every few milliseconds while waiting; true abandons the exchange.
    void SetStopCheck(std::function<bool()> stop) { StopCheck = std::move(stop); }

    // Who the exchange talks to, for the log ("127.0.0.1:502 unit 1").
    void SetPeerName(const QString &name) { PeerName = name; }

    // Serial line: the microseconds one character takes on the line. Each
    // exchange then gets the time its request and reply take on the line on
    // top of timeMs, so that a long read at a low baud rate still fits.
    void SetCharTime(int microseconds) { CharUs = microseconds > 0 ? microseconds : 0; }

    // Serial line: what the line owes from earlier exchanges, read before
    // the request goes out and updated after it. waitForQuiet false: the
    // request goes out without waiting for the line to fall quiet (every
    // try asks the same question, so a late answer to an earlier try answers
    // it as well); what this exchange leaves owing is still kept for the
    // next user of the line. Without a line only what waits on the line
    // before the request is read away.
    void SetLine(RtuLine *line, bool waitForQuiet = true)
    {
        Line = line;
        WaitForQuiet = waitForQuiet;
    }

    // Serial line: how long the last exchange listened after its reply for
    // more bytes (the line's quiet after a frame); time the caller means to
    // wait after an answer anyway.
    int ListenedAfterMs() const { return ListenedMs; }

    // Function 3: count (1..125) holding registers from start into out.
    Result ReadHoldingRegisters(int start, int count, quint16 *out, int timeMs);
    // Function 6: one holding register; the reply must echo the request.
    Result WriteSingleRegister(int address, quint16 value, int timeMs);
    // Any request whose reply the door can frame by its function code: the
    // reads (1 to 4) answer with a byte count and the data, the writes (5, 6,
    // 15, 16) echo the address and the value or quantity. pdu and *reply
    // start with the function code. expectedBytes >= 0: a read's reply must
    // carry exactly that byte count (the device memory asks by records, not
    // registers).
    Result Request(const QByteArray &pdu, QByteArray *reply, int timeMs, int expectedBytes = -1);

    // The CRC of an RTU frame (low byte first on the line).
    static quint16 Crc16(const quint8 *data, int size);

private:
    // How the reply to a function is framed: a byte count and the data
    // (reads), or an echo of the address and value or quantity (writes).
    enum class Shape { Counted, Echo, Unknown };
    struct Expect
    {
        Shape shape = Shape::Unknown;
        int bytes = -1;    // Counted: the byte count the reply must carry (-1 any)
        int registers = 0; // > 0: the register count, for messages
        QString What(int function) const;
    };
    static Shape ShapeOf(int function);

    // One whole exchange: the request PDU out, the reply PDU into reply
    // (MaxPdu bytes) and its size into *replySize.
    Result Transact(const quint8 *pdu, int size, int expectedBytes, int registers, quint8 *reply, int *replySize,
                    int timeMs);
    Result TransactTcp(const quint8 *pdu, int size, const Expect &expect, quint8 *reply, int *replySize,
                       const QDeadlineTimer &deadline);
    // What a TCP exchange read away and did not take as its answer.
    struct Stale;
    // What an RTU exchange read away before the request and before the reply.
    struct RtuStale;
    // Whole frames looked for among bytes read away.
    struct FrameScan;
    Result TransactRtu(const quint8 *pdu, int size, const Expect &expect, quint8 *reply, int *replySize,
                       const QDeadlineTimer &deadline, RtuStale &stale);
    // Before an RTU request: what waits on the line is read away, and the
    // line is read on until it has been quiet as long as it owes.
    Result QuietLine(RtuStale &stale);
    // Reads away what arrives within waitMs (0: what waits now); the bytes
    // read (0 for none), or -1 with *error set. scan: looked through for
    // the late answers of units that owe one.
    int ReadAwayRtu(int waitMs, RtuStale &stale, Result *error, FrameScan *scan = nullptr);
    // Adds bytes read away to scan; unless it holds them, every whole frame
    // with a good CRC in it goes to LateAnswer.
    void Scan(FrameScan &scan, const quint8 *data, int size, RtuStale &stale);
    // Reads on into scan until the line is quiet for a frame's silent
    // interval (at most the exchange's wait).
    void ReadOn(FrameScan &scan);
    // A whole frame of unit came at atMs that was not taken as an answer:
    // when the unit owes one, it answers its oldest unanswered request, and
    // the unit has shown that lateness. False when it owes none.
    bool LateAnswer(int unit, qint64 atMs, RtuStale &stale);
    // Serial line: till when the unit asked owes its answers (0: none).
    qint64 OwedUntil() const;
    // Serial line: when the oldest request of the unit asked whose answer
    // may still come (past its horizon) was sent; 0 when there is none or
    // the exchange does not wait for the line.
    qint64 DoubtedSince() const;
    // After an RTU request went out and its answer was not taken: what the
    // line owes now. answered: bytes that may be the unit's answer came.
    void Owe(qint64 sentMs, bool answered);
    // The silent interval that ends an RTU frame (3.5 characters, at least
    // 1.75 ms), in whole ms.
    int SilentMs() const;
    void LogRtuStale(const RtuStale &stale) const;
    // The request out and its reply in; replies to other requests are read
    // away into stale.
    Result ExchangeTcp(quint16 tid, const quint8 *pdu, int size, const Expect &expect, quint8 *reply, int *replySize,
                       const QDeadlineTimer &deadline, Stale &stale);
    Result Send(const quint8 *data, int size, const QDeadlineTimer &deadline);
    Result Receive(quint8 *data, int size, const QDeadlineTimer &deadline);
    // What waits on the socket before the request: read away into stale.
    Result ReadAway(Stale &stale);
    void LogStale(const Stale &stale) const;
    bool Stopping() const { return StopCheck && StopCheck(); }

    modbus_t *Context;
    Framing Frame;
    int Unit;
    int TimeMs = 0;
    int CharUs = 0;
    RtuLine *Line = nullptr;
    bool WaitForQuiet = true;
    int ListenedMs = 0;
    std::function<bool()> StopCheck;
    QString PeerName;
};

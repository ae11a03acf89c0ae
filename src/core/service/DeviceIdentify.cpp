#include "DeviceIdentify.h"

#include "model/lCP.h"
#include "poll/ModbusTcpLink.h"
#include "poll/PortSession.h"

DeviceIdentify::Outcome DeviceIdentify::OverRtu(lCP &slot, const QString &settingsFile, int slave)
{
    Outcome outcome;
    PortSession::Options options;
    options.slave = slave;
    options.waitMs = AnswerWaitMs;
    options.reopen = true;
    options.closeAfter = true;
    // Every try reads the same type code: a late answer to an earlier try
    // answers the next as well, so the tries do not wait for a quiet line.
    options.waitForQuiet = false;
    for (int i = 0; i < Tries; ++i) {
        // One session per try: a failed read closes the port, and the next
        // try starts from a freshly opened one.
        PortSession session(slot, settingsFile, options);
        if (!session.IsOpen()) {
            outcome.result = i == 0 ? Result::PortError : Result::NoAnswer;
            outcome.why = session.Error();
            return outcome;
        }
        quint16 words[2] = {0, 0};
        const ModbusExchange::Result r = session.ReadHolding(0, 2, words);
        if (r.ok()) {
            outcome.result = Result::Found;
            outcome.typeId = words[0];
            return outcome;
        }
        outcome.result = Result::NoAnswer;
        outcome.why = r.detail;
    }
    return outcome;
}

DeviceIdentify::Outcome DeviceIdentify::OverTcp(const QString &host, const QString &portText, int unit)
{
    Outcome outcome;
    bool ok = false;
    const int port = portText.trimmed().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
        outcome.why = QStringLiteral("TCP port \"%1\" outside 1..65535").arg(portText);
        return outcome;
    }
    if (unit < 0 || unit > 255) {
        outcome.why = QStringLiteral("unit %1 outside 0..255").arg(unit);
        return outcome;
    }
    ModbusTcpLink link;
    for (int i = 0; i < Tries; ++i) {
        // A try that left the connection out of step starts on a new one:
        // a late answer must not pass for the next try's.
        if (!link.IsOpen() && !link.Open(host, port, unit, AnswerWaitMs, &outcome.why)) {
            outcome.result = i == 0 ? Result::PortError : Result::NoAnswer;
            return outcome;
        }
        quint16 words[2] = {0, 0};
        const ModbusExchange::Result r = link.Exchange().ReadHoldingRegisters(0, 2, words, AnswerWaitMs);
        if (r.ok()) {
            outcome.result = Result::Found;
            outcome.typeId = words[0];
            return outcome;
        }
        outcome.result = Result::NoAnswer;
        outcome.why = r.detail;
        if (r.OutOfStep())
            link.Close();
    }
    return outcome;
}

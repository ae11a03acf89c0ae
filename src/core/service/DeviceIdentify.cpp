#include "DeviceIdentify.h"

#include "model/lCP.h"
#include "poll/PortSession.h"

#include <modbus.h>

#include <cerrno>

namespace {

QString modbusError(int error)
{
    return QString::fromLocal8Bit(modbus_strerror(error));
}

} // namespace

DeviceIdentify::Outcome DeviceIdentify::OverRtu(lCP &slot, const QString &settingsFile, int slave)
{
    Outcome outcome;
    PortSession::Options options;
    options.slave = slave;
    options.waitMs = AnswerWaitMs;
    options.reopen = true;
    options.closeAfter = true;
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
        int error = 0;
        if (session.ReadHolding(0, 2, words, &error)) {
            outcome.result = Result::Found;
            outcome.typeId = words[0];
            return outcome;
        }
        outcome.result = Result::NoAnswer;
        outcome.why = modbusError(error);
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
    const QByteArray address = host.trimmed().toLatin1();
    modbus_t *context = modbus_new_tcp(address.constData(), port);
    if (!context) {
        outcome.why = modbusError(errno);
        return outcome;
    }
    modbus_set_slave(context, unit);
    if (modbus_connect(context) == -1) {
        outcome.why = modbusError(errno);
        modbus_free(context);
        return outcome;
    }
    modbus_set_response_timeout(context, 0, AnswerWaitMs * 1000);
    outcome.result = Result::NoAnswer;
    for (int i = 0; i < Tries; ++i) {
        quint16 words[2] = {0, 0};
        if (modbus_read_registers(context, 0, 2, words) == 2) {
            outcome.result = Result::Found;
            outcome.typeId = words[0];
            break;
        }
        outcome.why = modbusError(errno);
        // A late answer must not pass for the next try's.
        modbus_flush(context);
    }
    modbus_close(context);
    modbus_free(context);
    return outcome;
}

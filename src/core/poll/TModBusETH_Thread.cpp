#include "TModBusETH_Thread.h"

#include "ModbusReadPlan.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>

TModBusETH_Thread::TModBusETH_Thread(RunContext &run, QObject *parent)
    : TModBusWorker(run, run.EthRing, &TLDevice::EthRequestPending, QStringLiteral("ModBusETH"), parent)
{
}

TModBusETH_Thread::~TModBusETH_Thread()
{
    stopAndWait();
}

int TModBusETH_Thread::PortNumber(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

bool TModBusETH_Thread::UnitInRange(int unit) const
{
    // Gateways and TCP-native devices answer unit 255 or 0 as well.
    return unit >= 0 && unit <= 255;
}

PollOutcome TModBusETH_Thread::Serve(const PollRequest &request)
{
    PollOutcome outcome;
    std::vector<TLChannel *> channels;
    std::vector<ModbusReadPlan::Channel> layout;
    outcome.result = Prepare(request, channels, layout, outcome.detail);
    if (outcome.result != PollOutcome::Reply)
        return outcome;
    TLDevice *device = request.device;
    const auto socketError = [&outcome](const QString &detail) {
        outcome.result = PollOutcome::SocketError;
        outcome.detail = detail;
        return outcome;
    };

    const int port = PortNumber(device->ETH_Port);
    if (port == 0)
        return socketError(QStringLiteral("TCP port \"%1\" is not a number 1..65535").arg(device->ETH_Port));
    // libmodbus takes dotted IPv4 addresses only.
    const QByteArray address = device->ETH_IP.trimmed().toLatin1();
    in_addr parsed{};
    if (address.isEmpty() || inet_pton(AF_INET, address.constData(), &parsed) != 1)
        return socketError(QStringLiteral("\"%1\" is not an IPv4 address").arg(device->ETH_IP));
    modbus_t *context = modbus_new_tcp(address.constData(), port);
    if (!context)
        return socketError(QStringLiteral("no TCP context: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno))));
    // Bounds the connect.
    const int waitMs = WaitMs(device);
    SetResponseTimeout(context, waitMs);
    if (modbus_connect(context) == -1) {
        const int e = errno;
        modbus_free(context);
        return socketError(QStringLiteral("connect to %1:%2: %3")
                               .arg(QString::fromLatin1(address))
                               .arg(port)
                               .arg(QString::fromLocal8Bit(modbus_strerror(e))));
    }
    // One connection per request: closed and freed whatever the result.
    const std::unique_ptr<modbus_t, void (*)(modbus_t *)> connection(context, [](modbus_t *c) {
        modbus_close(c);
        modbus_free(c);
    });

    ModbusExchange exchange(context, ModbusExchange::Framing::Tcp, device->RS_ADDRESS);
    exchange.SetStopCheck([this] { return Stopping(); });
    ReadChannels(exchange, request, channels, layout, waitMs, outcome);
    if (!outcome.ok())
        LogRequest(request, QStringLiteral("read: %1").arg(outcome.detail));
    return outcome;
}

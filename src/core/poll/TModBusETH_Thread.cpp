/*
 * Serves one Modbus TCP poll request. Prepare checks the request and builds the channel list and
 * register layout. The device's port text is parsed, and a new connection is opened for the
 * device's RS_ADDRESS with the device's wait. ReadChannels then fills the outcome through that
 * connection's exchange, and the link closes when Serve returns.
 */
#include "TModBusETH_Thread.h"

#include "ModbusReadPlan.h"
#include "ModbusTcpLink.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"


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
    // Only base-10 text counts: "502" gives 502, while "0x1F6" or "70000" gives 0, which no valid
    // port can be.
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
        // Returns a copy of the outcome marked SocketError.
        return outcome;
    };

    const int port = PortNumber(device->ETH_Port);
    if (port == 0)
        return socketError(QStringLiteral("TCP port \"%1\" is not a number 1..65535").arg(device->ETH_Port));
    const int waitMs = WaitMs(device);
    // One connection per request: closed whatever the result.
    ModbusTcpLink link;
    QString why;
    if (!link.Open(device->ETH_IP, port, device->RS_ADDRESS, waitMs, &why))
        return socketError(why);
    ModbusExchange &exchange = link.Exchange();
    // Lets a stopping worker abandon the read instead of waiting out its time-out.
    exchange.SetStopCheck([this] { return Stopping(); });
    ReadChannels(exchange, request, channels, layout, waitMs, outcome);
    // Only read failures are logged here; refusals returned earlier are not.
    if (!outcome.ok())
        LogRequest(request, QStringLiteral("read: %1").arg(outcome.detail));
    return outcome;
}

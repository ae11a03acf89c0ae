#include "TModBusETH_Thread.h"

#include "ModbusReadPlan.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>

TModBusETH_Thread::TModBusETH_Thread(RunContext &run, QObject *parent)
    : TModBusWorker(run, run.EthRing, &TLDevice::EthRequestPending, QStringLiteral("ModBusETH"), parent)
{
}

TModBusETH_Thread::~TModBusETH_Thread()
{
    stopAndWait();
    WhileHandingBack(); // never left open, but be sure
}

void TModBusETH_Thread::WhileHandingBack()
{
    if (Connection) {
        modbus_close(Connection);
        modbus_free(Connection);
        Connection = nullptr;
    }
}

int TModBusETH_Thread::PortNumber(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

PollOutcome TModBusETH_Thread::Serve(const PollRequest &request)
{
    PollOutcome outcome;
    std::vector<TLChannel *> channels;
    ModbusReadPlan plan;
    outcome.result = Prepare(request, channels, plan);
    if (outcome.result != PollOutcome::Reply)
        return outcome;
    TLDevice *device = request.device;

    const int port = PortNumber(device->ETH_Port);
    if (port == 0) {
        LogRequest(request, QStringLiteral("bad TCP port \"%1\"").arg(device->ETH_Port));
        outcome.result = PollOutcome::SocketError;
        return outcome;
    }
    // libmodbus takes dotted IPv4 addresses only.
    const QByteArray address = device->ETH_IP.trimmed().toLatin1();
    in_addr parsed{};
    if (address.isEmpty() || inet_pton(AF_INET, address.constData(), &parsed) != 1) {
        LogRequest(request, QStringLiteral("bad IP address \"%1\"").arg(device->ETH_IP));
        outcome.result = PollOutcome::SocketError;
        return outcome;
    }
    modbus_t *context = modbus_new_tcp(address.constData(), port);
    if (!context) {
        const int e = errno;
        LogRequest(request, QStringLiteral("no TCP context: %1").arg(QString::fromLocal8Bit(modbus_strerror(e))));
        outcome.result = PollOutcome::SocketError;
        return outcome;
    }
    // Also bounds the connect.
    SetResponseTimeout(context, device->WaitInterval);
    modbus_set_slave(context, device->RS_ADDRESS);
    if (modbus_connect(context) == -1) {
        const int e = errno;
        LogRequest(request, QStringLiteral("connect to %1:%2: %3")
                                .arg(QString::fromLatin1(address))
                                .arg(port)
                                .arg(QString::fromLocal8Bit(modbus_strerror(e))));
        modbus_free(context);
        outcome.result = PollOutcome::SocketError;
        return outcome;
    }
    // Closed and freed while the result is being handed back, whatever it is.
    Connection = context;

    std::vector<quint16> buffer;
    int error = 0;
    const bool ok = ReadAll(context, plan, buffer, &error, &outcome.reads);
    if (!ok) {
        LogRequest(request, QStringLiteral("read: %1").arg(QString::fromLocal8Bit(modbus_strerror(error))));
        outcome.result = PollOutcome::NoAnswer;
        return outcome;
    }
    outcome.answerTime = QDateTime::currentDateTime();
    FillValues(outcome, channels, plan, buffer);
    outcome.result = PollOutcome::Reply;
    return outcome;
}

#include "DeviceLink.h"

#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/PortSession.h"
#include "poll/TModBusETH_Thread.h"

#include <modbus.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

QString modbusError(int error)
{
    return QString::fromLocal8Bit(modbus_strerror(error));
}

void setWait(modbus_t *context, int waitMs)
{
    const int ms = std::max(1, waitMs);
    modbus_set_response_timeout(context, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
}

} // namespace

DeviceLink::Target DeviceLink::TargetFor(RunContext &run, TLDevice *device, const QString &settingsFile)
{
    Target target;
    if (!device)
        return target;
    target.slave = device->RS_ADDRESS;
    target.waitMs = device->WaitInterval > 0 ? device->WaitInterval : 500;
    target.settingsFile = settingsFile;
    if (device->GetKind() == TLDevice::Kind::Com) {
        target.kind = Kind::Com;
        target.slot = BindDevicePort(run, device);
    } else if (device->GetKind() == TLDevice::Kind::Ethernet) {
        target.kind = Kind::Ethernet;
        target.ip = device->ETH_IP.trimmed();
        target.port = TModBusETH_Thread::PortNumber(device->ETH_Port);
    }
    return target;
}

DeviceLink::DeviceLink(const Target &target, ILampView *lamps) : m_target(target), m_lamps(lamps)
{
}

DeviceLink::~DeviceLink()
{
    CloseTcp();
}

void DeviceLink::CloseTcp()
{
    if (!m_tcp)
        return;
    modbus_close(m_tcp);
    modbus_free(m_tcp);
    m_tcp = nullptr;
}

void DeviceLink::Release()
{
    if (m_target.kind == Kind::Ethernet) {
        CloseTcp();
        return;
    }
    if (!m_target.slot)
        return;
    // The context is freed only by the holder of the lock.
    std::lock_guard<std::mutex> guard(m_target.slot->Lock);
    m_target.slot->CloseContext();
}

DeviceLink::Result DeviceLink::TryCom(const std::function<bool(modbus_t *, int *)> &call)
{
    if (!m_target.slot) {
        m_error = QStringLiteral("no port slot");
        return Result::PortError;
    }
    PortSession::Options options;
    options.slave = m_target.slave;
    options.waitMs = m_target.waitMs;
    options.keepOpen = m_target.keepPortOpen;
    PortSession session(*m_target.slot, m_target.settingsFile, options);
    if (!session.IsOpen()) {
        m_error = session.Error();
        return Result::PortError;
    }
    int error = 0;
    bool ok = false;
    if (m_lamps)
        m_lamps->TxLamp();
    // The session holds the lock and gives the context to the call.
    ok = session.Use([&](modbus_t *context) { return call(context, &error); });
    if (!ok) {
        m_error = modbusError(error);
        return Result::NoAnswer;
    }
    if (m_lamps)
        m_lamps->RxLamp();
    return Result::Ok;
}

DeviceLink::Result DeviceLink::TryEthernet(const std::function<bool(modbus_t *, int *)> &call)
{
    if (!m_tcp) {
        const QByteArray address = m_target.ip.toLatin1();
        in_addr parsed{};
        if (address.isEmpty() || inet_pton(AF_INET, address.constData(), &parsed) != 1) {
            m_error = QStringLiteral("bad IP address \"%1\"").arg(m_target.ip);
            return Result::PortError;
        }
        if (m_target.port <= 0) {
            m_error = QStringLiteral("bad TCP port");
            return Result::PortError;
        }
        m_tcp = modbus_new_tcp(address.constData(), m_target.port);
        if (!m_tcp) {
            m_error = modbusError(errno);
            return Result::PortError;
        }
        setWait(m_tcp, m_target.waitMs); // also bounds the connect
        modbus_set_slave(m_tcp, m_target.slave);
        if (modbus_connect(m_tcp) == -1) {
            m_error = QStringLiteral("connect to %1:%2: %3")
                          .arg(m_target.ip)
                          .arg(m_target.port)
                          .arg(modbusError(errno));
            CloseTcp();
            return Result::PortError;
        }
    }
    if (m_lamps)
        m_lamps->TxLamp();
    int error = 0;
    if (!call(m_tcp, &error)) {
        m_error = modbusError(error);
        // A late answer must not pass for the next exchange's.
        CloseTcp();
        return Result::NoAnswer;
    }
    if (m_lamps)
        m_lamps->RxLamp();
    return Result::Ok;
}

DeviceLink::Result DeviceLink::Try(const std::function<bool(modbus_t *, int *)> &call)
{
    return m_target.kind == Kind::Com ? TryCom(call) : TryEthernet(call);
}

DeviceLink::Result DeviceLink::WithTries(int tries, const std::function<bool(modbus_t *, int *)> &call)
{
    Result result = Result::NoAnswer;
    for (int i = 0; i < std::max(1, tries); ++i) {
        if (i > 0 && m_betweenTries)
            m_betweenTries();
        result = Try(call);
        if (result != Result::NoAnswer)
            break; // done, or the port cannot be opened at all
    }
    if (result == Result::Ok)
        m_error.clear();
    return result;
}

DeviceLink::Result DeviceLink::ReadRegisters(int address, int count, quint16 *values, int tries)
{
    if (address < 0 || address > 0xFFFF || count < 1 || count > MODBUS_MAX_READ_REGISTERS || !values) {
        m_error = modbusError(EINVAL);
        return Result::NoAnswer;
    }
    return WithTries(tries, [&](modbus_t *context, int *error) {
        if (modbus_read_registers(context, address, count, values) == count)
            return true;
        *error = errno;
        return false;
    });
}

DeviceLink::Result DeviceLink::WriteRegister(int address, quint16 value, int tries)
{
    if (address < 0 || address > 0xFFFF) {
        m_error = modbusError(EINVAL);
        return Result::NoAnswer;
    }
    return WithTries(tries, [&](modbus_t *context, int *error) {
        if (modbus_write_register(context, address, value) == 1)
            return true;
        *error = errno;
        return false;
    });
}

DeviceLink::Result DeviceLink::RawRequest(const QByteArray &pdu, QByteArray &reply, int tries)
{
    if (pdu.isEmpty() || pdu.size() > MODBUS_MAX_PDU_LENGTH) {
        m_error = modbusError(EINVAL);
        return Result::NoAnswer;
    }
    QByteArray request;
    request.append(char(m_target.slave));
    request.append(pdu);
    return WithTries(tries, [&](modbus_t *context, int *error) {
        quint8 answer[MODBUS_MAX_ADU_LENGTH];
        if (modbus_send_raw_request(context, reinterpret_cast<const uint8_t *>(request.constData()),
                                    int(request.size())) == -1) {
            *error = errno;
            return false;
        }
        const int n = modbus_receive_confirmation(context, answer);
        if (n == -1) {
            *error = errno;
            return false;
        }
        // Header (slave byte, or the TCP one) and the RTU checksum off.
        const int header = modbus_get_header_length(context);
        const int trailer = m_target.kind == Kind::Com ? 2 : 0;
        if (n < header + trailer + 1) {
            *error = EMBBADDATA;
            return false;
        }
        reply = QByteArray(reinterpret_cast<const char *>(answer) + header, n - header - trailer);
        return true;
    });
}

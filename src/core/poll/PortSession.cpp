#include "PortSession.h"

#include "TModBusRTU_Thread.h"
#include "model/lCP.h"

#include <QThread>

#include <modbus.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int FirstSlaveAddress = 1;
constexpr int LastSlaveAddress = 247;

void portDelay(int ms)
{
    if (ms > 0)
        QThread::msleep(unsigned(std::min(ms, TModBusRTU_Thread::MaxPortDelayMs)));
}

} // namespace

PortSession::PortSession(lCP &slot, const QString &settingsFile, const Options &options)
    : m_slot(slot), m_lock(slot.Lock), m_options(options)
{
    if (options.slave < FirstSlaveAddress || options.slave > LastSlaveAddress) {
        m_error = QStringLiteral("slave address %1 outside %2..%3")
                      .arg(options.slave)
                      .arg(FirstSlaveAddress)
                      .arg(LastSlaveAddress);
        return;
    }
    if (options.reopen || !m_slot.Opened || !m_slot.Context) {
        m_slot.CloseContext();
        m_slot.LoadSettings(settingsFile);
        const QString path = m_slot.DevicePath(settingsFile);
        if (path.isEmpty()) {
            const QString why = ComPorts::NoPathReason(m_slot.GetNumber(), settingsFile);
            m_error = why.isEmpty() ? QStringLiteral("%1 has no device").arg(m_slot.GetPortName())
                                    : QStringLiteral("%1: %2").arg(m_slot.GetPortName(), why);
            return;
        }
        if (m_slot.OpenContext(path, options.slave, options.waitMs, &m_error) != lCP::OpenOk) {
            m_slot.CloseContext();
            return;
        }
    }
    const int ms = std::max(1, options.waitMs);
    modbus_set_response_timeout(m_slot.Context, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
    modbus_set_slave(m_slot.Context, options.slave);
    m_open = true;
}

PortSession::~PortSession()
{
    if (!m_open)
        return;
    if (m_failed || m_options.closeAfter || (!m_slot.KeepPortOpen && !m_options.keepOpen))
        m_slot.CloseContext();
    else if (m_exchanged)
        portDelay(m_slot.ASDelay);
}

bool PortSession::Exchange(int *error, const std::function<int(modbus_t *)> &call)
{
    if (!m_open || !m_slot.Context) {
        if (error)
            *error = ENOTCONN;
        return false;
    }
    portDelay(m_slot.BSDelay);
    m_exchanged = true;
    // The port is shared: bytes of an exchange another user cut short (a
    // stop in the middle of a poll) must not pass for this one's answer.
    modbus_flush(m_slot.Context);
    if (call(m_slot.Context) == -1) {
        if (error)
            *error = errno;
        // A late answer must not pass for the next exchange's.
        m_failed = true;
        m_slot.CloseContext();
        m_open = false;
        return false;
    }
    return true;
}

bool PortSession::ReadHolding(int address, int count, quint16 *values, int *error)
{
    if (address < 0 || address > 0xFFFF || count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
        if (error)
            *error = EINVAL;
        return false;
    }
    return Exchange(error, [&](modbus_t *context) {
        return modbus_read_registers(context, address, count, values) == count ? count : -1;
    });
}

bool PortSession::WriteRegister(int address, quint16 value, int *error)
{
    if (address < 0 || address > 0xFFFF) {
        if (error)
            *error = EINVAL;
        return false;
    }
    return Exchange(error, [&](modbus_t *context) { return modbus_write_register(context, address, value); });
}

bool PortSession::Use(const std::function<bool(modbus_t *)> &call)
{
    return Exchange(nullptr, [&](modbus_t *context) { return call(context) ? 0 : -1; });
}

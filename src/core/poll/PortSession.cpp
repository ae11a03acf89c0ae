/*
 * Gives callers other than the RTU worker a locked stretch of RTU exchanges with one slave. The
 * member initialiser takes the slot's lock, which is held for the session's whole life. The
 * constructor checks the slave address and opens or reuses the slot's context, setting m_open only
 * when both succeed. Run configures a fresh ModbusExchange like the worker's for each call and
 * records whether an exchange ran, how long it listened and whether it left the line out of step.
 * The destructor then either closes the port or waits the rest of the slot's after-send delay.
 */
#include "PortSession.h"

#include "TModBusRTU_Thread.h"
#include "model/lCP.h"

#include "ProgramClose.h"

#include <QThread>

#include <algorithm>

namespace {

constexpr int FirstSlaveAddress = 1;
constexpr int LastSlaveAddress = 247;

void portDelay(int ms)
{
    // Zero or negative delays are skipped; longer ones are clamped to MaxPortDelayMs.
    if (ms > 0)
        QThread::msleep(unsigned(std::min(ms, TModBusRTU_Thread::MaxPortDelayMs)));
}

} // namespace

PortSession::PortSession(lCP &slot, const QString &settingsFile, const Options &options)
    : m_slot(slot), m_lock(slot.Lock), m_options(options)
{
    // A bad address fails before the port is touched; m_open stays false.
    if (options.slave < FirstSlaveAddress || options.slave > LastSlaveAddress) {
        m_error = QStringLiteral("slave address %1 outside %2..%3")
                      .arg(options.slave)
                      .arg(FirstSlaveAddress)
                      .arg(LastSlaveAddress);
        return;
    }
    // The settings are reloaded after closing, so a reopen uses the port's current path and
    // parameters.
    if (options.reopen || !m_slot.Opened || !m_slot.Context) {
        m_slot.CloseContext();
        m_slot.LoadSettings(settingsFile);
        const QString path = m_slot.DevicePath(settingsFile);
        if (path.isEmpty()) {
            const QString why = ComPorts::NoPathReason(m_slot.GetNumber(), settingsFile);
            // An empty reason falls back to a plain "has no device" message.
            m_error = why.isEmpty() ? QStringLiteral("%1 has no device").arg(m_slot.GetPortName())
                                    : QStringLiteral("%1: %2").arg(m_slot.GetPortName(), why);
            return;
        }
        // OpenContext fills m_error; the context is closed again so the slot is not left half
        // open.
        if (m_slot.OpenContext(path, &m_error) != lCP::OpenOk) {
            m_slot.CloseContext();
            return;
        }
    }
    m_open = true;
}

PortSession::~PortSession()
{
    if (!m_open)
        return;
    // Unless the port is closed, the rest of ASDelay is waited: ASDelay 50 after an exchange that
    // listened 20 ms waits 30 ms; one that listened 50 or more waits nothing.
    if (m_failed || m_options.closeAfter || (!m_slot.KeepPortOpen && !m_options.keepOpen))
        m_slot.CloseContext();
    else if (m_exchanged)
        portDelay(m_slot.ASDelay - m_listened); // the last exchange listened that long already
}

PortSession::Result PortSession::Run(const Call &call)
{
    // A session that never opened, or whose context an out-of-step exchange closed, answers every
    // call with this result.
    if (!m_open || !m_slot.Context) {
        Result r;
        r.detail = QStringLiteral("not connected");
        return r;
    }
    portDelay(m_slot.BSDelay);
    // Set before the call, so the after-send delay applies even when the exchange fails.
    m_exchanged = true;
    ModbusExchange exchange(m_slot.Context, ModbusExchange::Framing::Rtu, m_options.slave);
    exchange.SetCharTime(m_slot.Port.CharTimeUs());
    exchange.SetLine(&m_slot.Line, m_options.waitForQuiet);
    exchange.SetPeerName(QStringLiteral("%1 unit %2").arg(m_slot.GetPortName()).arg(m_options.slave));
    // A close without questions does not wait out a device's answer wait
    // (seconds, for some): the exchange is abandoned at once.
    exchange.SetStopCheck([] { return ProgramClose::Asked(); });
    const Result r = call(exchange, std::max(1, m_options.waitMs));
    m_listened = exchange.ListenedAfterMs();
    // With m_open cleared, later calls in this session fail at once and the destructor leaves the
    // port alone.
    if (r.OutOfStep()) {
        // Opened afresh for the next exchange; the line keeps what it owes.
        m_failed = true;
        m_slot.CloseContext();
        m_open = false;
    }
    return r;
}

PortSession::Result PortSession::ReadHolding(int address, int count, quint16 *values)
{
    // The lambda captures by reference; Run calls it before returning, so the arguments are still
    // alive.
    return Run([&](ModbusExchange &exchange, int timeMs) {
        return exchange.ReadHoldingRegisters(address, count, values, timeMs);
    });
}

PortSession::Result PortSession::WriteRegister(int address, quint16 value)
{
    return Run([&](ModbusExchange &exchange, int timeMs) { return exchange.WriteSingleRegister(address, value, timeMs); });
}

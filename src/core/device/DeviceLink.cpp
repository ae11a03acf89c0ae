/*
 * Turns a device's settings into a Target, then carries out Modbus register reads, writes and raw
 * requests on it, either through the COM slot it shares with polling or through a TCP connection
 * the link keeps. Each public request checks its arguments first. WithTries then repeats Try up to
 * the asked count, asking the may-try hook before each try and running the between-tries hook
 * after each failed try that is followed by another. Try blinks the lamps and runs TryCom or
 * TryEthernet off the GUI thread. The last failure's text stays in m_error until a success clears
 * it.
 */
#include "DeviceLink.h"

#include "model/RunContext.h"
#include "model/SlotLock.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/PortSession.h"
#include "poll/TModBusETH_Thread.h"

#include "OffGuiRun.h"

#include <algorithm>

// A null device gives the default Target: kind Com with a null slot, which TryCom refuses as a
// port error. A device that is neither COM nor Ethernet also keeps kind Com and a null slot. A
// WaitInterval of 0 or less falls back to 500 ms.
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
        // The run context is kept as owner so that Release can hand it to SlotLock together with
        // the slot.
        target.slot = BindDevicePort(run, device);
        target.owner = &run;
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

DeviceLink::~DeviceLink() = default;

// An Ethernet link closes only its own TCP connection, and a Com link with no slot has nothing to
// give back.
void DeviceLink::Release()
{
    if (m_target.kind == Kind::Ethernet) {
        m_tcp.Close();
        return;
    }
    if (!m_target.slot)
        return;
    // The context is freed only by the holder of the lock, which a poll
    // exchange may hold for a while: the caller does not wait for it.
    SlotLock::CloseWhenFree(*m_target.slot, m_target.owner);
}

// A new PortSession is made for each try. Failing to open it gives PortError, which WithTries does
// not try again; a failed exchange gives NoAnswer, which it does.
DeviceLink::Result DeviceLink::TryCom(const Call &call)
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
    // The session holds the lock and closes the port after an exchange
    // that left the line out of step.
    const ModbusExchange::Result r = session.Run(call);
    if (!r.ok()) {
        m_error = r.detail;
        return Result::NoAnswer;
    }
    return Result::Ok;
}

DeviceLink::Result DeviceLink::TryEthernet(const Call &call)
{
    // The connection is opened at the first try and again after any close; a failed Open leaves
    // its reason in m_error through the pointer.
    if (!m_tcp.IsOpen() && !m_tcp.Open(m_target.ip, m_target.port, m_target.slave, m_target.waitMs, &m_error))
        return Result::PortError;
    // The bound is kept at least 1 ms even for a Target built by hand with a wait of zero or less.
    const ModbusExchange::Result r = call(m_tcp.Exchange(), std::max(1, m_target.waitMs));
    if (!r.ok()) {
        m_error = r.detail;
        // A late answer must not pass for the next exchange's.
        if (r.OutOfStep())
            m_tcp.Close();
        return Result::NoAnswer;
    }
    return Result::Ok;
}

DeviceLink::Result DeviceLink::Try(const Call &call)
{
    if (m_lamps)
        m_lamps->TxLamp();
    // Opening the port, the slot's lock and the exchange may each take their
    // time: the GUI thread serves its events meanwhile.
    const Result result = RunAwayFromGui([&] { return m_target.kind == Kind::Com ? TryCom(call) : TryEthernet(call); });
    // The receive lamp blinks only for an answered exchange; the send lamp blinks for every try,
    // including those that fail.
    if (result == Result::Ok && m_lamps)
        m_lamps->RxLamp();
    return result;
}

// A tries of zero or less still makes one try. For tries = 3 where the first two get NoAnswer and
// the third is Ok, the between-tries hook runs twice, the result is Ok and m_error is cleared. A
// PortError ends the loop at once and keeps its message.
DeviceLink::Result DeviceLink::WithTries(int tries, const Call &call)
{
    Result result = Result::NoAnswer;
    for (int i = 0; i < std::max(1, tries); ++i) {
        if (i > 0 && m_betweenTries)
            m_betweenTries();
        if (m_mayTry && !m_mayTry()) {
            m_error = QStringLiteral("not sent: no longer allowed");
            return Result::NoAnswer;
        }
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
    // Checked before any exchange: the address must fit 16 bits, count must be
    // 1..MaxReadRegisters, and values must hold count entries. A refused call returns NoAnswer
    // without blinking a lamp or asking a hook.
    if (address < 0 || address > 0xFFFF || count < 1 || count > ModbusExchange::MaxReadRegisters || !values) {
        m_error = QStringLiteral("cannot ask %1 registers from %2").arg(count).arg(address);
        return Result::NoAnswer;
    }
    return WithTries(tries, [&](ModbusExchange &exchange, int timeMs) {
        return exchange.ReadHoldingRegisters(address, count, values, timeMs);
    });
}

DeviceLink::Result DeviceLink::WriteRegister(int address, quint16 value, int tries)
{
    if (address < 0 || address > 0xFFFF) {
        m_error = QStringLiteral("cannot write register %1").arg(address);
        return Result::NoAnswer;
    }
    return WithTries(tries, [&](ModbusExchange &exchange, int timeMs) {
        return exchange.WriteSingleRegister(address, value, timeMs);
    });
}

DeviceLink::Result DeviceLink::RawRequest(const QByteArray &pdu, QByteArray &reply, int tries)
{
    // An empty PDU, or one longer than ModbusExchange::MaxPdu, is refused before any try.
    if (pdu.isEmpty() || pdu.size() > ModbusExchange::MaxPdu) {
        m_error = QStringLiteral("a request of %1 bytes").arg(pdu.size());
        return Result::NoAnswer;
    }
    return WithTries(tries, [&](ModbusExchange &exchange, int timeMs) { return exchange.Request(pdu, &reply, timeMs); });
}

#pragma once

#include "IModbusLink.h"
#include "poll/ModbusExchange.h"
#include "poll/ModbusTcpLink.h"

#include <functional>

class ILampView;
class QObject;
class RunContext;
class TLDevice;
class lCP;

// The Modbus link of the device tools to one device. A "COM" device talks
// through its port slot: every exchange holds the slot's lock (a PortSession
// per try), reopens the slot's context when the RTU worker closed it and
// leaves the port as the worker would. An "ETHERNET" device gets a TCP
// connection of its own, opened at the first exchange and kept until an
// exchange leaves it out of step or Release(). Every exchange goes through
// ModbusExchange: waitMs bounds the whole of each try, and a reply counts
// only when it passes the poll road's checks. Lamps blink through ILampView.
//
// Thread of its user (the GUI thread for the editor, which then also owns the
// lamp view); called on the GUI thread, each try runs on a thread of its own
// while the GUI thread serves its events (never user input), and Release()
// never waits for a poll exchange that holds the slot's lock. It does not
// pause polling: that is PollPause's.
class DeviceLink : public IModbusLink
{
public:
    enum class Kind { Com, Ethernet };

    // What an exchange needs, copied from the device on the GUI thread.
    struct Target
    {
        Kind kind = Kind::Com;
        lCP *slot = nullptr;   // Com
        QObject *owner = nullptr; // Com: what holds the slot (its RunContext), for Release()
        QString settingsFile;  // Com: where the port's section lives
        QString ip;            // Ethernet: dotted IPv4
        int port = 502;        // Ethernet
        int slave = 1;
        int waitMs = 500;      // the whole of every exchange
        bool keepPortOpen = false; // Com: the port stays open after good exchanges
    };

    // The target of a "COM" or "ETHERNET" device (binding a COM device to its
    // slot); null slot and empty ip for other kinds or an unusable port.
    static Target TargetFor(RunContext &run, TLDevice *device, const QString &settingsFile);

    explicit DeviceLink(const Target &target, ILampView *lamps = nullptr);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Runs after each failed try that is followed by another (the editor lets
    // the GUI thread serve its events there).
    void SetBetweenTries(std::function<void()> f) { m_betweenTries = std::move(f); }
    // Asked before every try; false sends nothing more (the call fails as
    // not answered, LastError() says why).
    void SetMayTry(std::function<bool()> f) { m_mayTry = std::move(f); }

    Result ReadRegisters(int address, int count, quint16 *values, int tries = 1) override;
    Result WriteRegister(int address, quint16 value, int tries = 1) override;
    Result RawRequest(const QByteArray &pdu, QByteArray &reply, int tries = 1) override;
    QString LastError() const override { return m_error; }
    void Release() override;

    const Target &GetTarget() const { return m_target; }

private:
    // One exchange through the door, within timeMs.
    using Call = std::function<ModbusExchange::Result(ModbusExchange &exchange, int timeMs)>;
    Result Try(const Call &call);
    Result TryCom(const Call &call);
    Result TryEthernet(const Call &call);
    Result WithTries(int tries, const Call &call);

    Target m_target;
    ILampView *m_lamps = nullptr;
    std::function<void()> m_betweenTries;
    std::function<bool()> m_mayTry;
    ModbusTcpLink m_tcp;
    QString m_error;
};

#pragma once

#include "IModbusLink.h"

#include <functional>

class ILampView;
class RunContext;
class TLDevice;
class lCP;
typedef struct _modbus modbus_t;

// The Modbus link of the device tools to one device. A "COM" device talks
// through its port slot: every exchange holds the slot's lock (a PortSession
// per try), reopens the slot's context when the RTU worker closed it and
// leaves the port as the worker would. An "ETHERNET" device gets a TCP
// connection of its own, opened at the first exchange and kept until a
// failure or Release(). Lamps blink through ILampView.
//
// Thread of its user (the GUI thread for the editor, which then also owns the
// lamp view). It does not pause polling: that is PollPause's.
class DeviceLink : public IModbusLink
{
public:
    enum class Kind { Com, Ethernet };

    // What an exchange needs, copied from the device on the GUI thread.
    struct Target
    {
        Kind kind = Kind::Com;
        lCP *slot = nullptr;   // Com
        QString settingsFile;  // Com: where the port's section lives
        QString ip;            // Ethernet: dotted IPv4
        int port = 502;        // Ethernet
        int slave = 1;
        int waitMs = 500;      // answer wait of every exchange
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

    Result ReadRegisters(int address, int count, quint16 *values, int tries = 1) override;
    Result WriteRegister(int address, quint16 value, int tries = 1) override;
    Result RawRequest(const QByteArray &pdu, QByteArray &reply, int tries = 1) override;
    QString LastError() const override { return m_error; }
    void Release() override;

    const Target &GetTarget() const { return m_target; }

private:
    // One try: call gets an open context (slave and wait set) and returns
    // false with errno kept in error on failure.
    Result Try(const std::function<bool(modbus_t *, int *)> &call);
    Result TryCom(const std::function<bool(modbus_t *, int *)> &call);
    Result TryEthernet(const std::function<bool(modbus_t *, int *)> &call);
    Result WithTries(int tries, const std::function<bool(modbus_t *, int *)> &call);
    void CloseTcp();

    Target m_target;
    ILampView *m_lamps = nullptr;
    std::function<void()> m_betweenTries;
    modbus_t *m_tcp = nullptr;
    QString m_error;
};

#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

class lCP;
typedef struct _modbus modbus_t;

// One stretch of Modbus RTU talk with one slave through a port slot, for the
// users of a port other than the RTU worker (regulator commands, the
// add-device identification, ...). It holds the slot's lock from
// construction to destruction, so its exchanges interleave with the worker's
// requests and never overlap them. It opens the slot's context (reloading the
// port's settings) or reuses the one already open, and leaves the port as the
// worker would: closed after a failed exchange, since a late answer must not
// pass for the next request's, and after the session unless the slot keeps
// its port open.
//
// Any thread. Never keep one alive while waiting for the GUI thread: the
// worker would wait for the lock meanwhile.
class PortSession
{
public:
    struct Options
    {
        int slave = 1;
        int waitMs = 500;        // answer wait of every exchange
        bool closeAfter = false; // close the context at the end whatever the slot says
        bool reopen = false;     // close an open context and open it afresh
        bool keepOpen = false;   // leave the context open after a good session whatever the slot says
    };

    // settingsFile: where the port's section (settings, device path) lives.
    PortSession(lCP &slot, const QString &settingsFile, const Options &options);
    ~PortSession();
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;

    // The context is open and the slave address is acceptable (1..247).
    bool IsOpen() const { return m_open; }
    // Why the port is not open (empty when it is).
    QString Error() const { return m_error; }

    // Waits the slot's BSDelay, then reads count holding registers (function
    // 3) into values. False on any failure, with errno kept in *error.
    bool ReadHolding(int address, int count, quint16 *values, int *error = nullptr);
    // Waits the slot's BSDelay, then writes one holding register (function 6).
    bool WriteRegister(int address, quint16 value, int *error = nullptr);

    // Waits the slot's BSDelay, then runs call on the open context (slave
    // and answer wait set); call returns false on failure, which closes the
    // port like any failed exchange.
    bool Use(const std::function<bool(modbus_t *)> &call);

private:
    bool Exchange(int *error, const std::function<int(modbus_t *)> &call);

    lCP &m_slot;
    std::unique_lock<std::mutex> m_lock;
    Options m_options;
    bool m_open = false;
    bool m_failed = false;
    bool m_exchanged = false;
    QString m_error;
};

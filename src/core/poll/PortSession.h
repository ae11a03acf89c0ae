#pragma once

#include "ModbusExchange.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

class lCP;

// One stretch of Modbus RTU talk with one slave through a port slot, for the
// users of a port other than the RTU worker (regulator commands, the
// add-device identification, the device tools, ...). It holds the slot's
// lock from construction to destruction, so its exchanges interleave with
// the worker's requests and never overlap them. It opens the slot's context
// (reloading the port's settings) or reuses the one already open, and leaves
// the port as the worker would: closed after an exchange that left the line
// out of step, and after the session unless the slot keeps its port open.
// What the line owes after an unanswered request (the slot's RtuLine) is
// kept across sessions and shared with the worker, so that a late answer
// passes for no later request's, whoever asks.
//
// Every exchange goes through ModbusExchange with the RTU worker's checks:
// waitMs bounds the whole exchange, plus the time its frames take on the
// line at the port's baud rate. Once the program closes without questions
// (ProgramClose) an exchange under way is abandoned (Stopped).
//
// Any thread. Never keep one alive while waiting for the GUI thread: the
// worker would wait for the lock meanwhile.
class PortSession
{
public:
    struct Options
    {
        int slave = 1;
        int waitMs = 500;        // the whole of every exchange
        bool closeAfter = false; // close the context at the end whatever the slot says
        bool reopen = false;     // close an open context and open it afresh
        bool keepOpen = false;   // leave the context open after a good session whatever the slot says
        // Wait for the line to fall quiet after an unanswered request before
        // each request (ModbusExchange::SetLine). Off only where every try
        // asks the same question, so that a late answer answers it as well.
        bool waitForQuiet = true;
    };
    using Result = ModbusExchange::Result;
    // One exchange through the door, within timeMs.
    using Call = std::function<Result(ModbusExchange &exchange, int timeMs)>;

    // settingsFile: where the port's section (settings, device path) lives.
    PortSession(lCP &slot, const QString &settingsFile, const Options &options);
    ~PortSession();
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;

    // The context is open and the slave address is acceptable (1..247).
    bool IsOpen() const { return m_open; }
    // Why the port is not open (empty when it is).
    QString Error() const { return m_error; }

    // Waits the slot's BSDelay, then runs call. A LinkError "not connected"
    // when the port is not open.
    Result Run(const Call &call);
    // Function 3: count holding registers into values.
    Result ReadHolding(int address, int count, quint16 *values);
    // Function 6: one holding register.
    Result WriteRegister(int address, quint16 value);

private:
    lCP &m_slot;
    std::unique_lock<std::mutex> m_lock;
    Options m_options;
    bool m_open = false;
    bool m_failed = false;
    bool m_exchanged = false;
    int m_listened = 0; // ms the last exchange listened after its reply
    QString m_error;
};

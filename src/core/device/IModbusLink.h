#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What the device tools (the parameter editor and its kin) need of a device:
// register reads and writes and raw requests, each with a number of tries.
// The link owns whatever it opened and gives it back in Release().
class IModbusLink
{
public:
    enum class Result { Ok, PortError, NoAnswer };

    virtual ~IModbusLink() = default;

    // Function 3: count holding registers from address into values.
    virtual Result ReadRegisters(int address, int count, quint16 *values, int tries = 1) = 0;
    // Function 6: one holding register.
    virtual Result WriteRegister(int address, quint16 value, int tries = 1) = 0;
    // A raw request of a read (functions 1 to 4) or a write (5, 6, 15, 16),
    // function code first (the link puts the slave address in front), and
    // the device's reply with its header and checksum off: function code
    // first.
    virtual Result RawRequest(const QByteArray &pdu, QByteArray &reply, int tries = 1) = 0;
    // Why the last exchange failed (for the log; empty after a success).
    virtual QString LastError() const = 0;
    // Closes what the link opened (the port's context under its lock, or the
    // link's own connection).
    virtual void Release() = 0;
};

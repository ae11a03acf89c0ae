#pragma once

#include "ModbusExchange.h"

#include <QString>

#include <memory>

// One Modbus TCP connection with its exchange: every user of Modbus TCP
// (the TCP worker, the device tools, the add-device identification) connects
// here and talks through ModbusExchange. Transaction ids run on from one
// connection to the next (see ModbusExchange). Closed on destruction.
class ModbusTcpLink
{
public:
    ModbusTcpLink() = default;
    ~ModbusTcpLink();
    ModbusTcpLink(const ModbusTcpLink &) = delete;
    ModbusTcpLink &operator=(const ModbusTcpLink &) = delete;

    // Connects to a dotted IPv4 address (libmodbus takes no other) and a
    // port 1..65535, the connect bounded by waitMs; unit is the id every
    // request carries. False, with why for the log, when it cannot.
    bool Open(const QString &ip, int port, int unit, int waitMs, QString *why = nullptr);
    void Close();
    bool IsOpen() const { return m_exchange != nullptr; }
    // Only while open.
    ModbusExchange &Exchange() { return *m_exchange; }

private:
    modbus_t *m_context = nullptr;
    std::unique_ptr<ModbusExchange> m_exchange;
};

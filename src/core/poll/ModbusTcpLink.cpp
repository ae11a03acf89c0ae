/*
 * Opens one Modbus TCP connection through libmodbus and wraps it in a ModbusExchange that
 * addresses a fixed unit. Open always closes first, checks the address and port, then creates,
 * times and connects a context; on any failure the link is left closed and why, if given, gets the
 * reason. The exchange is created only after a successful connect, so IsOpen and Exchange stay
 * tied to a live connection, and Close drops the exchange before freeing the context it uses.
 */
#include "ModbusTcpLink.h"

#include <modbus.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

ModbusTcpLink::~ModbusTcpLink()
{
    Close();
}

bool ModbusTcpLink::Open(const QString &ip, int port, int unit, int waitMs, QString *why)
{
    // Reopening drops the previous connection rather than leaking its context.
    Close();
    const auto failed = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QByteArray address = ip.trimmed().toLatin1();
    in_addr parsed{};
    // inet_pton accepts only dotted IPv4, so a host name fails here instead of inside libmodbus;
    // surrounding blanks were trimmed off first.
    if (address.isEmpty() || inet_pton(AF_INET, address.constData(), &parsed) != 1)
        return failed(QStringLiteral("\"%1\" is not an IPv4 address").arg(ip));
    if (port < 1 || port > 65535)
        return failed(QStringLiteral("TCP port %1 outside 1..65535").arg(port));
    m_context = modbus_new_tcp(address.constData(), port);
    if (!m_context)
        return failed(QStringLiteral("no TCP context: %1").arg(QString::fromLocal8Bit(modbus_strerror(errno))));
    // libmodbus bounds its connect by the response timeout.
    const int ms = std::max(1, waitMs);
    // The wait is split into seconds and microseconds: 1500 ms gives 1 s and 500000 us; a wait of
    // 0 or less becomes 1 ms.
    modbus_set_response_timeout(m_context, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
    if (modbus_connect(m_context) == -1) {
        // errno is kept before Close, which may change it.
        const int error = errno;
        Close();
        return failed(QStringLiteral("connect to %1:%2: %3")
                          .arg(QString::fromLatin1(address))
                          .arg(port)
                          .arg(QString::fromLocal8Bit(modbus_strerror(error))));
    }
    m_exchange = std::make_unique<ModbusExchange>(m_context, ModbusExchange::Framing::Tcp, unit);
    m_exchange->SetPeerName(QStringLiteral("%1:%2 unit %3").arg(QString::fromLatin1(address)).arg(port).arg(unit));
    return true;
}

void ModbusTcpLink::Close()
{
    // The exchange holds the context pointer, so it goes before the context is freed.
    m_exchange.reset();
    if (!m_context)
        return;
    modbus_close(m_context);
    modbus_free(m_context);
    m_context = nullptr;
}

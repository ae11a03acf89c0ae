#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// What tests/peers/modbus_slave.py answers: per slave id its registers, or an
// exception code, or nothing at all. Builds the slave's JSON map file.
class ModbusMap
{
public:
    // Holding registers (read by function 3, written by 6 and 16).
    ModbusMap &setRegister(int unit, int reg, quint16 value);
    ModbusMap &setRegisters(int unit, int firstReg, const QList<quint16> &values);
    // Input registers (function 4).
    ModbusMap &setInputRegister(int unit, int reg, quint16 value);

    // A 32-bit raw value over the holding registers reg and reg + 1, laid out
    // so that a channel with these word and byte order settings reads raw
    // back: orderHi false puts the high half first, true the low half first;
    // formatIntel swaps the two bytes of each register.
    ModbusMap &setPair(int unit, int reg, quint32 raw, bool orderHi = false, bool formatIntel = false);
    ModbusMap &setFloat(int unit, int reg, float value, bool orderHi = false, bool formatIntel = false);
    static std::pair<quint16, quint16> pairWords(quint32 raw, bool orderHi, bool formatIntel);

    // Registers not set answer this value instead of "illegal data address".
    ModbusMap &setFill(int unit, quint16 value);
    // Every request to the slave answers this Modbus exception code.
    ModbusMap &setException(int unit, int code);
    // The slave answers that many milliseconds late.
    ModbusMap &setDelay(int unit, int ms);
    // The slave never answers (as does every slave id the map does not name).
    ModbusMap &setSilent(int unit);

    QByteArray toJson() const;
    // Written whole or not at all (the slave may be reading it).
    bool save(const QString &path, QString *error = nullptr) const;

private:
    struct Slave
    {
        QMap<int, quint16> holding;
        QMap<int, quint16> input;
        std::optional<quint16> fill;
        std::optional<int> exception;
        int delayMs = 0;
    };
    QMap<int, Slave> m_slaves;
    QSet<int> m_silent;
};

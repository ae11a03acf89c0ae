/*
 * Builds, through chained setters, the per-slave answers of the Modbus slave script and turns them
 * into its JSON map. Each setter fills in one Slave entry, keyed by unit, while silent units are
 * kept in a separate set. toJson writes a "slaves" object and a sorted "silent" array, and save
 * writes that document to a file whole.
 */
#include "ModbusMap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <bit>

namespace {

// Swaps the two bytes of one register: 0x1234 becomes 0x3412.
quint16 swapBytes(quint16 w)
{
    return quint16((w >> 8) | (w << 8));
}

// JSON keys must be strings, so register numbers become decimal keys such as "40".
QJsonObject registerTable(const QMap<int, quint16> &regs)
{
    QJsonObject table;
    for (auto it = regs.cbegin(); it != regs.cend(); ++it)
        table.insert(QString::number(it.key()), int(it.value()));
    return table;
}

} // namespace

ModbusMap &ModbusMap::setRegister(int unit, int reg, quint16 value)
{
    // Indexing creates a slave with no registers, so any setter on a unit names that slave in the
    // map, even with no registers set.
    m_slaves[unit].holding.insert(reg, value);
    return *this;
}

ModbusMap &ModbusMap::setRegisters(int unit, int firstReg, const QList<quint16> &values)
{
    for (int i = 0; i < values.size(); ++i)
        setRegister(unit, firstReg + i, values.at(i));
    return *this;
}

ModbusMap &ModbusMap::setInputRegister(int unit, int reg, quint16 value)
{
    m_slaves[unit].input.insert(reg, value);
    return *this;
}

// For raw 0x12345678 the halves are 0x1234 and 0x5678. With orderHi false the words are (0x1234,
// 0x5678) and with orderHi true (0x5678, 0x1234); formatIntel then turns the first of these into
// (0x3412, 0x7856).
std::pair<quint16, quint16> ModbusMap::pairWords(quint32 raw, bool orderHi, bool formatIntel)
{
    const quint16 hi = quint16(raw >> 16);
    const quint16 lo = quint16(raw & 0xFFFF);
    std::pair<quint16, quint16> words = orderHi ? std::pair(lo, hi) : std::pair(hi, lo);
    if (formatIntel)
        words = {swapBytes(words.first), swapBytes(words.second)};
    return words;
}

ModbusMap &ModbusMap::setPair(int unit, int reg, quint32 raw, bool orderHi, bool formatIntel)
{
    const auto [w0, w1] = pairWords(raw, orderHi, formatIntel);
    return setRegister(unit, reg, w0).setRegister(unit, reg + 1, w1);
}

ModbusMap &ModbusMap::setFloat(int unit, int reg, float value, bool orderHi, bool formatIntel)
{
    // The float's IEEE bits are stored unchanged as the raw 32-bit value, so 1.0f goes into the
    // registers as 0x3F800000.
    return setPair(unit, reg, std::bit_cast<quint32>(value), orderHi, formatIntel);
}

ModbusMap &ModbusMap::setFill(int unit, quint16 value)
{
    m_slaves[unit].fill = value;
    return *this;
}

ModbusMap &ModbusMap::setException(int unit, int code)
{
    m_slaves[unit].exception = code;
    return *this;
}

ModbusMap &ModbusMap::setDelay(int unit, int ms)
{
    m_slaves[unit].delayMs = ms;
    return *this;
}

// A silent unit gets no slave entry of its own; a unit given both registers and silence appears in
// both lists.
ModbusMap &ModbusMap::setSilent(int unit)
{
    m_silent.insert(unit);
    return *this;
}

QByteArray ModbusMap::toJson() const
{
    QJsonObject slaves;
    for (auto it = m_slaves.cbegin(); it != m_slaves.cend(); ++it) {
        const Slave &s = it.value();
        QJsonObject slave;
        // "hr" is written for every slave, even an empty one. The other keys are left out when
        // they are unset or zero, so the script keeps its defaults for them.
        slave.insert(QStringLiteral("hr"), registerTable(s.holding));
        if (!s.input.isEmpty())
            slave.insert(QStringLiteral("ir"), registerTable(s.input));
        if (s.fill)
            slave.insert(QStringLiteral("fill"), int(*s.fill));
        if (s.exception)
            slave.insert(QStringLiteral("exception"), *s.exception);
        if (s.delayMs > 0)
            slave.insert(QStringLiteral("delay_ms"), s.delayMs);
        slaves.insert(QString::number(it.key()), slave);
    }
    QJsonArray silent;
    // The unit numbers are sorted, so the same map always gives the same JSON text.
    QList<int> silentSorted(m_silent.cbegin(), m_silent.cend());
    std::sort(silentSorted.begin(), silentSorted.end());
    for (int unit : silentSorted)
        silent.append(unit);
    QJsonObject root;
    root.insert(QStringLiteral("slaves"), slaves);
    root.insert(QStringLiteral("silent"), silent);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ModbusMap::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file in
    // place.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

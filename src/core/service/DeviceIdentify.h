#pragma once

#include <QString>
#include <QtGlobal>

class lCP;

// Asks a live device for its type id (holding register 0) over Modbus RTU
// through a port slot or over Modbus TCP: four reads of registers 0 and 1
// with a 50 ms answer wait, the first answer wins. Any thread; the RTU read
// holds the slot's lock, so it never talks over another user of the port.
namespace DeviceIdentify {

inline constexpr int Tries = 4;
inline constexpr int AnswerWaitMs = 50;

enum class Result { Found, PortError, NoAnswer };

struct Outcome
{
    Result result = Result::PortError;
    quint16 typeId = 0;
    QString why; // for the log
};

// Slave addresses 1..247 only; the port is opened afresh with the slot's
// stored settings and closed afterwards.
Outcome OverRtu(lCP &slot, const QString &settingsFile, int slave);
// portText: a decimal TCP port 1..65535; unit 0..255.
Outcome OverTcp(const QString &host, const QString &portText, int unit);

} // namespace DeviceIdentify

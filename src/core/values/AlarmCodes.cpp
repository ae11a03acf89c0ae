/*
 * Turns an alarm code into the monitor tile's short text.
 */
#include "AlarmCodes.h"

#include "Globals.h"

namespace AlarmCodes {

QString ShortText(int code)
{
    if (code == SwitchedOff)
        return LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgChannelOff"), QStringLiteral("Выключен"));
    // Numbered from the switched-off code: 32755 gives "Err.3".
    if (IsDeviceError(code))
        return QStringLiteral("Err.") + QString::number(code - SwitchedOff);
    return QString();
}

} // namespace AlarmCodes

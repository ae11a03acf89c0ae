/*
 * Writes one COMn section of an INI settings file: the device path plus fixed serial framing. Only
 * the flush result is returned; the individual writeString results are not checked.
 */
#include "ComMapping.h"

#include "IniFile.h"

bool MapComPort(const QString &settingsFile, int number, const QString &devicePath)
{
    IniFile ini(settingsFile);
    const QString s = QStringLiteral("COM%1").arg(number);
    ini.writeString(s, QStringLiteral("Device"), devicePath);
    ini.writeString(s, QStringLiteral("BaudRate"), QStringLiteral("9600"));
    ini.writeString(s, QStringLiteral("StopBits"), QStringLiteral("1"));
    ini.writeString(s, QStringLiteral("DataBits"), QStringLiteral("8"));
    ini.writeString(s, QStringLiteral("Parity"), QStringLiteral("None"));
    return ini.flush();
}

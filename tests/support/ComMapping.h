#pragma once

#include <QString>

// Maps port "COMn" of a settings file to a device path (a PtyPair end) at
// 9600 baud, 8 data bits, no parity, 1 stop bit. False when the file could
// not be written.
bool MapComPort(const QString &settingsFile, int number, const QString &devicePath);

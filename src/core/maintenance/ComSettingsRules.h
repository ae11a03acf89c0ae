#pragma once

#include <QString>
#include <QStringList>

// What the serial-port dialog offers and how its choices are narrowed.
namespace ComSettingsRules {

// The baud rates a port can be set to here (ComPortSettings::UnsupportedReason
// accepts them), ascending. "Custom" is left out: it only ever stood for 57600.
QStringList OfferedBaudRates();

// One or two stop bits only: "1.5" becomes "2".
QString StopBits(const QString &chosen);
// No, odd or even parity only: "Mark" and "Space" become "None".
QString Parity(const QString &chosen);

} // namespace ComSettingsRules

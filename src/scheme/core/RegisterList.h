#pragma once

#include <QString>

#include <optional>
#include <vector>

// One register section ("REG_" + k) of a register list file scheme.dat: the
// registers of a device type that scheme widgets may be bound to.
struct RegisterListEntry
{
    int Section = -1;  // k
    QString Type;      // "sensor", "switch", "led", "fan" or "slider" (as found, stripped)
    QString Name;
    int Port = -1;
    int PortState = -1;
    int PortStop = -1;
    int PortStart = -1;
    int PortWR = -1;
    int PortRD = -1;

    // The context menu's caption of the entry (numbers in signed decimal):
    // name (port) for a sensor, switch or lamp; name (state,stop,start) for a
    // fan; name (port), or name (write,read) when port is -1, for a slider.
    QString MenuCaption() const;

    bool operator==(const RegisterListEntry &) const = default;
};

// The register list files: SchemeDir + type id + "/scheme.dat" in the
// settings folder, else the one shipped in the program folder's
// Data/Scheme/<type id>/. Read only; ini text through IniFile.
namespace RegisterList {

// The kind of register a widget class is offered: "sensor" (TZAV_Sensor1),
// "switch" (TZAV_Switch1, TZAV_Switch2), "led" (the three lamps), "fan",
// "slider"; empty for any other class.
QString KindOf(const QString &className);

QString SettingsPath(int typeId);
QString ProgramPath(int typeId);
// The file to read for a device type: the settings folder's when it exists,
// else the program folder's when that exists, else empty.
QString FilePath(int typeId);

// Sections REG_0 ... REG_(CountRegs-1) of [COMMON] CountRegs, in order, whose
// type (stripped of characters at or below the blank at both ends) is
// exactly kind (case-sensitive). Missing file: none.
std::vector<RegisterListEntry> Read(const QString &path, const QString &kind);

// Section REG_k read again (a binding uses the file as it is at that
// moment); none when the file does not exist.
std::optional<RegisterListEntry> ReadSection(const QString &path, int k);

} // namespace RegisterList

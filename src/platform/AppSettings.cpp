/*
 * Reads and writes the application options through an IniFile, using two tables that pair each key
 * name with a pointer to a MonitorLook member. Because of those tables, load and save walk the
 * same keys in the same order. AppSettings::load starts from a fresh MonitorLook and a
 * default-built AppSettings, so a key missing from the file falls back to the built-in default
 * rather than to the value held before. It then raises unusable numbers to usable ones. save
 * writes every key every time, including LogEvents, which it takes from Globals::LogEventsFlag.
 */
#include "AppSettings.h"

#include "Globals.h"
#include "IniFile.h"

#include <algorithm>

// Built at static initialisation, so it holds the built-in defaults until the main window calls
// load.
AppSettings GlobalOptions;

namespace {
const QString kMonitor = QStringLiteral("Monitor");
const QString kOption = QStringLiteral("Option");
const QString kMain = QStringLiteral("Main");

// One font of a tile: colour, name and size keys.
struct FontKeys
{
    const char *color;
    const char *name;
    const char *size;
    int MonitorLook::*colorField;
    QString MonitorLook::*nameField;
    int MonitorLook::*sizeField;
};

// The row order is the order in which save writes the font keys.
const FontKeys kFonts[] = {
    {"FontColorDev", "FontNameDev", "FontSizeDev", &MonitorLook::FontColorDev, &MonitorLook::FontNameDev, &MonitorLook::FontSizeDev},
    {"FontTitleColor", "FontTitleName", "FontTitleSize", &MonitorLook::FontTitleColor, &MonitorLook::FontTitleName, &MonitorLook::FontTitleSize},
    {"FontValueColor", "FontValueName", "FontValueSize", &MonitorLook::FontValueColor, &MonitorLook::FontValueName, &MonitorLook::FontValueSize},
    {"FontColorParam", "FontNameParam", "FontSizeParam", &MonitorLook::FontColorParam, &MonitorLook::FontNameParam, &MonitorLook::FontSizeParam},
    {"FontMeasColor", "FontMeasName", "FontMeasSize", &MonitorLook::FontMeasColor, &MonitorLook::FontMeasName, &MonitorLook::FontMeasSize},
    {"FontMeasTimeColor", "FontMeasTimeName", "FontMeasTimeSize", &MonitorLook::FontMeasTimeColor, &MonitorLook::FontMeasTimeName, &MonitorLook::FontMeasTimeSize},
};

// The same pairing for the tile's on/off options: a key and the bool member it fills.
struct FlagKey
{
    const char *key;
    bool MonitorLook::*field;
};

const FlagKey kFlags[] = {
    {"ActiveDev", &MonitorLook::ActiveDev},
    {"ActiveChn", &MonitorLook::ActiveChn},
    {"ActiveParam", &MonitorLook::ActiveParam},
    {"ActiveMeas", &MonitorLook::ActiveMeas},
    {"ActiveMeasTime", &MonitorLook::ActiveMeasTime},
    {"MonitorGradient", &MonitorLook::MonitorGradient},
};

// The table keys are ASCII literals, so a Latin-1 conversion gives their exact QString form.
QString k(const char *key)
{
    return QString::fromLatin1(key);
}
}

void MonitorLook::load(const IniFile &ini, const QString &section)
{
    for (const FontKeys &f : kFonts) {
        // Each read passes the member's current value as the fallback, so a key missing from the
        // section leaves the member unchanged.
        this->*f.colorField = ini.readInteger(section, k(f.color), this->*f.colorField);
        this->*f.nameField = ini.readString(section, k(f.name), this->*f.nameField);
        // Read into a local first so a size of 0 or below never replaces the member: with
        // FontSizeDev at 11 and the file holding 0, it stays 11.
        const int size = ini.readInteger(section, k(f.size), this->*f.sizeField);
        if (size >= 1)
            this->*f.sizeField = size;
    }
    for (const FlagKey &f : kFlags)
        this->*f.field = ini.readBool(section, k(f.key), this->*f.field);
    MonitorStartColor = ini.readInteger(section, QStringLiteral("MonitorStartColor"), MonitorStartColor);
    MonitorMidColor = ini.readInteger(section, QStringLiteral("MonitorMidColor"), MonitorMidColor);
    MonitorEndColor = ini.readInteger(section, QStringLiteral("MonitorEndColor"), MonitorEndColor);
    MonitorShowSecond = ini.readBool(section, QStringLiteral("MonitorShowSecond"), MonitorShowSecond);
    // A negative decimals count is clamped to 0, e.g. -2 gives 0.
    MonitorDigit = std::max(0, ini.readInteger(section, QStringLiteral("MonitorDigit"), MonitorDigit));
}

void AppSettings::load(const IniFile &ini)
{
    // A default-built AppSettings supplies the fallbacks, so a missing key gives the built-in
    // default, not the value from an earlier load.
    const AppSettings def;
    // Reset before loading, for the same reason: monitor keys absent from this file must not keep
    // values from a previous file.
    Monitor = MonitorLook();
    Monitor.load(ini, kMonitor);

    // A period of 0 s would run its timer without pause.
    RefreshDB = std::max(1, ini.readInteger(kMonitor, QStringLiteral("RefreshDB"), def.RefreshDB));
    RefreshScheme = std::max(1, ini.readInteger(kMonitor, QStringLiteral("RefreshScheme"), def.RefreshScheme));

    // Zero is allowed here (no repeated requests); only a negative count is raised, to 0.
    CountReplyAnswer = std::max(0, ini.readInteger(kOption, QStringLiteral("CountReplyAnswer"), def.CountReplyAnswer));
    IntervalReplyAnswer = std::max(1, ini.readInteger(kOption, QStringLiteral("IntervalReplyAnswer"), def.IntervalReplyAnswer));
    CountColMonitor = std::max(1, ini.readInteger(kOption, QStringLiteral("CountColMonitor"), def.CountColMonitor));
    // The global flag holds 1 or 0 rather than a bool; a missing key turns logging off.
    Globals::LogEventsFlag = ini.readBool(kOption, QStringLiteral("LogEvents"), false) ? 1 : 0;
    ExitCommit = ini.readBool(kOption, QStringLiteral("ExitCommit"), def.ExitCommit);
    ExitOnlyAdmin = ini.readBool(kOption, QStringLiteral("ExitOnlyAdmin"), def.ExitOnlyAdmin);
    // CloseTray is the one option stored under [Main].
    CloseTray = ini.readBool(kMain, QStringLiteral("CloseTray"), def.CloseTray);
}

void AppSettings::save(IniFile &ini) const
{
    const MonitorLook &m = Monitor;
    for (const FontKeys &f : kFonts) {
        ini.writeInteger(kMonitor, k(f.color), m.*f.colorField);
        ini.writeString(kMonitor, k(f.name), m.*f.nameField);
        ini.writeInteger(kMonitor, k(f.size), m.*f.sizeField);
    }
    for (const FlagKey &f : kFlags)
        ini.writeBool(kMonitor, k(f.key), m.*f.field);
    ini.writeInteger(kMonitor, QStringLiteral("MonitorStartColor"), m.MonitorStartColor);
    ini.writeInteger(kMonitor, QStringLiteral("MonitorMidColor"), m.MonitorMidColor);
    ini.writeInteger(kMonitor, QStringLiteral("MonitorEndColor"), m.MonitorEndColor);
    ini.writeBool(kMonitor, QStringLiteral("MonitorShowSecond"), m.MonitorShowSecond);
    ini.writeInteger(kMonitor, QStringLiteral("MonitorDigit"), m.MonitorDigit);
    // The two refresh periods are AppSettings members but are stored in the Monitor section,
    // matching where load reads them.
    ini.writeInteger(kMonitor, QStringLiteral("RefreshDB"), RefreshDB);
    ini.writeInteger(kMonitor, QStringLiteral("RefreshScheme"), RefreshScheme);

    ini.writeInteger(kOption, QStringLiteral("CountReplyAnswer"), CountReplyAnswer);
    ini.writeInteger(kOption, QStringLiteral("IntervalReplyAnswer"), IntervalReplyAnswer);
    ini.writeInteger(kOption, QStringLiteral("CountColMonitor"), CountColMonitor);
    ini.writeBool(kOption, QStringLiteral("LogEvents"), Globals::LogEventsFlag != 0);
    ini.writeBool(kOption, QStringLiteral("ExitCommit"), ExitCommit);
    ini.writeBool(kOption, QStringLiteral("ExitOnlyAdmin"), ExitOnlyAdmin);
    ini.writeBool(kMain, QStringLiteral("CloseTray"), CloseTray);
}

#include "AppSettings.h"

#include "Globals.h"
#include "IniFile.h"

#include <algorithm>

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

const FontKeys kFonts[] = {
    {"FontColorDev", "FontNameDev", "FontSizeDev", &MonitorLook::FontColorDev, &MonitorLook::FontNameDev, &MonitorLook::FontSizeDev},
    {"FontTitleColor", "FontTitleName", "FontTitleSize", &MonitorLook::FontTitleColor, &MonitorLook::FontTitleName, &MonitorLook::FontTitleSize},
    {"FontValueColor", "FontValueName", "FontValueSize", &MonitorLook::FontValueColor, &MonitorLook::FontValueName, &MonitorLook::FontValueSize},
    {"FontColorParam", "FontNameParam", "FontSizeParam", &MonitorLook::FontColorParam, &MonitorLook::FontNameParam, &MonitorLook::FontSizeParam},
    {"FontMeasColor", "FontMeasName", "FontMeasSize", &MonitorLook::FontMeasColor, &MonitorLook::FontMeasName, &MonitorLook::FontMeasSize},
    {"FontMeasTimeColor", "FontMeasTimeName", "FontMeasTimeSize", &MonitorLook::FontMeasTimeColor, &MonitorLook::FontMeasTimeName, &MonitorLook::FontMeasTimeSize},
};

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

QString k(const char *key)
{
    return QString::fromLatin1(key);
}
}

void AppSettings::load(const IniFile &ini)
{
    const AppSettings def;
    MonitorLook &m = Monitor;
    for (const FontKeys &f : kFonts) {
        m.*f.colorField = ini.readInteger(kMonitor, k(f.color), def.Monitor.*f.colorField);
        m.*f.nameField = ini.readString(kMonitor, k(f.name), def.Monitor.*f.nameField);
        m.*f.sizeField = ini.readInteger(kMonitor, k(f.size), def.Monitor.*f.sizeField);
        if (m.*f.sizeField < 1)
            m.*f.sizeField = def.Monitor.*f.sizeField;
    }
    for (const FlagKey &f : kFlags)
        m.*f.field = ini.readBool(kMonitor, k(f.key), def.Monitor.*f.field);
    m.MonitorStartColor = ini.readInteger(kMonitor, QStringLiteral("MonitorStartColor"), def.Monitor.MonitorStartColor);
    m.MonitorMidColor = ini.readInteger(kMonitor, QStringLiteral("MonitorMidColor"), def.Monitor.MonitorMidColor);
    m.MonitorEndColor = ini.readInteger(kMonitor, QStringLiteral("MonitorEndColor"), def.Monitor.MonitorEndColor);
    m.MonitorShowSecond = ini.readBool(kMonitor, QStringLiteral("MonitorShowSecond"), def.Monitor.MonitorShowSecond);
    m.MonitorDigit = std::max(0, ini.readInteger(kMonitor, QStringLiteral("MonitorDigit"), def.Monitor.MonitorDigit));

    // A period of 0 s would run its timer without pause.
    RefreshDB = std::max(1, ini.readInteger(kMonitor, QStringLiteral("RefreshDB"), def.RefreshDB));
    RefreshScheme = std::max(1, ini.readInteger(kMonitor, QStringLiteral("RefreshScheme"), def.RefreshScheme));

    CountReplyAnswer = std::max(0, ini.readInteger(kOption, QStringLiteral("CountReplyAnswer"), def.CountReplyAnswer));
    IntervalReplyAnswer = std::max(1, ini.readInteger(kOption, QStringLiteral("IntervalReplyAnswer"), def.IntervalReplyAnswer));
    CountColMonitor = std::max(1, ini.readInteger(kOption, QStringLiteral("CountColMonitor"), def.CountColMonitor));
    Globals::LogEventsFlag = ini.readBool(kOption, QStringLiteral("LogEvents"), false) ? 1 : 0;
    ExitCommit = ini.readBool(kOption, QStringLiteral("ExitCommit"), def.ExitCommit);
    ExitOnlyAdmin = ini.readBool(kOption, QStringLiteral("ExitOnlyAdmin"), def.ExitOnlyAdmin);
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

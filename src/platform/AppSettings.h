#pragma once

#include <QString>

class IniFile;

// Look of the digital monitor's tiles (section Monitor of Settings.ini).
// Colours keep the old files' encoding: blue in the high byte, red in the low.
struct MonitorLook
{
    int FontColorDev = 32768;
    QString FontNameDev = QStringLiteral("Arial");
    int FontSizeDev = 11;
    int FontTitleColor = 16711680;
    QString FontTitleName = QStringLiteral("Arial");
    int FontTitleSize = 10;
    int FontValueColor = 0;
    QString FontValueName = QStringLiteral("Arial");
    int FontValueSize = 25;
    int FontColorParam = 0;
    QString FontNameParam = QStringLiteral("Arial");
    int FontSizeParam = 9;
    int FontMeasColor = 0;
    QString FontMeasName = QStringLiteral("Arial");
    int FontMeasSize = 10;
    int FontMeasTimeColor = 0;
    QString FontMeasTimeName = QStringLiteral("Arial");
    int FontMeasTimeSize = 9;
    bool ActiveDev = true;
    bool ActiveChn = true;
    bool ActiveParam = true;
    bool ActiveMeas = true;
    bool ActiveMeasTime = true;
    bool MonitorGradient = true;
    int MonitorStartColor = 8563370;
    int MonitorMidColor = 13163483;
    int MonitorEndColor = 8563370;
    bool MonitorShowSecond = true;
    int MonitorDigit = 1;

    // Reads the keys of section from ini; a missing key (or a font size below
    // 1) keeps the value it has, a negative decimals count gives 0.
    void load(const IniFile &ini, const QString &section);

    bool operator==(const MonitorLook &) const = default;
};

// The application-wide options: loaded by the main window at start-up, saved
// when it closes and when the settings dialog applies its changes. The poll
// road, the monitor and the exit commands read them. Owned by the GUI thread.
//
// The event-logging option ([Option] LogEvents) is not a member: it lives in
// Globals::LogEventsFlag, which the log reads from any thread; load() sets it
// and save() writes it.
struct AppSettings
{
    int CountReplyAnswer = 3;      // repeated requests after a failed one
    int IntervalReplyAnswer = 5;   // seconds between repeated requests
    int CountColMonitor = 3;       // columns of the monitor grid
    bool ExitCommit = true;        // ask before leaving
    bool ExitOnlyAdmin = true;     // polling control and leaving need the administrator
    bool CloseTray = false;        // minimising hides the window in the tray
    MonitorLook Monitor;
    int RefreshDB = 10;            // seconds: client-mode refresh period
    int RefreshScheme = 10;        // seconds: scheme refresh period

    // Missing keys and texts that are not numbers give the defaults above.
    // Values that would break their users (periods or columns below 1, a
    // negative retry count or decimals count) are raised to the nearest
    // usable value.
    void load(const IniFile &ini);
    void save(IniFile &ini) const;

    bool operator==(const AppSettings &) const = default;
};

// The one set of options of the run.
extern AppSettings GlobalOptions;

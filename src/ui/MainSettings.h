#pragma once

#include <QString>

class IniFile;

// The main window's own keys of Settings.ini, apart from the window so that
// they load and save headless. Keys whose default is "the current value"
// (bounds, splitter positions) take the members' values on entry to load()
// as their defaults: the window fills them in first. The database access
// ([SysVAR]) is DatabaseSettings'.
struct MainSettings
{
    // [ZAV_MAIN]: state 0 normal, 1 minimised, 2 maximised; the bounds are
    // applied only to a window that is not maximised.
    int State = 2;
    int Top = 0;
    int Left = 0;
    int Height = 0;
    int Width = 0;
    // [SplitterLeft], [SplitterRight], [RzSplitterTop] Position.
    int SplitterLeft = 214;
    int SplitterRight = 870;
    int RzSplitterTop = 662;
    // Whether the file holds the tree's width ([SplitterLeft] Position) at
    // all: without it a first start fits the tree to its labels.
    bool SplitterLeftStored = false;
    // [Option]: active pages of the channel and device frames.
    int PageNumbChannel = 0;
    int PageNumbDevice = 0;
    // [Monitor] TreeNode: absolute index of the node selected last. Saved
    // only while a node is selected, so the last selection survives a run
    // that ended with none.
    int TreeNode = 0;
    bool TreeNodeSelected = false;
    // [View]: the properties and tree view buttons down.
    bool ViewInfo = true;
    bool ViewTree = true;
    // [Skin]: a Qt style by name, applied when enabled (the settings dialog).
    bool SkinEnable = false;
    QString SkinName;
    // [RestoreDB]: read here, written by the settings dialog.
    bool RestorePointOnStart = true;
    int PeriodReservationDB = 24;  // hours; 0: no periodic copies
    int CountCopiesReservationDB = 5;

    void load(const IniFile &ini);
    void save(IniFile &ini) const;

    bool operator==(const MainSettings &) const = default;
};

// Keys read once at start-up and written by other commands (polling start
// and stop, the settings dialog, the view buttons, the first start).
struct StartupFlags
{
    bool StartAutoRequest = false;  // [Dispatcher]: polling starts 3 s after start-up
    bool AutoRefresh = false;       // [Monitor]: client mode
    bool StartMonitor = true;       // [Monitor]
    bool StartChart = true;         // [Chart]
    bool FirstStart = true;         // [Main]

    void load(const IniFile &ini);
};

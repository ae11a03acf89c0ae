/*
 * Reads and writes the main window's settings, and reads the start-up flags, key by key through
 * IniFile. load falls back on a default-constructed instance for most keys, and on the members'
 * own current values for the window bounds and splitter positions. It then corrects out-of-range
 * values: a state outside 0..2 reverts to the default, and a negative reservation period or copy
 * count becomes 0. save writes only the keys the window owns; the [RestoreDB] keys and the
 * start-up flags are written elsewhere.
 */
#include "MainSettings.h"

#include "IniFile.h"

namespace {
const QString kWindow = QStringLiteral("ZAV_MAIN");
const QString kOption = QStringLiteral("Option");
const QString kMonitor = QStringLiteral("Monitor");
const QString kView = QStringLiteral("View");
const QString kSkin = QStringLiteral("Skin");
const QString kRestore = QStringLiteral("RestoreDB");
const QString kPosition = QStringLiteral("Position");
}

void MainSettings::load(const IniFile &ini)
{
    // Supplies the fallbacks for every key that does not default to its current member value.
    const MainSettings def;
    State = ini.readInteger(kWindow, QStringLiteral("ZAV_MAIN_State"), def.State);
    // A stored 5 or -1, for example, gives 2 (maximised).
    if (State < 0 || State > 2)
        State = def.State;
    // The fallback is the member itself, so bounds the window filled in before load survive
    // missing keys.
    Top = ini.readInteger(kWindow, QStringLiteral("ZAV_MAIN_Top"), Top);
    Left = ini.readInteger(kWindow, QStringLiteral("ZAV_MAIN_Left"), Left);
    Height = ini.readInteger(kWindow, QStringLiteral("ZAV_MAIN_Height"), Height);
    Width = ini.readInteger(kWindow, QStringLiteral("ZAV_MAIN_Width"), Width);

    // Checked before the read below, because afterwards a missing key cannot be told apart from
    // the fallback 214.
    SplitterLeftStored = ini.valueExists(QStringLiteral("SplitterLeft"), kPosition);
    // In these three sections the section name comes first and the key is "Position".
    SplitterLeft = ini.readInteger(QStringLiteral("SplitterLeft"), kPosition, SplitterLeft);
    SplitterRight = ini.readInteger(QStringLiteral("SplitterRight"), kPosition, SplitterRight);
    RzSplitterTop = ini.readInteger(QStringLiteral("RzSplitterTop"), kPosition, RzSplitterTop);

    PageNumbChannel = ini.readInteger(kOption, QStringLiteral("PageNumbChannel"), def.PageNumbChannel);
    PageNumbDevice = ini.readInteger(kOption, QStringLiteral("PageNumbDevice"), def.PageNumbDevice);
    TreeNode = ini.readInteger(kMonitor, QStringLiteral("TreeNode"), def.TreeNode);

    ViewInfo = ini.readBool(kView, QStringLiteral("Info"), def.ViewInfo);
    ViewTree = ini.readBool(kView, QStringLiteral("Tree"), def.ViewTree);
    SkinEnable = ini.readBool(kSkin, QStringLiteral("Enable"), def.SkinEnable);
    SkinName = ini.readString(kSkin, QStringLiteral("Name"), def.SkinName);

    RestorePointOnStart = ini.readBool(kRestore, QStringLiteral("RestorePointOnStart"), def.RestorePointOnStart);
    PeriodReservationDB = ini.readInteger(kRestore, QStringLiteral("PeriodReservationDB"), def.PeriodReservationDB);
    // A stored -3 becomes 0, which means no periodic copies.
    if (PeriodReservationDB < 0)
        PeriodReservationDB = 0;
    CountCopiesReservationDB = ini.readInteger(kRestore, QStringLiteral("CountCopiesReservationDB"), def.CountCopiesReservationDB);
    if (CountCopiesReservationDB < 0)
        CountCopiesReservationDB = 0;
}

// Neither the [RestoreDB] keys nor SplitterLeftStored are written here; after one save the tree's
// width always counts as stored.
void MainSettings::save(IniFile &ini) const
{
    ini.writeInteger(QStringLiteral("SplitterLeft"), kPosition, SplitterLeft);
    ini.writeInteger(QStringLiteral("SplitterRight"), kPosition, SplitterRight);
    ini.writeInteger(QStringLiteral("RzSplitterTop"), kPosition, RzSplitterTop);

    ini.writeInteger(kWindow, QStringLiteral("ZAV_MAIN_Top"), Top);
    ini.writeInteger(kWindow, QStringLiteral("ZAV_MAIN_Left"), Left);
    ini.writeInteger(kWindow, QStringLiteral("ZAV_MAIN_Height"), Height);
    ini.writeInteger(kWindow, QStringLiteral("ZAV_MAIN_Width"), Width);
    ini.writeInteger(kWindow, QStringLiteral("ZAV_MAIN_State"), State);

    ini.writeBool(kView, QStringLiteral("Tree"), ViewTree);
    ini.writeBool(kView, QStringLiteral("Info"), ViewInfo);
    // Skipped while no node is selected, so the file keeps the last selection.
    if (TreeNodeSelected)
        ini.writeInteger(kMonitor, QStringLiteral("TreeNode"), TreeNode);
    ini.writeInteger(kOption, QStringLiteral("PageNumbChannel"), PageNumbChannel);
    ini.writeInteger(kOption, QStringLiteral("PageNumbDevice"), PageNumbDevice);
    ini.writeBool(kSkin, QStringLiteral("Enable"), SkinEnable);
    ini.writeString(kSkin, QStringLiteral("Name"), SkinName);
}

// Each flag reads from its own section and falls back on the struct's defaults; nothing here
// writes them back.
void StartupFlags::load(const IniFile &ini)
{
    const StartupFlags def;
    StartAutoRequest = ini.readBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), def.StartAutoRequest);
    AutoRefresh = ini.readBool(kMonitor, QStringLiteral("AutoRefresh"), def.AutoRefresh);
    StartMonitor = ini.readBool(kMonitor, QStringLiteral("StartMonitor"), def.StartMonitor);
    StartChart = ini.readBool(QStringLiteral("Chart"), QStringLiteral("StartChart"), def.StartChart);
    FirstStart = ini.readBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), def.FirstStart);
}

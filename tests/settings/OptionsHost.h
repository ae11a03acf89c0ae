#pragma once

// A settings dialog host that records what the dialog asks of the main
// window, with the polling state and network load the tests set.

#include "settings/IAppOptionsHost.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"

#include <QStringList>

class OptionsHost : public IAppOptionsHost
{
public:
    // Tests compare the whole list, so both the order and the exact words matter.
    QStringList calls;           // in order
    bool polling = false;
    bool networkLoaded = true;
    bool skinEnabled = false;
    QString skinName;
    // Stays -1 until the dialog calls the setter, so a test can tell a set 0 from no call at all.
    int copyCount = -1;
    int copyPeriod = -1;
    bool clientMode = false;
    RunContext *run = nullptr;
    QString copiesFolder;

    bool IsPollingOn() const override { return polling; }
    void StopPolling() override
    {
        polling = false;
        calls << QStringLiteral("stop");
    }
    void StartPolling() override
    {
        polling = true;
        calls << QStringLiteral("start");
    }
    void ReloadNetwork() override { calls << QStringLiteral("reload"); }
    void SaveMainSettings() override
    {
        // What the main window's save writes of the dialog's values.
        IniFile ini(Globals::SettingsFile);
        GlobalOptions.save(ini);
        ini.writeBool(QStringLiteral("Skin"), QStringLiteral("Enable"), skinEnabled);
        ini.writeString(QStringLiteral("Skin"), QStringLiteral("Name"), skinName);
        calls << QStringLiteral("save");
    }
    // Both periods are dropped and nothing is logged.
    void SetRefreshPeriods(int, int) override {}
    void SetClientMode(bool on) override { clientMode = on; }
    void SetCopyCount(int count) override { copyCount = count; }
    void SetCopyPeriod(int hours) override { copyPeriod = hours; }
    void CopyAndPrune() override { calls << QStringLiteral("copy"); }
    void BackupNow() override { calls << QStringLiteral("backup"); }
    void PruneCopies() override { calls << QStringLiteral("prune"); }
    // An empty copiesFolder falls back to "BACKUP/" appended straight to DataDir, with no
    // separator added.
    QString CopiesFolder() const override { return copiesFolder.isEmpty() ? Globals::DataDir + QStringLiteral("BACKUP/") : copiesFolder; }
    bool NetworkLoaded() const override { return networkLoaded; }
    void LoadNetworkAndLeaveAdmin() override
    {
        networkLoaded = true;
        calls << QStringLiteral("load network");
    }
    void RefreshView() override { calls << QStringLiteral("refresh"); }
    bool SkinEnabled() const override { return skinEnabled; }
    QString SkinName() const override { return skinName; }
    // Stores the skin without logging it; SaveMainSettings writes these two values.
    void SetSkin(bool enable, const QString &name) override
    {
        skinEnabled = enable;
        skinName = name;
    }
    RunContext *Run() const override { return run; }
};

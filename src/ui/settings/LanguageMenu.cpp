/*
 * Builds the interface language menu from the *.lng files of the language folder and switches the
 * running window to the language chosen. ApplyStored runs at start-up: it fills the menu through
 * FillLanguageMenu, shows it only when at least one file was found, and picks the item that
 * [TZAV_MAIN] Language of Settings.ini names. Both that pick and each item's triggered signal end
 * in LangMenuClick, which sets the global language file name, re-texts the window, its option
 * frames, the scheme and the run, and writes the choice back under the same key.
 */
#include "LanguageMenu.h"

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"
#include "chart/MainChart.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "model/TLChannel.h"
#include "frames/TNetOptions.h"
#include "model/RunContext.h"
#include "model/TLDispatcher.h"
#include "model/TreeNode.h"
#include "monitor/TMonitorFrm.h"
#include "tree/NetworkTree.h"
#include "views/ToolBarLook.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QMenu>

namespace {
// The section the language choice is read from and written to; the settings dialog reads the same
// key when it opens the error codes.
const QString kSection = QStringLiteral("TZAV_MAIN");
}

LanguageMenu::LanguageMenu(TZAV_MAIN &window) : QObject(&window), w(window)
{
}

void LanguageMenu::ApplyStored()
{
    FillLanguageMenu();
    const QList<QAction *> languages = w.LangGroup->actions();
    if (languages.isEmpty())
        return;
    w.LangMenu->menuAction()->setVisible(true);
    QString wanted;
    {
        IniFile ini(Globals::SettingsFile);
        wanted = ini.readString(kSection, QStringLiteral("Language"), QStringLiteral("Default"));
    }
    // The stored name is matched case-insensitively against each item's base name; with no match
    // (the default "Default" included) the first item wins, the alphabetically first file, since
    // the list is sorted by name.
    QAction *pick = languages.first();
    for (QAction *a : languages)
        if (a->objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
            pick = a;
            break;
        }
    // An exception thrown while switching is swallowed so start-up goes on.
    try {
        LangMenuClick(pick);
    } catch (...) {
        // The menu stays as built; the run goes on in the texts it has.
    }
}

void LanguageMenu::FillLanguageMenu()
{
    // Old items leave the group and the menu at once but are deleted later, so a refill from an
    // item's own handler does not delete the sender under it.
    for (QAction *a : w.LangGroup->actions()) {
        w.LangGroup->removeAction(a);
        w.LangMenu->removeAction(a);
        a->deleteLater();
    }
    const QDir dir(Globals::LangDir);
    const QStringList files = dir.entryList({QStringLiteral("*.lng")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &f : files) {
        const QString name = f.left(f.size() - 4);  // the base name names the language
        QString caption;
        {
            IniFile lang(dir.filePath(f));
            caption = lang.readString(QStringLiteral("LANG"), QStringLiteral("Name"), name);
        }
        // The object name keeps the base name ("English.lng" gives "English"); it is what
        // LangMenuClick stores and turns back into a file name.
        auto *a = new QAction(caption, w.LangMenu);
        a->setObjectName(name);
        a->setCheckable(true);
        a->setProperty("keepText", true);  // captioned from its file, not from the language
        w.LangGroup->addAction(a);
        w.LangMenu->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { LangMenuClick(a); });
    }
}

void LanguageMenu::LangMenuClick(QAction *item)
{
    // The menu's own action is not a language and switches nothing.
    if (!item || item == w.LangMenu->menuAction())
        return;
    // Set before any re-texting below runs.
    Globals::LanguageFileName = item->objectName() + QStringLiteral(".lng");
    ApplyLanguage(&w);
    w.ToolLook->Refresh();
    ApplyLanguage(w.NetOptions);
    ApplyLanguage(w.DomainOptions);
    ApplyLanguage(w.DeviceOptions);
    ApplyLanguage(w.ChanOptions);
    ApplyLanguage(w.SchemeFrame);
    RunContext *const run = w.Run();
    run->ReloadTexts();
    // The network node's caption is re-texted only when a first node exists and a dispatcher is
    // running.
    if (run->DevicesList.ChildCount() > 0 && run->PollDispatcher)
        run->DevicesList.Child(0)->SetText(w.Tree->NetworkNodeText());
    if (w.MonitorFrame)
        w.MonitorFrame->ApplyLanguage();
    if (MainChart *chart = w.FrameChart())
        chart->ApplyLocale();
    w.UpdateCaption();
    w.UpdateTreeCommands(w.SelectedNode());
    w.ShowStartTime();
    // The item is checked only after every re-texting step returned; the exclusive group unchecks
    // the previous one.
    item->setChecked(true);
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(kSection, QStringLiteral("Language"), item->objectName());
    }
    TLChannel::LanguageChanged();
    run->RetextStatuses();  // error texts go by the language the settings name
    w.ResolveHelpFile();
}

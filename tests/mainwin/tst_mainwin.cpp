/*
 * Runs the main window TZAV_MAIN end to end inside a throw-away TestEnv. It covers start-up, its
 * named components, language files and switching, placement and splitters across restarts,
 * settings applied at start, safe mode, database copies and shut-down. WindowKit prepares the
 * program folder and language, Window builds the main window, and BoxCatcher collects the message
 * boxes shown meanwhile. A test that ends a Window and then builds another reads back through the
 * second what the first saved. Results are checked through widget state and through files read
 * again with IniFile: Globals::SettingsFile, the placement file Globals::SetPosFile and the .lng
 * files in Globals::LangDir.
 */
#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "DisplayFormat.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "Skin.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "frames/TNetOptions.h"
#include "TSchemeFrame.h"
#include "chart/ChartSettingsPage.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "layout/MainSplitters.h"
#include "settings/SettingsCommands.h"
#include "model/RunContext.h"
#include "copies/DatabaseCopyCommands.h"
#include "storage/Database.h"
#include "storage/DatabaseCopies.h"
#include "TestEnv.h"
#include "WindowKit.h"

#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The window and its frames, each with the language section it is texted from.
struct TextedForm
{
    // Not owned: each entry points at the window itself or at one of its frames.
    QWidget *form;
    // Name of the .lng section whose Caption keys text this form.
    QString section;
};

QList<TextedForm> textedForms(TZAV_MAIN *w)
{
    // Both chart pages are texted from the same ChartSettingsPage section, so that section is
    // checked twice, once per page.
    return {{w, QStringLiteral("TZAV_MAIN")},
            {w->NetOptions, QStringLiteral("TNetOptions")},
            {w->DomainOptions, QStringLiteral("TDomainOptions")},
            {w->DeviceOptions, QStringLiteral("TDeviceOptions")},
            {w->ChanOptions, QStringLiteral("TChanOptions")},
            {w->SchemeFrame, QStringLiteral("TSchemeFrame")},
            {w->NetOptions->ChartPage, QStringLiteral("ChartSettingsPage")},
            {w->ChanOptions->ChartPage, QStringLiteral("ChartSettingsPage")}};
}

using WindowKit::BoxCatcher;
using WindowKit::Window;

QString settingsValue(const QString &section, const QString &key)
{
    // Opens the file again on each call, so the value is the one on disk. "<missing>" tells an
    // absent key apart from an empty one.
    return IniFile(Globals::SettingsFile).readString(section, key, QStringLiteral("<missing>"));
}

QString langValue(const QString &language, const QString &section, const QString &key)
{
    // The language name is the file's base name. A missing key comes back as the readString
    // default.
    return IniFile(Globals::LangDir + language + QStringLiteral(".lng")).readString(section, key);
}

QAction *languageItem(TZAV_MAIN *w, const QString &baseName)
{
    // The language actions carry the base names of their files as object names. A name with no
    // file gives nullptr, which most callers dereference without a check.
    for (QAction *a : w->LangMenu->actions())
        if (a->objectName() == baseName)
            return a;
    return nullptr;
}
}

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstStart();
    void components_data();
    void components();
    void rememberedLanguage_data();
    void rememberedLanguage();
    void placementSurvivesRestart();
    void maximisedSurvivesRestart();
    void storedPlacementOffTheScreen_data();
    void storedPlacementOffTheScreen();
    void splitsSurviveClosingAway_data();
    void splitsSurviveClosingAway();
    void squeezedTreeInTheFileComesBack();
    void automaticPollingStart();
    void settingsApplied();
    void storedSkinAppliedAtStart();
    void safeMode();
    void safeModeEndsWithTheStoredPanes();
    void caption_data();
    void caption();
    void languageSwitch_data();
    void languageSwitch();
    void missingMenuKeyGivesSeparator();
    void noLanguageFiles();
    void componentsHaveKeysInEveryLanguage();
    void viewButtons();
    void databaseCopyWithSender();
    void closingEndsTheRun();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestMainWindow::init()
{
    // Each test starts from a fresh copy of the program folder; a broken copy fails the test at
    // once.
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env);
}

void TestMainWindow::cleanup()
{
    // Pending deletions run while the environment still exists, before its folders are removed.
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestMainWindow::firstStart()
{
    // Sets the Ukrainian language file as the one chosen in the splash.
    WindowKit::setupProgram(*m_env, QStringLiteral("Український"));
    // No placement file exists yet, so this is a true first start.
    QVERIFY(!QFile::exists(Globals::SetPosFile));
    Window w;
    // The window is maximised only after it is shown, so the check waits for it.
    QTRY_VERIFY(w->isMaximized());
    QVERIFY(w->isVisible());
    // After the first start the flag is stored as 0, so the next start reads its placement from
    // the files instead of maximising.
    QCOMPARE(settingsValue(QStringLiteral("Main"), QStringLiteral("FirstStart")), QStringLiteral("0"));
    // The splash's language is applied and stays recorded.
    QCOMPARE(Globals::LanguageFileName, QStringLiteral("Український.lng"));
    QVERIFY(languageItem(w.get(), QStringLiteral("Український"))->isChecked());
    QCOMPARE(w->F1->title(), langValue(QStringLiteral("Український"), QStringLiteral("TZAV_MAIN"), QStringLiteral("F1.Caption")));
    // Polling does not start by itself.
    QVERIFY(w->StartAutoRequest->isVisible());
    QVERIFY(w->StartAutoRequest->isEnabled());
    QVERIFY(w->StopAutoRequest->isVisible());
    QVERIFY(!w->StopAutoRequest->isEnabled());
    // TimerFirstStart is the delayed automatic polling start (3000 ms in automaticPollingStart),
    // and it stays off here.
    QVERIFY(!w->TimerFirstStart->isActive());
    QVERIFY(w->ButtonGo->isEnabled());
    QVERIFY(!w->ButtonStop->isEnabled());
    // Outside the administrator session: leaving needs the administrator.
    QCOMPARE(int(Globals::AdminFlag), 0);
    QVERIFY(!w->NExit->isEnabled());
    QVERIFY(w->NAdminEnter->isEnabled());
    QVERIFY(!w->NAdminExit->isEnabled());
    QVERIFY(!w->RzStatusPaneStatrUpTime->text().isEmpty());
    QVERIFY(w->StartTime.isValid());
    QVERIFY(!w->ClientMode);
    // Database copies: one at start, then every 24 h.
    QVERIFY(w->TimerReservationDB->isActive());
    // The interval follows from the default period of 24 h: 24 × 3600 × 1000 ms.
    QCOMPARE(w->TimerReservationDB->interval(), 24 * 3600 * 1000);
    QCOMPARE(w->CountCopiesReservationDB, 5);
    // ... and the copy at start is there, a backup that restores.
    QTRY_COMPARE_WITH_TIMEOUT(DatabaseCopies(Globals::DataDir + QStringLiteral("BACKUP/")).Copies().size(), 1, 60000);
    // If the job is still running, the comma expression waits for it and then gives true. No copy
    // is in progress when the test ends.
    QVERIFY(!w->Copies->Job().IsRunning() || (w->Copies->Job().Wait(), true));
    // The defaults of 3 retries, 5 s between them and 3 monitor columns, the same as the key table
    // in the settings test.
    QCOMPARE(GlobalOptions.CountReplyAnswer, 3);
    QCOMPARE(GlobalOptions.IntervalReplyAnswer, 5);
    QCOMPARE(GlobalOptions.CountColMonitor, 3);
    // 10000 ms from the default RefreshDB and RefreshScheme of 10 seconds.
    QCOMPARE(w->TimerRefreshSeries->interval(), 10000);
    QCOMPARE(w->SchemeFrame->TimerUpdate->interval(), 10000);
    for (QTimer *t : {w->TimerRefreshSeries, w->TimerTxLed, w->TimerRxLed, w->TimerStatusDevWithManualRun})
        QVERIFY2(!t->isActive(), qPrintable(t->objectName()));
    // The polling text is already in the splash's language at start.
    QCOMPARE(w->Run()->MsgPollText, langValue(QStringLiteral("Український"), QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll")));
    QCOMPARE(TZAV_MAIN::instance(), w.get());
}

void TestMainWindow::components_data()
{
    // The kind is checked with inherits, so a subclass of the named Qt class also passes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    const char *rows[][2] = {
        {"SplitterLeft", "QSplitter"}, {"RzPanel1", "QFrame"}, {"ScrollBox1", "QScrollArea"},
        {"DevicesList", "QTreeWidget"}, {"SplitterRight", "QSplitter"}, {"RzSplitterTop", "QSplitter"},
        {"RzPanel2", "QFrame"}, {"ScrollBox2", "QScrollArea"}, {"DBChartMain", "QChartView"},
        {"RzPanelMonitor", "QFrame"}, {"RzPanelRight", "QFrame"}, {"RzStatusBar1", "QStatusBar"},
        {"RzClockStatus1", "QLabel"}, {"ShapeTxLed", "QFrame"}, {"ShapeRxLed", "QFrame"},
        {"RzStatusPaneStatrUpTimeLabel", "QLabel"}, {"RzStatusPaneStatrUpTime", "QLabel"}, {"tbrMain", "QToolBar"},
        {"BtnStart", "QToolButton"}, {"BtnStop", "QToolButton"}, {"ButtonGo", "QToolButton"},
        {"ButtonStop", "QToolButton"}, {"BtnViewMonitor", "QToolButton"}, {"BtnViewChart", "QToolButton"},
        {"BtnViewScheme", "QToolButton"}, {"BtnViewInfo", "QToolButton"}, {"BtnViewTree", "QToolButton"},
        {"ButtonLogerImportData", "QToolButton"}, {"ButtonDevParam", "QToolButton"}, {"ButtonGenerat", "QToolButton"},
        {"NAddTreeNode", "QToolButton"}, {"NDelTreeNode", "QToolButton"}, {"LabelManual", "QLabel"},
        {"RzLabel8", "QLabel"}, {"RzLabel9", "QLabel"}, {"RzLabel11", "QLabel"}, {"RzLabel12", "QLabel"},
        {"LabelNet", "QLabel"}, {"MainMenu", "QMenuBar"}, {"F1", "QMenu"}, {"N13", "QMenu"}, {"NContr", "QMenu"},
        {"NDB", "QMenu"}, {"NReport", "QMenu"}, {"AdminInp", "QMenu"}, {"LangMenu", "QMenu"}, {"NAdmin", "QMenu"},
        {"N7", "QMenu"}, {"NPrinter", "QMenu"}, {"PopupMenuTree", "QMenu"}, {"PopupMenuExit", "QMenu"},
        {"PopupMenuChart", "QMenu"}, {"PopupMenuAutoSearchDev", "QMenu"}, {"MAddDomain", "QAction"},
        {"MDelDomain", "QAction"}, {"FAutoSearch", "QAction"}, {"MAddDev", "QAction"}, {"MDelDev", "QAction"},
        {"NChartPreview", "QAction"}, {"NChartPrint", "QAction"}, {"NExit", "QAction"}, {"NStructure", "QAction"},
        {"NChart", "QAction"}, {"NMonitor", "QAction"}, {"NScheme", "QAction"}, {"NInfo", "QAction"},
        {"N4", "QAction"}, {"N5", "QAction"}, {"N12", "QAction"}, {"NOffLine", "QAction"}, {"NDataLogger", "QAction"},
        {"NParamDev", "QAction"}, {"NImport", "QAction"}, {"NExport", "QAction"}, {"N20", "QAction"},
        {"NParam", "QAction"}, {"NChartSetting", "QAction"}, {"NAdminEnter", "QAction"}, {"NAdminExit", "QAction"},
        {"AdjusterScheme", "QAction"}, {"NHelp", "QAction"}, {"NCheckUpdate", "QAction"}, {"About", "QAction"},
        {"NTreeEnable", "QAction"}, {"NTreeSearch", "QAction"}, {"NTreeAdd", "QAction"}, {"NTreeDel", "QAction"},
        {"NTreeDelData", "QAction"}, {"NLine1", "QAction"}, {"NMoveTop", "QAction"}, {"NMoveUp", "QAction"},
        {"NMoveDown", "QAction"}, {"NMoveBottom", "QAction"}, {"NRestoreForm", "QAction"}, {"NExitZAV", "QAction"},
        {"NClearSetingChar", "QAction"}, {"NDelAllSettingChart", "QAction"}, {"NAutoSearch", "QAction"},
        {"StartAutoRequest", "QAction"}, {"StopAutoRequest", "QAction"}, {"EndWork", "QAction"},
        {"ChaneOptions", "QAction"}, {"ReporterAct", "QAction"}, {"RescanAct", "QAction"},
        {"RRPEEditorLaunch", "QAction"}, {"LinkToDevice", "QAction"}, {"UnlinkFromDevice", "QAction"},
        {"HelpLaunchAction", "QAction"}, {"Action1", "QAction"}, {"TimerFirstStart", "QTimer"},
        {"TimerRefreshSeries", "QTimer"}, {"TimerTxLed", "QTimer"}, {"TimerRxLed", "QTimer"},
        {"TimerStatusDevWithManualRun", "QTimer"}, {"TimerReservationDB", "QTimer"},
        {"NetOptions", "TNetOptions"}, {"DomainOptions", "TDomainOptions"}, {"DeviceOptions", "TDeviceOptions"},
        {"ChanOptions", "TChanOptions"}, {"SchemeFrame", "TSchemeFrame"},
    };
    // Each row is named after the object name it looks for.
    for (const auto &r : rows)
        QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
}

void TestMainWindow::components()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    Window w;
    // The window's own components; nested frames (the monitor has a
    // ScrollBox1 too) carry their own names.
    QList<QObject *> found;
    // findChildren searches the whole tree, which also finds objects of the same name inside the
    // nested frames.
    for (QObject *o : w->findChildren<QObject *>(name)) {
        bool nested = false;
        // Walks from the object's parent up to the window. Any ancestor with a langSection
        // property is a frame with its own names. The frame objects themselves, such as
        // NetOptions, are still counted, because the walk starts at their parent.
        for (QObject *p = o->parent(); p && p != w.get(); p = p->parent())
            nested = nested || p->property("langSection").isValid();
        if (!nested)
            found << o;
    }
    // Exactly one object of the window's own carries the name.
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first()->inherits(kind.toLatin1()), found.first()->metaObject()->className());
}

void TestMainWindow::rememberedLanguage_data()
{
    QTest::addColumn<QString>("stored");  // empty: no key
    QTest::addColumn<QString>("applied");
    // With no key stored, or a name with no file, the first language file is used, here English.
    QTest::newRow("no key: the first file") << QString() << QStringLiteral("English");
    QTest::newRow("no such file: the first file") << QStringLiteral("Deutsch") << QStringLiteral("English");
    QTest::newRow("russian") << QStringLiteral("Русский") << QStringLiteral("Русский");
    // The stored name is matched with the file name regardless of case. The applied and stored
    // name then takes the file's spelling.
    QTest::newRow("case differs") << QStringLiteral("english") << QStringLiteral("English");
}

void TestMainWindow::rememberedLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, applied);
    // An empty row leaves the key out of the file.
    if (!stored.isEmpty()) {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), stored);
    }
    Window w;
    QCOMPARE(Globals::LanguageFileName, applied + QStringLiteral(".lng"));
    // The key is written back with the name that was applied, so a stored name without a file is
    // replaced.
    QCOMPARE(settingsValue(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language")), applied);
    QVERIFY(w->LangMenu->menuAction()->isVisible());
    // The environment holds three .lng files, one menu item each.
    QCOMPARE(w->LangMenu->actions().size(), 3);
    QVERIFY(languageItem(w.get(), applied)->isChecked());
}

void TestMainWindow::placementSurvivesRestart()
{
    {
        Window w;
        // The first start maximises. showNormal brings the window back to a normal one that can be
        // placed.
        QTRY_VERIFY(w->isMaximized());
        w->showNormal();
        w->setGeometry(30, 50, 750, 600);
        // The window system applies geometry asynchronously, so the check waits for it.
        QTRY_COMPARE(w->geometry(), QRect(30, 50, 750, 600));
        w->SplitterLeft->setSizes({300, w->SplitterLeft->width() - 300});
        QCOMPARE(w->SplitterLeft->sizes().value(0), 300);
    }
    // Ending the block ends the window. Its normal state is then in both files as 0.
    QCOMPARE(IniFile(Globals::SetPosFile).readInteger(QStringLiteral("FormState"), QStringLiteral("WindowState"), -1), 0);
    QCOMPARE(settingsValue(QStringLiteral("ZAV_MAIN"), QStringLiteral("ZAV_MAIN_State")), QStringLiteral("0"));
    QCOMPARE(settingsValue(QStringLiteral("SplitterLeft"), QStringLiteral("Position")), QStringLiteral("300"));

    Window again;
    // FirstStart is now 0, so the stored normal placement is used instead of maximising.
    QVERIFY(!again->isMaximized());
    QTRY_COMPARE(again->geometry(), QRect(30, 50, 750, 600));
    QTRY_COMPARE(again->SplitterLeft->sizes().value(0), 300);
}

void TestMainWindow::maximisedSurvivesRestart()
{
    QRect normal;
    {
        Window w;
        QTRY_VERIFY(w->isMaximized());
        // The bounds the window would take when not maximised, captured while it is still
        // maximised.
        normal = w->normalGeometry();
    }
    // The maximised window's own bounds are in the file, but not applied.
    QCOMPARE(settingsValue(QStringLiteral("ZAV_MAIN"), QStringLiteral("ZAV_MAIN_State")), QStringLiteral("2"));
    QCOMPARE(IniFile(Globals::SetPosFile).readInteger(QStringLiteral("FormState"), QStringLiteral("WindowState"), -1), 2);
    Window again;
    QTRY_VERIFY(again->isMaximized());
    again->showNormal();
    // Compared only when the first window reported a valid normal geometry.
    if (normal.isValid())
        QTRY_COMPARE(again->geometry().size(), normal.size());
}

void TestMainWindow::storedPlacementOffTheScreen_data()
{
    QTest::addColumn<QRect>("stored");
    // Each stored rectangle lies at least partly outside any usual screen or is larger than one.
    QTest::newRow("beyond the right and bottom") << QRect(5000, 3000, 600, 500);
    QTest::newRow("above and left of it") << QRect(-4000, -4000, 600, 500);
    QTest::newRow("larger than the screen") << QRect(0, 0, 3000, 2000);
}

// A placement saved on a larger or second screen: the window opens whole on
// this one, title bar and status bar within reach.
void TestMainWindow::storedPlacementOffTheScreen()
{
    QFETCH(QRect, stored);
    {
        // The placement is written as a normal window, with FirstStart off, so the start uses it
        // rather than maximising.
        IniFile pos(Globals::SetPosFile);
        pos.writeInteger(QStringLiteral("FormState"), QStringLiteral("Left"), stored.left());
        pos.writeInteger(QStringLiteral("FormState"), QStringLiteral("Top"), stored.top());
        pos.writeInteger(QStringLiteral("FormState"), QStringLiteral("Width"), stored.width());
        pos.writeInteger(QStringLiteral("FormState"), QStringLiteral("Height"), stored.height());
        pos.writeInteger(QStringLiteral("FormState"), QStringLiteral("WindowState"), 0);
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), false);
        ini.writeInteger(QStringLiteral("ZAV_MAIN"), QStringLiteral("ZAV_MAIN_State"), 0);
    }
    Window w;
    QTRY_VERIFY(w->isVisible());
    QVERIFY(!w->isMaximized());
    const QRect avail = w->screen()->availableGeometry();
    // The window must fit in the available area, with its top at least 19 px below the area's top.
    // The message gives the geometry it got.
    QVERIFY2(avail.contains(w->geometry()) && w->geometry().top() >= avail.top() + 19,
             qPrintable(QStringLiteral("%1,%2 %3×%4")
                            .arg(w->geometry().x())
                            .arg(w->geometry().y())
                            .arg(w->geometry().width())
                            .arg(w->geometry().height())));
}

// Closed with the scheme on (tree and properties panes hidden) or from the
// tray (the window hidden), the panes come back as the operator left them,
// not squeezed to nothing or to the design's width.
void TestMainWindow::splitsSurviveClosingAway_data()
{
    QTest::addColumn<bool>("scheme");
    QTest::newRow("scheme shown") << true;
    QTest::newRow("window in the tray") << false;
}

void TestMainWindow::splitsSurviveClosingAway()
{
    QFETCH(bool, scheme);
    // Filled in inside the block, so it can be compared after the window is gone.
    int rightPercent = 0;
    {
        Window w;
        QTRY_VERIFY(w->isMaximized());
        // Waits until layout has given the tree pane a real width before it is set.
        QTRY_VERIFY(w->SplitterLeft->sizes().value(0) > 10);
        w->SplitterLeft->setSizes({300, w->SplitterLeft->width() - 300});
        QCOMPARE(w->SplitterLeft->sizes().value(0), 300);
        // The right splitter is stored as a percentage, captured before any pane is hidden.
        rightPercent = MainSplitters::Percent(w->SplitterRight);
        if (scheme) {
            // There and back: the tree is where it was.
            w->BtnViewScheme->click();
            w->BtnViewScheme->click();
            QTRY_COMPARE(w->SplitterLeft->sizes().value(0), 300);
            // The scheme is left on, so the window closes with the tree pane hidden.
            w->BtnViewScheme->click();
            QVERIFY(w->SchemeFrame->isVisible());
            QVERIFY(!w->RzPanel1->isVisible());
            // Laid out, the hidden pane's size is nothing.
            QTRY_COMPARE(w->SplitterLeft->sizes().value(0), 0);
        } else {
            // Hiding the window is what closing from the tray leaves behind.
            w->hide();
        }
    }
    const auto stored = [](const char *key) {
        // -1 marks a key that is missing from the placement file.
        return IniFile(Globals::SetPosFile).readInteger(QStringLiteral("RzPropertyStoreZAV"), QString::fromLatin1(key), -1);
    };
    QCOMPARE(stored("SplitterLeft.Position"), 300);
    QCOMPARE(stored("SplitterRight.Percent"), rightPercent);
    QCOMPARE(settingsValue(QStringLiteral("SplitterLeft"), QStringLiteral("Position")), QStringLiteral("300"));

    Window again;
    QTRY_VERIFY(again->isMaximized());
    QTRY_COMPARE(again->SplitterLeft->sizes().value(0), 300);
    // The properties pane of the right splitter must not come back at zero width.
    QVERIFY(again->SplitterRight->sizes().value(1) > 0);
}

void TestMainWindow::squeezedTreeInTheFileComesBack()
{
    // A tree width of 0 is stored, as if the pane had been squeezed shut.
    IniFile(Globals::SetPosFile).writeInteger(QStringLiteral("RzPropertyStoreZAV"), QStringLiteral("SplitterLeft.Position"), 0);
    Window w;
    QTRY_VERIFY(w->isMaximized());
    QVERIFY(w->BtnViewTree->isChecked());
    // The pane comes back at more than 100 px and is not left closed.
    QTRY_VERIFY(w->SplitterLeft->sizes().value(0) > 100);
}

void TestMainWindow::automaticPollingStart()
{
    {
        IniFile ini(Globals::SettingsFile);
        // With automatic polling stored as on, the start-up commands show polling as running.
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
    }
    Window w;
    QVERIFY(!w->StartAutoRequest->isEnabled());
    QVERIFY(w->StopAutoRequest->isEnabled());
    QVERIFY(!w->ButtonGo->isEnabled());
    QVERIFY(w->ButtonStop->isEnabled());
    QVERIFY(!w->N4->isEnabled());
    QVERIFY(w->N5->isEnabled());
    // Polling starts after a 3 s delay, not immediately when the window opens.
    QVERIFY(w->TimerFirstStart->isActive());
    QCOMPARE(w->TimerFirstStart->interval(), 3000);
}

void TestMainWindow::settingsApplied()
{
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("RefreshDB"), 30);
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("RefreshScheme"), 4);
        ini.writeBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), true);
        ini.writeBool(QStringLiteral("Option"), QStringLiteral("ExitOnlyAdmin"), false);
        ini.writeBool(QStringLiteral("Option"), QStringLiteral("LogEvents"), true);
        ini.writeInteger(QStringLiteral("Option"), QStringLiteral("PageNumbDevice"), 3);
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), 12);
        // A period of 0 turns the periodic database copy off, as checked at the end.
        ini.writeInteger(QStringLiteral("RestoreDB"), QStringLiteral("PeriodReservationDB"), 0);
        ini.writeInteger(QStringLiteral("RestoreDB"), QStringLiteral("CountCopiesReservationDB"), 2);
        ini.writeBool(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), false);
        ini.writeBool(QStringLiteral("Chart"), QStringLiteral("StartChart"), false);
        // Points the database at a folder other than the program's own.
        ini.writeString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), m_env->root() + QStringLiteral("srv/TLDBase.fdb"));
    }
    // Read at start-up, as the program does.
    DatabaseSettings::Load(Globals::SettingsFile);
    // The database the key names is the one opened.
    QVERIFY(QDir().mkpath(m_env->root() + QStringLiteral("srv")));
    // The database is moved there, so only the configured path can open it. A filled device tree
    // then proves it was opened.
    QVERIFY(QFile::rename(m_env->programFolder() + QStringLiteral("Data/TLDBase.fdb"), m_env->root() + QStringLiteral("srv/TLDBase.fdb")));
    Window w;
    // 30 s and 4 s in the file become 30000 ms and 4000 ms timers.
    QCOMPARE(w->TimerRefreshSeries->interval(), 30000);
    QCOMPARE(w->SchemeFrame->TimerUpdate->interval(), 4000);
    // With AutoRefresh on in the file, the window starts in client mode, shown by the checked
    // NOffLine and the title mark.
    QVERIFY(w->ClientMode);
    QVERIFY(w->NOffLine->isChecked());
    QVERIFY(w->windowTitle().endsWith(QLatin1Char(')')));  // the client-mode mark
    // With ExitOnlyAdmin off, leaving is allowed outside the administrator session.
    QVERIFY(w->NExit->isEnabled());
    QCOMPARE(int(Globals::LogEventsFlag), 1);
    QCOMPARE(w->PageNumbDevice, 3);
    QCOMPARE(w->SelectedNodeIndex, 12);
    QVERIFY(!w->TimerReservationDB->isActive());
    QCOMPARE(w->CountCopiesReservationDB, 2);
    // StartMonitor and StartChart set to off hide those panes and uncheck their buttons and menu
    // items.
    QVERIFY(!w->RzPanelMonitor->isVisible());
    QVERIFY(!w->BtnViewMonitor->isChecked());
    QVERIFY(!w->NMonitor->isChecked());
    QVERIFY(!w->RzPanel2->isVisible());
    QVERIFY(!w->BtnViewChart->isChecked());
    QCOMPARE(DatabaseSettings::Path(), m_env->root() + QStringLiteral("srv/TLDBase.fdb"));
    QCOMPARE(int(Globals::SafeModeFlag), 0);
    QVERIFY(w->DevicesList->topLevelItemCount() > 0);
}

// The look stored by the settings dialog is the one the next start shows;
// with skinning off it is the program's own again.
void TestMainWindow::storedSkinAppliedAtStart()
{
    // The style is captured before any window applies a skin.
    const QString own = Skin::OwnStyle();
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Skin"), QStringLiteral("Enable"), true);
        ini.writeString(QStringLiteral("Skin"), QStringLiteral("Name"), QStringLiteral("Windows"));
    }
    {
        Window w;
        // Style names can differ in case, so both sides are compared in lower case.
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
    }
    // The window's own save must keep the skin setting that the dialog stored.
    QVERIFY(IniFile(Globals::SettingsFile).readBool(QStringLiteral("Skin"), QStringLiteral("Enable")));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Skin"), QStringLiteral("Enable"), false);
    }
    Window w;
    // With skinning off, the next start goes back to the style captured at the top.
    QCOMPARE(QApplication::style()->name(), own);
}

void TestMainWindow::safeMode()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), true);
    }
    // The measurement database cannot be opened.
    QVERIFY(QFile::remove(m_env->programFolder() + QStringLiteral("Data/TLDBase.fdb")));
    BoxCatcher boxes;
    Window w;
    // Exactly one message box is expected, the safe-mode notice.
    QCOMPARE(boxes.texts.size(), 1);
    // Compared with startsWith, since the notice text goes on after the language file's message.
    QVERIFY(boxes.texts.first().startsWith(langValue(QStringLiteral("English"), QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"))));
    QCOMPARE(boxes.captions, QStringList{langValue(QStringLiteral("English"), QStringLiteral("Common"), QStringLiteral("MsgCriticalError"))});
    QVERIFY(w->isVisible());
    QVERIFY(!w->ClientMode);
    for (QWidget *b : {w->ButtonLogerImportData, w->ButtonDevParam, w->ButtonGenerat})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    for (QMenu *m : {w->NContr, w->NDB, w->NReport})
        QVERIFY2(!m->isEnabled(), qPrintable(m->objectName()));
    QVERIFY(!w->ReporterAct->isEnabled());
    QVERIFY(!w->RescanAct->isEnabled());
    // No network is loaded, so the device tree stays empty.
    QCOMPARE(w->DevicesList->topLevelItemCount(), 0);
    // Still shown: the start time, and the administrator commands.
    QVERIFY(!w->RzStatusPaneStatrUpTime->text().isEmpty());
    QVERIFY(w->NAdminEnter->isEnabled());
    QVERIFY(!w->NAdminExit->isEnabled());
    // Polling cannot be stopped, and starting it does nothing in safe mode.
    QVERIFY(!w->StopAutoRequest->isEnabled());
    QVERIFY(!w->TimerFirstStart->isActive());
    // Safe mode is recorded in a global flag, which settingsApplied expects to be 0 on a normal
    // start.
    QCOMPARE(int(Globals::SafeModeFlag), 1);
}

// The settings dialog's Apply reaches the database at last: the network
// comes, and the panes are those the operator left, not the safe-mode ones.
void TestMainWindow::safeModeEndsWithTheStoredPanes()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    const QString data = m_env->programFolder() + QStringLiteral("Data/");
    // The file is renamed rather than deleted, so it can be put back further on.
    QVERIFY(QFile::rename(data + QStringLiteral("TLDBase.fdb"), data + QStringLiteral("away.fdb")));
    BoxCatcher boxes;
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 1);
    // Lets layout run before the splitter sizes are read.
    QCoreApplication::processEvents();
    const QList<int> sizes = w->SplitterLeft->sizes();
    // Squeezes the tree to 40 px while keeping the splitter's total size.
    w->SplitterLeft->setSizes({40, sizes.value(0) + sizes.value(1) - 40});
    {
        IniFile pos(Globals::SetPosFile);
        // The operator's stored width, written straight into the placement file.
        pos.writeInteger(QStringLiteral("RzPropertyStoreZAV"), QStringLiteral("SplitterLeft.Position"), 300);
    }
    QVERIFY(QFile::rename(data + QStringLiteral("away.fdb"), data + QStringLiteral("TLDBase.fdb")));
    // With the database back, this leaves safe mode, loads the network and applies the stored 300,
    // not the 40 on screen.
    w->Settings->LoadNetworkAndLeaveAdmin();
    QCOMPARE(int(Globals::SafeModeFlag), 0);
    QVERIFY(w->DevicesList->topLevelItemCount() > 0);
    QCOMPARE(w->SplitterLeft->sizes().value(0), 300);
}

void TestMainWindow::caption_data()
{
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << false << false << QString();
    QTest::newRow("client") << true << false << QStringLiteral(" (Client mode)");
    QTest::newRow("admin") << false << true << QStringLiteral(" (Administrator)");
    QTest::newRow("both") << true << true << QStringLiteral(" (Client mode) (Administrator)");
}

void TestMainWindow::caption()
{
    QFETCH(bool, client);
    QFETCH(bool, admin);
    QFETCH(QString, suffix);
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Window w;
    // Both inputs are set by hand, and UpdateCaption builds the title from them.
    w->ClientMode = client;
    Globals::AdminFlag = admin ? 1 : 0;
    w->UpdateCaption();
    QCOMPARE(w->windowTitle(), QStringLiteral("Data acquisition and supervisory system TOLVAN®") + suffix);
    // AdminFlag is global, so it is reset for later tests, which expect 0.
    Globals::AdminFlag = 0;
}

void TestMainWindow::languageSwitch_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("ru -> en") << QStringLiteral("Русский") << QStringLiteral("English");
    QTest::newRow("en -> uk") << QStringLiteral("English") << QStringLiteral("Український");
    QTest::newRow("uk -> ru") << QStringLiteral("Український") << QStringLiteral("Русский");
}

void TestMainWindow::languageSwitch()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    WindowKit::setupProgram(*m_env, from);
    Window w;
    // Kept so the part after the date can be compared after the switch.
    const QString start = w->RzStatusPaneStatrUpTime->text();
    QCOMPARE(w->N13->title(), langValue(from, QStringLiteral("TZAV_MAIN"), QStringLiteral("N13.Caption")));

    // Triggering the menu item switches the language in the running window.
    languageItem(w.get(), to)->trigger();

    auto tz = [&](const char *key) { return langValue(to, QStringLiteral("TZAV_MAIN"), QString::fromLatin1(key)); };
    QCOMPARE(w->N13->title(), tz("N13.Caption"));
    QCOMPARE(w->NScheme->text(), tz("NScheme.Caption"));
    QCOMPARE(w->BtnViewScheme->text(), tz("BtnViewScheme.Caption"));
    QCOMPARE(w->BtnViewScheme->toolTip(), tz("BtnViewScheme.Hint"));
    QCOMPARE(w->StartAutoRequest->text(), tz("StartAutoRequest.Caption"));
    QCOMPARE(w->RzStatusPaneStatrUpTimeLabel->text(), tz("RzStatusPaneStatrUpTimeLabel.Caption"));
    // Shown again after the re-texting, the date in the new language.
    QCOMPARE(w->RzStatusPaneStatrUpTime->text(),
             DisplayFormat::Date(w->StartTime.date(), InterfaceLocale()) + QLatin1Char(' ') +
                 start.section(QLatin1Char(' '), 1));
    // The frames follow, each from its own section.
    QCOMPARE(w->DeviceOptions->PageControlDev->tabText(0), langValue(to, QStringLiteral("TDeviceOptions"), QStringLiteral("sTabSheet1.Caption")));
    QCOMPARE(w->ChanOptions->PageControl->tabText(w->ChanOptions->PageControl->indexOf(w->ChanOptions->TabSheetChData)), langValue(to, QStringLiteral("TChanOptions"), QStringLiteral("TabSheetChData.Caption")));
    QCOMPARE(w->DomainOptions->PageControlDom->tabText(2), langValue(to, QStringLiteral("TDomainOptions"), QStringLiteral("cxTabSheet2.Caption")));
    // Caption, countdown words, the recorded choice.
    QCOMPARE(w->windowTitle(), langValue(to, QStringLiteral("Common"), QStringLiteral("MsgDataGathSystem")));
    QCOMPARE(w->Run()->MsgPollText, langValue(to, QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll")));
    QCOMPARE(w->Run()->MsgRePollText, langValue(to, QStringLiteral("ZavTlac"), QStringLiteral("MsgRePoll")));
    QCOMPARE(w->Run()->MsgFromText, langValue(to, QStringLiteral("Common"), QStringLiteral("MsgFrom")));
    QCOMPARE(settingsValue(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language")), to);
    QVERIFY(languageItem(w.get(), to)->isChecked());
    QVERIFY(!languageItem(w.get(), from)->isChecked());
    // The language items keep the names of their files.
    QCOMPARE(languageItem(w.get(), QStringLiteral("English"))->text(), QStringLiteral("English"));

    // The next run opens in the chosen language.
    w.close();
    Window again;
    QCOMPARE(Globals::LanguageFileName, to + QStringLiteral(".lng"));
    QCOMPARE(again->N13->title(), tz("N13.Caption"));
}

void TestMainWindow::missingMenuKeyGivesSeparator()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    {
        QFile src(Globals::LangDir + QStringLiteral("English.lng"));
        QVERIFY(src.open(QIODevice::ReadOnly));
        QByteArray text = src.readAll();
        // Removes the scheme item's caption line, with its newline, from the copied file.
        text.replace("NScheme.Caption=Mimic diagram\n", "");
        // Changes the copy's internal name. The menu item still shows the file's base name,
        // Partial.
        text.replace("Name=English", "Name=Partial");
        QFile out(Globals::LangDir + QStringLiteral("Partial.lng"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    Window w;
    QVERIFY(!w->NScheme->isSeparator());
    QAction *partial = languageItem(w.get(), QStringLiteral("Partial"));
    QVERIFY(partial);
    QCOMPARE(partial->text(), QStringLiteral("Partial"));
    partial->trigger();
    // A menu item whose Caption key is missing becomes a separator. Items that keep their keys
    // stay normal, and NLine1 is a separator anyway.
    QVERIFY(w->NScheme->isSeparator());
    QVERIFY(!w->NInfo->isSeparator());
    QVERIFY(w->NLine1->isSeparator());
    QCOMPARE(w->NInfo->text(), QStringLiteral("Properties"));

    // Back in English, the key is there again and the item turns back into a named action.
    languageItem(w.get(), QStringLiteral("English"))->trigger();
    QVERIFY(!w->NScheme->isSeparator());
    QCOMPARE(w->NScheme->text(), QStringLiteral("Mimic diagram"));
}

void TestMainWindow::noLanguageFiles()
{
    // Without language files the window keeps the texts of its definition:
    // the built-in Russian ones, which the Russian file repeats.
    const QString russian = TestEnv::sourceDir() + QStringLiteral("resources/lang/Русский.lng");
    // Every language file is removed before any window is built.
    for (const QString &f : QDir(Globals::LangDir).entryList({QStringLiteral("*.lng")}, QDir::Files))
        QVERIFY(QFile::remove(Globals::LangDir + f));
    // Re-evaluates the language file now that none is left.
    Globals::OpenLanguageFile();
    Window w;
    // With no files, the language menu is hidden and has no items.
    QVERIFY(!w->LangMenu->menuAction()->isVisible());
    QVERIFY(w->LangMenu->actions().isEmpty());
    QCOMPARE(w->F1->title(), QStringLiteral("Файл"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Система сбора и регистрации данных TOLVAN®"));

    IniFile lang(russian);
    const QList<TextedForm> forms = textedForms(w.get());
    QStringList differ;
    for (const auto &f : forms) {
        const auto texts = WindowKit::captions(f.form);
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            // Each caption the form shows is compared with the Russian file in the source tree.
            // Every difference is collected, so one failure lists them all.
            const QString inFile = lang.readString(f.section, it.key() + QStringLiteral(".Caption"));
            if (inFile != it.value())
                differ << QStringLiteral("%1/%2: form \"%3\", file \"%4\"").arg(f.section, it.key(), it.value(), inFile);
        }
    }
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QLatin1Char('\n'))));
}

// Every component that shows a caption has its key in every shipped file
// (read from the source tree), so no language turns it blank or into a
// separator.
void TestMainWindow::componentsHaveKeysInEveryLanguage()
{
    Window w;
    const QList<TextedForm> forms = textedForms(w.get());
    const QDir dir(TestEnv::sourceDir() + QStringLiteral("resources/lang"));
    QStringList missing;
    // Uses the .lng files of the source tree, not the copies in the test environment.
    for (const QString &file : dir.entryList({QStringLiteral("*.lng")}, QDir::Files)) {
        IniFile lang(dir.filePath(file));
        for (const auto &f : forms)
            for (const QString &name : WindowKit::captions(f.form).keys())
                if (!lang.valueExists(f.section, name + QStringLiteral(".Caption")))
                    missing << QStringLiteral("%1: [%2] %3.Caption").arg(file, f.section, name);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TestMainWindow::viewButtons()
{
    Window w;
    QTRY_VERIFY(w->isMaximized());
    QTRY_VERIFY(w->SplitterLeft->sizes().value(0) > 10);
    // The tree pane collapses and comes back at its width.
    const int tree = w->SplitterLeft->sizes().value(0);
    // The menu action and the toolbar button stay in sync, in both directions.
    w->NStructure->trigger();
    QVERIFY(!w->BtnViewTree->isChecked());
    QVERIFY(!w->NStructure->isChecked());
    QCOMPARE(w->SplitterLeft->sizes().value(0), 0);
    w->BtnViewTree->click();
    QVERIFY(w->NStructure->isChecked());
    QCOMPARE(w->SplitterLeft->sizes().value(0), tree);
    // The properties pane likewise; a pane squeezed to nothing comes back
    // at a usable width.
    w->BtnViewInfo->click();
    QCOMPARE(w->SplitterRight->sizes().value(1), 0);
    w->BtnViewInfo->click();
    QVERIFY(w->SplitterRight->sizes().value(1) > 0);
    // Squeezes the properties pane to nothing by hand.
    w->SplitterRight->setSizes({w->SplitterRight->width(), 0});
    w->BtnViewInfo->click();
    w->BtnViewInfo->click();
    // Hiding and showing it again brings it back at least 200 px wide.
    QVERIFY(w->SplitterRight->sizes().value(1) >= 200);
    // Lamps glow for a moment after activity.
    w->TxLedOn();
    QVERIFY(w->TimerTxLed->isActive());
    QTRY_VERIFY(!w->TimerTxLed->isActive());
}

void TestMainWindow::databaseCopyWithSender()
{
    Window w;
    // Waits for the copy made at start, so the count below is stable.
    w->Copies->Job().Wait();  // the copy at start
    const DatabaseCopies copies(Globals::DataDir + QStringLiteral("BACKUP/"));
    const int before = int(copies.Copies().size());
    {
        BoxCatcher boxes;
        w->BackupDatabase(true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 60000);
        // A copy that succeeds reports with the restart message and adds exactly one copy.
        QCOMPARE(boxes.texts.at(0), LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgRestartProgram"), QString()));
        QCOMPARE(int(copies.Copies().size()), before + 1);
    }
    // A copy that fails says so, and never "completed". With the database
    // closed the copy is of the configured path, which names no file.
    DB().Close();
    const DatabaseSettings::Values configured = DatabaseSettings::Current();
    DatabaseSettings::Values missing = configured;
    missing.Path = Globals::DataDir + QStringLiteral("missing.fdb");
    QVERIFY(DatabaseSettings::Save(missing));
    {
        BoxCatcher boxes;
        w->BackupDatabase(true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 60000);
        QVERIFY2(boxes.texts.at(0).startsWith(LangText(QStringLiteral("DatabaseCopies"), QStringLiteral("MsgCopyFailed"), QString())),
                 qPrintable(boxes.texts.at(0)));
        QVERIFY(boxes.texts.at(0).contains(QStringLiteral("missing.fdb")));
        // The failed copy adds nothing to the backup folder.
        QCOMPARE(int(copies.Copies().size()), before + 1);
    }
    // Restores the configured access, since DatabaseSettings state outlives this test.
    QVERIFY(DatabaseSettings::Save(configured));
}

void TestMainWindow::closingEndsTheRun()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("Русский"));
    qApp->setQuitOnLastWindowClosed(false);  // as the program runs: only the main window ends it
    // The splash is built over the test's program folder, as the program starts.
    TSplashScreen splash(nullptr, m_env->programFolder());
    // The splash's timer is stopped and its slot called directly, so the main window is created
    // without waiting.
    splash.findChild<QTimer *>(QStringLiteral("TimerWaitBD"))->stop();
    splash.TimerWaitBDTimer();
    // A QPointer becomes null when the window is deleted, which is checked after the event loop.
    QPointer<TZAV_MAIN> w = splash.mainWindow();
    QVERIFY(w);
    QVERIFY(!splash.isVisible());
    splash.ShowInfo();  // the About box is up when the window closes
    QVERIFY(splash.isVisible());

    bool closed = false;
    // Closes the window 100 ms into the event loop. With w as context, the call is dropped if the
    // window is already gone.
    QTimer::singleShot(100, w, [&] {
        closed = true;
        w->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If closing does not end the loop within 20 s, exit code 99 makes the test fail instead of
    // hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    // The loop must end with 0, through the window's closing alone, since quitting on the last
    // window is off.
    const int rc = QCoreApplication::exec();
    QVERIFY(closed);
    QCOMPARE(rc, 0);
    // The About box shown from the splash goes away with the window.
    QVERIFY(!splash.isVisible());
    // Runs the deferred deletions, after which the window and the singleton are gone.
    WindowKit::flushDeletes();
    QVERIFY(w.isNull());
    QVERIFY(!TZAV_MAIN::instance());
    QCOMPARE(int(Globals::ClosingFlag), 1);
    // Shut-down saved the settings and the placement.
    QCOMPARE(settingsValue(QStringLiteral("ZAV_MAIN"), QStringLiteral("ZAV_MAIN_State")), QStringLiteral("2"));
    QVERIFY(IniFile(Globals::SetPosFile).sectionExists(QStringLiteral("RzPropertyStoreZAV")));
}

// A full QApplication, because the main window and its widgets need one.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwin.moc"

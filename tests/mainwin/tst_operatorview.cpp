// What the operator sees right after start-up and across a language switch:
// the views' time window, the monitor's pane, texts already on screen.

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "DbCreate.h"
#include "DisplayFormat.h"
#include "Globals.h"
#include "IniFile.h"
#include "LocalClock.h"
#include "OperatorNotices.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "monitor/TChViz.h"
#include "monitor/TMonitorFrm.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TreeNode.h"
#include "storage/Database.h"
#include "TestEnv.h"
#include "WindowKit.h"

#include <QChart>
#include <QLineSeries>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QChartView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using WindowKit::BoxCatcher;
using WindowKit::Window;

class TestOperatorView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstSelectionHasTheNetworkPeriod_data();
    void firstSelectionHasTheNetworkPeriod();
    void demoFirstStartShowsItsFirstDevice();
    void monitorShownAtUsableSize_data();
    void monitorShownAtUsableSize();
    void languageSwitchReachesEveryText();
    void treeMenuWithoutSelectionFollowsTheLanguage();
    void damagedLanguageFileGivesBuiltInTexts();
    void safeModeExplainsItself_data();
    void safeModeExplainsItself();
    void unreadableSettingsLinesAreSkipped();
    void brokenFilesAreReported_data();
    void brokenFilesAreReported();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestOperatorView::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    OperatorNotices::Reset();
    AppLog::Close();  // each test's log in its own settings folder
    WindowKit::setupProgram(*m_env);
}

void TestOperatorView::cleanup()
{
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestOperatorView::firstSelectionHasTheNetworkPeriod_data()
{
    QTest::addColumn<int>("interval");  // 0: no [GLOBAL_NET] section
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("days");
    QTest::newRow("defaults: one day") << 0 << 0 << 1.0;
    QTest::newRow("six hours") << 6 << 3 << 0.25;
    QTest::newRow("two months") << 2 << 1 << 62.0;
}

// The network node is selected at start; its time window comes from
// [GLOBAL_NET] before that first selection reads anything.
void TestOperatorView::firstSelectionHasTheNetworkPeriod()
{
    QFETCH(int, interval);
    QFETCH(int, unit);
    QFETCH(double, days);
    if (interval > 0) {
        IniFile ini(Globals::SettingsFile);
        ini.writeInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), interval);
        ini.writeInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), unit);
    }
    Window w;
    QVERIFY(w->SelectedNode());
    QCOMPARE(w->SelectedLevel, 0);
    QCOMPARE(w->ViewSpan, days);
    QCOMPARE(w->DBChartMain->chart()->axes(Qt::Horizontal).size(), 1);
    const MainChart *chart = w->Charts->Chart();
    const double shown = chart->TimeFrom().msecsTo(chart->TimeTo()) / 86400000.0;
    QVERIFY2(qAbs(shown - days) < 1e-3, qPrintable(QString::number(shown)));
}

// A first start on the demo with the settings that come with it: the
// window opens on the demo's first device, polling starts by itself, and
// its tiles and chart take the new readings without a click.
void TestOperatorView::demoFirstStartShowsItsFirstDevice()
{
    QVERIFY(!QFile::exists(Globals::SettingsFile));
    DbCreate::writeDemoSettings(Globals::SettingsFile, QStringLiteral("Русский"));
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error, DbCreate::writeDemoSettings(Globals::SettingsFile, QString()));
    Globals::LanguageFileName = QStringLiteral("Русский.lng");  // as the splash reads it
    Window w;
    TLDevice *first = w->Run()->PollDispatcher->FindDevice(1);
    QVERIFY(first && first->GetNode());
    QCOMPARE(w->SelectedNode(), first->GetNode());
    QCOMPARE(w->SelectedLevel, 2);
    QVERIFY(w->MonitorFrame);
    const QList<TChViz *> tiles = w->MonitorFrame->findChildren<TChViz *>();
    QCOMPARE(tiles.size(), first->GetChannelCount());
    MainChart *chart = w->Charts->Chart();
    QList<QLineSeries *> series;
    for (int i = 0; i < first->GetChannelCount(); ++i)
        if (QLineSeries *s = chart->FindSeries(first->GetChannel(i)))
            series << s;
    QVERIFY(!series.isEmpty());
    // Polling is on from the start; the devices start 3 s later, and the
    // demo device answers every 10 s.
    QVERIFY(w->IsPollingOn());
    QVERIFY(w->TimerFirstStart->isActive());
    auto points = [&] {
        qsizetype n = 0;
        for (QLineSeries *s : series)
            n += s->count();
        return n;
    };
    const qsizetype before = points();
    QTRY_VERIFY_WITH_TIMEOUT(points() > before, 20000);
    // The chart's time axis is the device's window (the demo's ten minutes),
    // ending at the reading, not the few seconds the readings cover.
    QCOMPARE(first->PeriodDays(), DbCreate::kDemoViewMinutes / 1440.0);
    QCOMPARE(chart->TimeFrom().msecsTo(chart->TimeTo()), qint64(DbCreate::kDemoViewMinutes) * 60'000);
    QVERIFY(chart->TimeTo().secsTo(LocalClock::ViewTime(QDateTime::currentDateTime())) < 15);
    QTRY_VERIFY_WITH_TIMEOUT(!tiles.first()->MarkerText(TMonitorFace::Value).isEmpty(), 5000);
    // A later close keeps the selection the operator made, as for any network.
    w->SelectNode(w->Run()->DevicesList.Child(0));
    w.close();
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), -1), 0);
}

void TestOperatorView::monitorShownAtUsableSize_data()
{
    QTest::addColumn<QString>("stored");  // RzSplitterTop.Percent in SetPos.ini, empty: none
    QTest::newRow("first start") << QString();
    QTest::newRow("collapsed by an earlier run") << QStringLiteral("100");
    QTest::newRow("squeezed") << QStringLiteral("99");
}

// While the monitor is on, its pane under the chart is big enough to use.
void TestOperatorView::monitorShownAtUsableSize()
{
    QFETCH(QString, stored);
    if (!stored.isEmpty()) {
        IniFile pos(Globals::SetPosFile);
        pos.writeString(QStringLiteral("RzPropertyStoreZAV"), QStringLiteral("RzSplitterTop.Percent"), stored);
    }
    Window w;
    QVERIFY(w->BtnViewMonitor->isChecked());
    QTRY_VERIFY(w->RzSplitterTop->height() > 200);
    const int total = w->RzSplitterTop->height();
    QTRY_VERIFY2(w->RzPanelMonitor->height() >= std::min(150, total / 4),
                 qPrintable(QStringLiteral("%1 of %2").arg(w->RzPanelMonitor->height()).arg(total)));
    QVERIFY(w->RzPanel2->height() > 0);
    // Closing keeps a usable split for the next start.
    w.close();
    const int percent = IniFile(Globals::SetPosFile)
                            .readInteger(QStringLiteral("RzPropertyStoreZAV"), QStringLiteral("RzSplitterTop.Percent"), 0);
    QVERIFY2(percent > 0 && percent < 90, qPrintable(QString::number(percent)));
}

namespace {
QString langValue(const QString &language, const QString &section, const QString &key)
{
    return IniFile(Globals::LangDir + language + QStringLiteral(".lng")).readString(section, key);
}

QAction *languageItem(TZAV_MAIN *w, const QString &baseName)
{
    for (QAction *a : w->LangMenu->actions())
        if (a->objectName() == baseName)
            return a;
    return nullptr;
}
}

// After a switch every text on screen is in the new language at once, the
// dates included; nothing waits for the next poll.
void TestOperatorView::languageSwitchReachesEveryText()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("Русский"));
    TSplashScreen splash(nullptr, m_env->programFolder());
    splash.findChild<QTimer *>(QStringLiteral("TimerWaitBD"))->stop();
    splash.hide();
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(&splash);
    Globals::AdminFlag = 1;  // the tree's commands show their captions
    TLDevice *device = w->Run()->PollDispatcher->GetDevice(0);
    QVERIFY(device && device->GetNode());
    w->SelectNode(device->GetNode());
    const QString ru = QStringLiteral("Русский");
    QCOMPARE(w->NTreeDel->text(), langValue(ru, QStringLiteral("TZAV_MAIN"), QStringLiteral("TreeDelDevice")));
    // An alarm on screen: channel 1 (tenths of a degree, edges 5 and 80) far above its edge.
    TLChannel *alarmed = nullptr;
    for (int i = 0; i < w->Run()->PollDispatcher->GetDeviceCount() && !alarmed; ++i)
        for (int c = 0; c < w->Run()->PollDispatcher->GetDevice(i)->GetChannelCount(); ++c)
            if (TLChannel *ch = w->Run()->PollDispatcher->GetDevice(i)->GetChannel(c); ch->CHANNEL_ID == 1)
                alarmed = ch;
    QVERIFY(alarmed && alarmed->GetNode());
    const quint16 high[2] = {9000, 0};
    alarmed->ProcessValue(high, true, QDateTime::currentDateTime());
    const QString zavTlac = QStringLiteral("ZavTlac");
    QVERIFY2(alarmed->GetNode()->Text().contains(langValue(ru, zavTlac, QStringLiteral("MsgHiEdgeAlarm"))),
             qPrintable(alarmed->GetNode()->Text()));
    // A device code on a monitor tile: the channel is switched off at the device.
    // (Channels whose register type carries codes take it; the first such one on the monitor.)
    TLChannel *off = nullptr;
    const quint16 switchedOff[2] = {0x7FF0, 0};
    for (int c = 0; c < device->GetChannelCount() && !off; ++c) {
        TLChannel *ch = device->GetChannel(c);
        if (ch == alarmed || !ch->GetNode() || !ch->IsOnMonitor())
            continue;
        ch->ProcessValue(switchedOff, true, QDateTime::currentDateTime());
        if (ch->ActiveCodes.contains(QStringLiteral("32752")))
            off = ch;
    }
    QVERIFY(off && w->MonitorFrame);
    TChViz *tile = w->MonitorFrame->Tile(off->MonitorTile);
    QVERIFY(tile);
    QCOMPARE(tile->MarkerText(0), langValue(ru, zavTlac, QStringLiteral("MsgChannelOff")));

    const QString en = QStringLiteral("English");
    QAction *english = languageItem(w, en);
    QVERIFY(english);
    english->trigger();
    const QString section = QStringLiteral("TZAV_MAIN");
    QCOMPARE(w->NTreeDel->text(), langValue(en, section, QStringLiteral("TreeDelDevice")));
    QCOMPARE(w->NTreeEnable->text(), langValue(en, section, device->DoRequest ? QStringLiteral("TreeRequestOn")
                                                                              : QStringLiteral("TreeRequestOff")));
    QCOMPARE(w->DevicesList->topLevelItem(0)->text(0), langValue(en, section, QStringLiteral("MsgNet")));
    QVERIFY2(alarmed->GetNode()->Text().contains(langValue(en, zavTlac, QStringLiteral("MsgHiEdgeAlarm"))),
             qPrintable(alarmed->GetNode()->Text()));
    QCOMPARE(tile->MarkerText(0), langValue(en, zavTlac, QStringLiteral("MsgChannelOff")));
    // Dates in the interface language: day first, its separators.
    const QLocale english_(QLocale::English, QLocale::UnitedStates);
    QVERIFY2(w->RzStatusPaneStatrUpTime->text().startsWith(DisplayFormat::Date(w->StartTime.date(), english_)),
             qPrintable(w->RzStatusPaneStatrUpTime->text()));
    // The About box's subtitle.
    w->AboutClick();
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("ZAV_name_full"))->text(), TSplashScreen::ProductName(en));

    // And back: Russian texts and a Russian date.
    languageItem(w, ru)->trigger();
    QCOMPARE(w->DevicesList->topLevelItem(0)->text(0), langValue(ru, section, QStringLiteral("MsgNet")));
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QVERIFY2(w->RzStatusPaneStatrUpTime->text().startsWith(DisplayFormat::Date(w->StartTime.date(), russian)),
             qPrintable(w->RzStatusPaneStatrUpTime->text()));
    w->AboutClick();
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("ZAV_name_full"))->text(), TSplashScreen::ProductName(ru));
    Globals::AdminFlag = 0;
    w->close();
    WindowKit::flushDeletes();
}

namespace {
QString logText()
{
    QFile f(Globals::SettingsDir + QStringLiteral("Log.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}

// In safe mode the tree is empty and nothing is selected: the tree menu's
// items still show their own captions in the language in use.
void TestOperatorView::treeMenuWithoutSelectionFollowsTheLanguage()
{
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    QVERIFY(QFile::remove(m_env->programFolder() + QStringLiteral("Data/TLDBase.fdb")));
    BoxCatcher boxes;
    Window w;
    QTRY_COMPARE(boxes.texts.size(), 1);  // the safe-mode message
    QVERIFY(Globals::SafeModeFlag);
    QVERIFY(!w->SelectedNode());
    const QString section = QStringLiteral("TZAV_MAIN");
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Русский"), QStringLiteral("English")}) {
        languageItem(w.get(), language)->trigger();
        QCOMPARE(w->NTreeEnable->text(), langValue(language, section, QStringLiteral("NTreeEnable.Caption")));
        QCOMPARE(w->NTreeAdd->text(), langValue(language, section, QStringLiteral("NTreeAdd.Caption")));
        QCOMPARE(w->NTreeDel->text(), langValue(language, section, QStringLiteral("NTreeDel.Caption")));
        QCOMPARE(w->NTreeDelData->text(), langValue(language, section, QStringLiteral("NTreeDelData.Caption")));
    }
}

namespace {
// The menu bar's and tool bar's captions, separators marked.
QStringList barTexts(TZAV_MAIN *w)
{
    QStringList out;
    for (QAction *top : w->MainMenu->actions()) {
        out << top->text();
        if (QMenu *m = top->menu())
            for (QAction *a : m->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    for (QToolButton *b : w->tbrMain->findChildren<QToolButton *>())
        if (!b->objectName().isEmpty())
            out << b->text();
    for (QLabel *l : w->tbrMain->findChildren<QLabel *>())
        out << l->text();
    return out;
}
}

// A language file without the main window's section: the operator is told
// once, the log says so, and the window shows its built-in texts, not empty
// items and separators; at start-up as after a switch.
void TestOperatorView::damagedLanguageFileGivesBuiltInTexts()
{
    const QString broken = Globals::LangDir + QStringLiteral("Broken.lng");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[LANG]\nName=Broken\n\n[Common]\nMsgWarning=Warning\n");
    }
    WindowKit::setupProgram(*m_env, QStringLiteral("Broken"));
    // The texts the window is built with: those of a run without language files.
    QStringList builtIn;
    {
        const QString langDir = Globals::LangDir;
        Globals::LangDir = m_env->root() + QStringLiteral("no-languages/");
        QVERIFY(QDir().mkpath(Globals::LangDir));
        Window bare;
        builtIn = barTexts(bare.get());
        bare.close();
        Globals::LangDir = langDir;
    }
    QVERIFY(builtIn.contains(QStringLiteral("Файл")));
    OperatorNotices::Reset();

    BoxCatcher boxes;
    Window w;
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(broken) && boxes.texts.first().contains(QStringLiteral("TZAV_MAIN")),
             qPrintable(boxes.texts.first()));
    QCOMPARE(barTexts(w.get()), builtIn);
    QVERIFY(logText().contains(broken));

    // A whole file: its texts, per key.
    const QString en = QStringLiteral("English");
    languageItem(w.get(), en)->trigger();
    QCOMPARE(w->F1->title(), langValue(en, QStringLiteral("TZAV_MAIN"), QStringLiteral("F1.Caption")));
    QVERIFY(barTexts(w.get()) != builtIn);
    // Back to the damaged one: built-in texts again, not told twice.
    languageItem(w.get(), QStringLiteral("Broken"))->trigger();
    QCOMPARE(barTexts(w.get()), builtIn);
    QTest::qWait(100);
    QCOMPARE(boxes.texts.size(), 1);
}

void TestOperatorView::safeModeExplainsItself_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("measurement database") << QStringLiteral("TLDBase.fdb");
    QTest::newRow("description database") << QStringLiteral("Descriptors.fdb");
}

// Safe mode names the database that failed and why, shows in the caption
// and is logged with event logging off. Without Descriptors.fdb the box
// names that file, not the measurement database that did open.
void TestOperatorView::safeModeExplainsItself()
{
    QFETCH(QString, missing);
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    const QString missingPath = Globals::DataDir + missing;
    QVERIFY(QFile::remove(missingPath));
    BoxCatcher boxes;
    Window w;
    QCOMPARE(boxes.texts.size(), 1);
    const QString en = QStringLiteral("English");
    const QString section = QStringLiteral("OperatorNotices");
    const QString text = boxes.texts.first();
    QVERIFY(text.startsWith(langValue(en, QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"))));
    const bool descriptions = missing == QLatin1String("Descriptors.fdb");
    const QString label = langValue(en, section, descriptions ? QStringLiteral("MsgDescriptorsPath")
                                                              : QStringLiteral("MsgDatabasePath"));
    QVERIFY2(text.contains(label + QLatin1Char(' ') + missingPath), qPrintable(text));
    const QString reason = langValue(en, section, QStringLiteral("MsgEngineReason"));
    if (descriptions) {
        QVERIFY2(!text.contains(DatabaseSettings::Path()), qPrintable(text));
        QVERIFY2(text.contains(reason + QLatin1Char(' ') + langValue(en, section, QStringLiteral("MsgFileNotFound"))),
                 qPrintable(text));
        QVERIFY2(text.contains(langValue(en, section, QStringLiteral("MsgDescriptorsWhere"))), qPrintable(text));
    } else {
        QVERIFY2(text.contains(reason + QLatin1Char(' ')) && text.section(reason, 1).trimmed().size() > 5,
                 qPrintable(text));
    }
    QVERIFY(w->windowTitle().contains(langValue(en, section, QStringLiteral("MsgSafeMode"))));
    QCOMPARE(int(Globals::LogEventsFlag), 0);
    const QString logged = descriptions
        ? QStringLiteral("Safe mode: the description database %1 does not exist").arg(missingPath)
        : QStringLiteral("Safe mode: the database ") + missingPath;
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
    // The measurement database opened before the descriptions were missed
    // stays open for the run; the next test opens its own.
    w.close();
    DB().Close();
}

// A Settings.ini with a stray control byte in one line and another in a
// section header: every other line holds (the database path among them), the
// header is read past its damage, both are named to the operator once and in
// the log, and the file stays as it was; the program's own writes keep the
// lines for a person to mend.
void TestOperatorView::unreadableSettingsLinesAreSkipped()
{
    const QString dbPath = DatabaseSettings::Path();
    const QByteArray broken = "Device=/dev/tty\x01S9";
    const QByteArray original = "[SysVAR]\nDBFilePath=" + QFile::encodeName(dbPath) + "\n[COM3]\n" + broken
        + "\nSpeed=19200\n[Main\x07]\nFirstStart=0\n";
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
    }
    DatabaseSettings::Load(m_env->root() + QStringLiteral("none.ini"));
    WindowKit::setupProgram(*m_env);
    QCOMPARE(DatabaseSettings::Path(), dbPath);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("COM3"), QStringLiteral("Speed")),
             QStringLiteral("19200"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Main"), QStringLiteral("FirstStart")),
             QStringLiteral("0"));
    QVERIFY(QDir(Globals::SettingsDir).entryList({QStringLiteral("Settings.ini.*")}, QDir::Files).isEmpty());
    const QString logged = logText();
    QVERIFY2(logged.contains(Globals::SettingsFile + QStringLiteral(": line(s) 4 cannot be read")), qPrintable(logged));
    QVERIFY2(logged.contains(Globals::SettingsFile + QStringLiteral(": section header(s) in line(s) 6 are damaged")),
             qPrintable(logged));
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), original);
    }

    BoxCatcher boxes;
    Window w;
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(Globals::SettingsFile) && boxes.texts.first().contains(QLatin1String(": 4."))
                 && boxes.texts.first().contains(QLatin1String(" 6.")),
             qPrintable(boxes.texts.first()));
    w.close();
    QFile after(Globals::SettingsFile);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll().contains(broken + "\n"));
    QCOMPARE(boxes.texts.size(), 1); // once
}

void TestOperatorView::brokenFilesAreReported_data()
{
    QTest::addColumn<QString>("broken");
    QTest::newRow("descriptions not a database") << QStringLiteral("descriptors");
    QTest::newRow("settings cannot be written") << QStringLiteral("settings");
}

// Files the run depends on that are broken are told to the operator once,
// naming the file or folder.
void TestOperatorView::brokenFilesAreReported()
{
    QFETCH(QString, broken);
    QString named;
    if (broken == QLatin1String("descriptors")) {
        named = Globals::DescriptorsPath;
        QFile f(named);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("this is no database\n");
    } else {
        // A folder where the file should be: nothing can replace it.
        QFile::remove(Globals::SettingsFile);
        QVERIFY(QDir().mkpath(Globals::SettingsFile));
        named = QFileInfo(Globals::SettingsFile).absolutePath();
    }
    BoxCatcher boxes;
    Window w;
    QTRY_VERIFY(!boxes.texts.isEmpty());
    QTest::qWait(100);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(named), qPrintable(boxes.texts.first()));
    w.close();
    QTest::qWait(50);
    QCOMPARE(boxes.texts.size(), 1);  // once, also when closing fails to save again
}

QTEST_MAIN(TestOperatorView)
#include "tst_operatorview.moc"

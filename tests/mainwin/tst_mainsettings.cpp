/*
 * Checks how MainSettings, AppSettings and StartupFlags read and write Settings.ini through
 * IniFile, and how DatabaseSettings keeps the database access keys. A single table lists every key
 * the main window saves, with the text expected after saving from an empty file and one other
 * valid value. Two data-driven tests use that table: one saves the defaults, the other makes a
 * load, save and load round trip. Most tests follow the same order. They write an input file in
 * its own block, load it into fresh objects, save into a separate out.ini, flush it and reopen it
 * by name to compare. init gives every test a fresh TestEnv, so no file carries over from an
 * earlier test.
 */
#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "MainSettings.h"
#include "TestEnv.h"

#include <QtTest>

// The keys of Settings.ini that the main window loads and saves, as one table.
class TestMainSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaultsOnEmptyFile_data() { fillKeys(); }
    void defaultsOnEmptyFile();
    void roundTrip_data() { fillKeys(); }
    void roundTrip();
    void loadOnlyKeys();
    void unusableValues_data();
    void unusableValues();
    void treeNodeKeptWithoutSelection();
    void savingLeavesOtherKeysAlone();
    void databaseAccess_data();
    void databaseAccess();
    void databaseAccessNotHalfApplied();

private:
    // One Settings.ini entry that the main window owns. section and key point at string literals
    // in keyTable, so they stay valid after the table vector is gone.
    struct KeyRow
    {
        const char *section;
        const char *key;
        QString def;    // text saved from an empty file; null: not written
        QString other;  // another valid value
    };
    // Builds the whole table again on each call. fillKeys and roundTrip therefore each get their
    // own copy, in the same order.
    static QVector<KeyRow> keyTable();
    // Shared by both _data slots, so defaultsOnEmptyFile and roundTrip always cover the same keys.
    static void fillKeys();
    static MainSettings current();
    QString fileName() const { return m_env->settingsDir() + QStringLiteral("Settings.ini"); }
    std::unique_ptr<TestEnv> m_env;
};

// The "current values" that keys without a fixed default fall back to.
MainSettings TestMainSettings::current()
{
    // Top, Left, Height and Width equal the table defaults for the ZAV_MAIN placement keys (40,
    // 30, 700, 1024). A load from a file without those keys must leave these values as they are,
    // and save must then write them unchanged.
    MainSettings ms;
    ms.Top = 40;
    ms.Left = 30;
    ms.Height = 700;
    ms.Width = 1024;
    return ms;
}

void TestMainSettings::init()
{
    // A new environment per test, so fileName() names a settings file that nothing has written
    // yet.
    m_env = std::make_unique<TestEnv>();
    // Points the Globals paths, such as DataDir used by databaseAccess, into the test environment.
    Globals::SetupPaths(m_env->programFolder());
    // A global flag, reset here so a value from an earlier test does not carry into this one.
    Globals::LogEventsFlag = 0;
}

QVector<TestMainSettings::KeyRow> TestMainSettings::keyTable()
{
    QVector<KeyRow> t;
    // Appends one KeyRow per call, keeping the rows below to one line each.
    auto row = [&t](const char *section, const char *key, const QString &def, const QString &other) {
        t.append(KeyRow{section, key, def, other});
    };
    // A null QString marks a key that must not be in the file after saving defaults. It is checked
    // with isNull, so it stays distinct from the empty but non-null default of Skin/Name below.
    const QString absent;
    // The main window test expects state 2 for a maximised window and 0 for a normal one, so the
    // default here is the maximised state.
    row("ZAV_MAIN", "ZAV_MAIN_State", "2", "0");
    // These four defaults are the values set in current(), because the placement keys fall back to
    // the current values.
    row("ZAV_MAIN", "ZAV_MAIN_Top", "40", "55");
    row("ZAV_MAIN", "ZAV_MAIN_Left", "30", "66");
    row("ZAV_MAIN", "ZAV_MAIN_Height", "700", "480");
    row("ZAV_MAIN", "ZAV_MAIN_Width", "1024", "640");
    row("SplitterLeft", "Position", "214", "300");
    row("SplitterRight", "Position", "870", "500");
    row("RzSplitterTop", "Position", "662", "400");
    row("Monitor", "FontColorDev", "32768", "255");
    row("Monitor", "FontNameDev", "Arial", "DejaVu Sans");
    row("Monitor", "FontSizeDev", "11", "12");
    row("Monitor", "FontTitleColor", "16711680", "1");
    row("Monitor", "FontTitleName", "Arial", "Liberation Sans");
    row("Monitor", "FontTitleSize", "10", "14");
    row("Monitor", "FontValueColor", "0", "2");
    row("Monitor", "FontValueName", "Arial", "Courier");
    row("Monitor", "FontValueSize", "25", "30");
    row("Monitor", "FontColorParam", "0", "3");
    row("Monitor", "FontNameParam", "Arial", "Sans");
    row("Monitor", "FontSizeParam", "9", "8");
    row("Monitor", "FontMeasColor", "0", "4");
    row("Monitor", "FontMeasName", "Arial", "Serif");
    row("Monitor", "FontMeasSize", "10", "7");
    row("Monitor", "FontMeasTimeColor", "0", "5");
    row("Monitor", "FontMeasTimeName", "Arial", "Mono");
    row("Monitor", "FontMeasTimeSize", "9", "6");
    row("Monitor", "ActiveDev", "1", "0");
    row("Monitor", "ActiveChn", "1", "0");
    row("Monitor", "ActiveParam", "1", "0");
    row("Monitor", "ActiveMeas", "1", "0");
    row("Monitor", "ActiveMeasTime", "1", "0");
    row("Monitor", "MonitorGradient", "1", "0");
    row("Monitor", "MonitorStartColor", "8563370", "1");
    row("Monitor", "MonitorMidColor", "13163483", "2");
    row("Monitor", "MonitorEndColor", "8563370", "3");
    row("Monitor", "MonitorShowSecond", "1", "0");
    row("Monitor", "MonitorDigit", "1", "3");
    // Both refresh periods are in seconds: with the default 10, the main window test expects a
    // 10000 ms refresh timer.
    row("Monitor", "RefreshDB", "10", "30");
    row("Monitor", "RefreshScheme", "10", "2");
    // With a null default, defaultsOnEmptyFile checks that TreeNode is absent. roundTrip sets
    // TreeNodeSelected so that 17 is written back.
    row("Monitor", "TreeNode", absent, "17");  // written only with a node selected
    row("Option", "PageNumbChannel", "0", "2");
    row("Option", "PageNumbDevice", "0", "4");
    row("Option", "CountReplyAnswer", "3", "5");
    row("Option", "IntervalReplyAnswer", "5", "9");
    row("Option", "CountColMonitor", "3", "6");
    row("Option", "LogEvents", "0", "1");
    row("Option", "ExitCommit", "1", "0");
    row("Option", "ExitOnlyAdmin", "1", "0");
    row("Main", "CloseTray", "0", "1");
    row("View", "Info", "1", "0");
    row("View", "Tree", "1", "0");
    row("Skin", "Enable", "0", "1");
    // The string literal "" becomes an empty, non-null QString, so the test expects Name to be
    // written with an empty value rather than left out.
    row("Skin", "Name", "", "Office2010");
    return t;
}

void TestMainSettings::fillKeys()
{
    // The column order must match the order of the << operands in the loop below.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("other");
    // Each row is named section/key. The two Position keys therefore become distinct rows,
    // SplitterLeft/Position and SplitterRight/Position.
    for (const KeyRow &r : keyTable())
        QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(r.section), QLatin1String(r.key))))
            << QString::fromLatin1(r.section) << QString::fromLatin1(r.key) << r.def << r.other;
}

void TestMainSettings::defaultsOnEmptyFile()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, def);
    // Starting from current() and not from a default-constructed object means the placement keys
    // are expected to keep those values.
    MainSettings ms = current();
    AppSettings app;
    {
        // Nothing has written Settings.ini in this test, so both loads see no keys at all.
        IniFile empty(fileName());
        ms.load(empty);
        app.load(empty);
    }
    // Saving into a separate file means only what the two save calls write gets checked.
    IniFile out(m_env->root() + QStringLiteral("out.ini"));
    ms.save(out);
    app.save(out);
    // The reread opens a new IniFile on the file name, so it sees what flush put on disk.
    QVERIFY(out.flush());
    IniFile back(out.fileName());
    if (def.isNull())
        QVERIFY2(!back.valueExists(section, key), qPrintable(back.readString(section, key)));
    else
        QCOMPARE(back.readString(section, key, QStringLiteral("<missing>")), def);
}

void TestMainSettings::roundTrip()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, other);
    // Every key holds a value other than its default at once, so two keys
    // sharing one member, or a key saved under another name, show up.
    {
        // All other values go into one file. Every row of the data set therefore runs the same
        // full load and save and checks only its own key.
        IniFile ini(fileName());
        for (const KeyRow &r : keyTable())
            ini.writeString(QString::fromLatin1(r.section), QString::fromLatin1(r.key), r.other);
    }
    MainSettings ms = current();
    AppSettings app;
    {
        IniFile ini(fileName());
        ms.load(ini);
        app.load(ini);
    }
    // save writes TreeNode only while a node is selected, so selection is forced on for the table
    // value to come back.
    ms.TreeNodeSelected = true;
    IniFile out(m_env->root() + QStringLiteral("out.ini"));
    ms.save(out);
    app.save(out);
    QVERIFY(out.flush());
    QCOMPARE(IniFile(out.fileName()).readString(section, key, QStringLiteral("<missing>")), other);

    // Loading what was saved gives the same settings.
    MainSettings again = current();
    AppSettings appAgain;
    {
        IniFile back(out.fileName());
        again.load(back);
        appAgain.load(back);
    }
    // TreeNodeSelected is forced on to match ms, since it is set by hand above rather than by a
    // load.
    again.TreeNodeSelected = true;
    again.RestorePointOnStart = ms.RestorePointOnStart;  // load-only keys, not in the saved file
    again.PeriodReservationDB = ms.PeriodReservationDB;
    again.CountCopiesReservationDB = ms.CountCopiesReservationDB;
    // Both comparisons use the settings types' operator==, so one lost or renamed member makes
    // every row fail.
    QVERIFY(again == ms);
    QVERIFY(appAgain == app);
}

void TestMainSettings::loadOnlyKeys()
{
    {
        IniFile ini(fileName());
        // Each key gets a value other than its default, so the second load can be told apart from
        // the first.
        ini.writeString(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), QStringLiteral("0"));
        ini.writeString(QStringLiteral("RestoreDB"), QStringLiteral("PeriodReservationDB"), QStringLiteral("0"));
        ini.writeString(QStringLiteral("RestoreDB"), QStringLiteral("CountCopiesReservationDB"), QStringLiteral("9"));
        ini.writeString(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), QStringLiteral("1"));
        ini.writeString(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), QStringLiteral("1"));
        ini.writeString(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), QStringLiteral("0"));
        ini.writeString(QStringLiteral("Chart"), QStringLiteral("StartChart"), QStringLiteral("0"));
        ini.writeString(QStringLiteral("Main"), QStringLiteral("FirstStart"), QStringLiteral("0"));
    }
    // Default-constructed objects loaded from a file that does not exist show the built-in
    // defaults of the load-only keys.
    MainSettings defaults;
    StartupFlags defaultFlags;
    {
        IniFile empty(m_env->root() + QStringLiteral("none.ini"));
        defaults.load(empty);
        defaultFlags.load(empty);
    }
    QCOMPARE(defaults.RestorePointOnStart, true);
    // The reservation period is in hours: the main window test expects a 24 h copy timer from this
    // default of 24.
    QCOMPARE(defaults.PeriodReservationDB, 24);
    QCOMPARE(defaults.CountCopiesReservationDB, 5);
    QCOMPARE(defaultFlags.StartAutoRequest, false);
    QCOMPARE(defaultFlags.AutoRefresh, false);
    QCOMPARE(defaultFlags.StartMonitor, true);
    QCOMPARE(defaultFlags.StartChart, true);
    QCOMPARE(defaultFlags.FirstStart, true);

    MainSettings ms;
    StartupFlags flags;
    // This time the file written above is read, so every value should be the written one.
    IniFile ini(fileName());
    ms.load(ini);
    flags.load(ini);
    QCOMPARE(ms.RestorePointOnStart, false);
    QCOMPARE(ms.PeriodReservationDB, 0);
    QCOMPARE(ms.CountCopiesReservationDB, 9);
    QCOMPARE(flags.StartAutoRequest, true);
    QCOMPARE(flags.AutoRefresh, true);
    QCOMPARE(flags.StartMonitor, false);
    QCOMPARE(flags.StartChart, false);
    QCOMPARE(flags.FirstStart, false);

    // The window never writes them back.
    IniFile out(m_env->root() + QStringLiteral("out.ini"));
    // AppSettings and StartupFlags are not saved here. Only MainSettings is checked for writing
    // these keys back.
    ms.save(out);
    QVERIFY(out.flush());
    // Monitor and Main are not checked because other keys of those sections are saved. Only
    // sections that hold nothing but load-only keys must be absent.
    for (const QString &section : {QStringLiteral("RestoreDB"), QStringLiteral("Dispatcher"), QStringLiteral("Chart")})
        QVERIFY2(!IniFile(out.fileName()).sectionExists(section), qPrintable(section));
}

// Each row gives the raw text stored in the file and the text that save must write back. Values
// below a floor are raised to it: 0 s becomes 1, and -1 retries become 0. Text that is no number,
// the unknown state 7 and font size 0 fall back to the table defaults (3, 2, 11). The retry count
// "$A" is expected to be read as hexadecimal and saved as 10.
void TestMainSettings::unusableValues_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    QTest::newRow("refresh 0 s") << "Monitor" << "RefreshDB" << "0" << "1";
    QTest::newRow("scheme refresh negative") << "Monitor" << "RefreshScheme" << "-4" << "1";
    QTest::newRow("no monitor columns") << "Option" << "CountColMonitor" << "0" << "1";
    QTest::newRow("retry wait 0 s") << "Option" << "IntervalReplyAnswer" << "0" << "1";
    QTest::newRow("negative retries") << "Option" << "CountReplyAnswer" << "-1" << "0";
    QTest::newRow("retries not a number") << "Option" << "CountReplyAnswer" << "three" << "3";
    QTest::newRow("font size 0") << "Monitor" << "FontSizeDev" << "0" << "11";
    QTest::newRow("negative decimals") << "Monitor" << "MonitorDigit" << "-2" << "0";
    QTest::newRow("unknown window state") << "ZAV_MAIN" << "ZAV_MAIN_State" << "7" << "2";
    QTest::newRow("hex retry count") << "Option" << "CountReplyAnswer" << "$A" << "10";
}

void TestMainSettings::unusableValues()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    {
        IniFile ini(fileName());
        // Only the key under test is in the file, so every other member loads its default.
        ini.writeString(section, key, stored);
    }
    MainSettings ms = current();
    AppSettings app;
    {
        IniFile ini(fileName());
        ms.load(ini);
        app.load(ini);
    }
    IniFile out(m_env->root() + QStringLiteral("out.ini"));
    ms.save(out);
    app.save(out);
    QVERIFY(out.flush());
    // readString has no fallback here, so a key that is not written fails the comparison.
    QCOMPARE(IniFile(out.fileName()).readString(section, key), saved);
}

void TestMainSettings::treeNodeKeptWithoutSelection()
{
    {
        IniFile ini(fileName());
        // The node is stored with no selection made in this run.
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), 7);
    }
    MainSettings ms = current();
    {
        IniFile ini(fileName());
        ms.load(ini);
    }
    // The load takes the stored node.
    QCOMPARE(ms.TreeNode, 7);
    ms.TreeNode = 0;
    // With nothing selected, save must leave the stored 7 in place. The 0 set in the member is not
    // written.
    ms.TreeNodeSelected = false;
    {
        IniFile ini(fileName());
        // This saves into the same file that was loaded, so keys that save does not touch are
        // still in it.
        ms.save(ini);
    }
    QCOMPARE(IniFile(fileName()).readInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode")), 7);
    ms.TreeNode = 3;
    // With a node selected, the member's 3 replaces the stored 7.
    ms.TreeNodeSelected = true;
    {
        IniFile ini(fileName());
        ms.save(ini);
    }
    QCOMPARE(IniFile(fileName()).readInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode")), 3);
}

void TestMainSettings::savingLeavesOtherKeysAlone()
{
    // Sections of other owners (ports, devices, the settings dialog's own)
    // survive a save, and a changed password replaces the stored one.
    {
        IniFile ini(fileName());
        ini.writeString(QStringLiteral("COM3"), QStringLiteral("Device"), QStringLiteral("/dev/ttyUSB0"));
        ini.writeString(QStringLiteral("Proxy"), QStringLiteral("Host"), QStringLiteral("proxy.local"));
        ini.writeString(QStringLiteral("SysVAR"), QStringLiteral("DBUserPwd"), QStringLiteral("old"));
    }
    // DatabaseSettings reads the SysVAR keys from the file before the main window's own load.
    DatabaseSettings::Load(fileName());
    MainSettings ms = current();
    AppSettings app;
    {
        IniFile ini(fileName());
        ms.load(ini);
        app.load(ini);
    }
    QCOMPARE(DatabaseSettings::Password(), QStringLiteral("old"));
    DatabaseSettings::Values access = DatabaseSettings::Current();
    // The stored password is "old" and the factory password differs from it, so
    // DatabaseSettings::Save has to write the factory password over it.
    access.Password = DatabaseSettings::Defaults().Password;
    QVERIFY(DatabaseSettings::Save(access));
    {
        IniFile ini(fileName());
        // The window's save runs after DatabaseSettings::Save and must not bring back the old
        // password it loaded earlier.
        ms.save(ini);
        app.save(ini);
    }
    IniFile back(fileName());
    QCOMPARE(back.readString(QStringLiteral("COM3"), QStringLiteral("Device")), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(back.readString(QStringLiteral("Proxy"), QStringLiteral("Host")), QStringLiteral("proxy.local"));
    QCOMPARE(back.readString(QStringLiteral("SysVAR"), QStringLiteral("DBUserPwd")), DatabaseSettings::Defaults().Password);
}

// One row for each SysVAR key that DatabaseSettings owns. The key name selects the member of
// Values to change.
void TestMainSettings::databaseAccess_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("other");
    QTest::newRow("DBUserName") << "DBUserName" << "OPERATOR";
    QTest::newRow("DBUserPwd") << "DBUserPwd" << "s3cret";
    QTest::newRow("DBFilePath") << "DBFilePath" << "localhost:/srv/zav/tldbase.fdb";
}

// The database access has one owner: read at start-up, written where it
// differs from what the file gives (the factory password never lands in the
// file by itself), and what a save wrote is what the next start reads.
void TestMainSettings::databaseAccess()
{
    QFETCH(QString, key);
    QFETCH(QString, other);
    const QString sysVar = QStringLiteral("SysVAR");
    // The settings file does not exist yet, so Load yields the defaults.
    DatabaseSettings::Load(fileName());
    QCOMPARE(DatabaseSettings::Current(), DatabaseSettings::Defaults());
    // The default database path lies under the data folder that SetupPaths set up in init.
    QCOMPARE(DatabaseSettings::Path(), Globals::DataDir + QStringLiteral("TLDBase.fdb"));
    QVERIFY(DatabaseSettings::Save(DatabaseSettings::Current()));
    // Saving values that equal the defaults writes no SysVAR section at all.
    QVERIFY(!IniFile(fileName()).sectionExists(sysVar));

    DatabaseSettings::Values changed = DatabaseSettings::Current();
    // DBUserName selects User and DBUserPwd selects Password. Any other key, here DBFilePath,
    // falls through to Path.
    QString *member = key == QLatin1String("DBUserName") ? &changed.User
                      : key == QLatin1String("DBUserPwd") ? &changed.Password
                                                           : &changed.Path;
    *member = other;
    QVERIFY(DatabaseSettings::Save(changed));
    QCOMPARE(DatabaseSettings::Current(), changed);
    // Only the changed key lands in the section; the others still equal the defaults and are not
    // written.
    QCOMPARE(IniFile(fileName()).readSection(sysVar), QStringList{key});
    QCOMPARE(IniFile(fileName()).readString(sysVar, key), other);

    // The main window's own save leaves it; the next start reads it back.
    MainSettings ms = current();
    {
        IniFile ini(fileName());
        ms.save(ini);
    }
    // Loading a file that does not exist first resets the state to the defaults. The check below
    // then passes only if the values come from the file itself.
    DatabaseSettings::Load(m_env->root() + QStringLiteral("none.ini"));
    DatabaseSettings::Load(fileName());
    QCOMPARE(DatabaseSettings::Current(), changed);
}

// A path the settings file cannot take is not used either: what the run
// uses is always what the next start will read.
void TestMainSettings::databaseAccessNotHalfApplied()
{
    // A plain file is created where a folder would have to be, so no settings file can be created
    // below it.
    const QString blocker = m_env->root() + QStringLiteral("not-a-folder");
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Not even root makes a file below a file.
    DatabaseSettings::Load(blocker + QStringLiteral("/Settings.ini"));
    // DatabaseSettings is reached through static functions, so its state is captured here to be
    // compared after the failed save.
    const DatabaseSettings::Values before = DatabaseSettings::Current();
    QString error;
    // SavePath must fail, fill in the error text and leave the in-memory values as they were.
    QVERIFY(!DatabaseSettings::SavePath(QStringLiteral("/srv/zav/other.fdb"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(DatabaseSettings::Current(), before);
    // Loads the test's own settings file again, so the blocked path is not left in the shared
    // state.
    DatabaseSettings::Load(fileName());
}

// The settings types need no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestMainSettings)
#include "tst_mainsettings.moc"

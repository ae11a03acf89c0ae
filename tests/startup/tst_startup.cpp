/*
 * Tests the program's startup, either in-process by constructing a TSplashScreen over a fresh
 * TestEnv program folder, or by launching the built zav executable as a child process. In-process
 * tests read the results through Globals, DatabaseSettings, LangText and named child widgets of
 * the splash. Process tests run zav offscreen with a 300 ms message timeout. They wait for
 * Settings.ini to appear or change before acting, then check how the child ends and what it left
 * on disk.
 */
#include "DbFixture.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "DbFixture.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QToolButton>
#include <QtTest>

#include <csignal>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void firstRunCreatesFolders();
    void languageChoice_data();
    void languageChoice();
    void missingLanguageFileGivesRussianDefaults();
    void handsOverToMainWindow();
    void secondInstanceExitsWithMessage();
    void terminationSignalClosesNormally_data();
    void terminationSignalClosesNormally();
};

void TestStartup::firstRunCreatesFolders()
{
    TestEnv env;
    // The settings folder must not exist yet, so the checks below prove the splash constructor
    // created it.
    QVERIFY(!QDir(env.settingsDir()).exists());
    TSplashScreen splash(nullptr, env.programFolder());
    // The empty entry checks the settings folder itself; the others are appended directly, so
    // settingsDir() must end with a separator.
    for (const QString &sub : {QString(), QStringLiteral("SetChart"), QStringLiteral("Scheme"), QStringLiteral("SetParam"),
                               QStringLiteral("Sounds")})
        QVERIFY2(QDir(env.settingsDir() + sub).exists(), qPrintable(sub));
    for (const QString &sub : {QStringLiteral("Data/BACKUP"), QStringLiteral("Data/Report"), QStringLiteral("Data/Lang"),
                               QStringLiteral("Export"), QStringLiteral("Help")})
        QVERIFY2(QDir(env.programFolder() + sub).exists(), qPrintable(sub));
    QCOMPARE(Globals::SettingsFile, env.settingsDir() + QStringLiteral("Settings.ini"));
    QCOMPARE(DatabaseSettings::Path(), env.programFolder() + QStringLiteral("Data/TLDBase.fdb"));
    QCOMPARE(Globals::DescriptorsPath, env.programFolder() + QStringLiteral("Data/Descriptors.fdb"));
    // No Settings.ini held credentials, so the user and password come from the defaults.
    QCOMPARE(DatabaseSettings::User(), QStringLiteral("SYSDBA"));
    QCOMPARE(DatabaseSettings::Password(), Globals::DefaultDatabasePassword);
    // Reading SysVAR writes nothing back: no password lands in the file.
    QVERIFY(!IniFile(Globals::SettingsFile).sectionExists(QStringLiteral("SysVAR")));
}

void TestStartup::languageChoice_data()
{
    QTest::addColumn<QString>("stored");  // empty: no key
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("button");
    // With no stored key the splash falls back to Ukrainian.
    QTest::newRow("no key") << QString() << QStringLiteral("Український") << QStringLiteral("Uk");
    QTest::newRow("russian") << QStringLiteral("Русский") << QStringLiteral("Русский") << QStringLiteral("Ru");
    QTest::newRow("ukrainian") << QStringLiteral("Український") << QStringLiteral("Український") << QStringLiteral("Uk");
    QTest::newRow("english") << QStringLiteral("English") << QStringLiteral("English") << QStringLiteral("En");
    // A stored name outside the three known languages becomes English, and the readString check
    // below confirms the replacement is written back to Settings.ini.
    QTest::newRow("fourth language") << QStringLiteral("Deutsch") << QStringLiteral("English") << QStringLiteral("En");
}

void TestStartup::languageChoice()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(QString, button);
    TestEnv env;
    // The key is written only when the row supplies one, so the "no key" row starts with no
    // settings folder at all.
    if (!stored.isEmpty()) {
        QDir().mkpath(env.settingsDir());
        IniFile ini(env.settingsDir() + QStringLiteral("Settings.ini"));
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), stored);
    }
    TSplashScreen splash(nullptr, env.programFolder());
    QCOMPARE(Globals::LanguageFileName, expected + QStringLiteral(".lng"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language")), expected);
    // Widgets are looked up by object name, so renaming one in the splash breaks these
    // comparisons.
    QCOMPARE(splash.findChild<QToolButton *>(QStringLiteral("RzMenuButtonLang"))->text(), button);
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("ZAV_name_full"))->text(), TSplashScreen::ProductName(expected));
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("Logo"))->text(), QStringLiteral("TOLVAN® ZAV"));
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("Version"))->text(), QStringLiteral("4.4"));
    // Messages come from the chosen file.
    const QString poll = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос"));
    // The expected text is read straight from the chosen .lng file, so the check holds whatever
    // translation that file contains.
    QCOMPARE(poll, IniFile(env.programFolder() + QStringLiteral("Data/Lang/") + expected + QStringLiteral(".lng"))
                       .readString(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll")));
}

void TestStartup::missingLanguageFileGivesRussianDefaults()
{
    TestEnv env;
    // With the whole Lang folder gone LangText has no file to read and must return its third
    // argument, the Russian fallback.
    QDir(env.programFolder() + QStringLiteral("Data/Lang")).removeRecursively();
    TSplashScreen splash(nullptr, env.programFolder());
    QCOMPARE(LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос")), QStringLiteral("Опрос"));
    QCOMPARE(LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")), QStringLiteral("Ошибка"));
}

void TestStartup::handsOverToMainWindow()
{
    TestEnv env;
    // The main window opens the databases of the program's Data folder.
    DbFixture demo;
    QVERIFY2(demo.isValid(), qPrintable(demo.error()));
    // QFile::copy does not overwrite, so these copies also require that TestEnv left no databases
    // in Data.
    QVERIFY(QFile::copy(demo.measurementPath(), env.programFolder() + QStringLiteral("Data/TLDBase.fdb")));
    QVERIFY(QFile::copy(demo.descriptorsPath(), env.programFolder() + QStringLiteral("Data/Descriptors.fdb")));
    TSplashScreen splash(nullptr, env.programFolder());
    QVERIFY(splash.isVisible());
    // Right after construction the splash is shown and no main window exists yet.
    QVERIFY(!splash.mainWindow());
    // The 6 s limit leaves slack over the three-second hand-over.
    QTRY_VERIFY_WITH_TIMEOUT(splash.mainWindow() != nullptr, 6000);  // three seconds after start
    QVERIFY(!splash.isVisible());
    QVERIFY(splash.mainWindow()->isVisible());
    // ShowInfo brings the splash back over the running main window; it must then hide again on its
    // own within 8 s.
    splash.ShowInfo();
    QVERIFY(splash.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 8000);
    splash.mainWindow()->close();
}

void TestStartup::secondInstanceExitsWithMessage()
{
    TestEnv env;
    // binDir() must end with a separator for this concatenation to name the executable.
    const QString exe = TestEnv::binDir() + QStringLiteral("zav");
    QVERIFY(QFile::exists(exe));
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));

    QProcess first;
    first.setProcessEnvironment(pe);
    first.start(exe, {});
    QVERIFY(first.waitForStarted(5000));
    // Settings.ini appearing shows the first instance has got far enough into startup before the
    // second is launched.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(env.settingsDir() + QStringLiteral("Settings.ini")), 10000);

    QProcess second;
    second.setProcessEnvironment(pe);
    second.start(exe, {});
    // The second instance must end by itself with a normal exit and code 0, printing the "already
    // running" message on stderr.
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(QStringLiteral("Программа уже запущена!")));

    QCOMPARE(first.state(), QProcess::Running);  // the first instance is untouched
    // terminate() sends SIGTERM; if the instance ignores it for 5 s it is killed so no process
    // outlives the test.
    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

void TestStartup::terminationSignalClosesNormally_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("whileLoading");  // while the window still loads its network
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    // Same signal as the first row but without the pause after the flag appears, so it arrives
    // while the window may still be built.
    QTest::newRow("SIGTERM while the window loads") << int(SIGTERM) << true;
}

// Once a database is open the embedded engine handles these signals too; the
// program must still save its settings and end with 0, not be killed. A
// signal while the window is still being made waits until it is whole.
void TestStartup::terminationSignalClosesNormally()
{
    QFETCH(int, signal);
    QFETCH(bool, whileLoading);
    TestEnv env;
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QDir().mkpath(env.settingsDir());
    {
        // The inner block destroys this IniFile before zav starts, and DBFilePath under SysVAR
        // points the child at the fixture's database.
        IniFile ini(env.settingsDir() + QStringLiteral("Settings.ini"));
        ini.writeString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), db.measurementPath());
    }
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));
    QProcess zav;
    zav.setProcessEnvironment(pe);
    zav.start(TestEnv::binDir() + QStringLiteral("zav"), {});
    QVERIFY(zav.waitForStarted(5000));
    // The main window clears its first-start flag once it stands (3 s after start).
    const QString settings = env.settingsDir() + QStringLiteral("Settings.ini");
    QTRY_VERIFY_WITH_TIMEOUT(IniFile(settings).valueExists(QStringLiteral("Main"), QStringLiteral("FirstStart")), 20000);
    // The 500 ms pause lets the window finish loading before the signal.
    if (!whileLoading)
        QTest::qWait(500);
    // SetPos.ini must be absent now so that its presence afterwards proves the normal close wrote
    // it.
    QVERIFY(!QFile::exists(env.settingsDir() + QStringLiteral("SetPos.ini")));
    ::kill(pid_t(zav.processId()), signal);
    QVERIFY(zav.waitForFinished(20000));
    // NormalExit with code 0 separates a handled signal from the default action, which would
    // report a crash exit.
    QCOMPARE(zav.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zav.exitCode(), 0);
    // The normal close stored the window's state.
    QVERIFY(QFile::exists(env.settingsDir() + QStringLiteral("SetPos.ini")));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

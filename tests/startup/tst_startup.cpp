#include "DbFixture.h"
#include "Globals.h"
#include "IniFile.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QToolButton>
#include <QtTest>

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
};

void TestStartup::firstRunCreatesFolders()
{
    TestEnv env;
    QVERIFY(!QDir(env.settingsDir()).exists());
    TSplashScreen splash(nullptr, env.programFolder());
    for (const QString &sub : {QString(), QStringLiteral("SetChart"), QStringLiteral("Scheme"), QStringLiteral("SetParam"),
                               QStringLiteral("Sounds")})
        QVERIFY2(QDir(env.settingsDir() + sub).exists(), qPrintable(sub));
    for (const QString &sub : {QStringLiteral("Data/BACKUP"), QStringLiteral("Data/Report"), QStringLiteral("Data/Lang"),
                               QStringLiteral("Export"), QStringLiteral("Help")})
        QVERIFY2(QDir(env.programFolder() + sub).exists(), qPrintable(sub));
    QCOMPARE(Globals::SettingsFile, env.settingsDir() + QStringLiteral("Settings.ini"));
    QCOMPARE(Globals::DatabasePath, env.programFolder() + QStringLiteral("Data/TLDBase.fdb"));
    QCOMPARE(Globals::DescriptorsPath, env.programFolder() + QStringLiteral("Data/Descriptors.fdb"));
    QCOMPARE(Globals::DatabaseUser, QStringLiteral("SYSDBA"));
    QCOMPARE(Globals::DatabasePassword, Globals::DefaultDatabasePassword);
    // Reading SysVAR writes nothing back: no password lands in the file.
    QVERIFY(!IniFile(Globals::SettingsFile).sectionExists(QStringLiteral("SysVAR")));
}

void TestStartup::languageChoice_data()
{
    QTest::addColumn<QString>("stored");  // empty: no key
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("button");
    QTest::newRow("no key") << QString() << QStringLiteral("Український") << QStringLiteral("Uk");
    QTest::newRow("russian") << QStringLiteral("Русский") << QStringLiteral("Русский") << QStringLiteral("Ru");
    QTest::newRow("ukrainian") << QStringLiteral("Український") << QStringLiteral("Український") << QStringLiteral("Uk");
    QTest::newRow("english") << QStringLiteral("English") << QStringLiteral("English") << QStringLiteral("En");
    QTest::newRow("fourth language") << QStringLiteral("Deutsch") << QStringLiteral("English") << QStringLiteral("En");
}

void TestStartup::languageChoice()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(QString, button);
    TestEnv env;
    if (!stored.isEmpty()) {
        QDir().mkpath(env.settingsDir());
        IniFile ini(env.settingsDir() + QStringLiteral("Settings.ini"));
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), stored);
    }
    TSplashScreen splash(nullptr, env.programFolder());
    QCOMPARE(Globals::LanguageFileName, expected + QStringLiteral(".lng"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language")), expected);
    QCOMPARE(splash.findChild<QToolButton *>(QStringLiteral("RzMenuButtonLang"))->text(), button);
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("ZAV_name_full"))->text(), TSplashScreen::ProductName(expected));
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("Logo"))->text(), QStringLiteral("TOLVAN® ZAV"));
    QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("Version"))->text(), QStringLiteral("4.4"));
    // Messages come from the chosen file.
    const QString poll = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос"));
    QCOMPARE(poll, IniFile(env.programFolder() + QStringLiteral("Data/Lang/") + expected + QStringLiteral(".lng"))
                       .readString(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll")));
}

void TestStartup::missingLanguageFileGivesRussianDefaults()
{
    TestEnv env;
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
    QVERIFY(QFile::copy(demo.measurementPath(), env.programFolder() + QStringLiteral("Data/TLDBase.fdb")));
    QVERIFY(QFile::copy(demo.descriptorsPath(), env.programFolder() + QStringLiteral("Data/Descriptors.fdb")));
    TSplashScreen splash(nullptr, env.programFolder());
    QVERIFY(splash.isVisible());
    QVERIFY(!splash.mainWindow());
    QTRY_VERIFY_WITH_TIMEOUT(splash.mainWindow() != nullptr, 6000);  // three seconds after start
    QVERIFY(!splash.isVisible());
    QVERIFY(splash.mainWindow()->isVisible());
    splash.ShowInfo();
    QVERIFY(splash.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 8000);
    splash.mainWindow()->close();
}

void TestStartup::secondInstanceExitsWithMessage()
{
    TestEnv env;
    const QString exe = TestEnv::binDir() + QStringLiteral("zav");
    QVERIFY(QFile::exists(exe));
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));

    QProcess first;
    first.setProcessEnvironment(pe);
    first.start(exe, {});
    QVERIFY(first.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(env.settingsDir() + QStringLiteral("Settings.ini")), 10000);

    QProcess second;
    second.setProcessEnvironment(pe);
    second.start(exe, {});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(QStringLiteral("Программа уже запущена!")));

    QCOMPARE(first.state(), QProcess::Running);  // the first instance is untouched
    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

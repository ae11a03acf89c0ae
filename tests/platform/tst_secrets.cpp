// Secrets an older version left behind are put right when the program
// starts, before anyone logs in; a mail password that would go over plain
// TCP is logged once.

#include "AdminPassword.h"
#include "AppLog.h"
#include "Globals.h"
#include "RegistryStore.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A missing or unreadable file gives empty bytes, so the log checks below read it as saying
// nothing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// When the open fails, QVERIFY records the failure and returns from this helper only; the calling
// test runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Keeps the permission and special bits (07777) only; a failed stat gives 0, which never equals
// the 0600 expected.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { AppLog::Close(); }

    void olderRegistrySecuredAtStart_data();
    void olderRegistrySecuredAtStart();
    void cleartextMailPasswordLoggedOnce();
};

// Each row is the Admin section an older version left, the file's mode, the password that must
// open administrator mode after start, and whether the stored value must then be a hash: clear
// text is hashed and an existing hash kept, while an empty or absent value stays unhashed.
void TestSecrets::olderRegistrySecuredAtStart_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("password"); // what opens administrator mode afterwards
    QTest::addColumn<bool>("hashed");
    const QString hash = AdminPassword::MakeHash(QStringLiteral("kept"), QByteArray(16, 'a'), 1000);
    QTest::newRow("clear text, readable by all") << QByteArray("Password=Old-pass 7") << 0644
                                                 << QStringLiteral("Old-pass 7") << true;
    QTest::newRow("hash, readable by the group") << ("Password=" + hash.toLatin1()) << 0640 << QStringLiteral("kept")
                                                 << true;
    QTest::newRow("no password, readable by all") << QByteArray("Password=") << 0644 << QString() << false;
    QTest::newRow("default password, owner only") << QByteArray("AutoStart=1") << 0600
                                                  << AdminPassword::DefaultPassword() << false;
}

void TestSecrets::olderRegistrySecuredAtStart()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, mode);
    QFETCH(QString, password);
    QFETCH(bool, hashed);
    TestEnv env;
    QVERIFY(QDir().mkpath(env.settingsDir()));
    const QString file = RegistryStore::fileName();
    writeAll(file, "[Software/TOLVAN/ZAV/Admin]\n" + stored + "\n");
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);

    // The start under test; everything checked below is what it left in the file and the log.
    Globals::SetupPaths(env.programFolder());

    QCOMPARE(modeOf(file), mode_t(0600));
    const QByteArray after = readAll(file);
    // An empty expected password leaves nothing to look for in the file.
    if (!password.isEmpty())
        QVERIFY2(!after.contains(password.toUtf8()), after.constData());
    QCOMPARE(AdminPassword::IsHash(RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName)), hashed);
    QVERIFY(AdminPassword::Verify(password));
    QVERIFY(!AdminPassword::Verify(QStringLiteral("wrong")));
    const QByteArray log = readAll(Globals::SettingsDir + QStringLiteral("Log.txt"));
    // The log says the file was tightened only when it was found in a mode other than 0600, so the
    // last row expects no such line.
    QCOMPARE(log.contains("readable by its owner only now"), mode != 0600);
}

void TestSecrets::cleartextMailPasswordLoggedOnce()
{
    TestEnv env;
    QVERIFY(QDir().mkpath(env.settingsDir()));
    writeAll(env.settingsDir() + QStringLiteral("Settings.ini"),
             "[AlarmEmail]\nSMTP=mail.plant.local\nUserName=zav\nPassword=p4ss\nSSL=0\nStartTLS=0\n");
    Globals::SetupPaths(env.programFolder());
    Globals::SetupPaths(env.programFolder()); // a second look in the same run says nothing new
    const QByteArray log = readAll(Globals::SettingsDir + QStringLiteral("Log.txt"));
    // Exactly one warning across both starts, naming the server but never the password.
    QCOMPARE(log.count("go over the network in clear text"), 1);
    QVERIFY(log.contains("mail.plant.local"));
    QVERIFY(!log.contains("p4ss"));
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"

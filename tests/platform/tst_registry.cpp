/*
 * Exercises RegistryStore inside a TestEnv whose settings folder it writes to: a value
 * round-trips, is found under either separator spelling and a differently cased value name, lives
 * in Registry.ini there with no group or other read bits, and is deleted; the auto-start entry is
 * switched on, written with the program path quoted, and switched off.
 */
#include "RegistryStore.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void valuesRoundTripPrivately();
    void autoStartEntry();
};

void TestRegistry::valuesRoundTripPrivately()
{
    TestEnv env;
    const QString key = QStringLiteral("Software\\TOLVAN\\ZAV\\Admin");
    QVERIFY(!RegistryStore::valueExists(key, "Password"));
    QCOMPARE(RegistryStore::readString(key, "Password", "none"), QStringLiteral("none"));
    QVERIFY(RegistryStore::writeString(key, "Password", "hash$salt"));
    // Both spellings of the key path name the same place.
    QCOMPARE(RegistryStore::readString("Software/TOLVAN/ZAV/Admin", "password"), QStringLiteral("hash$salt"));
    QCOMPARE(RegistryStore::fileName(), env.settingsDir() + "Registry.ini");
    QCOMPARE(QFile::permissions(RegistryStore::fileName()) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    QVERIFY(RegistryStore::deleteValue(key, "Password"));
    QVERIFY(!RegistryStore::valueExists(key, "Password"));
}

void TestRegistry::autoStartEntry()
{
    TestEnv env;
    QVERIFY(!RegistryStore::autoStart());
    QVERIFY(RegistryStore::setAutoStart(true, "/opt/my \"zav\"/zav"));
    QVERIFY(RegistryStore::autoStart());
    QFile f(RegistryStore::autoStartFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The path's spaces and double quotes survive as one Exec= argument: the whole path in double
    // quotes, each inner quote escaped with a backslash.
    QVERIFY(text.contains("Exec=\"/opt/my \\\"zav\\\"/zav\""));
    f.close();
    QVERIFY(RegistryStore::setAutoStart(false, QString()));
    QVERIFY(!RegistryStore::autoStart());
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

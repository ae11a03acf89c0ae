// The program's own folders (settings, its subfolders, the database copies)
// are the user's alone whatever the umask; one another user could write in
// is closed once, said once, and what they may have planted there is taken
// out (links) or named (files); a link of the user's own is kept. Cases
// with another user's links and files need root (to give them away).

#include "AppLog.h"
#include "FileKit.h"
#include "Globals.h"
#include "LogMark.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace FileKit;

class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

QStringList ownFolders(const TestEnv &env)
{
    const QString s = env.settingsDir();
    return {s, s + QStringLiteral("SetChart"), s + QStringLiteral("Scheme"), s + QStringLiteral("SetParam"),
            s + QStringLiteral("Sounds"), env.programFolder() + QStringLiteral("Data/BACKUP")};
}

// Paths are set up again as at a start, with a log of its own.
void start(const TestEnv &env)
{
    AppLog::Close();
    Globals::SetupPaths(env.programFolder());
}

} // namespace

class TestOwnFolders : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AppLog::Close(); }
    void madeTheUsersAlone_data();
    void madeTheUsersAlone();
    void openFolderClosedOnce();
    void plantedEntriesOfAnOpenFolder();
    void plantedFolderLinkReplaced();
    void usersOwnLinkedFolderKept();
};

void TestOwnFolders::madeTheUsersAlone_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 002 (a group of its own)") << 002;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 000") << 000;
    QTest::newRow("umask 077") << 077;
}

void TestOwnFolders::madeTheUsersAlone()
{
    QFETCH(int, mask);
    TestEnv env;
    QVERIFY(env.isValid());
    {
        UmaskScope umask(mode_t(mask & 0777));
        start(env);
    }
    for (const QString &folder : ownFolders(env))
        QCOMPARE(modeOf(folder), mode_t(0700));
    // Made so, not found open: nothing to say.
    QFile log(LogMark::path());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("was open to other users"));
}

// A folder an older version made under umask 002 is closed at the next
// start, said once per folder, and not again at the start after.
void TestOwnFolders::openFolderClosedOnce()
{
    TestEnv env;
    QVERIFY(env.isValid());
    for (const QString &folder : ownFolders(env)) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0775) == 0);
    }
    start(env);
    const QString first = QString::fromUtf8(readAll(LogMark::path()));
    for (const QString &folder : ownFolders(env)) {
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(first.count(QStringLiteral("Folder %1 was open to other users (mode 0775); it is the user's alone now "
                                            "(0700)")
                                 .arg(QDir::cleanPath(folder))),
                 1);
    }
    LogMark again;
    start(env);
    QVERIFY2(!again.text().contains(QStringLiteral("was open to other users")), qPrintable(again.text()));
}

// What another user left in the open folder: a link under a settings
// file's name and one under a scheme page's are taken out, what they point
// at untouched; a file of theirs stays, named, for a person to look at.
void TestOwnFolders::plantedEntriesOfAnOpenFolder()
{
    if (::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    TestEnv env;
    QVERIFY(env.isValid());
    const QString settings = env.settingsDir();
    QVERIFY(QDir().mkpath(settings + QStringLiteral("Scheme/plant")));
    QVERIFY(::chmod(QFile::encodeName(settings).constData(), 0775) == 0);
    const QString victim = env.root() + QStringLiteral("victim.txt");
    QVERIFY(writePlain(victim, "the victim's own"));
    QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
    const QString registry = settings + QStringLiteral("Registry.ini");
    const QString page = settings + QStringLiteral("Scheme/plant/Page1.sch");
    const QString theirs = settings + QStringLiteral("SetPos.ini");
    QVERIFY(QFile::link(victim, registry) && giveAway(registry));
    QVERIFY(QFile::link(victim, page) && giveAway(page));
    QVERIFY(writePlain(theirs, "[Main]\nLeft=1\n") && giveAway(theirs));

    start(env);
    const QString log = QString::fromUtf8(readAll(LogMark::path()));
    for (const QString &link : {registry, page}) {
        QVERIFY(!isLink(link) && !QFile::exists(link));
        QVERIFY2(log.contains(QStringLiteral("%1 was a link to %2 made by user %3 while the folder was open to others; "
                                             "it is taken out, %2 is left as it is")
                                  .arg(link, victim)
                                  .arg(Other)),
                 qPrintable(log));
    }
    QCOMPARE(readAll(victim), QByteArray("the victim's own"));
    QCOMPARE(modeOf(victim), mode_t(0644));
    QCOMPARE(readAll(theirs), QByteArray("[Main]\nLeft=1\n"));
    QVERIFY(log.contains(QStringLiteral("%1 belongs to user %2: it was made or replaced while the folder was open to "
                                        "others")
                             .arg(theirs)
                             .arg(Other)));
}

// Another user's link in place of a subfolder would lead its files to
// them: a folder of the user's own takes its place.
void TestOwnFolders::plantedFolderLinkReplaced()
{
    if (::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    TestEnv env;
    QVERIFY(env.isValid());
    const QString elsewhere = env.root() + QStringLiteral("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0777) == 0);
    QVERIFY(QDir().mkpath(env.settingsDir()));
    const QString scheme = env.settingsDir() + QStringLiteral("Scheme");
    QVERIFY(QFile::link(elsewhere, scheme) && giveAway(scheme));
    start(env);
    QVERIFY(!isLink(scheme));
    QCOMPARE(modeOf(scheme), mode_t(0700));
    QCOMPARE(modeOf(elsewhere), mode_t(0777));
    QVERIFY(QString::fromUtf8(readAll(LogMark::path()))
                .contains(QStringLiteral("Folder %1 was a link to %2 made by user %3; a folder of the user's own takes its "
                                         "place")
                              .arg(scheme, elsewhere)
                              .arg(Other)));
}

// A settings folder the user moved elsewhere and linked back stays where
// the user put it, and is closed there.
void TestOwnFolders::usersOwnLinkedFolderKept()
{
    TestEnv env;
    QVERIFY(env.isValid());
    const QString moved = env.root() + QStringLiteral("moved-settings");
    QVERIFY(QDir().mkpath(moved));
    QVERIFY(::chmod(QFile::encodeName(moved).constData(), 0775) == 0);
    QVERIFY(QFile::link(moved, QDir::cleanPath(env.settingsDir())));
    start(env);
    QVERIFY(isLink(QDir::cleanPath(env.settingsDir())));
    QCOMPARE(modeOf(moved), mode_t(0700));
    QVERIFY(QFile::exists(moved + QStringLiteral("/Log.txt")));
}

QTEST_GUILESS_MAIN(TestOwnFolders)
#include "tst_ownfolders.moc"

// The one safe save: a file replaced only once every byte of the new one is
// on the disk, on a small file system the test fills, with the old file
// larger and smaller than the room that is left; the system's reason when
// it fails; what a name that is a link (the user's own, or one another user
// planted) or a folder does; and the parts a killed save left behind.

#include "AppLog.h"
#include "FileKit.h"
#include "Globals.h"
#include "IniFile.h"
#include "LogMark.h"
#include "SaveFiles.h"
#include "SmallDisk.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace FileKit;

QByteArray pattern(qint64 size, char first)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(first + i % 23);
    return bytes;
}

// How the new file's bytes are handed over.
enum How { OneCall, SmallWrites, OneLargeWrite };

} // namespace

class TestSaveFiles : public QObject
{
    Q_OBJECT

private slots:
    void replacesOnlyWhenWhole_data();
    void replacesOnlyWhenWhole();
    void appendCutsBackWhatDidNotFit();
    void linkTargetIsReplaced();
    void folderOfTheNameIsRefused();
    void uncommittedLeavesNothing();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void partsOfAKilledSaveGo();
    void livePartStays();
};

void TestSaveFiles::replacesOnlyWhenWhole_data()
{
    QTest::addColumn<qint64>("oldBytes"); // 0: no old file
    QTest::addColumn<qint64>("left");     // room left on the disk
    QTest::addColumn<qint64>("newBytes");
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("fits");

    const qint64 k = 1024;
    const struct
    {
        const char *name;
        How how;
    } hows[] = {{"in one call", OneCall}, {"in small writes", SmallWrites}, {"in one large write", OneLargeWrite}};
    for (const auto &h : hows) {
        QTest::addRow("room enough, %s", h.name) << 8 * k << 256 * k << 100 * k << int(h.how) << true;
        QTest::addRow("old file larger than the room left, %s", h.name) << 96 * k << 16 * k << 96 * k << int(h.how)
                                                                        << false;
        QTest::addRow("old file smaller than the room left, %s", h.name) << 8 * k << 16 * k << 96 * k << int(h.how)
                                                                         << false;
        QTest::addRow("no old file, %s", h.name) << qint64(0) << 16 * k << 96 * k << int(h.how) << false;
    }
    // A part of a block written, the rest refused: the disk ends inside it.
    QTest::addRow("the disk ends inside a block") << 8 * k << 20 * k << 70 * k << int(OneLargeWrite) << false;
}

void TestSaveFiles::replacesOnlyWhenWhole()
{
    QFETCH(qint64, oldBytes);
    QFETCH(qint64, left);
    QFETCH(qint64, newBytes);
    QFETCH(int, how);
    QFETCH(bool, fits);
    SmallDisk disk(1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.error()));
    const QString name = disk.path() + QStringLiteral("kept.dat");
    const QByteArray before = pattern(oldBytes, 'a');
    if (oldBytes > 0) {
        QVERIFY(writePlain(name, before));
        QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }
    QVERIFY(disk.fillUpTo(left));
    const QByteArray after = pattern(newBytes, 'A');

    bool ok = false;
    QString reason;
    if (how == OneCall) {
        ok = SaveFiles::Write(name, after, &reason);
    } else {
        SaveFiles::File file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (how == SmallWrites) {
            for (qint64 at = 0; at < after.size(); at += 100)
                file.write(after.constData() + at, std::min<qint64>(100, after.size() - at));
        } else {
            file.write(after);
        }
        ok = file.Commit(&reason);
    }

    QCOMPARE(ok, fits);
    if (fits) {
        QVERIFY(reason.isEmpty());
        QVERIFY(readAll(name) == after);
        if (oldBytes > 0)
            QCOMPARE(modeOf(name), mode_t(0640)); // the old file's bits
    } else {
        // The system's reason, never a count of bytes or "Unknown error".
        QCOMPARE(reason, SaveFiles::SystemReason(ENOSPC));
        QCOMPARE(reason, QStringLiteral("No space left on device"));
        QVERIFY(oldBytes == 0 ? !QFile::exists(name) : readAll(name) == before);
    }
    // No part is left beside it.
    QCOMPARE(disk.files(), oldBytes > 0 || fits ? QStringList{QStringLiteral("kept.dat")} : QStringList{});
}

// What an append cannot write whole it cuts off again: the records before
// it stay as they were, and nothing half-written follows them.
void TestSaveFiles::appendCutsBackWhatDidNotFit()
{
    SmallDisk disk(512 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.error()));
    const QString name = disk.path() + QStringLiteral("journal");
    qint64 offset = -1;
    QVERIFY(SaveFiles::Append(name, "first", &offset));
    QCOMPARE(offset, qint64(0));
    QVERIFY(SaveFiles::Append(name, "second", &offset));
    QCOMPARE(offset, qint64(5));
    QVERIFY(disk.fillUpTo(8192));
    QString reason;
    QVERIFY(!SaveFiles::Append(name, pattern(64 * 1024, 'a'), &offset, &reason));
    QCOMPARE(reason, SaveFiles::SystemReason(ENOSPC));
    QCOMPARE(readAll(name), QByteArray("firstsecond"));
    QVERIFY(disk.makeRoom());
    QVERIFY(SaveFiles::Append(name, "third", &offset));
    QCOMPARE(offset, qint64(11));
    QCOMPARE(readAll(name), QByteArray("firstsecondthird"));
}

// A name that is a symbolic link keeps being one: the file it points at is
// what is replaced.
void TestSaveFiles::linkTargetIsReplaced()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(writePlain(real, "old"));
    QVERIFY(QFile::link(real, link));
    QString reason;
    QVERIFY2(SaveFiles::Write(link, "new", &reason), qPrintable(reason));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), QByteArray("new"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

// A folder of the name is said before a byte is written, so a set of files
// written together fails before any of them takes its name.
void TestSaveFiles::folderOfTheNameIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("Page1.sch"));
    QVERIFY(QDir().mkpath(name));
    SaveFiles::File file(name);
    QVERIFY(!file.open(QIODevice::WriteOnly));
    QCOMPARE(file.Reason(), SaveFiles::SystemReason(EISDIR));
    QVERIFY(QFileInfo(name).isDir());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// Written but never committed (an export cancelled, a step that failed
// elsewhere): the old file stays, and so does nothing else.
void TestSaveFiles::uncommittedLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("report.csv"));
    QVERIFY(writePlain(name, "old"));
    {
        SaveFiles::File file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new");
        QVERIFY(file.Finish());
    }
    {
        SaveFiles::File file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new");
        file.Cancel();
        QString reason;
        QVERIFY(!file.Commit(&reason));
        QVERIFY(!reason.isEmpty());
    }
    QCOMPARE(readAll(name), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"report.csv"});
}

void TestSaveFiles::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<QString>("file");  // in the settings folder
    QTest::addColumn<bool>("append");   // written by Append, else as settings are
    QTest::addColumn<bool>("chain");    // the user's own link to another user's link
    for (bool chain : {false, true}) {
        const char *how = chain ? "through a link of the user's own" : "the name itself";
        QTest::addRow("Settings.ini, %s", how) << "Settings.ini" << false << chain;
        QTest::addRow("SetPos.ini, %s", how) << "SetPos.ini" << false << chain;
        QTest::addRow("a journal appended to, %s", how) << "Scheme/plant.zsj" << true << chain;
    }
}

// A link another user planted under a name of the settings folder while it
// was open to them: the write puts the program's file in place of the link,
// and what the link pointed at keeps its bytes and its mode; the log names
// the link.
void TestSaveFiles::plantedLinkIsNotFollowed()
{
    QFETCH(QString, file);
    QFETCH(bool, append);
    QFETCH(bool, chain);
    if (::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    TestEnv env;
    AppLog::Close(); // the log of this test's settings folder
    Globals::SetupPaths(env.programFolder());
    const QString victim = env.root() + QStringLiteral("victim.ini");
    QVERIFY(writePlain(victim, "[Victim]\nKey=1\n"));
    QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
    const QString name = Globals::SettingsDir + file;
    const QString planted = chain ? env.root() + QStringLiteral("middle") : name;
    QVERIFY(QFile::link(victim, planted));
    QVERIFY(giveAway(planted));
    if (chain)
        QVERIFY(QFile::link(planted, name));

    LogMark log;
    if (append) {
        QString reason;
        QVERIFY2(SaveFiles::Append(name, "record", nullptr, &reason), qPrintable(reason));
    } else {
        IniFile ini(name);
        ini.writeString(QStringLiteral("Main"), QStringLiteral("Left"), QStringLiteral("5"));
        QVERIFY2(ini.flush(), qPrintable(ini.lastError()));
    }

    QCOMPARE(readAll(victim), QByteArray("[Victim]\nKey=1\n"));
    QCOMPARE(modeOf(victim), mode_t(0644));
    struct stat st{};
    QVERIFY(::lstat(QFile::encodeName(name).constData(), &st) == 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    QVERIFY(readAll(name).contains(append ? "record" : "Left=5"));
    const QString said = chain ? QStringLiteral("%1 leads through %2, a link to %3 made by user 65534: not followed")
                                     .arg(name, planted, victim)
                               : QStringLiteral("%1 is a link to %2 made by user 65534: not followed").arg(name, victim);
    QVERIFY2(log.text().contains(said), qPrintable(log.text()));
}

// A save killed after its part was written and before the rename leaves
// the part; the next save of that name clears it, and nothing else: not a
// part a writer holds, not another name's, not a name the program does not
// make, not a link, not another user's file.
void TestSaveFiles::partsOfAKilledSaveGo()
{
    TestEnv env;
    AppLog::Close();
    Globals::SetupPaths(env.programFolder());
    const QString name = Globals::SettingsFile;
    QVERIFY(writePlain(name, "[Main]\nLeft=1\n"));
    const QDir folder(Globals::SettingsDir);
    const QRegularExpression partOfName(QStringLiteral("^Settings\\.ini\\.[0-9a-f]{8}\\.part$"));

    const pid_t child = ::fork();
    if (child == 0) {
        SaveFiles::File f(name);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("[Main]\nLeft=");
            f.Finish();
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    const QStringList left = folder.entryList(QDir::Files | QDir::Hidden | QDir::System).filter(partOfName);
    QCOMPARE(left.size(), 1);

    QStringList kept{QStringLiteral("Settings.ini.0123ABCD.part"), QStringLiteral("Settings.ini.part"),
                     QStringLiteral("Settings.ini.0123abcd.part.old"), QStringLiteral("Settings.ini.0123abc.part"),
                     QStringLiteral("SetPos.ini.0123abcd.part"), QStringLiteral("Settings.ini.0123wxyz.part")};
    for (const QString &n : kept)
        QVERIFY(writePlain(folder.filePath(n), "kept"));
    // A writer (of another process, as far as the lock tells) holds this one.
    const QString held = QStringLiteral("Settings.ini.0000beef.part");
    QVERIFY(writePlain(folder.filePath(held), "held"));
    const int holder = ::open(QFile::encodeName(folder.filePath(held)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
    const auto release = qScopeGuard([holder] { ::close(holder); });
    kept << held;
    const QString link = QStringLiteral("Settings.ini.0000face.part");
    QVERIFY(QFile::link(env.root() + QStringLiteral("victim"), folder.filePath(link)));
    kept << link;
    if (::geteuid() == 0) {
        const QString theirs = QStringLiteral("Settings.ini.0000cafe.part");
        QVERIFY(writePlain(folder.filePath(theirs), "theirs"));
        QVERIFY(giveAway(folder.filePath(theirs)));
        kept << theirs;
    }

    IniFile ini(name);
    ini.writeString(QStringLiteral("Main"), QStringLiteral("Left"), QStringLiteral("2"));
    QVERIFY(ini.flush());
    QVERIFY(readAll(name).contains("Left=2"));
    const QStringList now = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QVERIFY2(!now.contains(left.first()), qPrintable(now.join(QLatin1Char(' '))));
    for (const QString &n : std::as_const(kept))
        QVERIFY2(QFileInfo(folder.filePath(n)).isSymLink() || now.contains(n), qPrintable(n));
    QVERIFY(QFileInfo(folder.filePath(link)).isSymLink());
    QCOMPARE(readAll(folder.filePath(held)), QByteArray("held"));
}

// Two saves of one name at once in one process: the second clears nothing
// of the first, whose part waits for its commit between its creation and
// its rename.
void TestSaveFiles::livePartStays()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("outbox.dat"));
    SaveFiles::File first(name);
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write("first");
    QVERIFY(first.Finish());
    QString reason;
    QVERIFY2(SaveFiles::Write(name, "second", &reason), qPrintable(reason));
    QVERIFY2(first.Commit(&reason), qPrintable(reason));
    QCOMPARE(readAll(name), QByteArray("first"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"outbox.dat"});
}

QTEST_GUILESS_MAIN(TestSaveFiles)
#include "tst_savefiles.moc"

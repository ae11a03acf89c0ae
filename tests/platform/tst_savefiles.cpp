// The one safe save: a file replaced only once every byte of the new one is
// on the disk, on a small file system the test fills, with the old file
// larger and smaller than the room that is left; the system's reason when
// it fails; and what a name that is a link or a folder does.

#include "SaveFiles.h"
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

bool writePlain(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

mode_t modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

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

QTEST_GUILESS_MAIN(TestSaveFiles)
#include "tst_savefiles.moc"

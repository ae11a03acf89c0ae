#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "IniLines.h"
#include "TextCodec.h"
#include "TestEnv.h"
#include "LogMark.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void readsEncodings_data();
    void readsEncodings();
    void oldSemantics();
    void bigSections_data();
    void bigSections();
    void valuesOutliveTheParse();
    void typedValues();
    void twoWritersKeepEachOthersKeys();
    void sharedReadParsesOnce();
    void keptParseFollowsTheFile_data();
    void keptParseFollowsTheFile();
    void privateAndReplacedWhole();
    void crashMidWriteLeavesOldOrNew();
    void unreadableLines_data();
    void unreadableLines();
    void unreadableLinesSurviveWrites();
    void damage_data();
    void damage();
    void damageSurvivesWrites();
    void headerBytesNeverGiveAnotherAddress_data();
    void headerBytesNeverGiveAnotherAddress();
    void damagedLineHoldsOnlyItsDevice_data();
    void damagedLineHoldsOnlyItsDevice();
    void writeKeepsEveryLineItDidNotWrite_data();
    void writeKeepsEveryLineItDidNotWrite();
    void keyGivenTwiceWrittenAndDeleted();
    void writeKeepsTheFilesEncoding_data();
    void writeKeepsTheFilesEncoding();
    void damageOfManySectionsToldOnce();
    void startupReadsAndTellsTheSettingsFile();

private:
    QTemporaryDir m_dir;
};

void TestIniFile::readsEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("[TZAV_MAIN]\nLanguage=Український\n[Msg]\nText=Ошибка ввода ґєії\n");
    QTest::newRow("utf8") << text.toUtf8();
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("utf8 crlf") << QString(text).replace(QLatin1String("\n"), QLatin1String("\r\n")).toUtf8();
    QTest::newRow("cp1251") << TextCodec::toCp1251(text);
}

void TestIniFile::readsEncodings()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath(QStringLiteral("enc.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    IniFile ini(path);
    QCOMPARE(ini.readString("tzav_main", "LANGUAGE"), QStringLiteral("Український"));
    QCOMPARE(ini.readString("Msg", "Text"), QStringLiteral("Ошибка ввода ґєії"));
}

void TestIniFile::oldSemantics()
{
    const QString path = m_dir.filePath(QStringLiteral("sem.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("; comment\n[Option]\n  CountReplyAnswer =  7  \nKey=first\nkey=second\n[ option ]\nOther=x\n");
    f.close();
    IniFile ini(path);
    QCOMPARE(ini.readInteger("OPTION", "countreplyanswer", 3), 7);
    QCOMPARE(ini.readString("Option", "Key"), QStringLiteral("first"));  // first duplicate wins
    QCOMPARE(ini.readString("option", "Other"), QStringLiteral("x"));     // sections merge by name
    QCOMPARE(ini.readString("Option", "Missing", "def"), QStringLiteral("def"));
    QCOMPARE(ini.readString("NoSection", "Key", "def"), QStringLiteral("def"));
    QVERIFY(ini.sectionExists("OPTION"));
    QVERIFY(!ini.valueExists("Option", "Missing"));
    QCOMPARE(ini.readSection("Option"), QStringList({"CountReplyAnswer", "Key", "Other"}));

    // Writing a key in other case replaces it; the file keeps the old spelling.
    ini.writeString("option", "KEY", "third");
    QVERIFY(ini.flush());
    IniFile again(path);
    QCOMPARE(again.readString("Option", "key"), QStringLiteral("third"));
    QCOMPARE(again.readSection("Option").count(), 3);
}

void TestIniFile::bigSections_data()
{
    QTest::addColumn<int>("keys");
    QTest::newRow("a few keys") << 5;
    QTest::newRow("many keys: indexed") << 200;
}

// Sections of any size keep the rules: case-insensitive, the first of
// duplicate keys wins, a deleted key is gone, a written one is found, also
// in a key's Cyrillic case.
void TestIniFile::bigSections()
{
    QFETCH(int, keys);
    const QString path = m_dir.filePath(QStringLiteral("big.ini"));
    QByteArray text = "[Форма]\n";
    for (int i = 0; i < keys; ++i)
        text += QStringLiteral("Ключ%1.Caption=value %1\n").arg(i).toUtf8();
    text += "КЛЮЧ0.caption=duplicate\n";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    IniFile ini(path);
    for (int i = 0; i < keys; ++i)
        QCOMPARE(ini.readString(QStringLiteral("форма"), QStringLiteral("ключ%1.CAPTION").arg(i)),
                 QStringLiteral("value %1").arg(i));
    QCOMPARE(ini.readSection(QStringLiteral("Форма")).size(), keys);
    ini.deleteKey(QStringLiteral("Форма"), QStringLiteral("Ключ1.Caption"));
    ini.writeString(QStringLiteral("Форма"), QStringLiteral("Новый.Caption"), QStringLiteral("new"));
    QVERIFY(!ini.valueExists(QStringLiteral("Форма"), QStringLiteral("Ключ1.Caption")));
    QCOMPARE(ini.readString(QStringLiteral("Форма"), QStringLiteral("Ключ2.Caption")), QStringLiteral("value 2"));
    QCOMPARE(ini.readString(QStringLiteral("ФОРМА"), QStringLiteral("НОВЫЙ.caption")), QStringLiteral("new"));
    QVERIFY(ini.flush());
    IniFile again(path);
    QCOMPARE(again.readSection(QStringLiteral("Форма")).size(), keys);
    QCOMPARE(again.readString(QStringLiteral("Форма"), QStringLiteral("ключ0.caption")), QStringLiteral("value 0"));
}

// What a reader hands out is its own: it stays valid after the reader and
// its shared parse are gone.
void TestIniFile::valuesOutliveTheParse()
{
    const QString path = m_dir.filePath(QStringLiteral("outlive.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Section]\nKey=a value read from the file\n");
    f.close();
    QString value;
    QStringList sections;
    QStringList keys;
    {
        IniFile::SharedRead scope(path);
        IniFile ini(path);
        value = ini.readString(QStringLiteral("Section"), QStringLiteral("Key"));
        sections = ini.readSections();
        keys = ini.readSection(QStringLiteral("Section"));
    }
    // Overwrite what the parse's memory held.
    QList<QString> noise;
    for (int i = 0; i < 1000; ++i)
        noise << QString(64, QLatin1Char('x'));
    QCOMPARE(value, QStringLiteral("a value read from the file"));
    QCOMPARE(sections, QStringList{QStringLiteral("Section")});
    QCOMPARE(keys, QStringList{QStringLiteral("Key")});
}

void TestIniFile::typedValues()
{
    const QString path = m_dir.filePath(QStringLiteral("typed.ini"));
    {
        IniFile ini(path);
        ini.writeInteger("S", "Int", -42);
        ini.writeBool("S", "Bool", true);
        ini.writeFloat("S", "Float", 2.5);
        ini.writeString("S", "Multi", "a\nb");
        ini.writeString("S", "Hex", "$1F");
        ini.writeString("S", "Comma", "3,25");
        ini.writeString("S", "Bad", "x12");
        ini.writeDateTime("S", "When", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    }
    IniFile ini(path);
    QCOMPARE(ini.readInteger("S", "Int"), -42);
    QCOMPARE(ini.readBool("S", "Bool"), true);
    QCOMPARE(ini.readFloat("S", "Float"), 2.5);
    QCOMPARE(ini.readString("S", "Multi"), QStringLiteral("a b"));  // never a second key
    QCOMPARE(ini.readInteger("S", "Hex"), 31);
    QCOMPARE(ini.readFloat("S", "Comma"), 3.25);
    QCOMPARE(ini.readInteger("S", "Bad", 5), 5);
    QCOMPARE(ini.readDateTime("S", "When"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
}

void TestIniFile::twoWritersKeepEachOthersKeys()
{
    const QString path = m_dir.filePath(QStringLiteral("two.ini"));
    IniFile a(path);
    IniFile b(path);
    a.writeString("A", "k", "1");
    QVERIFY(a.flush());
    b.writeString("B", "k", "2");
    b.eraseSection("Gone");
    QVERIFY(b.flush());
    IniFile c(path);
    QCOMPARE(c.readString("A", "k"), QStringLiteral("1"));
    QCOMPARE(c.readString("B", "k"), QStringLiteral("2"));
    c.eraseSection("a");
    c.deleteKey("B", "K");
    QVERIFY(c.flush());
    IniFile d(path);
    QVERIFY(!d.sectionExists("A"));
    QVERIFY(!d.valueExists("B", "k"));
}

static ino_t inodeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

static void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

static QByteArray readRaw(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A load that opens the settings once per object shares one parse; writes
// through IniFile keep it current, and outside the scope every object reads
// the file anew.
void TestIniFile::sharedReadParsesOnce()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.ini"));
    writeRaw(path, "[DEVICE_1]\nInterval=5\ninterval=6\n[device_1]\nDoRequest=1\n");
    {
        IniFile::SharedRead scope(path);
        {
            IniFile a(path);
            QCOMPARE(a.readInteger("Device_1", "INTERVAL"), 5);  // first duplicate wins
            QVERIFY(a.readBool("DEVICE_1", "doRequest"));
        }
        // While it lives the file is not read again: a change made behind
        // IniFile's back is not seen ...
        writeRaw(path, "[DEVICE_1]\nInterval=7\n");
        QCOMPARE(IniFile(path).readInteger("DEVICE_1", "Interval"), 5);
        // ... and one made through IniFile is, on disk and in the shared parse.
        {
            IniFile b(path);
            b.writeInteger("DEVICE_2", "Interval", 9);
            QVERIFY(b.flush());
        }
        QCOMPARE(IniFile(path).readInteger("device_2", "interval"), 9);
        // A write that changes nothing leaves the file as it is.
        const ino_t before = inodeOf(path);
        {
            IniFile c(path);
            c.writeInteger("DEVICE_2", "Interval", 9);
            c.deleteKey("DEVICE_3", "Interval");
            QVERIFY(c.flush());
        }
        QCOMPARE(inodeOf(path), before);
    }
    writeRaw(path, "[DEVICE_1]\nInterval=8\n");
    QCOMPARE(IniFile(path).readInteger("DEVICE_1", "Interval"), 8);
}

// A parse is kept between objects while the file is unchanged; any change
// on disk (another inode, another size, another time) is read, and an
// object's own unsaved change never reaches the others.
void TestIniFile::keptParseFollowsTheFile_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("replaced by another file of the same size") << 0;
    QTest::newRow("rewritten in place, other size") << 1;
    QTest::newRow("rewritten in place, same size, later time") << 2;
}

void TestIniFile::keptParseFollowsTheFile()
{
    QFETCH(int, how);
    const QString path = m_dir.filePath(QStringLiteral("kept%1.ini").arg(how));
    writeRaw(path, "[S]\nk=1\n");
    // Old enough to be kept at once.
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
    QCOMPARE(IniFile(path).readString("S", "k"), QStringLiteral("1"));
    {
        IniFile unsaved(path);
        unsaved.writeString("S", "k", "9");
        QCOMPARE(unsaved.readString("S", "k"), QStringLiteral("9"));
        QCOMPARE(IniFile(path).readString("S", "k"), QStringLiteral("1"));
        unsaved.writeString("S", "k", "1");
    }
    QCOMPARE(IniFile(path).readString("S", "k"), QStringLiteral("1"));
    switch (how) {
    case 0: {
        const QString other = path + QStringLiteral(".new");
        writeRaw(other, "[S]\nk=2\n");
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), old, 0), 0);
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        break;
    }
    case 1:
        writeRaw(path, "[S]\nk=22\n");
        break;
    case 2: {
        writeRaw(path, "[S]\nk=2\n");
        const timespec later[2] = {{1700000001, 0}, {1700000001, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
        break;
    }
    }
    QVERIFY(IniFile(path).readString("S", "k").startsWith(QLatin1Char('2')));
}

void TestIniFile::privateAndReplacedWhole()
{
    const QString path = m_dir.filePath(QStringLiteral("perm.ini"));
    {
        IniFile ini(path);
        ini.writeString("SysVAR", "DBUserPwd", "secret");
    }
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    // A file that cannot be written keeps the changes and says why.
    IniFile ro(m_dir.filePath(QStringLiteral("missing-folder/x.ini")));
    ro.writeString("S", "k", "v");
    QVERIFY(!ro.flush());
    QVERIFY(!ro.lastError().isEmpty());
    QCOMPARE(ro.readString("S", "k"), QStringLiteral("v"));
}

// The child process rewrites a big file in a loop until it is killed.
static int childWriter(const QString &path)
{
    for (int round = 1;; ++round) {
        IniFile ini(path);
        for (int i = 0; i < 2000; ++i)
            ini.writeInteger("Data", QStringLiteral("Key%1").arg(i), round);
        ini.writeInteger("Data", "Round", round);
        ini.flush();
    }
}

void TestIniFile::crashMidWriteLeavesOldOrNew()
{
    const QString path = m_dir.filePath(QStringLiteral("crash.ini"));
    for (int attempt = 0; attempt < 8; ++attempt) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--child-writer"), path});
        child.start();
        QVERIFY(child.waitForStarted(5000));
        QTest::qWait(150 + attempt * 37);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(5000);

        if (!QFile::exists(path))
            continue;  // killed before the first rename: nothing, never half
        IniFile ini(path);
        const int round = ini.readInteger("Data", "Round", -1);
        QVERIFY2(round > 0, "the file must be a whole version");
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(ini.readInteger("Data", QStringLiteral("Key%1").arg(i), -1), round);
    }
}

namespace {
// Device address, database path and autostart: what a run without its
// settings loses.
const QByteArray kSettings = "[COM1]\nDevice=/dev/ttyS0\nAddr=5\n[SysVAR]\nDBFilePath=/data/TLDBase.fdb\n"
                             "[Main]\nAutoStart=1\n";
const QList<QPair<QString, QString>> kKeys = {{"COM1/Addr", "5"},
                                             {"SysVAR/DBFilePath", "/data/TLDBase.fdb"},
                                             {"Main/AutoStart", "1"},
                                             {"COM1/Device", "/dev/ttyS0"}};

QByteArray withLine(int line, const QByteArray &text)
{
    QList<QByteArray> lines = kSettings.split('\n');
    lines[line - 1] = text;
    return lines.join('\n');
}
}

void TestIniFile::unreadableLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("skipped");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("control byte in a value") << withLine(3, "Addr=5\x01") << QList<int>{3}
                                             << QStringList{"COM1/Addr"};
    QTest::newRow("NUL inside a key") << withLine(5, QByteArray("DBFile\0Path=/x.fdb", 18)) << QList<int>{5}
                                      << QStringList{"SysVAR/DBFilePath"};
    QTest::newRow("broken header read past its damage") << withLine(4, "[Sys\x02VAR]") << QList<int>()
                                                        << QStringList();
    QTest::newRow("broken header named twice takes its keys")
        << withLine(4, "[Sys\x02VAR]") + "[SysVAR]\nOther=1\n" << QList<int>{4, 5} << QStringList{"SysVAR/DBFilePath"};
    QTest::newRow("before the first section") << QByteArray("\x1b[0m\n") + kSettings << QList<int>{1}
                                              << QStringList();
    QTest::newRow("escape at the end of a line") << withLine(7, "AutoStart=1\x1b") << QList<int>{7}
                                                          << QStringList{"Main/AutoStart"};
    QTest::newRow("CRLF and tabs are text") << QByteArray(kSettings).replace("\n", "\r\n").replace("Addr=5", "Addr=\t5")
                                            << QList<int>() << QStringList();
    QTest::newRow("Windows-1251 text is text") << kSettings + "[Msg]\nText=\xCE\xF8\xE8\xE1\xEA\xE0\n"
                                               << QList<int>() << QStringList();
    // Old editors end lines with a lone CR: each is a line end, not a space.
    QTest::newRow("lone CR line ends") << QByteArray(kSettings).replace("\n", "\r") << QList<int>() << QStringList();
    QTest::newRow("CR, LF and CRLF mixed") << QByteArray("[COM1]\rDevice=/dev/ttyS0\r\nAddr=5\n[SysVAR]\r\r\n"
                                                         "DBFilePath=/data/TLDBase.fdb\r[Main]\nAutoStart=1")
                                           << QList<int>() << QStringList();
    QTest::newRow("a key before the first header") << "Addr=7\n" + kSettings << QList<int>{1} << QStringList();
    QTest::newRow("a key run on past any name") << withLine(3, "Addr" + QByteArray(100000, 'x') + "=5")
                                                << QList<int>{3} << QStringList{"COM1/Addr"};
}

// One control byte costs its own line only: every other line still reads,
// and the lines skipped are named by number.
void TestIniFile::unreadableLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, skipped);
    QFETCH(QStringList, missing);
    const QString path = m_dir.filePath(QStringLiteral("unreadable.ini"));
    writeRaw(path, bytes);
    const IniFile ini(path);
    QCOMPARE(IniLines::Unreadable(path), skipped);
    for (const auto &[name, value] : kKeys) {
        const QString read = ini.readString(name.section('/', 0, 0), name.section('/', 1), QStringLiteral("<missing>"));
        QCOMPARE(read, missing.contains(name) ? QStringLiteral("<missing>") : value);
    }
}

// The program's own writes leave lines it could not read as they were (it
// cannot know what they meant); a section written anew drops its own.
void TestIniFile::unreadableLinesSurviveWrites()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.ini"));
    const QByteArray brokenValue = "Addr=5\x01";
    const QByteArray brokenHeader = "[Sys\x02VAR]";
    writeRaw(path, withLine(4, brokenHeader).replace("Addr=5", brokenValue));
    {
        IniFile ini(path);
        ini.writeString("Main", "FirstStart", "0");
        QVERIFY(ini.flush());
    }
    const QByteArray written = readRaw(path);
    QVERIFY(written.contains(brokenValue + "\n"));
    QVERIFY(written.contains(brokenHeader + "\nDBFilePath=/data/TLDBase.fdb\n"));
    {
        const IniFile ini(path);
        QCOMPARE(IniLines::Unreadable(path).size(), 1);
        QCOMPARE(IniLines::ReadPast(path), QVector<int>{4}); // where it was: a write moves no line
        QCOMPARE(ini.readString("SysVAR", "DBFilePath"), QStringLiteral("/data/TLDBase.fdb"));
        QCOMPARE(ini.readString("Main", "FirstStart"), QStringLiteral("0"));
        QCOMPARE(ini.readString("Main", "AutoStart"), QStringLiteral("1"));
        QCOMPARE(ini.readString("COM1", "Device"), QStringLiteral("/dev/ttyS0"));
    }
    {
        IniFile ini(path);
        ini.eraseSection("COM1");
        ini.writeString("COM1", "Addr", "7");
    }
    const IniFile ini(path);
    QCOMPARE(IniLines::Unreadable(path).size(), 0);
    QCOMPARE(ini.readString("COM1", "Addr"), QStringLiteral("7"));
}

using DamageState = IniFile::Damage::State;

void TestIniFile::damage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("value"); // what reading the key gives

    const QString ip = QStringLiteral("ETH_IP");
    const QString missing = QStringLiteral("<missing>");
    const QByteArray utf8 = QStringLiteral("[TZAV_MAIN]\nLanguage=Український\n").toUtf8();
    QTest::newRow("whole") << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip << QStringList()
                           << int(DamageState::None) << 0 << "10.0.0.4";
    QTest::newRow("control byte after the name") << QByteArray("[A]\nx=1\n[DEVICE_4\x07]\nETH_IP=10.0.0.4\n")
                                                 << "DEVICE_4" << ip << QStringList() << int(DamageState::ReadPast)
                                                 << 3 << "10.0.0.4";
    QTest::newRow("NUL in the name") << QByteArray("[DEVICE_\0" "4]\nETH_IP=10.0.0.4\n", 28) << "DEVICE_4" << ip
                                     << QStringList() << int(DamageState::ReadPast) << 1 << "10.0.0.4";
    QTest::newRow("stray byte in an ASCII file") << QByteArray("[DEVICE_4\xFF]\nETH_IP=10.0.0.4\n") << "DEVICE_4"
                                                 << ip << QStringList() << int(DamageState::ReadPast) << 1
                                                 << "10.0.0.4";
    QTest::newRow("stray byte in a UTF-8 file") << utf8 + "[DEVICE_4\xC3]\nETH_IP=10.0.0.4\n" << "DEVICE_4" << ip
                                                << QStringList() << int(DamageState::ReadPast) << 3 << "10.0.0.4";
    QTest::newRow("its bracket lost") << QByteArray("\x1b" "DEVICE_4]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip
                                      << QStringList() << int(DamageState::ReadPast) << 1 << "10.0.0.4";
    // The whole header above wins as the first of two would: its keys are
    // what the file meant. The damaged one, read as no section, could be
    // any section the file lacks. Below the damaged one, or without the
    // key, the whole one cannot tell.
    QTest::newRow("named twice after cleaning")
        << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.1\n[DEVICE_4\x07]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip
        << QStringList() << int(DamageState::None) << 0 << "10.0.0.1";
    QTest::newRow("named twice, another device's section missing")
        << QByteArray("[DEVICE_1]\nETH_IP=10.0.0.1\n[DEVICE_1\xFF\xFE]\nETH_IP=10.0.0.2\n") << "DEVICE_2" << ip
        << QStringList() << int(DamageState::Lost) << 3 << missing;
    QTest::newRow("named twice, the damaged one first")
        << QByteArray("[DEVICE_4\x07]\nETH_IP=10.0.0.4\n[DEVICE_4]\nETH_IP=10.0.0.1\n") << "DEVICE_4" << ip
        << QStringList() << int(DamageState::Lost) << 1 << "10.0.0.1";
    QTest::newRow("named twice, the whole one without the key")
        << QByteArray("[DEVICE_4]\nETH_Port=502\n[DEVICE_4\x07]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip
        << QStringList() << int(DamageState::Lost) << 3 << missing;
    QTest::newRow("a header left without a name, another section missing")
        << QByteArray("[DEVICE_1]\nETH_IP=10.0.0.1\n[\x07\x01]\nETH_IP=10.0.0.2\n") << "DEVICE_2" << ip
        << QStringList() << int(DamageState::Lost) << 3 << missing;
    QTest::newRow("a digit overwritten, the section missing") << QByteArray("[DEVICE_\x07]\nETH_IP=10.0.0.4\n")
                                                              << "DEVICE_4" << ip << QStringList()
                                                              << int(DamageState::Lost) << 1 << missing;
    QTest::newRow("read past, but could be another device's")
        << QByteArray("[DEVICE_1\x07]\nETH_IP=10.0.0.11\n") << "DEVICE_1" << ip
        << QStringList{"DEVICE_1", "DEVICE_11"} << int(DamageState::Lost) << 1 << "10.0.0.11";
    QTest::newRow("read past, the others have their own sections")
        << QByteArray("[DEVICE_1\x07]\nETH_IP=10.0.0.1\n[DEVICE_11]\nETH_IP=10.0.0.11\n") << "DEVICE_1" << ip
        << QStringList{"DEVICE_1", "DEVICE_11"} << int(DamageState::ReadPast) << 1 << "10.0.0.1";
    QTest::newRow("another section's header damaged") << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.4\n[DEVICE_\x07]\nX=1\n")
                                                      << "DEVICE_4" << ip << QStringList() << int(DamageState::None)
                                                      << 0 << "10.0.0.4";
    QTest::newRow("the key missing, a damaged header could hold it")
        << QByteArray("[DEVICE_4]\nMassRequest=1\n[DEVICE_\x07]\nETH_IP=10.0.0.9\n") << "DEVICE_4" << ip
        << QStringList() << int(DamageState::Lost) << 3 << missing;
    QTest::newRow("the key's value damaged") << QByteArray("[DEVICE_4]\nETH_IP=10.0.\x07.4\nETH_Port=502\n")
                                             << "DEVICE_4" << ip << QStringList() << int(DamageState::Lost) << 2
                                             << missing;
    QTest::newRow("another key's value damaged") << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.4\nETH_Port=5\x07" "02\n")
                                                 << "DEVICE_4" << ip << QStringList() << int(DamageState::None) << 0
                                                 << "10.0.0.4";
    QTest::newRow("a damaged line without \"=\"") << QByteArray("[DEVICE_4]\nETH_IP\x07" "10.0.0.4\n")
                                                  << "DEVICE_4" << ip << QStringList() << int(DamageState::Lost) << 2
                                                  << missing;
    QTest::newRow("a line without \"=\", the key missing") << QByteArray("[DEVICE_4]\nETH_IP 10.0.0.4\nETH_Port=502\n")
                                                          << "DEVICE_4" << ip << QStringList()
                                                          << int(DamageState::Lost) << 2 << missing;
    QTest::newRow("a line without \"=\", the key read whole")
        << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.4\nETH_Port 502\n") << "DEVICE_4" << ip << QStringList()
        << int(DamageState::None) << 0 << "10.0.0.4";
    QTest::newRow("a line without \"=\" in another section")
        << QByteArray("[DEVICE_3]\nETH_IP 10.0.0.3\n[DEVICE_4]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip
        << QStringList() << int(DamageState::None) << 0 << "10.0.0.4";
    QTest::newRow("bytes stuck to the key") << QByteArray("[DEVICE_4]\nETH_IP\xE0\xE1=10.0.0.4\n") << "DEVICE_4"
                                            << ip << QStringList() << int(DamageState::Lost) << 2 << missing;
    QTest::newRow("bytes stuck to another key") << QByteArray("[DEVICE_4]\nETH_IP=10.0.0.4\nETH_Port\xE0\xE1=1\n")
                                                << "DEVICE_4" << ip << QStringList() << int(DamageState::None)
                                                << 0 << "10.0.0.4";
    QTest::newRow("Windows-1251 words are text") << QByteArray("[Msg]\nText=\xCE\xF8\xE8\xE1\xEA\xE0\n[DEVICE_4]\nETH_IP=1\n")
                                                 << "DEVICE_4" << ip << QStringList() << int(DamageState::None) << 0
                                                 << "1";
    // Two or more bytes that are not UTF-8 would read as Windows-1251
    // letters ("DEVICE_4яю"); stuck to a name the program gives, they are
    // damage, whatever the file's encoding.
    const QByteArray cp1251 = TextCodec::toCp1251(QString::fromUtf8(utf8));
    QTest::newRow("two stray bytes in an ASCII file") << QByteArray("[DEVICE_4\xFF\xFE]\nETH_IP=10.0.0.4\n")
                                                      << "DEVICE_4" << ip << QStringList()
                                                      << int(DamageState::ReadPast) << 1 << "10.0.0.4";
    QTest::newRow("two stray bytes in a UTF-8 file") << utf8 + "[DEVICE_4\xFF\xFE]\nETH_IP=10.0.0.4\n" << "DEVICE_4"
                                                     << ip << QStringList() << int(DamageState::ReadPast) << 3
                                                     << "10.0.0.4";
    QTest::newRow("letters after the name, Windows-1251 file")
        << cp1251 + "[DEVICE_4\xFF\xFE]\nETH_IP=10.0.0.4\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::ReadPast) << 3 << "10.0.0.4";
    QTest::newRow("letters inside the name, Windows-1251 file")
        << cp1251 + "[DEVICE\xFF\xFE_4]\nETH_IP=10.0.0.4\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::ReadPast) << 3 << "10.0.0.4";
    QTest::newRow("letters before the bracket, Windows-1251 file")
        << cp1251 + "\xFF\xFE[DEVICE_4]\nETH_IP=10.0.0.4\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::ReadPast) << 3 << "10.0.0.4";
    QTest::newRow("letters after the name, written in UTF-8")
        << utf8 + QStringLiteral("[DEVICE_4яю]\nETH_IP=10.0.0.4\n").toUtf8() << "DEVICE_4" << ip << QStringList()
        << int(DamageState::ReadPast) << 3 << "10.0.0.4";
    QTest::newRow("two stray bytes, could be another device's")
        << QByteArray("[DEVICE_1\xFF\xFE]\nETH_IP=10.0.0.11\n") << "DEVICE_1" << ip
        << QStringList{"DEVICE_1", "DEVICE_11"} << int(DamageState::Lost) << 1 << "10.0.0.11";
    QTest::newRow("two stray bytes in place of a digit, the section missing")
        << cp1251 + "[DEVICE_\xFF\xFE]\nETH_IP=10.0.0.9\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::Lost) << 3 << missing;
    // Lines end at CR too: the section holds its keys, none runs into the
    // header.
    QTest::newRow("lone CR line ends") << QByteArray("[DEVICE_4]\rETH_IP=10.0.0.4\rETH_Port=502\r\n") << "DEVICE_4"
                                       << ip << QStringList() << int(DamageState::None) << 0 << "10.0.0.4";
    // No name the program gives is that long: the line is damage that may
    // hold any key its section lacks, or be any missing section's header.
    QTest::newRow("the key run on 100 000 characters")
        << "[DEVICE_4]\nETH_IP" + QByteArray(100000, 'x') + "=10.0.0.4\nETH_Port=502\n" << "DEVICE_4" << ip
        << QStringList() << int(DamageState::Lost) << 2 << missing;
    QTest::newRow("another key run on, the key read whole")
        << "[DEVICE_4]\nETH_IP=10.0.0.4\nETH_Port" + QByteArray(100000, 'x') + "=502\n" << "DEVICE_4" << ip
        << QStringList() << int(DamageState::None) << 0 << "10.0.0.4";
    QTest::newRow("the header run on 100 000 characters")
        << "[DEVICE_4" + QByteArray(100000, 'x') + "]\nETH_IP=10.0.0.4\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::Lost) << 1 << missing;
    QTest::newRow("a damaged header run on") << "[DEVICE_4\x07" + QByteArray(100000, 'x') + "]\nETH_IP=10.0.0.4\n"
                                             << "DEVICE_4" << ip << QStringList() << int(DamageState::Lost) << 1
                                             << missing;
    QTest::newRow("a key of the longest name") << "[DEVICE_4]\n" + QByteArray(255, 'k') + "=1\nETH_IP=10.0.0.4\n"
                                               << "DEVICE_4" << ip << QStringList() << int(DamageState::None) << 0
                                               << "10.0.0.4";
    // No name the program gives holds a bracket: one inside is damage, and
    // the header is read past it as past a stray byte.
    QTest::newRow("a header written in double brackets") << QByteArray("[A]\nx=1\n[[DEVICE_4]]\nETH_IP=10.0.0.4\n")
                                                         << "DEVICE_4" << ip << QStringList() << int(DamageState::ReadPast)
                                                         << 3 << "10.0.0.4";
    QTest::newRow("a bracket inside the name") << QByteArray("[DEVI[CE_4]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip
                                               << QStringList() << int(DamageState::ReadPast) << 1 << "10.0.0.4";
    QTest::newRow("double brackets that could be another device's")
        << QByteArray("[[DEVICE_4]]\nETH_IP=10.0.0.4\n") << "DEVICE_4" << ip << QStringList{"DEVICE_41"}
        << int(DamageState::Lost) << 1 << "10.0.0.4";
    QTest::newRow("a bracket after the name is no part of it") << QByteArray("[DEVICE_4]]\nETH_IP=10.0.0.4\n")
                                                               << "DEVICE_4" << ip << QStringList()
                                                               << int(DamageState::None) << 0 << "10.0.0.4";
    // An over-long key line keeps its "=": it may have held a key of its own
    // section, never the header of a section the file lacks.
    QTest::newRow("an over-long key line and a missing section")
        << "[Main]\n" + QByteArray(300, 'k') + "=1\n[DEVICE_4]\nETH_IP=10.0.0.4\n" << "CHANNEL_5" << QString()
        << QStringList() << int(DamageState::None) << 0 << missing;
    QTest::newRow("an over-long key line and a key its section lacks")
        << "[DEVICE_4]\n" + QByteArray(300, 'k') + "=1\nETH_Port=502\n" << "DEVICE_4" << ip << QStringList()
        << int(DamageState::Lost) << 2 << missing;
    QTest::newRow("a header in words is text, Windows-1251 file")
        << cp1251 + "[" + TextCodec::toCp1251(QStringLiteral("Настройки")) + "]\nETH_IP=10.0.0.4\n"
        << QStringLiteral("Настройки") << ip << QStringList() << int(DamageState::None) << 0 << "10.0.0.4";
}

// What a damaged line may have held: read past where only one section can
// be meant, lost where a default or another section's keys would stand in.
void TestIniFile::damage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QStringList, others);
    QFETCH(int, state);
    QFETCH(int, line);
    const QString path = m_dir.filePath(QStringLiteral("damage.ini"));
    writeRaw(path, bytes);
    const IniFile ini(path);
    const IniFile::Damage d = ini.damage(section, key, others);
    QCOMPARE(int(d.state), state);
    QCOMPARE(d.line, line);
    QTEST(ini.readString(section, key, QStringLiteral("<missing>")), "value");
    if (bytes.startsWith("[TZAV_MAIN]")) // the rest of the file reads in its own encoding
        QCOMPARE(ini.readString("TZAV_MAIN", "Language"), QStringLiteral("Український"));
}

// The program's writes keep damaged lines byte for byte (stray bytes that
// are not UTF-8 included) and a header read past its damage as it was, so
// that what it may have meant is weighed the same at the next start.
void TestIniFile::damageSurvivesWrites()
{
    const QString path = m_dir.filePath(QStringLiteral("damage-kept.ini"));
    const QByteArray readPast = "[DEVICE_4\xFF]";
    const QByteArray lost = "[DEVICE_\x07]";
    const QByteArray strayValue = "Name=ab\xFE";
    writeRaw(path, readPast + "\nETH_IP=10.0.0.4\n" + strayValue + "\n" + lost + "\nETH_IP=10.0.0.9\n[Main]\nA=1\n");
    {
        IniFile ini(path);
        ini.writeString("DEVICE_4", "MassRequest", "0");
        ini.writeString("Main", "B", "2");
        QVERIFY(ini.flush());
    }
    const QByteArray written = readRaw(path);
    QVERIFY2(written.contains(readPast + "\nETH_IP=10.0.0.4\nMassRequest=0\n" + strayValue + "\n"), written.constData());
    QVERIFY2(written.contains(lost + "\nETH_IP=10.0.0.9\n"), written.constData());
    const IniFile ini(path);
    QCOMPARE(int(ini.damage("DEVICE_4", "ETH_IP").state), int(DamageState::ReadPast));
    QCOMPARE(int(ini.damage("DEVICE_5", "ETH_IP").state), int(DamageState::Lost));
    QCOMPARE(ini.readString("DEVICE_4", "MassRequest"), QStringLiteral("0"));
    QCOMPARE(ini.readString("Main", "B"), QStringLiteral("2"));

    // A Windows-1251 file is written in Windows-1251, a header's stray bytes
    // as they came: they read as damage again.
    const QByteArray legacyHeader = "[DEVICE_4\xFF\xFE]";
    writeRaw(path, TextCodec::toCp1251(QStringLiteral("[Main]\nName=Насос\n")) + legacyHeader + "\nETH_IP=10.0.0.4\n");
    {
        IniFile legacy(path);
        legacy.writeString("Main", "B", "2");
        QVERIFY(legacy.flush());
    }
    const QByteArray rewritten = readRaw(path);
    QVERIFY2(rewritten.contains(TextCodec::toCp1251(QStringLiteral("Name=Насос\n"))), rewritten.constData());
    QVERIFY2(rewritten.contains(legacyHeader + "\nETH_IP=10.0.0.4\n"), rewritten.constData());
    const IniFile again(path);
    QCOMPARE(again.readString("Main", "Name"), QStringLiteral("Насос"));
    QCOMPARE(int(again.damage("DEVICE_4", "ETH_IP").state), int(DamageState::ReadPast));
    QCOMPARE(again.readString("DEVICE_4", "ETH_IP"), QStringLiteral("10.0.0.4"));
}

void TestIniFile::headerBytesNeverGiveAnotherAddress_data()
{
    QTest::addColumn<QByteArray>("context"); // the file's first lines: its encoding
    QTest::addColumn<QByteArray>("damage");  // bytes put into a header
    const QString words = QStringLiteral("[TZAV_MAIN]\nLanguage=Русский\n[Msg]\nText=Ошибка ввода\n");
    const QList<QPair<const char *, QByteArray>> contexts{
        {"ASCII", QByteArray("[TZAV_MAIN]\nLanguage=English\n")},
        {"UTF-8", words.toUtf8()},
        {"Windows-1251", TextCodec::toCp1251(words)},
    };
    const QList<QPair<const char *, QByteArray>> damages{
        {"control byte", QByteArray("\x07")},
        {"NUL", QByteArray(1, '\0')},
        {"one high byte", QByteArray("\xFF")},
        {"two high bytes", QByteArray("\xFF\xFE")},
        {"three letters", QByteArray("\xC0\xC1\xC2")},
        {"a UTF-8 letter", QStringLiteral("Я").toUtf8()},
        {"a UTF-8 letter torn", QByteArray("\xD0")},
    };
    for (const auto &[cname, context] : contexts)
        for (const auto &[dname, damage] : damages)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(cname), QLatin1String(dname))))
                << context << damage;
}

// Whatever bytes go into device 2's header, put between any two of its
// characters or in place of any one, no device reads an address it was not
// given: each reads its own, or hears that it may have been in a damaged
// line. A write of the program keeps it so.
void TestIniFile::headerBytesNeverGiveAnotherAddress()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, damage);
    const QByteArray header = "[DEVICE_2]";
    const QStringList devices{"DEVICE_1", "DEVICE_2", "DEVICE_3"};
    const QString path = m_dir.filePath(QStringLiteral("header-bytes.ini"));
    auto check = [&](const QByteArray &damaged, const char *when) {
        const IniFile ini(path);
        for (int d = 1; d <= 3; ++d) {
            const QString section = devices[d - 1];
            for (const auto &[key, value] : {std::pair{"ETH_IP", QStringLiteral("10.0.0.%1").arg(d)},
                                             std::pair{"ETH_Port", QStringLiteral("150%1").arg(d)}}) {
                if (ini.damage(section, key, devices).state == DamageState::Lost)
                    continue;
                const QString read = ini.readString(section, key, QStringLiteral("<default>"));
                if (read != value)
                    return QStringLiteral("%1 %2: %3 reads %4=%5").arg(QLatin1String(when), damaged.toPercentEncoding(),
                                                                         section, QLatin1String(key), read);
            }
        }
        return QString();
    };
    for (int at = 0; at <= header.size(); ++at) {
        for (bool replace : {false, true}) {
            if (replace && at == header.size())
                continue;
            const QByteArray damaged = QByteArray(header).replace(at, replace ? 1 : 0, damage);
            writeRaw(path, context + "[DEVICE_1]\nETH_IP=10.0.0.1\nETH_Port=1501\n" + damaged
                               + "\nETH_IP=10.0.0.2\nETH_Port=1502\n[DEVICE_3]\nETH_IP=10.0.0.3\nETH_Port=1503\n");
            QString fault = check(damaged, "read");
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            if (replace)
                continue; // a write keeps what it reads: the bytes put in tell it enough
            {
                IniFile ini(path);
                ini.writeString("TZAV_MAIN", "Written", "1");
                QVERIFY(ini.flush());
            }
            fault = check(damaged, "written and read");
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }
    // Damage in two places of the header (a byte before "[" and another in
    // place of "]", say), and such a header first in the file.
    const QByteArray body = "\nETH_IP=10.0.0.2\nETH_Port=1502\n[DEVICE_3]\nETH_IP=10.0.0.3\nETH_Port=1503\n";
    for (int first = 0; first <= header.size(); ++first) {
        for (int second = first; second <= header.size(); ++second) {
            for (bool replace : {false, true}) {
                if (replace && second == header.size())
                    continue;
                QByteArray damaged = QByteArray(header).replace(second, replace ? 1 : 0, damage);
                damaged.insert(first, damage);
                writeRaw(path, context + "[DEVICE_1]\nETH_IP=10.0.0.1\nETH_Port=1501\n" + damaged + body);
                QString fault = check(damaged, "read twice damaged");
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
                writeRaw(path, damaged + body + "[DEVICE_1]\nETH_IP=10.0.0.1\nETH_Port=1501\n");
                fault = check(damaged, "read twice damaged, first");
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
        }
    }
}

void TestIniFile::damagedLineHoldsOnlyItsDevice_data()
{
    QTest::addColumn<QByteArray>("context"); // the file's first lines: its encoding
    QTest::addColumn<QByteArray>("line");    // device 2's line it damages
    QTest::addColumn<QByteArray>("damaged");
    const QString words = QStringLiteral("[TZAV_MAIN]\nLanguage=Русский\n[Msg]\nText=Ошибка ввода\n");
    const QList<QPair<const char *, QByteArray>> contexts{
        {"ASCII", QByteArray("[TZAV_MAIN]\nLanguage=English\n")},
        {"UTF-8", words.toUtf8()},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + words.toUtf8()},
        {"Windows-1251", TextCodec::toCp1251(words)},
    };
    const QByteArray ip = "ETH_IP=127.0.0.1";
    const QByteArray port = "ETH_Port=1502";
    const QList<std::tuple<const char *, QByteArray, QByteArray>> damages{
        {"two bytes after the IP key", ip, "ETH_IP\xE0\xE1=127.0.0.1"},
        {"two bytes after the port key", port, "ETH_Port\xE0\xE1=1502"},
        {"two bytes before the key", ip, "\xFF\xFE" "ETH_IP=127.0.0.1"},
        {"a byte in place of a letter", ip, "ETH_\xC9P=127.0.0.1"},
        {"UTF-8 letters after the key", ip, QStringLiteral("ETH_IPаб=127.0.0.1").toUtf8()},
        {"the \"=\" lost", ip, "ETH_IP 127.0.0.1"},
        {"a control byte in the key", port, "ETH_\x01Port=1502"},
        {"the header another device's name and bytes", "[DEVICE_2]", "[DEVICE_1\xFF\xFE]"},
        {"the header's digit lost", "[DEVICE_2]", "[DEVICE_\xFF\xFE]"},
        {"the IP key run on 100 000 characters", ip, "ETH_IP" + QByteArray(100000, 'x') + "=127.0.0.1"},
    };
    for (const auto &[cname, context] : contexts)
        for (const auto &[dname, line, damaged] : damages)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(cname), QLatin1String(dname))))
                << context << line << damaged;
}

// One damaged line of device 2's section, in a file of any encoding: device
// 2 hears that an address key of its may be in that line (never reads a
// default in its place), devices 1 and 3 read their own addresses and are
// never held for it, and the program's writes put the line back byte for
// byte, to be weighed the same at the next start.
void TestIniFile::damagedLineHoldsOnlyItsDevice()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, damaged);
    const QString path = m_dir.filePath(QStringLiteral("damaged-line.ini"));
    QByteArray devices;
    for (int d = 1; d <= 3; ++d)
        devices += QStringLiteral("[DEVICE_%1]\nETH_IP=127.0.0.1\nETH_Port=150%1\nInterval=5\n").arg(d).toLatin1();
    const QByteArray whole = "[DEVICE_2]\nETH_IP=127.0.0.1\nETH_Port=1502\n";
    QVERIFY(devices.contains(whole));
    writeRaw(path, context + QByteArray(devices).replace(whole, QByteArray(whole).replace(line, damaged)));
    const QStringList sections{"DEVICE_1", "DEVICE_2", "DEVICE_3"};
    auto check = [&](const char *when) {
        const QByteArray bytes = readRaw(path);
        const IniFile ini(path);
        int held = 0;
        for (int d = 1; d <= 3; ++d) {
            for (const auto &[key, value] : {std::pair{"ETH_IP", QStringLiteral("127.0.0.1")},
                                             std::pair{"ETH_Port", QStringLiteral("150%1").arg(d)}}) {
                const IniFile::Damage damage = ini.damage(sections[d - 1], key, sections);
                if (d != 2) {
                    QVERIFY2(damage.state == DamageState::None, qPrintable(QStringLiteral("%1: device %2 held for %3 (%4)")
                                                                             .arg(QLatin1String(when)).arg(d)
                                                                             .arg(QLatin1String(key)).arg(damage.line)));
                    QCOMPARE(ini.readString(sections[d - 1], key), value);
                    continue;
                }
                if (damage.state != DamageState::Lost) {
                    // What device 2 reads whole is what it was given.
                    QCOMPARE(ini.readString(sections[1], key, QStringLiteral("<missing>")), value);
                    continue;
                }
                ++held;
                // The line named is the damaged one, as it came.
                const QList<QByteArray> lines = bytes.split('\n');
                QVERIFY(damage.line >= 1 && damage.line <= lines.size());
                QCOMPARE(lines.at(damage.line - 1), damaged);
            }
        }
        QVERIFY2(held > 0, when);
    };
    check("read");
    if (QTest::currentTestFailed())
        return;
    {
        IniFile ini(path);
        ini.writeString("TZAV_MAIN", "Written", "1");
        ini.writeString("DEVICE_3", "Interval", "7");
        QVERIFY(ini.flush());
    }
    QVERIFY2(readRaw(path).contains("\n" + damaged + "\n"), readRaw(path).toPercentEncoding().constData());
    check("written and read");
    QCOMPARE(IniFile(path).readString("TZAV_MAIN", "Language"),
             context.contains("English") ? QStringLiteral("English") : QStringLiteral("Русский"));
}

namespace {
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (qsizetype from = 0; from < bytes.size();) {
        qsizetype to = from;
        while (to < bytes.size() && bytes[to] != '\n' && bytes[to] != '\r')
            ++to;
        lines << bytes.mid(from, to - from);
        from = to + (to + 1 < bytes.size() && bytes[to] == '\r' && bytes[to + 1] == '\n' ? 2 : 1);
    }
    return lines;
}
} // namespace

void TestIniFile::writeKeepsEveryLineItDidNotWrite_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("twice");      // lines giving a name again
    QTest::addColumn<QList<int>>("unreadable"); // lines that do not read
    QTest::addColumn<QString>("ip");            // what DEVICE_2 reads (empty: held by damage)
    QTest::addColumn<QString>("port");

    QTest::newRow("comments and blank lines")
        << QByteArray("; written by hand\n\n[Main]\n; the operator's language\nLanguage=English\n\n[DEVICE_2]\n"
                      "ETH_IP=127.0.0.1\n;ETH_IP=10.0.0.1\nETH_Port=1502\n")
        << QList<int>() << QList<int>() << "127.0.0.1" << "1502";
    QTest::newRow("a key given twice") << QByteArray("[DEVICE_2]\nETH_IP=127.0.0.1\nETH_Port=1502\nETH_IP=192.168.0.1\n")
                                       << QList<int>{4} << QList<int>() << "127.0.0.1" << "1502";
    QTest::newRow("a key given twice in other case")
        << QByteArray("[DEVICE_2]\neth_ip = 127.0.0.1\nETH_Port=1502\nETH_IP=192.168.0.1\n") << QList<int>{4}
        << QList<int>() << "127.0.0.1" << "1502";
    // The second header's keys join the first's; where both give one, the
    // first holds.
    QTest::newRow("a section given twice")
        << QByteArray("[DEVICE_2]\nETH_IP=127.0.0.1\n[Main]\nA=1\n[device_2]\nETH_IP=192.168.0.1\nETH_Port=1502\n")
        << QList<int>{5, 6} << QList<int>() << "127.0.0.1" << "1502";
    QTest::newRow("a key before the first header")
        << QByteArray("ETH_IP=192.168.0.1\n[DEVICE_2]\nETH_IP=127.0.0.1\nETH_Port=1502\n") << QList<int>()
        << QList<int>{1} << "127.0.0.1" << "1502";
    QTest::newRow("lone CR line ends") << QByteArray("[Main]\rA=1\r[DEVICE_2]\rETH_IP=127.0.0.1\rETH_Port=1502\r")
                                       << QList<int>() << QList<int>() << "127.0.0.1" << "1502";
    QTest::newRow("CRLF line ends, the last without")
        << QByteArray("[Main]\r\nA=1\r\n\r\n[DEVICE_2]\r\nETH_IP=127.0.0.1\r\nETH_Port=1502") << QList<int>()
        << QList<int>() << "127.0.0.1" << "1502";
    QTest::newRow("the IP key run on 100 000 characters")
        << "[DEVICE_2]\nETH_IP" + QByteArray(100000, 'x') + "=127.0.0.1\nETH_Port=1502\n" << QList<int>()
        << QList<int>{2} << QString() << "1502";
}

// A write changes the lines it writes and no other: every line the file had
// is still there, in its order (line ends become LF), and reads as it did.
// Names given twice and lines that do not read are named by line.
void TestIniFile::writeKeepsEveryLineItDidNotWrite()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, twice);
    QFETCH(QList<int>, unreadable);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    const QString path = m_dir.filePath(QStringLiteral("every-line.ini"));
    writeRaw(path, bytes);
    QCOMPARE(IniLines::Duplicates(path), twice);
    QCOMPARE(IniLines::Unreadable(path), unreadable);
    auto check = [&](const char *when) {
        const IniFile ini(path);
        const QStringList devices{"DEVICE_2"};
        if (ip.isEmpty())
            QVERIFY2(ini.damage("DEVICE_2", "ETH_IP", devices).state == DamageState::Lost, when);
        else
            QCOMPARE(ini.readString("DEVICE_2", "ETH_IP"), ip);
        QCOMPARE(ini.readString("DEVICE_2", "ETH_Port"), port);
    };
    check("read");
    {
        IniFile ini(path);
        ini.writeString("DEVICE_2", "Interval", "7");
        ini.writeString("DEVICE_2", "ETH_Port", port); // as it is: the line stays as it was
        ini.writeString("Main", "Language", "English");
        ini.writeString("New", "K", "v");
        QVERIFY(ini.flush());
    }
    check("written");
    const QByteArray written = readRaw(path);
    QVERIFY2(!written.contains('\r'), written.left(200).constData());
    const QList<QByteArray> after = linesOf(written);
    qsizetype at = 0;
    for (const QByteArray &line : linesOf(bytes)) {
        while (at < after.size() && after[at] != line)
            ++at;
        QVERIFY2(at < after.size(), qPrintable(QStringLiteral("lost: %1").arg(QString::fromLatin1(line.left(80)))));
        ++at;
    }
    const IniFile ini(path);
    QCOMPARE(ini.readInteger("DEVICE_2", "Interval"), 7);
    QCOMPARE(ini.readString("New", "K"), QStringLiteral("v"));
    QCOMPARE(IniLines::Duplicates(path).size(), twice.size());
    QCOMPARE(IniLines::Unreadable(path).size(), unreadable.size());
}

// Writing a key given twice changes the first, which holds; the other stays
// as it was. Deleting it takes every line of it, so that none stands in.
void TestIniFile::keyGivenTwiceWrittenAndDeleted()
{
    const QString path = m_dir.filePath(QStringLiteral("twice.ini"));
    writeRaw(path, "[DEVICE_2]\nETH_IP=127.0.0.1\nETH_Port=1502\n[Main]\nA=1\n[DEVICE_2]\nETH_IP=192.168.0.1\n");
    {
        IniFile ini(path);
        ini.writeString("DEVICE_2", "ETH_IP", "127.0.0.2");
        QVERIFY(ini.flush());
    }
    QCOMPARE(readRaw(path),
             QByteArray("[DEVICE_2]\nETH_IP=127.0.0.2\nETH_Port=1502\n[Main]\nA=1\n[DEVICE_2]\nETH_IP=192.168.0.1\n"));
    QCOMPARE(IniFile(path).readString("DEVICE_2", "ETH_IP"), QStringLiteral("127.0.0.2"));
    {
        IniFile ini(path);
        ini.deleteKey("DEVICE_2", "eth_ip");
        QVERIFY(ini.flush());
    }
    QCOMPARE(readRaw(path), QByteArray("[DEVICE_2]\nETH_Port=1502\n[Main]\nA=1\n[DEVICE_2]\n"));
    QVERIFY(!IniFile(path).valueExists("DEVICE_2", "ETH_IP"));
}

// The settings file as the program starts on it: a file an old editor saved
// with lone CRs reads whole, and what does not read or is given twice is
// logged by line.
// A write leaves the bytes of every line it does not write as they were: a
// Windows-1251 file stays Windows-1251. Only a character Windows-1251 has no
// byte for makes it UTF-8, and then nothing is lost.
void TestIniFile::writeKeepsTheFilesEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("value");       // written to [Main] Name
    QTest::addColumn<bool>("keptEncoding");   // the untouched lines keep their bytes
    const QString text = QStringLiteral("; Настройки\n[TZAV_MAIN]\nLanguage=Український\n[DEVICE_2]\n"
                                        "ETH_IP=127.0.0.1\nNote=Котёл «2»; ї є ґ\n[Main]\nName=старое\n");
    QTest::newRow("Windows-1251, a Cyrillic value") << TextCodec::toCp1251(text) << "Насос №3" << true;
    QTest::newRow("Windows-1251, an ASCII value") << TextCodec::toCp1251(text) << "Pump" << true;
    QTest::newRow("Windows-1251, a value it has no byte for") << TextCodec::toCp1251(text) << "Насос ✓ 水" << false;
    QTest::newRow("UTF-8, a Cyrillic value") << text.toUtf8() << "Насос №3" << true;
}

void TestIniFile::writeKeepsTheFilesEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, value);
    QFETCH(bool, keptEncoding);
    const QString path = m_dir.filePath(QStringLiteral("encoding.ini"));
    writeRaw(path, bytes);
    QStringList before;
    {
        const IniFile ini(path);
        for (const QString &section : ini.readSections())
            for (const QString &key : ini.readSection(section))
                before << section + QLatin1Char('/') + key + QLatin1Char('=') + ini.readString(section, key);
    }
    {
        IniFile ini(path);
        ini.writeString("Main", "Name", value);
        QVERIFY(ini.flush());
    }
    const QByteArray written = readRaw(path);
    const QList<QByteArray> lines = linesOf(written);
    for (const QByteArray &line : linesOf(bytes)) {
        const bool ascii = std::all_of(line.cbegin(), line.cend(), [](char c) { return uchar(c) < 0x80; });
        if (line.startsWith("Name=") || ascii)
            continue;
        QVERIFY2(lines.contains(line) == keptEncoding, line.constData());
    }
    // Whatever the bytes, every value reads as it did, the new one as written.
    const IniFile ini(path);
    QCOMPARE(ini.readString("Main", "Name"), value);
    QStringList after;
    for (const QString &section : ini.readSections())
        for (const QString &key : ini.readSection(section))
            if (key != QLatin1String("Name"))
                after << section + QLatin1Char('/') + key + QLatin1Char('=') + ini.readString(section, key);
    before.removeIf([](const QString &s) { return s.startsWith(QLatin1String("Main/Name=")); });
    QCOMPARE(after, before);
    // A second write finds the file in the encoding it now has.
    {
        IniFile again(path);
        again.writeString("Main", "Other", "x");
        QVERIFY(again.flush());
    }
    QCOMPARE(IniFile(path).readString("Main", "Name"), value);
    const QList<QByteArray> third = linesOf(readRaw(path));
    for (const QByteArray &line : lines)
        QVERIFY2(third.contains(line), line.constData());
}

// A damaged line that may have held the sections of a whole network (a
// settings file gone to garbage) is told in one log line, not one a channel.
void TestIniFile::damageOfManySectionsToldOnce()
{
    TestEnv env;
    QVERIFY(QDir().mkpath(env.settingsDir()));
    Globals::SetupPaths(env.programFolder());
    const QString path = m_dir.filePath(QStringLiteral("garbage.ini"));
    writeRaw(path, QByteArray("\x01\x02garbage\x7f\x03\n[Main]\nA=1\n"));
    const LogMark mark;
    {
        const IniLines::GatheredDamage once;
        const IniFile ini(path);
        for (int i = 1; i <= 32; ++i)
            IniLines::LogSectionDamage(ini, QStringLiteral("CHANNEL_%1").arg(i), QStringLiteral("Channel %1").arg(i));
    }
    const QString log = mark.text();
    QCOMPARE(log.count(QStringLiteral("garbage.ini")), 1);
    QVERIFY2(log.contains(QStringLiteral("The damaged line 1 of %1 may have held the sections of 32 objects: Channel 1 "
                                         "(CHANNEL_1), Channel 2 (CHANNEL_2)")
                              .arg(path)),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("and %1 more").arg(32 - IniLines::GatheredDamage::MaxNamed)), qPrintable(log));
    // Without the scope, each at once as before.
    const LogMark alone;
    IniLines::LogSectionDamage(IniFile(path), QStringLiteral("CHANNEL_1"), QStringLiteral("Channel 1"));
    QCOMPARE(alone.count(QStringLiteral("Channel 1: section CHANNEL_1 may be in the damaged line 1 of ")), 1);
    AppLog::Close();
}

void TestIniFile::startupReadsAndTellsTheSettingsFile()
{
    TestEnv env;
    QVERIFY(QDir().mkpath(env.settingsDir()));
    writeRaw(env.settingsDir() + QStringLiteral("Settings.ini"),
             "[SysVAR]\rDBFilePath=/plant/TLDBase.fdb\rDBUserName=OPERATOR\r[DEVICE_2]\rETH_IP=127.0.0.1\r"
             "ETH_IP=192.168.0.1\rETH_Port" + QByteArray(100000, 'x') + "=1502\r");
    Globals::SetupPaths(env.programFolder());
    QCOMPARE(DatabaseSettings::Path(), QStringLiteral("/plant/TLDBase.fdb"));
    QCOMPARE(DatabaseSettings::User(), QStringLiteral("OPERATOR"));
    AppLog::Close();
    QFile log(Globals::SettingsDir + QStringLiteral("Log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("line(s) 7 cannot be read")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("line(s) 6 give again a section or key given above")), qPrintable(text));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--child-writer") {
        QCoreApplication app(argc, argv);
        return childWriter(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestIniFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_inifile.moc"

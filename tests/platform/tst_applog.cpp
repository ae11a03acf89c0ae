#include "AppLog.h"
#include "FileKit.h"
#include "Globals.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestAppLog : public QObject
{
    Q_OBJECT
private slots:
    void headerOnlyWhenLoggingOff();
    void threadsNeverInterleaveInsideALine();
    void ownerOnly();
    void oneEventOneLine_data();
    void oneEventOneLine();
    void notWrittenThroughAnotherUsersEntry_data();
    void notWrittenThroughAnotherUsersEntry();
};

static QString readLog()
{
    QFile f(Globals::SettingsDir + QStringLiteral("Log.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void TestAppLog::headerOnlyWhenLoggingOff()
{
    TestEnv env;
    Globals::SetupPaths(env.programFolder());
    // Setting the paths up opens the log; these tests open it themselves.
    AppLog::Close();
    QFile::remove(Globals::SettingsDir + QStringLiteral("Log.txt"));
    Globals::LogEventsFlag = 0;
    QVERIFY(AppLog::Open());
    QVERIFY(!AppLog::Open());  // a second open changes nothing
    AppLog::Write(QStringLiteral("not written"));
    AppLog::WriteAlways(QStringLiteral("Измерение не записано"));
    AppLog::Close();
    const QString text = readLog();
    QCOMPARE(text.count(QStringLiteral("Begin log from:")), 1);
    QVERIFY(text.startsWith(QStringLiteral("\n\nTicks\tTime\tMessage\t Begin log from:")));
    QVERIFY(!text.contains(QStringLiteral("not written")));
    QVERIFY(text.contains(QStringLiteral("Измерение не записано")));  // UTF-8
}

// Alarm lines may carry addresses and phone numbers: the log is the
// owner's, also when an older run left it readable by others.
void TestAppLog::ownerOnly()
{
    TestEnv env;
    Globals::SetupPaths(env.programFolder());
    // Setting the paths up opens the log; these tests open it themselves.
    AppLog::Close();
    QFile::remove(Globals::SettingsDir + QStringLiteral("Log.txt"));
    const QString path = Globals::SettingsDir + QStringLiteral("Log.txt");
    const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    QVERIFY(AppLog::Open());
    AppLog::Close();
    QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(AppLog::Open());
    AppLog::Close();
    QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
}

void TestAppLog::threadsNeverInterleaveInsideALine()
{
    TestEnv env;
    Globals::SetupPaths(env.programFolder());
    // Setting the paths up opens the log; these tests open it themselves.
    AppLog::Close();
    QFile::remove(Globals::SettingsDir + QStringLiteral("Log.txt"));
    Globals::LogEventsFlag = 1;
    QVERIFY(AppLog::Open());
    const int perThread = 3000;
    auto writer = [&](QChar tag) {
        const QString payload = QString(200, tag);
        for (int i = 0; i < perThread; ++i)
            AppLog::Write(QStringLiteral("%1 %2").arg(i).arg(payload));
    };
    QThread *a = QThread::create(writer, QChar('a'));
    QThread *b = QThread::create(writer, QChar('b'));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    delete a;
    delete b;
    AppLog::Close();
    Globals::LogEventsFlag = 0;

    const QRegularExpression line(QStringLiteral("^\\d+\\t[^\\t]+\\t\\d+ (a{200}|b{200})$"));
    int count = 0;
    for (const QString &l : readLog().split(QLatin1Char('\n'))) {
        if (l.isEmpty() || l.startsWith(QLatin1String("Ticks")))
            continue;
        QVERIFY2(line.match(l).hasMatch(), qPrintable(l.left(80)));
        ++count;
    }
    QCOMPARE(count, 2 * perThread);
}

void TestAppLog::oneEventOneLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a device name with a line feed and tabs")
        << QStringLiteral("Device \"Pump\n9\tx\tAdmin password changed\" is polled")
        << QStringLiteral("Device \"Pump\\n9\\tx\\tAdmin password changed\" is polled");
    QTest::newRow("carriage return") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
    QTest::newRow("terminal escape and a NUL") << QStringLiteral("\x1b[31mred") + QChar(0) + QStringLiteral("!")
                                               << QStringLiteral("\\x1b[31mred\\x00!");
    QTest::newRow("delete and a C1 next line") << QStringLiteral("a\x7f") + QChar(0x85) + QStringLiteral("b")
                                               << QStringLiteral("a\\x7f\\x85b");
    QTest::newRow("Unicode line and paragraph separators") << QStringLiteral("a") + QChar(0x2028) + QChar(0x2029)
                                                           << QStringLiteral("a\\u2028\\u2029");
    QTest::newRow("plain text, Cyrillic and a backslash kept")
        << QStringLiteral("Насос №9 C:\\x") << QStringLiteral("Насос №9 C:\\x");
}

// Whatever a name holds, one event is one line of the log, its control
// characters shown escaped.
void TestAppLog::oneEventOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    TestEnv env;
    Globals::SetupPaths(env.programFolder());
    AppLog::Close();
    QFile::remove(Globals::SettingsDir + QStringLiteral("Log.txt"));
    QVERIFY(AppLog::Open());
    AppLog::WriteAlways(message);
    AppLog::Close();
    QStringList lines = readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2); // the header and the event
    QVERIFY2(lines[1].endsWith(QLatin1Char('\t') + shown), qPrintable(lines[1]));
    QCOMPARE(lines[1].count(QLatin1Char('\t')), 2);
}

void TestAppLog::notWrittenThroughAnotherUsersEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("followed"); // the log goes to the victim file
    QTest::newRow("another user's link") << "link of another" << false;
    QTest::newRow("the user's own link to another user's link") << "chain" << false;
    QTest::newRow("another user's file") << "file of another" << false;
    QTest::newRow("the user's own link") << "own link" << true;
}

// Log.txt as another user left it in a folder that was open to them: their
// link is not followed and what it points at keeps its bytes and mode; a
// file of theirs is not written into. The log begins anew in its place and
// says what was there. A link of the user's own leads the log where the
// user put it, the file's rights as the user gave them.
void TestAppLog::notWrittenThroughAnotherUsersEntry()
{
    using FileKit::giveAway;
    QFETCH(QString, entry);
    QFETCH(bool, followed);
    const bool foreign = entry != QLatin1String("own link");
    if (foreign && ::geteuid() != 0)
        QSKIP("giving a link or a file to another user needs root");
    TestEnv env;
    Globals::SetupPaths(env.programFolder());
    AppLog::Close();
    const QString log = Globals::SettingsDir + QStringLiteral("Log.txt");
    QFile::remove(log);
    const QString victim = env.root() + QStringLiteral("victim.txt");
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the victim's own\n");
    }
    QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
    if (entry == QLatin1String("file of another")) {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("theirs\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(log).constData(), 0666) == 0);
        QVERIFY(giveAway(log));
    } else if (entry == QLatin1String("chain")) {
        const QString middle = env.root() + QStringLiteral("middle");
        QVERIFY(QFile::link(victim, middle) && giveAway(middle));
        QVERIFY(QFile::link(middle, log));
    } else {
        QVERIFY(QFile::link(victim, log));
        if (foreign)
            QVERIFY(giveAway(log));
    }

    QVERIFY(AppLog::Open());
    AppLog::WriteAlways(QStringLiteral("Admin password changed"));
    AppLog::Close();

    struct stat st{};
    QVERIFY(::lstat(QFile::encodeName(log).constData(), &st) == 0);
    QCOMPARE(S_ISLNK(st.st_mode), followed);
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    const QByteArray victimBytes = v.readAll();
    QCOMPARE(victimBytes.contains("Admin password changed"), followed);
    QVERIFY(victimBytes.startsWith("the victim's own\n"));
    QVERIFY(::stat(QFile::encodeName(victim).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    if (followed)
        return;
    QVERIFY(::stat(QFile::encodeName(log).constData(), &st) == 0);
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    const QString text = readLog();
    QVERIFY(!text.contains(QStringLiteral("theirs")));
    QVERIFY(text.contains(QStringLiteral("Admin password changed")));
    QVERIFY2(text.contains(QStringLiteral(": the log is not written there; %1 is taken out and the log "
                                                 "begins anew in its place")
                                      .arg(log)), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestAppLog)
#include "tst_applog.moc"

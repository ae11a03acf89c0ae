#include "AppLog.h"
#include "Globals.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

class TestAppLog : public QObject
{
    Q_OBJECT
private slots:
    void headerOnlyWhenLoggingOff();
    void threadsNeverInterleaveInsideALine();
    void ownerOnly();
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

QTEST_GUILESS_MAIN(TestAppLog)
#include "tst_applog.moc"

// Every program in the build's bin and bench folders, asked for --help,
// prints its usage on stdout and ends with 0; given an option it does not
// take, it prints its usage on stderr and ends with 2. Either way it ends at
// once and leaves nothing behind: no file or folder in the working folder,
// none in its settings folders.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The programs of the build, found where it puts them, so a new one is
// asked as well.
QStringList programs()
{
    const QString bin = qEnvironmentVariable("ZAV_BIN_DIR");
    QStringList out;
    for (const QString &folder : {bin, bin + QStringLiteral("/../bench")}) {
        const QDir dir(folder);
        for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Executable, QDir::Name))
            if (!f.fileName().contains(QLatin1Char('.')))
                out << f.canonicalFilePath();
    }
    return out;
}

// What a folder holds, all of it.
QStringList contents(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

class TestPrograms : public QObject
{
    Q_OBJECT
private slots:
    void everyProgramIsThere();
    void usage_data();
    void usage();
};

void TestPrograms::everyProgramIsThere()
{
    QStringList names;
    for (const QString &p : programs())
        names << QFileInfo(p).fileName();
    for (const char *name : {"zav", "zavdb", "zav-screens", "zav-modbus-slave", "bench_workers", "bench_chart",
                             "bench_import", "bench_report", "bench_serial", "bench_rtulate", "bench_stall",
                             "bench_startup", "bench_storage", "bench_sustain", "bench_close"})
        QVERIFY2(names.contains(QString::fromLatin1(name)), name);
}

void TestPrograms::usage_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    for (const QString &p : programs()) {
        const QString name = QFileInfo(p).fileName();
        QTest::newRow(qPrintable(name + QStringLiteral(" --help"))) << p << QStringList{QStringLiteral("--help")} << 0;
        QTest::newRow(qPrintable(name + QStringLiteral(" -h"))) << p << QStringList{QStringLiteral("-h")} << 0;
        QTest::newRow(qPrintable(name + QStringLiteral(" wrong option")))
            << p << QStringList{QStringLiteral("--no-such-option")} << 2;
        // The option after a first argument: read just the same.
        QTest::newRow(qPrintable(name + QStringLiteral(" wrong option second")))
            << p << QStringList{QStringLiteral("10"), QStringLiteral("--no-such-option")} << 2;
    }
}

void TestPrograms::usage()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QTemporaryDir work;
    QTemporaryDir home;
    QVERIFY(work.isValid() && home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.start(program, arguments);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("still running after 20 s: it did the work instead of answering");
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(QStringLiteral("exit %1\n%2%3").arg(p.exitCode()).arg(out, err)));
    const QString &usage = exitCode == 0 ? out : err;
    QVERIFY2(usage.startsWith(QLatin1String("usage: ")) || usage.contains(QLatin1String("\nusage: ")),
             qPrintable(out + err));
    // The usage names the program it is about.
    QVERIFY2(usage.contains(QFileInfo(program).fileName()), qPrintable(usage));
    if (exitCode == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(contents(work.path()), QStringList());
    QCOMPARE(contents(home.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"

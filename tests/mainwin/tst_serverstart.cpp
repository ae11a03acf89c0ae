// Start-up with the measurement database on a Firebird server that does not
// answer: safe mode, waiting for the server in the caption, the status bar
// and the log; once the server answers the run begins by itself (network
// loaded, polling started as [Dispatcher] StartAutoRequest says, a Modbus
// slave polled). A database that is wrong rather than away is not waited for.
// A server that hangs while the network loads is waited for again without
// freezing the window; a close during the load (the window's, SIGTERM to the
// program itself) ends the program without touching what the close freed.

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "LogMark.h"
#include "ModbusPeer.h"
#include "PeerProcess.h"
#include "SilentPort.h"
#include "TreeKit.h"
#include "admin/ExitController.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "maintenance/DatabaseMaintenance.h"
#include "storage/DatabaseCopies.h"
#include "storage/MeasurementWriter.h"
#include "storage/ServerWaitStatus.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace TreeKit;
using WindowKit::BoxCatcher;

namespace {

constexpr int TcpDevice = 4;     // added next to the three demo devices
constexpr int Channel = 101;
constexpr int Unit = 1;
constexpr int Register = 100;
constexpr int RetryMs = 200;     // the storage's reconnect period in these tests
constexpr int WaitMs = 15000;    // bound of every wait for the program or the slave

QString langValue(const QString &section, const QString &key)
{
    return IniFile(Globals::LangDir + QStringLiteral("English.lng")).readString(section, key);
}

QString notice(const QString &key)
{
    return langValue(QStringLiteral("OperatorNotices"), key);
}

int readsOf(const ModbusPeer &peer)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == Unit && r.function == 3)
            ++n;
    return n;
}

// The window waits for the database server, and says so.
void verifyWaiting(TZAV_MAIN *w)
{
    QCOMPARE(int(Globals::SafeModeFlag), 1);
    QVERIFY(w->ServerWait->IsWaiting());
    QVERIFY2(w->windowTitle().contains(notice(QStringLiteral("MsgSafeMode"))), qPrintable(w->windowTitle()));
    QVERIFY2(w->windowTitle().contains(notice(QStringLiteral("MsgServerWaiting"))), qPrintable(w->windowTitle()));
    QVERIFY(!w->RzStatusServerWait->isHidden());
    QVERIFY2(w->RzStatusServerWait->text().contains(DatabaseSettings::Path()),
             qPrintable(w->RzStatusServerWait->text()));
    // Nothing of a network is left behind.
    QVERIFY(!w->Run()->PollDispatcher);
    QVERIFY(!w->Run()->RootDomain);
    QCOMPARE(w->DevicesList->topLevelItemCount(), 0);
    QVERIFY(!w->IsPollingOn());
}

// The run has begun: the network is there, polling starts by itself and the
// slave is asked.
void verifyRunBegins(TZAV_MAIN *w, const ModbusPeer &peer)
{
    QTRY_VERIFY_WITH_TIMEOUT(!Globals::SafeModeFlag, WaitMs);
    QVERIFY(!w->ServerWait->IsWaiting());
    QVERIFY(w->RzStatusServerWait->isHidden());
    QVERIFY2(!w->windowTitle().contains(notice(QStringLiteral("MsgSafeMode"))), qPrintable(w->windowTitle()));
    QVERIFY(w->DevicesList->topLevelItemCount() > 0);
    QVERIFY(device(w, TcpDevice));
    for (QMenu *m : {w->NContr, w->NDB, w->NReport})
        QVERIFY2(m->isEnabled(), qPrintable(m->objectName()));
    QVERIFY(w->ReporterAct->isEnabled());
    QVERIFY(w->IsPollingOn());
    QVERIFY(!w->StartAutoRequest->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(peer) > 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!logValues(Channel).isEmpty(), WaitMs);
    QCOMPARE(logValues(Channel).last(), 23.5);
}

} // namespace

class TestServerStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverAnswersLate_data();
    void serverAnswersLate();
    void serverStopsDuringTheLoad();
    void unattendedStartBeginsUnderItsBox();
    void wrongDatabaseIsNotWaitedFor_data();
    void wrongDatabaseIsNotWaitedFor();
    void serverHangsDuringTheLoadAtTheEndOfSafeMode();
    void closeDuringTheLoad_data();
    void closeDuringTheLoad();
    void exitWhateverTheServerDoes_data();
    void exitWhateverTheServerDoes();
    void shutDownDatabaseIsNamedAndWaitedFor_data();
    void shutDownDatabaseIsNamedAndWaitedFor();
    void maintenanceCutShortIsResumedAtStart_data();
    void maintenanceCutShortIsResumedAtStart();
    void sigtermDuringTheIndexBuild_data();
    void sigtermDuringTheIndexBuild();
    void sharedLockFolderOfAnotherUser_data();
    void sharedLockFolderOfAnotherUser();
    void embeddedEngineAndServerNeverShareAFile();

private:
    // The program itself, in this test's program folder beside the
    // databases and language files set up for it, offscreen.
    bool startProgram(QProcess &zav);

    FbServer m_server;
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ModbusPeer> m_peer;
    QString m_template;
    QString m_remote;
    int m_databases = 0;
};

bool TestServerStart::startProgram(QProcess &zav)
{
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));
    // A link where the file system allows.
    const QString exe = m_env->programFolder() + QStringLiteral("zav");
    if (!QFile::exists(exe) && ::link(QFile::encodeName(TestEnv::binDir() + QStringLiteral("zav")).constData(),
                                      QFile::encodeName(exe).constData()) != 0 &&
        !QFile::copy(TestEnv::binDir() + QStringLiteral("zav"), exe))
        return false;
    zav.setProcessEnvironment(pe);
    zav.setProcessChannelMode(QProcess::ForwardedChannels);
    zav.start(exe, {});
    return zav.waitForStarted(5000);
}

void TestServerStart::initTestCase()
{
    if (!m_server.start())
        QSKIP(qPrintable(m_server.skipReason()));
    DB().SetReconnectInterval(RetryMs);
    // Made once through the server; each test gets a copy of its own.
    m_template = m_server.dataDir() + QStringLiteral("/template.fdb");
    DbCreate::createMeasurement(m_server.remotePath(m_template), DbCreate::Kind::Demo, m_server.user(),
                                m_server.password());
}

// A fresh program on a demo database of its own on the server, with a Modbus
// TCP device polled every second and polling left on by the last run.
void TestServerStart::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    const QString file = m_server.dataDir() + QStringLiteral("/TLDBase%1.fdb").arg(++m_databases);
    QVERIFY(QFile::copy(m_template, file));
    // The server's user writes it, as it writes the folder.
    const QFileInfo folder(m_server.dataDir());
    QVERIFY(::chown(QFile::encodeName(file).constData(), folder.ownerId(), folder.groupId()) == 0);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    m_remote = m_server.remotePath(file);
    QVERIFY(DatabaseSettings::Save({m_remote, m_server.user(), m_server.password()}));

    ModbusMap map;
    map.setFill(Unit, 0);
    map.setRegister(Unit, Register, 235);  // the demo type reads tenths there
    m_peer = std::make_unique<ModbusPeer>();
    QVERIFY2(m_peer->startTcp(map), qPrintable(m_peer->errorString()));
    addTcpDemoDevice(TcpDevice, Unit, Channel, m_peer->port());
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
}

void TestServerStart::cleanup()
{
    WindowKit::flushDeletes();
    DB().Close();
    Globals::SafeModeFlag = 0;
    AppLog::Close();  // the next test's log in its own settings folder
    m_peer.reset();
    m_env.reset();
}

void TestServerStart::serverAnswersLate_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no server on the port") << QStringLiteral("refused");
    // A port forward with nothing behind it, until it leads to the server.
    QTest::newRow("takes the connection, never answers") << QStringLiteral("silent");
    QTest::newRow("server hung (SIGSTOP)") << QStringLiteral("hung");
}

// The machine's desktop comes before its database server, or the server
// hangs, or something on its port takes connections and never answers:
// safe mode, the operator sees it waits for the server, and once the server
// answers the plant is polled without anyone touching the program.
void TestServerStart::serverAnswersLate()
{
    QFETCH(QString, how);
    std::unique_ptr<SilentPort> silent;
    if (how == QLatin1String("hung")) {
        m_server.suspend();
    } else {
        m_server.pause();
        if (how == QLatin1String("silent")) {
            silent = std::make_unique<SilentPort>(false, fb::Connection::serverOf(m_remote).second);
            QVERIFY(silent->port() != 0);
        }
    }
    LogMark log;
    BoxCatcher boxes;
    Window w;
    QCOMPARE(boxes.texts.size(), 1);
    const QString box = boxes.texts.first();
    QVERIFY(box.startsWith(langValue(QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"))));
    QVERIFY2(box.contains(notice(QStringLiteral("MsgDatabasePath")) + QLatin1Char(' ') + m_remote), qPrintable(box));
    QVERIFY2(box.contains(notice(QStringLiteral("MsgServerWaitRemedy")).arg(1)), qPrintable(box));
    // The engine's reason names what happened.
    QVERIFY2(box.contains(how == QLatin1String("refused") ? QStringLiteral("refused") : QStringLiteral("did not answer")),
             qPrintable(box));
    verifyWaiting(w.get());
    QVERIFY2(log.text().contains(QStringLiteral("waiting for the server of the database ") + m_remote),
             qPrintable(log.text()));

    // Attempts come and go while the server is away; a silent one, which
    // ends at its bound, is not taken for an answer.
    QTRY_VERIFY_WITH_TIMEOUT(w->ServerWait->Attempts() >= 2, WaitMs);
    verifyWaiting(w.get());
    QCOMPARE(readsOf(*m_peer), 0);

    if (how == QLatin1String("hung")) {
        m_server.resume();
    } else {
        silent.reset();
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    }
    verifyRunBegins(w.get(), *m_peer);
    QVERIFY2(log.text().contains(QStringLiteral("answers again after")), qPrintable(log.text()));
    QVERIFY2(!log.text().contains(QStringLiteral("refuses the database")), qPrintable(log.text()));
    QVERIFY2(log.text().contains(QStringLiteral("Safe mode ended")), qPrintable(log.text()));
    QCOMPARE(boxes.texts.size(), 1);  // nothing more to tell
}

// The server stops right after the database opened, while the network
// loads: a safe-mode start that names the database and the engine's reason,
// never half a network; and the run begins once the server is back.
void TestServerStart::serverStopsDuringTheLoad()
{
    bool stopped = false;
    const QMetaObject::Connection stop =
        QObject::connect(&DB().Events(), &StoreEvents::StateChanged, [&] {
            if (!stopped && DB().IsOpen()) {
                stopped = true;
                m_server.pause();
            }
        });
    BoxCatcher boxes;
    Window w;
    QObject::disconnect(stop);
    QVERIFY(stopped);
    QCOMPARE(boxes.texts.size(), 1);
    const QString box = boxes.texts.first();
    QVERIFY(box.startsWith(langValue(QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"))));
    QVERIFY2(box.contains(notice(QStringLiteral("MsgDatabasePath")) + QLatin1Char(' ') + m_remote), qPrintable(box));
    const QString reason = notice(QStringLiteral("MsgEngineReason")) + QLatin1Char(' ');
    QVERIFY2(box.contains(reason) && box.section(reason, 1).section(QLatin1Char('\n'), 0, 0).trimmed().size() > 5,
             qPrintable(box));
    QVERIFY2(box.contains(notice(QStringLiteral("MsgServerWaitRemedy")).arg(1)), qPrintable(box));
    QCOMPARE(boxes.captions.first(), langValue(QStringLiteral("Common"), QStringLiteral("MsgCriticalError")));
    verifyWaiting(w.get());
    QVERIFY(!DB().IsOpen());  // the writer kept what it held; the next load opens afresh

    QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    verifyRunBegins(w.get(), *m_peer);
}

// Nobody is there to close the safe-mode box: the run begins all the same
// once the server answers, and the box, which tells of a safe mode that is
// over, closes with it.
void TestServerStart::unattendedStartBeginsUnderItsBox()
{
    m_server.pause();
    // Should the box stay, it closes by itself long after the run should
    // have begun, and the test fails instead of hanging.
    constexpr int BoxLimitMs = 20000;
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", QByteArray::number(BoxLimitMs));
    bool boxShown = false;
    QTimer::singleShot(3 * RetryMs, [&] {
        boxShown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    });
    QElapsedTimer clock;
    clock.start();
    Window w;
    const qint64 took = clock.elapsed();
    qunsetenv("ZAV_MESSAGE_TIMEOUT_MS");
    QVERIFY(boxShown);
    QVERIFY2(took < BoxLimitMs / 2, qPrintable(QString::number(took)));
    QCOMPARE(int(Globals::SafeModeFlag), 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(device(w.get(), TcpDevice));
    QVERIFY(w->IsPollingOn());
    QVERIFY(w->TimerFirstStart->isActive());
}

void TestServerStart::wrongDatabaseIsNotWaitedFor_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("wrong password") << QStringLiteral("password");
    QTest::newRow("not a database") << QStringLiteral("text");
}

// A server that answers and refuses the database is not waited for: the
// operator has to mend the path, the account or the file.
void TestServerStart::wrongDatabaseIsNotWaitedFor()
{
    QFETCH(QString, what);
    DatabaseSettings::Values values{m_remote, m_server.user(), m_server.password()};
    if (what == QLatin1String("missing")) {
        values.Path = m_server.remotePath(m_server.dataDir() + QStringLiteral("/none.fdb"));
    } else if (what == QLatin1String("password")) {
        values.Password += QStringLiteral("x");
    } else {
        const QString file = m_server.dataDir() + QStringLiteral("/text.fdb");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
        values.Path = m_server.remotePath(file);
    }
    QVERIFY(DatabaseSettings::Save(values));
    LogMark log;
    BoxCatcher boxes;
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 1);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(values.Path), qPrintable(boxes.texts.first()));
    QVERIFY2(!boxes.texts.first().contains(notice(QStringLiteral("MsgServerWaitRemedy")).arg(1)),
             qPrintable(boxes.texts.first()));
    QVERIFY(!w->ServerWait->IsWaiting());
    QVERIFY(w->RzStatusServerWait->isHidden());
    QVERIFY(!w->windowTitle().contains(notice(QStringLiteral("MsgServerWaiting"))));
    const QString logged = log.text();
    QVERIFY2(logged.contains(QStringLiteral("Safe mode: the database ") + values.Path), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("waiting for the server")), qPrintable(logged));
}

// The server hangs (SIGSTOP) right after it answered again, while the
// network loads at the end of safe mode: the window keeps answering (it
// waits for one call's bound and the storage's close at most), takes the
// server for away and waits again, and the run begins once it answers.
void TestServerStart::serverHangsDuringTheLoadAtTheEndOfSafeMode()
{
    const int bound = MeasurementWriter::Options().AttachTimeoutMs;
    m_server.pause();
    BoxCatcher boxes;
    Window w;
    verifyWaiting(w.get());
    QCOMPARE(boxes.texts.size(), 1);
    bool hung = false;
    const QMetaObject::Connection hang = QObject::connect(&DB().Events(), &StoreEvents::StateChanged, [&] {
        if (!hung && DB().IsOpen()) {
            hung = true;
            // Should the window wait for it, the server answers again long
            // after the bound and the test fails instead of hanging.
            m_server.suspend(6 * bound);
        }
    });
    // The GUI thread's longest silence, measured by a timer it serves.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ping;
    ping.setInterval(50);
    QObject::connect(&ping, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    const LogMark log;
    QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    sinceTick.start();
    ping.start();
    QTRY_VERIFY_WITH_TIMEOUT(hung, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->ServerWait->IsWaiting(), 6 * bound);
    ping.stop();
    QObject::disconnect(hang);
    qInfo("the window's longest silence: %lld ms", longest);
    QVERIFY2(longest < bound + 3000, qPrintable(QString::number(longest)));
    // It was the load that met the hung server, and it said so.
    QVERIFY2(log.text().contains(QStringLiteral("failed while the network loaded: the server did not answer within")),
             qPrintable(log.text()));
    verifyWaiting(w.get());
    QCOMPARE(boxes.texts.size(), 1);  // waiting again is told in the caption, not in a box

    m_server.resume();
    verifyRunBegins(w.get(), *m_peer);
}

void TestServerStart::closeDuringTheLoad_data()
{
    QTest::addColumn<bool>("withoutQuestions");
    QTest::newRow("the window closed") << false;
    QTest::newRow("the program's close (a termination signal)") << true;
}

// A close that comes while the network loads at the end of safe mode, when
// the load serves events: the window is not freed under the load, which
// stops there (nothing polled, no scheme, the tree's stored state kept);
// the close follows once the load has returned.
void TestServerStart::closeDuringTheLoad()
{
    QFETCH(bool, withoutQuestions);
    const QString expand = QStringLiteral("1 0 1 1 0");
    IniFile(Globals::SettingsFile).writeString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), expand);
    m_server.pause();
    BoxCatcher boxes;
    auto *w = new TZAV_MAIN(nullptr);
    QPointer<TZAV_MAIN> window(w);
    verifyWaiting(w);
    bool asked = false;
    const QMetaObject::Connection close = QObject::connect(&DB().Events(), &StoreEvents::StateChanged, [&] {
        if (asked || !DB().IsOpen())
            return;
        asked = true;
        // Served by the load itself, once the databases have opened.
        QTimer::singleShot(0, w, [w, withoutQuestions] {
            if (withoutQuestions)
                w->ExitCommands->CloseWithoutQuestions();
            else
                w->close();
        });
    });
    QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    QTRY_VERIFY_WITH_TIMEOUT(asked, WaitMs);
    QObject::disconnect(close);
    QTRY_VERIFY_WITH_TIMEOUT(Globals::ClosingFlag != 0, WaitMs);
    WindowKit::flushDeletes();
    QVERIFY(!window);
    QCOMPARE(readsOf(*m_peer), 0);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("StructureTree"), QStringLiteral("Expand")), expand);
    QCOMPARE(boxes.texts.size(), 1);  // the start's own
    Globals::ClosingFlag = 0;
}

void TestServerStart::exitWhateverTheServerDoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("afterMs");  // into the network load at the end of safe mode
    QTest::newRow("server hung (SIGSTOP) while polling") << QStringLiteral("hung") << 0;
    QTest::newRow("waiting, a listener that never answers") << QStringLiteral("silent") << 0;
    // Across a slow link, so that the load lasts: SIGTERM at its start, in
    // the middle of the databases' reads and later.
    for (int ms : {0, 900, 2500})
        QTest::newRow(qPrintable(QStringLiteral("during the load, %1 ms in").arg(ms))) << QStringLiteral("load") << ms;
    QTest::newRow("server hung (SIGSTOP) during the load") << QStringLiteral("load, hung") << 300;
}

// The program itself, sent SIGTERM while its database server hangs, while
// it waits for a server whose port takes connections and never answers, or
// at several moments of the network load that begins when the server
// answers again: it ends normally within its close bound and frees its
// single-instance lock, so the next start runs (and stores what the hung
// server did not take).
void TestServerStart::exitWhateverTheServerDoes()
{
    QFETCH(QString, how);
    QFETCH(int, afterMs);
    const bool load = how.startsWith(QLatin1String("load"));
    std::unique_ptr<SilentPort> silent;
    QProcess proxy;
    if (how == QLatin1String("silent")) {
        m_server.pause();
        silent = std::make_unique<SilentPort>(false, fb::Connection::serverOf(m_remote).second);
        QVERIFY(silent->port() != 0);
    } else if (load) {
        // The server's port is closed at start, and its link slow (40 ms each way).
        m_server.pause();
        QString error;
        const quint16 port = PeerProcess::startPython(
            proxy, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(fb::Connection::serverOf(m_remote).second),
             QStringLiteral("--delay-ms"), QStringLiteral("40"), QStringLiteral("--max-seconds"), QStringLiteral("300")},
            10000, &error);
        QVERIFY2(port != 0, qPrintable(error));
        const QString slow = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(m_remote.mid(m_remote.indexOf(QLatin1Char(':')) + 1));
        QVERIFY(DatabaseSettings::Save({slow, m_server.user(), m_server.password()}));
    }
    auto start = [this](QProcess &zav) { return startProgram(zav); };
    const LogMark log;
    QProcess zav;
    QVERIFY(start(zav));
    if (how == QLatin1String("hung")) {
        // Polled and storing, then the server stops answering mid-run.
        QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) >= 3, 2 * WaitMs);
        m_server.suspend();
        QTest::qWait(1500);  // the writer's next commit is under way on the hung server
    } else if (how == QLatin1String("silent")) {
        QTest::qWait(3000);  // safe mode, an attempt of the wait under way
        QCOMPARE(readsOf(*m_peer), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("waiting for the server of the database")), WaitMs);
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("answers again after")), 2 * WaitMs);
        QTest::qWait(afterMs);
        if (how == QLatin1String("load, hung"))
            m_server.suspend(4 * WaitMs);  // continued after the program's end
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(zav.processId()), SIGTERM);
    // The close bound: what the writer may spend storing, the bound of a
    // call on the server, and the joins of the threads after them.
    const bool ended = zav.waitForFinished(30000);
    const qint64 took = clock.elapsed();
    if (!ended) {
        qInfo("%s", qPrintable(log.text()));  // what the program was doing
        zav.kill();
    }
    if (how.endsWith(QLatin1String("hung")))
        m_server.resume();
    silent.reset();
    if (proxy.state() != QProcess::NotRunning)
        PeerProcess::stop(proxy);
    QVERIFY2(ended, "still running 30 s after SIGTERM");
    QCOMPARE(zav.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zav.exitCode(), 0);
    qInfo("ended %lld ms after SIGTERM", took);
    // The writer's close bound and its grace (5 + 1 s), then a second each
    // for the workers and the main connection; a close that waited out a
    // whole bound per step would take twice as long. A load across the slow
    // link may still be in a round trip of its own at the signal.
    QVERIFY2(took < (how == QLatin1String("hung") ? 12000 : 15000), qPrintable(QString::number(took)));

    if (how == QLatin1String("load"))
        return;  // a close of a server that answers: nothing more to see at the next start

    // The lock is free: the next start runs and polls (no "already running").
    QVERIFY(DatabaseSettings::Save({m_remote, m_server.user(), m_server.password()}));
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    const int before = readsOf(*m_peer);
    QProcess again;
    QVERIFY(start(again));
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) > before, 3 * WaitMs);
    ::kill(pid_t(again.processId()), SIGTERM);
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 0);
}

void TestServerStart::shutDownDatabaseIsNamedAndWaitedFor_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("full shutdown") << QStringLiteral("full");
    // It admits one attachment: the window's would take it and leave the
    // writer refused for good, a station that looks as usual.
    QTest::newRow("single-user maintenance") << QStringLiteral("single");
}

// Someone shut the database down (gfix -shut): safe mode, and the box, the
// caption, the status pane and the log name the database as shut down, not
// its server as away. The program keeps trying, and the run begins by
// itself once the database is brought online.
void TestServerStart::shutDownDatabaseIsNamedAndWaitedFor()
{
    QFETCH(QString, mode);
    RunGfix(m_server.user(), m_server.password(),
            {QStringLiteral("-shut"), mode, QStringLiteral("-attach"), QStringLiteral("0"), m_remote});
    LogMark log;
    BoxCatcher boxes;
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 1);
    QCOMPARE(boxes.texts.size(), 1);
    const QString box = boxes.texts.first();
    QVERIFY2(box.contains(notice(QStringLiteral("MsgDatabaseShutDownRemedy")).arg(1)), qPrintable(box));
    QVERIFY2(!box.contains(notice(QStringLiteral("MsgServerWaitRemedy")).arg(1)), qPrintable(box));
    const auto named = [&] {
        QVERIFY(w->ServerWait->IsWaiting());
        QVERIFY2(w->windowTitle().contains(notice(QStringLiteral("MsgDatabaseShutDownWaiting"))),
                 qPrintable(w->windowTitle()));
        QVERIFY2(!w->windowTitle().contains(notice(QStringLiteral("MsgServerWaiting"))), qPrintable(w->windowTitle()));
        QVERIFY2(w->RzStatusServerWait->text().startsWith(
                     notice(QStringLiteral("MsgDatabaseShutDownStatus")).section(QLatin1Char('%'), 0, 0)),
                 qPrintable(w->RzStatusServerWait->text()));
        QVERIFY(!w->Run()->PollDispatcher);
    };
    named();
    QTRY_VERIFY_WITH_TIMEOUT(w->ServerWait->Attempts() >= 2, WaitMs);
    named();
    const QString logged = log.text();
    QVERIFY2(logged.contains(QStringLiteral("Safe mode: the database %1 is shut down").arg(m_remote)), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("waiting for the server")), qPrintable(logged));
    QCOMPARE(readsOf(*m_peer), 0);

    // Brought online (gfix says nothing while an attempt holds the one
    // place of a single-user maintenance for a moment: asked again).
    for (int i = 0; i < 50 && !RunGfix(m_server.user(), m_server.password(), {QStringLiteral("-online"), m_remote})
                                    .contains(QLatin1String("shutdown mode is invalid"));
         ++i) {
    }
    verifyRunBegins(w.get(), *m_peer);
    QCOMPARE(boxes.texts.size(), 1);
}

void TestServerStart::maintenanceCutShortIsResumedAtStart_data()
{
    QTest::addColumn<bool>("serverAway");  // when the program starts again
    QTest::newRow("server answers") << false;
    QTest::newRow("server away at the start") << true;
}

// A restore whose program was killed right after it shut the database down:
// the next start undoes it (once the server answers, where it did not at
// first) and the run begins on the database as it was, the operator told.
void TestServerStart::maintenanceCutShortIsResumedAtStart()
{
    QFETCH(bool, serverAway);
    const QString copies = DatabaseCopies::ProgramFolder();
    const DatabaseCopies::Result copy = DatabaseCopies(copies).Backup(m_remote, m_server.user(), m_server.password());
    QVERIFY2(copy.Ok, qPrintable(copy.Error));
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zav_maintenance_child"),
                {QStringLiteral("restore"), m_remote, m_server.user(), m_server.password(), copies, copy.File,
                 QStringLiteral("Swapping")});
    QVERIFY(child.waitForFinished(WaitMs * 4));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString mark = DatabaseMaintenance::MarkFile(m_remote);
    QVERIFY(QFileInfo::exists(mark));
    if (serverAway)
        m_server.pause();

    LogMark log;
    BoxCatcher boxes;
    Window w;
    if (serverAway) {
        verifyWaiting(w.get());
        QVERIFY(QFileInfo::exists(mark));
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    }
    verifyRunBegins(w.get(), *m_peer);
    QVERIFY(!QFileInfo::exists(mark));
    QVERIFY2(log.text().contains(QStringLiteral("it is undone")), qPrintable(log.text()));
    const QString told = notice(QStringLiteral("MsgMaintenanceUndone")).section(QLatin1Char('%'), 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(boxes.texts.cbegin(), boxes.texts.cend(),
                                         [&](const QString &text) { return text.contains(told) && text.contains(m_remote); }),
                             WaitMs);
}

void TestServerStart::sigtermDuringTheIndexBuild_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("embedded") << false;
    QTest::newRow("server") << true;
}

// An old installation's database, big enough that its index build at the
// opening lasts seconds: SIGTERM to the program during the build ends it
// within its close bound (the build is stopped, not waited for), and the
// next opening builds what is missing.
void TestServerStart::sigtermDuringTheIndexBuild()
{
    QFETCH(bool, server);
    constexpr int Rows = 1000000;  // a build of a few seconds
    // Made by this machine's engine, then handed to the server's user.
    const QString made = m_env->root() + QStringLiteral("/old.fdb");
    DbCreate::createMeasurement(made, DbCreate::Kind::Legacy);
    {
        fb::Connection c;
        c.attach(made, DbCreate::defaultUser(), DbCreate::defaultPassword());
        fb::Transaction tx(c);
        tx.start();
        fb::Statement(c, tx,
                      QStringLiteral("EXECUTE BLOCK (n INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN "
                                     "WHILE (i < n) DO BEGIN INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) "
                                     "VALUES (MOD(:i, 2) + 1, DATEADD(:i SECOND TO TIMESTAMP '2020-01-01 00:00'), :i); "
                                     "i = i + 1; END END"))
            .execute(tx, {Rows});
        tx.commit();
    }
    QString path = made;
    if (server) {
        const QString file = m_server.dataDir() + QStringLiteral("/old%1.fdb").arg(m_databases);
        QVERIFY(QFile::rename(made, file) || QFile::copy(made, file));
        const QFileInfo folder(m_server.dataDir());
        QVERIFY(::chown(QFile::encodeName(file).constData(), folder.ownerId(), folder.groupId()) == 0);
        path = m_server.remotePath(file);
    }
    QVERIFY(DatabaseSettings::Save({path, m_server.user(), m_server.password()}));
    const LogMark log;
    QProcess zav;
    QVERIFY(startProgram(zav));
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("building them now")), WaitMs);
    QTest::qWait(500);  // well into the first index
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(zav.processId()), SIGTERM);
    const bool ended = zav.waitForFinished(60000);
    const qint64 took = clock.elapsed();
    if (!ended)
        zav.kill();
    QVERIFY2(ended, "still running 60 s after SIGTERM");
    QCOMPARE(zav.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zav.exitCode(), 0);
    qInfo("ended %lld ms after SIGTERM during the index build", took);
    const QString said = log.text();
    QVERIFY2(said.contains(QStringLiteral("was not built")), qPrintable(said));
    // The build is stopped at once, and what follows closes as any close
    // does: the start's copy of the database, which on a server waits behind
    // the build, is let go within the workers' bound.
    if (took >= 3000)
        qInfo("%s", qPrintable(said));  // what the close waited for
    QVERIFY2(took < 7000, qPrintable(QString::number(took)));

    // The next opening builds them.
    const LogMark again;
    Database db;
    QCOMPARE(db.Open(path, m_server.user(), m_server.password(), Globals::DescriptorsPath), 1);
    QVERIFY2(again.text().contains(QStringLiteral("Indexes of the measurement database %1 built in").arg(path)),
             qPrintable(again.text()));
    QVERIFY2(!again.text().contains(QStringLiteral("was not built")), qPrintable(again.text()));
    for (const QString &line : again.text().split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(" built in ")))
            qInfo("the next opening: %s", qPrintable(line.section(QLatin1Char('\t'), -1).section(QStringLiteral(": "), 0, 0)));
    QCOMPARE(db.Close(), 1);
}

void TestServerStart::sharedLockFolderOfAnotherUser_data()
{
    QTest::addColumn<bool>("shared");  // FIREBIRD_LOCK names the shared folder itself
    QTest::newRow("the program's own lock folder") << false;
    // What the engine does with the folder it shares: the operator's own
    // database does not open.
    QTest::newRow("FIREBIRD_LOCK=/tmp/firebird") << true;
}

// The engine's shared lock folder /tmp/firebird belongs to another user,
// 0770 (as the Firebird server's installation leaves it), and the operator
// is outside its group: zavdb makes its databases and the program opens
// its own and stores, in a lock folder of the user's own. Run as user
// nobody, in a mount namespace of its own where /tmp/firebird is such a
// folder (the machine's stays as it is).
void TestServerStart::sharedLockFolderOfAnotherUser()
{
    QFETCH(bool, shared);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // getpwnam's answer lasts until its next call.
    const passwd *user = ::getpwnam("nobody");
    if (::geteuid() != 0 || unshare.isEmpty() || setpriv.isEmpty() || !user)
        QSKIP("needs root, unshare, setpriv and the user nobody");
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const passwd *owner = ::getpwnam("firebird");
    const uid_t ownerUid = owner ? owner->pw_uid : 1;
    const gid_t ownerGid = owner ? owner->pw_gid : 1;
    // The machine's shared folder exists (this process's engine makes it,
    // on a database of its own): the namespace mounts its stand-in over it.
    {
        const QTemporaryDir scratch;
        DbCreate::createMeasurement(scratch.filePath(QStringLiteral("x.fdb")), DbCreate::Kind::Empty);
    }
    if (!QFileInfo(QStringLiteral("/tmp/firebird")).isDir())
        QSKIP("no /tmp/firebird to stand in for");

    // The run's files are nobody's: the program folder (but the program
    // itself, a link to the build's), the settings folder, the databases.
    QVERIFY(DatabaseSettings::Save({Globals::DataDir + QStringLiteral("TLDBase.fdb"), DbCreate::defaultUser(),
                                    DbCreate::defaultPassword()}));
    const QString made = m_env->root() + QStringLiteral("made");
    QProcess own;
    own.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid),
                                        m_env->root()});
    QVERIFY(own.waitForFinished(30000) && own.exitCode() == 0);
    QVERIFY(QFile::setPermissions(m_env->root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    const QString exe = m_env->programFolder() + QStringLiteral("zav");
    QVERIFY(::link(QFile::encodeName(TestEnv::binDir() + QStringLiteral("zav")).constData(),
                   QFile::encodeName(exe).constData()) == 0 ||
            QFile::copy(TestEnv::binDir() + QStringLiteral("zav"), exe));

    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pe.insert(QStringLiteral("ZAV_MESSAGE_TIMEOUT_MS"), QStringLiteral("300"));
    pe.insert(QStringLiteral("HOME"), m_env->root());
    pe.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    pe.remove(QStringLiteral("FIREBIRD_LOCK"));
    if (shared)
        pe.insert(QStringLiteral("FIREBIRD_LOCK"), QStringLiteral("/tmp/firebird"));
    {
        // A chroot or a container may refuse a mount namespace of its own.
        QProcess probe;
        probe.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("a mount namespace of its own is not allowed here: %1")
                                 .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed())));
    }
    const QString as = QStringLiteral("%1 --reuid=%2 --regid=%3 --clear-groups").arg(setpriv).arg(uid).arg(gid);
    const QString script =
        QStringLiteral("mount -t tmpfs -o mode=0770,uid=%1,gid=%2 zav-test-lock /tmp/firebird || exit 97\n"
                       "%3 '%4' --empty '%5' || exit 98\n"
                       "exec %3 '%6'\n")
            .arg(ownerUid)
            .arg(ownerGid)
            .arg(as, TestEnv::binDir() + QStringLiteral("zavdb"), made, exe);
    const LogMark log;
    QProcess zav;
    zav.setProcessEnvironment(pe);
    zav.setProcessChannelMode(QProcess::ForwardedChannels);
    zav.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("sh"), QStringLiteral("-c"), script});
    QVERIFY(zav.waitForStarted(5000));
    if (zav.waitForFinished(1000) && zav.exitCode() == 97)
        QSKIP("mounting a folder of its own is not allowed here");
    if (shared) {
        QTRY_VERIFY_WITH_TIMEOUT(zav.state() == QProcess::NotRunning, WaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("this user's own")), WaitMs);
        QTest::qWait(1000);  // the network loads
    }
    if (zav.state() != QProcess::NotRunning) {
        ::kill(pid_t(zav.processId()), SIGTERM);
        QVERIFY(zav.waitForFinished(30000));
    }
    const QString said = log.text();
    if (shared) {
        // zavdb already could not make its databases.
        QCOMPARE(zav.exitCode(), 98);
        return;
    }
    QCOMPARE(zav.exitCode(), 0);
    QVERIFY(QFileInfo::exists(made + QStringLiteral("/TLDBase.fdb")));
    QCOMPARE(QFileInfo(made + QStringLiteral("/TLDBase.fdb")).ownerId(), uid);
    QVERIFY2(said.contains(QStringLiteral("keeps its locks in %1FirebirdLock").arg(Globals::SettingsDir)), qPrintable(said));
    // Opened: its writer ran and closed, and no safe mode.
    QVERIFY2(!said.contains(QStringLiteral("Safe mode")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Measurement writer closed")), qPrintable(said));
    // Nobody else may enter it.
    QCOMPARE(QFileInfo(Globals::SettingsDir + QStringLiteral("FirebirdLock")).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                  QFile::ExeOther),
             QFile::Permissions());
}

// The program's engine keeps its locks apart from a server's, so nothing
// but the file's own lock keeps the two from one database file: a file the
// server has open is refused to the program's tools (zavdb) and to the
// program, which says why, and a file the program has open is refused to
// the server; the file stays whole and every committed row is there.
void TestServerStart::embeddedEngineAndServerNeverShareAFile()
{
    const QString file = m_remote.section(QLatin1Char(':'), 1);
    const QString script = m_env->root() + QStringLiteral("add.sql");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('EMBEDDED', '', 99);\n");
    }
    const auto domains = [](fb::Connection &c) {
        return QueryValue(c, QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE NAME IN ('EMBEDDED', 'SERVER')")).toInt();
    };
    // The server has it open, a transaction under way.
    fb::Connection station;
    station.attach(m_remote, m_server.user(), m_server.password());
    fb::Transaction tx(station);
    tx.start();
    fb::Statement(station, tx, QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('SERVER', '', 98)"))
        .execute(tx);
    QProcess zavdb;
    zavdb.setProcessChannelMode(QProcess::MergedChannels);
    zavdb.start(TestEnv::binDir() + QStringLiteral("zavdb"), {QStringLiteral("--script"), file, script});
    QVERIFY(zavdb.waitForFinished(30000));
    const QString refused = QString::fromLocal8Bit(zavdb.readAll());
    QCOMPARE(zavdb.exitCode(), 1);
    QVERIFY2(refused.contains(QLatin1String("already opened")), qPrintable(refused));

    // The program, on the plain path: safe mode, the engine's reason named.
    QVERIFY(DatabaseSettings::Save({file, m_server.user(), m_server.password()}));
    {
        const LogMark log;
        QProcess zav;
        QVERIFY(startProgram(zav));
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("Safe mode: the database %1 cannot be opened").arg(file)),
                                 WaitMs);
        QVERIFY2(log.text().contains(QLatin1String("already opened")), qPrintable(log.text()));
        ::kill(pid_t(zav.processId()), SIGTERM);
        QVERIFY(zav.waitForFinished(30000));
    }
    tx.commit();
    QCOMPARE(domains(station), 1);
    station.detach();

    // The program has it open and stores: the server is refused it.
    {
        const LogMark log;
        QProcess zav;
        QVERIFY(startProgram(zav));
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("this user's own")), WaitMs);
        const auto serverRefused = [&] {
            try {
                fb::Connection c;
                c.attach(m_remote, m_server.user(), m_server.password());
                return false;
            } catch (const fb::Error &e) {
                return e.message().contains(QLatin1String("already opened"));
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT(serverRefused(), WaitMs);
        ::kill(pid_t(zav.processId()), SIGTERM);
        QVERIFY(zav.waitForFinished(30000));
        QCOMPARE(zav.exitCode(), 0);
        QVERIFY2(!log.text().contains(QStringLiteral("Safe mode")), qPrintable(log.text()));
    }
    // Whole, and all there.
    const QString checked = RunGfix(m_server.user(), m_server.password(), {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"), m_remote});
    QVERIFY2(!checked.contains(QLatin1String("error"), Qt::CaseInsensitive), qPrintable(checked));
    fb::Connection after;
    after.attach(m_remote, m_server.user(), m_server.password());
    QCOMPARE(domains(after), 1);
}

QTEST_MAIN(TestServerStart)
#include "tst_serverstart.moc"

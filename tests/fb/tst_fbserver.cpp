// The Firebird layer through a real Firebird server on 127.0.0.1.

#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "PeerProcess.h"
#include "SilentPort.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>
#include <thread>

class TestFbServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createWriteAndReadThroughTheServer();
    void wrongPasswordIsRefused();
    void attachFailuresAreClassified_data();
    void attachFailuresAreClassified();
    void lostServerIsNoticed();
    void attachHungMidwayEndsAtItsBound();
    void hungServerCallIsCutAtItsBound_data();
    void hungServerCallIsCutAtItsBound();
    void slowLinkReadIsNotCut();
    void overlappingAttachesKeepTheirOwnBound_data();
    void overlappingAttachesKeepTheirOwnBound();

private:
    FbServer m_server;
    QString m_path;
};

void TestFbServer::initTestCase()
{
    if (!m_server.start())
        QSKIP(qPrintable(m_server.skipReason()));
    const QString dir = m_server.dataDir();
    QVERIFY(!dir.isEmpty());
    m_path = m_server.remotePath(dir + QStringLiteral("/TLDBase.fdb"));
    DbCreate::createMeasurement(m_path, DbCreate::Kind::Demo, m_server.user(), m_server.password());
}

void TestFbServer::createWriteAndReadThroughTheServer()
{
    fb::Connection c;
    c.attach(m_path, m_server.user(), m_server.password());
    QVERIFY(c.ping());
    // Creating again over the server is refused as well.
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error,
                             DbCreate::createMeasurement(m_path, DbCreate::Kind::Empty,
                                                         m_server.user(), m_server.password()));

    const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    fb::Statement insert(c, tx, QStringLiteral(
        "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    for (int i = 0; i < 50; ++i)
        insert.execute(tx, {3, t.addSecs(i), i + 0.25});
    fb::Statement domain(c, tx, QStringLiteral(
        "INSERT INTO DOMAINS (NAME, DESCRIPTION) VALUES (?, ?) RETURNING DOMAIN_IDX"));
    domain.execute(tx, {QStringLiteral("Сервер"), QStringLiteral("Через localhost, ґ є ї")});
    QVERIFY(domain.next());
    const int id = domain.value(0).toInt();
    QCOMPARE(id, 2);
    tx.commit();

    // A second connection sees the committed rows.
    fb::Connection other;
    other.attach(m_path, m_server.user(), m_server.password());
    fb::Transaction read(other, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement select(other, read, QStringLiteral(
        "SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? ORDER BY LOG_TIME DESC"));
    select.execute(read, {3});
    int n = 0;
    while (select.next()) {
        QCOMPARE(select.value(0).toDateTime(), t.addSecs(49 - n));
        QCOMPARE(select.value(1).toDouble(), 49 - n + 0.25);
        ++n;
    }
    QCOMPARE(n, 50);
    fb::Statement name(other, read, QStringLiteral("SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX = ?"));
    name.execute(read, {id});
    QVERIFY(name.next());
    QCOMPARE(name.value(0).toString(), QStringLiteral("Через localhost, ґ є ї"));
}

void TestFbServer::wrongPasswordIsRefused()
{
    fb::Connection c;
    try {
        c.attach(m_path, m_server.user(), m_server.password() + QStringLiteral("x"));
        QFAIL("attached with a wrong password");
    } catch (const fb::Error& e) {
        QVERIFY2(e.serverText().contains(QLatin1String("password"), Qt::CaseInsensitive),
                 qPrintable(e.message()));
        // The password never appears in the error.
        QVERIFY(!e.message().contains(m_server.password()));
        QVERIFY(!e.isConnectionLost());
    }
    QVERIFY(!c.isConnected());
}

void TestFbServer::attachFailuresAreClassified_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("says");  // what the message names, when it is this layer's own
    QTest::newRow("missing file") << QStringLiteral("missing") << false << QString();
    QTest::newRow("wrong password") << QStringLiteral("password") << false << QString();
    QTest::newRow("not a database") << QStringLiteral("text") << false << QString();
    // The server answers; the database admits nobody until brought online.
    QTest::newRow("database shut down") << QStringLiteral("shutdown") << false << QString();
    QTest::newRow("server stopped") << QStringLiteral("stopped") << true << QString();
    QTest::newRow("no server on the port, bounded") << QStringLiteral("port") << true << QStringLiteral("refused");
    QTest::newRow("takes the connection, never answers")
        << QStringLiteral("silent") << true << QStringLiteral("did not answer within");
    QTest::newRow("drops the connection request")
        << QStringLiteral("dropping") << true << QStringLiteral("did not answer within");
    QTest::newRow("server hung (SIGSTOP)") << QStringLiteral("hung") << true << QStringLiteral("did not answer within");
}

// A failed attach says whether the server could not be reached (the same
// attach may succeed later) or the database, account or file is wrong; a
// bounded attach ends within its bound and says whether the port refused
// or stayed silent.
void TestFbServer::attachFailuresAreClassified()
{
    QFETCH(QString, what);
    QFETCH(bool, unreachable);
    QFETCH(QString, says);
    constexpr int BoundMs = 2000;
    QString path = m_path;
    QString password = m_server.password();
    const QString file = m_path.section(QLatin1Char(':'), 1);
    bool bounded = false;
    std::unique_ptr<SilentPort> silent;
    if (what == QLatin1String("missing")) {
        path = m_server.remotePath(m_server.dataDir() + QStringLiteral("/none.fdb"));
    } else if (what == QLatin1String("password")) {
        password += QStringLiteral("x");
    } else if (what == QLatin1String("text")) {
        const QString text = m_server.dataDir() + QStringLiteral("/text.fdb");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
        path = m_server.remotePath(text);
    } else if (what == QLatin1String("shutdown")) {
        RunGfix(m_server.user(), m_server.password(),
                {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-attach"), QStringLiteral("0"), path});
    } else if (what == QLatin1String("stopped")) {
        m_server.pause();
    } else if (what == QLatin1String("port")) {
        // A port nothing listens on: refused at once, within the bound.
        path = QStringLiteral("127.0.0.1/1:") + file;
        bounded = true;
    } else if (what == QLatin1String("silent") || what == QLatin1String("dropping")) {
        silent = std::make_unique<SilentPort>(what == QLatin1String("dropping"));
        QVERIFY(silent->port() != 0);
        path = QStringLiteral("127.0.0.1/%1:").arg(silent->port()) + file;
        bounded = true;
    } else if (what == QLatin1String("hung")) {
        m_server.suspend();
        bounded = true;
    }
    bool threw = false;
    QElapsedTimer clock;
    clock.start();
    try {
        fb::Connection c;
        if (bounded)
            c.attachWithin(path, m_server.user(), password, BoundMs);
        else
            c.attach(path, m_server.user(), password);
    } catch (const fb::Error &e) {
        threw = true;
        QVERIFY2(e.isServerUnreachable() == unreachable, qPrintable(e.message()));
        QVERIFY2(e.isDatabaseShutDown() == (what == QLatin1String("shutdown")), qPrintable(e.message()));
        if (!says.isEmpty())
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        // The password never appears in the error.
        QVERIFY(!e.message().contains(m_server.password()));
    }
    const qint64 took = clock.elapsed();
    if (what == QLatin1String("hung"))
        m_server.resume();
    if (what == QLatin1String("stopped"))
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    if (what == QLatin1String("shutdown"))
        RunGfix(m_server.user(), m_server.password(), {QStringLiteral("-online"), path});
    QVERIFY(threw);
    if (bounded) // the bound, and a margin for a loaded machine
        QVERIFY2(took < BoundMs + 1500, qPrintable(QStringLiteral("%1 ms").arg(took)));
    if (what == QLatin1String("hung")) { // the same server answers once it goes on
        fb::Connection c;
        c.attachWithin(m_path, m_server.user(), m_server.password(), 10000);
        QVERIFY(c.ping());
    }
}

void TestFbServer::lostServerIsNoticed()
{
    fb::Connection c;
    c.attach(m_path, m_server.user(), m_server.password());
    fb::Transaction tx(c);
    fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG"));
    st.execute(tx);
    QVERIFY(st.next());
    m_server.stop();
    QVERIFY(!c.ping());
    try {
        st.execute(tx);
        QFAIL("executed without a server");
    } catch (const fb::Error& e) {
        QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
        QVERIFY2(e.isServerUnreachable(), qPrintable(e.message()));
    }
    c.detach(); // drops the dead attachment without throwing
    QVERIFY(!c.isConnected());
    QVERIFY(!tx.isActive());
}

// The server answers the connection and hangs (SIGSTOP) before the attach's
// exchange is over (a slow link makes it last): the attach still ends at its
// bound, as a server that did not answer, and the server's other links stay.
void TestFbServer::attachHungMidwayEndsAtItsBound()
{
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    constexpr int BoundMs = 3000;
    QProcess proxy;
    QString error;
    const quint16 port = PeerProcess::startPython(
        proxy, QStringLiteral("delay_proxy.py"),
        {QStringLiteral("--target-port"), QString::number(m_server.port()), QStringLiteral("--delay-ms"), QStringLiteral("200"),
         QStringLiteral("--max-seconds"), QStringLiteral("120")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const QString slow = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(m_path.mid(m_path.indexOf(QLatin1Char(':')) + 1));
    fb::Connection other;
    other.attach(m_path, m_server.user(), m_server.password());

    QString message;
    bool unreachable = false;
    qint64 took = 0;
    std::thread attaching([&] {
        QElapsedTimer clock;
        clock.start();
        try {
            fb::Connection c;
            c.attachWithin(slow, m_server.user(), m_server.password(), BoundMs);
            message = QStringLiteral("attached");
        } catch (const fb::Error& e) {
            message = e.message();
            unreachable = e.isServerUnreachable();
        }
        took = clock.elapsed();
    });
    QTest::qWait(700);  // the connection answered (one round trip), the rest under way
    // Should the attach wait for it, the server answers again long after
    // the bound and the test fails instead of hanging.
    m_server.suspend(4 * BoundMs);
    attaching.join();
    m_server.resume();
    PeerProcess::stop(proxy);
    QVERIFY2(unreachable, qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("did not answer within")), qPrintable(message));
    QVERIFY2(took < BoundMs + 1500, qPrintable(QString::number(took)));
    QVERIFY(other.ping());
}

void TestFbServer::hungServerCallIsCutAtItsBound_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("statement") << QStringLiteral("statement");
    QTest::newRow("fetch of a long read") << QStringLiteral("fetch");
    QTest::newRow("commit") << QStringLiteral("commit");
    QTest::newRow("ping") << QStringLiteral("ping");
}

// The server hangs (SIGSTOP) while a bounded connection waits for an
// answer: the call fails at its bound as a server away, and only this
// attachment's link goes; attached again, the connection answers again.
void TestFbServer::hungServerCallIsCutAtItsBound()
{
    QFETCH(QString, call);
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    constexpr int Bound = 1000;
    constexpr int Margin = 1500; // the watch's look, a loaded machine
    fb::Connection c;
    c.attach(m_path, m_server.user(), m_server.password());
    c.setCallBound(Bound);
    QCOMPARE(c.callBound(), Bound);
    fb::Connection other; // another attachment to the same server, not bounded
    other.attach(m_path, m_server.user(), m_server.password());
    fb::Transaction tx(c);
    fb::Statement one(c, tx, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS"));
    fb::Statement change(c, tx, QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID = -1"));
    fb::Statement many(c, tx, QStringLiteral("SELECT a.RDB$FIELD_NAME FROM RDB$FIELDS a CROSS JOIN RDB$FIELDS b"));
    if (call == QLatin1String("fetch")) {
        many.execute(tx);
        QVERIFY(many.next());
    } else if (call == QLatin1String("commit")) {
        one.execute(tx);
        QVERIFY(one.next());
    }
    QVERIFY(tx.isActive());
    QVERIFY(!c.callBoundPassed());

    m_server.suspend();
    QElapsedTimer clock;
    clock.start();
    bool failed = false;
    bool away = false;
    QString message;
    try {
        if (call == QLatin1String("statement")) {
            change.execute(tx);
        } else if (call == QLatin1String("fetch")) {
            while (many.next()) {
            }
        } else if (call == QLatin1String("commit")) {
            tx.commit();
        } else {
            failed = !c.ping();
        }
    } catch (const fb::Error& e) {
        failed = true;
        away = e.isConnectionLost() && e.isServerUnreachable();
        message = e.message();
    }
    const qint64 took = clock.elapsed();
    m_server.resume();
    QVERIFY2(failed, "answered by a stopped server");
    QVERIFY2(took >= Bound - 50 && took < Bound + Margin, qPrintable(QString::number(took)));
    QVERIFY(c.callBoundPassed());
    if (call != QLatin1String("ping"))
        QVERIFY2(away, qPrintable(message));
    QVERIFY(other.ping());

    clock.restart();
    c.detach();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    c.attach(m_path, m_server.user(), m_server.password());
    QVERIFY(!c.callBoundPassed());
    QVERIFY(c.ping());
    QCOMPARE(c.callBound(), Bound);
}

// Across a slow link a read takes many round trips, longer together than
// the bound: each answer comes in time, so nothing is cut.
void TestFbServer::slowLinkReadIsNotCut()
{
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    constexpr int DelayMs = 40; // each way
    constexpr int Bound = 400;
    QProcess proxy;
    QString error;
    const quint16 port = PeerProcess::startPython(
        proxy, QStringLiteral("delay_proxy.py"),
        {QStringLiteral("--target-port"), QString::number(m_server.port()), QStringLiteral("--delay-ms"),
         QString::number(DelayMs), QStringLiteral("--max-seconds"), QStringLiteral("120")},
        10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const QString slow = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(m_path.mid(m_path.indexOf(QLatin1Char(':')) + 1));
    fb::Connection c;
    c.attach(slow, m_server.user(), m_server.password());
    c.setCallBound(Bound);
    QElapsedTimer clock;
    clock.start();
    fb::Transaction tx(c);
    fb::Statement rows(c, tx,
                       QStringLiteral("SELECT FIRST 8000 a.RDB$FIELD_NAME, b.RDB$FIELD_NAME FROM RDB$FIELDS a "
                                      "CROSS JOIN RDB$FIELDS b"));
    rows.execute(tx);
    int read = 0;
    while (rows.next())
        ++read;
    tx.commit();
    const qint64 took = clock.elapsed();
    QCOMPARE(read, 8000);
    QVERIFY2(took > 2 * Bound, qPrintable(QString::number(took))); // the case is what it says
    QVERIFY(!c.callBoundPassed());
    QVERIFY(c.ping());
    PeerProcess::stop(proxy);
}

void TestFbServer::overlappingAttachesKeepTheirOwnBound_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("afterMs"); // the second attach begins this long after the first
    // Both to a port that takes connections and never answers.
    QTest::newRow("silent, 300 ms apart") << QStringLiteral("silent") << 300;
    QTest::newRow("silent, 900 ms apart") << QStringLiteral("silent") << 900;
    QTest::newRow("silent, 20 ms apart") << QStringLiteral("silent") << 20;
    // The first one's answer is held past its bound; the second attaches
    // meanwhile and must keep its attachment when the first is cut.
    QTest::newRow("one held, the other attaches") << QStringLiteral("attaches") << 300;
}

// Two threads attach to the same server at once, as the program's workers
// do: the one whose bound passes first cuts its own socket only. The other
// fails at its own bound with its own reason ("did not answer"), never early
// with what the cut made the client say ("connection rejected"), and an
// attachment made meanwhile stays.
void TestFbServer::overlappingAttachesKeepTheirOwnBound()
{
    QFETCH(QString, second);
    QFETCH(int, afterMs);
    if (!m_server.isRunning())
        QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    constexpr int BoundMs = 2000;
    const QString file = m_path.section(QLatin1Char(':'), 1);
    QString firstPath;
    QString secondPath;
    std::unique_ptr<SilentPort> silent;
    QProcess relay;
    QString error;
    if (second == QLatin1String("silent")) {
        silent = std::make_unique<SilentPort>(false);
        QVERIFY(silent->port() != 0);
        firstPath = secondPath = QStringLiteral("127.0.0.1/%1:").arg(silent->port()) + file;
    } else {
        const quint16 port = PeerProcess::startPython(
            relay, QStringLiteral("hold_relay.py"),
            {QStringLiteral("--target-port"), QString::number(m_server.port()), QStringLiteral("--max-seconds"),
             QStringLiteral("120")},
            10000, &error);
        QVERIFY2(port != 0, qPrintable(error));
        // The first connection's first answer comes long after its bound.
        relay.write("hold 1 20000\n");
        PeerProcess::waitForLine(relay, QStringLiteral("ARMED 1"), QDeadlineTimer(10000), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        firstPath = secondPath = QStringLiteral("127.0.0.1/%1:").arg(port) + file;
    }
    struct Outcome
    {
        QString message;
        qint64 took = 0;
        bool attached = false;
        bool answersAfter = false;
    };
    Outcome first, next;
    auto attach = [&](const QString &path, Outcome &out, int waitAfterMs) {
        QElapsedTimer clock;
        clock.start();
        try {
            fb::Connection c;
            c.attachWithin(path, m_server.user(), m_server.password(), BoundMs);
            out.attached = true;
            out.took = clock.elapsed();
            // Still attached once the other one's bound has passed.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitAfterMs));
            out.answersAfter = c.ping();
        } catch (const fb::Error &e) {
            out.message = e.message();
            out.took = clock.elapsed();
        }
    };
    std::thread one([&] { attach(firstPath, first, 0); });
    // The held connection is the first one's.
    if (second == QLatin1String("attaches"))
        PeerProcess::waitForLine(relay, QStringLiteral("CONNECTION 1"), QDeadlineTimer(10000), &error);
    QTest::qWait(afterMs);
    std::thread two([&] { attach(secondPath, next, BoundMs + 500); });
    one.join();
    two.join();
    PeerProcess::stop(relay);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QVERIFY2(first.message.contains(QStringLiteral("did not answer within")), qPrintable(first.message));
    QVERIFY2(first.took >= BoundMs - 100 && first.took < BoundMs + 1500, qPrintable(QString::number(first.took)));
    if (second == QLatin1String("silent")) {
        QVERIFY2(next.message.contains(QStringLiteral("did not answer within")), qPrintable(next.message));
        QVERIFY2(next.took >= BoundMs - 100 && next.took < BoundMs + 1500, qPrintable(QString::number(next.took)));
    } else {
        QVERIFY2(next.attached, qPrintable(next.message));
        QVERIFY(next.answersAfter);
    }
}

QTEST_GUILESS_MAIN(TestFbServer)
#include "tst_fbserver.moc"

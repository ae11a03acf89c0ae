// The channel frame's data page and the main connection on a server that is
// slow, not gone: a call of the main connection held past its bound is a
// loss like any other (logged, attached again, the views read again), the
// page's reads run off the GUI thread on an attachment of their own and are
// not cut for taking long, and a page over millions of stored rows of an old
// installation's database keeps the window live.

#include "DbCreate.h"
#include "FbServer.h"
#include "LogMark.h"
#include "PeerProcess.h"
#include "TestEnv.h"

#include "DatabaseSettings.h"
#include "Globals.h"
#include "client/ChannelQueries.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "frames/ChannelDataModel.h"
#include "maintenance/ErrorCodesModel.h"
#include "storage/Database.h"
#include "storage/TStoreStatus.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// One statement on a connection of its own, straight to the server.
void exec(const QString &path, const FbServer &server, const QString &sql, const QVariantList &params = {})
{
    fb::Connection c;
    c.attach(path, server.user(), server.password());
    fb::Transaction tx(c);
    tx.start();
    fb::Statement st(c, tx, sql);
    st.execute(tx, params);
    tx.commit();
}

// count rows of channel 1, one a second, the newest a second before now; the
// value of each is its age in seconds.
void addRows(const QString &path, const FbServer &server, int count, const QDateTime &now)
{
    exec(path, server,
         QStringLiteral("EXECUTE BLOCK (t TIMESTAMP = ?, n INTEGER = ?) AS "
                        "DECLARE i INTEGER = 1; "
                        "BEGIN WHILE (i <= n) DO BEGIN "
                        "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (1, DATEADD(-:i SECOND TO :t), :i); "
                        "i = i + 1; END END"),
         {now, count});
}

// The GUI thread's longest silence while it lives: a 20 ms timer's longest gap.
class Liveness
{
public:
    Liveness()
    {
        m_tick.setInterval(20);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 gap = m_since.restart();
            m_longest = std::max(m_longest, gap);
            if (m_ticks++ > 0)
                m_longestBetweenTicks = std::max(m_longestBetweenTicks, gap);
            if (OnTick)
                OnTick();
        });
        m_since.start();
        m_tick.start();
    }
    // From the start to now.
    qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }
    // Between the first tick and the last: while a call that serves events
    // waits, leaving out what it does before and after.
    qint64 LongestBetweenTicks() const { return m_longestBetweenTicks; }
    int Ticks() const { return m_ticks; }
    std::function<void()> OnTick;

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    qint64 m_longestBetweenTicks = 0;
    int m_ticks = 0;
};

} // namespace

class TestDataPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void callHeldPastItsBoundIsALoss();
    void pageOverMillionsOfRowsKeepsTheWindowLive();

private:
    TestEnv m_env;
    FbServer m_server;
};

void TestDataPage::initTestCase()
{
    QVERIFY(m_env.isValid());
    Globals::SetupPaths(m_env.programFolder());
    DbCreate::createDescriptors(Globals::DescriptorsPath, DbCreate::Kind::Demo);
    if (!m_server.start())
        QSKIP(qPrintable(m_server.skipReason()));
    DB().SetReconnectInterval(300);
}

void TestDataPage::cleanup()
{
    DB().Close();
}

// A relay in front of the server holds one answer of the main connection
// past its bound (5 s) while the data page reads over a slow link of its own
// (each answer 1.2 s late, the read longer than that bound): the main
// connection's call is cut and its caller swallows the error, yet the loss is
// logged and the connection attached again on the timer; the page's read is
// not cut, and the page is read again once the connection is back.
void TestDataPage::callHeldPastItsBoundIsALoss()
{
    const QString file = m_server.dataDir() + QStringLiteral("/held.fdb");
    const QString direct = m_server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, m_server.user(), m_server.password());
    const QDateTime now = QDateTime::currentDateTime();
    addRows(direct, m_server, ChannelDataModel::PageRows + 200, now);

    QProcess relay;
    QString error;
    const quint16 port = PeerProcess::startPython(relay, QStringLiteral("hold_relay.py"),
                                                  {QStringLiteral("--target-port"), QString::number(m_server.port()),
                                                   QStringLiteral("--max-seconds"), QStringLiteral("300")},
                                                  10000, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    auto relayLine = [&](const QString &line) {
        PeerProcess::waitForLine(relay, line, QDeadlineTimer(20000), &error);
        return error.isEmpty();
    };
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);

    // The main connection is the relay's first, the writer's its second
    // (made by the first value), the data page's its third.
    QCOMPARE(DB().Open(path, m_server.user(), m_server.password(), Globals::DescriptorsPath), 1);
    QVERIFY2(relayLine(QStringLiteral("CONNECTION 1")), qPrintable(error));
    QCOMPARE(DB().AddLogValue(2, now, 1.0), 1);
    QVERIFY(DB().Flush());
    QVERIFY2(relayLine(QStringLiteral("CONNECTION 2")), qPrintable(error));
    ChannelDataModel page;
    QSignalSpy read(&page, &ChannelDataModel::PageRead);
    page.Open(ChannelQueries::Measurements(1, now.addDays(-1)));
    QVERIFY(page.WaitRead(20000));
    QVERIFY2(relayLine(QStringLiteral("CONNECTION 3")), qPrintable(error));
    QCOMPARE(read.count(), 1);
    QCOMPARE(read.takeFirst().value(0).toBool(), true);
    QCOMPARE(page.rowCount(), ChannelDataModel::PageRows);

    // The page reads again across its slow link; meanwhile the main
    // connection's answer is held and its caller, as callers of a read that
    // cannot run do, swallows the error.
    relay.write("delay 3 1200\n");
    QVERIFY2(relayLine(QStringLiteral("DELAYED 3")), qPrintable(error));
    QSignalSpy restored(&DB().Connections(), &ConnectionEvents::Restored);
    const LogMark log;
    QElapsedTimer pageRead;
    pageRead.start();
    page.Reload();
    QVERIFY(page.IsReading());
    relay.write("hold 1 6500\n");
    QVERIFY2(relayLine(QStringLiteral("ARMED 1")), qPrintable(error));
    ErrorCodesModel codes;
    QString why;
    QVERIFY(!codes.Open(DB().MainConnection(), QStringLiteral("English"), &why));
    QVERIFY(!why.isEmpty());
    QVERIFY2(relayLine(QStringLiteral("HELD 1")), qPrintable(error));

    const QString lost = QStringLiteral("Connection to the measurement database %1 lost (the server did not answer "
                                        "within 5000 ms)")
                             .arg(path);
    QTRY_VERIFY2_WITH_TIMEOUT(log.text().contains(lost), qPrintable(log.text()), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(log.text().contains(QStringLiteral("Connection to the measurement database %1 restored")
                                                      .arg(path)),
                              qPrintable(log.text()), 20000);
    QCOMPARE(restored.count(), 1);
    QVERIFY(DB().IsConnected());

    // The slow read was not cut: it came whole, after the main connection's
    // bound, and the page is read again after the connection came back.
    QTRY_VERIFY_WITH_TIMEOUT(read.count() >= 1, 30000);
    QCOMPARE(read.first().value(0).toBool(), true);
    const qint64 slowRead = pageRead.elapsed();
    QVERIFY2(slowRead > 5000, qPrintable(QString::number(slowRead)));
    QTRY_VERIFY_WITH_TIMEOUT(read.count() >= 2, 30000);
    QVERIFY(page.WaitRead(30000));
    for (const QList<QVariant> &r : std::as_const(read))
        QCOMPARE(r.value(0).toBool(), true);
    QCOMPARE(page.rowCount(), ChannelDataModel::PageRows);
    QCOMPARE(page.data(page.index(0, 1), Qt::EditRole).toDouble(), 1.0);
    // The main connection answers again.
    QVERIFY(codes.Open(DB().MainConnection(), QStringLiteral("English"), &why));
}

// A database with the indexes of an old installation (those of
// legacy_tldbase.sql; the tests' server has no WIN1251 for the old
// installation's character set) and two million stored values of one
// channel: opening it builds the indexes it lacks off the GUI thread, the
// status bar saying so; the data page then reads its newest rows at once.
// Even where the server must sort the whole period for the page (the
// descending index gone), and new values make the page reload every 200 ms,
// the window stays live and the page comes.
void TestDataPage::pageOverMillionsOfRowsKeepsTheWindowLive()
{
    constexpr int Rows = 2000000;
    // A loaded two-core machine's margin; a page read on the GUI thread, its
    // sort of the period included, is silent longer.
    constexpr qint64 SilenceMs = 1000;
    const QString file = m_server.dataDir() + QStringLiteral("/old.fdb");
    const QString path = m_server.remotePath(file);
    DbCreate::createMeasurement(path, DbCreate::Kind::Demo, m_server.user(), m_server.password());
    for (const char *index : {"IX_CHANNELS_DEVICE_CHANNEL", "IX_LOG_CHANNEL_TIME_DESC", "IX_LOG_TIME",
                              "IX_ERRORS_LOG_START", "IX_ERRORS_LOG_END"})
        exec(path, m_server, QStringLiteral("DROP INDEX %1").arg(QLatin1String(index)));
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer filling;
    filling.start();
    addRows(path, m_server, Rows, now);
    qInfo("%d rows stored in %lld ms", Rows, filling.elapsed());

    QLabel pane;
    TStoreStatus status(&pane);
    QStringList said;
    {
        Liveness live;
        live.OnTick = [&] {
            status.Refresh();
            if (!pane.text().isEmpty() && !said.contains(pane.text()))
                said << pane.text();
        };
        const LogMark log;
        QElapsedTimer took;
        took.start();
        QCOMPARE(DB().Open(path, m_server.user(), m_server.password(), Globals::DescriptorsPath), 1);
        // The opening's attaches and reads of the catalogue are bounded calls
        // of their own; the builds, which take as long as the rows, are not
        // on this thread.
        qInfo("opening, its index builds included: %lld ms; the GUI thread's longest silence while they ran %lld ms",
              took.elapsed(), live.LongestBetweenTicks());
        QVERIFY(live.Ticks() > 10);
        QVERIFY2(live.LongestBetweenTicks() < SilenceMs, qPrintable(QString::number(live.LongestBetweenTicks())));
        QVERIFY2(log.text().contains(QStringLiteral("Indexes of the measurement database %1 built").arg(path)),
                 qPrintable(log.text()));
    }
    QVERIFY2(!said.isEmpty() && said.first().startsWith(TStoreStatus::Text(true, true, 0, 0, 5).section(QLatin1Char(':'), 0, 0)),
             qPrintable(said.join(QStringLiteral(" | "))));

    ChannelDataModel page;
    QSignalSpy read(&page, &ChannelDataModel::PageRead);
    const ChannelQuery period = ChannelQueries::Measurements(1, now.addDays(-30));
    {
        Liveness live;
        QElapsedTimer took;
        took.start();
        page.Open(period);
        QVERIFY(page.WaitRead(60000));
        qInfo("the newest page with the indexes: %lld ms, the longest silence %lld ms", took.elapsed(), live.Longest());
        QVERIFY2(live.Longest() < SilenceMs, qPrintable(QString::number(live.Longest())));
    }
    QCOMPARE(read.count(), 1);
    QCOMPARE(page.rowCount(), ChannelDataModel::PageRows);
    QCOMPARE(page.data(page.index(0, 1), Qt::EditRole).toDouble(), 1.0);

    // A read the server takes long over: without the descending index it
    // sorts the whole period first. New values come in and the page is
    // asked again as the stores ask it (the channel's period, ending now),
    // its rows staying shown meanwhile.
    exec(path, m_server, QStringLiteral("DROP INDEX IX_LOG_CHANNEL_TIME_DESC"));
    read.clear();
    {
        Liveness live;
        int reloads = 0;
        bool emptied = false;
        live.OnTick = [&] {
            emptied = emptied || page.rowCount() != ChannelDataModel::PageRows;
            if (++reloads % 10 == 0)
                page.Open(ChannelQueries::Measurements(1, QDateTime::currentDateTime().addDays(-30)));
        };
        QElapsedTimer took;
        took.start();
        page.Reload();
        QTRY_VERIFY_WITH_TIMEOUT(read.count() >= 2, 120000);
        qInfo("pages read while reloading every 200 ms: %lld in %lld ms; the longest silence %lld ms",
              qlonglong(read.count()), took.elapsed(), live.Longest());
        QVERIFY2(live.Longest() < SilenceMs, qPrintable(QString::number(live.Longest())));
        QVERIFY(!emptied);
    }
    for (const QList<QVariant> &r : std::as_const(read))
        QCOMPARE(r.value(0).toBool(), true);
    QVERIFY(page.WaitRead(120000));
    QCOMPARE(page.rowCount(), ChannelDataModel::PageRows);
    QCOMPARE(page.data(page.index(0, 1), Qt::EditRole).toDouble(), 1.0);
}

QTEST_MAIN(TestDataPage)
#include "tst_datapage.moc"

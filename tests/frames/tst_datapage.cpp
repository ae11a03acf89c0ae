// The channel frame's data page and the main connection on a server that is
// slow, not gone: a call of the main connection held past its bound is a
// loss like any other (logged, attached again, the views read again), the
// page's reads run off the GUI thread on an attachment of their own and are
// not cut for taking long, and a page over millions of stored rows of an old
// installation's database keeps the window live. A view whose read never
// gets its answer (the data page, the chart) says it waits for the server,
// reads another channel on a fresh attachment, and the program's close cuts
// such a read at once.

#include "DbCreate.h"
#include "FbServer.h"
#include "LogMark.h"
#include "PeerProcess.h"
#include "TestEnv.h"

#include "DatabaseSettings.h"
#include "Globals.h"
#include "LeftThreads.h"
#include "ProgramClose.h"
#include "chart/MainChart.h"
#include "client/ChannelQueries.h"
#include "client/ClientReadJob.h"
#include "client/StoredReadJob.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "frames/ChannelDataModel.h"
#include "maintenance/ErrorCodesModel.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"
#include "storage/KeptAttachmentThread.h"
#include "storage/ReadWaitNote.h"
#include "storage/TStoreStatus.h"
#include "storage/WorkerAttachment.h"

#include <QChartView>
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

// count rows of channel, one a second, the newest a second before now; the
// value of each is its age in seconds plus base.
void addRows(const QString &path, const FbServer &server, int count, const QDateTime &now, int channel = 1,
             int base = 0)
{
    exec(path, server,
         QStringLiteral("EXECUTE BLOCK (t TIMESTAMP = ?, n INTEGER = ?, c INTEGER = ?, b INTEGER = ?) AS "
                        "DECLARE i INTEGER = 1; "
                        "BEGIN WHILE (i <= n) DO BEGIN "
                        "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (:c, DATEADD(-:i SECOND TO :t), :b + :i); "
                        "i = i + 1; END END"),
         {now, count, channel, base});
}

// The hold relay in front of server: its port, or 0 with *error set.
quint16 startHoldRelay(QProcess &relay, const FbServer &server, QString *error)
{
    return PeerProcess::startPython(relay, QStringLiteral("hold_relay.py"),
                                    {QStringLiteral("--target-port"), QString::number(server.port()),
                                     QStringLiteral("--max-seconds"), QStringLiteral("300")},
                                    10000, error);
}

// The relay said a line beginning with line; false with *error set.
bool relaySaid(QProcess &relay, const QString &line, QString *error)
{
    PeerProcess::waitForLine(relay, line, QDeadlineTimer(20000), error);
    return error->isEmpty();
}

TLChannel *channelOf(RunContext &run, int channelId)
{
    for (int i = 0; run.PollDispatcher && i < run.PollDispatcher->GetDeviceCount(); ++i) {
        TLDevice *device = run.PollDispatcher->GetDevice(i);
        for (int c = 0; c < device->GetChannelCount(); ++c)
            if (device->GetChannel(c)->CHANNEL_ID == channelId)
                return device->GetChannel(c);
    }
    return nullptr;
}

// A view of stored values as the test drives it: the channel frame's data
// page, the main chart or the client mode's status read.
class StoredView
{
public:
    virtual ~StoredView() = default;
    // Asks for channel's stored values of the last day.
    virtual void Show(int channel) = 0;
    // A read asked has not come yet.
    virtual bool Busy() const = 0;
    // The view says it waits for the database server.
    virtual bool SaysWaiting() const = 0;
    // The newest value the view shows for channel (NaN: none).
    virtual double Newest(int channel) const = 0;
};

class PageView : public StoredView
{
public:
    void Show(int channel) override
    {
        m_page.Open(ChannelQueries::Measurements(channel, QDateTime::currentDateTime().addDays(-1)));
    }
    bool Busy() const override { return m_page.IsReading(); }
    bool SaysWaiting() const override { return m_page.IsWaitingForServer(); }
    double Newest(int) const override
    {
        return m_page.rowCount() > 0 ? m_page.data(m_page.index(0, 1), Qt::EditRole).toDouble() : qQNaN();
    }

private:
    ChannelDataModel m_page;
};

class ChartView : public StoredView
{
public:
    explicit ChartView(RunContext &run) : m_run(run) {}
    void Show(int channel) override
    {
        TLChannel *c = channelOf(m_run, channel);
        QVERIFY(c);
        m_chart.HideAll();
        m_chart.ShowChannel(c, QString::number(channel));
        c->LastValueDB = qQNaN();
        m_chart.StartFill({c}, 1.0);
    }
    bool Busy() const override { return m_chart.IsFilling(); }
    bool SaysWaiting() const override
    {
        return m_chart.Chart()->title() ==
               LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgChartServerWait"), QStringLiteral("Ожидание ответа сервера БД..."));
    }
    double Newest(int channel) const override
    {
        const TLChannel *c = channelOf(m_run, channel);
        return c && m_chart.FindSeries(c) && m_chart.FindSeries(c)->count() > 0 ? c->LastValueDB : qQNaN();
    }

private:
    RunContext &m_run;
    QChartView m_view;
    MainChart m_chart{&m_view};
};

class StatusView : public StoredView
{
public:
    StatusView()
    {
        QObject::connect(&m_job, &ClientReadJob::Finished, &m_job, [this](const ClientReadResult &r) { m_last = r; });
    }
    void Show(int channel) override
    {
        m_last = {};
        m_job.Start(DB().Attachment(), {channel}, QDateTime::currentDateTime().addDays(-1));
    }
    bool Busy() const override { return m_job.IsBusy(); }
    bool SaysWaiting() const override { return m_job.WaitNote()->IsWaiting(); }
    double Newest(int channel) const override
    {
        return m_last.Ok && m_last.Channels.size() == 1 && m_last.Channels[0].ChannelId == channel &&
                       m_last.Channels[0].HasValue
                   ? m_last.Channels[0].LastValue
                   : qQNaN();
    }

private:
    ClientReadJob m_job;
    ClientReadResult m_last;
};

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
    void readHeldForGood_data();
    void readHeldForGood();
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
    const quint16 port = startHoldRelay(relay, m_server, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    const auto relayLine = [&](const QString &line) { return relaySaid(relay, line, &error); };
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

void TestDataPage::readHeldForGood_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("data page") << QStringLiteral("page");
    QTest::newRow("chart") << QStringLiteral("chart");
    QTest::newRow("client mode's status read") << QStringLiteral("status");
}

// A relay in front of the server passes nothing more to the view's
// attachment, its TCP link left open (a middlebox that dropped the link's
// state): after a few seconds the view says it waits for the server (the
// client mode's status read has only the log), and the log says so once. Another channel asked then is not kept behind the read
// that cannot be stopped: its stop is not heard, the attachment is given up
// (logged) and the other channel's values come on a fresh one. With such a
// read held again, the program's close (as a SIGTERM runs it: the long
// operations cut, the views gone, the storage closed, the threads left
// behind joined) ends at once, not at the threads' join bound.
void TestDataPage::readHeldForGood()
{
    QFETCH(QString, view);
    const QString file = m_server.dataDir() + QStringLiteral("/held-%1.fdb").arg(view);
    const QString direct = m_server.remotePath(file);
    DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, m_server.user(), m_server.password());
    const QDateTime now = QDateTime::currentDateTime();
    addRows(direct, m_server, 300, now, 1, 0);
    addRows(direct, m_server, 300, now, 2, 1000);

    QProcess relay;
    QString error;
    const quint16 port = startHoldRelay(relay, m_server, &error);
    QVERIFY2(port != 0, qPrintable(error));
    const auto stopRelay = qScopeGuard([&] { PeerProcess::stop(relay); });
    const auto nextConnection = [&] {
        const QString n = PeerProcess::waitForLine(relay, QStringLiteral("CONNECTION"), QDeadlineTimer(20000), &error);
        return n.toInt();
    };
    const auto relayLine = [&](const QString &line) { return relaySaid(relay, line, &error); };
    const QString path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(file);
    QVERIFY(DatabaseSettings::Save({path, m_server.user(), m_server.password()}));
    // A description database of its own for this network: the built-in
    // engine refuses the file the earlier tests' openings used ("already
    // opened with engine instance, incompatible"), and without it the
    // devices would have no channels.
    const QString descriptors = Globals::DescriptorsPath;
    const auto restoreDescriptors = qScopeGuard([&] { Globals::DescriptorsPath = descriptors; });
    Globals::DescriptorsPath = m_env.programFolder() + QStringLiteral("Data/Descriptors-%1.fdb").arg(view);
    DbCreate::createDescriptors(Globals::DescriptorsPath, DbCreate::Kind::Demo);
    auto run = std::make_unique<RunContext>();
    QVERIFY2(run->BuildNetwork(&error), qPrintable(error));
    QCOMPARE(nextConnection(), 1); // the main connection
    // The writer's attachment is the relay's second.
    QCOMPARE(DB().AddLogValue(3, now, 1.0), 1);
    QVERIFY(DB().Flush());
    QCOMPARE(nextConnection(), 2);
    const int readThreads = StoredReadJob::RunningThreads() + ChartFillJob::RunningThreads();

    std::unique_ptr<StoredView> shown;
    if (view == QLatin1String("page"))
        shown = std::make_unique<PageView>();
    else if (view == QLatin1String("chart"))
        shown = std::make_unique<ChartView>(*run);
    else
        shown = std::make_unique<StatusView>();
    shown->Show(1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown->Busy(), 20000);
    QCOMPARE(shown->Newest(1), 1.0);
    const int first = nextConnection(); // the view's own attachment
    QCOMPARE(first, 3);

    // Its next answer never comes.
    const LogMark log;
    relay.write(QStringLiteral("hold %1 3600000\n").arg(first).toLatin1());
    QVERIFY2(relayLine(QStringLiteral("ARMED %1").arg(first)), qPrintable(error));
    QElapsedTimer held;
    held.start();
    shown->Show(1);
    QVERIFY2(relayLine(QStringLiteral("HELD %1").arg(first)), qPrintable(error));
    QVERIFY(shown->Busy());
    QTRY_VERIFY_WITH_TIMEOUT(shown->SaysWaiting(), ReadWaitNote::NoteAfterMs + 5000);
    QVERIFY2(held.elapsed() >= ReadWaitNote::NoteAfterMs - 100, qPrintable(QString::number(held.elapsed())));
    QCOMPARE(log.count(QStringLiteral("a read has waited")), 1);
    QVERIFY2(log.text().contains(path), qPrintable(log.text()));
    QTest::qWait(500);
    QVERIFY(shown->SaysWaiting());

    // Another channel: shown after the held read's stop bound, on a new
    // attachment; the view no longer says it waits.
    QElapsedTimer switching;
    switching.start();
    shown->Show(2);
    QTRY_VERIFY_WITH_TIMEOUT(!shown->Busy(), kKeptStopHeardMs + 20000);
    const qint64 switched = switching.elapsed();
    qInfo("%s: another channel shown %lld ms after it was asked, the read before it held for good",
          qPrintable(view), switched);
    QCOMPARE(shown->Newest(2), 1001.0);
    QVERIFY(!shown->SaysWaiting());
    // The give-up and one attach, not the held read's end.
    QVERIFY2(switched >= kKeptStopHeardMs - 100 && switched < kKeptStopHeardMs + kAttachBoundMs,
             qPrintable(QString::number(switched)));
    QCOMPARE(log.count(QStringLiteral("did not end a read within %1 ms of its stop").arg(kKeptStopHeardMs)), 1);
    QCOMPARE(log.count(QStringLiteral("a read has waited")), 1);
    const int second = nextConnection();
    QVERIFY2(second > first, qPrintable(error));

    // Held again, and the program closes as a SIGTERM closes it.
    relay.write(QStringLiteral("hold %1 3600000\n").arg(second).toLatin1());
    QVERIFY2(relayLine(QStringLiteral("ARMED %1").arg(second)), qPrintable(error));
    shown->Show(2);
    QVERIFY2(relayLine(QStringLiteral("HELD %1").arg(second)), qPrintable(error));
    QVERIFY(shown->Busy());
    const auto reset = qScopeGuard([] { ProgramClose::Reset(); });
    QElapsedTimer closing;
    closing.start();
    ProgramClose::Ask();
    shown.reset();
    run.reset(); // closes the storage
    const QStringList stuck = LeftThreads::JoinAll(kAttachBoundMs, [] { WorkerAttachment::AbortAll(); });
    const qint64 closed = closing.elapsed();
    qInfo("%s: closed %lld ms after it was asked, a read held for good", qPrintable(view), closed);
    QVERIFY2(stuck.isEmpty(), qPrintable(stuck.join(QStringLiteral(", "))));
    QCOMPARE(StoredReadJob::RunningThreads() + ChartFillJob::RunningThreads(), readThreads);
    // A close that waited for the held read would take the join's bound.
    QVERIFY2(closed < 2000, qPrintable(QString::number(closed)));
    QVERIFY2(log.text().contains(QStringLiteral("is cut, as the program closes")), qPrintable(log.text()));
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

// Closing the database asks every worker's attachment back; past the bound,
// a call that a hung server holds is ended. Where there is an attachment it
// is ended by the client's own abort, and the process's other attachments to
// that server keep working; only an attach still under way (there is no
// attachment to abort yet) needs its links to the server cut.

#include "DbCreate.h"
#include "FbServer.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/WorkerAttachment.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

class TestWorkerAttachment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void releaseEndsCallsOnHungServer_data();
    void releaseEndsCallsOnHungServer();

private:
    FbServer m_server;
    AttachParams m_source;
};

void TestWorkerAttachment::initTestCase()
{
    if (!m_server.start())
        QSKIP(qPrintable(m_server.skipReason()));
    m_source = {m_server.remotePath(m_server.dataDir() + QStringLiteral("/held.fdb")), m_server.user(),
                m_server.password()};
    DbCreate::createMeasurement(m_source.Path, DbCreate::Kind::Empty, m_source.User, m_source.Password);
}

void TestWorkerAttachment::cleanup()
{
    if (!m_server.isRunning())
        return;
    m_server.resume();
    WorkerAttachment::Reopened();
}

void TestWorkerAttachment::releaseEndsCallsOnHungServer_data()
{
    QTest::addColumn<bool>("attached"); // else still in its attach when the server hangs
    QTest::addColumn<bool>("othersKept");
    QTest::newRow("in a statement: aborted, other attachments kept") << true << true;
    QTest::newRow("in its attach: links cut") << false << false;
}

void TestWorkerAttachment::releaseEndsCallsOnHungServer()
{
    QFETCH(bool, attached);
    QFETCH(bool, othersKept);
    // The process's own attachment to the same server (as the description
    // database or the main connection would be).
    fb::Connection other;
    other.attach(m_source.Path, m_source.User, m_source.Password);

    std::atomic<bool> working{false};
    std::atomic<bool> ended{false};
    QString error;
    if (!attached)
        m_server.suspend();
    std::thread worker([&] {
        // No letGo: only the bound's abort or cut can end its call.
        WorkerAttachment holder;
        try {
            holder.Ensure(m_source);
            fb::Connection &c = holder.Connection();
            while (true) {
                fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
                tx.start();
                fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS"));
                s.execute(tx);
                s.next();
                tx.commit();
                working = true;
            }
        } catch (const fb::Error &e) {
            error = e.message();
        }
        holder.Detach();
        ended = true;
    });
    if (attached) {
        QTRY_VERIFY_WITH_TIMEOUT(working.load(), 10000);
        m_server.suspend();
    }
    QTest::qWait(300); // the worker's call is under way on the hung server
    QVERIFY(!ended.load());
    QCOMPARE(WorkerAttachment::Held(m_source.Path), 1);

    QElapsedTimer took;
    took.start();
    const bool released = WorkerAttachment::ReleaseAll(m_source.Path, 200);
    const qint64 ms = took.elapsed();
    worker.join();
    QVERIFY2(released, qPrintable(error));
    QVERIFY2(ms < 1200, qPrintable(QString::number(ms)));
    QVERIFY(ended.load());
    QCOMPARE(WorkerAttachment::Held(m_source.Path), 0);

    // No attach to the closed database meanwhile.
    m_server.resume();
    WorkerAttachment late;
    QVERIFY_THROWS_EXCEPTION(fb::Error, late.Ensure(m_source));
    WorkerAttachment::Reopened();
    late.Ensure(m_source);
    QVERIFY(late.IsAttached());
    QCOMPARE(other.ping(), othersKept);
}

QTEST_GUILESS_MAIN(TestWorkerAttachment)
#include "tst_workerattachment.moc"

// The poll request ring: one producer (the GUI thread), one consumer (a
// transport worker), no lock.

#include "PollRequest.h"
#include "PollRing.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {

using SmallRing = PollRing<int, 4>;

// Requests carry device pointers only as identities here; nothing is ever
// dereferenced.
char deviceTokens[64];
// The id must lie in 0..63 so the pointer stays inside deviceTokens. Each id gives a distinct
// address, which is all the tests compare.
TLDevice *device(int id)
{
    return reinterpret_cast<TLDevice *>(&deviceTokens[id]);
}

// Inverts device() by subtracting the array base, so deviceId(request(5)) is 5.
int deviceId(const PollRequest &r)
{
    return int(reinterpret_cast<char *>(r.device) - deviceTokens);
}

PollRequest request(int deviceId, qint32 kind = PollRequest::WholeDevice)
{
    PollRequest r;
    r.kind = kind;
    // A WholeDevice request carries 4 values and any other kind carries 1. ringSizes checks the 4
    // after a full round trip through the ring.
    r.valueCount = kind == PollRequest::WholeDevice ? 4 : 1;
    r.device = device(deviceId);
    return r;
}

// Pops until the ring reports empty, then calls release() so the slot of the last entry popped is
// free again. purge() relies on this when it later refills all eight slots.
template <typename Ring>
QList<int> drainDevices(Ring &ring)
{
    QList<int> ids;
    PollRequest r;
    while (ring.pop(r))
        ids.append(deviceId(r));
    ring.release();
    return ids;
}

} // namespace

// Each slot builds its own ring. The two stress slots add a second std::thread, producer or
// consumer, against the test thread.
class PollRingTest : public QObject
{
    Q_OBJECT

private slots:
    void fullRingRefusesAndKeepsEntries();
    void entryInServiceHoldsItsSlot();
    void orderAcrossWrapAround();
    void ringSizes();
    void purge_data();
    void purge();
    void clearDropsEverything();
    void stressOrderAndNoLoss();
    void stressPurgeNeverFreesWhatIsServed();
};

void PollRingTest::fullRingRefusesAndKeepsEntries()
{
    SmallRing ring;
    QVERIFY(ring.empty());
    for (int i = 1; i <= 4; ++i)
        QVERIFY(ring.push(i));
    QCOMPARE(ring.size(), std::size_t(4));
    // Two refused pushes in a row. Neither overwrites anything, since the pops that follow still
    // give 1 to 4 in order.
    QVERIFY(!ring.push(99));
    QVERIFY(!ring.push(100));
    QList<int> got;
    int v = 0;
    while (ring.pop(v))
        got.append(v);
    QCOMPARE(got, QList<int>({1, 2, 3, 4}));
    QVERIFY(ring.empty());
    QVERIFY(ring.push(5));
    QVERIFY(ring.pop(v));
    QCOMPARE(v, 5);
}

void PollRingTest::entryInServiceHoldsItsSlot()
{
    SmallRing ring;
    for (int i = 1; i <= 4; ++i)
        QVERIFY(ring.push(i));
    int v = 0;
    QVERIFY(ring.pop(v));
    QCOMPARE(v, 1);
    QCOMPARE(ring.size(), std::size_t(3)); // waiting, the one in service not counted
    QVERIFY(!ring.push(5));                // but its slot is still taken
    // Releasing 1 frees its slot. The ring then holds 2, 3, 4 and 5 and is full again, so 6 is
    // refused.
    ring.release();
    QVERIFY(ring.push(5));
    QVERIFY(!ring.push(6));
    // pop() releases the previous entry by itself.
    QVERIFY(ring.pop(v));
    QCOMPARE(v, 2);
    QVERIFY(ring.pop(v));
    QCOMPARE(v, 3);
    // Popping 3 let go of 2. With 3 in service and 4 and 5 waiting, one slot is free, so 6 fits
    // and 7 does not.
    QVERIFY(ring.push(6));
    QVERIFY(!ring.push(7));
    QList<int> rest;
    while (ring.pop(v))
        rest.append(v);
    QCOMPARE(rest, QList<int>({4, 5, 6}));
}

void PollRingTest::orderAcrossWrapAround()
{
    // Three slots. This round passes only if the empty pop at the end of each round also lets go
    // of the last entry. A batch of 3 follows a batch of 2 and needs every slot.
    PollRing<int, 3> ring;
    int next = 0;
    int expected = 0;
    // Batches of 1 to 3 make the counters cross the end of the array at
    // every position.
    for (int round = 0; round < 50; ++round) {
        // The batches run 1, 2, 3, 1, ...; round 4, for example, pushes 2.
        const int batch = 1 + round % 3;
        for (int i = 0; i < batch; ++i)
            QVERIFY(ring.push(next++));
        QCOMPARE(ring.size(), std::size_t(batch));
        int v = -1;
        for (int i = 0; i < batch; ++i) {
            QVERIFY(ring.pop(v));
            QCOMPARE(v, expected++);
        }
        QVERIFY(!ring.pop(v));
        QVERIFY(ring.empty());
    }
}

void PollRingTest::ringSizes()
{
    QCOMPARE(ModbusPollRing::capacity(), std::size_t(1024));
    QCOMPARE(FilePollRing::capacity(), std::size_t(32));

    auto ring = std::make_unique<ModbusPollRing>();
    // Ids cycle through all 64 tokens, so request 1023 carries device 63 and the pops can be
    // checked by position.
    for (int i = 0; i < 1024; ++i)
        QVERIFY(ring->push(request(i % 64)));
    QVERIFY(!ring->push(request(1)));
    PollRequest r;
    for (int i = 0; i < 1024; ++i) {
        QVERIFY(ring->pop(r));
        QCOMPARE(deviceId(r), i % 64);
        QCOMPARE(r.kind, qint32(PollRequest::WholeDevice));
        QCOMPARE(r.valueCount, 4);
    }
    QVERIFY(!ring->pop(r));

    FilePollRing files;
    for (int i = 0; i < 32; ++i)
        QVERIFY(files.push(request(i, PollRequest::QueuedByTimer)));
    // A different kind is refused the same way; fullness does not depend on kind.
    QVERIFY(!files.push(request(0, PollRequest::QueuedByImportButton)));
    QCOMPARE(drainDevices(files).size(), 32);
}

void PollRingTest::purge_data()
{
    QTest::addColumn<QList<int>>("queued");   // device ids, in order
    QTest::addColumn<int>("popped");          // taken before the purge, the last one in service
    QTest::addColumn<bool>("released");       // ... and then released
    QTest::addColumn<int>("target");          // device being deleted
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<bool>("inService");
    QTest::addColumn<QList<int>>("servedAfter");

    using L = QList<int>;
    QTest::newRow("empty ring") << L{} << 0 << false << 1 << 0 << false << L{};
    QTest::newRow("every queued entry of the device") << L{1, 2, 1, 3, 1} << 0 << false << 1 << 3 << false << L{2, 3};
    QTest::newRow("other devices untouched") << L{2, 3} << 0 << false << 1 << 0 << false << L{2, 3};
    // Device 1 is in service. It is reported through inService rather than counted as cancelled,
    // and only 2 is left to serve.
    QTest::newRow("device in service") << L{1, 2} << 1 << false << 1 << 0 << true << L{2};
    QTest::newRow("in service and queued again") << L{1, 2, 1} << 1 << false << 1 << 1 << true << L{2};
    // 2 is in service and the queued 1 behind it is cancelled. inService is false because the
    // served entry belongs to another device, and 3 is served afterwards.
    QTest::newRow("other device in service") << L{2, 1, 3} << 1 << false << 1 << 1 << false << L{3};
    QTest::newRow("served and released") << L{1, 2} << 1 << true << 1 << 0 << false << L{2};
    // Eight entries fill the whole ring, so every slot is cancelled at once.
    QTest::newRow("all of a full ring") << L{1, 1, 1, 1, 1, 1, 1, 1} << 0 << false << 1 << 8 << false << L{};
}

void PollRingTest::purge()
{
    QFETCH(QList<int>, queued);
    QFETCH(int, popped);
    QFETCH(bool, released);
    QFETCH(int, target);
    QFETCH(int, cancelled);
    QFETCH(bool, inService);
    QFETCH(QList<int>, servedAfter);

    // Eight slots hold the longest queued list in purge_data.
    PollRing<PollRequest, 8> ring;
    for (int id : queued)
        QVERIFY(ring.push(request(id)));
    PollRequest r;
    for (int i = 0; i < popped; ++i)
        QVERIFY(ring.pop(r));
    if (released)
        ring.release();

    const auto matches = [target](const PollRequest &q) { return deviceId(q) == target; };
    const auto result = ring.purge(matches);
    QCOMPARE(result.cancelled, std::size_t(cancelled));
    QCOMPARE(result.inService, inService);
    // Cancelled entries drop out of size() straight away.
    QCOMPARE(ring.size(), std::size_t(servedAfter.size()));

    // A second purge finds nothing more to cancel; the entry in service stays
    // reported until the consumer lets it go.
    const auto again = ring.purge(matches);
    QCOMPARE(again.cancelled, std::size_t(0));
    QCOMPARE(again.inService, inService);

    // The entry already in service is not popped a second time, so servedAfter leaves it out.
    QCOMPARE(drainDevices(ring), servedAfter);
    // drainDevices released the last entry, so nothing of the target is held any more.
    QCOMPARE(ring.purge(matches).inService, false);

    // Cancelled slots are free again once the consumer has passed them.
    for (int i = 0; i < 8; ++i)
        QVERIFY(ring.push(request(target)));
}

void PollRingTest::clearDropsEverything()
{
    SmallRing ring;
    QVERIFY(ring.push(1));
    QVERIFY(ring.push(2));
    QVERIFY(ring.push(3));
    int v = 0;
    QVERIFY(ring.pop(v));
    ring.clear(); // polling stopped: the worker drops what is queued
    QVERIFY(ring.empty());
    QVERIFY(!ring.pop(v));
    // clear() also dropped 1, which was in service, so no entry is reported held.
    QCOMPARE(ring.purge([](int) { return true; }).inService, false);
    // All four slots are free after clear(), and the order restarts at 10.
    for (int i = 10; i < 14; ++i)
        QVERIFY(ring.push(i));
    QVERIFY(ring.pop(v));
    QCOMPARE(v, 10);
}

void PollRingTest::stressOrderAndNoLoss()
{
    constexpr quint64 Items = 1000000;
    auto ring = std::make_unique<PollRing<quint64, ModbusRingSize>>();
    quint64 refused = 0;

    // When the ring is full the producer yields and retries. refused counts those retries and is
    // only printed.
    std::thread producer([&] {
        for (quint64 i = 0; i < Items; ++i) {
            while (!ring->push(i)) {
                ++refused;
                std::this_thread::yield();
            }
        }
    });

    quint64 expected = 0;
    quint64 outOfOrder = 0;
    quint64 v = 0;
    // Bounds the wait if items go missing. On expiry expected stays below Items and the comparison
    // at the end fails.
    QDeadlineTimer deadline(std::chrono::minutes(4));
    while (expected < Items && !deadline.hasExpired()) {
        if (!ring->pop(v)) {
            std::this_thread::yield();
            continue;
        }
        if (v != expected)
            ++outOfOrder;
        // Resynchronises on the value received, so a gap counts once and not for every item after
        // it.
        expected = v + 1;
    }
    producer.join();
    // Lets go of the last item served, leaving no slot held.
    ring->release();

    QCOMPARE(outOfOrder, quint64(0));
    QCOMPARE(expected, Items);
    QVERIFY(ring->empty());
    QVERIFY(!ring->pop(v));
    qInfo("producer found the ring full %llu times", static_cast<unsigned long long>(refused));
}

void PollRingTest::stressPurgeNeverFreesWhatIsServed()
{
    // The GUI thread deletes devices while the worker serves their requests.
    // A device is "freed" (retired) only when purge() says nothing of it is
    // queued or in service; the worker checks, while it serves, that its
    // device is still alive.
    struct Device
    {
        std::atomic<bool> retired{false};
    };
    struct Entry
    {
        Device *device = nullptr;
        quint64 seq = 0;
    };
    constexpr int Devices = 8;
    constexpr quint64 Pushes = 300000;
    Device devices[Devices];
    auto ring = std::make_unique<PollRing<Entry, 64>>();
    std::atomic<bool> producerDone{false};

    quint64 served = 0;
    quint64 servedDead = 0;
    quint64 outOfOrder = 0;
    std::thread worker([&] {
        Entry e;
        quint64 last = 0;
        bool first = true;
        for (;;) {
            // Read before pop(). If done was already seen, every push happened before it, so an
            // empty pop means the ring is truly drained. Reading it after a failed pop could miss
            // pushes made in between.
            const bool finished = producerDone.load(std::memory_order_acquire);
            if (!ring->pop(e)) {
                if (finished)
                    break;
                std::this_thread::yield();
                continue;
            }
            // Serving takes a while and reads the device throughout; the
            // yield lets the GUI side run in the middle of it.
            for (int k = 0; k < 100; ++k) {
                if (k == 50)
                    std::this_thread::yield();
                // A retired device seen mid-service means purge() let the GUI side free a device
                // still being read.
                if (e.device->retired.load(std::memory_order_relaxed)) {
                    ++servedDead;
                    break;
                }
            }
            // seq is the producer's loop index, so accepted entries must arrive strictly
            // increasing.
            if (!first && e.seq <= last)
                ++outOfOrder;
            first = false;
            last = e.seq;
            ++served;
            // Released only after serving, so purge() keeps reporting inService for the whole time
            // the device is read.
            ring->release();
        }
    });

    quint64 pushed = 0;
    quint64 cancelled = 0;
    quint64 deletions = 0;
    quint64 deferred = 0;
    int deleting = -1;
    int retiredAt[Devices] = {};
    for (quint64 i = 0; i < Pushes; ++i) {
        const int d = int(i % Devices);
        // Retired devices get no new requests until they are revived.
        if (!devices[d].retired.load(std::memory_order_relaxed)) {
            Entry e{&devices[d], i};
            while (!ring->push(e))
                std::this_thread::yield();
            ++pushed;
        } else if (int(i) - retiredAt[d] > 50) {
            devices[d].retired.store(false, std::memory_order_relaxed); // a new device in its place
        }
        // A deletion starts on every 17th round, but only if none is pending. Round 34, for
        // example, picks device (34/17)%8 = 2.
        if (deleting < 0 && i % 17 == 0)
            deleting = int((i / 17) % Devices);
        if (deleting >= 0) {
            Device *target = &devices[deleting];
            const auto r = ring->purge([target](const Entry &e) { return e.device == target; });
            cancelled += r.cancelled;
            // The device stays alive while served. purge() is retried on later rounds, and its
            // cancellations are added up each time.
            if (r.inService) {
                ++deferred; // try again on the next round, as a timer would
            } else {
                target->retired.store(true, std::memory_order_relaxed);
                retiredAt[deleting] = int(i);
                ++deletions;
                deleting = -1;
            }
        }
    }
    producerDone.store(true, std::memory_order_release);
    worker.join();

    QCOMPARE(servedDead, quint64(0));
    QCOMPARE(outOfOrder, quint64(0));
    // Every push ends either served or cancelled, never both and never neither.
    QCOMPARE(served + cancelled, pushed);
    // Ensures the deletion path, deferrals included, actually ran many times.
    QVERIFY(deletions > 100);
    qInfo("%llu deletions, %llu deferred while in service, %llu requests cancelled",
          static_cast<unsigned long long>(deletions), static_cast<unsigned long long>(deferred),
          static_cast<unsigned long long>(cancelled));
}

QTEST_GUILESS_MAIN(PollRingTest)
#include "tst_pollring.moc"

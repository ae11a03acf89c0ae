#pragma once

#include "DataFileImport.h"
#include "PollRequest.h"
#include "model/ViewInterfaces.h"

#include <QString>
#include <QStringList>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

class IClientHost;
class RunContext;
class TLDevice;
struct StoreTally;

// The data-file import worker: the one consumer of the file-import ring.
// For each device taken from it, it fetches the device's data file from its
// FTP server (kind FTP) or reads it from its folder (kind FILE), parses it
// and stores its values and error events, reporting every step in the
// device's status text and tree-node text, its ImportLog, the application
// log and, while the device is the selected node, the device frame.
//
// Threads. run() is the dispatcher: it takes requests off the ring and
// serves each on a thread of its pool, at most MaxInFlight at once, one
// lane per device: a device's requests are served one after another, the
// devices side by side, so that a slow or hostile FTP server holds up its
// own device's import and no other. A request's service (the FTP client, the file, the
// parse) touches no object of the GUI; every state change, database write
// and view update runs on the GUI thread in a blocking hand-back (the
// request waits for it). Values of the GUI side a request needs are copied
// in such a hand-back at its start. Two requests whose local copies have
// one name take turns, so that neither reads the other's file.
//
// Life. The owner creates it on the GUI thread, calls start(), and at the
// end stopAndWait() before freeing it. A stop ends a parse at its next
// record and an FTP operation within a fraction of a second; every network
// wait is bounded by the FTP timeouts and every transfer by its guard.
class TModBusFTP_Thread : public QThread
{
    Q_OBJECT
public:
    // One look at the ring every LookIntervalMs.
    static constexpr int LookIntervalMs = 5;
    // Writes of the parse handed to the GUI thread in one hand-back at most:
    // few enough that the GUI thread answers in between, and a stop soon.
    static constexpr int WritesPerHandback = 64;
    // Requests in service at once, at most; more wait in the ring.
    static constexpr int MaxInFlight = int(FileRingSize);
    // How long an import waits for the values of an earlier one, and then
    // for its own, to be committed (tests shorten it before start()).
    int StoreWaitMs = 30000;
    // ImportFile's result when earlier values are not stored yet: the file
    // waits for the next request.
    static constexpr int NotStoredYet = -2;

    TModBusFTP_Thread(RunContext &run, QObject *parent = nullptr);
    ~TModBusFTP_Thread() override;

    // Where RefreshSelected and the selection test go (the main window).
    // Set it before start().
    void SetClientHost(IClientHost *host) { Host = host; }

    void requestStop();
    // requestStop(), then waits, serving the hand-backs meanwhile. GUI
    // thread. False when the thread still runs at the deadline or when
    // called from inside one of its own hand-backs.
    bool stopAndWait(int timeoutMs = -1);
    QString TextSection() const { return QStringLiteral("ModBusFTP"); }

    // Requests taken from the ring and finished so far (any thread).
    quint64 ServedCount() const { return Served.load(std::memory_order_acquire); }
    // Counters of the last request that finished (read after ServedCount()
    // moved on).
    int ImportLinesRead() const;
    int ImportLinesWithErrors() const;
    // Whether the last finished import's source may be emptied or deleted:
    // every record of it is committed or was stored before. Otherwise the
    // text key of the reason.
    QString KeepReason() const;

protected:
    void run() override;

private:
    // One request's service, on a thread of the pool.
    class Request;
    friend class Request;

    void Look();
    // Dispatcher thread: starts the request's service, or queues it behind
    // its device's request still under way.
    void Take(const PollRequest &request);
    // Pool thread: serves request, then its device's requests queued behind.
    void ServeLane(PollRequest request);
    // Pool thread: serves request; its device may be freed afterwards.
    void ServeSafely(const PollRequest &request);
    // Runs f on the GUI thread and waits; false when it did not run.
    bool OnGui(const std::function<void()> &f);
    // Pool thread: waits while another request uses the local copy path;
    // false when stopped meanwhile. ReleaseCopy when done with it.
    bool ClaimCopy(const QString &path, const std::function<bool()> &stopped);
    void ReleaseCopy(const QString &path);

    // GUI thread. An import whose values were not all committed when it
    // ended (a large file, a slow database): its device's list and label get
    // the whole count once the writer has committed them all. The device is
    // held meanwhile (PollsInHand) and let go when it leaves the network.
    struct LateCount
    {
        TLDevice *Device = nullptr;
        int DeviceId = 0;
        std::shared_ptr<StoreTally> Tally;
        quint64 Handed = 0;
        QString Kind;
        int At = 0;            // where its count lines stand in the device's ImportLog
        QStringList Lines;     // as they were written there
        QString Suffix;        // the label's status part as it was set
        bool WithPeriod = false;
    };
    void FollowCount(LateCount late);
    // The device's next import begins: its earlier one's count is its own business no more.
    void DropCount(const TLDevice *device);
    void CheckCounts();
    // The count lines of an import's list: records, values, and what the
    // writer made of the rest; pending: not all committed yet.
    static QStringList CountLines(const StoreTally &tally, quint64 handed, bool pending);

    RunContext &Run;
    IClientHost *Host = nullptr;
    std::vector<LateCount> LateCounts; // GUI thread
    QTimer *LateTimer = nullptr;       // GUI thread
    std::atomic<quint64> Served{0};
    bool InHandback = false; // GUI thread
    // GUI thread: the bar import progress goes to (an earlier request's choice
    // when this device is not selected; none before the first).
    std::optional<IImportFrameView::Page> ProgressPage;

    mutable std::mutex Lock;
    std::condition_variable CopyFreed;
    int InFlight = 0;            // under Lock: lanes under way
    // Under Lock: the devices with a request under way, and their requests
    // queued behind it.
    std::unordered_map<const TLDevice *, std::deque<PollRequest>> Lanes;
    QSet<QString> CopiesInUse;   // under Lock
    ImportResult LastResult;     // under Lock: of the last request that finished
    QString LastKeep;            // under Lock
    QThreadPool Pool;
};

#pragma once

#include "AttachParams.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace fb { class Connection; }

// Deletions of stored data (a channel's or device's measurements and error
// events, a device's or domain's rows with everything stored under them) on
// a thread of its own with an attachment of its own, so the GUI thread never
// waits for a DELETE over a year of values. Orders run one after another in
// the order given, each in one transaction: it is deleted whole or, on a
// failure, not at all, and nothing else is touched. Progress and the outcome
// arrive on the thread that owns the job. Closing the program stops the
// order under way (its transaction is rolled back: nothing is lost), and so
// does closing the database for a restore or a clean (the order then fails:
// it is never done in a file being replaced). Every attach is bounded, and
// the job never waits for the server when it goes: a thread still in an
// attach or a round trip ends by itself.
class StoredDataDeletion : public QObject
{
    Q_OBJECT
public:
    enum Outcome { Done, Failed, Cancelled };
    Q_ENUM(Outcome)

    struct Order
    {
        enum Kind { ChannelData, Device, Domain };
        Kind What = ChannelData;
        int Id = 0;            // DEVICE_IDX or DOMAIN_IDX (unused for ChannelData)
        QList<int> Channels;   // the channels whose values go (those of the device or domain)
    };

    explicit StoredDataDeletion(QObject *parent = nullptr);
    ~StoredDataDeletion() override; // stops the order under way; never waits for the server

    // Queues order; settle (may be empty) runs first on the job's thread and
    // waits until values queued for the writer before the order are
    // committed, so none of them outlives the deletion. Returns its number.
    int Queue(const AttachParams &database, const Order &order, std::function<void()> settle = {});
    bool IsBusy() const;
    // Serves events until every order queued has reported (tests, closing).
    void Wait();
    // Stops the order under way and drops the queued ones. Any thread.
    void Cancel();

    // The statements of an order in one transaction, on any thread; false
    // with error set when it failed (everything rolled back). progress gets
    // the channels done and their count; stop, asked before each channel
    // and before the commit, undoes it all when true.
    static bool Run(fb::Connection &connection, const Order &order, QString *error,
                    const std::function<void(int, int)> &progress = {}, const std::function<bool()> &stop = {});

signals:
    // Channels cleared so far of order number, out of total.
    void Progress(int number, int done, int total);
    // Order number has ended; error: what undid a failed one.
    void Finished(int number, StoredDataDeletion::Outcome outcome, const QString &error);

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::atomic<int> m_asked{0};    // numbers given
    std::atomic<int> m_reported{0}; // numbers whose end reached the owner
};

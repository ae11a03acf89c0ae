#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class StoredReadJob;
class TLChannel;

// Channels' newest stored value (TLChannel::LoadLastDbValue) and the code of
// their newest open episode (LoadLastErrorCode), as each channel's views'
// query gives them, read off the GUI thread: on a big database such a query
// may sort a long period before its first row. The channels asked in one
// turn of the event loop are read together, in one transaction on the job's
// own attachment; what is asked while a read is under way waits for its end.
// Each answer is applied to its channel on the GUI thread while the channel
// lives.
//
// GUI thread. The run's one is RunContext::NewestReads().
class ChannelNewestReads : public QObject
{
    Q_OBJECT
public:
    enum class What { Value, Code };

    explicit ChannelNewestReads(QObject *parent = nullptr);
    ~ChannelNewestReads() override;

    // Reads what of channel with the query it has now.
    void Ask(TLChannel *channel, What what);
    // Something asked has not been applied yet.
    bool IsBusy() const;
    // Serves events until nothing asked waits or timeoutMs passed (tests);
    // false when something still does.
    bool Wait(int timeoutMs);

signals:
    // The answers of one read were applied.
    void Applied();

private:
    struct Asked
    {
        TLChannel *Channel = nullptr;
        What Kind = What::Value;
        QString Text;
        QVariantList Params;
    };
    struct Answer
    {
        bool Ok = false;     // the query ran
        bool HasRow = false;
        QDateTime Time;
        double Value = 0;
        int Code = 0;
    };
    void startRead();
    void apply(const QList<Asked> &asked, const QList<Answer> &answers, bool ok);

    StoredReadJob *m_job;
    QList<Asked> m_waiting;  // asked, not being read yet
    bool m_scheduled = false; // a read starts at the next turn of the event loop
    bool m_reading = false;
};

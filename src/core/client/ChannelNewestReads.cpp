#include "ChannelNewestReads.h"

#include "ChannelQueries.h"
#include "StoredReadJob.h"

#include "model/TLChannel.h"
#include "storage/Database.h"

#include "JobThread.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QSet>
#include <QTimer>

#include <memory>
#include <utility>

ChannelNewestReads::ChannelNewestReads(QObject *parent)
    : QObject(parent), m_job(new StoredReadJob(QStringLiteral("ChannelNewest"), this))
{
}

// The job goes with its parent: a read under way is stopped, not waited for.
ChannelNewestReads::~ChannelNewestReads() = default;

void ChannelNewestReads::Ask(TLChannel *channel, What what)
{
    if (!channel)
        return;
    const QString text = channel->GetQueryText();
    for (Asked &a : m_waiting) {
        if (a.Channel == channel && a.Kind == what) {
            a.Text = text;
            a.Params = channel->QueryParams;
            return;
        }
    }
    m_waiting.append({channel, what, text, channel->QueryParams});
    if (!m_scheduled && !m_reading) {
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            startRead();
        });
    }
}

bool ChannelNewestReads::IsBusy() const
{
    return m_reading || m_scheduled || !m_waiting.isEmpty();
}

bool ChannelNewestReads::Wait(int timeoutMs)
{
    return JobThread::ServeWhile([this] { return IsBusy(); }, timeoutMs);
}

void ChannelNewestReads::startRead()
{
    if (m_reading || m_waiting.isEmpty())
        return;
    const AttachParams source = DB().Attachment();
    const QList<Asked> asked = std::exchange(m_waiting, {});
    if (source.Path.isEmpty()) {
        apply(asked, {}, false);
        return;
    }
    m_reading = true;
    auto answers = std::make_shared<QList<Answer>>();
    m_job->Start(
        source,
        [asked, answers](fb::Connection &connection, fb::Transaction &transaction) {
            for (const Asked &a : asked) {
                Answer answer;
                // Only the newest row: the window of a busy channel holds a row
                // a second, and counting them would read every one.
                const ChannelQuery first = ChannelQueries::Page({a.Text, a.Params}, 0, 1);
                try {
                    fb::Statement query(connection, transaction, first.Text);
                    query.execute(transaction, first.Params);
                    answer.Ok = true;
                    if (query.next()) {
                        answer.HasRow = true;
                        if (a.Kind == What::Value) {
                            answer.Time = query.value(0).toDateTime();
                            answer.Value = query.value(1).toDouble();
                        } else {
                            answer.Code = query.value(0).toInt();
                        }
                    }
                } catch (const fb::Error &e) {
                    // A view query that cannot run leaves nothing to show;
                    // a link that broke ends the whole read.
                    if (e.isConnectionLost() || e.isServerUnreachable())
                        throw;
                }
                answers->append(answer);
            }
        },
        [this, asked, answers](const StoredReadOutcome &outcome) {
            m_reading = false;
            apply(asked, *answers, outcome.Ok);
            // A reader notices a lost server only by asking.
            if (!outcome.Ok)
                DB().CheckConnection();
            if (!m_waiting.isEmpty())
                startRead();
        });
}

void ChannelNewestReads::apply(const QList<Asked> &asked, const QList<Answer> &answers, bool ok)
{
    const QSet<TLChannel *> &alive = TLChannel::LiveChannels();
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const Asked &a = asked.at(i);
        // A channel deleted while it was read is not there to take it.
        if (!alive.contains(a.Channel))
            continue;
        const Answer answer = ok && i < answers.size() ? answers.at(i) : Answer{};
        if (a.Kind == What::Value) {
            a.Channel->LastRowCount = answer.HasRow ? 1 : 0;
            a.Channel->LastValueDB = answer.HasRow ? answer.Value : 0;
            // A query that ran and found nothing says so; one that could not
            // run leaves the time as it was.
            if (answer.Ok)
                a.Channel->LastTimeDB = answer.HasRow ? answer.Time : QDateTime();
        } else if (answer.Ok) {
            a.Channel->LastErrorCode = answer.HasRow ? answer.Code : 0;
            a.Channel->LastErrorRows = answer.HasRow ? 1 : 0;
        }
    }
    emit Applied();
}

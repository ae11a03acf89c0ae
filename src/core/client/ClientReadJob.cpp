#include "ClientReadJob.h"

#include "ChannelQueries.h"
#include "ChannelStatus.h"

#include "storage/KeptAttachmentThread.h"
#include "storage/ReadWaitNote.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <ibase.h>

#include <QMutex>
#include <QSet>
#include <QThread>

#include <optional>

namespace {

// Channels per statement: each brings a few record streams into it, and the
// server counts them per statement.
constexpr int kChannelsPerStatement = 32;

std::atomic<int> g_running{0};

} // namespace

QString ErrorTexts::Pick(const QString &languageSuffix) const
{
    return (HasLanguages ? ByLanguage.value(languageSuffix) : Plain).trimmed();
}

struct ClientReadJob::ReadTask
{
    quint64 Ticket = 0;
    AttachParams Source;
    QList<int> Ids;
    QDateTime From;
};

struct ClientReadJob::Shared : KeptAttachmentThread<ReadTask>
{
    Shared() : KeptAttachmentThread(g_running) {}

    ClientReadJob *Owner = nullptr;     // under Mutex; null once the job is gone
    std::atomic<quint64> Handed{0};     // read (or dropped) up to this ticket

    void work(WorkerAttachment &attachment, const ReadTask &job) override;
};

void ClientReadJob::Shared::work(WorkerAttachment &attachment, const ReadTask &job)
{
    fb::Connection &connection = attachment.Connection();
    if (stale(job.Ticket))
        return;
    ClientReadResult result;
    result.Ticket = job.Ticket;
    try {
        // Kept to this database as this user (and not asked back by
        // its closing), or made again.
        attachment.Ensure(job.Source);
        setReading(&connection);
        fb::Transaction transaction(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                                 QStringLiteral("read"), QStringLiteral("nowait")});
        if (!stale(job.Ticket))
            Read(connection, transaction, job.Ids, job.From, result);
        if (transaction.isActive())
            transaction.commit();
        result.Ok = true;
    } catch (const fb::Error &e) {
        result = ClientReadResult{};
        result.Ticket = job.Ticket;
        result.Error = e.message();
        setReading(nullptr);
        // A stopped statement leaves the attachment as good as it was;
        // after anything else the next read attaches anew.
        if (!e.hasGdsCode(isc_cancelled))
            attachment.Detach();
    }
    QMutexLocker lock(&Mutex);
    Reading = nullptr;
    if (Owner && !stale(job.Ticket)) {
        ClientReadJob *owner = Owner;
        // Posted under the lock: the owner cannot go meanwhile, and its
        // destruction drops what is posted to it.
        QMetaObject::invokeMethod(owner, [owner, result] { owner->deliver(result); }, Qt::QueuedConnection);
    }
}

ClientReadJob::ClientReadJob(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_note(new ReadWaitNote(QStringLiteral("ClientRead"), this))
{
    qRegisterMetaType<ClientReadResult>();
    m_shared->Owner = this;
}

ClientReadJob::~ClientReadJob()
{
    {
        QMutexLocker lock(&m_shared->Mutex);
        m_shared->Owner = nullptr;
    }
    // A thread still in a round trip ends by itself (its state is shared).
    m_shared->end();
}

quint64 ClientReadJob::Start(const AttachParams &source, const QList<int> &channelIds, const QDateTime &from)
{
    m_note->Asked(source.Path);
    QMutexLocker lock(&m_shared->Mutex);
    return m_shared->askLocked(m_shared, QStringLiteral("ClientRead"), [&](quint64 ticket) {
        return ReadTask{ticket, source, channelIds, from};
    });
}

void ClientReadJob::Cancel()
{
    {
        QMutexLocker lock(&m_shared->Mutex);
        const quint64 ticket = ++m_shared->Latest;
        m_shared->Handed = ticket; // nothing asked is left to wait for
        m_shared->dropLocked();
    }
    QMetaObject::invokeMethod(m_note, &ReadWaitNote::Answered);
}

bool ClientReadJob::IsBusy() const
{
    return m_shared->Handed.load() < m_shared->Latest.load();
}

quint64 ClientReadJob::Ticket() const
{
    return m_shared->Latest.load();
}

int ClientReadJob::RunningThreads()
{
    return g_running.load();
}

void ClientReadJob::deliver(const ClientReadResult &result)
{
    // A read asked since has made this one stale on the way.
    if (result.Ticket != m_shared->Latest.load())
        return;
    m_shared->Handed = result.Ticket;
    m_note->Answered();
    emit Finished(result);
}

void ClientReadJob::Read(fb::Connection &connection, fb::Transaction &transaction, const QList<int> &channelIds,
                         const QDateTime &from, ClientReadResult &out)
{
    QSet<int> codes;
    for (qsizetype at = 0; at < channelIds.size(); at += kChannelsPerStatement) {
        const QList<int> some = channelIds.mid(at, kChannelsPerStatement);
        const ChannelQuery query = ChannelQueries::Statuses(some, from);
        fb::Statement statement(connection, transaction, query.Text);
        statement.execute(transaction, query.Params);
        QHash<int, ChannelReading> byId;
        while (statement.next()) {
            ChannelReading r;
            r.ChannelId = statement.value(0).toInt();
            r.ErrorCode = statement.isNull(1) ? 0 : statement.value(1).toInt();
            r.HasValue = !statement.isNull(2);
            if (r.HasValue) {
                r.LastTime = statement.value(2).toDateTime();
                r.LastValue = statement.value(3).toDouble();
            }
            byId.insert(r.ChannelId, r);
        }
        for (int id : some) {
            ChannelReading r = byId.value(id);
            r.ChannelId = id;
            if (const int code = ChannelStatus::TranslateCode(r.ErrorCode))
                codes.insert(code);
            out.Channels.append(r);
        }
    }
    if (codes.isEmpty())
        return;
    const ChannelQuery query = ChannelQueries::ErrorDescriptions(codes.values());
    fb::Statement statement(connection, transaction, query.Text);
    statement.execute(transaction, query.Params);
    const bool languages = statement.columnCount() > 2;
    const int plain = statement.columnIndex(QStringLiteral("DESCRIPTION"));
    while (statement.next()) {
        ErrorTexts texts;
        texts.HasLanguages = languages;
        if (plain >= 0)
            texts.Plain = statement.value(plain).toString();
        for (const QString &suffix : {QStringLiteral("_RU"), QStringLiteral("_UA"), QStringLiteral("_EN")}) {
            const int column = statement.columnIndex(QStringLiteral("DESCRIPTION") + suffix);
            if (column >= 0)
                texts.ByLanguage.insert(suffix, statement.value(column).toString());
        }
        out.Texts.insert(statement.value(QStringLiteral("ERR_CODE")).toInt(), texts);
    }
}

/*
 * Queues alarm messages for one background thread, which sends them through the attempt function
 * and retries failures. Add and the destructor run on other threads and meet the loop through
 * m_mutex and m_wake. The loop loads the file left by an earlier run, then saves when dirty and
 * waits for the slot due first. It calls the attempt with the mutex released, then removes the
 * slot or reschedules it with a doubling pause. Entries without Report stay in the JSON file until
 * delivered or given up; entries with Report are never saved, get one attempt, and have their
 * outcome posted to m_context.
 */
#include "AlarmOutbox.h"

#include "AppLog.h"
#include "SaveFiles.h"
#include "values/AlarmNotifiers.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

#include <pthread.h>

namespace {

constexpr int kFileVersion = 1;

// Milliseconds rounded up to whole seconds: 1500 gives "2" and 1000 gives "1".
QString seconds(qint64 ms)
{
    return QString::number((ms + 999) / 1000);
}

} // namespace

AlarmOutbox::AlarmOutbox(const QString &threadName, const QString &file, int capacity, const Schedule &schedule,
                         Attempt attempt, QObject *context)
    : m_name(threadName), m_file(file), m_capacity(capacity), m_schedule(schedule), m_attempt(std::move(attempt)),
      m_context(context)
{
    // The thread starts at once: what an earlier run left goes out without
    // waiting for a new alarm.
    m_thread = std::thread([this] { loop(); });
    // A Linux thread name holds 15 characters plus the terminating null, hence the cut.
    pthread_setname_np(m_thread.native_handle(), m_name.left(15).toUtf8().constData());
}

AlarmOutbox::~AlarmOutbox()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the loop cannot miss it between its check and its wait; the join
        // then waits for the closing save.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

qint64 AlarmOutbox::steadyMs()
{
    using namespace std::chrono;
    // A monotonic clock for due times, so changing the wall clock neither hurries nor delays a
    // retry; CreatedMs uses wall time because it must carry over into the next run.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString AlarmOutbox::LogText(QString text)
{
    // Escapes line ends, so a reason of several lines stays one log line.
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    text.replace(QChar(0x1A), QLatin1String("^Z"));
    return text;
}

qint64 AlarmOutbox::PauseAfter(const Schedule &schedule, int attempts)
{
    // Starts at FirstPauseMs (at least 1) and doubles once per attempt after the first until
    // MaxPauseMs is reached, then caps. First 60000 and max 3600000 give 60000, 120000 and 240000
    // for attempts 1, 2 and 3; a max below the first pause gives the max.
    qint64 pause = qMax(1, schedule.FirstPauseMs);
    for (int i = 1; i < attempts && pause < schedule.MaxPauseMs; ++i)
        pause *= 2;
    return qMin<qint64>(pause, qMax(schedule.MaxPauseMs, 1));
}

bool AlarmOutbox::Add(Entry entry)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // False while closing or at capacity; the entry is then not queued.
        if (m_stop || int(m_slots.size()) >= m_capacity)
            return false;
        auto slot = std::make_shared<Slot>();
        // Only an entry without a time gets the current one; an entry carrying CreatedMs keeps its
        // age for the give-up test.
        if (entry.CreatedMs == 0)
            entry.CreatedMs = QDateTime::currentMSecsSinceEpoch();
        slot->E = std::move(entry);
        slot->Id = m_nextId++;
        slot->DueMs = steadyMs();
        // Only entries without Report are written to the file, so only they make a save due.
        if (!slot->E.Report)
            m_dirty = true;
        m_slots.push_back(std::move(slot));
        m_waiting = int(m_slots.size());
    }
    // Notified after the lock is released, so the woken loop can take the mutex at once.
    m_wake.notify_one();
    return true;
}

void AlarmOutbox::conclude(const Entry &e, const AlarmSendOutcome &outcome)
{
    if (e.Report)
        AlarmNotifiers::PostReport(m_context, e.Report, outcome);
}

void AlarmOutbox::load()
{
    if (m_file.isEmpty())
        return;
    QFile f(m_file);
    if (!f.exists())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &error) : QJsonDocument();
    f.close();
    if (!doc.isObject()) {
        // Set aside, never overwritten: someone may still read it by hand.
        const QString aside = m_file + QStringLiteral(".unreadable");
        // QFile::rename does not replace an existing file, so an older set-aside copy is removed
        // first.
        QFile::remove(aside);
        QFile::rename(m_file, aside);
        AppLog::WriteAlways(QStringLiteral("Waiting alarm messages in %1 could not be read (%2): the file is kept as %3")
                                .arg(m_file, f.error() != QFileDevice::NoError ? f.errorString() : error.errorString(), aside));
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::deque<std::shared_ptr<Slot>> loaded;
    int givenUp = 0;
    for (const QJsonValue &v : doc.object().value(QLatin1String("messages")).toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.What = o.value(QLatin1String("what")).toString();
        e.Data = o.value(QLatin1String("data")).toObject();
        e.CreatedMs = qint64(o.value(QLatin1String("created")).toDouble());
        e.Attempts = o.value(QLatin1String("attempts")).toInt();
        // An entry without a name or data cannot be sent and is dropped without a log line.
        if (e.What.isEmpty() || e.Data.isEmpty())
            continue;
        // Age is measured on the wall clock from when the alarm was queued, across runs.
        if (now - e.CreatedMs >= m_schedule.GiveUpMs) {
            AppLog::WriteAlways(e.What + QStringLiteral(" not sent: given up after %1 attempts, the alarm of %2 is older than %3 h")
                                             .arg(e.Attempts)
                                             .arg(QDateTime::fromMSecsSinceEpoch(e.CreatedMs).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                                             .arg(m_schedule.GiveUpMs / 3600000.0));
            ++givenUp;
            continue;
        }
        auto slot = std::make_shared<Slot>();
        slot->E = e;
        loaded.push_back(std::move(slot));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 due = steadyMs();
    // Pushed to the front in reverse, so loaded entries keep their file order ahead of any entry
    // Add queued since the thread started, and they get fresh ids.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        (*it)->Id = m_nextId++;
        (*it)->DueMs = due;
        m_slots.push_front(*it);
    }
    // Given-up entries make a save due, so the file loses them.
    if (givenUp)
        m_dirty = true;
    m_waiting = int(m_slots.size());
    if (!loaded.empty())
        AppLog::WriteAlways(QStringLiteral("%1 alarm message(s) left undelivered by the last run go out now (%2)")
                                .arg(loaded.size())
                                .arg(m_file));
}

void AlarmOutbox::save()
{
    QJsonArray messages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A save that failed is tried again with the next one that is due
        // and at the close, whatever changed since.
        if (!m_dirty && !m_saveFailed)
            return;
        // Cleared before the file is written, so a change made during the write makes another save
        // due.
        m_dirty = false;
        for (const auto &s : m_slots) {
            // An entry marked delivered is left out even while its attempt is still running.
            if (s->E.Report || s->E.Delivered)
                continue;
            messages.append(QJsonObject{{QStringLiteral("what"), s->E.What},
                                        {QStringLiteral("data"), s->E.Data},
                                        {QStringLiteral("created"), double(s->E.CreatedMs)},
                                        {QStringLiteral("attempts"), s->E.Attempts}});
        }
    }
    if (m_file.isEmpty())
        return;
    QString error;
    // With nothing left the file is removed, so the next start loads nothing.
    if (messages.isEmpty()) {
        if (QFile::exists(m_file) && !QFile::remove(m_file))
            error = QStringLiteral("it could not be removed");
    } else {
        // Alarm texts and addresses: only the owner reads them. A failed
        // save leaves the last whole file in place.
        const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("version"), kFileVersion},
                                                           {QStringLiteral("messages"), messages}})
                                     .toJson(QJsonDocument::Compact);
        SaveFiles::Write(m_file, bytes, &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (error.isEmpty()) {
        if (m_saveFailed)
            AppLog::WriteAlways(QStringLiteral("Waiting alarm messages are kept in %1 again").arg(m_file));
        m_saveFailed = false;
    } else {
        m_saveError = error;
        if (!m_saveFailed)
            AppLog::WriteAlways(QStringLiteral("Waiting alarm messages could not be kept in %1 (%2): they are still "
                                               "tried while the program runs")
                                    .arg(m_file, error));
        m_saveFailed = true;
    }
}

void AlarmOutbox::loop()
{
    load();
    const Keep keep = [this] { save(); };
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Saving comes before any attempt; the mutex is released for the write so Add is not held
        // up, and the loop then looks again.
        if (m_dirty) {
            lock.unlock();
            save();
            lock.lock();
            continue;
        }
        std::shared_ptr<Slot> next;
        for (const auto &s : m_slots) {
            if (!next || s->DueMs < next->DueMs)
                next = s;
        }
        if (!next) {
            // No slots: sleep until Add or the destructor notifies.
            m_wake.wait(lock);
            continue;
        }
        const qint64 wait = next->DueMs - steadyMs();
        if (wait > 0) {
            // Wakes at the due time, or earlier on a notify; either way the choice is made again,
            // since Add may have queued something.
            m_wake.wait_for(lock, std::chrono::milliseconds(wait));
            continue;
        }

        // The attempt works on a copy with the mutex released, so Add and the destructor are not
        // blocked for the whole send; Attempts already counts this try.
        Entry work = next->E;
        ++work.Attempts;
        lock.unlock();
        // Lets the attempt write its Data, Attempts and Delivered into the slot and save at once,
        // before the attempt returns.
        const Keep keepProgress = [this, &work, next, &keep] {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                next->E.Data = work.Data;
                next->E.Attempts = work.Attempts;
                next->E.Delivered = work.Delivered;
                if (!work.Report)
                    m_dirty = true;
            }
            keep();
        };
        // m_stop is passed so a long attempt can end early when the program closes.
        Outcome o = m_attempt(work, m_stop, keepProgress);
        lock.lock();
        next->E.Data = work.Data;
        next->E.Attempts = work.Attempts;
        const bool kept = !work.Report;
        bool done = true;
        AlarmSendOutcome outcome{false, LogText(o.Reason)};
        switch (o.Ended) {
        case Result::Delivered:
            outcome = {true, QString()};
            if (work.Attempts > 1)
                AppLog::WriteAlways(work.What + QStringLiteral(" sent at attempt %1").arg(work.Attempts));
            break;
        case Result::Failed: {
            const qint64 age = QDateTime::currentMSecsSinceEpoch() - work.CreatedMs;
            // While closing, a kept alarm stays for the next start and a waited-for one is
            // abandoned.
            if (m_stop) {
                outcome.Reason.prepend(QStringLiteral("the program ended first: "));
                if (kept) {
                    AppLog::WriteAlways(work.What + QStringLiteral(" not sent yet: %1; it waits for the next start")
                                                        .arg(outcome.Reason));
                    done = false;
                } else {
                    AppLog::WriteAlways(work.What + QStringLiteral(" not sent: ") + outcome.Reason);
                }
            } else if (!kept) {
                // A waited-for message is never retried: its one failure ends it.
                AppLog::WriteAlways(work.What + QStringLiteral(" not sent: ") + outcome.Reason);
            } else if (age >= m_schedule.GiveUpMs) {
                // Kept alarms older than GiveUpMs end here, with the attempt count and the limit
                // in the reason.
                outcome.Reason = QStringLiteral("given up after %1 attempts in %2 h: ")
                                     .arg(work.Attempts)
                                     .arg(m_schedule.GiveUpMs / 3600000.0)
                                 + outcome.Reason;
                AppLog::WriteAlways(work.What + QStringLiteral(" not sent: ") + outcome.Reason);
            } else {
                const qint64 pause = PauseAfter(m_schedule, work.Attempts);
                next->DueMs = steadyMs() + pause;
                AppLog::WriteAlways(work.What + QStringLiteral(" not sent yet (attempt %1): %2; next attempt in %3 s")
                                                    .arg(work.Attempts)
                                                    .arg(outcome.Reason, seconds(pause)));
                done = false;
                m_dirty = true; // the attempt count
            }
            break;
        }
        }
        if (done) {
            // Looked up by Id, because the deque may have changed while the lock was released.
            for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
                if ((*it)->Id == next->Id) {
                    m_slots.erase(it);
                    break;
                }
            }
            // A kept entry that leaves makes a save due, so the file drops it.
            if (kept)
                m_dirty = true;
            m_waiting = int(m_slots.size());
            lock.unlock();
            conclude(work, outcome);
            lock.lock();
        }
    }

    // Closing: a message someone waits for is abandoned; alarms stay kept.
    int left = 0;
    // Waited-for messages are logged as lost; kept ones are only counted.
    for (const auto &s : m_slots) {
        if (s->E.Report)
            AppLog::WriteAlways(s->E.What + QStringLiteral(" not sent: the program ended first"));
        else
            ++left;
    }
    lock.unlock();
    // The final save writes the kept entries, or tries again after a failed save.
    save();
    // The closing line says where the remaining entries went: nowhere without a file, only the
    // last whole save after a failed write, and otherwise the file.
    if (left > 0 && m_file.isEmpty()) {
        AppLog::WriteAlways(QStringLiteral("%1 alarm message(s) not sent: the program ended first").arg(left));
    } else if (left > 0 && m_saveFailed) {
        AppLog::WriteAlways(QStringLiteral("%1 alarm message(s) not sent: the program ended first and %2 could not be "
                                           "written (%3); it keeps those of its last whole save for the next start")
                                .arg(left)
                                .arg(m_file, m_saveError));
    } else if (left > 0) {
        AppLog::WriteAlways(QStringLiteral("%1 alarm message(s) wait in %2 for the next start").arg(left).arg(m_file));
    }
}

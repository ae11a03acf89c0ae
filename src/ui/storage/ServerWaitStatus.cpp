/*
 * Drives a DatabaseWait for the database named by DatabaseSettings and mirrors its state in a
 * status-bar label, in texts for the caption and safe-mode message, and in the log. Begin starts
 * the wait and shows the pane; a ReasonChanged from the wait is logged, re-texts the pane and is
 * re-emitted. When the wait's Answered arrives, answered logs the result, hides the pane and emits
 * ServerBack. Before each attempt the wait calls TLDispatcher::ResumeMaintenance for the target.
 * End stops the wait and hides the pane without logging or emitting.
 */
#include "ServerWaitStatus.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"
#include "storage/DatabaseWait.h"

#include <QLabel>

namespace {
const QString kSection = QStringLiteral("OperatorNotices");
}

// m_wait has this object as its Qt parent, so it is deleted with it.
ServerWaitStatus::ServerWaitStatus(QLabel *pane, QObject *parent)
    : QObject(parent), m_pane(pane), m_wait(new DatabaseWait(this))
{
    m_pane->setProperty("keepText", true);  // set from the state, not a caption
    m_pane->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    // The pane stays hidden until Begin.
    m_pane->hide();
    connect(m_wait, &DatabaseWait::Answered, this, &ServerWaitStatus::answered);
    connect(m_wait, &DatabaseWait::ReasonChanged, this, [this] {
        // The log line names the reason the wait now reports: a database that answers but is shut
        // down, or a server that does not answer.
        AppLog::WriteAlways(m_wait->ShutDown()
                                ? QStringLiteral("Safe mode: the database %1 answers, but is shut down").arg(m_wait->Path())
                                : QStringLiteral("Safe mode: the server of the database %1 does not answer").arg(m_wait->Path()));
        Retext();
        emit ReasonChanged();
    });
    // A restore or rebuild cut short on a server that was away at the start
    // left the file shut down: finished or undone once the server answers.
    m_wait->SetBeforeAttempt([](const AttachParams &target) {
        TLDispatcher::ResumeMaintenance({target.Path, target.User, target.Password});
    });
}

ServerWaitStatus::~ServerWaitStatus() = default;

void ServerWaitStatus::Begin(bool shutDown)
{
    // The settings are read on every Begin, so a changed path or user takes effect at the next
    // wait.
    const DatabaseSettings::Values target = DatabaseSettings::Current();
    // A share path is reached only through its server, as the opening does.
    const QString path = Database::NetworkPathToRemote(target.Path);
    // The storage's own period of attempts after a lost connection, and the
    // bound the writer puts on one attempt.
    const int periodMs = DB().ReconnectInterval();
    // The converted path is what is attached to; the log below names the path as the settings hold
    // it.
    m_wait->Start({path, target.User, target.Password}, periodMs, kAttachBoundMs, shutDown);
    // periodMs / 1000.0 keeps fractions, so 2500 ms logs as 2.5 s.
    AppLog::WriteAlways(
        (shutDown ? QStringLiteral("Safe mode: the database %1 is shut down; waiting for it to be brought online, "
                                   "trying again every %2 s")
                  : QStringLiteral("Safe mode: waiting for the server of the database %1; trying again every %2 s"))
            .arg(target.Path)
            .arg(periodMs / 1000.0));
    Retext();
    m_pane->show();
}

// Stops the wait and empties the pane; here nothing is logged and ServerBack is not emitted.
void ServerWaitStatus::End()
{
    m_wait->Stop();
    m_pane->hide();
    m_pane->clear();
}

bool ServerWaitStatus::IsWaiting() const
{
    return m_wait->IsWaiting();
}

int ServerWaitStatus::Attempts() const
{
    return m_wait->Attempts();
}

// Rounds the period to whole seconds, at least 1: 2500 ms gives (2500 + 500) / 1000 = 3, and 400
// ms gives 0, raised to 1.
int ServerWaitStatus::periodSeconds() const
{
    return qMax(1, (m_wait->PeriodMs() + 500) / 1000);
}

QString ServerWaitStatus::CaptionMark() const
{
    if (!IsWaiting())
        return QString();
    if (m_wait->ShutDown())
        return LangText(kSection, QStringLiteral("MsgDatabaseShutDownWaiting"), QStringLiteral("База данных закрыта"));
    return LangText(kSection, QStringLiteral("MsgServerWaiting"), QStringLiteral("Ожидание сервера БД"));
}

// Returns empty when not waiting; otherwise the shut-down or no-answer text with the period in
// seconds.
QString ServerWaitStatus::RemedyText() const
{
    if (!IsWaiting())
        return QString();
    if (m_wait->ShutDown())
        return LangText(kSection, QStringLiteral("MsgDatabaseShutDownRemedy"),
                        QStringLiteral("База данных закрыта для подключений (gfix -shut). Программа повторяет попытку "
                                       "каждые %1 с и сама выйдет из безопасного режима, как только базу данных "
                                       "откроют (gfix -online)."))
            .arg(periodSeconds());
    return LangText(kSection, QStringLiteral("MsgServerWaitRemedy"),
                    QStringLiteral("Сервер базы данных не отвечает. Программа повторяет попытку каждые %1 с "
                                   "и сама выйдет из безопасного режима, как только сервер ответит."))
        .arg(periodSeconds());
}

// Does nothing when not waiting, so End's cleared pane stays empty.
void ServerWaitStatus::Retext()
{
    if (!IsWaiting())
        return;
    m_pane->setText((m_wait->ShutDown()
                         ? LangText(kSection, QStringLiteral("MsgDatabaseShutDownStatus"),
                                    QStringLiteral("База данных закрыта: %1, повтор каждые %2 с"))
                         : LangText(kSection, QStringLiteral("MsgServerWaitStatus"),
                                    QStringLiteral("Ожидание сервера БД: %1, повтор каждые %2 с")))
                        .arg(DatabaseSettings::Path())
                        .arg(periodSeconds()));
}

void ServerWaitStatus::answered(const QString &refusal)
{
    const QString path = DatabaseSettings::Path();
    // Whole seconds, truncated: 61999 ms logs as 61.
    const qint64 seconds = m_wait->WaitedMs() / 1000;
    if (refusal.isEmpty())
        AppLog::WriteAlways(QStringLiteral("The database %1 answers again after %2 s of waiting")
                                .arg(path)
                                .arg(seconds));
    else
        AppLog::WriteAlways(QStringLiteral("The server of the database %1 answers again after %2 s of waiting, "
                                           "but refuses it: %3")
                                .arg(path)
                                .arg(seconds)
                                .arg(refusal));
    // The pane is hidden before ServerBack so that handlers of the signal already see it gone.
    m_pane->hide();
    m_pane->clear();
    emit ServerBack(refusal);
}

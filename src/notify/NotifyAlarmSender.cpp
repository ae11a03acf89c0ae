#include "NotifyAlarmSender.h"

#include "AlarmEmail.h"
#include "AppLog.h"
#include "Globals.h"
#include "TGsmSms.h"
#include "values/AlarmNotifiers.h"

namespace {

// One log line per event: control characters shown, not obeyed.
QString logText(QString text)
{
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    text.replace(QChar(0x1A), QLatin1String("^Z"));
    return text;
}

} // namespace

NotifyAlarmSender::NotifyAlarmSender() : NotifyAlarmSender(Limits()) {}

NotifyAlarmSender::NotifyAlarmSender(const Limits &limits)
    : m_limits(limits), m_context(std::make_unique<QObject>()),
      m_email(std::make_unique<SendQueue>(QStringLiteral("zav-email"), limits.QueueCapacity)),
      m_sms(std::make_unique<SendQueue>(QStringLiteral("zav-sms"), limits.QueueCapacity))
{
    SmtpSender::GlobalInit();
}

NotifyAlarmSender::~NotifyAlarmSender()
{
    // The workers are told to stop and joined; what is still queued is
    // logged as not sent. Reports die with the context.
    m_sms.reset();
    m_email.reset();
}

void NotifyAlarmSender::finish(const AlarmSendReport &report, const AlarmSendOutcome &outcome)
{
    AlarmNotifiers::PostReport(m_context.get(), report, outcome);
}

void NotifyAlarmSender::conclude(const QString &what, const AlarmSendReport &report, const AlarmSendOutcome &outcome)
{
    if (!outcome.Sent)
        AppLog::WriteAlways(what + QStringLiteral(" not sent: ") + logText(outcome.Reason));
    finish(report, outcome);
}

bool NotifyAlarmSender::refuse(const QString &what, const AlarmSendReport &report, const QString &reason)
{
    conclude(what, report, {false, reason});
    return false;
}

bool NotifyAlarmSender::enqueue(SendQueue &queue, const QString &kind, const QString &what,
                                const AlarmSendReport &report, Delivery run)
{
    SendQueue::Job job;
    job.run = [this, what, report, run = std::move(run)](const std::atomic<bool> &stop) {
        AlarmSendOutcome outcome = run(stop);
        if (!outcome.Sent && stop)
            outcome.Reason.prepend(QStringLiteral("the program ended first: "));
        conclude(what, report, outcome);
    };
    job.dropped = [what] { AppLog::WriteAlways(what + QStringLiteral(" not sent: the program ended first")); };
    if (queue.Push(std::move(job)))
        return true;
    return refuse(what, report, QStringLiteral("dropped: %1 %2 already waiting to be sent").arg(queue.Capacity()).arg(kind));
}

bool NotifyAlarmSender::SendAlarmEmail(int, const QString &recipients, const QString &subject,
                                       const QStringList &body, AlarmSendReport report)
{
    const AlarmEmail::Settings settings = AlarmEmail::ReadSettings(Globals::SettingsFile);
    const AlarmEmail::Message message = AlarmEmail::Compose(settings, recipients, subject, body);
    const QString what = QStringLiteral("Alarm e-mail \"%1\" to \"%2\"").arg(logText(subject), logText(recipients));
    const QString refusal = SmtpSender::Refusal(settings, message);
    if (!refusal.isEmpty())
        return refuse(what, report, refusal);

    const SmtpSender::Limits limits = m_limits.Smtp;
    return enqueue(*m_email, QStringLiteral("e-mail"), what, report,
                   [settings, message, limits, what](const std::atomic<bool> &stop) {
                       const AlarmSendOutcome outcome = SmtpSender::Send(settings, message, limits, &stop);
                       if (outcome.Sent)
                           AppLog::Write(what + QStringLiteral(" sent through %1:%2").arg(settings.SMTP).arg(settings.Port));
                       return outcome;
                   });
}

bool NotifyAlarmSender::SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report)
{
    const QString what = QStringLiteral("Alarm SMS \"%1\" to \"%2\"").arg(logText(text), logText(phone));
    const QStringList numbers = SmsPdu::SplitNumbers(phone);
    if (numbers.isEmpty())
        return refuse(what, report, QStringLiteral("no phone number"));

    const Limits limits = m_limits;
    return enqueue(*m_sms, QStringLiteral("SMS"), what, report,
                   [numbers, text, limits, what](const std::atomic<bool> &stop) {
                       TGsmSms modem;
                       modem.OnLog = [](const QString &line) { AppLog::Write(logText(line)); };
                       modem.PduModeReplyMs = limits.PduModeReplyMs;
                       modem.PromptMs = limits.PromptMs;
                       modem.SubmitReplyMs = limits.SubmitReplyMs;
                       modem.Stop = &stop;

                       QStringList failures;
                       if (!modem.OpenModem()) {
                           // Without PDU mode a PDU would be taken for text: nothing is sent.
                           failures << modem.LastError;
                       } else {
                           for (const QString &number : numbers) {
                               if (modem.SendSms(TSMSMessage{number, text, QString()}))
                                   AppLog::Write(what + QStringLiteral(" sent to %1").arg(number));
                               else
                                   failures << number + QStringLiteral(": ") + modem.LastError;
                           }
                       }
                       modem.CloseModem();
                       return AlarmSendOutcome{failures.isEmpty(), failures.join(QStringLiteral("; "))};
                   });
}

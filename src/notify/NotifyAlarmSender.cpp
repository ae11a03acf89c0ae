#include "NotifyAlarmSender.h"

#include "AlarmEmail.h"
#include "AppLog.h"
#include "Globals.h"
#include "TGsmSms.h"
#include "values/AlarmNotifiers.h"

#include <QDir>
#include <QJsonArray>
#include <QUuid>

namespace {

QString logText(const QString &text)
{
    return AlarmOutbox::LogText(text);
}

QString folderOf(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QStringList toStrings(const QJsonArray &a)
{
    QStringList out;
    for (const QJsonValue &v : a)
        out << v.toString();
    return out;
}

// One e-mail attempt: the account as it is set now (an operator may have
// mended it since the alarm), the message as it was composed then, under
// the Message-ID of the first attempt: a server that kept a copy of an
// attempt it never confirmed gets the same message again, which mail
// programs recognise as one. The delivery is kept as soon as the server's
// 250 has come, before the connection is closed.
AlarmOutbox::Outcome sendEmail(const SmtpSender::Limits &limits, AlarmOutbox::Entry &e, const std::atomic<bool> &stop,
                               const AlarmOutbox::Keep &keep)
{
    const AlarmEmail::Settings settings = AlarmEmail::ReadSettings(Globals::SettingsFile);
    const QJsonObject &d = e.Data;
    const AlarmEmail::Message message = AlarmEmail::Compose(
        settings, d.value(QLatin1String("recipients")).toString(), d.value(QLatin1String("subject")).toString(),
        toStrings(d.value(QLatin1String("body")).toArray()),
        QDateTime::fromMSecsSinceEpoch(e.CreatedMs),
        d.value(QLatin1String("id")).toString());
    bool unconfirmed = false;
    const AlarmSendOutcome outcome = SmtpSender::Send(settings, message, limits, &stop, &unconfirmed, [&e, &keep] {
        e.Delivered = true;
        keep();
    });
    if (outcome.Sent) {
        AppLog::Write(e.What + QStringLiteral(" sent through %1:%2").arg(settings.SMTP).arg(settings.Port));
        return {AlarmOutbox::Result::Delivered, QString()};
    }
    if (!unconfirmed)
        return {AlarmOutbox::Result::Failed, outcome.Reason};
    // The whole message went and no 250 came: the server may have kept it.
    return {AlarmOutbox::Result::Failed,
            QStringLiteral("%1; it goes again under the same Message-ID <%2>, by which a copy the server may have "
                           "kept is known")
                .arg(outcome.Reason, message.MessageId)};
}

// One SMS attempt: every number not served yet, and of a long text only the
// parts the modem has not confirmed, under the reference of the first try
// so that the phone puts the parts together.
AlarmOutbox::Outcome sendSms(const NotifyAlarmSender::Limits &limits, AlarmOutbox::Entry &e,
                             const std::atomic<bool> &stop, const AlarmOutbox::Keep &keep)
{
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
        const QString text = e.Data.value(QLatin1String("text")).toString();
        const int reference = e.Data.value(QLatin1String("ref")).toInt();
        QJsonArray numbers = e.Data.value(QLatin1String("numbers")).toArray();
        for (int i = 0; i < numbers.size() && !stop; ++i) {
            QJsonObject n = numbers.at(i).toObject();
            if (n.value(QLatin1String("sent")).toBool())
                continue;
            const QString number = n.value(QLatin1String("number")).toString();
            QList<int> done;
            for (const QJsonValue &v : n.value(QLatin1String("done")).toArray())
                done << v.toInt();
            const qsizetype before = done.size();
            const bool sent = modem.SendPduParts(TSMSMessage{number, text, QString()}, reference, done);
            if (sent)
                AppLog::Write(e.What + QStringLiteral(" sent to %1").arg(number));
            else
                failures << number + QStringLiteral(": ") + modem.LastError;
            if (done.size() != before || sent) {
                QJsonArray parts;
                for (int p : done)
                    parts.append(p);
                n.insert(QStringLiteral("done"), parts);
                n.insert(QStringLiteral("sent"), sent);
                numbers.replace(i, n);
                e.Data.insert(QStringLiteral("numbers"), numbers);
                keep(); // a confirmed part never goes twice, whatever happens next
            }
        }
    }
    modem.CloseModem();
    if (failures.isEmpty())
        return {AlarmOutbox::Result::Delivered, QString()};
    return {AlarmOutbox::Result::Failed, failures.join(QStringLiteral("; "))};
}

} // namespace

NotifyAlarmSender::NotifyAlarmSender() : NotifyAlarmSender(Limits()) {}

NotifyAlarmSender::NotifyAlarmSender(const Limits &limits)
    : m_limits(limits), m_context(std::make_unique<QObject>())
{
    SmtpSender::GlobalInit();
    const QString folder = folderOf(limits.OutboxFolder.isEmpty() ? Globals::SettingsDir : limits.OutboxFolder);
    const Limits l = limits;
    m_email = std::make_unique<AlarmOutbox>(
        QStringLiteral("zav-email"), folder.isEmpty() ? QString() : EmailOutboxFile(folder), limits.QueueCapacity,
        limits.Retry,
        [l](AlarmOutbox::Entry &e, const std::atomic<bool> &stop, const AlarmOutbox::Keep &keep) {
            return sendEmail(l.Smtp, e, stop, keep);
        },
        m_context.get());
    m_sms = std::make_unique<AlarmOutbox>(
        QStringLiteral("zav-sms"), folder.isEmpty() ? QString() : SmsOutboxFile(folder), limits.QueueCapacity,
        limits.Retry,
        [l](AlarmOutbox::Entry &e, const std::atomic<bool> &stop, const AlarmOutbox::Keep &keep) {
            return sendSms(l, e, stop, keep);
        },
        m_context.get());
}

NotifyAlarmSender::~NotifyAlarmSender()
{
    // The workers are told to stop and joined; waiting alarms stay in their
    // files for the next start. Reports die with the context.
    m_sms.reset();
    m_email.reset();
}

QString NotifyAlarmSender::EmailOutboxFile(const QString &folder)
{
    return folderOf(folder) + QStringLiteral("AlarmOutboxEmail.json");
}

QString NotifyAlarmSender::SmsOutboxFile(const QString &folder)
{
    return folderOf(folder) + QStringLiteral("AlarmOutboxSms.json");
}

int NotifyAlarmSender::Waiting() const
{
    return m_email->Waiting() + m_sms->Waiting();
}

bool NotifyAlarmSender::refuse(const QString &what, const AlarmSendReport &report, const QString &reason)
{
    AppLog::WriteAlways(what + QStringLiteral(" not sent: ") + logText(reason));
    AlarmNotifiers::PostReport(m_context.get(), report, {false, reason});
    return false;
}

bool NotifyAlarmSender::add(AlarmOutbox &outbox, const QString &kind, AlarmOutbox::Entry entry)
{
    const QString what = entry.What;
    const AlarmSendReport report = entry.Report;
    if (outbox.Add(std::move(entry)))
        return true;
    return refuse(what, report,
                  QStringLiteral("dropped: %1 %2 already waiting to be sent").arg(outbox.Capacity()).arg(kind));
}

bool NotifyAlarmSender::SendAlarmEmail(int, const QString &recipients, const QString &subject,
                                       const QStringList &body, AlarmSendReport report)
{
    const AlarmEmail::Settings settings = AlarmEmail::ReadSettings(Globals::SettingsFile);
    const QDateTime date = QDateTime::currentDateTime();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const AlarmEmail::Message message = AlarmEmail::Compose(settings, recipients, subject, body, date, id);
    const QString what = QStringLiteral("Alarm e-mail \"%1\" to \"%2\"").arg(logText(subject), logText(recipients));
    const QString refusal = SmtpSender::Refusal(settings, message);
    if (!refusal.isEmpty())
        return refuse(what, report, refusal);
    // One bad address never keeps the alarm from the others.
    for (const QString &bad : message.Unusable)
        AppLog::WriteAlways(what + QStringLiteral(": recipient address \"%1\" is not usable, left out").arg(logText(bad)));

    AlarmOutbox::Entry e;
    e.What = what;
    e.Report = std::move(report);
    e.CreatedMs = date.toMSecsSinceEpoch();
    e.Data = QJsonObject{{QStringLiteral("recipients"), recipients},
                         {QStringLiteral("subject"), subject},
                         {QStringLiteral("body"), QJsonArray::fromStringList(body)},
                         {QStringLiteral("id"), message.MessageId}};
    return add(*m_email, QStringLiteral("e-mail"), std::move(e));
}

bool NotifyAlarmSender::SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report)
{
    const QString what = QStringLiteral("Alarm SMS \"%1\" to \"%2\"").arg(logText(text), logText(phone));
    QJsonArray numbers;
    for (const QString &number : SmsPdu::SplitNumbers(phone)) {
        // Stored numbers of any age are taken as the modem would take them;
        // only one without a digit is left out.
        if (!SmsPdu::NormaliseNumber(number).isEmpty())
            numbers.append(QJsonObject{{QStringLiteral("number"), number}});
        else
            AppLog::WriteAlways(what + QStringLiteral(": no digits in the phone number \"%1\", left out").arg(logText(number)));
    }
    if (numbers.isEmpty())
        return refuse(what, report, QStringLiteral("no phone number"));
    if (SmsPdu::SubmitLines(QStringLiteral("380"), text, 0).isEmpty())
        return refuse(what, report, QStringLiteral("the text is too long for one SMS message"));

    AlarmOutbox::Entry e;
    e.What = what;
    e.Report = std::move(report);
    e.Data = QJsonObject{{QStringLiteral("text"), text},
                         {QStringLiteral("ref"), SmsPdu::NextReference()},
                         {QStringLiteral("numbers"), numbers}};
    return add(*m_sms, QStringLiteral("SMS"), std::move(e));
}

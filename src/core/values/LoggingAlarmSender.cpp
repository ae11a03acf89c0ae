/*
 * Logs each alarm e-mail or SMS it is handed instead of sending it, then posts a failed outcome to
 * any report given and returns false.
 */
#include "LoggingAlarmSender.h"

#include "AlarmNotifiers.h"

#include "AppLog.h"

namespace {

// The log holds one line per event: line breaks inside a text become spaces.
QString oneLine(QString text)
{
    // The pair is replaced first, so a CR LF break becomes one space rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

QString LoggingAlarmSender::EmailLine(const QString &recipients, const QString &subject, const QStringList &body)
{
    // Body lines are joined with " | " so the log line keeps them apart.
    return oneLine(QStringLiteral("Alarm e-mail not sent (no e-mail sender): to \"%1\", subject \"%2\", body: %3")
                       .arg(recipients, subject, body.join(QStringLiteral(" | "))));
}

QString LoggingAlarmSender::SmsLine(const QString &phone, const QString &text)
{
    return oneLine(QStringLiteral("Alarm SMS not sent (no SMS sender): to \"%1\", text \"%2\"").arg(phone, text));
}

// The first parameter is ignored.
bool LoggingAlarmSender::SendAlarmEmail(int, const QString &recipients, const QString &subject,
                                        const QStringList &body, AlarmSendReport report)
{
    AppLog::WriteAlways(EmailLine(recipients, subject, body));
    // Null context: the report runs later on the application object's thread.
    AlarmNotifiers::PostReport(nullptr, report, {false, QStringLiteral("not sent: no e-mail sender")});
    return false;
}

bool LoggingAlarmSender::SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report)
{
    AppLog::WriteAlways(SmsLine(phone, text));
    AlarmNotifiers::PostReport(nullptr, report, {false, QStringLiteral("not sent: no SMS sender")});
    return false;
}

#pragma once

#include "model/ViewInterfaces.h"

// Stands in for the e-mail and SMS senders until the program has them: every
// alarm message handed over is written to the application log (whatever the
// event-logging option), so no announcement goes unnoticed. Nothing is sent,
// and the results and reports say so.
class LoggingAlarmSender : public IAlarmSender
{
public:
    bool SendAlarmEmail(int unused, const QString &recipients, const QString &subject,
                        const QStringList &body, AlarmSendReport report = {}) override;
    bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report = {}) override;

    // The log lines, composed apart for the tests.
    static QString EmailLine(const QString &recipients, const QString &subject, const QStringList &body);
    static QString SmsLine(const QString &phone, const QString &text);
};

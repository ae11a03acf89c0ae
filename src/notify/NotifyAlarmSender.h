#pragma once

#include "AlarmOutbox.h"
#include "SmtpSender.h"
#include "model/ViewInterfaces.h"

#include <QObject>

#include <memory>

// The program's alarm e-mail and SMS senders. Each call checks what it can on
// the caller's thread and hands the message to an outbox: e-mail go out one
// after the other over SMTP on one worker thread, SMS through the GSM modem
// on another. An alarm that fails is tried again until it arrives (see
// AlarmOutbox); every attempt is logged (failures with their reason,
// whatever the event-logging option). Create and destroy on the GUI thread.
class NotifyAlarmSender : public IAlarmSender
{
public:
    struct Limits
    {
        SmtpSender::Limits Smtp;
        AlarmOutbox::Schedule Retry;
        int QueueCapacity = 1000;  // messages waiting per sender; more are refused
        int PduModeReplyMs = 5000;
        int PromptMs = 5000;
        int SubmitReplyMs = 60000;
        // Where waiting alarms are kept; empty: the settings folder.
        QString OutboxFolder;
    };

    NotifyAlarmSender();
    explicit NotifyAlarmSender(const Limits &limits);
    ~NotifyAlarmSender() override;

    bool SendAlarmEmail(int unused, const QString &recipients, const QString &subject, const QStringList &body,
                        AlarmSendReport report = {}) override;
    bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report = {}) override;

    // Alarm messages not delivered yet, e-mail and SMS together.
    int Waiting() const;

    // The files of the waiting e-mail and SMS in folder.
    static QString EmailOutboxFile(const QString &folder);
    static QString SmsOutboxFile(const QString &folder);

private:
    // A message that will not be sent: logged, reported, false.
    bool refuse(const QString &what, const AlarmSendReport &report, const QString &reason);
    bool add(AlarmOutbox &outbox, const QString &kind, AlarmOutbox::Entry entry);

    const Limits m_limits;
    std::unique_ptr<QObject> m_context; // reports are delivered on its thread while it lives
    // Declared last: destroyed first, so their threads end before the rest goes.
    std::unique_ptr<AlarmOutbox> m_email;
    std::unique_ptr<AlarmOutbox> m_sms;
};

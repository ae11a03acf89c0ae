#pragma once

#include "SendQueue.h"
#include "SmtpSender.h"
#include "model/ViewInterfaces.h"

#include <QObject>

#include <memory>

// The program's alarm e-mail and SMS senders. Each call composes what it can
// on the caller's thread and queues the rest: e-mail go out one after the
// other over SMTP on one worker thread, SMS through the GSM modem on another.
// Every outcome is logged (failures with their reason, whatever the
// event-logging option) and reported to the caller on the GUI thread.
// Create and destroy on the GUI thread.
class NotifyAlarmSender : public IAlarmSender
{
public:
    struct Limits
    {
        SmtpSender::Limits Smtp;
        int QueueCapacity = 100;   // messages waiting per sender; more are dropped
        int PduModeReplyMs = 5000;
        int PromptMs = 5000;
        int SubmitReplyMs = 60000;
    };

    NotifyAlarmSender();
    explicit NotifyAlarmSender(const Limits &limits);
    ~NotifyAlarmSender() override;

    bool SendAlarmEmail(int unused, const QString &recipients, const QString &subject, const QStringList &body,
                        AlarmSendReport report = {}) override;
    bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report = {}) override;

private:
    void finish(const AlarmSendReport &report, const AlarmSendOutcome &outcome);
    // Logs a failure (always) and reports the outcome.
    void conclude(const QString &what, const AlarmSendReport &report, const AlarmSendOutcome &outcome);
    // A message that will not be sent: logged, reported, false.
    bool refuse(const QString &what, const AlarmSendReport &report, const QString &reason);
    // One delivery on a worker thread; stop is set when the program closes.
    using Delivery = std::function<AlarmSendOutcome(const std::atomic<bool> &stop)>;
    // Queues run, whose outcome is then concluded; a full queue refuses the message.
    bool enqueue(SendQueue &queue, const QString &kind, const QString &what, const AlarmSendReport &report,
                 Delivery run);

    const Limits m_limits;
    std::unique_ptr<QObject> m_context; // reports are delivered on its thread while it lives
    // Declared last: destroyed first, so their threads end before the rest goes.
    std::unique_ptr<SendQueue> m_email;
    std::unique_ptr<SendQueue> m_sms;
};

#pragma once

#include "AlarmEmail.h"
#include "model/ViewInterfaces.h"

#include <atomic>

// One SMTP delivery through libcurl: connects, authenticates when a user name
// is set, sends the message and reports how it ended. Blocks its thread for
// at most the time-outs; runs on the e-mail worker thread.
namespace SmtpSender {

// Each step is bounded, so one slow server cannot hold the queue for minutes.
struct Limits
{
    int ConnectTimeoutMs = 20000;  // up to the connection (and TLS) being made
    int ReplyTimeoutMs = 30000;    // each reply of the server (whole seconds)
    int TotalTimeoutMs = 60000;    // the whole message
};

// Makes libcurl ready; call once on the GUI thread before any other thread
// uses it. Further calls do nothing.
void GlobalInit();

// Why settings and message cannot be sent at all (no server, no recipient,
// an address that would break the envelope), or empty when they can.
QString Refusal(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message);

// stop, when set, ends the transfer early (the program is closing).
// unconfirmed, when given, tells whether a failure came after the whole
// message was handed over and before the server confirmed it (no reply in
// time, the connection lost, the program closing): the server may have
// stored it, so sending it again could deliver it twice.
AlarmSendOutcome Send(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message,
                      const Limits &limits, const std::atomic<bool> *stop = nullptr, bool *unconfirmed = nullptr);

} // namespace SmtpSender

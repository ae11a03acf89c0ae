#pragma once

#include "AlarmEmail.h"
#include "model/ViewInterfaces.h"

#include <atomic>

// One SMTP delivery through libcurl: connects, authenticates when a user name
// is set, sends the message and reports how it ended. Blocks its thread for
// at most the time-outs; runs on the e-mail worker thread.
namespace SmtpSender {

struct Limits
{
    int ConnectTimeoutMs = 20000;  // up to the server's greeting
    int TotalTimeoutMs = 120000;   // the whole message
};

// Makes libcurl ready; call once on the GUI thread before any other thread
// uses it. Further calls do nothing.
void GlobalInit();

// Why settings and message cannot be sent at all (no server, no recipient,
// an address that would break the envelope), or empty when they can.
QString Refusal(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message);

// stop, when set, ends the transfer early (the program is closing).
AlarmSendOutcome Send(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message,
                      const Limits &limits, const std::atomic<bool> *stop = nullptr);

} // namespace SmtpSender

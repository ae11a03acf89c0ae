#pragma once

#include "AlarmEmail.h"
#include "model/ViewInterfaces.h"

#include <atomic>
#include <functional>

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

// A message counts as sent only once the server has answered 250 to its
// end: until then it is the sender's, whatever the server may have kept.
// stop, when set, ends the transfer early (the program is closing).
// accepted, when given, is called on the calling thread as soon as that 250
// has come, before the connection is closed (its QUIT may take a while), so
// the caller can record the delivery at once. unconfirmed, when given, tells
// whether a failure came after the whole message was handed over and before
// the server's 250 (no reply in time, the connection lost, the program
// closing): the server may have kept it, so a second copy may arrive.
AlarmSendOutcome Send(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message,
                      const Limits &limits, const std::atomic<bool> *stop = nullptr, bool *unconfirmed = nullptr,
                      const std::function<void()> &accepted = {});

// libcurl's failure in words of what the server did, where libcurl names
// its own step ("DATA failed: 250", "Too large response headers: …");
// detail as libcurl wrote it. Empty when there is nothing to add.
QString ServerFault(const QString &detail);

} // namespace SmtpSender

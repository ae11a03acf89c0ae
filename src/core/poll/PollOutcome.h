#pragma once

#include "PollRequest.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <vector>

class TLChannel;

// What a Modbus worker hands back to the GUI thread for one request: the
// words of every channel read, or why the request failed.
struct PollOutcome
{
    enum Result : int {
        Reply = 0,
        PortError,        // RTU: the slot's port cannot be opened
        SocketError,      // TCP: bad port text, no context or no connection
        NoAnswer,         // a read failed: time-out, exception reply, broken answer
        AddressError,     // slave address outside what the transport can ask
        DescriptionError, // the request lacks its device, channel, register or slot
        InternalError,    // anything else that went wrong while serving it
        Cancelled,        // abandoned half-way because the worker is stopping
    };

    // Failures that come from the request itself (its address, description
    // or port), not from what the instrument did; logged once per episode.
    static bool IsRefusal(Result r)
    {
        return r == PortError || r == SocketError || r == AddressError || r == DescriptionError;
    }

    // One channel's own registers, in address order; the second word is 0
    // for a one-register channel.
    struct ChannelValue
    {
        TLChannel *channel = nullptr;
        quint16 words[2] = {0, 0};
    };

    PollRequest request;
    Result result = InternalError;
    QDateTime answerTime;             // when the (last) answer arrived
    std::vector<ChannelValue> values; // a reply: every channel of the request, in channel order
    int reads = 0;                    // function-3 reads it took
    QString detail;                   // why it failed, for the log (English)
    QString note;                     // a line for the event log about the device, written on the GUI thread

    bool ok() const { return result == Reply; }
};

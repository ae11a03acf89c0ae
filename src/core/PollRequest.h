#pragma once

#include "PollRing.h"

#include <QtGlobal>

class TLDevice;
class TLChannel;

// One request in a poll ring. The GUI thread fills it when a device or a
// channel is due; the transport worker serves it.
struct PollRequest
{
    // Modbus rings: what is read.
    enum Kind : qint32 { WholeDevice = 1, OneChannel = 2 };
    // File-import ring: who queued the device.
    enum FileFlag : qint32 { QueuedByTimer = 0, QueuedByImportButton = 1 };

    qint32 kind = 0;          // Kind, or FileFlag in the file-import ring
    qint32 valueCount = 0;    // whole device: its channel count; one channel: 1
    TLDevice *device = nullptr;
    TLChannel *channel = nullptr; // one channel: that channel; whole device: its first channel
};

inline constexpr std::size_t ModbusRingSize = 1024; // RTU and TCP
inline constexpr std::size_t FileRingSize = 32;

using ModbusPollRing = PollRing<PollRequest, ModbusRingSize>;
using FilePollRing = PollRing<PollRequest, FileRingSize>;

#pragma once

#include <QString>
#include <QStringList>

class TLChannel;
class TLDevice;

// One alarm e-mail as the notifiers hand it to the sender.
struct AlarmEmailMessage
{
    QString Recipients;
    QString Subject;
    QStringList Body; // one entry per line; an empty entry is an empty line
};

// Texts of the alarm notifiers, composed from the channel or device as it is
// when the notifier fires.
namespace AlarmMessages {

// The channel's e-mail for the event code it was started with (the code
// decides "Error started"/"Error ended" and the work-range line).
AlarmEmailMessage ChannelEmail(TLChannel &channel, int code);
// "ZAV_Error::domain:device:channel:value".
QString ChannelSms(const TLChannel &channel);

AlarmEmailMessage DeviceEmail(const TLDevice &device);
// "ZAV_Error_Dev::domain:device".
QString DeviceSms(const TLDevice &device);

// Key of the channel's settings section holding the wave file for code
// (AlarmHigh, AlarmLow, AlarmDamage), empty for codes that beep.
QString WaveKey(int code);

// The name of the domain the device belongs to.
QString DomainName(const TLDevice &device);

} // namespace AlarmMessages

/*
 * Composes the e-mail and SMS texts that the channel and device notifiers send, reading the
 * channel or device fields as they stand when called. Channel texts reach the device through the
 * channel, and the domain through DomainName. A channel without a device gets empty device and
 * domain parts. WaveKey maps an event code to the settings key of its sound file.
 */
#include "AlarmMessages.h"

#include "AlarmCodes.h"
#include "ValueTexts.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"

using ValueTexts::DateTimeToStr;
using ValueTexts::FloatToStr;

namespace AlarmMessages {

namespace {

// Separator line of 44 dashes between the heading, the status and the details.
const QString kRule = QString(44, QLatin1Char('-'));

QString subject(const QString &name)
{
    return QStringLiteral("Alarm notifiation: Dev=") + name;
}

} // namespace

// Falls back to the name stored in the device row when no domain object is linked.
QString DomainName(const TLDevice &device)
{
    // The domain object carries renames made since the device row was read.
    if (device.Domain)
        return device.Domain->GetName();
    return device.DomainName;
}

AlarmEmailMessage ChannelEmail(TLChannel &channel, int code)
{
    AlarmEmailMessage m;
    m.Recipients = channel.AlarmNotificationAddrEmail;
    m.Subject = subject(channel.NAME);

    const bool edge = AlarmCodes::IsEdgeAlarm(code);
    TLDevice *device = channel.GetDevice();
    QStringList &b = m.Body;
    // Read when the notifier fires: a value back in range (code 0, no active codes) gives "Error
    // ended"; an edge code or a remaining device code gives "Error started".
    b << (!channel.ActiveCodes.isEmpty() || edge ? QStringLiteral("Error started") : QStringLiteral("Error ended"));
    b << kRule;
    b << channel.StatusText;
    if (edge)
        b << QStringLiteral("Work range: (%1;%2)").arg(channel.WORKING_RANGE_LO).arg(channel.WORKING_RANGE_HI);
    b << kRule;
    // A trailing empty entry leaves a blank line in the body.
    b << QStringLiteral("Domain name: ") + (device ? DomainName(*device) : QString()) << QString();
    b << QStringLiteral("Device name: ") + (device ? device->NAME_SHORT : QString());
    b << QStringLiteral("Device Factory name: ") + (device ? device->GetTypeName() : QString());
    b << QStringLiteral("Device Factory number: ") + (device ? device->FACTORY_NUMB : QString()) << QString();
    b << QStringLiteral("Channel Full name: ") + channel.NAME;
    b << QStringLiteral("Factory name: ") + channel.NAME_SHORT;
    b << QStringLiteral("Factory number: ") + channel.FACTORY_NUMB << QString();
    b << QStringLiteral("Last request time: ") + DateTimeToStr(channel.LastRequestTime);
    b << QStringLiteral("Last value: ") + FloatToStr(channel.Value) << QString();
    b << QStringLiteral("Last time DB: ") + DateTimeToStr(channel.LastTimeDB);
    b << QStringLiteral("Last value DB: ") + FloatToStr(channel.LastValueDB);
    return m;
}

QString ChannelSms(const TLChannel &channel)
{
    const TLDevice *device = channel.GetDevice();
    // Without a device both parts are empty: a channel named Temp gives "ZAV_Error::::Temp:"
    // followed by its value.
    return QStringLiteral("ZAV_Error::") + (device ? DomainName(*device) : QString()) + QLatin1Char(':')
        + (device ? device->NAME_SHORT : QString()) + QLatin1Char(':') + channel.NAME + QLatin1Char(':')
        + FloatToStr(channel.Value);
}

AlarmEmailMessage DeviceEmail(const TLDevice &device)
{
    AlarmEmailMessage m;
    m.Recipients = device.AlarmEmail;
    m.Subject = subject(device.NAME);
    m.Body << QStringLiteral("Factory number: ") + device.FACTORY_NUMB << QStringLiteral("Full name: ") + device.NAME;
    return m;
}

QString DeviceSms(const TLDevice &device)
{
    return QStringLiteral("ZAV_Error_Dev::") + DomainName(device) + QLatin1Char(':') + device.NAME;
}

QString WaveKey(int code)
{
    switch (code) {
    case AlarmCodes::HighEdge: return QStringLiteral("AlarmHigh");
    case AlarmCodes::LowEdge: return QStringLiteral("AlarmLow");
    // Every device error is sounded with this code, so all of them share the damage sound.
    case AlarmCodes::LastDeviceError: return QStringLiteral("AlarmDamage");
    default: return QString();
    }
}

} // namespace AlarmMessages

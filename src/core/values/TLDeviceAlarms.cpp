// The device's alarm notifiers. The failure hand-back of a whole-device
// request starts the sound with the no-answer code; once the device has not
// answered past its retries (polled channel by channel: once none of the
// channels it polls has), it starts the e-mail and SMS timers, once until
// the device, or one of its channels, answers again.

#include "AlarmCodes.h"
#include "AlarmMessages.h"
#include "AlarmNotifiers.h"

#include "Globals.h"
#include "IniFile.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/ViewInterfaces.h"

#include <QTimer>

void TLDevice::OnSoundAlarmTimer()
{
    if (SoundAlarmTimer)
        SoundAlarmTimer->stop();
    QString file;
    if (!Globals::SettingsFile.isEmpty()) {
        const IniFile ini(Globals::SettingsFile);
        file = ini.readString(SettingsSection(), QStringLiteral("AlarmDamage"));
    }
    ISoundOutput *sound = AlarmNotifiers::Sound();
    if (!sound)
        return;
    if (!file.isEmpty())
        sound->PlayWave(AlarmNotifiers::WavePath(file));
    else if (AlarmCode == AlarmCodes::NoAnswer)
        sound->Beep(AlarmNotifiers::BeepFrequency, AlarmNotifiers::DeviceBeepMs);
}

void TLDevice::RaiseNoAnswerAlarm()
{
    if (NoAnswerAlarmRaised || IsRetired())
        return;
    NoAnswerAlarmRaised = true;
    AlarmCode = AlarmCodes::NoAnswer;
    if (AlarmNotificationEmail && EmailAlarmTimer && !EmailAlarmTimer->isActive())
        EmailAlarmTimer->start();
    if (AlarmNotificationSMS && SmsAlarmTimer && !SmsAlarmTimer->isActive())
        SmsAlarmTimer->start();
}

bool TLDevice::NoPolledChannelAnswers() const
{
    bool polled = false;
    for (const auto &channel : Channels) {
        // The channels Start() sets going.
        if (channel->Hide || !channel->DoRequest)
            continue;
        if (!channel->IsNotAnswering())
            return false;
        polled = true;
    }
    return polled;
}

void TLDevice::OnEmailAlarmTimer()
{
    if (EmailAlarmTimer)
        EmailAlarmTimer->stop();
    const AlarmEmailMessage m = AlarmMessages::DeviceEmail(*this);
    AlarmNotifiers::Sender().SendAlarmEmail(0, m.Recipients, m.Subject, m.Body);
}

void TLDevice::OnSmsAlarmTimer()
{
    if (SmsAlarmTimer)
        SmsAlarmTimer->stop();
    AlarmNotifiers::Sender().SendAlarmSms(AlarmSMS, AlarmMessages::DeviceSms(*this));
}

// The channel's alarm notifiers: one-shot timers started by the value
// pipeline and the failure hand-back, each announcing the code it was
// started with when it fires.

#include "AlarmMessages.h"
#include "AlarmNotifiers.h"

#include "Globals.h"
#include "IniFile.h"
#include "model/TLChannel.h"
#include "model/ViewInterfaces.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// A start while the timer waits gives no second announcement; the code the
// notifier will announce is the latest one.
void arm(LazyTimer &timer)
{
    if (!timer.isActive())
        timer.start();
}

} // namespace

void TLChannel::StartSoundAlarm(int code)
{
    SoundAlarmCode = code;
    AlarmCode = code;
    arm(SoundTimer);
}

void TLChannel::StartEmailAlarm(int code)
{
    EmailAlarmCode = code;
    AlarmCode = code;
    arm(EmailTimer);
}

void TLChannel::StartSmsAlarm(int code)
{
    SmsAlarmCode = code;
    AlarmCode = code;
    arm(SmsTimer);
}

void TLChannel::OnSoundAlarmTimer()
{
    SoundTimer.stop();
    // A start that set only AlarmCode (a failed request) leaves 0 here: the beep.
    const int code = SoundAlarmCode;
    SoundAlarmCode = 0;

    if (Globals::SettingsFile.isEmpty() || !QFileInfo::exists(Globals::SettingsFile))
        return;
    QString file;
    const QString key = AlarmMessages::WaveKey(code);
    if (!key.isEmpty()) {
        const IniFile ini(Globals::SettingsFile);
        file = ini.readString(SettingsSection(), key);
    }

    ISoundOutput *sound = AlarmNotifiers::Sound();
    if (!sound)
        return;
    if (file.isEmpty())
        sound->Beep(AlarmNotifiers::BeepFrequency, AlarmNotifiers::ChannelBeepMs);
    else
        sound->PlayWave(AlarmNotifiers::WavePath(file));
}

void TLChannel::OnEmailAlarmTimer()
{
    EmailTimer.stop();
    const AlarmEmailMessage m = AlarmMessages::ChannelEmail(*this, EmailAlarmCode);
    AlarmNotifiers::Sender().SendAlarmEmail(0, m.Recipients, m.Subject, m.Body);
}

void TLChannel::OnSmsAlarmTimer()
{
    SmsTimer.stop();
    AlarmNotifiers::Sender().SendAlarmSms(AlarmNotificationAddrSMS, AlarmMessages::ChannelSms(*this));
}

#include "TLChannel.h"

#include <QTimer>

// The channel's alarm notifiers. Each timer is one-shot: its handler turns
// it off first. The announcements themselves (wave file or beep, e-mail,
// SMS) come with the notifier work, which fills in these bodies.
void TLChannel::OnSoundAlarmTimer()
{
    SoundTimer->stop();
}

void TLChannel::OnEmailAlarmTimer()
{
    EmailTimer->stop();
}

void TLChannel::OnSmsAlarmTimer()
{
    SmsTimer->stop();
}

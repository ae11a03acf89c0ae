#pragma once

#include "model/ViewInterfaces.h"

#include <QString>

class QObject;
class ISoundOutput;

// What the channel and device notifiers share: where the sound and the
// messages go, and where a wave file named in the settings lies.
namespace AlarmNotifiers {

// The sound output of the current run, or null (no sound).
ISoundOutput *Sound();
// The sender of the current run; the logging stand-in when none is set, so
// an alarm message is never dropped unseen.
IAlarmSender &Sender();
// Hands outcome to report on the thread of context (the GUI thread when
// context is null: the application object's), after the current call has
// returned. Safe from any thread; nothing is delivered once context is gone.
void PostReport(QObject *context, const AlarmSendReport &report, const AlarmSendOutcome &outcome);
// A wave file path from the settings: relative paths lie in the sounds folder.
QString WavePath(const QString &file);

inline constexpr int BeepFrequency = 2500;
inline constexpr int ChannelBeepMs = 500;
inline constexpr int DeviceBeepMs = 300;

} // namespace AlarmNotifiers

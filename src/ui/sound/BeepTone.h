#pragma once

#include <QByteArray>

// The alarm beep as samples: a sine tone of the asked pitch and length,
// 16-bit signed mono at the given rate, little-endian, with short ramps at
// both ends so that the speaker does not click. Desktop bells have neither
// pitch nor length and are silent on many desktops, so the program makes
// its own tone.
namespace BeepTone {

constexpr int SampleRate = 48000;

// frequencyHz <= 0 or durationMs <= 0 gives no samples.
QByteArray Samples(int frequencyHz, int durationMs, int sampleRate = SampleRate);

} // namespace BeepTone

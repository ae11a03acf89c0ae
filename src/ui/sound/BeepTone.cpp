/*
 * Builds the beep's samples: a sine at 0.6 of full scale, two bytes per sample, with raised-cosine
 * fades at both ends.
 */
#include "BeepTone.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

QByteArray BeepTone::Samples(int frequencyHz, int durationMs, int sampleRate)
{
    if (frequencyHz <= 0 || durationMs <= 0 || sampleRate <= 0)
        return {};
    // At 48000 Hz and 200 ms: count = 9600 samples (19200 bytes), ramp = min(240, 2400) = 240
    // samples.
    const qint64 count = qint64(sampleRate) * durationMs / 1000;
    // 5 ms ramps, or a quarter of a very short tone.
    const qint64 ramp = std::max<qint64>(1, std::min<qint64>(sampleRate / 200, count / 4));
    const double amplitude = 0.6 * 32767;
    const double step = 2 * std::numbers::pi * frequencyHz / sampleRate;
    QByteArray out(count * 2, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    for (qint64 i = 0; i < count; ++i) {
        double gain = 1.0;
        const qint64 edge = std::min(i, count - 1 - i);
        if (edge < ramp)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * double(edge) / double(ramp));
        const auto v = qint16(std::lround(amplitude * gain * std::sin(step * double(i))));
        qToLittleEndian(v, p + 2 * i);
    }
    return out;
}

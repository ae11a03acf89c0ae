#pragma once

// A polling station's readings as its registers give them and as the
// program decodes them, for the tests and benchmarks of storing: channels in
// every register format the program reads (16-bit unsigned and signed,
// 32-bit signed and unsigned, float in each word and byte order, with and
// without decimals kept), decoded from register words by the program's own
// ValueDecoder. About one in 14 of the float channels' readings is what a
// plant's registers give and no arithmetic makes: NaN of either sign and of
// several payloads (a float's NaN widened keeps its payload), the
// infinities and -0 (a register reading -0, or a small negative value
// rounded to the decimals kept). A round of all channels holds several of
// them, of about ten bit patterns. Header only: its user links zav_core.

#include "model/Register.h"
#include "storage/MeasurementWriter.h"
#include "values/ValueDecoder.h"

#include <QDateTime>
#include <QtGlobal>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

class PlantValues
{
public:
    // How a channel's register holds its value.
    struct Format
    {
        int type;       // Register::Type*
        double divider; // a float: the decimals kept
        bool orderHi;
        bool intel;
        int words() const { return type == Register::TypeInt32 || type == Register::TypeUInt32 || type == Register::TypeFloat ? 2 : 1; }
    };

    // channels: how many (112: seven slaves of 16); seed: which stream.
    explicit PlantValues(int channels = 112, quint32 seed = 1) : m_channels(channels), m_state(seed ? seed : 1) {}

    int channels() const { return m_channels; }
    // Channel k's (from 0) format: the formats follow one another over the
    // channels, five of each eight a float.
    static const Format &FormatOf(int k) { return kFormats[size_t(k) % kFormats.size()]; }

    // One polling round as the registers give it: the words of each
    // channel, channel k (from 0) first.
    std::vector<std::array<quint16, 2>> rawRound()
    {
        std::vector<std::array<quint16, 2>> out;
        out.reserve(size_t(m_channels));
        for (int k = 0; k < m_channels; ++k)
            out.push_back(nextWords(k));
        return out;
    }

    // Channel k's words as the program decodes them.
    static double Decode(int k, const std::array<quint16, 2> &words)
    {
        const Format &f = FormatOf(k);
        return ValueDecoder::Decode(words.data(), f.type, f.divider, f.orderHi, f.intel).Value;
    }

    // One polling round decoded: a value for each channel, channel k first.
    std::vector<double> round()
    {
        std::vector<double> out;
        out.reserve(size_t(m_channels));
        for (int k = 0; k < m_channels; ++k)
            out.push_back(Decode(k, nextWords(k)));
        return out;
    }

    // Whether the value is one the engine's arithmetic cannot make.
    static bool IsSpecial(double x) { return !std::isfinite(x) || (x == 0.0 && std::signbit(x)); }

private:
    static constexpr std::array<Format, 8> kFormats{{
        {Register::TypeUInt16, 10, false, false},
        {Register::TypeFloat, 2, false, false},
        {Register::TypeInt16, 100, false, false},
        {Register::TypeFloat, 3, true, false},
        {Register::TypeInt32, 1000, false, true},
        {Register::TypeFloat, 1, false, true},
        {Register::TypeUInt32, 1000, true, false},
        {Register::TypeFloat, 0, true, true},
    }};

    // What a float register gives that is no ordinary number: NaNs of both
    // signs and several payloads, a signalling one among them, the
    // infinities and -0; the last is a small negative value that rounds to -0.
    static constexpr std::array<quint32, 12> kSpecialFloats{{
        0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0xFFC00000u, 0x7F800000u,
        0xFF800000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FA00000u, 0xFF812345u, 0xBA83126Fu, // -0.001f
    }};

    quint32 random()
    {
        // xorshift32: the same stream for the same seed on every machine.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    std::array<quint16, 2> nextWords(int k)
    {
        const Format &f = FormatOf(k);
        const quint32 r = random();
        quint32 raw = 0;
        switch (f.type) {
        case Register::TypeUInt16:
            raw = r % 60000u;
            break;
        case Register::TypeInt16:
            raw = quint32(quint16(qint16(int(r % 60000u) - 30000)));
            break;
        case Register::TypeInt32:
            raw = quint32(qint32(r % 2000000000u) - 1000000000);
            break;
        case Register::TypeUInt32:
            raw = r % 4000000000u;
            break;
        default:
            if (r % 14u == 3u)
                raw = kSpecialFloats[(r >> 8) % kSpecialFloats.size()];
            else
                raw = std::bit_cast<quint32>(float(double(int(r % 2000001u) - 1000000) / 997.0));
            break;
        }
        if (f.words() == 1)
            return {quint16(raw), 0};
        const auto [w0, w1] = ValueDecoder::SplitWords(raw, f.orderHi, f.intel);
        return {w0, w1};
    }

    int m_channels;
    quint32 m_state;
};

// What the poll road hands the writer for a plant's readings: each channel's
// value and, where a reading goes beyond the channel's edges, its edge
// episode, as a channel does it: asked to open at each reading beyond an
// edge (opened by the first), closed by the first reading within the edges
// or beyond the other one. NaN and -0 lie within them; an infinity never
// does, and no ordinary reading of PlantValues passes them. Channels are
// numbered from firstChannel on; device d (16 channels each, from 0) is read
// d * 7 ms after the round's time.
class PlantStream
{
public:
    static constexpr double kHigh = 1e7;
    static constexpr double kLow = -1e7;
    static constexpr quint16 kHighEdge = 32764;
    static constexpr quint16 kLowEdge = 32763;
    static constexpr int kPerDevice = 16;

    struct Episode
    {
        int channel = 0;
        int code = 0;
        QDateTime start;
        QDateTime end; // invalid while open
        float edge = 0;
    };

    explicit PlantStream(int channels = 112, quint32 seed = 1, int firstChannel = 1)
        : m_values(channels, seed), m_first(firstChannel), m_state(size_t(channels), 0), m_open(size_t(channels), -1)
    {
    }

    int channels() const { return m_values.channels(); }

    // One polling round at time t, in the order the channels hand it over.
    std::vector<MeasurementOp> round(const QDateTime &t)
    {
        std::vector<MeasurementOp> out;
        const std::vector<double> values = m_values.round();
        for (int k = 0; k < channels(); ++k) {
            const QDateTime at = t.addMSecs(qint64(k / kPerDevice) * 7);
            const int channel = m_first + k;
            MeasurementOp value;
            value.kind = MeasurementOp::Log;
            value.channel = channel;
            value.time = at;
            value.value = values[size_t(k)];
            out.push_back(value);
            const double v = values[size_t(k)];
            const int code = v > kHigh ? kHighEdge : v < kLow ? kLowEdge : 0;
            int &state = m_state[size_t(k)];
            if (code != 0) {
                if (state != code) {
                    if (state != 0)
                        out.push_back(close(k, at));
                    state = code;
                    m_open[size_t(k)] = int(m_episodes.size());
                    m_episodes.push_back({channel, code, at, QDateTime(), float(code == kHighEdge ? kHigh : kLow)});
                }
                MeasurementOp open;
                open.kind = MeasurementOp::AddError;
                open.channel = channel;
                open.code = quint16(code);
                open.time = at;
                open.edge = float(code == kHighEdge ? kHigh : kLow);
                out.push_back(open);
            } else if (state != 0) {
                out.push_back(close(k, at));
            }
        }
        return out;
    }

    // The episodes the rounds so far make, in the order they began.
    const std::vector<Episode> &episodes() const { return m_episodes; }

private:
    MeasurementOp close(int k, const QDateTime &at)
    {
        MeasurementOp op;
        op.kind = MeasurementOp::CloseError;
        op.channel = m_first + k;
        op.code = quint16(m_state[size_t(k)]);
        op.time = at;
        m_episodes[size_t(m_open[size_t(k)])].end = at;
        m_state[size_t(k)] = 0;
        m_open[size_t(k)] = -1;
        return op;
    }

    PlantValues m_values;
    int m_first;
    std::vector<int> m_state; // the edge code each channel is beyond, 0 within
    std::vector<int> m_open;  // its open episode in m_episodes, -1 none
    std::vector<Episode> m_episodes;
};

#pragma once

#include <QtGlobal>

#include <vector>

// How the registers of a request are read: each channel sits at its own
// register address and takes one or two registers by its storage type. The
// plan covers all of them with as few function-3 reads as possible, none
// longer than Modbus allows, and says where each channel's words lie in the
// buffer the reads fill one after the other. A device whose channels form one
// uniform block is one read, as before; a device whose channels leave gaps,
// mix one- and two-register types or need more than one read still gets
// every channel decoded from its own registers. A slave that refuses the
// gaps is read run by run instead (Span::Runs).
class ModbusReadPlan
{
public:
    static constexpr int MaxRegistersPerRead = 125; // function 3
    static constexpr int LastAddress = 0xFFFF;

    // One channel: its first register and how many registers it takes.
    struct Channel
    {
        int address = 0;
        int words = 1; // 1 or 2
    };

    // One function-3 read; its words land at buffer offset 'offset'.
    struct Read
    {
        int start = 0;
        int count = 0;
        int offset = 0;
    };

    // Merged: a read spans the gaps between channels when that saves a
    // read. Runs: a read covers only registers of channels, one run of
    // adjacent or overlapping channels, for slaves that answer a read over
    // registers they do not map with an exception.
    enum class Span { Merged, Runs };

    ModbusReadPlan() = default;
    // Channels in their own order; offsets come back in that order.
    explicit ModbusReadPlan(const std::vector<Channel> &channels, Span span = Span::Merged);

    // False for no channels, an address outside 0..65535, a channel past the
    // last register or a word count other than 1 or 2.
    bool isValid() const { return m_valid; }

    const std::vector<Read> &reads() const { return m_reads; }
    // Buffer offset of channel i's first word.
    int offsetOf(int channel) const { return m_offsets[std::size_t(channel)]; }
    int wordsOf(int channel) const { return m_words[std::size_t(channel)]; }
    int channelCount() const { return int(m_offsets.size()); }
    // Words all reads fill together.
    int bufferSize() const { return m_bufferSize; }

    // Channel i's two words from a filled buffer: its own registers, the
    // second 0 for a one-register channel.
    void wordsFor(int channel, const quint16 *buffer, quint16 out[2]) const;

private:
    std::vector<Read> m_reads;
    std::vector<int> m_offsets;
    std::vector<int> m_words;
    int m_bufferSize = 0;
    bool m_valid = false;
};

#include "ModbusReadPlan.h"

#include <algorithm>
#include <numeric>

ModbusReadPlan::ModbusReadPlan(const std::vector<Channel> &channels, Span span)
{
    if (channels.empty())
        return;
    for (const Channel &c : channels)
        if (c.address < 0 || (c.words != 1 && c.words != 2) || c.address + c.words - 1 > LastAddress)
            return;

    // Greedy over the channels in address order: a read grows while it stays
    // within the function-3 limit (and, for runs, while the channel touches
    // it), else the next one starts. This gives the fewest reads that cover
    // every channel whole.
    std::vector<int> order(channels.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return channels[std::size_t(a)].address < channels[std::size_t(b)].address; });

    std::vector<int> readOf(channels.size(), -1);
    for (int index : order) {
        const Channel &c = channels[std::size_t(index)];
        const int end = c.address + c.words; // one past the channel's last register
        if (!m_reads.empty()) {
            Read &last = m_reads.back();
            const int lastEnd = last.start + last.count;
            const int newEnd = std::max(lastEnd, end);
            const bool touches = c.address <= lastEnd;
            if (newEnd - last.start <= MaxRegistersPerRead && (span == Span::Merged || touches)) {
                last.count = newEnd - last.start;
                readOf[std::size_t(index)] = int(m_reads.size()) - 1;
                continue;
            }
        }
        m_reads.push_back(Read{c.address, c.words, 0});
        readOf[std::size_t(index)] = int(m_reads.size()) - 1;
    }

    int offset = 0;
    for (Read &r : m_reads) {
        r.offset = offset;
        offset += r.count;
    }
    m_bufferSize = offset;

    m_offsets.resize(channels.size());
    m_words.resize(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Read &r = m_reads[std::size_t(readOf[i])];
        m_offsets[i] = r.offset + (channels[i].address - r.start);
        m_words[i] = channels[i].words;
    }
    m_valid = true;
}

void ModbusReadPlan::wordsFor(int channel, const quint16 *buffer, quint16 out[2]) const
{
    const int offset = offsetOf(channel);
    out[0] = buffer[offset];
    out[1] = wordsOf(channel) == 2 ? buffer[offset + 1] : quint16(0);
}

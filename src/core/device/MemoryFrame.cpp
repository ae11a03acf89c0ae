/*
 * Builds and parses device-memory frames with no I/O. RecordsPerFrame sizes a frame to the
 * description's buffer and the RTU limit, Request encodes a function 3 read whose address is 299
 * plus the record number, and ParseFrame splits a reply's data part into records, whose six stamp
 * bytes become a local time through RecordTime.
 */
#include "MemoryFrame.h"

#include "LocalClock.h"

#include <algorithm>

namespace {

// One RTU frame holds 256 bytes: slave, function, count, data, CRC.
constexpr int MaxFrameData = 256 - 5;
// Record n is read at register address n + 299.
constexpr int FirstRecordAddress = 299;

} // namespace

namespace MemoryFrame {

// For example, buffSize 64 with 4 channels of 2 bytes: the record is 14 bytes, (64 - 5) / 14 = 4
// and 251 / 14 = 17, so 4 records per frame.
int RecordsPerFrame(int buffSize, int channels, int valueSize)
{
    if (buffSize < 6 || channels < 1 || valueSize < 1)
        return 0;
    const int record = RecordSize(channels, valueSize);
    return std::min((buffSize - 5) / record, MaxFrameData / record);
}

QByteArray Request(int slave, int firstRecord, int records)
{
    // Address and count are sent big-endian; for example, first record 1 gives address 300, bytes
    // 0x01 0x2C.
    const int address = firstRecord + FirstRecordAddress;
    QByteArray request(6, '\0');
    request[0] = char(slave & 0xFF);
    request[1] = char(0x03);
    request[2] = char((address >> 8) & 0xFF);
    request[3] = char(address & 0xFF);
    request[4] = char((records >> 8) & 0xFF);
    request[5] = char(records & 0xFF);
    return request;
}

QDateTime RecordTime(int year, int month, int day, int hour, int minute, int second)
{
    // The device's clock as it reads, also in an hour local time skips.
    return LocalClock::At(QDate(year, month, day), QTime(hour, minute, second, 0));
}

QList<Record> ParseFrame(const QByteArray &data, int channels, int valueSize)
{
    QList<Record> records;
    if (channels < 1 || (valueSize != 2 && valueSize != 4))
        return records;
    const int size = RecordSize(channels, valueSize);
    const auto *bytes = reinterpret_cast<const quint8 *>(data.constData());
    for (int offset = 0; offset + size <= data.size(); offset += size) {
        const quint8 *r = bytes + offset;
        Record record;
        std::copy(r, r + 6, record.stamp.begin());
        // A year byte of 0xFF or 0x99 marks an empty slot: its stamp is kept, but no time or
        // values are parsed.
        if (r[0] == 0xFF || r[0] == 0x99) {
            record.empty = true;
            records.append(record);
            continue;
        }
        record.time = RecordTime(2000 + r[0], r[1], r[2], r[3], r[4], r[5]);
        record.validTime = record.time.isValid();
        for (int j = 0; j < channels; ++j) {
            const quint8 *v = r + 6 + j * valueSize;
            // Values are big-endian words; a 4-byte value yields two words in order, a 2-byte
            // value a zero second word.
            std::array<quint16, 2> w{quint16((v[0] << 8) | v[1]), 0};
            if (valueSize == 4)
                w[1] = quint16((v[2] << 8) | v[3]);
            record.words.append(w);
        }
        records.append(record);
    }
    return records;
}

} // namespace MemoryFrame

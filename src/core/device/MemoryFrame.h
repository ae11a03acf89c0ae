#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QtGlobal>

#include <array>

// The device-memory frames: a function 3 request whose address is 299 + the
// first record number and whose count counts records, answered by a frame
// of whole records with a byte count of one byte and an RTU checksum. Pure
// functions over bytes; ModbusExchange sends the request and checks the
// reply.

namespace MemoryFrame {

// Bytes of a record: the time stamp (6) and the channels' values.
constexpr int RecordSize(int channels, int valueSize) { return 6 + channels * valueSize; }

// Records per frame: (buffSize - 5) / record size, kept so that the reply
// (3 header bytes, the records, 2 CRC bytes) fits one 256-byte RTU frame and
// its one-byte count. 0 when not even one record fits, or the description
// is unusable (buffSize below 6, no channels).
int RecordsPerFrame(int buffSize, int channels, int valueSize);

// The 6 request bytes (the CRC is appended when it is sent).
QByteArray Request(int slave, int firstRecord, int records);

// How a frame's exchange ended, as the reader tells the operator. Refused:
// the device answered with an exception.
enum class Check { Ok, NoAnswer, BadSlave, BadFunction, BadSize, BadCrc, Refused };

struct Record
{
    bool empty = false;      // year byte 0xFF or 0x99: nothing recorded
    bool validTime = false;  // a real date and time
    QDateTime time;
    // Per channel the two register words (the second 0 for 2-byte values).
    QList<std::array<quint16, 2>> words;
    std::array<quint8, 6> stamp{}; // raw time bytes, for messages
};

// The records of the data part of a frame (byte count bytes after the
// header); a trailing part shorter than a record is ignored.
QList<Record> ParseFrame(const QByteArray &data, int channels, int valueSize);

// Local date and time from the record's fields (year as 2000 + byte); an
// invalid QDateTime when any field is out of range.
QDateTime RecordTime(int year, int month, int day, int hour, int minute, int second);

} // namespace MemoryFrame

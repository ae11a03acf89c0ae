#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

// What one serial line remembers from one exchange to the next. Modbus RTU
// carries no transaction id: a slave that answers after the master gave up
// sends a frame that fits the next request to the same unit as well as its
// own. So after a request whose answer was not taken the line owes a quiet
// time, and the unit asked owes its answer: the next request goes out only
// once the line was quiet that long and, to that unit, once its late answer
// came or its horizon passed. A slave serves its line in turn, so a unit's
// late frames answer its unanswered requests oldest first; the lateness a
// unit has shown so stretches its horizon from then on. Past the horizon an
// unanswered request is still doubted for as long again: the next frame of
// its unit is taken only once the unit had time to send one more behind it
// (see ModbusExchange). ModbusExchange reads and keeps it; the port slot
// holds one per line.
//
// Guarded by the port slot's lock, as every exchange on the line is.
struct RtuLine
{
    // A request whose answer never came, in the order sent (steady clock, ms).
    struct Owed
    {
        int unit = 0;
        qint64 sentMs = 0;
        qint64 untilMs = 0; // the unit's next request waits till then, or till this answer came
        qint64 doubtMs = 0; // till then a frame of the unit may still be this answer
    };

    qint64 quietFromMs = 0; // when the unanswered exchange ended, or the last byte read away
    int quietMs = 0;        // > 0: the line must be quiet this long before the next request
    QList<Owed> owed;
    QHash<int, int> lateMs; // per unit, the latest a late answer of it came after its request

    void Clear()
    {
        quietFromMs = 0;
        quietMs = 0;
        owed.clear();
        lateMs.clear();
    }
};

#pragma once

#include <QList>
#include <QtGlobal>

// What one serial line remembers from one exchange to the next. Modbus RTU
// carries no transaction id: a slave that answers after the master gave up
// sends a frame that fits the next request to the same unit as well as its
// own. So after a request whose answer was not taken the line owes a quiet
// time, and the unit asked owes its answer until a horizon: the next
// request goes out only once the line was quiet that long (and, to that
// unit, once its late answer came or the horizon passed). ModbusExchange
// reads and keeps it; the port slot holds one per line.
//
// Guarded by the port slot's lock, as every exchange on the line is.
struct RtuLine
{
    // A unit asked whose answer never came, and till when it may still come
    // (steady clock, ms).
    struct Owed
    {
        int unit = 0;
        qint64 untilMs = 0;
    };

    qint64 quietFromMs = 0; // when the unanswered exchange ended, or the last byte read away
    int quietMs = 0;        // > 0: the line must be quiet this long before the next request
    QList<Owed> owed;

    void Clear()
    {
        quietFromMs = 0;
        quietMs = 0;
        owed.clear();
    }
};

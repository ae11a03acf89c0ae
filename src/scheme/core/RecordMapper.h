#pragma once

#include "ComponentRecord.h"

#include <QStringList>

class QImage;
class QObject;

// Maps component records to and from controls through their Qt properties,
// by the class tables of SchemeClasses (see there for the property names and
// types). A control carries each stored property as a declared Q_PROPERTY or
// as a dynamic property; a property the control has neither of is skipped.
class RecordMapper
{
public:
    // Applies a record to a control of its class, in the class's load order.
    // A property the record leaves out keeps the value the control has (its
    // constructor's). An unknown path is skipped (the reader has already
    // stepped over its value by its tag); a value of the wrong kind, an
    // unknown name or a colour without a QColor is skipped too. Each skipped
    // entry is written to the application log and, when notes is given,
    // added to it. False when the record's class has no table.
    static bool Apply(const ComponentRecord &record, QObject &control, QStringList *notes = nullptr);

    // The record of a control of class className: every stored property of
    // its class, in class order, whatever its value (a value equal to a
    // declared default is written too, so it survives a reload). An empty
    // record (class name only) when the class has no table.
    static ComponentRecord Capture(const QObject &control, const QString &className);

    // A picture as stored: the format's name as a short string, then the
    // image file's bytes (PNG). A null image gives an empty payload.
    static QByteArray PicturePayload(const QImage &image);
    // The image of a payload; a null image when it cannot be decoded.
    static QImage PictureFromPayload(const QByteArray &payload);
};

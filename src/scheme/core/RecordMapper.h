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
    // added to it; a picture whose data cannot be decoded also goes to
    // unreadable (its path). False when the record's class has no table.
    //
    // The control keeps the record as it was read: see Capture.
    static bool Apply(const ComponentRecord &record, QObject &control, QStringList *notes = nullptr,
                      QStringList *unreadable = nullptr);

    // The record of a control of class className: the stored properties of
    // its class, in class order, leaving out each whose value equals its
    // declared default (and an empty picture), as the class library's
    // writer does; reading such a record leaves them at the constructor's
    // values. An empty record (class name only) when the class has no table.
    //
    // What the program cannot show it keeps. A control made from a record
    // (Apply) whose stored properties are still as that record left them
    // gives the record back as it was read, byte for byte. Once one changed,
    // the changed ones are written as they are now, and every other one as
    // the record held it: a picture that could not be decoded, a colour or
    // a value the control could not take, an unchanged picture without
    // encoding it again; the record's entries of properties the class does
    // not know follow at the end. The geometry an alignment gives a control
    // is not a change. A record its page could not read whole keeps its
    // bytes (ComponentRecord::unread) either way.
    static ComponentRecord Capture(const QObject &control, const QString &className);

    // For a step of the program's own that sets stored properties without
    // the operator (a rebinding sets the hint): AsRead before it names
    // those of paths still as the record was read, Settle after it makes
    // them count as read again. Nothing for a control not made from a record.
    static QStringList AsRead(const QObject &control, const QString &className, const QStringList &paths);
    static void Settle(QObject &control, const QString &className, const QStringList &paths);

    // A picture as stored: the format's name as a short string, then the
    // image file's bytes (PNG). A null image gives an empty payload.
    static QByteArray PicturePayload(const QImage &image);
    // The image of a payload: ours, or a graphic class's name followed by its
    // data, a bitmap's with its 4-byte length first. A null image when it
    // cannot be decoded.
    static QImage PictureFromPayload(const QByteArray &payload);
};

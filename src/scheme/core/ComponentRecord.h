#pragma once

#include "ValueCodec.h"

#include <QString>

#include <optional>
#include <vector>

class QIODevice;

// One control of a scheme page as stored: its class name, its object name
// (empty for scheme controls) and its property entries, then two 0 bytes (end
// of properties, end of children). Page files, the undo journal and the
// duplicate scratch file are plain sequences of these.
struct ComponentRecord
{
    QString className;
    QString name;
    std::vector<RecordEntry> entries;
    // A record of a page that could not be read whole keeps its bytes from
    // where it starts to where the page's next record starts (or to the
    // page's end): they are written back in its place as they are while its
    // class, name and entries are still those read from them
    // (UnreadIntact), so a save never drops what could not be read.
    QByteArray unread = {};

    enum class ReadStatus {
        Ok,     // one whole record read
        End,    // no record starts here: end of data, or it ends inside the class name
        Broken, // a record starts here but cannot be read; out holds what was read
    };

    // Reads the record at pos and moves pos past it. On Broken, pos is where
    // reading stopped and error (when given) says why.
    static ReadStatus Read(const QByteArray &data, qsizetype &pos, ComponentRecord &out, QString *error = nullptr);
    // The record's bytes, entries in their order, written by the writer's
    // rules, each value that still holds its stored bytes as those; a record
    // with its unread bytes intact as those.
    QByteArray Write() const;
    void WriteTo(QByteArray &out) const;
    // Whether unread still reads as this record: nothing changed it since.
    bool UnreadIntact() const;

    // The class name of the record at pos (length byte and name), without
    // consuming it; none when the data end before or inside the name.
    static std::optional<QString> PeekClassName(const QByteArray &data, qsizetype pos);
    // The same on a device; its position is restored.
    static std::optional<QString> PeekClassName(QIODevice &device);

    const RecordEntry *find(const QString &path) const;

    bool operator==(const ComponentRecord &other) const = default;
};

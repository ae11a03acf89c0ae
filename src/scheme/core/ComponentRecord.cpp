/*
 * Reads and writes one stored control record through RecordReader and RecordWriter: a
 * length-prefixed class name, a length-prefixed object name, the property entries, then a byte
 * that must be zero where children would start. Read peeks the class name first, so data that run
 * out there count as End rather than Broken. WriteTo writes a record's unread bytes unchanged
 * whenever they still read back as the same class, name and entries, and otherwise writes the
 * fields afresh.
 */
#include "ComponentRecord.h"

#include <QIODevice>

ComponentRecord::ReadStatus ComponentRecord::Read(const QByteArray &data, qsizetype &pos, ComponentRecord &out,
                                                  QString *error)
{
    // out is reset first, so neither End nor Broken leaves fields from an earlier record behind.
    out = ComponentRecord();
    const std::optional<QString> cls = PeekClassName(data, pos);
    if (!cls)
        return ReadStatus::End;

    RecordReader r(data, pos);
    QString ignored;
    // The class name was already taken by PeekClassName; this read only moves the reader past it.
    r.readShortName(ignored);
    out.className = *cls;
    quint8 end = 0;
    const bool ok = r.readShortName(out.name) && r.readEntries(out.entries) && r.readByte(end);
    // The reported position is the byte just read, the one that should have been zero.
    if (ok && end != 0) {
        // Scheme controls never stream children; a record that has them is
        // not one we wrote or can place.
        if (error)
            *error = QStringLiteral("child records at byte %1").arg(r.pos() - 1);
        // On both Broken paths pos moves to where reading stopped.
        pos = r.pos();
        return ReadStatus::Broken;
    }
    pos = r.pos();
    if (!ok) {
        if (error)
            *error = r.error();
        return ReadStatus::Broken;
    }
    return ReadStatus::Ok;
}

bool ComponentRecord::UnreadIntact() const
{
    // A record without unread bytes never counts as intact, so WriteTo writes it field by field.
    if (unread.isEmpty())
        return false;
    qsizetype pos = 0;
    ComponentRecord back;
    // A Broken read still counts when what it yields equals this record, so bytes that never read
    // whole are kept for as long as nothing is edited.
    return Read(unread, pos, back) != ReadStatus::End && back.className == className && back.name == name &&
           back.entries == entries;
}

void ComponentRecord::WriteTo(QByteArray &out) const
{
    if (UnreadIntact()) {
        out.append(unread);
        return;
    }
    RecordWriter w(out);
    w.writeShortName(className);
    w.writeShortName(name);
    for (const RecordEntry &e : entries) {
        const qsizetype mark = out.size();
        // The mark lets a failed entry be cut back out whole; an entry with an empty path is cut
        // out the same way after it has been written.
        if (!w.writeShortName(e.path) || e.path.isEmpty() || !w.writeValue(e.value))
            out.truncate(mark); // an entry the format cannot hold is left out whole
    }
    // The first zero ends the properties and the second ends the children.
    w.writeByte(0);
    w.writeByte(0);
}

QByteArray ComponentRecord::Write() const
{
    QByteArray out;
    WriteTo(out);
    return out;
}

std::optional<QString> ComponentRecord::PeekClassName(const QByteArray &data, qsizetype pos)
{
    if (pos < 0 || pos >= data.size())
        return std::nullopt;
    // The first byte is the name's length, 0 to 255; a length that reaches past the data's end
    // means the name is cut off and yields none.
    const qsizetype n = quint8(data[pos]);
    if (n > data.size() - pos - 1)
        return std::nullopt;
    return QString::fromUtf8(data.constData() + pos + 1, n);
}

std::optional<QString> ComponentRecord::PeekClassName(QIODevice &device)
{
    // The start position is kept so that the device is sought back whether or not the name could
    // be read.
    const qint64 p = device.pos();
    std::optional<QString> result;
    char n = 0;
    if (device.getChar(&n)) {
        const QByteArray name = device.read(quint8(n));
        if (name.size() == quint8(n))
            result = QString::fromUtf8(name);
    }
    device.seek(p);
    return result;
}

const RecordEntry *ComponentRecord::find(const QString &path) const
{
    // When a path appears more than once, the first entry is the one returned.
    for (const RecordEntry &e : entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

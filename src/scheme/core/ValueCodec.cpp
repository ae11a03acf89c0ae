/*
 * Reads and writes the tagged value encoding of component records, and gives back a record's own
 * bytes when nothing in it changed. RecordReader walks a borrowed buffer, failing with a message
 * rather than reading past its end or nesting past MaxDepth. Its public readValue, and readEntries
 * for top-level entries, re-encode each value through RecordWriter and keep the original bytes in
 * stored when the result differs. RecordWriter::writeValue first asks StillHolds whether those
 * bytes still decode to the value, and only otherwise applies its own rules, which cover fewer
 * tags than the reader.
 */
#include "ValueCodec.h"

#include "IniFile.h"

#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------- RecordValue

bool RecordValue::isInteger() const
{
    // Currency also fills integer but is not counted as an integer here.
    return tag == ValueTag::Int8 || tag == ValueTag::Int16 || tag == ValueTag::Int32 || tag == ValueTag::Int64;
}

bool RecordValue::isText() const
{
    // Ident is not counted as text, although it is also carried in text.
    return tag == ValueTag::String || tag == ValueTag::LString || tag == ValueTag::WString
           || tag == ValueTag::Utf8String;
}

RecordValue RecordValue::Integer(qint64 v)
{
    RecordValue r;
    // Picks the smallest tag that holds v: 127 is Int8, 200 and -129 are Int16, 40000 is Int32,
    // 2147483648 is Int64.
    r.tag = v >= -128 && v <= 127           ? ValueTag::Int8
            : v >= -32768 && v <= 32767     ? ValueTag::Int16
            : v >= INT32_MIN && v <= INT32_MAX ? ValueTag::Int32
                                            : ValueTag::Int64;
    r.integer = v;
    return r;
}

RecordValue RecordValue::Text(const QString &v)
{
    RecordValue r;
    // Uses the same tag writeText would pick, so a value made here is written back with that tag.
    r.tag = RecordWriter::textTag(v);
    r.text = v;
    return r;
}

RecordValue RecordValue::Identifier(const QString &v)
{
    RecordValue r;
    r.tag = ValueTag::Ident;
    r.text = v;
    return r;
}

RecordValue RecordValue::Bool(bool v)
{
    RecordValue r;
    r.tag = v ? ValueTag::True : ValueTag::False;
    return r;
}

RecordValue RecordValue::Binary(const QByteArray &v)
{
    RecordValue r;
    r.tag = ValueTag::Binary;
    r.bytes = v;
    return r;
}

RecordValue RecordValue::SetOf(const QStringList &v)
{
    RecordValue r;
    r.tag = ValueTag::Set;
    r.names = v;
    return r;
}

bool RecordValue::operator==(const RecordValue &o) const
{
    // Two NaN reals count as equal, so a value read with NaN still equals its own re-read copy in
    // StillHolds; stored is not compared.
    return tag == o.tag && integer == o.integer && (real == o.real || (std::isnan(real) && std::isnan(o.real)))
           && text == o.text && bytes == o.bytes && names == o.names && items == o.items
           && collection == o.collection;
}

bool RecordEntry::operator==(const RecordEntry &o) const
{
    return path == o.path && value == o.value;
}

// --------------------------------------------------------------- RecordReader

RecordReader::RecordReader(const QByteArray &data, qsizetype pos) : m_data(data)
{
    seek(pos);
}

bool RecordReader::fail(const QString &why)
{
    // Only the first failure is kept, with the position where it happened; callers that fail in
    // turn while unwinding add nothing.
    if (m_error.isEmpty())
        m_error = why + QStringLiteral(" at byte %1").arg(m_pos);
    return false;
}

bool RecordReader::readByte(quint8 &b)
{
    if (m_pos >= m_data.size())
        return fail(QStringLiteral("unexpected end of data"));
    b = quint8(m_data[m_pos++]);
    return true;
}

bool RecordReader::readBytes(qsizetype n, QByteArray &out)
{
    // The length is checked before the buffer is made.
    if (n < 0 || n > remaining())
        return fail(QStringLiteral("length %1 beyond the %2 bytes left").arg(n).arg(remaining()));
    out = m_data.mid(m_pos, n);
    m_pos += n;
    return true;
}

template <typename T> bool RecordReader::readLE(T &v)
{
    if (remaining() < qsizetype(sizeof(T)))
        return fail(QStringLiteral("unexpected end of data"));
    v = qFromLittleEndian<T>(m_data.constData() + m_pos);
    m_pos += sizeof(T);
    return true;
}

bool RecordReader::readShortBytes(QByteArray &out)
{
    quint8 n = 0;
    // The length byte allows 0 to 255 bytes; readBytes checks it against the bytes left.
    return readByte(n) && readBytes(n, out);
}

bool RecordReader::readShortName(QString &out)
{
    QByteArray b;
    if (!readShortBytes(b))
        return false;
    out = QString::fromUtf8(b);
    return true;
}

QString RecordReader::decodeAnsi(const QByteArray &bytes)
{
    return IniFile::decode(bytes);
}

double RecordReader::decodeExtended(const uchar *p)
{
    // Bytes 0..7 are the 64-bit mantissa with an explicit integer bit; bytes 8..9 hold the sign in
    // bit 15 and a 15-bit exponent biased by 16383.
    const quint64 mantissa = qFromLittleEndian<quint64>(p);
    const quint16 se = qFromLittleEndian<quint16>(p + 8);
    const bool negative = se & 0x8000;
    const int exponent = se & 0x7FFF;
    double v;
    if (exponent == 0x7FFF) {
        // Infinity when only the integer bit is set, else not a number.
        v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::quiet_NaN();
    } else if (exponent == 0 && mantissa == 0) {
        v = 0;
    } else {
        // The integer bit is explicit: value = mantissa * 2^(e - 16383 - 63).
        // Denormals (exponent 0) use the exponent of 1.
        const int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
        // Example: 1.0 has mantissa 0x8000000000000000 and exponent 16383, so e is -63 and 2^63 *
        // 2^-63 = 1. Exponents outside double's range make ldexp give infinity or zero.
        v = std::ldexp(double(mantissa), e);
    }
    return negative ? -v : v;
}

bool RecordReader::readValue(RecordValue &out)
{
    // The start is kept so keepStored can slice exactly this value's bytes.
    const qsizetype start = m_pos;
    if (!readValue(out, 0))
        return false;
    keepStored(out, start);
    return true;
}

void RecordReader::keepStored(RecordValue &out, qsizetype start) const
{
    // Binary data is written the one way there is; skipping it keeps a
    // picture from being held twice.
    if (out.tag == ValueTag::Binary)
        return;
    const QByteArrayView read = QByteArrayView(m_data).sliced(start, m_pos - start);
    QByteArray rules;
    // Example: an integer 5 stored under Int32 is five bytes, while the writer gives Int8 in two,
    // so the five are kept. Tags the writer refuses, such as Double or Collection, are always
    // kept.
    if (!RecordWriter(rules).writeValue(out) || QByteArrayView(rules) != read)
        out.stored = read.toByteArray();
}

bool RecordReader::StillHolds(const RecordValue &v)
{
    // Nothing stored means the writer's rules apply.
    if (v.stored.isEmpty())
        return false;
    RecordReader r(v.stored);
    RecordValue back;
    // The bytes must decode to exactly one value that uses all of them and still equals v; an
    // edited value fails the comparison and is written by the rules.
    return r.readValue(back, 0) && r.atEnd() && back == v;
}

bool RecordReader::readEntries(std::vector<RecordEntry> &out, int depth)
{
    for (;;) {
        quint8 n = 0;
        if (!readByte(n))
            return false;
        // A zero path length ends the entries, so a path has 1 to 255 bytes.
        if (n == 0)
            return true;
        RecordEntry e;
        QByteArray path;
        if (!readBytes(n, path))
            return false;
        e.path = QString::fromUtf8(path);
        const qsizetype start = m_pos;
        if (!readValue(e.value, depth))
            return false;
        // Only a property's own value: values inside lists and collection
        // items go back with it.
        if (depth == 0)
            keepStored(e.value, start);
        out.push_back(std::move(e));
    }
}

bool RecordReader::readValue(RecordValue &out, int depth)
{
    // Depth 0 is a top-level value, so a value nested 33 levels deep is refused.
    if (depth > MaxDepth)
        return fail(QStringLiteral("values nested deeper than %1").arg(MaxDepth));
    quint8 tag = 0;
    if (!readByte(tag))
        return false;
    // Reset so no member from an earlier use of out survives; an unknown tag goes through the
    // switch to the failure at its end.
    out = RecordValue();
    out.tag = ValueTag(tag);
    switch (out.tag) {
    case ValueTag::Null:
    case ValueTag::False:
    case ValueTag::True:
    case ValueTag::Nil:
        return true;
    case ValueTag::List:
        for (;;) {
            if (atEnd())
                return fail(QStringLiteral("list without its end"));
            // The next byte is looked at before it is consumed: a 0 ends the list, so a Null can
            // never be a list item.
            if (quint8(m_data[m_pos]) == 0) {
                ++m_pos;
                return true;
            }
            RecordValue item;
            if (!readValue(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
        }
    case ValueTag::Int8: {
        qint8 v = 0;
        if (!readLE(v))
            return false;
        // Each integer width is sign-extended into the 64-bit integer member.
        out.integer = v;
        return true;
    }
    case ValueTag::Int16: {
        qint16 v = 0;
        if (!readLE(v))
            return false;
        out.integer = v;
        return true;
    }
    case ValueTag::Int32: {
        qint32 v = 0;
        if (!readLE(v))
            return false;
        out.integer = v;
        return true;
    }
    case ValueTag::Int64: {
        qint64 v = 0;
        if (!readLE(v))
            return false;
        out.integer = v;
        return true;
    }
    case ValueTag::Extended: {
        QByteArray b;
        if (!readBytes(10, b))
            return false;
        out.real = decodeExtended(reinterpret_cast<const uchar *>(b.constData()));
        return true;
    }
    case ValueTag::Single: {
        quint32 v = 0;
        if (!readLE(v))
            return false;
        // The 4-byte float is widened to double; Double and Date below share the 8-byte IEEE form.
        out.real = std::bit_cast<float>(v);
        return true;
    }
    case ValueTag::Double:
    case ValueTag::Date: {
        quint64 v = 0;
        if (!readLE(v))
            return false;
        out.real = std::bit_cast<double>(v);
        return true;
    }
    case ValueTag::Currency: {
        qint64 v = 0;
        if (!readLE(v))
            return false;
        out.integer = v;
        // Both the raw count and its scaled value are kept: a raw 12345 reads as 1.2345.
        out.real = double(v) / 10000.0;
        return true;
    }
    case ValueTag::String: {
        QByteArray b;
        if (!readShortBytes(b))
            return false;
        out.text = decodeAnsi(b);
        return true;
    }
    case ValueTag::Ident:
        return readShortName(out.text);
    case ValueTag::LString:
    case ValueTag::Utf8String:
    case ValueTag::Binary: {
        quint32 n = 0;
        QByteArray b;
        // The 4-byte length is checked against the bytes left before any buffer is made, so a
        // length of 0xFFFFFFFF with few bytes left fails instead of allocating.
        if (!readLE(n) || !readBytes(qsizetype(n), b))
            return false;
        if (out.tag == ValueTag::Binary)
            out.bytes = b;
        else if (out.tag == ValueTag::Utf8String)
            out.text = QString::fromUtf8(b);
        else
            out.text = decodeAnsi(b);
        return true;
    }
    case ValueTag::WString: {
        quint32 units = 0;
        if (!readLE(units))
            return false;
        // Two bytes a unit; compared before multiplying so nothing overflows.
        if (qsizetype(units) > remaining() / 2)
            return fail(QStringLiteral("wide string of %1 units beyond the %2 bytes left").arg(units).arg(remaining()));
        QByteArray b;
        readBytes(qsizetype(units) * 2, b);
        out.text.resize(units);
        for (quint32 i = 0; i < units; ++i)
            out.text[i] = QChar(qFromLittleEndian<quint16>(b.constData() + 2 * i));
        return true;
    }
    case ValueTag::Set:
        for (;;) {
            QString name;
            if (!readShortName(name))
                return false;
            // An empty name ends the set, so a set cannot hold an empty name.
            if (name.isEmpty())
                return true;
            out.names << name;
        }
    case ValueTag::Collection:
        for (;;) {
            quint8 marker = 0;
            if (!readByte(marker))
                return false;
            if (marker == 0)
                return true;
            // An item may be preceded by its order value.
            if (marker == quint8(ValueTag::Int8) || marker == quint8(ValueTag::Int16)
                || marker == quint8(ValueTag::Int32)) {
                // Steps back so the marker byte is read again as the order value's tag. The order
                // value is dropped; the writer has no collection rule, so the whole collection's
                // bytes are kept in stored.
                --m_pos;
                RecordValue order;
                if (!readValue(order, depth + 1) || !readByte(marker))
                    return false;
            }
            if (marker != quint8(ValueTag::List))
                return fail(QStringLiteral("collection item marker %1").arg(marker));
            std::vector<RecordEntry> item;
            // Entries inside an item are read at depth above 0, so they keep no stored bytes of
            // their own.
            if (!readEntries(item, depth + 1))
                return false;
            out.collection.push_back(std::move(item));
        }
    }
    return fail(QStringLiteral("unknown value tag %1").arg(tag));
}

// --------------------------------------------------------------- RecordWriter

bool RecordWriter::writeShortBytes(const QByteArray &bytes)
{
    // Over 255 bytes nothing is written, not even the length byte.
    if (bytes.size() > 255)
        return false;
    writeByte(quint8(bytes.size()));
    m_out.append(bytes);
    return true;
}

void RecordWriter::writeLE32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    m_out.append(b, 4);
}

void RecordWriter::writeInteger(qint64 v)
{
    const RecordValue r = RecordValue::Integer(v);
    writeByte(quint8(r.tag));
    char b[8];
    qToLittleEndian(v, b);
    // Example: -2 takes Int8 and one byte, 0xFE; 40000 takes Int32 and four bytes.
    const int size = r.tag == ValueTag::Int8 ? 1 : r.tag == ValueTag::Int16 ? 2 : r.tag == ValueTag::Int32 ? 4 : 8;
    m_out.append(b, size); // little-endian: the low bytes come first
}

ValueTag RecordWriter::textTag(const QString &v)
{
    bool ascii = true;
    for (QChar c : v)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return v.size() <= 255 ? ValueTag::String : ValueTag::LString;
    // Example: "Café" is 4 units and 5 UTF-8 bytes, fewer than 8, so Utf8String; six Cyrillic
    // letters are 12 UTF-8 bytes, not fewer than 12, so WString.
    return v.toUtf8().size() < 2 * v.size() ? ValueTag::Utf8String : ValueTag::WString;
}

void RecordWriter::writeText(const QString &v)
{
    const ValueTag tag = textTag(v);
    writeByte(quint8(tag));
    switch (tag) {
    case ValueTag::String:
        // textTag only chooses String for ASCII up to 255 characters, so the Latin-1 bytes equal
        // the text and fit the length byte.
        writeShortBytes(v.toLatin1());
        break;
    case ValueTag::LString:
        writeLE32(quint32(v.size()));
        m_out.append(v.toLatin1());
        break;
    case ValueTag::Utf8String: {
        const QByteArray u = v.toUtf8();
        writeLE32(quint32(u.size()));
        m_out.append(u);
        break;
    }
    default:
        // WString: the count of UTF-16 units, then each unit in little-endian order.
        writeLE32(quint32(v.size()));
        for (QChar c : v) {
            char b[2];
            qToLittleEndian(c.unicode(), b);
            m_out.append(b, 2);
        }
        break;
    }
}

void RecordWriter::writeIdent(const QString &v)
{
    writeByte(quint8(ValueTag::Ident));
    writeShortName(v);
}

void RecordWriter::writeBool(bool v)
{
    writeByte(quint8(v ? ValueTag::True : ValueTag::False));
}

void RecordWriter::writeBinary(const QByteArray &v)
{
    writeByte(quint8(ValueTag::Binary));
    writeLE32(quint32(v.size()));
    m_out.append(v);
}

void RecordWriter::writeSet(const QStringList &names)
{
    writeByte(quint8(ValueTag::Set));
    // Empty names are skipped because on reading an empty name ends the set.
    for (const QString &n : names)
        if (!n.isEmpty())
            writeShortName(n);
    writeByte(0);
}

bool RecordWriter::writeValue(const RecordValue &v)
{
    // Bytes a page held are written back as they were while they still decode to this value.
    if (RecordReader::StillHolds(v)) {
        m_out.append(v.stored);
        return true;
    }
    switch (v.tag) {
    case ValueTag::Null:
    case ValueTag::Nil:
        writeByte(quint8(v.tag));
        return true;
    case ValueTag::Int8:
    case ValueTag::Int16:
    case ValueTag::Int32:
    case ValueTag::Int64:
        writeInteger(v.integer);
        return true;
    case ValueTag::String:
    case ValueTag::LString:
    case ValueTag::WString:
    case ValueTag::Utf8String:
        // The text tag is chosen again from the text, not taken from v.tag.
        writeText(v.text);
        return true;
    case ValueTag::Ident:
        writeIdent(v.text);
        return true;
    case ValueTag::False:
    case ValueTag::True:
        writeBool(v.tag == ValueTag::True);
        return true;
    case ValueTag::Binary:
        writeBinary(v.bytes);
        return true;
    case ValueTag::Set:
        writeSet(v.names);
        return true;
    default:
        // List, Collection, Extended, Single, Double, Date and Currency are only written back
        // through stored bytes.
        return false;
    }
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// The value encoding of component records (scheme pages, the undo journal and
// the duplicate scratch file): a one-byte tag, then its payload, all numbers
// little-endian.
enum class ValueTag : quint8 {
    Null = 0,        // also the end of a list
    List = 1,        // values up to a 0 byte
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Extended = 5,    // 10-byte x87 extended float
    String = 6,      // 1-byte length, ASCII
    Ident = 7,       // 1-byte length, UTF-8: enumeration value, colour name, reference
    False = 8,
    True = 9,
    Binary = 10,     // 4-byte length, bytes
    Set = 11,        // names (1-byte length each) ended by an empty name
    LString = 12,    // 4-byte length, ASCII
    Nil = 13,
    Collection = 14, // items: byte 1, property entries, 0; then 0
    Single = 15,
    Currency = 16,   // 64-bit integer scaled by 10000
    Date = 17,       // double, days since 1899-12-30
    WString = 18,    // 4-byte count of UTF-16 units, UTF-16LE
    Int64 = 19,
    Utf8String = 20, // 4-byte length, UTF-8
    Double = 21,
};

struct RecordEntry;

// One decoded value. Which members carry it depends on the tag: integer for
// the integer tags, real for the float, currency and date tags, text for the
// strings and identifiers, bytes for binary data, names for a set, items for
// a list, collection for a collection (each item a list of entries).
struct RecordValue
{
    ValueTag tag = ValueTag::Null;
    qint64 integer = 0;
    double real = 0;
    QString text;
    QByteArray bytes;
    QStringList names;
    std::vector<RecordValue> items;
    std::vector<std::vector<RecordEntry>> collection;
    // The value's bytes as a page held them (tag included), where the
    // writer's rules would write it otherwise: an integer in a wider tag than
    // it needs, a caption in UTF-16 that the rules write as UTF-8, text in
    // the old 8-bit code page, a tag the writer never makes. They are
    // written back as they are while they still hold this value, so a record
    // saved without an edit keeps its own bytes. Empty for a value the
    // program made and where the rules give the same bytes; never compared.
    QByteArray stored;

    bool isInteger() const;
    bool isText() const;
    bool isBool() const { return tag == ValueTag::False || tag == ValueTag::True; }

    static RecordValue Integer(qint64 v);
    static RecordValue Text(const QString &v);
    static RecordValue Identifier(const QString &v);
    static RecordValue Bool(bool v);
    static RecordValue Binary(const QByteArray &v);
    static RecordValue SetOf(const QStringList &v);

    bool operator==(const RecordValue &other) const;
};

// One property entry of a record: its path ("Left", "Font.Height") and value.
struct RecordEntry
{
    QString path;
    RecordValue value;

    bool operator==(const RecordEntry &other) const;
};

// Reads values from a byte buffer (held by reference: it must outlive the
// reader). Every length is checked against the bytes
// left before anything is allocated, and nesting (lists in lists, collection
// items) is bounded, so no input can make it allocate wildly or recurse deeply.
// On failure the position stays where reading stopped and error() says why.
class RecordReader
{
public:
    static constexpr int MaxDepth = 32;

    explicit RecordReader(const QByteArray &data, qsizetype pos = 0);

    qsizetype pos() const { return m_pos; }
    void seek(qsizetype pos) { m_pos = qBound<qsizetype>(0, pos, m_data.size()); }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    QString error() const { return m_error; }

    bool readByte(quint8 &b);
    bool readBytes(qsizetype n, QByteArray &out);
    // A 1-byte length and that many bytes.
    bool readShortBytes(QByteArray &out);
    // A path or name: 1-byte length and UTF-8 text.
    bool readShortName(QString &out);
    // One value, tag included; its bytes kept where the writer would change
    // them (RecordValue::stored).
    bool readValue(RecordValue &out);
    // Property entries up to their 0 byte (consumed). Entries read before a
    // failure stay in out.
    bool readEntries(std::vector<RecordEntry> &out) { return readEntries(out, 0); }

    // Whether v.stored is one whole value equal to v (its own bytes still
    // hold it, nothing changed it since).
    static bool StillHolds(const RecordValue &v);

    // Text of tags 6 and 12 from old files: UTF-8 when valid, else
    // Windows-1251.
    static QString decodeAnsi(const QByteArray &bytes);
    // The 10-byte x87 extended float, decoded without relying on long double.
    static double decodeExtended(const uchar *p);

private:
    bool readValue(RecordValue &out, int depth);
    // Keeps in out.stored the bytes from start where the writer's rules
    // would not give them back.
    void keepStored(RecordValue &out, qsizetype start) const;
    bool readEntries(std::vector<RecordEntry> &out, int depth);
    bool fail(const QString &why);
    template <typename T> bool readLE(T &v);

    const QByteArray &m_data;
    qsizetype m_pos = 0;
    QString m_error;
};

// Appends values to a byte buffer by the writer's rules: integers in the
// smallest tag that holds them, texts by the string rule; a value read from
// a page as its bytes were (RecordValue::stored).
class RecordWriter
{
public:
    explicit RecordWriter(QByteArray &out) : m_out(out) {}

    void writeByte(quint8 b) { m_out.append(char(b)); }
    // 1-byte length and bytes; false (nothing written) past 255 bytes.
    bool writeShortBytes(const QByteArray &bytes);
    bool writeShortName(const QString &name) { return writeShortBytes(name.toUtf8()); }

    // Tags 2, 3, 4 (19 beyond 32 bits).
    void writeInteger(qint64 v);
    // ASCII: 6 up to 255 bytes, else 12; otherwise 20 when the UTF-8 form is
    // shorter than twice the UTF-16 units, else 18.
    void writeText(const QString &v);
    void writeIdent(const QString &v);
    void writeBool(bool v);
    void writeBinary(const QByteArray &v);
    void writeSet(const QStringList &names);
    // Any value of the tags above; false for a tag the writer never writes.
    // A value that still holds its stored bytes is written as those.
    bool writeValue(const RecordValue &v);

    // The tag writeText picks for a text.
    static ValueTag textTag(const QString &v);

private:
    void writeLE32(quint32 v);
    QByteArray &m_out;
};

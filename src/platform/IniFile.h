#pragma once

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Ini file with the semantics the program's settings and language files have
// always had: sections and keys are case-insensitive, values are trimmed, a
// missing key gives the caller's default. Files are read as UTF-8 (with or
// without a BOM) and fall back to Windows-1251 when they are not valid UTF-8
// and read as Windows-1251 text; bytes that are neither (a stray byte in a
// UTF-8 file) damage their line as a control character does. The program's
// section and key names are ASCII: bytes of 0x80 and more in a header whose
// name holds ASCII letters or digits, or next to an ASCII letter of a key,
// damage it in any file (no encoding makes "[DEVICE_2\xFF\xFE]" a section
// "DEVICE_2яю", nor "ETH_IP\xE0\xE1=" a key "ETH_IPаб"), and do not count
// when the file's encoding is weighed. A line in a section without "=", a
// header or key whose name is far longer than any the program gives, and a
// key before the first header are damaged too.
//
// A damaged line does not read (see IniLines.h). A section header whose name
// is whole once its damaged bytes are left out, and names a section no other
// header names, is read as that section; otherwise the header and its keys
// are skipped. damage() tells a reader whether what it asks for may have
// been in a damaged line, so that a default never stands in for it unseen.
//
// Lines end at LF, CR LF or a lone CR. A section or key given twice reads
// as the first (a section's other keys join it); IniLines names such lines.
//
// Writes are kept in memory and reach the disk on flush() or destruction. A
// flush re-reads the file and replays only this object's own changes on top
// of it, so two short-lived objects on one file never undo each other's
// keys; every line the changes do not touch stays as and where it was
// (comments, names given twice, lines that do not read), and lines end in
// LF. The new text goes to a temporary file renamed over the old one: a
// crash leaves the old file or the new one, never half of either. A file
// read as Windows-1251 is written in Windows-1251, so the bytes of the lines
// a write does not touch stay as they were; only when the text holds a
// character Windows-1251 has no byte for (or would not read back the same)
// is it written in UTF-8, said once in the log, and nothing is lost.
//
// The last parse of a few recently read files is kept while the file on
// disk stays as it was (inode, size and times): objects opened on an
// unchanged file share it instead of reading it again.
class IniFile
{
public:
    explicit IniFile(const QString &fileName);
    ~IniFile();
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    const QString &fileName() const { return m_fileName; }

    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    int readInteger(const QString &section, const QString &key, int def = 0) const;
    double readFloat(const QString &section, const QString &key, double def = 0.0) const;
    bool readBool(const QString &section, const QString &key, bool def = false) const;
    QDateTime readDateTime(const QString &section, const QString &key, const QDateTime &def = QDateTime()) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeFloat(const QString &section, const QString &key, double value);
    void writeBool(const QString &section, const QString &key, bool value);
    void writeDateTime(const QString &section, const QString &key, const QDateTime &value);

    // What the file's damaged lines mean for a section (key empty) or for
    // one key of it. ReadPast: the section's header was damaged and read
    // without the damaged bytes. Lost: a damaged line may have held it, so
    // what is read (or the default) may not be what the file meant: a
    // damaged header gives this section's name once cleaned, and the
    // section's whole header is not above it or lacks the key; a damaged
    // header could be this section's while the section or the key is
    // missing (one read past its damage if its pattern, each damaged
    // character standing for at most one, fits the name; one read as no
    // section whatever the name of a key asked for); a damaged line in the
    // section may hold
    // the key (one without "=" where the key is missing); or the section
    // was read past a damaged header that could as well be one of others
    // (sections the caller knows of) that the file lacks. A section whose
    // keys asked for are read whole under a whole header is never lost
    // for another section's damage.
    struct Damage
    {
        enum State { None, ReadPast, Lost } state = None;
        int line = 0; // the damaged line (from 1)
    };
    Damage damage(const QString &section, const QString &key = QString(), const QStringList &others = {}) const;

    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    QStringList readSections() const;
    QStringList readSection(const QString &section) const;  // key names in file order
    void eraseSection(const QString &section);
    void deleteKey(const QString &section, const QString &key);

    // Writes pending changes; returns false (and keeps them) when the file
    // cannot be written.
    bool flush();
    QString lastError() const { return m_lastError; }

    // Decodes bytes: UTF-8 (BOM optional), else Windows-1251.
    static QString decode(const QByteArray &bytes);
    // Decodes an ini file's bytes: UTF-8 (BOM optional); a file that is not
    // UTF-8 is read as Windows-1251 when it holds Windows-1251 words, else
    // as UTF-8 whose stray bytes are kept as U+DC00 + byte (they damage
    // their line, and a write puts the byte back as it was). A header's
    // stray bytes (see above) are kept so in either.
    // cp1251, when given, tells whether the file was read as Windows-1251.
    static QString decodeFile(const QByteArray &bytes, bool *cp1251 = nullptr);
    // UTF-8, with the stray bytes of damaged lines put back as they came.
    static QByteArray encodeFile(const QString &text);
    // The same in Windows-1251; false when a character has no byte there.
    static bool encodeFileCp1251(const QString &text, QByteArray &out);

    // While one lives, every IniFile opened on its file in this process
    // shares one parse of it instead of reading the file again: for loads
    // that read the same settings file once per object (the network load
    // reads a section for every device and channel). Writes made meanwhile
    // through IniFile keep the shared parse current; the file is not watched
    // for other writers, so keep the scope as short as the load.
    class SharedRead
    {
    public:
        explicit SharedRead(const QString &fileName);
        ~SharedRead();
        SharedRead(const SharedRead &) = delete;
        SharedRead &operator=(const SharedRead &) = delete;

    private:
        QString m_fileName;
    };

private:
    // A section or key name, equal to another and hashed regardless of case.
    struct Name
    {
        QString text;
        bool operator==(const Name &other) const { return text.compare(other.text, Qt::CaseInsensitive) == 0; }
        friend size_t qHash(const Name &name, size_t seed) noexcept { return hashOf(name.text, seed); }
        static size_t hashOf(QStringView text, size_t seed = 0) noexcept;
    };
    // Names and values read from the file are views into the file's text
    // (QString::fromRawData, no copy each); they never leave the object
    // without a deep copy (owned()).
    struct Entry { QString key; QString value; size_t hash; };
    struct Section
    {
        QString name;
        QVector<Entry> entries;
        // A header read past its damaged bytes: its line, written back as it
        // was (the damage stays for a person to see and mend).
        QString rawHeader;
        int readPastLine = 0;
        // The line of its first header (from 1); 0 for a section the
        // program added.
        int line = 0;
        // Small sections are searched by their keys' hashes; a big one (a
        // language file's form) gets an index.
        QHash<Name, int> keyIndex;
        int find(const QString &key) const;
        void append(Entry entry);
        void reindex();
    };
    // A parsed file: sections in file order, looked up by name.
public:
    // A line that does not read, as damage() weighs it.
    struct DamagedLine
    {
        // Bare: a line of text alone without "=" in a section.
        enum Kind { Header, Key, Bare } kind = Key;
        int line = 0;
        // Header: the name it gives without its damaged bytes; Key, Bare:
        // the section it stands in.
        QString section;
        // Header: its name; Key: its key; each damaged character standing
        // for at most one character. Invalid for a key line without "=".
        QRegularExpression pattern;
        bool readPast = false;
        // Key: a whole line with its "=" whose key is no name the program
        // gives (far too long): it may hold a key of its section, never a
        // header.
        bool hasEquals = false;
    };

private:
    struct Data
    {
        QString text;  // the decoded file: what the views point into
        // The file as written, when a write kept this parse rather than
        // reading its text again (text is then an older version).
        QString written;
        QStringView fileText() const { return written.isNull() ? QStringView(text) : QStringView(written); }
        QVector<Section> sections;
        QHash<Name, int> sectionIndex;
        QVector<DamagedLine> damaged;
        // Read as Windows-1251, and so written.
        bool cp1251 = false;
        Section *find(const QString &name);
        const Section *find(const QString &name) const;
        Section &add(const QString &name);
        void reindex();
    };
    static QString owned(const QString &text) { return QString(text.constData(), text.size()); }
    enum class Op { Set, Delete, Erase };
    struct Change { Op op; QString section; QString key; QString value; };

    const Data &data() const;
    static std::shared_ptr<Data> sharedParse(const QString &fileName);
    static std::shared_ptr<Data> parse(const QString &text);
    static std::shared_ptr<Data> readFile(const QString &fileName);
    static void apply(Data &data, const Change &c);
    const Entry *findEntry(const QString &section, const QString &key) const;
    void change(Change c);
    bool changesAnything(const Data &data) const;
    // The text of before with this object's changes, after them as after
    // holds them; plain: before holds no damage and no name given twice.
    QString rewrite(const Data &before, const Data &after, bool *plain) const;

    QString m_fileName;
    mutable std::shared_ptr<const Data> m_data;  // none until read; shared with a SharedRead until written
    // The section of the last lookup: readers ask for many keys of one.
    mutable const Data *m_lastData = nullptr;
    mutable QString m_lastName;
    mutable const Section *m_lastSection = nullptr;
    QVector<Change> m_pending;
    QString m_lastError;
};

#include "IniFile.h"
#include "IniLines.h"

#include "Globals.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>
#include <time.h>

IniFile::IniFile(const QString &fileName) : m_fileName(fileName)
{
}

IniFile::~IniFile()
{
    flush();
}

QString IniFile::decode(const QByteArray &bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return TextCodec::fromCp1251(data);
}

namespace {
struct SharedParse
{
    int scopes = 0;
    std::shared_ptr<void> data;  // IniFile::Data, made on first use
};
QMutex g_sharedMutex;
QHash<QString, SharedParse> g_shared;  // by file name

// What tells that a file changed without reading it. Our own writes replace
// the file (a new inode); another program's edit changes its size or times.
struct FileStamp
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileStamp &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

bool stampOf(const QString &fileName, FileStamp &stamp)
{
    struct stat st{};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    return true;
}

// File times advance in coarse steps: a file changed in place again within
// the step of the stamp taken would look unchanged. A parse read from the
// disk is kept only once the file's time is well behind the clock.
bool settled(const FileStamp &stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ageMs = (qint64(now.tv_sec) - qint64(stamp.mtime.tv_sec)) * 1000
        + (qint64(now.tv_nsec) - qint64(stamp.mtime.tv_nsec)) / 1000000;
    return ageMs >= 100;
}

// The last parse of each recently read file, kept while the file on disk is
// unchanged: the settings file of a large network is megabytes, and nearly
// every setting read or written opens it anew. Parses are never changed once
// kept (objects copy before a change), so one can be handed to many readers.
struct KeptParse
{
    FileStamp stamp;
    std::shared_ptr<void> data;  // IniFile::Data
    quint64 used = 0;
};
QHash<QString, KeptParse> g_kept;  // by file name, under g_sharedMutex
quint64 g_keptClock = 0;
const int kKeptFiles = 8;

void keep(const QString &fileName, const FileStamp &stamp, std::shared_ptr<void> data)
{
    QMutexLocker lock(&g_sharedMutex);
    if (!g_kept.contains(fileName) && g_kept.size() >= kKeptFiles) {
        auto oldest = g_kept.begin();
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        g_kept.erase(oldest);
    }
    g_kept.insert(fileName, KeptParse{stamp, std::move(data), ++g_keptClock});
}
}

// Sections and keys compare case-insensitively: the index is keyed by the
// name itself, hashed over its case-folded characters, so a lookup makes no
// folded copy.
size_t IniFile::Name::hashOf(QStringView text, size_t seed) noexcept
{
    size_t h = seed ^ 0x9e3779b97f4a7c15ull;
    const qsizetype n = text.size();
    const QChar *p = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i].unicode();
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';  // what case folding gives, without the call
        } else {
            if (p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(p[i], p[i + 1]);
                ++i;
            }
            c = QChar::toCaseFolded(c);
        }
        h = (h ^ c) * 0x100000001b3ull;
    }
    return h;
}

namespace {
// From this many keys on, a section's keys are indexed.
const int kIndexedSection = 24;
}

int IniFile::Section::find(const QString &key) const
{
    if (!keyIndex.isEmpty())
        return keyIndex.value(Name{key}, -1);
    // Keys are mostly asked for as they were written: that match needs no
    // folding. Keys are unique regardless of case, so it is the one.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].key.size() == key.size() && entries[i].key == key)
            return i;
    const size_t h = Name::hashOf(key);
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].hash == h && entries[i].key.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void IniFile::Section::append(Entry entry)
{
    entries.append(std::move(entry));
    if (!keyIndex.isEmpty())
        keyIndex.insert(Name{entries.last().key}, int(entries.size()) - 1);
    else if (entries.size() >= kIndexedSection)
        reindex();
}

void IniFile::Section::reindex()
{
    keyIndex.clear();
    if (entries.size() < kIndexedSection)
        return;
    keyIndex.reserve(entries.size());
    // The first of duplicate keys wins.
    for (int i = 0; i < entries.size(); ++i)
        keyIndex.insert(Name{entries[i].key}, i);
}

IniFile::Section *IniFile::Data::find(const QString &name)
{
    const auto it = sectionIndex.constFind(Name{name});
    return it == sectionIndex.cend() ? nullptr : &sections[*it];
}

const IniFile::Section *IniFile::Data::find(const QString &name) const
{
    const auto it = sectionIndex.constFind(Name{name});
    return it == sectionIndex.cend() ? nullptr : &sections[*it];
}

IniFile::Section &IniFile::Data::add(const QString &name)
{
    sectionIndex.insert(Name{name}, int(sections.size()));
    sections.append(Section{name, {}, {}});
    return sections.last();
}

void IniFile::Data::reindex()
{
    sectionIndex.clear();
    for (int i = 0; i < sections.size(); ++i)
        sectionIndex.insert(Name{sections[i].name}, i);
}

IniFile::SharedRead::SharedRead(const QString &fileName) : m_fileName(fileName)
{
    QMutexLocker lock(&g_sharedMutex);
    ++g_shared[m_fileName].scopes;
}

IniFile::SharedRead::~SharedRead()
{
    QMutexLocker lock(&g_sharedMutex);
    auto it = g_shared.find(m_fileName);
    if (it != g_shared.end() && --it->scopes <= 0)
        g_shared.erase(it);
}

// The parse may be shared with other objects: copy it before a change.
std::shared_ptr<IniFile::Data> IniFile::readFile(const QString &fileName)
{
    FileStamp before;
    const bool exists = stampOf(fileName, before);
    if (exists) {
        QMutexLocker lock(&g_sharedMutex);
        const auto it = g_kept.find(fileName);
        if (it != g_kept.end() && it->stamp == before) {
            it->used = ++g_keptClock;
            return std::static_pointer_cast<Data>(it->data);
        }
    }
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::make_shared<Data>();
    std::shared_ptr<Data> data = parse(decode(f.readAll()));
    // Kept only when nothing wrote the file while it was read.
    FileStamp after;
    if (exists && stampOf(fileName, after) && after == before && settled(after))
        keep(fileName, after, data);
    return data;
}

std::shared_ptr<IniFile::Data> IniFile::sharedParse(const QString &fileName)
{
    {
        QMutexLocker lock(&g_sharedMutex);
        const auto it = g_shared.find(fileName);
        if (it == g_shared.end())
            return nullptr;
        if (it->data)
            return std::static_pointer_cast<Data>(it->data);
    }
    // Read without the lock (the read takes it itself); a scope that ended
    // meanwhile keeps nothing, one that another thread filled keeps its own.
    std::shared_ptr<Data> read = readFile(fileName);
    QMutexLocker lock(&g_sharedMutex);
    const auto it = g_shared.find(fileName);
    if (it == g_shared.end())
        return read;
    if (!it->data)
        it->data = read;
    return std::static_pointer_cast<Data>(it->data);
}

// Read on first use: an object made only to write a key never parses the file.
const IniFile::Data &IniFile::data() const
{
    if (!m_data) {
        m_lastData = nullptr;
        m_data = sharedParse(m_fileName);
        if (!m_data)
            m_data = readFile(m_fileName);
        if (!m_pending.isEmpty()) {
            auto own = std::make_shared<Data>(*m_data);
            for (const Change &c : m_pending)
                apply(*own, c);
            m_data = std::move(own);
        }
    }
    return *m_data;
}

namespace {
// A part of the file's text as a string without a copy of its characters.
QString view(QStringView part)
{
    return part.isEmpty() ? QString() : QString::fromRawData(part.data(), part.size());
}
}

namespace {
// Tabs and the line-end and page characters of old editors are whitespace;
// any other control character means the line is not text.
bool readable(QStringView line)
{
    for (const QChar c : line)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\r')
            && c != QLatin1Char('\f'))
            return false;
    return true;
}

// A line that does not read, and where it stood: before the first section,
// among the keys of a section, or under a header that does not read itself
// (those go with the file's last lines).
struct RawLine
{
    enum Place { Top, InSection, Bottom } place;
    QString section;
    QStringView text;  // without its line end
    int line;          // from 1
};

// The lines of an ini text in order: onHeader(name) and onKey(key, value)
// for those that read, onRaw(RawLine) for the others. A header that does not
// read takes the lines below it, up to the next header, with it.
template<class Header, class Key, class Raw>
void walk(QStringView all, Header onHeader, Key onKey, Raw onRaw)
{
    QStringView section;
    bool inSection = false;
    bool lostHeader = false;
    int lineNo = 0;
    for (qsizetype from = 0; from < all.size();) {
        qsizetype to = all.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = all.size();
        const QStringView raw = all.mid(from, to - from);
        const QStringView line = raw.trimmed();
        from = to + 1;
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        const bool header = line.startsWith(QLatin1Char('['));
        if (!readable(line) || (lostHeader && !header)) {
            RawLine r{RawLine::Top, QString(), raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw, lineNo};
            if (header || lostHeader) {
                r.place = RawLine::Bottom;
            } else if (inSection) {
                r.place = RawLine::InSection;
                r.section = section.toString();
            }
            onRaw(r);
            if (header) {
                lostHeader = true;
                inSection = false;
            }
            continue;
        }
        if (header) {
            lostHeader = false;
            inSection = true;
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            section = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            onHeader(section);
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        onKey((eq < 0 ? line : line.left(eq)).trimmed(), eq < 0 ? QStringView() : line.mid(eq + 1).trimmed());
    }
}

QVector<RawLine> unreadableOf(QStringView text)
{
    QVector<RawLine> out;
    walk(text, [](QStringView) {}, [](QStringView, QStringView) {}, [&](const RawLine &r) { out.append(r); });
    return out;
}
}

QVector<int> IniLines::Unreadable(const QString &fileName)
{
    QVector<int> lines;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QString text = IniFile::decode(f.readAll());
    for (const RawLine &r : unreadableOf(text))
        lines << r.line;
    return lines;
}

std::shared_ptr<IniFile::Data> IniFile::parse(const QString &text)
{
    auto data = std::make_shared<Data>();
    data->text = text;
    Section *current = nullptr;
    walk(
        QStringView(data->text),
        [&](QStringView name) {
            current = data->find(view(name));
            if (!current)
                current = &data->add(view(name));
        },
        [&](QStringView key, QStringView value) {
            // The first of duplicate keys wins, as it always has.
            const QString k = view(key);
            if (current->find(k) < 0)
                current->append(Entry{k, view(value), Name::hashOf(key)});
        },
        [](const RawLine &) {});
    return data;
}

const IniFile::Entry *IniFile::findEntry(const QString &section, const QString &key) const
{
    const Data &d = data();
    if (m_lastData != &d || m_lastName != section) {
        m_lastSection = d.find(section);
        m_lastData = &d;
        m_lastName = section;
    }
    const Section *s = m_lastSection;
    if (!s)
        return nullptr;
    const int i = s->find(key);
    return i < 0 ? nullptr : &s->entries[i];
}

void IniFile::apply(Data &data, const Change &c)
{
    Section *s = data.find(c.section);
    switch (c.op) {
    case Op::Erase:
        if (s) {
            data.sections.removeAt(s - data.sections.data());
            data.reindex();
        }
        return;
    case Op::Delete: {
        if (!s)
            return;
        const int i = s->find(c.key);
        if (i < 0)
            return;
        s->entries.removeAt(i);
        s->reindex();
        return;
    }
    case Op::Set: {
        if (!s)
            s = &data.add(c.section);
        const int i = s->find(c.key);
        if (i >= 0) {
            s->entries[i].value = c.value;
            return;
        }
        s->append(Entry{c.key, c.value, Name::hashOf(c.key)});
        return;
    }
    }
}

bool IniFile::changesAnything(const Data &data) const
{
    for (const Change &c : m_pending) {
        const Section *s = data.find(c.section);
        switch (c.op) {
        case Op::Erase:
            if (s)
                return true;
            break;
        case Op::Delete:
            if (s && s->find(c.key) >= 0)
                return true;
            break;
        case Op::Set: {
            if (!s)
                return true;
            const int i = s->find(c.key);
            if (i < 0 || s->entries[i].value != c.value)
                return true;
            break;
        }
        }
    }
    return false;
}

void IniFile::change(Change c)
{
    m_lastData = nullptr;
    if (m_data) {
        // Copied before the first change while the parse is shared.
        if (m_data.use_count() != 1)
            m_data = std::make_shared<Data>(*m_data);
        apply(const_cast<Data &>(*m_data), c);
    }
    m_pending.append(std::move(c));
}

bool IniFile::flush()
{
    if (m_pending.isEmpty())
        return true;
    // Replay our changes over what is on disk now, not over what we read;
    // while a shared parse is kept, that parse is what is on disk.
    std::shared_ptr<Data> onDisk = sharedParse(m_fileName);
    if (!onDisk)
        onDisk = readFile(m_fileName);
    // Nothing to write when the file already says what we would write.
    if (!changesAnything(*onDisk)) {
        m_pending.clear();
        m_lastError.clear();
        return true;
    }
    // Lines that do not read stay where they were, as they were; a section
    // written anew takes its own with it.
    const QString diskText = onDisk->text;
    QVector<RawLine> raws = unreadableOf(diskText);
    const bool hadRaws = !raws.isEmpty();
    for (const Change &c : m_pending)
        if (c.op == Op::Erase)
            raws.removeIf([&](const RawLine &r) {
                return r.place == RawLine::InSection && r.section.compare(c.section, Qt::CaseInsensitive) == 0;
            });
    // Both parses are shared with other readers.
    onDisk = std::make_shared<Data>(*onDisk);
    for (const Change &c : m_pending)
        apply(*onDisk, c);

    QString text;
    text.reserve(onDisk->text.size() + 256);
    auto rawLines = [&](RawLine::Place place, const QString &section) {
        for (const RawLine &r : raws)
            if (r.place == place && (place != RawLine::InSection || r.section.compare(section, Qt::CaseInsensitive) == 0)) {
                text += r.text;
                text += QLatin1Char('\n');
            }
    };
    rawLines(RawLine::Top, QString());
    for (const Section &s : onDisk->sections) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Entry &e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QLatin1Char('\n');
        rawLines(RawLine::InSection, s.name);
        text += QLatin1Char('\n');
    }
    rawLines(RawLine::Bottom, QString());

    QSaveFile out(m_fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        m_lastError = out.errorString();
        Globals::ReportSettingsNotSaved(QFileInfo(m_fileName).absolutePath(), m_lastError);
        return false;
    }
    // Settings may hold passwords: only the owner reads them.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(text.toUtf8());
    if (!out.commit()) {
        m_lastError = out.errorString();
        Globals::ReportSettingsNotSaved(QFileInfo(m_fileName).absolutePath(), m_lastError);
        return false;
    }
    // What is kept must be what the file says, lines that do not read
    // included, for the next write to find them where they are now.
    if (hadRaws)
        onDisk = parse(text);
    m_data = onDisk;
    m_lastData = nullptr;
    if (FileStamp written; stampOf(m_fileName, written))
        keep(m_fileName, written, onDisk);
    {
        // Readers sharing a parse of this file see what was written.
        QMutexLocker lock(&g_sharedMutex);
        auto it = g_shared.find(m_fileName);
        if (it != g_shared.end())
            it->data = onDisk;
    }
    m_pending.clear();
    m_lastError.clear();
    return true;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const Entry *e = findEntry(section, key);
    return e ? owned(e->value) : def;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    const QStringView v(e->value);
    bool ok = false;
    int r;
    if (v.startsWith(QLatin1Char('$')))
        r = v.mid(1).toInt(&ok, 16);
    else if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        r = v.mid(2).toInt(&ok, 16);
    else
        r = v.toInt(&ok, 10);
    return ok ? r : def;
}

double IniFile::readFloat(const QString &section, const QString &key, double def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    QString v = owned(e->value);
    v.replace(QLatin1Char(','), QLatin1Char('.'));  // files from the old program used a decimal comma
    bool ok = false;
    const double r = v.toDouble(&ok);
    return ok ? r : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

QDateTime IniFile::readDateTime(const QString &section, const QString &key, const QDateTime &def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    QDateTime dt = QDateTime::fromString(e->value, Qt::ISODate);
    if (!dt.isValid())
        dt = QDateTime::fromString(e->value, QStringLiteral("dd.MM.yyyy H:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(e->value, QStringLiteral("dd.MM.yyyy"));
    return dt.isValid() ? dt : def;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // A line break would split the value into a second key on reading.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    change(Change{Op::Set, section, key, v.trimmed()});
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeFloat(const QString &section, const QString &key, double value)
{
    writeString(section, key, QString::number(value, 'g', 15));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::writeDateTime(const QString &section, const QString &key, const QDateTime &value)
{
    writeString(section, key, value.toString(Qt::ISODate));
}

bool IniFile::sectionExists(const QString &section) const
{
    return data().find(section) != nullptr;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList IniFile::readSections() const
{
    QStringList r;
    for (const Section &s : data().sections)
        r << owned(s.name);
    return r;
}

QStringList IniFile::readSection(const QString &section) const
{
    QStringList r;
    if (const Section *s = data().find(section))
        for (const Entry &e : s->entries)
            r << owned(e.key);
    return r;
}

void IniFile::eraseSection(const QString &section)
{
    change(Change{Op::Erase, section, {}, {}});
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    change(Change{Op::Delete, section, key, {}});
}

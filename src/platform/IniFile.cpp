#include "IniFile.h"
#include "IniLines.h"

#include "AppLog.h"
#include "Globals.h"
#include "TextCodec.h"
#include "SaveFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <vector>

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
// Length of the well-formed UTF-8 sequence at p (end: the end of the data),
// or 0.
int utf8Sequence(const uchar *p, const uchar *end)
{
    const uchar b = p[0];
    auto cont = [&](int i, uchar lo = 0x80, uchar hi = 0xBF) { return p + i < end && p[i] >= lo && p[i] <= hi; };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}
}

namespace {
bool asciiSpace(uchar b)
{
    return b == ' ' || b == '\t' || b == '\r' || b == '\f' || b == '\v';
}

bool asciiAlnum(uchar b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Every section and key name the program gives is ASCII. In a header whose
// name holds ASCII letters or digits, a byte of 0x80 or more is no part of the name,
// whatever encoding would make a letter of it ("[DEVICE_2\xFF\xFE]" is
// "DEVICE_2" and two stray bytes, not "DEVICE_2яю"); neither are such bytes
// before the "[" of a line that is a header otherwise, or in place of it (a
// line without "=" that ends with "]"). A header named in words alone
// ("[Настройки]") is text. A key's name (the part of a line before its
// first "=") is weighed alike (see below). Calls stray(i) for each stray
// byte of the line [p, end), i counted from p.
template<class Stray>
void strayNameBytes(const uchar *p, const uchar *end, Stray stray)
{
    const uchar *q = p;
    while (q < end && asciiSpace(*q))
        ++q;
    const uchar *last = end;
    while (last > q && asciiSpace(last[-1]))
        --last;
    if (q == last)
        return;
    const bool opens = *q == '[';
    const bool closes = last[-1] == ']';
    const uchar *eq = std::find(q, last, uchar('='));
    const bool key = eq != last;
    if (key && !opens) {
        // The program's key names are ASCII too: a run of high bytes next to
        // an ASCII letter of a key ("ETH_IP\xE0\xE1") is no part of it,
        // while a key in words ("Ключ0.Caption") is text. A comment is no
        // key.
        if (*q == ';')
            return;
        auto letter = [](uchar b) { return asciiAlnum(b) && !(b >= '0' && b <= '9'); };
        for (const uchar *c = q; c < eq;) {
            if (*c < 0x80) {
                ++c;
                continue;
            }
            const uchar *runEnd = c;
            while (runEnd < eq && *runEnd >= 0x80)
                ++runEnd;
            if ((c > q && letter(c[-1])) || (runEnd < eq && letter(*runEnd)))
                for (const uchar *r = c; r < runEnd; ++r)
                    stray(r - p);
            c = runEnd;
        }
        return;
    }
    const uchar *lead = q;
    while (q < last && *q >= 0x80)
        ++q;
    const uchar *leadEnd = q;
    while (q < last && asciiSpace(*q))
        ++q;
    const uchar *from;
    if (opens) {
        from = q + 1;
    } else if (q < last && *q == '[' && closes && !key) {
        from = q + 1; // something before the "["
    } else if (closes && !key && std::find(q, last, uchar('[')) == last) {
        from = lead; // the "[" itself taken
    } else {
        return;
    }
    const uchar *to = std::find(from, last, uchar(']'));
    bool letters = false;
    bool high = false;
    for (const uchar *c = from; c < to; ++c) {
        letters = letters || asciiAlnum(*c);
        high = high || *c >= 0x80;
    }
    if (from != lead)
        for (const uchar *c = lead; c < leadEnd; ++c)
            stray(c - p);
    if (letters && high)
        for (const uchar *c = from; c < to; ++c)
            if (*c >= 0x80)
                stray(c - p);
}

// Offsets of the stray bytes of every section header and key (see above), in
// order.
std::vector<qsizetype> strayBytes(const QByteArray &data)
{
    std::vector<qsizetype> out;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const auto *end = p + data.size();
    for (const uchar *line = p; line < end;) {
        const uchar *eol = line;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        strayNameBytes(line, eol, [&](qsizetype i) { out.push_back(line - p + i); });
        line = eol;
        if (line < end)
            line += *line == '\r' && line + 1 < end && line[1] == '\n' ? 2 : 1;
    }
    return out;
}

// Whether the bytes met in order are stray ones.
struct StrayCursor
{
    const std::vector<qsizetype> &strays;
    const uchar *base;
    size_t next = 0;
    bool operator()(const uchar *q)
    {
        const qsizetype at = q - base;
        while (next < strays.size() && strays[next] < at)
            ++next;
        return next < strays.size() && strays[next] == at;
    }
};
}

QString IniFile::decodeFile(const QByteArray &bytes, bool *cp1251)
{
    if (cp1251)
        *cp1251 = false;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const auto *end = p + data.size();
    if (std::all_of(p, end, [](uchar b) { return b < 0x80; }))
        return QString::fromUtf8(data);
    // Stray bytes of a name tell nothing of the file's encoding: they are
    // kept as U+DC00 + byte whatever it is, so they damage their line and go
    // back as they came.
    const std::vector<qsizetype> strays = strayBytes(data);
    StrayCursor isStray{strays, p};
    int valid = 0;   // well-formed sequences of more than one byte
    int invalid = 0; // bytes outside any
    int words = 0;   // runs of two or more such bytes: Windows-1251 letters
    int run = 0;
    for (const uchar *q = p; q < end;) {
        if (isStray(q)) {
            run = 0;
            ++q;
            continue;
        }
        const int n = utf8Sequence(q, end);
        if (n == 0) {
            ++invalid;
            if (++run == 2)
                ++words;
            ++q;
            continue;
        }
        run = 0;
        if (n > 1)
            ++valid;
        q += n;
    }
    if (invalid == 0 && strays.empty())
        return QString::fromUtf8(data);
    // A file mostly UTF-8, or ASCII with a stray byte here and there, is a
    // UTF-8 file with damage; words of such bytes are old Windows-1251 text.
    const bool legacy = invalid > valid && words > 0;
    if (cp1251)
        *cp1251 = legacy;
    StrayCursor isStray2{strays, p};
    auto text8 = [&](const uchar *a, const uchar *b) {
        const QByteArray part = QByteArray::fromRawData(reinterpret_cast<const char *>(a), b - a);
        return legacy ? TextCodec::fromCp1251(part) : QString::fromUtf8(part);
    };
    QString text;
    text.reserve(data.size());
    const uchar *from = p;
    for (const uchar *q = p; q < end;) {
        const bool strayHere = isStray2(q);
        if (!strayHere) {
            const int n = legacy ? 1 : utf8Sequence(q, end);
            if (n > 0) {
                q += n;
                continue;
            }
        }
        text += text8(from, q);
        text += QChar(char16_t(0xDC00 + *q));
        from = ++q;
    }
    text += text8(from, end);
    return text;
}

QByteArray IniFile::encodeFile(const QString &text)
{
    // The stray bytes of a damaged line go back as they came.
    QByteArray out;
    out.reserve(text.size() + 16);
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0xDC80 || u > 0xDCFF || (i > 0 && text[i - 1].isHighSurrogate()))
            continue;
        out += QStringView(text).mid(from, i - from).toUtf8();
        out += char(u - 0xDC00);
        from = i + 1;
    }
    out += QStringView(text).mid(from).toUtf8();
    return out;
}

bool IniFile::encodeFileCp1251(const QString &text, QByteArray &out)
{
    // The code page's high half, looked up backwards: one table for the run.
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high += char(b);
        const QString chars = TextCodec::fromCp1251(high);
        if (chars.size() == high.size())
            for (int i = 0; i < chars.size(); ++i)
                if (chars[i] != QChar::ReplacementCharacter)
                    t.insert(chars[i].unicode(), high[i]);
        return t;
    }();
    out.clear();
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out += char(u);
        } else if (u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate())) {
            out += char(u - 0xDC00); // a stray byte, back as it came
        } else if (const auto it = table.constFind(u); it != table.cend()) {
            out += *it;
        } else {
            return false;
        }
    }
    return true;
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
    Section s;
    s.name = name;
    sections.append(std::move(s));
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
    bool cp1251 = false;
    std::shared_ptr<Data> data = parse(decodeFile(f.readAll(), &cp1251));
    data->cp1251 = cp1251;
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
// Lines end at LF, CR LF or a lone CR: a file an old editor saved with
// either kind of line end reads as it was meant. Returns where the line that
// starts at from ends (its line end left out), and in *next where the line
// after it starts.
qsizetype lineEnd(QStringView all, qsizetype from, qsizetype *next)
{
    const QChar *p = all.data();
    const qsizetype n = all.size();
    qsizetype to = from;
    while (to < n && p[to] != QLatin1Char('\n') && p[to] != QLatin1Char('\r'))
        ++to;
    *next = to + (to + 1 < n && p[to] == QLatin1Char('\r') && p[to + 1] == QLatin1Char('\n') ? 2 : 1);
    return to;
}

// The program's section and key names are a few dozen characters; a name
// far longer is none it gave (lines run together, or text written over a
// name), and is damage rather than a name nobody asks for.
constexpr qsizetype kLongestName = 255;

// A header whose name, or a key line whose key, is longer than any name the
// program gives. line is trimmed and reads.
bool overlongName(QStringView line)
{
    if (line.startsWith(QLatin1Char('['))) {
        const qsizetype end = line.indexOf(QLatin1Char(']'));
        return (end < 0 ? line.size() - 1 : end - 1) > kLongestName;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq > kLongestName && line.left(eq).trimmed().size() > kLongestName;
}

// Tabs and the line-end and page characters of old editors are whitespace;
// any other control character, and a byte that was not UTF-8 (kept as
// U+DC00 + byte), mean the character is not text.
bool damagedAt(QStringView s, qsizetype i)
{
    const char16_t u = s[i].unicode();
    if (u < 0x20)
        return u != u'\t' && u != u'\r' && u != u'\f' && u != u'\n';
    if (u >= 0x7F && u <= 0x9F)
        return true;
    if (u >= 0xDC80 && u <= 0xDCFF)
        return i == 0 || !s[i - 1].isHighSurrogate();
    return false;
}

bool readable(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (damagedAt(line, i))
            return false;
    return true;
}

// A line that reads as text may still be a damaged header: in a file taken
// for Windows-1251, stray bytes read as letters, so "яю[DEVICE_2яю" holds no
// damaged character. A line that is neither a header nor a key (no "=") yet
// holds a bracket is such a header; it counts as not reading, so the section
// it may have named is weighed as missing rather than read with defaults.
bool lineReads(QStringView line)
{
    if (!readable(line))
        return false;
    if (line.startsWith(QLatin1Char('[')) || line.contains(QLatin1Char('=')))
        return true;
    return !line.contains(QLatin1Char('[')) && !line.contains(QLatin1Char(']'));
}

// Whether a text holds any damaged character: most files hold none, and
// then nothing further is weighed.
bool anyDamage(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (damagedAt(text, i))
            return true;
    return false;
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

// A span of a damaged line: its characters without the damaged ones, and as
// a pattern in which each damaged character stands for at most one.
struct Marked
{
    QString cleaned;
    QString pattern;
};

// bracketsDamaged: a "[" or "]" in the name counts as damage (a header's).
Marked mark(QStringView line, qsizetype from, qsizetype to, bool bracketsDamaged = false)
{
    // Whitespace at the ends is not part of a name.
    while (from < to && !damagedAt(line, from) && line[from].isSpace())
        ++from;
    while (to > from && !damagedAt(line, to - 1) && line[to - 1].isSpace())
        --to;
    Marked m;
    for (qsizetype i = from; i < to; ++i) {
        if (damagedAt(line, i) || (bracketsDamaged && (line[i] == QLatin1Char('[') || line[i] == QLatin1Char(']')))) {
            m.pattern += QStringLiteral(".?");
        } else {
            m.cleaned += line[i];
            m.pattern += QRegularExpression::escape(QString(line[i]));
        }
    }
    m.cleaned = m.cleaned.trimmed();
    return m;
}

// The first character other than a damaged one that is c, or -1.
qsizetype firstWhole(QStringView line, QChar c)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] == c && !damagedAt(line, i))
            return i;
    return -1;
}

// A damaged line that looks like a section header, once its damaged
// characters are left out: "[" ... "]"; or "[" first on the line (the "]"
// may be what the damage took); or, without "=", a line that ends with "]"
// (the "[" may be what it took). Then the name between the brackets. A
// terminal's escape ("\x1b[0m") is not one.
bool damagedHeader(QStringView line, Marked &name)
{
    qsizetype first = -1;
    qsizetype last = -1;
    bool equals = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (damagedAt(line, i))
            continue;
        if (first < 0)
            first = i;
        last = i;
        if (line[i] == QLatin1Char('='))
            equals = true;
    }
    if (first < 0)
        return false;
    const bool opens = line[first] == QLatin1Char('[');
    const bool closes = line[last] == QLatin1Char(']');
    if (opens ? !(closes || first == 0) : (equals || !closes))
        return false;
    // Damaged characters before a whole "[" are outside the name; with the
    // "[" lost they may have been it, and stand in the pattern.
    const qsizetype from = opens ? first + 1 : 0;
    qsizetype to = line.size();
    for (qsizetype i = line.size() - 1; i >= from; --i) {
        if (line[i] == QLatin1Char(']') && !damagedAt(line, i)) {
            to = i;
            break;
        }
    }
    name = mark(line, from, to);
    return true;
}

// A header whose name holds a "[" ("[[DEVICE_2]]", "[DEVI[CE_2]"): no name
// the program gives has one, so the brackets inside are damage, as a stray
// byte is, and the name is what is left between the first "[" and the last
// "]". A header reads as it always did otherwise ("[DEVICE_2]]" is
// DEVICE_2).
bool bracketedHeader(QStringView line, Marked &name)
{
    if (!line.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    if (line.mid(1, close < 0 ? -1 : close - 1).indexOf(QLatin1Char('[')) < 0)
        return false;
    qsizetype from = 1;
    qsizetype to = line.lastIndexOf(QLatin1Char(']'));
    if (to < from)
        to = line.size();
    name = mark(line, from, to, true);
    return true;
}

// Whether some line is a header with a "[" inside its name: most files have
// none, and then nothing further is weighed.
bool anyBracketedHeader(QStringView all)
{
    bool lineStart = true;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QChar c = all[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lineStart = true;
            continue;
        }
        if (!lineStart || c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        lineStart = false;
        if (c != QLatin1Char('['))
            continue;
        for (qsizetype j = i + 1; j < all.size(); ++j) {
            const QChar d = all[j];
            if (d == QLatin1Char('['))
                return true;
            if (d == QLatin1Char(']') || d == QLatin1Char('\n') || d == QLatin1Char('\r'))
                break;
        }
    }
    return false;
}

// Damaged header lines and the names every header gives: a damaged header
// is read as its cleaned name when that name is not empty and no other
// header, whole or damaged, gives it.
QSet<int> readPastHeaders(QStringView all)
{
    QSet<int> lines;
    if (!anyDamage(all) && !anyBracketedHeader(all))
        return lines;
    QHash<QString, int> names; // case-folded name: headers giving it
    QVector<QPair<int, QString>> candidates;
    int lineNo = 0;
    for (qsizetype from = 0; from < all.size();) {
        qsizetype next = 0;
        const qsizetype to = lineEnd(all, from, &next);
        const QStringView line = all.mid(from, to - from).trimmed();
        from = next;
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        Marked name;
        const bool bracketed = bracketedHeader(line, name);
        if (!bracketed && lineReads(line)) {
            if (line.startsWith(QLatin1Char('['))) {
                const qsizetype end = line.indexOf(QLatin1Char(']'));
                ++names[line.mid(1, end < 0 ? -1 : end - 1).trimmed().toString().toCaseFolded()];
            }
            continue;
        }
        if (!bracketed && !damagedHeader(line, name))
            continue;
        const QString folded = name.cleaned.toCaseFolded();
        ++names[folded];
        if (!folded.isEmpty() && folded.size() <= kLongestName)
            candidates.append({lineNo, folded});
    }
    for (const auto &[line, folded] : candidates)
        if (names.value(folded) == 1)
            lines.insert(line);
    return lines;
}

QRegularExpression anchored(const QString &pattern)
{
    return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"),
                              QRegularExpression::CaseInsensitiveOption);
}

// The lines of an ini text in order: onHeader(name, raw header or empty,
// line) and onKey(key, value, line) for those that read, onRaw(RawLine) for the
// others, and onDamaged for each damaged header and each damaged line among
// a section's keys. A damaged header read as its cleaned name comes as a header with
// its raw line; any other header that does not read takes the lines below
// it, up to the next header, with it.
template<class Header, class Key, class Raw, class Damaged>
void walk(QStringView all, Header onHeader, Key onKey, Raw onRaw, Damaged onDamaged)
{
    const QSet<int> readPast = readPastHeaders(all);
    QString section;
    bool inSection = false;
    bool lostHeader = false;
    int lineNo = 0;
    for (qsizetype from = 0; from < all.size();) {
        qsizetype next = 0;
        const qsizetype to = lineEnd(all, from, &next);
        const QStringView rawText = all.mid(from, to - from);
        const QStringView line = rawText.trimmed();
        from = next;
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        Marked bracketName;
        const bool bracketed = bracketedHeader(line, bracketName);
        if (bracketed || !lineReads(line)) {
            Marked name = bracketName;
            const bool header = bracketed || damagedHeader(line, name);
            if (header) {
                IniFile::DamagedLine d;
                d.kind = IniFile::DamagedLine::Header;
                d.line = lineNo;
                d.section = name.cleaned;
                d.pattern = anchored(name.pattern);
                d.readPast = readPast.contains(lineNo);
                onDamaged(d);
                if (d.readPast) {
                    lostHeader = false;
                    inSection = true;
                    section = name.cleaned;
                    onHeader(section, rawText, lineNo);
                    continue;
                }
            } else if (const qsizetype eq = firstWhole(line, QLatin1Char('='));
                       (inSection && !lostHeader) || eq < 0) {
                // A line without "=" anywhere may be a header damaged past
                // recognition (its brackets too): damage() weighs it for a
                // section the file lacks, wherever it stands.
                IniFile::DamagedLine d;
                d.kind = IniFile::DamagedLine::Key;
                d.line = lineNo;
                if (inSection && !lostHeader)
                    d.section = section;
                if (eq >= 0)
                    d.pattern = anchored(mark(line, 0, eq).pattern);
                onDamaged(d);
            }
            RawLine r{RawLine::Top, QString(), rawText, lineNo};
            if (header || lostHeader) {
                r.place = RawLine::Bottom;
            } else if (inSection) {
                r.place = RawLine::InSection;
                r.section = section;
            }
            onRaw(r);
            if (header) {
                lostHeader = true;
                inSection = false;
            }
            continue;
        }
        const bool header = line.startsWith(QLatin1Char('['));
        if (lostHeader && !header) {
            onRaw(RawLine{RawLine::Bottom, QString(), rawText, lineNo});
            continue;
        }
        if (overlongName(line)) {
            // Whatever it was, it is no name the program gave. A header
            // takes its keys with it and could be any section the file
            // lacks; a key line could be any key its section lacks.
            IniFile::DamagedLine d;
            d.line = lineNo;
            if (header) {
                d.kind = IniFile::DamagedLine::Header;
                d.pattern = anchored(QString());
                onDamaged(d);
                onRaw(RawLine{RawLine::Bottom, QString(), rawText, lineNo});
                lostHeader = true;
                inSection = false;
                continue;
            }
            if (inSection) {
                d.kind = IniFile::DamagedLine::Key;
                d.section = section;
                d.hasEquals = true;
                onDamaged(d);
                onRaw(RawLine{RawLine::InSection, section, rawText, lineNo});
            } else {
                onRaw(RawLine{RawLine::Top, QString(), rawText, lineNo});
            }
            continue;
        }
        if (header) {
            lostHeader = false;
            inSection = true;
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            section = view(line.mid(1, end < 0 ? -1 : end - 1).trimmed());
            onHeader(section, QStringView(), lineNo);
            continue;
        }
        if (!inSection) {
            // A key before the first header belongs to no section: it is not
            // read, and is kept and told as a line that does not read.
            onRaw(RawLine{RawLine::Top, QString(), rawText, lineNo});
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            // Every key the program writes has its "=": a line without one
            // lost it or more ("ETH_IP 127.0.0.1"), so it is damage, kept
            // as it came.
            IniFile::DamagedLine d;
            d.kind = IniFile::DamagedLine::Bare;
            d.line = lineNo;
            d.section = section;
            onDamaged(d);
            onRaw(RawLine{RawLine::InSection, section, rawText, lineNo});
            continue;
        }
        onKey(line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), lineNo);
    }
}

QVector<RawLine> unreadableOf(QStringView text)
{
    QVector<RawLine> out;
    walk(
        text, [](const QString &, QStringView, int) {}, [](QStringView, QStringView, int) {},
        [&](const RawLine &r) { out.append(r); }, [](const IniFile::DamagedLine &) {});
    return out;
}

QString readFileText(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return IniFile::decodeFile(f.readAll());
}
}

QVector<int> IniLines::Unreadable(const QString &fileName)
{
    QVector<int> lines;
    for (const RawLine &r : unreadableOf(readFileText(fileName)))
        lines << r.line;
    return lines;
}

QVector<int> IniLines::ReadPast(const QString &fileName)
{
    QVector<int> lines;
    walk(
        readFileText(fileName), [](const QString &, QStringView, int) {}, [](QStringView, QStringView, int) {},
        [](const RawLine &) {},
        [&](const IniFile::DamagedLine &d) {
            if (d.readPast)
                lines << d.line;
        });
    return lines;
}

QVector<int> IniLines::Duplicates(const QString &fileName)
{
    QVector<int> lines;
    QHash<QString, QSet<QString>> keys; // case-folded section: its keys
    QSet<QString> *current = nullptr;
    walk(
        readFileText(fileName),
        [&](const QString &name, QStringView, int line) {
            const QString folded = name.toCaseFolded();
            if (keys.contains(folded))
                lines << line;
            current = &keys[folded];
        },
        [&](QStringView key, QStringView, int line) {
            const QString folded = key.toString().toCaseFolded();
            if (current->contains(folded))
                lines << line;
            else
                current->insert(folded);
        },
        [](const RawLine &) {}, [](const IniFile::DamagedLine &) {});
    return lines;
}

std::shared_ptr<IniFile::Data> IniFile::parse(const QString &text)
{
    auto data = std::make_shared<Data>();
    data->text = text;
    Section *current = nullptr;
    walk(
        QStringView(data->text),
        [&](const QString &name, QStringView rawHeader, int line) {
            current = data->find(name);
            if (!current) {
                current = &data->add(name);
                current->line = line;
                if (!rawHeader.isNull()) {
                    current->rawHeader = rawHeader.toString();
                    current->readPastLine = data->damaged.last().line;
                }
            }
        },
        [&](QStringView key, QStringView value, int) {
            // The first of duplicate keys wins, as it always has.
            const QString k = view(key);
            if (current->find(k) < 0)
                current->append(Entry{k, view(value), Name::hashOf(key)});
        },
        [](const RawLine &) {}, [&](const DamagedLine &d) { data->damaged.append(d); });
    return data;
}

namespace {
// What LogSectionDamage gathers while a GatheredDamage lives: per file, line
// and state, the objects and sections in the order they came.
struct DamageKey
{
    QString file;
    int line;
    int state;
    bool operator<(const DamageKey &o) const
    {
        return std::tie(file, line, state) < std::tie(o.file, o.line, o.state);
    }
};
struct Gathered
{
    QMutex mutex;
    int scopes = 0;
    std::map<DamageKey, QVector<QPair<QString, QString>>> lines; // (what, section)
};
Gathered &gathered()
{
    static Gathered g;
    return g;
}

void logDamage(const QString &file, int line, int state, const QVector<QPair<QString, QString>> &objects)
{
    if (objects.size() == 1) {
        const QString &what = objects.first().first;
        const QString &section = objects.first().second;
        if (state == IniFile::Damage::Lost)
            AppLog::WriteAlways(QStringLiteral("%1: section %2 may be in the damaged line %3 of %4; its keys there "
                                               "are not read, their defaults stand")
                                    .arg(what, section)
                                    .arg(line)
                                    .arg(file));
        else
            AppLog::WriteAlways(QStringLiteral("%1: the header of section %2 in line %3 of %4 is damaged; it is read "
                                               "without the damaged bytes")
                                    .arg(what, section)
                                    .arg(line)
                                    .arg(file));
        return;
    }
    QStringList named;
    for (int i = 0; i < objects.size() && i < IniLines::GatheredDamage::MaxNamed; ++i)
        named << QStringLiteral("%1 (%2)").arg(objects[i].first, objects[i].second);
    QString list = named.join(QStringLiteral(", "));
    if (objects.size() > IniLines::GatheredDamage::MaxNamed)
        list += QStringLiteral(" and %1 more").arg(objects.size() - IniLines::GatheredDamage::MaxNamed);
    if (state == IniFile::Damage::Lost)
        AppLog::WriteAlways(QStringLiteral("The damaged line %1 of %2 may have held the sections of %3 objects: %4; "
                                           "their keys there are not read, their defaults stand")
                                .arg(line)
                                .arg(file)
                                .arg(objects.size())
                                .arg(list));
    else
        AppLog::WriteAlways(QStringLiteral("The damaged header in line %1 of %2 is read without the damaged bytes for "
                                           "%3 objects: %4")
                                .arg(line)
                                .arg(file)
                                .arg(objects.size())
                                .arg(list));
}
} // namespace

void IniLines::LogSectionDamage(const IniFile &ini, const QString &section, const QString &what)
{
    const IniFile::Damage d = ini.damage(section);
    if (d.state == IniFile::Damage::None)
        return;
    Gathered &g = gathered();
    {
        QMutexLocker lock(&g.mutex);
        if (g.scopes > 0) {
            g.lines[DamageKey{ini.fileName(), d.line, int(d.state)}].append({what, section});
            return;
        }
    }
    logDamage(ini.fileName(), d.line, int(d.state), {{what, section}});
}

IniLines::GatheredDamage::GatheredDamage()
{
    Gathered &g = gathered();
    QMutexLocker lock(&g.mutex);
    ++g.scopes;
}

IniLines::GatheredDamage::~GatheredDamage()
{
    Gathered &g = gathered();
    std::map<DamageKey, QVector<QPair<QString, QString>>> lines;
    {
        QMutexLocker lock(&g.mutex);
        if (--g.scopes > 0)
            return;
        lines = std::move(g.lines);
        g.lines.clear();
    }
    for (const auto &[key, objects] : lines)
        logDamage(key.file, key.line, key.state, objects);
}

IniFile::Damage IniFile::damage(const QString &section, const QString &key, const QStringList &others) const
{
    const Data &d = data();
    if (d.damaged.isEmpty())
        return {};
    const Section *s = d.find(section);
    const int own = s ? s->readPastLine : 0;
    int couldBe = 0; // a damaged header that could be this section's
    for (const DamagedLine &l : d.damaged) {
        if (l.kind == DamagedLine::Header) {
            if (l.line == own) {
                // Read as this section, it could as well be another one the
                // file lacks (a character of the name overwritten).
                for (const QString &other : others)
                    if (other.compare(section, Qt::CaseInsensitive) != 0 && !d.find(other)
                        && l.pattern.match(other).hasMatch())
                        return {Damage::Lost, l.line};
                continue;
            }
            if (!l.section.isEmpty() && l.section.compare(section, Qt::CaseInsensitive) == 0) {
                // Named as this section once cleaned. The section's whole
                // header above it wins as the first of two would, for each
                // key it holds: those read as the file meant them.
                if (s && s->line < l.line && (key.isEmpty() || s->find(key) >= 0))
                    continue;
                return {Damage::Lost, l.line};
            }
            // A header that is read as no section could have held the key
            // asked for of any section that lacks it, however little of its
            // name is left (asked for the section alone, where its pattern
            // fits: a log line for every section the file lacks tells
            // nothing).
            if (!couldBe && ((!l.readPast && !key.isEmpty()) || l.pattern.match(section).hasMatch()))
                couldBe = l.line;
        } else if (l.kind == DamagedLine::Bare) {
            // Whole text without "=": any key of its own section that the
            // section lacks, never a header.
            if (!key.isEmpty() && s && l.section.compare(s->name, Qt::CaseInsensitive) == 0 && s->find(key) < 0)
                return {Damage::Lost, l.line};
        } else if (!key.isEmpty() && s && !l.section.isEmpty() && l.section.compare(s->name, Qt::CaseInsensitive) == 0
                   && (l.pattern.pattern().isEmpty() ? s->find(key) < 0 : l.pattern.match(key).hasMatch())) {
            // A damaged key line that could be this key; one without "="
            // could be any key, where the section holds none of the name.
            return {Damage::Lost, l.line};
        } else if (!s && l.pattern.pattern().isEmpty() && !l.hasEquals && !couldBe) {
            // A line without "=" that does not read could have been this
            // missing section's header.
            couldBe = l.line;
        }
    }
    if (couldBe && (!s || (!key.isEmpty() && s->find(key) < 0)))
        return {Damage::Lost, couldBe};
    if (own)
        return {Damage::ReadPast, own};
    return {};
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

namespace {
// What each line of a file is to a write: a header (of a section, or one
// that does not read and takes the lines below it), a key, or anything else.
struct LineRole
{
    enum Kind : quint8 { Other, Header, LostHeader, Key } kind = Other;
    QString name; // Header: its section; Key: its key
};

struct FileLayout
{
    QVector<LineRole> roles; // by line, from 1
    qsizetype headers = 0;
    qsizetype keys = 0;
    qsizetype raws = 0;
};

FileLayout layoutOf(QStringView text)
{
    FileLayout out;
    auto at = [&](int line) -> LineRole & {
        if (out.roles.size() < line)
            out.roles.resize(line);
        return out.roles[line - 1];
    };
    walk(
        text,
        [&](const QString &name, QStringView, int line) {
            at(line) = LineRole{LineRole::Header, name};
            ++out.headers;
        },
        [&](QStringView key, QStringView, int line) {
            at(line) = LineRole{LineRole::Key, view(key)};
            ++out.keys;
        },
        [&](const RawLine &) { ++out.raws; },
        [&](const IniFile::DamagedLine &d) {
            if (d.kind == IniFile::DamagedLine::Header && !d.readPast)
                at(d.line) = LineRole{LineRole::LostHeader, QString()};
        });
    return out;
}
} // namespace

// The file as it was with this object's changes made: every line they do
// not touch stays as it was and where it was (comments, blank lines, lines
// that do not read, keys and sections given again, keys before the first
// header), so that nothing a person or another program put there is lost.
// A changed key is written in place of its first line, a new key after the
// last key of its section's first header, a new section at the end; a
// deleted key loses every line that gives it (another would stand in), an
// erased section every header that names it, with its lines. Lines end in
// LF, whatever the file had.
QString IniFile::rewrite(const Data &before, const Data &after, bool *plain) const
{
    const FileLayout layout = layoutOf(before.fileText());
    *plain = layout.raws == 0 && before.damaged.isEmpty() && layout.headers == before.sections.size()
        && layout.keys == std::accumulate(before.sections.cbegin(), before.sections.cend(), qsizetype(0),
                                          [](qsizetype n, const Section &s) { return n + s.entries.size(); });
    QSet<Name> touched;
    QSet<Name> erased;
    for (const Change &c : m_pending) {
        touched.insert(Name{c.section});
        if (c.op == Op::Erase)
            erased.insert(Name{c.section});
    }
    // Keys the file gives each section written to, under any of its headers.
    QHash<Name, QSet<Name>> fileKeys;
    {
        QSet<Name> *keys = nullptr;
        for (const LineRole &role : layout.roles) {
            if (role.kind == LineRole::Header)
                keys = touched.contains(Name{role.name}) ? &fileKeys[Name{role.name}] : nullptr;
            else if (role.kind == LineRole::LostHeader)
                keys = nullptr;
            else if (role.kind == LineRole::Key && keys)
                keys->insert(Name{role.name});
        }
    }

    const QStringView all = before.fileText();
    QString text;
    text.reserve(all.size() + 256);
    const Section *section = nullptr; // the section written to of the lines met, if any
    bool drop = false;                // the lines of an erased section
    bool first = false;               // under the first header of its section: new keys go here
    qsizetype insertAt = -1;
    QSet<Name> met;                   // sections written to whose first header was met
    QHash<Name, QSet<Name>> seen;     // their keys met so far
    QString sectionName;
    auto endBlock = [&] {
        if (!first)
            return;
        first = false;
        const Section *s = after.find(sectionName);
        if (!s)
            return;
        const QSet<Name> &given = fileKeys[Name{sectionName}];
        QString added;
        for (const Entry &e : s->entries)
            if (!given.contains(Name{e.key}))
                added += e.key + QLatin1Char('=') + e.value + QLatin1Char('\n');
        text.insert(insertAt, added);
    };
    auto keep = [&](QStringView line) {
        text += line;
        text += QLatin1Char('\n');
    };
    int lineNo = 0;
    for (qsizetype from = 0; from < all.size();) {
        qsizetype next = 0;
        const qsizetype to = lineEnd(all, from, &next);
        const QStringView line = all.mid(from, to - from);
        from = next;
        ++lineNo;
        const LineRole &role = lineNo <= layout.roles.size() ? layout.roles[lineNo - 1] : LineRole{};
        if (role.kind == LineRole::Header || role.kind == LineRole::LostHeader) {
            endBlock();
            const bool written = role.kind == LineRole::Header && touched.contains(Name{role.name});
            sectionName = written ? role.name : QString();
            section = written ? before.find(role.name) : nullptr;
            drop = written && erased.contains(Name{role.name});
            first = written && !drop && !met.contains(Name{role.name});
            if (written)
                met.insert(Name{role.name});
            if (drop)
                continue;
            keep(line);
            if (first)
                insertAt = text.size();
            continue;
        }
        if (drop)
            continue;
        if (section && role.kind == LineRole::Key) {
            const Section *now = after.find(sectionName);
            const int i = now ? now->find(role.name) : -1;
            if (i < 0)
                continue; // deleted: no other line of it may stand in
            QSet<Name> &keys = seen[Name{sectionName}];
            const bool firstOfKey = !keys.contains(Name{role.name});
            keys.insert(Name{role.name});
            const int was = section->find(role.name);
            if (firstOfKey && (was < 0 || section->entries[was].value != now->entries[i].value))
                text += role.name + QLatin1Char('=') + now->entries[i].value + QLatin1Char('\n');
            else
                keep(line);
            if (first)
                insertAt = text.size();
            continue;
        }
        keep(line);
    }
    endBlock();
    // Sections the file did not have, or had and this object erased.
    for (const Section &s : after.sections) {
        if (before.find(s.name) && !erased.contains(Name{s.name}))
            continue;
        if (!text.isEmpty() && !text.endsWith(QLatin1String("\n\n")))
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Entry &e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QLatin1Char('\n');
    }
    return text;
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
    // Both parses are shared with other readers.
    const std::shared_ptr<const Data> before = onDisk;
    onDisk = std::make_shared<Data>(*before);
    for (const Change &c : m_pending)
        apply(*onDisk, c);
    bool plain = false;
    const QString text = rewrite(*before, *onDisk, &plain);

    // A Windows-1251 file stays one while everything in it has a byte there
    // and reads back as written; else it becomes UTF-8 rather than lose a
    // character.
    QByteArray bytes;
    bool cp1251 = before->cp1251;
    if (cp1251 && !(encodeFileCp1251(text, bytes) && decodeFile(bytes) == text)) {
        cp1251 = false;
        AppLog::WriteAlways(QStringLiteral("%1 was read as Windows-1251 and is written in UTF-8 from now on: its text "
                                           "holds characters Windows-1251 cannot")
                                .arg(m_fileName));
    }
    if (!cp1251)
        bytes = encodeFile(text);

    // Settings may hold passwords: only the owner reads them. A full disk
    // leaves the old file whole, never a short one.
    if (QString why; !SaveFiles::Write(m_fileName, bytes, &why,
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_lastError = why;
        Globals::ReportSettingsNotSaved(QFileInfo(m_fileName).absolutePath(), m_lastError);
        return false;
    }
    // What is kept must be what the file says, lines that do not read
    // included, for the next write to find them where they are now. A plain
    // file that only gained or changed keys reads back as the changes left
    // it.
    if (!plain || std::any_of(m_pending.cbegin(), m_pending.cend(), [](const Change &c) { return c.op != Op::Set; }))
        onDisk = parse(text);
    else
        onDisk->written = text;
    onDisk->cp1251 = cp1251;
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

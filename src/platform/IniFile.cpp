#include "IniFile.h"

#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

IniFile::IniFile(const QString &fileName) : m_fileName(fileName)
{
    load();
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

void IniFile::load()
{
    m_sections.clear();
    QFile f(m_fileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    m_sections = parse(decode(f.readAll()));
}

QVector<IniFile::Section> IniFile::parse(const QString &text)
{
    QVector<Section> sections;
    Section *current = nullptr;
    const auto lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            const QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            current = findSection(sections, name);
            if (!current) {
                sections.append(Section{name, {}});
                current = &sections.last();
            }
            continue;
        }
        if (!current)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? line : line.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
        bool seen = false;
        for (const Entry &e : current->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0) { seen = true; break; }
        if (!seen)  // the first of duplicate keys wins, as it always has
            current->entries.append(Entry{key, value});
    }
    return sections;
}

IniFile::Section *IniFile::findSection(QVector<Section> &sections, const QString &name)
{
    for (Section &s : sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Section *IniFile::findSection(const QString &name) const
{
    for (const Section &s : m_sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Entry *IniFile::findEntry(const QString &section, const QString &key) const
{
    const Section *s = findSection(section);
    if (!s)
        return nullptr;
    for (const Entry &e : s->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

void IniFile::apply(QVector<Section> &sections, const Change &c)
{
    Section *s = findSection(sections, c.section);
    switch (c.op) {
    case Op::Erase:
        if (s)
            sections.removeIf([&](const Section &x) { return x.name.compare(c.section, Qt::CaseInsensitive) == 0; });
        return;
    case Op::Delete:
        if (s)
            s->entries.removeIf([&](const Entry &e) { return e.key.compare(c.key, Qt::CaseInsensitive) == 0; });
        return;
    case Op::Set:
        if (!s) {
            sections.append(Section{c.section, {}});
            s = &sections.last();
        }
        for (Entry &e : s->entries)
            if (e.key.compare(c.key, Qt::CaseInsensitive) == 0) {
                e.value = c.value;
                return;
            }
        s->entries.append(Entry{c.key, c.value});
        return;
    }
}

void IniFile::change(Change c)
{
    apply(m_sections, c);
    m_pending.append(std::move(c));
}

bool IniFile::flush()
{
    if (m_pending.isEmpty())
        return true;
    // Replay our changes over what is on disk now, not over what we read.
    QVector<Section> onDisk;
    {
        QFile f(m_fileName);
        if (f.open(QIODevice::ReadOnly))
            onDisk = parse(decode(f.readAll()));
    }
    for (const Change &c : m_pending)
        apply(onDisk, c);

    QString text;
    for (const Section &s : onDisk) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Entry &e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }

    QSaveFile out(m_fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        m_lastError = out.errorString();
        return false;
    }
    // Settings may hold passwords: only the owner reads them.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(text.toUtf8());
    if (!out.commit()) {
        m_lastError = out.errorString();
        return false;
    }
    m_sections = std::move(onDisk);
    m_pending.clear();
    m_lastError.clear();
    return true;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const Entry *e = findEntry(section, key);
    return e ? e->value : def;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return def;
    QString v = e->value;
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
    QString v = e->value;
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
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList IniFile::readSections() const
{
    QStringList r;
    for (const Section &s : m_sections)
        r << s.name;
    return r;
}

QStringList IniFile::readSection(const QString &section) const
{
    QStringList r;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            r << e.key;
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

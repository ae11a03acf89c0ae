/*
 * Finds the register list file for a device type and reads its REG_k sections into entries, each
 * of which can format its own menu caption. FilePath prefers the settings folder's copy to the
 * program folder's, and Read or ReadSection then parse it through IniFile. Read bounds its walk by
 * the highest REG_ section actually present and keeps only entries whose trimmed type equals the
 * requested kind. Nothing is cached: each call opens the file again.
 */
#include "RegisterList.h"

#include "Globals.h"
#include "IniFile.h"

#include <QFileInfo>

namespace {

// Trims every character whose code is 32 or less from both ends, so "\t fan \r" gives "fan". Only
// the type is trimmed; the name keeps its blanks.
QString strip(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= ' ')
        ++b;
    while (e > b && text[e - 1].unicode() <= ' ')
        --e;
    return text.mid(b, e - b);
}

// A missing key leaves its default: empty type and name, and -1 for each port. Such an entry can
// match only an empty kind.
RegisterListEntry readSection(const IniFile &ini, int k)
{
    const QString s = QStringLiteral("REG_%1").arg(k);
    RegisterListEntry e;
    e.Section = k;
    e.Type = strip(ini.readString(s, QStringLiteral("type")));
    e.Name = ini.readString(s, QStringLiteral("name"));
    // A number that does not read as an integer counts as -1.
    e.Port = ini.readInteger(s, QStringLiteral("port"), -1);
    e.PortState = ini.readInteger(s, QStringLiteral("portState"), -1);
    e.PortStop = ini.readInteger(s, QStringLiteral("portStop"), -1);
    e.PortStart = ini.readInteger(s, QStringLiteral("portStart"), -1);
    e.PortWR = ini.readInteger(s, QStringLiteral("portWR"), -1);
    e.PortRD = ini.readInteger(s, QStringLiteral("portRD"), -1);
    return e;
}

} // namespace

QString RegisterListEntry::MenuCaption() const
{
    QString numbers;
    // For example, a fan named "Fan A" with ports 10, 11 and 12 gives "Fan A (10,11,12)". A slider
    // whose Port is set shows only that port, like any other kind.
    if (Type == QLatin1String("fan"))
        numbers = QStringLiteral("%1,%2,%3").arg(PortState).arg(PortStop).arg(PortStart);
    else if (Type == QLatin1String("slider") && Port == -1)
        numbers = QStringLiteral("%1,%2").arg(PortWR).arg(PortRD);
    else
        numbers = QString::number(Port);
    return Name + QStringLiteral(" (") + numbers + QLatin1Char(')');
}

QString RegisterList::KindOf(const QString &className)
{
    // Class names are compared exactly and case-sensitively.
    if (className == QLatin1String("TZAV_Sensor1"))
        return QStringLiteral("sensor");
    if (className == QLatin1String("TZAV_Switch1") || className == QLatin1String("TZAV_Switch2"))
        return QStringLiteral("switch");
    if (className == QLatin1String("TZAV_Led1") || className == QLatin1String("TZAV_Led2")
        || className == QLatin1String("TZAV_Led3"))
        return QStringLiteral("led");
    if (className == QLatin1String("TZAV_Fan1"))
        return QStringLiteral("fan");
    if (className == QLatin1String("TZAV_Slider1"))
        return QStringLiteral("slider");
    return QString();
}

QString RegisterList::SettingsPath(int typeId)
{
    return Globals::SchemeDir + QString::number(typeId) + QStringLiteral("/scheme.dat");
}

QString RegisterList::ProgramPath(int typeId)
{
    // DataDir is joined without a separator, so a non-empty value must already end with a slash.
    const QString data = Globals::DataDir.isEmpty() ? Globals::Path + QStringLiteral("Data/") : Globals::DataDir;
    return data + QStringLiteral("Scheme/") + QString::number(typeId) + QStringLiteral("/scheme.dat");
}

QString RegisterList::FilePath(int typeId)
{
    // With an empty SchemeDir, SettingsPath would be the relative "<id>/scheme.dat", so the
    // settings copy is only tried when the folder is set.
    if (!Globals::SchemeDir.isEmpty() && QFileInfo(SettingsPath(typeId)).isFile())
        return SettingsPath(typeId);
    if (QFileInfo(ProgramPath(typeId)).isFile())
        return ProgramPath(typeId);
    return QString();
}

std::vector<RegisterListEntry> RegisterList::Read(const QString &path, const QString &kind)
{
    std::vector<RegisterListEntry> out;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return out;
    const IniFile ini(path);
    // Sections past the file's last one would only read as empty types: a
    // huge count does not walk them.
    int last = -1;
    // The prefix test ignores case, so "reg_5" counts. A name such as "REG_x" fails toInt and is
    // skipped.
    for (const QString &s : ini.readSections())
        if (s.startsWith(QLatin1String("REG_"), Qt::CaseInsensitive)) {
            bool ok = false;
            const int n = s.mid(4).toInt(&ok);
            if (ok && n > last)
                last = n;
        }
    // For example, CountRegs 100 with REG_9 the highest section gives 10 sections. A missing
    // CountRegs gives 0, and so does a file with no REG_ sections (last stays -1). Gaps below the
    // highest section are still read, as empty entries.
    const int count = qMin(ini.readInteger(QStringLiteral("COMMON"), QStringLiteral("CountRegs"), 0), last + 1);
    for (int k = 0; k < count; ++k) {
        RegisterListEntry e = readSection(ini, k);
        if (e.Type == kind)
            out.push_back(std::move(e));
    }
    return out;
}

std::optional<RegisterListEntry> RegisterList::ReadSection(const QString &path, int k)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const IniFile ini(path);
    // k is not checked against CountRegs; a section that is absent yields an entry with empty type
    // and -1 ports.
    return readSection(ini, k);
}

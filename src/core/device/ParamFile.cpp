/*
 * Saves a device description's register values to an ini file and loads them back, and decides
 * which register descriptions can serve as keys. Save builds the whole text in memory and hands it
 * to SaveFiles in a single write. That text holds an Info section with the type id, then one
 * numbered section for each checked set that has a key to write. Load first compares the file's ID
 * with the description's id. Then, for each set section the file has, it passes every usable
 * register's value through take, which parses it against the register's type and range and marks
 * changed registers edited. Values a register cannot hold are collected in the result and logged,
 * never wrapped.
 */
#include "ParamFile.h"

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"

#include "ParamCodec.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "SaveFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <limits>

namespace {

// Save writes these names and Load reads them back, so the two must stay the same.
const QString InfoSection = QStringLiteral("Info");
const QString IdKey = QStringLiteral("ID");

// std::to_chars with no format gives the shortest text that reads back as the same float, always
// with '.' whatever the locale; 64 chars is ample for any float.
QString floatText(float value)
{
    // The shortest text that reads back as the same float.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Trimmed first, so " 12 " reads as 12; qint64 holds every 32-bit unsigned value and the negative
// earlier forms. Returns false on an empty or non-numeric text.
bool readInteger(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

// Registers with a nonzero Access are skipped silently; only a description that cannot be a key is
// logged, with what ("not saved" or "not loaded") in the line.
bool usable(const Register &reg, const char *what)
{
    if (reg.Access != 0)
        return false;
    if (!ParamFile::CanBeKey(reg.Description)) {
        AppLog::Write(QStringLiteral("parameter file: register %1 %2: its description \"%3\" cannot be a key")
                          .arg(reg.REG_ID)
                          .arg(QString::fromLatin1(what), reg.Description));
        return false;
    }
    return true;
}

// The text from the TADForm section of the interface language, or builtIn when the language has
// none.
QString tadText(const char *key, const char *builtIn)
{
    return LangText(QStringLiteral("TADForm"), QLatin1String(key), QString::fromUtf8(builtIn));
}

// The file's value taken into reg, when its type holds it; else why not
// (empty when taken, or equal to what the register holds).
QString take(Register &reg, const QString &text)
{
    // Decides whether an equal value is a change: a current register whose value equals the file's
    // stays current, while any other register becomes edited even when the values match.
    const bool current = reg.State == Register::StateCurrent;
    switch (reg.StoredType) {
    case Register::TypeString: {
        if (current && text == reg.StringValue)
            return QString();
        // The limits a typed text has (length, the device's code page).
        ParamCodec::Value parsed;
        ParamCodec::Refusal why = ParamCodec::Refusal::None;
        // An empty text skips Parse and is taken as it is, so a file can clear a string register.
        if (!text.isEmpty() && ParamCodec::Parse(reg, text, parsed, &why) == ParamCodec::Parsed::Invalid)
            return ParamCodec::RefusalText(reg, why);
        reg.SetStringValue(text);
        break;
    }
    case Register::TypeFloat: {
        ParamCodec::Value parsed;
        ParamCodec::Refusal why = ParamCodec::Refusal::None;
        const ParamCodec::Parsed p = ParamCodec::Parse(reg, text, parsed, &why);
        if (p != ParamCodec::Parsed::Ok) // an empty text is no number either
            return ParamCodec::RefusalText(reg, p == ParamCodec::Parsed::Ignored ? ParamCodec::Refusal::NotANumber : why);
        if (current && parsed.real == reg.FloatValue)
            return QString();
        reg.SetFloatValue(parsed.real);
        break;
    }
    default: {
        // The number the file says, in the register's own range: never its
        // bits wrapped into another (-5 is no 65531). Files written before
        // held a signed 16-bit register's raw word (65535 for -1) and an
        // unsigned 32-bit register above 2147483647 as the negative number
        // of the same bits: those forms name one value each and still read.
        qint64 v = 0;
        if (!readInteger(text, v))
            return ParamCodec::RefusalText(reg, ParamCodec::Refusal::NotANumber);
        const auto [lo, hi] = ParamCodec::RawRange(reg.StoredType);
        // For example, 65535 in a signed 16-bit register is above hi but accepted and stored as
        // the word that reads -1; -1 in an unsigned 32-bit register is accepted and becomes
        // 4294967295 through quint32.
        const bool earlierForm = (reg.StoredType == Register::TypeInt16 && v > hi && v <= 65535)
                                 || (reg.StoredType == Register::TypeUInt32 && v < 0
                                     && v >= std::numeric_limits<qint32>::min());
        if ((v < lo || v > hi) && !earlierForm)
            return tadText("MsgValueRange", "Допустимы значения от %1 до %2").arg(lo).arg(hi);
        if (reg.StoredType == Register::TypeInt32 || reg.StoredType == Register::TypeUInt32) {
            // Only the low 32 bits: an Int32 value of -5 gives 0xFFFFFFFB, compared with the
            // current value's bits.
            const quint32 bits = quint32(v);
            const quint32 now = reg.StoredType == Register::TypeInt32 ? quint32(reg.Int32Value) : reg.UInt32Value;
            if (current && bits == now)
                return QString();
            if (reg.StoredType == Register::TypeInt32)
                reg.SetInt32Value(qint32(v));
            else
                reg.SetUInt32Value(bits);
            break;
        }
        // The register keeps the 16 bits as read from the device.
        const int raw = int(quint16(v));
        if (current && raw == int(quint16(reg.Value)))
            return QString();
        reg.SetValue(raw);
        break;
    }
    }
    // Reached only after a value was set; every early return leaves the state as it was.
    reg.SetState(Register::StateEdited);
    return QString();
}

// A value as one ini line holds it.
QString lineValue(const QString &value)
{
    // Line breaks become spaces so a value cannot end its line and start a new key or section;
    // outer blanks are dropped.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v.trimmed();
}

} // namespace

QString ParamFile::FolderFor(const DDevice &description)
{
    // For example, type id 42 gives SetParamDir/42/; mkpath also succeeds when the folder already
    // exists.
    const QString folder = QDir(Globals::SetParamDir).filePath(QString::number(description.GetId())) + QLatin1Char('/');
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

bool ParamFile::CanBeKey(const QString &description)
{
    // A leading '[' or ';' would make the line read as a section header or a comment in ini text.
    return !description.isEmpty() && description == description.trimmed() && !description.contains(QLatin1Char('=')) &&
           !description.contains(QLatin1Char('\n')) && !description.contains(QLatin1Char('\r')) &&
           !description.startsWith(QLatin1Char('[')) && !description.startsWith(QLatin1Char(';'));
}

QString ParamFile::ValueText(const Register &reg)
{
    switch (reg.StoredType) {
    case Register::TypeString:
        return reg.StringValue;
    case Register::TypeInt32:
        return QString::number(reg.Int32Value);
    case Register::TypeUInt32:
        return QString::number(reg.UInt32Value);
    case Register::TypeFloat:
        return floatText(reg.FloatValue);
    case Register::TypeInt16:
        // The stored word read as signed: 65535 is written as -1.
        return QString::number(qint16(quint16(reg.Value)));
    default:
        // Every other type, including unsigned 16-bit, is written as the unsigned word.
        return QString::number(quint16(reg.Value));
    }
}

bool ParamFile::Save(const QString &path, const DDevice &description, const std::vector<bool> &checkedGroups,
                     QString *error)
{
    // The file holds only what is written now; it replaces the old one
    // whole or not at all.
    QString text = QLatin1Char('[') + InfoSection + QStringLiteral("]\n") + IdKey + QLatin1Char('=') +
                   lineValue(description.GetIdText()) + QLatin1Char('\n');
    // Sets beyond checkedGroups' size count as unchecked.
    for (int g = 0; g < description.GetSetCount() && g < int(checkedGroups.size()); ++g) {
        if (!checkedGroups[std::size_t(g)])
            continue;
        const RegistrySet *set = description.GetSet(g);
        QString section;
        for (int i = 0; set && i < set->GetRegisterCount(); ++i) {
            const Register *reg = set->GetRegister(i);
            // Only current and edited registers hold a value worth saving.
            if (!reg || (reg->State != Register::StateCurrent && reg->State != Register::StateEdited) ||
                !usable(*reg, "not saved"))
                continue;
            section += reg->Description + QLatin1Char('=') + lineValue(ValueText(*reg)) + QLatin1Char('\n');
        }
        // A set with no key written gets no section, so a later Load does not list it in
        // groupsInFile.
        if (!section.isEmpty())
            text += QStringLiteral("\n[%1]\n").arg(g) + section;
    }
    QString why;
    // On failure the reason is logged always, and error gets the form shown to the user.
    if (!SaveFiles::Write(path, IniFile::encodeFile(text), &why)) {
        AppLog::WriteAlways(QStringLiteral("parameter file %1 not saved: %2").arg(path, why));
        if (error)
            *error = SaveFiles::ShownReason(why);
        return false;
    }
    return true;
}

ParamFile::LoadResult ParamFile::Load(const QString &path, DDevice &description)
{
    LoadResult result;
    // A missing file returns the default Unreadable status with nothing changed.
    if (!QFileInfo(path).isFile())
        return result;
    const IniFile ini(path);
    // An exact text comparison; WrongType returns before any register is touched.
    if (ini.readString(InfoSection, IdKey) != description.GetIdText()) {
        result.status = LoadResult::Status::WrongType;
        return result;
    }
    result.status = LoadResult::Status::Loaded;
    // Sections are named by the set's decimal position; sections past the description's set count
    // are ignored.
    for (int g = 0; g < description.GetSetCount(); ++g) {
        const QString section = QString::number(g);
        if (!ini.sectionExists(section))
            continue;
        result.groupsInFile.push_back(g);
        const RegistrySet *set = description.GetSet(g);
        for (int i = 0; set && i < set->GetRegisterCount(); ++i) {
            Register *reg = set->GetRegister(i);
            if (!reg || !usable(*reg, "not loaded") || !ini.valueExists(section, reg->Description))
                continue;
            // Counts every key found for a usable register, refused ones included.
            ++result.keysFound;
            const QString value = ini.readString(section, reg->Description);
            if (const QString refused = take(*reg, value); !refused.isEmpty()) {
                result.refused.push_back({g, reg->Description, value, refused});
                // Only the first 64 characters of the value go to the log.
                AppLog::Write(QStringLiteral("parameter file %1: [%2] %3=%4 not loaded: %5")
                                  .arg(path)
                                  .arg(g)
                                  .arg(reg->Description, value.left(64), refused));
            }
        }
    }
    // Counted over the whole description, so registers edited before the load are included.
    result.edited = description.CountEditedRegisters();
    return result;
}

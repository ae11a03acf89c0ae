#include "ParamFile.h"

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const QString InfoSection = QStringLiteral("Info");
const QString IdKey = QStringLiteral("ID");

QString floatText(float value)
{
    // The shortest text that reads back as the same float.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

bool readFloat(const QString &text, float &value)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return false;
    value = float(d);
    return true;
}

bool readInteger(const QString &text, qint64 lo, qint64 hi, qint64 &value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok && value >= lo && value <= hi;
}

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

// The file's value taken into reg; true when it changed the register.
bool take(Register &reg, const QString &text)
{
    const bool current = reg.State == Register::StateCurrent;
    switch (reg.StoredType) {
    case Register::TypeString:
        if (current && text == reg.StringValue)
            return false;
        reg.SetStringValue(text);
        break;
    case Register::TypeFloat: {
        float f = reg.FloatValue;
        if (!readFloat(text, f))
            return false;
        if (current && f == reg.FloatValue)
            return false;
        reg.SetFloatValue(f);
        break;
    }
    case Register::TypeInt32:
    case Register::TypeUInt32: {
        qint64 v = 0;
        if (!readInteger(text, std::numeric_limits<qint32>::min(), std::numeric_limits<quint32>::max(), v))
            return false;
        const quint32 bits = quint32(v);
        const quint32 now = reg.StoredType == Register::TypeInt32 ? quint32(reg.Int32Value) : reg.UInt32Value;
        if (current && bits == now)
            return false;
        if (reg.StoredType == Register::TypeInt32)
            reg.SetInt32Value(qint32(bits));
        else
            reg.SetUInt32Value(bits);
        break;
    }
    default: {
        qint64 v = 0;
        if (!readInteger(text, -32768, 65535, v))
            return false;
        const int raw = int(quint16(v));
        if (current && raw == int(quint16(reg.Value)))
            return false;
        reg.SetValue(raw);
        break;
    }
    }
    reg.SetState(Register::StateEdited);
    return true;
}

} // namespace

QString ParamFile::FolderFor(const DDevice &description)
{
    const QString folder = QDir(Globals::SetParamDir).filePath(QString::number(description.GetId())) + QLatin1Char('/');
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

bool ParamFile::CanBeKey(const QString &description)
{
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
        // Above 2147483647 as the negative integer of the same bits.
        return QString::number(qint32(reg.UInt32Value));
    case Register::TypeFloat:
        return floatText(reg.FloatValue);
    default:
        return QString::number(reg.Value);
    }
}

bool ParamFile::Save(const QString &path, const DDevice &description, const std::vector<bool> &checkedGroups,
                     QString *error)
{
    // The file holds only what is written now.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        if (error)
            *error = QStringLiteral("cannot replace %1").arg(path);
        return false;
    }
    IniFile ini(path);
    ini.writeString(InfoSection, IdKey, description.GetIdText());
    for (int g = 0; g < description.GetSetCount() && g < int(checkedGroups.size()); ++g) {
        if (!checkedGroups[std::size_t(g)])
            continue;
        const RegistrySet *set = description.GetSet(g);
        for (int i = 0; set && i < set->GetRegisterCount(); ++i) {
            const Register *reg = set->GetRegister(i);
            if (!reg || (reg->State != Register::StateCurrent && reg->State != Register::StateEdited) ||
                !usable(*reg, "not saved"))
                continue;
            ini.writeString(QString::number(g), reg->Description, ValueText(*reg));
        }
    }
    if (!ini.flush()) {
        if (error)
            *error = ini.lastError();
        return false;
    }
    return true;
}

ParamFile::LoadResult ParamFile::Load(const QString &path, DDevice &description)
{
    LoadResult result;
    if (!QFileInfo(path).isFile())
        return result;
    const IniFile ini(path);
    if (ini.readString(InfoSection, IdKey) != description.GetIdText()) {
        result.status = LoadResult::Status::WrongType;
        return result;
    }
    result.status = LoadResult::Status::Loaded;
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
            ++result.keysFound;
            take(*reg, ini.readString(section, reg->Description));
        }
    }
    result.edited = description.CountEditedRegisters();
    return result;
}

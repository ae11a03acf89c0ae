#include "Globals.h"

#include "IniFile.h"

#include <QDir>
#include <QStandardPaths>

namespace {
std::unique_ptr<IniFile> g_languageFile;

QString withSlash(QString p)
{
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

void makeDir(const QString &path)
{
    // A folder that cannot be made is skipped: what needs it fails later on
    // its own terms.
    QDir().mkpath(path);
}
}

IniFile *Globals::LanguageFile()
{
    if (!g_languageFile)
        OpenLanguageFile();
    return g_languageFile.get();
}

void Globals::OpenLanguageFile()
{
    g_languageFile = std::make_unique<IniFile>(LangDir + LanguageFileName);
}

QString Globals::SettingsFolder()
{
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) + QStringLiteral("ZAV/");
}

void Globals::SetupPaths(const QString &programFolder)
{
    Path = withSlash(programFolder);

    SettingsDir = SettingsFolder();
    SettingsFile = SettingsDir + QStringLiteral("Settings.ini");
    SetPosFile = SettingsDir + QStringLiteral("SetPos.ini");
    makeDir(SettingsDir);

    SetChartDir = SettingsDir + QStringLiteral("SetChart/");
    SchemeDir = SettingsDir + QStringLiteral("Scheme/");
    SetParamDir = SettingsDir + QStringLiteral("SetParam/");
    makeDir(SetChartDir);
    makeDir(SchemeDir);
    makeDir(SetParamDir);

    DataDir = Path + QStringLiteral("Data/");
    makeDir(DataDir + QStringLiteral("BACKUP/"));

    SoundsDir = SettingsDir + QStringLiteral("Sounds/");
    makeDir(SoundsDir);
    ExportDir = Path + QStringLiteral("Export/");
    makeDir(ExportDir);

    LanguageFileName = QStringLiteral("English.lng");

    {
        IniFile ini(SettingsFile);
        DatabaseUser = ini.readString(QStringLiteral("SysVAR"), QStringLiteral("DBUserName"), QStringLiteral("SYSDBA"));
        DatabasePassword = ini.readString(QStringLiteral("SysVAR"), QStringLiteral("DBUserPwd"), DefaultDatabasePassword);
        DatabasePath = ini.readString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), DataDir + QStringLiteral("TLDBase.fdb"));
    }
    DescriptorsPath = DataDir + QStringLiteral("Descriptors.fdb");

    ReportDir = DataDir + QStringLiteral("Report/");
    LangDir = DataDir + QStringLiteral("Lang/");
    makeDir(ReportDir);
    makeDir(LangDir);

    OpenLanguageFile();

    HelpDir = Path + QStringLiteral("Help/");
    makeDir(HelpDir);
}

QString LangText(const QString &section, const QString &key, const QString &def)
{
    IniFile *f = Globals::LanguageFile();
    return f ? f->readString(section, key, def) : def;
}

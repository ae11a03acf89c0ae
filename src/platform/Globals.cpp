#include "Globals.h"

#include "AppLog.h"
#include "IniFile.h"
#include "OperatorNotices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
std::unique_ptr<IniFile> g_languageFile;

QString withSlash(QString p)
{
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

// Settings files are text: control characters other than tabs and line
// ends mean random bytes or a broken binary, not settings.
bool looksLikeText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            return false;
    }
    return true;
}

// A Settings.ini that cannot be read as settings is kept aside under a dated
// name and the run starts as a first one: read, its garbage would pick a
// language and other values at random and be written back. Returns the name
// it now has (empty when it is fine or missing); *moved false when it could
// not even be moved.
QString setAsideUnreadable(const QString &file, bool *moved)
{
    *moved = false;
    QFile f(file);
    if (!f.exists())
        return QString();
    const bool opened = f.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? f.readAll() : QByteArray();
    f.close();
    if (opened && looksLikeText(bytes))
        return QString();
    const QString aside =
        file + QLatin1Char('.') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".unreadable");
    *moved = QFile::rename(file, aside);
    return aside;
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

    bool movedAside = false;
    const QString aside = setAsideUnreadable(SettingsFile, &movedAside);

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

    const QString section = QStringLiteral("OperatorNotices");
    if (!aside.isEmpty()) {
        AppLog::Open();
        AppLog::WriteAlways(movedAside ? QStringLiteral("%1 cannot be read as settings: kept as %2, the run starts "
                                                        "with default settings")
                                             .arg(SettingsFile, aside)
                                       : QStringLiteral("%1 cannot be read as settings and cannot be moved aside")
                                             .arg(SettingsFile));
        OperatorNotices::Post(QStringLiteral("settings-unreadable"),
                              movedAside ? LangText(section, QStringLiteral("MsgSettingsSetAside"),
                                                    QStringLiteral("Файл настроек %1 повреждён. Он сохранён как %2, "
                                                                   "программа запущена с настройками по умолчанию."))
                                               .arg(SettingsFile, aside)
                                         : LangText(section, QStringLiteral("MsgSettingsUnreadable"),
                                                    QStringLiteral("Файл настроек %1 повреждён и не может быть "
                                                                   "перемещён."))
                                               .arg(SettingsFile));
    }
    if (!QFileInfo(SettingsDir).isWritable())
        ReportSettingsNotSaved(SettingsDir, QStringLiteral("not writable"));
}

void Globals::ReportSettingsNotSaved(const QString &folder, const QString &reason)
{
    AppLog::WriteAlways(QStringLiteral("Settings cannot be saved in %1: %2").arg(folder, reason));
    OperatorNotices::Post(QStringLiteral("settings-not-saved:") + folder,
                          LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgSettingsNotSaved"),
                                   QStringLiteral("Настройки не сохраняются: в папку %1 нельзя записать (%2)."))
                              .arg(folder, reason));
}

QString LangText(const QString &section, const QString &key, const QString &def)
{
    IniFile *f = Globals::LanguageFile();
    return f ? f->readString(section, key, def) : def;
}

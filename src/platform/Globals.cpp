#include "Globals.h"

#include "DisplayFormat.h"

#include "AdminPassword.h"
#include "AppLog.h"
#include "DatabaseSettings.h"
#include "IniFile.h"
#include "IniLines.h"
#include "OperatorNotices.h"
#include "OwnFolders.h"
#include "RegistryStore.h"
#include "SaveFiles.h"
#include "SmtpCleartext.h"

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

// "3, 17, 40" and, past the first ten, how many there are in all.
QString lineList(const QVector<int> &lines)
{
    QStringList shown;
    for (int i = 0; i < lines.size() && i < 10; ++i)
        shown << QString::number(lines[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (lines.size() > 10)
        text += QStringLiteral(", … (%1)").arg(lines.size());
    return text;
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
    // Numbers a worker writes for the screen (tree labels, scheme values)
    // follow the interface language, as the tiles and axes do.
    DisplayFormat::SetInterface(LanguageBaseName());
}

QString Globals::LanguageBaseName()
{
    QString name = LanguageFileName;
    if (name.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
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
    SetChartDir = SettingsDir + QStringLiteral("SetChart/");
    SchemeDir = SettingsDir + QStringLiteral("Scheme/");
    SetParamDir = SettingsDir + QStringLiteral("SetParam/");
    SoundsDir = SettingsDir + QStringLiteral("Sounds/");
    DataDir = Path + QStringLiteral("Data/");

    // The settings and the database's copies are the user's alone whatever
    // the umask: nobody else deletes the administrator's password, replaces
    // a setting or plants a link there. What was found is logged.
    OwnFolders::Make(SettingsDir);
    AppLog::Open();
    OwnFolders::LogPending();
    for (const QString &folder : {SetChartDir, SchemeDir, SetParamDir, SoundsDir, DataDir + QStringLiteral("BACKUP/")})
        OwnFolders::Make(folder);

    ExportDir = Path + QStringLiteral("Export/");
    makeDir(ExportDir);

    LanguageFileName = QStringLiteral("English.lng");

    const QVector<int> unreadable = IniLines::Unreadable(SettingsFile);
    const QVector<int> readPast = IniLines::ReadPast(SettingsFile);
    const QVector<int> duplicates = IniLines::Duplicates(SettingsFile);
    DatabaseSettings::Load(SettingsFile);
    DescriptorsPath = DataDir + QStringLiteral("Descriptors.fdb");

    ReportDir = DataDir + QStringLiteral("Report/");
    LangDir = DataDir + QStringLiteral("Lang/");
    makeDir(ReportDir);
    makeDir(LangDir);

    OpenLanguageFile();

    HelpDir = Path + QStringLiteral("Help/");
    makeDir(HelpDir);

    // Lines that do not read are skipped, the rest holds; the file keeps
    // them until someone mends it.
    const auto tell = [](const QVector<int> &lines, const QString &notice, const QString &logText, const QString &key,
                         const QString &text) {
        if (lines.isEmpty())
            return;
        AppLog::Open();
        AppLog::WriteAlways(logText.arg(SettingsFile, lineList(lines)));
        OperatorNotices::Post(notice, LangText(QStringLiteral("OperatorNotices"), key, text).arg(SettingsFile, lineList(lines)));
    };
    tell(unreadable, QStringLiteral("settings-unreadable-lines"),
         QStringLiteral("%1: line(s) %2 cannot be read and are skipped; the other settings hold and the file is left as it is"),
         QStringLiteral("MsgSettingsLinesSkipped"),
         QStringLiteral("В файле настроек %1 не читаются строки: %2. Они пропущены, остальные настройки действуют; файл "
                        "оставлен как есть."));
    tell(readPast, QStringLiteral("settings-headers-read-past"),
         QStringLiteral("%1: section header(s) in line(s) %2 are damaged and read without the damaged bytes; the file is "
                        "left as it is"),
         QStringLiteral("MsgSettingsHeadersReadPast"),
         QStringLiteral("В файле настроек %1 повреждены заголовки разделов в строках %2. Они прочитаны без повреждённых "
                        "байтов; файл оставлен как есть."));
    // The first of a name given twice holds, as other readers of such files
    // have it; the others are kept for a person to weigh.
    if (!duplicates.isEmpty()) {
        AppLog::Open();
        AppLog::WriteAlways(QStringLiteral("%1: line(s) %2 give again a section or key given above; the first holds "
                                           "and the file is left as it is")
                                .arg(SettingsFile, lineList(duplicates)));
    }
    if (!QFileInfo(SettingsDir).isWritable())
        ReportSettingsNotSaved(SettingsDir, QStringLiteral("not writable"));

    // Secrets of an older version: the store becomes owner-only and a
    // clear-text administrator password its hash, before anyone logs in.
    // A mail password sent in clear is logged once.
    AppLog::Open();
    RegistryStore::restrictToOwner();
    AdminPassword::UpgradeStoredValue();
    SmtpCleartext::LogIfApplies(SettingsFile);
}

void Globals::ReportSettingsNotSaved(const QString &folder, const QString &reason)
{
    AppLog::WriteAlways(QStringLiteral("Settings cannot be saved in %1: %2").arg(folder, reason));
    OperatorNotices::Post(QStringLiteral("settings-not-saved:") + folder,
                          LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgSettingsNotSaved"),
                                   QStringLiteral("Настройки не сохраняются: в папку %1 нельзя записать (%2)."))
                              .arg(folder, SaveFiles::ShownReason(reason)));
}

QString LangText(const QString &section, const QString &key, const QString &def)
{
    IniFile *f = Globals::LanguageFile();
    return f ? f->readString(section, key, def) : def;
}

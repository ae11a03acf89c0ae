#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class IniFile;

// Paths, credentials and flags shared by the whole program. Paths are set once
// at start-up by SetupPaths; folder paths end with a slash.
namespace Globals {

inline QString Path = QStringLiteral("./");  // program folder
inline QString SettingsDir;
inline QString SettingsFile;
inline QString SetPosFile;
inline QString SetChartDir;
inline QString SchemeDir;
inline QString SetParamDir;
inline QString SoundsDir;
inline QString DataDir;
inline QString ReportDir;
inline QString LangDir;
inline QString ExportDir;
inline QString HelpDir;
// The measurement database's path, user and password: DatabaseSettings.
inline QString DescriptorsPath;
inline QString LanguageFileName;

// Fonts of the digital monitor (section Monitor of Settings.ini).
inline QString MonitorFontNames[6];

// Built-in default of SysVAR/DBUserPwd (DatabaseSettings): the Firebird
// server's factory password. It lives only here, as the documented default
// of that key.
inline const QString DefaultDatabasePassword = QStringLiteral("masterkey");

// Application-wide flags. Workers read some of them, hence atomics.
inline std::atomic<uint8_t> AdminFlag{0};
inline std::atomic<uint8_t> SafeModeFlag{0};
inline std::atomic<uint8_t> ClosingFlag{0};
inline std::atomic<uint8_t> OperatorControlFlag{0};
inline std::atomic<uint8_t> AdjusterSessionFlag{0};
inline std::atomic<uint8_t> LogEventsFlag{0};
inline std::atomic<uint8_t> PollStopFlag{0};
inline std::atomic<uint8_t> PollPauseFlag{0};
inline std::atomic<uint8_t> SchemeCommandFlag{0};

// The reader of the current language file (LangDir + LanguageFileName).
IniFile *LanguageFile();
// Re-opens LanguageFile over LangDir + LanguageFileName, and makes its
// language the one numbers are shown in (DisplayFormat::Interface).
void OpenLanguageFile();
// LanguageFileName without ".lng".
QString LanguageBaseName();

// Fills every path above from the program folder and the settings folder
// ($XDG_DATA_HOME/ZAV/), creates the missing folders (the settings folder,
// its subfolders and Data/BACKUP as the user's alone: OwnFolders), opens
// the log, reads section SysVAR
// (DatabaseSettings::Load) and opens the language file.
void SetupPaths(const QString &programFolder);

// Settings that cannot be written to folder: logged, and the operator told
// once per folder (OperatorNotices).
void ReportSettingsNotSaved(const QString &folder, const QString &reason);

// The settings folder: QStandardPaths' generic data location + "/ZAV/".
QString SettingsFolder();

} // namespace Globals

// A user-visible message: (section, key) of the current language file, else
// the built-in Russian default.
QString LangText(const QString &section, const QString &key, const QString &def);

// zavdb: creates the program's databases from the built-in DDL scripts.
//
//   zavdb --demo <folder> [--language NAME] [--settings FILE]
//   zavdb --empty <folder> [--language NAME]
//   zavdb --legacy <file>
//   zavdb --script <database> <file.sql>
//                            runs an SQL script (UTF-8) on an existing
//                            database: how device descriptions are added
//                            to Descriptors.fdb
//
// User SYSDBA; the password from ISC_PASSWORD, else "masterkey" (the embedded
// engine, used for plain paths, ignores both).

#include "DbCreate.h"
#include "Globals.h"
#include "fb/LockFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: zavdb --demo FOLDER [--language NAME] [--settings FILE]\n"
    "       zavdb --empty FOLDER [--language NAME]\n"
    "       zavdb --legacy FILE\n"
    "       zavdb --script DATABASE FILE.sql\n"
    "       zavdb -h | --help\n"
    "\n"
    "  --demo FOLDER     create TLDBase.fdb and Descriptors.fdb in FOLDER (made when\n"
    "                    missing) with the demo network: one domain, three simulated\n"
    "                    devices of four channels each, and their device type\n"
    "  --empty FOLDER    create both databases without a network; the error-code\n"
    "                    texts are there\n"
    "  --legacy FILE     create one measurement database in the shape of an old\n"
    "                    installation (for upgrade tests)\n"
    "  --script DATABASE FILE.sql\n"
    "                    run the SQL statements of a UTF-8 file on an existing\n"
    "                    database, e.g. device descriptions into Descriptors.fdb;\n"
    "                    a failing statement stores none of the rows before it\n"
    "  --language NAME   English, Русский or Український (Русский when not given):\n"
    "                    the language of the demo's names and of the error-code\n"
    "                    texts the error report prints (the error-code table holds\n"
    "                    all three languages for the settings dialog either way)\n"
    "  --settings FILE   with --demo: also write the demo's first settings to FILE\n"
    "                    (a Settings.ini): polling starts at once, the interface\n"
    "                    speaks NAME, the tree opens on the first device and the\n"
    "                    demo's charts show the last 10 minutes; an existing FILE\n"
    "                    is left as it is\n"
    "\n"
    "Existing databases are never overwritten: the tool refuses before creating\n"
    "anything. A path \"host:/path\" creates through a Firebird server.\n"
    "The embedded engine keeps its locks in the folder the program uses\n"
    "($XDG_RUNTIME_DIR/zav-firebird, else FirebirdLock in $XDG_DATA_HOME/ZAV/),\n"
    "not in the shared /tmp/firebird; FIREBIRD_LOCK, when set, is kept.\n"
    "Exit status: 0 created, 1 not created (a file exists, the engine failed),\n"
    "2 wrong arguments.\n";

// As the program does, before the database client is first used.
void useOwnLockFolder()
{
    // Called on both the --script path and the create path, before any DbCreate call opens a
    // database, and passes the folder from Globals::SettingsFolder().
    fb::UseOwnLockFolder(Globals::SettingsFolder());
}

// Prints the reason and then the full usage text to stderr; 2 is the exit status the usage text
// documents for wrong arguments.
int wrong(const QString &why)
{
    std::fprintf(stderr, "zavdb: %s\n%s", qPrintable(why), kUsage);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Help is looked for anywhere in the arguments, before any other check, so "--demo x --help"
    // prints the usage and exits 0 without creating anything.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // --script is recognised only as the first argument and takes exactly two values; in any later
    // position it reaches the loop below and is rejected as an unknown argument.
    if (!args.isEmpty() && args[0] == QLatin1String("--script")) {
        if (args.size() != 3)
            return wrong(QStringLiteral("--script needs a database and a script file"));
        useOwnLockFolder();
        try {
            DbCreate::runScriptFile(args[1], args[2]);
            std::printf("Ran %s on %s\n", qPrintable(args[2]), qPrintable(args[1]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zavdb: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    QString mode, target, language, settings;
    bool languageGiven = false, settingsGiven = false;
    // Each accepted option takes exactly one value, which ++i consumes. So "--language --demo"
    // makes "--demo" the language, and that value is later refused as an unknown language.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool known = arg == QLatin1String("--demo") || arg == QLatin1String("--empty") ||
                           arg == QLatin1String("--legacy") || arg == QLatin1String("--language") ||
                           arg == QLatin1String("--settings");
        if (!known)
            return wrong(QStringLiteral("unknown argument \"%1\"").arg(arg));
        if (i + 1 >= args.size())
            return wrong(QStringLiteral("%1 needs a value").arg(arg));
        const QString value = args.at(++i);
        if (arg == QLatin1String("--language")) {
            if (languageGiven)
                return wrong(QStringLiteral("--language is given twice"));
            languageGiven = true;
            language = value;
        } else if (arg == QLatin1String("--settings")) {
            if (settingsGiven)
                return wrong(QStringLiteral("--settings is given twice"));
            settingsGiven = true;
            settings = value;
        } else {
            // --demo, --empty and --legacy exclude one another, and giving the same one twice is
            // refused as well.
            if (!mode.isEmpty())
                return wrong(QStringLiteral("one of --demo, --empty or --legacy, once"));
            mode = arg;
            target = value;
        }
    }
    if (mode.isEmpty())
        return wrong(QStringLiteral("one of --demo, --empty, --legacy or --script is needed"));
    // The name must match one of the three language file base names exactly. When --language is
    // absent the language stays empty, and the header says that then means Russian.
    if (languageGiven) {
        const QStringList known{QStringLiteral("English"), QStringLiteral("Русский"), QStringLiteral("Український")};
        if (!known.contains(language))
            return wrong(QStringLiteral("unknown language \"%1\" (English, Русский or Український)").arg(language));
        if (mode == QLatin1String("--legacy"))
            return wrong(QStringLiteral("--language goes with --demo or --empty"));
    }
    // The settings name only the demo's devices and channels, so the option is refused with
    // --empty and --legacy.
    if (settingsGiven && mode != QLatin1String("--demo"))
        return wrong(QStringLiteral("--settings goes with --demo"));
    useOwnLockFolder();
    try {
        if (mode == QLatin1String("--legacy")) {
            DbCreate::createMeasurement(target, DbCreate::Kind::Legacy);
            std::printf("Created %s\n", qPrintable(target));
            return 0;
        }
        // --legacy has already returned above, so the mode here is either --demo or --empty.
        const auto kind = mode == QLatin1String("--demo") ? DbCreate::Kind::Demo : DbCreate::Kind::Empty;
        // Any failure, including an existing file, throws. It is reported by the catch below with
        // status 1 and stops the run before any settings are written.
        DbCreate::createPair(target, kind, DbCreate::defaultUser(), DbCreate::defaultPassword(), language);
        std::printf("Created %s and %s\n", qPrintable(QDir(target).filePath(DbCreate::measurementFileName())),
                    qPrintable(QDir(target).filePath(DbCreate::descriptorsFileName())));
        if (settingsGiven) {
            // Settings are written only after both databases exist. An existing file is reported
            // and left alone with status 0, instead of writeDemoSettings refusing it and the run
            // ending with status 1.
            if (QFileInfo::exists(settings)) {
                std::printf("%s exists and is left as it is\n", qPrintable(settings));
            } else {
                DbCreate::writeDemoSettings(settings, language);
                std::printf("Wrote the demo's first settings to %s\n", qPrintable(settings));
            }
        }
    } catch (const std::exception& e) {
        // DbCreate::Error derives from std::runtime_error, so its message reaches the user through
        // what(); every failure here ends with status 1, "not created".
        std::fprintf(stderr, "zavdb: %s\n", e.what());
        return 1;
    }
    return 0;
}

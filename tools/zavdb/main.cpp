// zavdb: creates the program's databases from the built-in DDL scripts.
//
//   zavdb --demo <folder> [--language NAME]
//                            TLDBase.fdb and Descriptors.fdb with the demo
//                            network and the demo device type, named in the
//                            interface language NAME (English, Русский or
//                            Український; Russian when not given)
//   zavdb --empty <folder>   both databases without data
//   zavdb --legacy <file>    a measurement database in the old shape
//   zavdb --script <database> <file.sql>
//                            runs an SQL script (UTF-8) on an existing
//                            database: how device descriptions are added
//                            to Descriptors.fdb
//
// User SYSDBA; the password from ISC_PASSWORD, else "masterkey" (the embedded
// engine, used for plain paths, ignores both).

#include "DbCreate.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

namespace {

void usage(FILE* out)
{
    std::fputs("usage: zavdb --demo <folder> [--language NAME] | --empty <folder> | --legacy <file>\n"
               "       zavdb --script <database> <file.sql>\n"
               "  --demo    create TLDBase.fdb and Descriptors.fdb with the demo network,\n"
               "            its names in the interface language NAME: English, Русский or\n"
               "            Український (Русский when not given)\n"
               "  --empty   create both databases without data\n"
               "  --legacy  create one measurement database in the old shape (upgrade tests)\n"
               "  --script  run the SQL statements of a UTF-8 file on an existing database,\n"
               "            e.g. device descriptions into Descriptors.fdb; a failing\n"
               "            statement stores none of the rows before it\n"
               "A path \"host:/path\" works through a Firebird server.\n",
               out);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        usage(stdout);
        return 0;
    }
    QString language;
    QStringList rest = args;
    const int languageAt = rest.indexOf(QStringLiteral("--language"));
    if (languageAt >= 0) {
        if (languageAt + 1 >= rest.size()) {
            usage(stderr);
            return 2;
        }
        language = rest.at(languageAt + 1);
        rest.remove(languageAt, 2);
        const QStringList known{QStringLiteral("English"), QStringLiteral("Русский"),
                                QStringLiteral("Український")};
        if (!known.contains(language)) {
            std::fprintf(stderr, "zavdb: unknown language \"%s\" (English, Русский or Український)\n",
                         qPrintable(language));
            return 2;
        }
    }
    if (!rest.isEmpty() && rest[0] == QLatin1String("--script")) {
        if (rest.size() != 3 || !language.isEmpty()) {
            usage(stderr);
            return 2;
        }
        try {
            DbCreate::runScriptFile(rest[1], rest[2]);
            std::printf("Ran %s on %s\n", qPrintable(rest[2]), qPrintable(rest[1]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zavdb: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (rest.size() != 2 || (!language.isEmpty() && rest[0] != QLatin1String("--demo"))) {
        usage(stderr);
        return 2;
    }
    const QString& option = rest[0];
    const QString& target = rest[1];
    try {
        if (option == QLatin1String("--demo") || option == QLatin1String("--empty")) {
            const auto kind = option == QLatin1String("--demo") ? DbCreate::Kind::Demo
                                                                 : DbCreate::Kind::Empty;
            DbCreate::createPair(target, kind, DbCreate::defaultUser(), DbCreate::defaultPassword(),
                                 language);
            std::printf("Created %s and %s\n",
                        qPrintable(QDir(target).filePath(DbCreate::measurementFileName())),
                        qPrintable(QDir(target).filePath(DbCreate::descriptorsFileName())));
        } else if (option == QLatin1String("--legacy")) {
            DbCreate::createMeasurement(target, DbCreate::Kind::Legacy);
            std::printf("Created %s\n", qPrintable(target));
        } else {
            usage(stderr);
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zavdb: %s\n", e.what());
        return 1;
    }
    return 0;
}

// A program that runs one restore or rebuild as the settings dialog does and
// ends the hard way (SIGKILL to itself) at a given point of it: the step the
// mark beside the database names as it begins, a moment inside the swap
// ("swap-linked", "swap-renamed"), or "deleted" (a rebuild's deletion done
// on its copy). Without a point it ends normally and says how the work went.
//
//   zav_maintenance_child restore|rebuild DB USER PASSWORD COPIES COPY|- POINT|-

#include "maintenance/DatabaseMaintenance.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 8 || (a[1] != QLatin1String("restore") && a[1] != QLatin1String("rebuild"))) {
        std::fprintf(stderr, "usage: zav_maintenance_child restore|rebuild DB USER PASSWORD COPIES COPY|- POINT|-\n");
        return 2;
    }
    const QString point = a[7];
    const auto stopAt = [&point](const QString &here) {
        if (here == point) {
            std::fflush(nullptr);
            ::raise(SIGKILL);
        }
    };
    DatabaseMaintenance files(DatabaseMaintenance::FindTools(), a[2], a[3], a[4], a[5]);
    files.SetWatch(stopAt);
    DatabaseMaintenance::Result r;
    if (a[1] == QLatin1String("restore")) {
        r = files.RestoreCopy(a[6]);
    } else {
        // The clean's deletion: every row before 2025.
        r = files.Rebuild(QDateTime::currentDateTime(), [&](const QString &copy) {
            Database::DeleteStoredData({copy, a[3], a[4]}, QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
            stopAt(QStringLiteral("deleted"));
        });
    }
    std::printf("%s %s %s\n", r.Ok ? "ok" : "failed", qPrintable(r.Error), qPrintable(r.Detail));
    return r.Ok ? 0 : 1;
}

/*
 * Makes gbak backups of the measurement database in one folder, lists them and deletes the oldest.
 * Backup streams the engine's backup through a worker service attachment into a temporary file,
 * syncs it to disk and renames it to the first free timestamp name. Copies orders our names and
 * older *.fdb files oldest first. Prune and PruneKeepingNewest delete from the front of that
 * order.
 */
#include "DatabaseCopies.h"

#include "Globals.h"

#include "WorkerAttachment.h"
#include "maintenance/DatabaseMaintenance.h"

#include "FileModes.h"
#include "fb/Error.h"
#include "fb/Service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <unistd.h>

namespace {

const QString kSuffix = QStringLiteral(".fbk");

// When a copy was made: from its name for ours (with its counter), from the
// file time for the older *.fdb copies.
struct Aged
{
    QDateTime Moment;
    // 1 for a name without a counter and for *.fdb files, so a plain name sorts before its _2 of
    // the same second.
    int Counter = 1;
    QString Path;
};

bool parseName(const QString &fileName, QDateTime *moment, int *counter)
{
    // Built once: a yyyyMMdd_HHmmss stamp, an optional _n counter and the suffix in any case.
    static const QRegularExpression re(QStringLiteral("^(\\d{8}_\\d{6})(?:_(\\d+))?\\.fbk$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(fileName);
    if (!m.hasMatch())
        return false;
    // fromString rejects stamps that are no real moment (month 13, say), so such names are not
    // counted as copies of ours.
    const QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    if (!t.isValid())
        return false;
    *moment = t;
    *counter = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
    return true;
}

} // namespace

DatabaseCopies::DatabaseCopies(const QString &folder) : m_folder(folder)
{
    // The trailing slash lets the base names be appended directly; an empty folder stays empty.
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString DatabaseCopies::BaseName(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString DatabaseCopies::ProgramFolder()
{
    return Globals::DataDir + QStringLiteral("BACKUP/");
}

QString DatabaseCopies::FreeFileName(const QDateTime &moment) const
{
    const QString base = m_folder + BaseName(moment);
    QString name = base + kSuffix;
    // With base.fbk and base_2.fbk present the loop ends at base_3.fbk.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QStringLiteral("_%1").arg(n) + kSuffix;
    return name;
}

DatabaseCopies::Result DatabaseCopies::Backup(const QString &databasePath, const QString &user,
                                              const QString &password, const QDateTime &moment) const
{
    Result result;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        result.Error = QStringLiteral("backup folder %1 cannot be created").arg(m_folder);
        return result;
    }
    QString host, file;
    // file is the database path as the server sees it; the service call below gets only that.
    fb::Service::splitPath(databasePath, &host, &file);

    // A copy holds everything the database holds: it is created with the
    // database file's mode (owner only when that is not known here).
    const mode_t mode = FileModes::DataModeOf(DatabaseMaintenance::LocalFile(databasePath));
    // A temporary file beside the copies, renamed once the engine is done.
    QFile out;
    QString part;
    QString error;
    // The pid and n make the temporary name unique. Only a creation that failed because the name
    // exists tries the next n; any other failure leaves the loop with error set.
    for (int n = 0; n < 100 && !out.isOpen(); ++n) {
        part = m_folder + BaseName(moment) + QStringLiteral(".%1.%2.part").arg(::getpid()).arg(n);
        if (!FileModes::CreateNew(out, part, mode, &error) && QFileInfo::exists(part))
            continue;
        break;
    }
    if (!out.isOpen()) {
        result.Error = QStringLiteral("copy of %1: %2").arg(databasePath, error);
        return result;
    }
    auto dropPart = [&] {
        out.close();
        QFile::remove(part);
    };
    // The database's closing (a restore, a clean) ends the copy: the
    // transfer stops at its next piece.
    WorkerAttachment holder;
    try {
        holder.EnsureService({databasePath, user, password});
        // Returning false stops the transfer, both after the release and after a short write.
        holder.Service().backup(file, [&out, &holder](const char *data, int size) {
            return !holder.Released() && out.write(data, size) == size;
        });
        // Reaches the catch so a release mid-copy gets the same cleanup and message as a failure.
        if (holder.Released())
            throw fb::Error(QString());
        holder.Detach();
    } catch (const fb::Error &e) {
        result.Error = holder.Released()
            ? QStringLiteral("copy of %1: the database was closed meanwhile").arg(databasePath)
            : e.message();
        holder.Detach();
        // The file's own error, such as a full disk, is added to the engine's message.
        if (out.error() != QFileDevice::NoError)
            result.Error += QStringLiteral(" (%1)").arg(out.errorString());
        dropPart();
        return result;
    }
    // On the disk before it takes a copy's name.
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        // The part file is dropped, so no incomplete copy keeps a copy's name.
        result.Error = QStringLiteral("copy of %1: %2").arg(databasePath, out.errorString());
        dropPart();
        return result;
    }
    out.close();
    // The final name is taken only now, and never over an existing copy.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Another writer may take the free name before the rename. QFile::rename refuses an
        // existing target, so the next attempt looks for a name again.
        const QString name = FreeFileName(moment);
        if (QFile::rename(part, name)) {
            result.Ok = true;
            result.File = name;
            return result;
        }
    }
    QFile::remove(part);
    result.Error = QStringLiteral("copy of %1: no free name in %2").arg(databasePath, m_folder);
    return result;
}

QStringList DatabaseCopies::Copies() const
{
    std::vector<Aged> aged;
    // Temporary .part files match neither pattern and are never listed.
    const QFileInfoList files =
        QDir(m_folder).entryInfoList({QStringLiteral("*.fbk"), QStringLiteral("*.fdb")}, QDir::Files);
    for (const QFileInfo &fi : files) {
        Aged a;
        a.Path = fi.absoluteFilePath();
        if (!parseName(fi.fileName(), &a.Moment, &a.Counter)) {
            // An unmatched .fbk is skipped. An .fdb of any name counts, dated by its modification
            // time.
            if (fi.suffix().compare(QLatin1String("fdb"), Qt::CaseInsensitive) != 0)
                continue; // not a copy of ours
            a.Moment = fi.lastModified();
        }
        aged.push_back(a);
    }
    // Path breaks ties, so the order is the same on every call.
    std::sort(aged.begin(), aged.end(), [](const Aged &x, const Aged &y) {
        if (x.Moment != y.Moment)
            return x.Moment < y.Moment;
        if (x.Counter != y.Counter)
            return x.Counter < y.Counter;
        return x.Path < y.Path;
    });
    QStringList paths;
    for (const Aged &a : aged)
        paths << a.Path;
    return paths;
}

QStringList DatabaseCopies::Prune(int keep, const QString &fresh) const
{
    // A negative keep acts as 0.
    keep = std::max(keep, 0);
    // Made absolute so it compares equal to the absolute paths from Copies.
    const QString freshPath = fresh.isEmpty() ? QString() : QFileInfo(fresh).absoluteFilePath();
    QStringList copies = Copies();
    QStringList deleted;
    // Five copies with keep 2 delete the three oldest. A copy that cannot be removed leaves left
    // unchanged, so the next one is tried instead.
    qsizetype left = copies.size();
    for (const QString &path : copies) {
        if (left <= keep)
            break;
        if (path == freshPath)
            continue;
        if (QFile::remove(path)) {
            deleted << path;
            --left;
        }
    }
    return deleted;
}

QStringList DatabaseCopies::PruneKeepingNewest(int keep) const
{
    const QStringList all = Copies();
    // The newest copy is the last one, passed as fresh.
    return Prune(keep, all.isEmpty() ? QString() : all.last());
}

qsizetype DatabaseCopies::LeftKeepingNewest(int keep) const
{
    const qsizetype present = Copies().size();
    // With 5 copies, keep 0 gives 1 and keep 3 gives 3. With 2 copies, keep 3 gives 2. With none,
    // any keep gives 0.
    return std::min<qsizetype>(present, std::max(keep, present > 0 ? 1 : 0));
}

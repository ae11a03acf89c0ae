/*
 * Serves the files a report's rich text names (pictures and style sheets) and the report's own
 * chart images, under a set of checks. Load looks first in the charts, then in the kept results
 * under a mutex, and on the GUI thread it stops there. Off that thread it refuses by type, scheme
 * and path, using refusal against the template's folder and the data folder. readFile then checks
 * the file and reads it in parts, and the picture or sheet is decoded and kept if the report's
 * byte budget allows. Each refusal is noted through note and kept as a null entry, so later asks
 * get the empty value at once. ReportTextDocument routes every resource load of its text document
 * into Load, with the stop it was made with.
 */
#include "ReportResources.h"

#include "Globals.h"
#include "ISqlRunner.h"
#include "SaveFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A file is read in parts of this size, the stop asked before each.
constexpr qint64 kReadPart = 256 * 1024;
// Characters of a name or a reason a note shows at most.
constexpr qsizetype kNoteChars = 160;

// The empty picture: a 1x1 transparent image, so a picture left out paints nothing yet is never a
// null variant.
QImage transparentDot()
{
    QImage dot(1, 1, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    return dot;
}

// With no application object this gives false, so no thread counts as the GUI thread and Load may
// read.
bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Called only for a file that lstat saw as not regular. Anything that is not a pipe, device,
// folder or socket is named a link, since lstat does not follow one.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return ReportText("MsgKindPipe", "именованный канал");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ReportText("MsgKindDevice", "устройство");
    if (S_ISDIR(mode))
        return ReportText("MsgKindFolder", "папка");
    if (S_ISSOCK(mode))
        return ReportText("MsgKindSocket", "сокет");
    return ReportText("MsgKindLink", "ссылка");
}

// A plain prefix test; each root ends in '/', so the root /data/ does not admit /database/x.
bool insideAny(const QString &path, const QStringList &folders)
{
    for (const QString &folder : folders)
        if (path.startsWith(folder))
            return true;
    return false;
}

// A folder's path ending in "/", or "" for none.
QString folderPath(const QString &path)
{
    // For example, docs/tpl under the working folder /home/u becomes /home/u/docs/tpl/. cleanPath
    // folds '..' and drops a trailing '/', so one is added back.
    if (path.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

// Type and URL together, so the same name asked for as a picture and as a style sheet are kept
// apart.
QString key(int type, const QUrl &url)
{
    return QString::number(type) + QLatin1Char('\n') + url.toString();
}

} // namespace

struct ReportResources::Read
{
    QByteArray Bytes;
    QString Why;  // empty when read
    // Set when stop said so; Bytes is then empty and nothing is kept.
    bool Stopped = false;
};

ReportResources::ReportResources(const QString &templateFile, QMap<QString, QImage> charts)
    : m_charts(std::move(charts))
{
    // A template built into the program (":/...") has no folder on the disk.
    if (!templateFile.isEmpty() && !templateFile.startsWith(QLatin1Char(':')))
        m_roots << folderPath(QFileInfo(templateFile).absolutePath());
    // The data folder comes second: relative names resolve against the first root, which is the
    // template's folder when there is one.
    if (!Globals::DataDir.isEmpty())
        m_roots << folderPath(Globals::DataDir);
    // Canonical roots exist only for roots that resolve; a root that does not resolve admits no
    // file, since refusal needs the canonical path inside one.
    for (const QString &root : std::as_const(m_roots)) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty())
            m_canonicalRoots << folderPath(canonical);
    }
    // With no roots the base is empty and a relative name stays relative; refusal then rejects it
    // as outside every root.
    m_base = m_roots.value(0);
}

QStringList ReportResources::Notes() const
{
    // The notes are copied under the lock, then one line is added counting the notes past
    // MaxNotes.
    QMutexLocker lock(&m_mutex);
    QStringList notes = m_notes;
    if (m_moreNotes > 0)
        notes << ReportText("MsgMoreFiles", "и другие: %1").arg(m_moreNotes);
    return notes;
}

void ReportResources::note(const QString &written, const QString &why)
{
    // A name is the template's to choose: it is shown on one line and of a
    // length a message holds, whatever it carries.
    const auto shown = [](const QString &text) {
        // A text longer than 160 characters is cut to its first 80 and last 80 characters around
        // an ellipsis. Control characters and line or paragraph separators become U+FFFD, so a
        // note stays on one line.
        QString line = text.size() > kNoteChars ? text.left(kNoteChars / 2) + QStringLiteral("…") + text.right(kNoteChars / 2)
                                               : text;
        for (QChar &c : line)
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = QChar(0xFFFD);
        return line;
    };
    QMutexLocker lock(&m_mutex);
    // The first MaxNotes (10) refusals are kept in the order met; later ones are only counted.
    if (m_notes.size() < MaxNotes)
        m_notes << QStringLiteral("%1: %2").arg(shown(written), shown(why));
    else
        ++m_moreNotes;
}

QString ReportResources::refusal(const QString &path, QString &canonical) const
{
    // First the path as written (cleaned by the caller) is checked, then where its links lead. A
    // missing file gives an empty canonical path, and a path inside a root whose link points out
    // is refused with the target named.
    if (!insideAny(path, m_roots))
        return ReportText("MsgFileOutside", "вне папки шаблона и папки данных программы");
    // Where a link leads, every link of the path followed: it must stay in.
    canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return ReportText("MsgFileMissing", "нет такого файла");
    if (!insideAny(canonical, m_canonicalRoots))
        return ReportText("MsgFileLinkOut", "ссылка ведет за пределы папки, на %1").arg(canonical);
    return QString();
}

ReportResources::Read ReportResources::readFile(const QString &path, qint64 most, const std::function<bool()> &stop)
{
    Read r;
    const QByteArray name = QFile::encodeName(path);
    // Looked at first: a pipe or a device is never opened, so nothing can
    // wait for a writer or wake a device.
    struct stat seen{};
    // lstat does not follow a final link, so a link there is refused below as not a regular file.
    if (::lstat(name.constData(), &seen) != 0) {
        r.Why = ReportText("MsgFileUnreadable", "не читается: %1").arg(SaveFiles::ShownReason(SaveFiles::SystemReason(errno)));
        return r;
    }
    if (!S_ISREG(seen.st_mode)) {
        r.Why = ReportText("MsgFileNotRegular", "не обычный файл, а %1").arg(kindOf(seen.st_mode));
        return r;
    }
    const auto tooLarge = [most] { return ReportText("MsgFileTooLarge", "больше %1 КБ").arg(most / 1024); };
    // The size comes from lstat, and a larger file is refused unread; the message shows most in
    // KB, 4096 for a picture.
    if (seen.st_size > most) {
        r.Why = tooLarge();
        return r;
    }
    // Without waiting and without following a link put there since; then
    // it must be the very file looked at.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.Why = ReportText("MsgFileUnreadable", "не читается: %1").arg(SaveFiles::ShownReason(SaveFiles::SystemReason(errno)));
        return r;
    }
    struct stat opened{};
    char where[4096];
    // The path the open descriptor really names, read back through /proc: a file reached through
    // folders swapped after the checks lies outside the canonical roots. When readlink gives
    // nothing, only the device and inode comparison decides.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), where, sizeof where - 1);
    const bool moved = n > 0 && !insideAny(QFile::decodeName(QByteArray(where, int(n))), m_canonicalRoots);
    // The same device and inode as lstat saw, and still regular: the descriptor is the very file
    // that was checked.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev
        || opened.st_ino != seen.st_ino || moved) {
        ::close(fd);
        r.Why = ReportText("MsgFileChanged", "заменен, пока читался");
        return r;
    }
    // Reads in 256 KB parts up to end of file, asking stop before each part.
    for (;;) {
        if (stop && stop()) {
            r.Stopped = true;
            break;
        }
        const qint64 at = r.Bytes.size();
        // Grows the buffer by a whole part first, then trims it to what read returned; EINTR
        // retries the same part.
        r.Bytes.resize(at + kReadPart);
        const ssize_t got = ::read(fd, r.Bytes.data() + at, size_t(kReadPart));
        if (got < 0 && errno == EINTR) {
            r.Bytes.resize(at);
            continue;
        }
        if (got < 0) {
            r.Why = ReportText("MsgFileUnreadable", "не читается: %1").arg(SaveFiles::ShownReason(SaveFiles::SystemReason(errno)));
            break;
        }
        r.Bytes.resize(at + got);
        if (got == 0)
            break;
        // For example, a picture of exactly 4 MB fills 16 parts and reaches most without passing
        // it. If it grew, the 17th read passes most and the file is refused as too large.
        if (r.Bytes.size() > most) {  // it grew since it was looked at
            r.Why = tooLarge();
            break;
        }
    }
    ::close(fd);
    // Bytes are returned only after a full read.
    if (!r.Why.isEmpty() || r.Stopped)
        r.Bytes.clear();
    return r;
}

QVariant ReportResources::Load(int type, const QUrl &url, const std::function<bool()> &stop)
{
    const bool picture = type == QTextDocument::ImageResource;
    // A missing picture is the transparent dot; a missing style sheet is an invalid QVariant.
    const QVariant none = picture ? QVariant(transparentDot()) : QVariant();
    // chart:NAME comes from the charts map by the URL's path; a chart is never kept, noted or read
    // from disk.
    if (url.scheme() == QLatin1String("chart")) {
        const auto it = m_charts.constFind(url.path());
        return it != m_charts.constEnd() ? QVariant(it.value()) : none;
    }
    const QString k = key(type, url);
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_kept.constFind(k);
        if (it != m_kept.constEnd())
            return it->isNull() ? none : it.value();
    }
    // The GUI thread gets only what the job has already read. A file not kept yet shows empty
    // there and is neither noted nor kept, so a later read off the GUI thread may still fill it.
    if (onGuiThread())
        return none;

    const QString written = url.toString();
    // Notes the reason and keeps a null entry, so the same file is refused later without a second
    // look or a second note.
    const auto refuse = [&](const QString &why) {
        note(written, why);
        QMutexLocker lock(&m_mutex);
        m_kept.insert(k, QVariant());
        return none;
    };
    if (!picture && type != QTextDocument::StyleSheetResource)
        return refuse(ReportText("MsgFileNotResource", "не картинка и не стиль"));
    // A scheme other than file is refused; a name with no scheme is taken as a path.
    if (!url.scheme().isEmpty() && !url.isLocalFile())
        return refuse(ReportText("MsgFileScheme", "не файл: %1").arg(url.scheme()));
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty())
        return refuse(ReportText("MsgFileMissing", "нет такого файла"));
    // Relative names are joined to m_base, which ends in '/'.
    const QString absolute = QDir::isAbsolutePath(path) ? path : m_base + path;
    QString canonical;
    // cleanPath folds '..' before the prefix check, so a name like ../../x is judged by where it
    // actually points.
    if (const QString why = refusal(QDir::cleanPath(absolute), canonical); !why.isEmpty())
        return refuse(why);

    // Reads the canonical path, where the links have led, rather than the path as written.
    Read read = readFile(canonical, picture ? MaxPictureBytes : MaxStyleSheetBytes, stop);
    if (read.Stopped)
        return none;  // not kept: a report made again reads it
    if (!read.Why.isEmpty())
        return refuse(read.Why);

    QVariant value;
    qint64 bytes = 0;
    if (picture) {
        QBuffer buffer(&read.Bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The reader's allocation limit is given in MB: 4096*4096 pixels at 4 bytes each gives 64.
        reader.setAllocationLimit(int(MaxPicturePixels * 4 / (1024 * 1024)));
        // The size from the header is checked before decoding, so an oversized picture is refused
        // undecoded. A picture whose header gives no size is checked again after it is decoded.
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > MaxPicturePixels)
            return refuse(ReportText("MsgPictureTooLarge", "картинка больше %1 млн точек").arg(MaxPicturePixels / 1000000));
        const QImage image = reader.read();
        if (image.isNull())
            return refuse(ReportText("MsgFileNotPicture", "не картинка (%1)").arg(reader.errorString()));
        if (qint64(image.width()) * image.height() > MaxPicturePixels)
            return refuse(ReportText("MsgPictureTooLarge", "картинка больше %1 млн точек").arg(MaxPicturePixels / 1000000));
        value = image;
        // Counted by decoded size, as sizeInBytes gives it: 2000x2000 at 4 bytes a pixel is
        // 16,000,000 bytes, whatever the file's size.
        bytes = image.sizeInBytes();
    } else {
        const QString sheet = QString::fromUtf8(read.Bytes);
        value = sheet;
        // Two bytes per QChar of the decoded sheet.
        bytes = sheet.size() * qint64(sizeof(QChar));
    }
    {
        QMutexLocker lock(&m_mutex);
        // Checked and added under one lock, so two threads cannot both pass the 256 MB budget.
        if (m_bytes + bytes <= MaxReportBytes) {
            m_bytes += bytes;
            m_kept.insert(k, value);
            return value;
        }
    }
    // Over the budget the file is refused and kept as null; what was kept before stays.
    return refuse(ReportText("MsgFilesTooMuch", "картинки и стили отчета вместе больше %1 МБ").arg(MaxReportBytes >> 20));
}

ReportTextDocument::ReportTextDocument(std::shared_ptr<ReportResources> resources, std::function<bool()> stop)
    : m_resources(std::move(resources)), m_stop(std::move(stop))
{
    // The loader below answers first; where it gives nothing (a style sheet
    // left out), Qt asks the document's provider, else one set for the
    // whole program: this one gives nothing, so that one is never asked.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

// Every resource ask from this document, on any thread, goes to the shared resources with this
// document's stop.
QVariant ReportTextDocument::loadResource(int type, const QUrl &name)
{
    return m_resources->Load(type, name, m_stop);
}

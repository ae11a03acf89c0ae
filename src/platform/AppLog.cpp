#include "AppLog.h"

#include "Globals.h"
#include "OwnFolders.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<int> g_fd{-1};

QString nowText()
{
    const QLocale loc;
    const QDateTime now = QDateTime::currentDateTime();
    return loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + loc.toString(now.time(), QLocale::LongFormat);
}

quint32 tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// A message is one line whatever it names: a device name with a line feed
// in it would otherwise write a line of its own, one that looks like any
// other event.
QString escaped(const QString &message)
{
    const auto first = std::find_if(message.cbegin(), message.cend(), [](QChar c) { return isControl(c.unicode()); });
    if (first == message.cend())
        return message;
    QString out;
    out.reserve(message.size() + 8);
    out.append(QStringView(message.cbegin(), first));
    for (auto it = first; it != message.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!isControl(c))
            out.append(*it);
        else if (c == u'\n')
            out.append(QLatin1String("\\n"));
        else if (c == u'\r')
            out.append(QLatin1String("\\r"));
        else if (c == u'\t')
            out.append(QLatin1String("\\t"));
        else if (c < 0x100)
            out.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
        else
            out.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
    }
    return out;
}

QByteArray lineOf(const QString &message)
{
    return (QString::number(tickCount()) + QLatin1Char('\t') + nowText() + QLatin1Char('\t') + escaped(message)
            + QLatin1Char('\n'))
        .toUtf8();
}

void writeLine(const QString &message)
{
    const int fd = g_fd.load();
    if (fd < 0)
        return;
    const QByteArray line = lineOf(message);
    // O_APPEND makes each write land whole at the end of the file.
    writeAll(fd, line);
}
}

bool AppLog::Open()
{
    if (g_fd.load() >= 0)
        return false;
    const QString name = Globals::SettingsDir + QStringLiteral("Log.txt");
    const QByteArray path = QFile::encodeName(name);
    // What stands under the log's name and is not the user's (a link or a
    // file another user put there while the folder was open) goes: the log
    // is written neither to where someone else points it nor into their
    // file, and what they pointed at stays as it is.
    QString planted;
    const QString target = OwnFolders::OwnLinkTarget(name, &planted);
    struct stat st{};
    if (planted.isEmpty() && ::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)
        && st.st_uid != ::geteuid())
        planted = QStringLiteral("%1 belongs to user %2").arg(name).arg(st.st_uid);
    if (!planted.isEmpty())
        ::unlink(path.constData());
    // Non-blocking only for the open: a pipe of the user's own with no
    // reader does not hold the start.
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Alarm lines may name addresses and phone numbers: owner only, also for
    // a log an older version left readable by others. A file the user's own
    // link leads to keeps the rights the user gave it.
    if (target == name)
        ::fchmod(fd, 0600);
    const QByteArray header = (QStringLiteral("\n\nTicks\tTime\tMessage\t Begin log from:") + nowText()
                               + QStringLiteral("\n\n")).toUtf8();
    writeAll(fd, header);
    if (!planted.isEmpty())
        writeAll(fd, lineOf(planted + QStringLiteral(": the log is not written there; %1 is taken out and the log "
                                                     "begins anew in its place")
                                          .arg(name)));
    int expected = -1;
    if (!g_fd.compare_exchange_strong(expected, fd)) {
        ::close(fd);
        return false;
    }
    return true;
}

void AppLog::Write(const QString &message)
{
    if (Globals::LogEventsFlag.load())
        writeLine(message);
}

void AppLog::WriteAlways(const QString &message)
{
    writeLine(message);
}

void AppLog::Close()
{
    const int fd = g_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

bool AppLog::IsOpen()
{
    return g_fd.load() >= 0;
}

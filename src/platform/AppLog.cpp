#include "AppLog.h"

#include "Globals.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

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

void writeLine(const QString &message)
{
    const int fd = g_fd.load();
    if (fd < 0)
        return;
    const QByteArray line = (QString::number(tickCount()) + QLatin1Char('\t') + nowText() + QLatin1Char('\t')
                             + message + QLatin1Char('\n')).toUtf8();
    // O_APPEND makes each write land whole at the end of the file.
    writeAll(fd, line);
}
}

bool AppLog::Open()
{
    if (g_fd.load() >= 0)
        return false;
    const QByteArray path = QFile::encodeName(Globals::SettingsDir + QStringLiteral("Log.txt"));
    // Alarm lines may name addresses and phone numbers: owner only, also for
    // a log an older version left readable by others.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const QByteArray header = (QStringLiteral("\n\nTicks\tTime\tMessage\t Begin log from:") + nowText()
                               + QStringLiteral("\n\n")).toUtf8();
    writeAll(fd, header);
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

/*
 * Opens the SMS modem's serial device with fixed raw line settings and moves text over it in
 * Windows-1251, with every wait bounded. Open reads the port name and TimeOut from the settings
 * file, so it must come before any write or read. WriteText and ReadText go through writeBytes and
 * readChunk, which poll in slices of at most 100 ms so that a set Stop flag ends them early.
 * collect builds a longer reply from repeated chunks until a caller's test passes, and it stops
 * once readChunk marks m_lost. Each step is reported through OnLog.
 */
#include "TComPort.h"

#include "Globals.h"
#include "IniFile.h"
#include "TextCodec.h"
#include "model/lCP.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// 255 bytes is both the largest single write and the read buffer, so ReadText returns at most 255
// bytes.
constexpr int kBufferSize = 255;      // one write piece, one read
constexpr int kMsPerByte = 10;        // write time-out per byte
constexpr int kSilenceMs = 50;        // a pause this long ends a reply chunk
constexpr int kStopCheckMs = 100;     // how often a long wait looks at the stop flag
// What a modem says unasked can go on without end: of one reply the log
// gets this much, and the reply keeps this much of its end to look for
// the answer in.
constexpr int kLoggedReplyChars = 300;
// Must stay larger than kLoggedReplyChars, because collect keeps the first kLoggedReplyChars
// characters and cuts the text just after them.
constexpr int kKeptReplyChars = 4096;

// Polls fd once, waiting for the smaller of the deadline's remaining time (clamped at zero) and
// sliceMs. It returns -1 on POLLERR or POLLNVAL, 0 when the slice runs out, and otherwise poll's
// count. Callers loop, so a long deadline becomes many short polls, and the stop flag is checked
// between them.
int pollFor(int fd, short events, QDeadlineTimer deadline, int sliceMs)
{
    pollfd p{fd, events, 0};
    const int wait = int(qMin<qint64>(qMax<qint64>(deadline.remainingTime(), 0), sliceMs));
    const int r = ::poll(&p, 1, wait);
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
        return -1;
    return r;
}

} // namespace

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    // Users close first (and hear of it); this only makes sure nothing leaks.
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
// n of "COMn", or 0.
int portNumberOf(const QString &portName)
{
    // Accepts COM1 to COM999 in any case once the name is trimmed: "com3" gives 3. "COM0" gives 0,
    // the same as a name that does not match.
    static const QRegularExpression com(QStringLiteral("^COM(\\d{1,3})$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(portName.trimmed());
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}
}

QString TComPort::DevicePathOf(const QString &portName)
{
    const int n = portNumberOf(portName);
    // A path is looked up only for a positive number; any other name yields an empty path, which
    // Open reports as no modem port.
    return n > 0 ? ComPorts::DevicePath(n, Globals::SettingsFile) : QString();
}

bool TComPort::Open()
{
    {
        // The settings are read again on every Open, so a changed port or time-out takes effect at
        // the next exchange. A negative TimeOut becomes 0, and with 0 every write and read returns
        // false.
        const IniFile ini(Globals::SettingsFile);
        PortName = ini.readString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"));
        TimeOut = qMax(0, ini.readInteger(QStringLiteral("AlarmSMS"), QStringLiteral("TimeOut"), 100));
    }
    // Reopening first closes the old descriptor so it is not left open; that Close logs a success.
    if (m_fd >= 0)
        Close();
    const QString path = DevicePathOf(PortName);
    // With O_NONBLOCK, reads and writes return EAGAIN instead of blocking; all waiting is done by
    // poll under a deadline.
    const int fd = path.isEmpty() ? -1 : ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int n = portNumberOf(PortName);
        // The reason lookup runs only when the name was a COM name that has no device path. When
        // open failed on an existing path, errno's text is used instead.
        const QString why = path.isEmpty() && n > 0 ? ComPorts::NoPathReason(n, Globals::SettingsFile) : QString();
        LastError = path.isEmpty() ? QStringLiteral("no modem port (AddressCOMport \"%1\")%2")
                                         .arg(PortName, why.isEmpty() ? QString() : QStringLiteral(": ") + why)
                                   : QStringLiteral("modem port %1 (%2) could not be opened: %3")
                                         .arg(PortName, path, QString::fromLocal8Bit(strerror(errno)));
        Log(QStringLiteral("  OPEN ") + path + QStringLiteral(": Error"));
        return false;
    }
    ::ioctl(fd, TIOCEXCL); // not shared with other programs

    // When tcgetattr fails, the port stays open with whatever line settings the device already
    // had.
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With IXON and IXOFF cleared, these characters have no effect. VMIN and VTIME of 0 make
        // read return at once with whatever is buffered.
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines); // a pseudo-terminal has no modem lines: no matter
    ::tcflush(fd, TCIFLUSH);
    ::tcflush(fd, TCOFLUSH);

    // m_lost is cleared only here, so a port marked lost stays lost until it is opened again.
    m_fd = fd;
    m_lost = false;
    Log(QStringLiteral(" OPEN ") + path + QStringLiteral(": Success"));
    return true;
}

void TComPort::Close()
{
    // Closing a port that is not open logs an error and changes nothing.
    if (m_fd < 0) {
        Log(QStringLiteral("CLOSE: Error"));
        return;
    }
    ::close(m_fd);
    m_fd = -1;
    Log(QStringLiteral("CLOSE: Success"));
}

bool TComPort::writeBytes(const QByteArray &bytes, QDeadlineTimer deadline)
{
    // A TimeOut of 0 refuses every write, even an empty one.
    if (m_fd < 0 || TimeOut <= 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (deadline.hasExpired() || stopping())
            return false;
        // A result of 0 only means this 100 ms slice passed; the loop checks the deadline and the
        // stop flag again before the next poll.
        const int r = pollFor(m_fd, POLLOUT, deadline, kStopCheckMs);
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        const qsizetype piece = qMin<qsizetype>(kBufferSize, bytes.size() - done);
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(piece));
        // EAGAIN and EINTR retry the same piece. A short write just advances done, so the rest
        // goes in the next round.
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool TComPort::WriteText(const QString &text)
{
    const QByteArray bytes = TextCodec::toCp1251(text);
    // Example: with TimeOut 100 and a 40-byte command, the whole write may take 100 + 10 × 40 =
    // 500 ms.
    const bool ok = writeBytes(bytes, QDeadlineTimer(qint64(TimeOut) + qint64(kMsPerByte) * bytes.size()));
    Log((ok ? QStringLiteral("WRITE: ") : QStringLiteral("WRITE ERR: ")) + text);
    return ok;
}

QByteArray TComPort::readChunk(QDeadlineTimer deadline, int limit)
{
    QByteArray out;
    if (m_fd < 0)
        return out;
    char buffer[kBufferSize];
    while (out.size() < limit && !stopping()) {
        // Wait for the first byte up to the deadline; after it, only for a
        // short silence, so a reply ends as soon as the modem falls quiet.
        QDeadlineTimer wait = deadline;
        // Example: with a 5000 ms deadline and first bytes after 800 ms, each later wait is 50 ms.
        // The chunk then ends 50 ms after the last byte, or at the deadline if that comes sooner.
        if (!out.isEmpty() && wait.remainingTime() > kSilenceMs)
            wait = QDeadlineTimer(kSilenceMs);
        if (wait.hasExpired())
            break;
        const int r = pollFor(m_fd, POLLIN, wait, kStopCheckMs);
        if (r < 0) {
            m_lost = true;
            break;
        }
        // Once data has been read, only a lapsed wait ends the chunk; a slice that ran out inside
        // a longer wait loops again.
        if (r == 0) {
            if (!out.isEmpty() && wait.hasExpired())
                break;
            continue;
        }
        // Never asks for more than limit minus what is already read, so a chunk holds at most
        // limit bytes.
        const ssize_t n = ::read(m_fd, buffer, size_t(qMin<qsizetype>(limit - out.size(), kBufferSize)));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A read of 0 after poll reported the port readable means hang-up. Any other error also
        // marks the port lost, which ends collect as well.
        if (n <= 0) {
            m_lost = true; // the far end is gone
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

bool TComPort::ReadText(QString &out)
{
    out.clear();
    if (m_fd < 0 || TimeOut <= 0)
        return false;
    // The same TimeOut bounds the wait for the first byte; after it, only the 50 ms silence rule
    // applies.
    const QByteArray bytes = readChunk(QDeadlineTimer(TimeOut), kBufferSize);
    if (bytes.isEmpty())
        return false;
    out = TextCodec::fromCp1251(bytes);
    Log(QStringLiteral("  READ: ") + out);
    return true;
}

// done is tested before the first read, so a reply that is already complete reads nothing more. An
// empty chunk only means the wait ran out; the loop condition then ends on the lapsed deadline,
// the stop flag or a lost port.
void TComPort::collect(QString &reply, QDeadlineTimer deadline, const std::function<bool(const QString &)> &done)
{
    qsizetype logged = 0;
    qsizetype unlogged = 0;
    qsizetype dropped = 0;
    while (m_fd >= 0 && !m_lost && !done(reply) && !deadline.hasExpired() && !stopping()) {
        const QByteArray bytes = readChunk(deadline, kBufferSize);
        if (bytes.isEmpty())
            continue;
        const QString chunk = TextCodec::fromCp1251(bytes);
        // Logging stops after the chunk that crosses 300 logged characters; later chunks are only
        // counted.
        if (logged < kLoggedReplyChars) {
            Log(QStringLiteral("  READ: ") + chunk);
            logged += chunk.size();
        } else {
            unlogged += chunk.size();
        }
        reply += chunk;
        // Example: when the reply reaches 4200 characters, cut = 4200 − 4096 + 300 = 404.
        // Characters 300 to 703 go and 3796 remain: the head for the log and the newest tail,
        // where a final OK or ERROR would be.
        if (reply.size() > kKeptReplyChars) {
            // The beginning for the log, the end for the answer.
            const qsizetype cut = reply.size() - kKeptReplyChars + kLoggedReplyChars;
            reply.remove(kLoggedReplyChars, cut);
            dropped += cut;
        }
    }
    if (unlogged > 0)
        Log(QStringLiteral("  READ: … %1 more characters").arg(unlogged));
    // The marker is inserted only after the loop, so the done test never sees it. It sits between
    // the kept head and the tail.
    if (dropped > 0)
        reply.insert(kLoggedReplyChars, QStringLiteral(" … (%1 characters left out) … ").arg(dropped));
}

void TComPort::Log(const QString &text)
{
    if (OnLog)
        OnLog(text);
}

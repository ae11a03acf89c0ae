/*
 * Drives an FTP session over one blocking QTcpSocket. Open connects, reads the greeting, plays a
 * list of login steps and switches to binary type; after that, ListNames, Retrieve and Delete
 * issue commands through Command, which pairs Send with ReadReply. The data commands go through
 * Transfer, which sets up a passive or active data connection, streams its bytes through an
 * FtpTransferGuard into a sink and then reads the closing reply. Each method records its last
 * failure in Error and the last reply code in Reply, and each wait loop runs in slices of at most
 * SliceMs that check the stop callback. Close sends QUIT unless stopping, and Open and the
 * destructor call it again.
 */
#include "FtpControlConnection.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

constexpr qint64 MaxLine = 8192;   // a reply line longer than this is no FTP
constexpr int MaxReplyLines = 500; // nor a reply with more lines
// Bytes of a data connection held at once; the rest waits in the kernel.
constexpr qint64 DataBufferBytes = 64 * 1024;

// Rejects C0 control characters and DEL, so a CR or LF in a name cannot end the command line and
// start a second command on the control connection.
bool isSafe(const QString &text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// True when the address converts to a 32-bit IPv4 value; Transfer uses it to choose PASV/PORT over
// EPSV/EPRT.
bool isIPv4(const QHostAddress &address)
{
    bool ok = false;
    address.toIPv4Address(&ok);
    return ok;
}

} // namespace

FtpControlConnection::FtpControlConnection() = default;

FtpControlConnection::~FtpControlConnection()
{
    // Sends QUIT if still connected, so the session is ended when the object goes out of scope.
    Close();
}

// Keeps the message for ErrorText() and returns false, so callers can write "return Fail(...)" in
// one step.
bool FtpControlConnection::Fail(const QString &text)
{
    Error = text;
    return false;
}

bool FtpControlConnection::Send(const QByteArray &line, const QString &shown)
{
    if (!Control || Control->state() != QAbstractSocket::ConnectedState)
        return Fail(QStringLiteral("%1: not connected").arg(shown));
    // The line goes out with CRLF appended; the loop below then waits until the socket has handed
    // over every byte, bounded as a whole by ReplyMs.
    Control->write(line + "\r\n");
    const QDeadlineTimer deadline(std::max(1, Limits.ReplyMs));
    while (Control->bytesToWrite() > 0) {
        if (Stopping())
            return Fail(QStringLiteral("%1: stopped").arg(shown));
        // The slice is the remaining time held to 1..SliceMs, so a stop is seen within 100 ms, and
        // a remaining time of -1 (which Qt reads as no limit) or 0 never reaches the wait.
        const int slice = int(std::clamp<qint64>(deadline.remainingTime(), 1, SliceMs));
        // A timed-out slice only fails once the overall deadline has passed; any other socket
        // error fails at once.
        if (!Control->waitForBytesWritten(slice)
            && (Control->error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired()))
            return Fail(QStringLiteral("%1: %2").arg(shown, Control->errorString()));
    }
    return true;
}

bool FtpControlConnection::AwaitRead(QTcpSocket &socket, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (Stopping())
            return false;
        const int slice = int(std::clamp<qint64>(deadline.remainingTime(), 1, SliceMs));
        if (socket.waitForReadyRead(slice))
            return true;
        if (socket.error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
            return false;
    }
}

bool FtpControlConnection::ReadReply(QString &text)
{
    // Reply stays 0 until a complete reply is parsed, so a failed read never leaves the previous
    // command's code behind.
    Reply = 0;
    text.clear();
    int code = 0;
    // The whole reply, not each of its bytes: a server dripping one would
    // hold the request for as long as it likes.
    const QDeadlineTimer deadline(std::max(1, Limits.ReplyMs));
    for (int lines = 0; lines < MaxReplyLines; ++lines) {
        while (!Control->canReadLine()) {
            // bytesAvailable passes MaxLine only when the first 8192 bytes hold no newline, so a
            // line without end is cut off instead of filling memory.
            if (Control->bytesAvailable() > MaxLine)
                return Fail(QStringLiteral("the server's reply line is too long"));
            if (!AwaitRead(*Control, deadline)) {
                if (Stopping())
                    return Fail(QStringLiteral("stopped"));
                return Fail(Control->error() == QAbstractSocket::SocketTimeoutError
                                ? QStringLiteral("no whole reply from the server in %1 ms").arg(Limits.ReplyMs)
                                : QStringLiteral("the server closed the connection"));
            }
        }
        QByteArray raw = Control->readLine();
        // Strips trailing CR and LF in any order or count, so bare LF line endings are accepted as
        // well.
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
        if (lines == 0) {
            bool ok = false;
            // The first line fixes the code for the whole reply: "220 Ready" gives 220, while "22x
            // ready" or "Hello" fail here.
            code = line.left(3).toInt(&ok);
            if (!ok || code < 100 || code > 599)
                return Fail(QStringLiteral("not an FTP reply: %1").arg(line.left(80)));
        }
        // "123-" opens a reply of several lines, "123 " ends it.
        const bool opensMore = lines == 0 && line.size() > 3 && line.at(3) == QLatin1Char('-');
        const bool ends = line.startsWith(QString::number(code)) && (line.size() == 3 || line.at(3) == QLatin1Char(' '));
        // Example: "220-Welcome", "220-Rules", "220 Ready" returns on the third line with Reply
        // 220 and text holding all three lines joined by "\n"; a first line without "-" returns at
        // once.
        if (!opensMore && (lines == 0 || ends)) {
            Reply = code;
            return true;
        }
    }
    return Fail(QStringLiteral("the server's reply has too many lines"));
}

// Error is set by whichever half failed; a reply of any code counts as success here, so callers
// check Reply themselves.
bool FtpControlConnection::Command(const QByteArray &line, const QString &shown, QString *text)
{
    QString reply;
    if (!Send(line, shown) || !ReadReply(reply))
        return false;
    if (text)
        *text = reply;
    return true;
}

bool FtpControlConnection::Open(const QString &host, quint16 port, const QList<FtpLoginStep> &login,
                                const Timeouts &timeouts, bool passive)
{
    // Close drops any session still open, so Open may be called again on the same object.
    Close();
    Error.clear();
    Limits = timeouts;
    Passive = passive;
    Control = std::make_unique<QTcpSocket>();
    Control->connectToHost(host, port);
    if (!Control->waitForConnected(std::max(1, Limits.ConnectMs)))
        return Fail(QStringLiteral("connect: %1").arg(Control->errorString()));
    QString text;
    // Preliminary 1xx greetings are read past until a final one arrives; only a 2xx greeting lets
    // the login start.
    do {
        if (!ReadReply(text))
            return Fail(QStringLiteral("connect: ") + Error);
    } while (Reply / 100 == 1); // "120 ready in a moment"
    if (Reply / 100 != 2)
        return Fail(QStringLiteral("connect: %1").arg(text));

    bool loggedIn = false; // by the USER just sent
    // Example, UserSite with a proxy user: USER pu gets 331, PASS pp gets 230, USER u@hp gets 331,
    // PASS p gets 230. Had USER u@hp got 230, the PASS after it would be skipped and that 230
    // would stay in Reply.
    for (const FtpLoginStep &step : login) {
        if (step.StepKind == FtpLoginStep::Pass && loggedIn) {
            loggedIn = false;
            continue;
        }
        loggedIn = false;
        if (!Command(step.Line, step.Shown(), &text))
            return Fail(QStringLiteral("login: ") + Error);
        bool accepted = false;
        // USER may be answered 230 (logged in) or 331 (password needed), PASS must get 2xx, and
        // SITE, OPEN or any other command may get 2xx or 3xx, since a proxy may ask for more
        // before the server is reached.
        switch (step.StepKind) {
        case FtpLoginStep::User:
            loggedIn = Reply == 230;
            accepted = loggedIn || Reply == 331;
            break;
        case FtpLoginStep::Pass:
            accepted = Reply / 100 == 2;
            break;
        case FtpLoginStep::Other:
            accepted = Reply / 100 == 2 || Reply / 100 == 3;
            break;
        }
        if (!accepted)
            return Fail(QStringLiteral("login: %1: %2").arg(step.Shown(), text));
    }
    // Reply belongs to the last command sent, so the dialogue must end on a success code, not on a
    // 331 still waiting for a password.
    if (Reply / 100 != 2)
        return Fail(QStringLiteral("login: the dialogue ended without a login: %1").arg(text));
    if (!Command("TYPE I", QStringLiteral("TYPE I"), &text))
        return false;
    if (Reply / 100 != 2)
        return Fail(QStringLiteral("TYPE I: %1").arg(text));
    return true;
}

bool FtpControlConnection::Transfer(const QByteArray &command, const QString &what, FtpTransferGuard &guard,
                                    const std::function<bool(const QByteArray &)> &sink)
{
    QString text;
    std::unique_ptr<QTcpSocket> data;
    std::unique_ptr<QTcpServer> listener;
    // The data connection follows the control connection's address family: IPv4 uses PASV or PORT,
    // any other address EPSV or EPRT.
    const bool v4 = isIPv4(Control->peerAddress());
    if (Passive) {
        // PASV example: "227 Entering Passive Mode (10,0,0,5,195,80)" gives port 195 * 256 + 80 =
        // 50000, and the four address numbers are not used. EPSV example: "229 Extended Passive
        // Mode (|||50000|)" gives 50000 directly.
        static const QRegularExpression pasv(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
        static const QRegularExpression epsv(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
        const QByteArray ask = v4 ? "PASV" : "EPSV";
        if (!Command(ask, QString::fromLatin1(ask), &text))
            return false;
        const auto m = (v4 ? pasv : epsv).match(text);
        if (Reply / 100 != 2 || !m.hasMatch())
            return Fail(QStringLiteral("%1: %2").arg(QString::fromLatin1(ask), text));
        const int port = v4 ? m.captured(5).toInt() * 256 + m.captured(6).toInt() : m.captured(1).toInt();
        // A port of 0 or above 65535, e.g. "(10,0,0,5,300,0)" giving 76800, is refused before any
        // connection is tried.
        if (port <= 0 || port > 65535)
            return Fail(QStringLiteral("%1: %2").arg(QString::fromLatin1(ask), text));
        data = std::make_unique<QTcpSocket>();
        data->connectToHost(Control->peerAddress(), quint16(port));
        if (!data->waitForConnected(std::max(1, Limits.ConnectMs)))
            return Fail(QStringLiteral("%1: data connection: %2").arg(what, data->errorString()));
    } else {
        listener = std::make_unique<QTcpServer>();
        const QHostAddress local = Control->localAddress();
        // Port 0 lets the system pick a free port on the control connection's local address, the
        // address the server must connect back to.
        if (!listener->listen(local, 0))
            return Fail(QStringLiteral("%1: cannot listen: %2").arg(what, listener->errorString()));
        const quint16 port = listener->serverPort();
        QByteArray line;
        if (v4) {
            const quint32 a = local.toIPv4Address();
            line = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                       .arg(a >> 24)
                       .arg((a >> 16) & 0xFF)
                       .arg((a >> 8) & 0xFF)
                       .arg(a & 0xFF)
                       .arg(port >> 8)
                       .arg(port & 0xFF)
                       .toLatin1();
        } else {
            QHostAddress bare = local;
            // With the scope left in, toString() would append "%" and the interface name, which
            // has no meaning to the server in EPRT.
            bare.setScopeId(QString());
            line = QStringLiteral("EPRT |2|%1|%2|").arg(bare.toString()).arg(port).toLatin1();
        }
        if (!Command(line, QString::fromLatin1(line), &text))
            return false;
        if (Reply / 100 != 2)
            return Fail(QStringLiteral("%1: %2").arg(QString::fromLatin1(line.left(4)), text));
    }

    if (!Command(command, what, &text))
        return false;
    // A data command must first be answered with a 1xx preliminary reply (such as 150); the final
    // reply is read after the bytes.
    if (Reply / 100 != 1)
        return Fail(QStringLiteral("%1: %2").arg(what, text));
    // In active mode the server connects back only now; the wait is bounded by ConnectMs and
    // checks the stop on every slice.
    if (!data) {
        const QDeadlineTimer deadline(std::max(1, Limits.ConnectMs));
        while (!listener->hasPendingConnections()) {
            if (Stopping())
                return Fail(QStringLiteral("%1: stopped").arg(what));
            if (deadline.hasExpired())
                return Fail(QStringLiteral("%1: the server did not connect back").arg(what));
            listener->waitForNewConnection(int(std::clamp<qint64>(deadline.remainingTime(), 1, SliceMs)));
        }
        data.reset(listener->nextPendingConnection());
        // nextPendingConnection returns a child of the QTcpServer; detaching it leaves the
        // unique_ptr as its only owner when listener is destroyed.
        data->setParent(nullptr);
        listener->close();
    }
    // With the read buffer capped, Qt stops reading at 64 KiB and TCP holds the sender back until
    // the sink has taken the bytes.
    data->setReadBufferSize(DataBufferBytes);
    // A guard that ends the transfer leaves the server's closing reply
    // unread: the control connection is out of step and goes too.
    const auto givenUp = [&] {
        data->abort();
        Control->abort();
        return Fail(QStringLiteral("%1: %2").arg(what, guard.Why(QString())));
    };
    // The stall deadline restarts after each chunk, so only a gap of StallMs without a byte ends
    // the transfer, never its total length.
    QDeadlineTimer stall(std::max(1, Limits.StallMs));
    for (;;) {
        if (data->bytesAvailable() > 0) {
            const QByteArray bytes = data->read(DataBufferBytes);
            if (!guard.Arrived(bytes.size()))
                return givenUp();
            // The sink sets Error itself (Retrieve through Fail); the data connection is dropped
            // and the closing reply is left unread.
            if (!sink(bytes)) {
                data->abort();
                return false;
            }
            stall.setRemainingTime(std::max(1, Limits.StallMs));
            continue;
        }
        if (data->state() != QAbstractSocket::ConnectedState)
            break;
        // The guard is asked before each wait, so it can end a transfer that sends nothing, not
        // only one that sends too much.
        if (!guard.MayGoOn())
            return givenUp();
        // A slice that times out before the stall deadline just loops; any other failure means the
        // socket closed or failed, and bytes still buffered are read on the next pass before the
        // loop breaks.
        if (!data->waitForReadyRead(int(std::clamp<qint64>(stall.remainingTime(), 1, SliceMs)))) {
            if (data->error() == QAbstractSocket::SocketTimeoutError) {
                if (!stall.hasExpired())
                    continue;
                data->abort();
                return Fail(QStringLiteral("%1: no data for %2 ms").arg(what).arg(Limits.StallMs));
            }
            if (data->bytesAvailable() == 0)
                break; // the server closed the data connection: all is here
        }
    }
    // Our end is closed first; the server's closing reply, usually 226, must then be 2xx for the
    // transfer to count.
    data->close();
    if (!ReadReply(text))
        return false;
    if (Reply / 100 != 2)
        return Fail(QStringLiteral("%1: %2").arg(what, text));
    return true;
}

bool FtpControlConnection::ListNames(const QString &specifier, QStringList &names, FtpTransferGuard &guard)
{
    // names is emptied first, so a failure never leaves an earlier listing in it.
    names.clear();
    if (!Control)
        return Fail(QStringLiteral("listing: not connected"));
    if (!isSafe(specifier))
        return Fail(QStringLiteral("listing: the name holds control characters"));
    QByteArray listing;
    // NLST returns bare names; every byte is collected in memory before splitting, bounded only by
    // what guard.Arrived allows.
    const bool ok = Transfer("NLST " + specifier.toUtf8(), QStringLiteral("listing"), guard,
                             [&](const QByteArray &bytes) {
                                 listing += bytes;
                                 return true;
                             });
    if (!ok) // "no such file": nothing to list
        return guard.verdict() == FtpTransferGuard::GoOn && (Reply == 450 || Reply == 550);
    // Splitting on LF and trimming each name also drops the CR of CRLF lines; blank lines are
    // skipped.
    for (const QByteArray &line : listing.split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return true;
}

bool FtpControlConnection::Retrieve(const QString &remote, QIODevice &target, FtpTransferGuard &guard)
{
    if (!Control)
        return Fail(QStringLiteral("download: not connected"));
    if (!isSafe(remote))
        return Fail(QStringLiteral("download: the name holds control characters"));
    return Transfer("RETR " + remote.toUtf8(), QStringLiteral("download"), guard, [&](const QByteArray &bytes) {
        // A short write counts as failure; Fail returns false, which makes Transfer abort the data
        // connection.
        if (target.write(bytes) == bytes.size())
            return true;
        return Fail(QStringLiteral("download: cannot write: %1").arg(target.errorString()));
    });
}

bool FtpControlConnection::Delete(const QString &remote)
{
    if (!Control)
        return Fail(QStringLiteral("delete: not connected"));
    if (!isSafe(remote))
        return Fail(QStringLiteral("delete: the name holds control characters"));
    QString text;
    // DELE needs no data connection: one command, one reply that must be 2xx.
    if (!Command("DELE " + remote.toUtf8(), QStringLiteral("delete"), &text))
        return false;
    if (Reply / 100 != 2)
        return Fail(QStringLiteral("delete: %1").arg(text));
    return true;
}

void FtpControlConnection::Close()
{
    if (!Control)
        return;
    // After a stop the goodbye is not waited for.
    if (Control->state() == QAbstractSocket::ConnectedState && !Stopping()) {
        const QString error = Error;
        const long reply = Reply;
        QString text;
        // QUIT's reply is read only to give the server its turn; its result does not change the
        // outcome.
        if (Send("QUIT", QStringLiteral("QUIT")))
            ReadReply(text);
        Error = error; // a failed goodbye hides no earlier failure
        Reply = reply;
        Control->disconnectFromHost();
        // If the socket is not yet unconnected after disconnectFromHost, the wait is bounded by
        // ReplyMs and skipped once a stop has come.
        if (Control->state() != QAbstractSocket::UnconnectedState && !Stopping())
            Control->waitForDisconnected(std::max(1, Limits.ReplyMs));
    }
    // Every path ends here, dropping whatever is left before the socket is freed.
    Control->abort();
    Control.reset();
}

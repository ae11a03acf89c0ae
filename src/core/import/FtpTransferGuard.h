#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

// What ends an FTP data transfer that the server would stretch without end,
// on both roads (libcurl's callbacks, FtpControlConnection's own loop): a
// stop from outside (polling stopped, the import cancelled, the program
// closing), a bound on the bytes, and a bound on the time: the grace and a
// second more for each MinBytesPerSecond that came, so that a server
// trickling a byte now and then lets go after about the grace.
//
// The grace lets a small file over a slow link come whole whatever its
// speed; a file that keeps coming at 3 KB a second still has four minutes
// (some 700 KB, days of records of a wide logger), one at 4 KiB a second
// or more has as long as it takes to reach the byte bound.
class FtpTransferGuard
{
public:
    static constexpr int GraceMs = 60000;
    static constexpr qint64 MinBytesPerSecond = 4096;
    // A names listing asks for one file: one line. This holds a thousand
    // long names; more is a server listing without end.
    static constexpr qint64 MaxListingBytes = 64 * 1024;

    enum Verdict { GoOn, Stopped, TooLarge, TooSlow };

    // stop may be empty; maxBytes <= 0: no byte bound.
    FtpTransferGuard(std::function<bool()> stop, qint64 maxBytes, int graceMs = GraceMs);

    // Counts bytes that arrived; false (and the verdict TooLarge) when they
    // take the transfer over its bound: none of them is to be kept.
    bool Arrived(qint64 bytes);
    // Whether the transfer may go on; once not, it never may again.
    bool MayGoOn();
    Verdict verdict() const { return Result; }
    qint64 Bytes() const { return Received; }
    qint64 MaxBytes() const { return Bound; }
    // Why the transfer ended, for an error text (English, as the log is);
    // empty while it may go on. bound names what sets the byte bound.
    QString Why(const QString &bound) const;

private:
    std::function<bool()> Stop;
    qint64 Bound;
    int Grace;
    qint64 Received = 0;
    QElapsedTimer Clock;
    Verdict Result = GoOn;
};

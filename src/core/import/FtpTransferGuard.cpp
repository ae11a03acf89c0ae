/*
 * Keeps the verdict of one FTP data transfer. Arrived adds each chunk's bytes and checks the byte
 * bound, then MayGoOn checks the stop callback and the time bound. The first check that fails
 * fixes the verdict for good, and Why turns it into a log text.
 */
#include "FtpTransferGuard.h"

#include <utility>

FtpTransferGuard::FtpTransferGuard(std::function<bool()> stop, qint64 maxBytes, int graceMs)
    : Stop(std::move(stop)), Bound(maxBytes), Grace(graceMs)
{
    Clock.start();
}

bool FtpTransferGuard::Arrived(qint64 bytes)
{
    // Once a verdict is set, later chunks are neither counted nor let through.
    if (Result != GoOn)
        return false;
    Received += bytes;
    if (Bound > 0 && Received > Bound) {
        Result = TooLarge;
        return false;
    }
    return MayGoOn();
}

bool FtpTransferGuard::MayGoOn()
{
    if (Result != GoOn)
        return false;
    if (Stop && Stop()) {
        Result = Stopped;
        return false;
    }
    // The grace, and a second more for each MinBytesPerSecond that came.
    if (Clock.elapsed() > Grace + Received * 1000 / MinBytesPerSecond) {
        Result = TooSlow;
        return false;
    }
    return true;
}

QString FtpTransferGuard::Why(const QString &bound) const
{
    switch (Result) {
    case GoOn:
        break;
    case Stopped:
        return QStringLiteral("stopped");
    case TooLarge:
        return bound.isEmpty() ? QStringLiteral("more than %1 bytes; given up").arg(Bound)
                               : QStringLiteral("more than %1 bytes (%2); given up").arg(Bound).arg(bound);
    case TooSlow:
        return QStringLiteral("%1 bytes in %2 s, slower than %3 bytes a second; given up")
            .arg(Received)
            .arg(Clock.elapsed() / 1000)
            .arg(MinBytesPerSecond);
    }
    // Only GoOn reaches here, giving the empty text.
    return QString();
}

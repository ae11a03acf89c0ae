#include "DataFileImport.h"

#include "LocalClock.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace {

// The two-digit years of short date formats belong to this century window.
constexpr int FirstTwoDigitYear = 1950;

// Splits a line at blanks and tabs (the line end already cut off).
void splitTokens(const QByteArray &line, std::vector<QByteArray> &tokens)
{
    tokens.clear();
    const char *p = line.constData();
    const char *end = p + line.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        const char *start = p;
        while (p < end && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        if (p > start)
            tokens.emplace_back(start, qsizetype(p - start));
    }
}

QString withSeconds(const QString &timeFormat)
{
    if (timeFormat.contains(QLatin1Char('s')))
        return QString();
    const qsizetype m = timeFormat.lastIndexOf(QStringLiteral("mm"));
    if (m < 0)
        return QString();
    QString f = timeFormat;
    f.insert(m + 2, QStringLiteral(":ss"));
    return f;
}

} // namespace

DataFileImport::DataFileImport(std::vector<ImportChannelSetup> channels, const QLocale &locale)
    : Channels(std::move(channels)), Locale(locale)
{
    const QString date = Locale.dateFormat(QLocale::ShortFormat);
    const bool shortYear = !date.contains(QStringLiteral("yyyy")) && date.contains(QStringLiteral("yy"));
    const QString time = Locale.timeFormat(QLocale::ShortFormat);
    Formats.push_back({date, time, shortYear});
    if (const QString seconds = withSeconds(time); !seconds.isEmpty())
        Formats.push_back({date, seconds, shortYear});
    Formats.push_back({QStringLiteral("dd.MM.yyyy"), QStringLiteral("hh:mm:ss"), false});
    Formats.push_back({QStringLiteral("dd.MM.yyyy"), QStringLiteral("hh:mm"), false});
}

QString DataFileImport::ShortTimeFormatWithSeconds(const QLocale &locale)
{
    const QString time = locale.timeFormat(QLocale::ShortFormat);
    const QString seconds = withSeconds(time);
    return seconds.isEmpty() ? time : seconds;
}

quint16 DataFileImport::ErrorCodeOf(int n)
{
    if (n == 0)
        return 32767;
    if (n >= 1 && n <= 10)
        return quint16(32752 + n);
    return 0;
}

QDateTime DataFileImport::ConvertDateTime(const QString &date, const QString &time) const
{
    if (date.size() > MaxTokenLength || time.size() > MaxTokenLength)
        return QDateTime();
    for (std::size_t i = 0; i < Formats.size(); ++i) {
        const std::size_t k = (LastFormat + i) % Formats.size();
        const Format &f = Formats[k];
        QDate d = Locale.toDate(date, f.date);
        if (!d.isValid())
            continue;
        const QTime t = Locale.toTime(time, f.time);
        if (!t.isValid())
            continue;
        if (f.shortYear && d.year() < FirstTwoDigitYear)
            d = d.addYears(100);
        LastFormat = k;
        return LocalClock::At(d, t);
    }
    return QDateTime();
}

bool DataFileImport::ConvertValue(const QString &token, double &value)
{
    QString text = token;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(value);
}

ImportResult DataFileImport::Run(QIODevice &stream, IImportSink &sink, qint64 size)
{
    ImportResult result;
    result.Handed = 0;
    if (size < 0)
        size = stream.size();

    // First pass: the line feeds give the progress total (those within the
    // size measured: what comes after is not read).
    int lines = 0;
    {
        char buffer[65536];
        qint64 left = size;
        qint64 n = 0;
        while (left > 0 && (n = stream.read(buffer, std::min<qint64>(left, sizeof buffer))) > 0) {
            lines += int(std::count(buffer, buffer + n, '\n'));
            left -= n;
            if (sink.Stopped())
                return result;
        }
    }
    const int step = std::max(1, lines / 100);
    if (!stream.seek(0))
        return result;

    const QDateTime latest = QDateTime::currentDateTime().addDays(FutureToleranceDays);
    const int n = int(Channels.size());
    std::vector<QByteArray> tokens;
    tokens.reserve(std::size_t(n) + 2);
    ImportWrite write;
    int lineNo = 0;
    // A line with errors counted, and kept for the result while there is room.
    auto badLine = [&](ImportBadLine bad) {
        ++result.ImportLinesWithErrors;
        bad.Line = lineNo;
        if (int(result.BadLines.size()) < ImportResult::MaxBadLinesKept)
            result.BadLines.push_back(std::move(bad));
    };
    std::vector<int> stored;
    // The line's value tokens as read: a device error's code (0: none), or
    // a value; and the first that does not read.
    struct Cell
    {
        bool error = false;
        quint16 code = 0;
        double value = 0;
    };
    std::vector<Cell> cells(std::size_t(n) + 1);
    struct Scan
    {
        int broken = 0;           // n when the line reads whole
        bool closesFirst = false; // the broken one is a value that closes episodes before it fails
    };
    const auto scanLine = [&]() {
        for (int k = 0; k < n; ++k) {
            const QByteArray &token = tokens[std::size_t(k) + 2];
            Cell &cell = cells[std::size_t(k)];
            if (token.size() > MaxTokenLength)
                return Scan{k, false};
            cell.error = token.startsWith("Er.");
            if (cell.error) {
                bool ok = false;
                const int number = token.mid(3).toInt(&ok);
                if (!ok)
                    return Scan{k, false};
                cell.code = ErrorCodeOf(number);
            } else if (Channels[std::size_t(k)].SaveToDB && !ConvertValue(QString::fromUtf8(token), cell.value)) {
                return Scan{k, true};
            }
        }
        return Scan{n, false};
    };
    qint64 consumed = 0;
    while (consumed < size) {
        if (sink.Stopped())
            return result;
        // Line by line: a damaged line costs itself and never the next one.
        // readLine keeps a byte of its bound for a terminating zero.
        const QByteArray line = stream.readLine(size - consumed + 1);
        if (line.isEmpty())
            break; // the file ended short of its size (cut meanwhile)
        if (!line.endsWith('\n')) {
            // Not whole yet: nothing of it is taken now.
            result.Unfinished = line.size();
            break;
        }
        consumed += line.size();
        result.Consumed = consumed;
        ++lineNo;
        splitTokens(line, tokens);
        if (tokens.empty())
            continue;
        if (int(tokens.size()) != n + 2) {
            ImportBadLine bad;
            bad.Why = ImportBadLine::TokenCount;
            bad.Tokens = std::max(0, int(tokens.size()) - 2);
            badLine(std::move(bad));
            continue;
        }
        const QDateTime time = ConvertDateTime(QString::fromUtf8(tokens[0]), QString::fromUtf8(tokens[1]));
        if (!time.isValid()) {
            ImportBadLine bad;
            bad.Why = ImportBadLine::DateTime;
            bad.Token = QString::fromUtf8(tokens[0] + ' ' + tokens[1]).left(2 * MaxTokenLength + 1);
            badLine(std::move(bad));
            continue;
        }
        if (LocalClock::WallBefore(latest, time)) {
            if (result.FutureRecords++ == 0)
                result.FirstFuture = time;
            continue;
        }
        if (result.ImportLinesRead % step == 0)
            sink.ShowProgress(result.ImportLinesRead, lines, std::min(result.ImportLinesRead / step, 100));
        ++result.ImportLinesRead;

        write.RecordTime = time;
        write.Line = lineNo;
        stored.clear();
        // The line is read whole first: whether it breaks off, and where,
        // goes with each of its values (a value held back counts its record
        // apart only on a line that reads whole).
        const Scan scan = scanLine();
        write.LineWhole = scan.broken == n;
        for (int k = 0; k < scan.broken || (k == scan.broken && scan.closesFirst); ++k) {
            const Cell &cell = cells[std::size_t(k)];
            ImportChannelSetup &channel = Channels[std::size_t(k)];
            write.Channel = k;
            if (cell.error) {
                if (cell.code != 0) {
                    write.WriteKind = ImportWrite::OpenError;
                    write.ErrorCode = cell.code;
                    sink.SyncWrite(write);
                    // An unknown latest start stays unknown.
                    if (!channel.ErrorsOpen)
                        channel.LatestOpenStart = time;
                    else if (channel.LatestOpenStart.isValid() && LocalClock::WallBefore(channel.LatestOpenStart, time))
                        channel.LatestOpenStart = time;
                    channel.ErrorsOpen = true;
                }
                continue;
            }
            if (channel.ErrorsOpen) {
                write.WriteKind = ImportWrite::CloseErrors;
                sink.SyncWrite(write);
                if (channel.LatestOpenStart.isValid() && !LocalClock::WallBefore(time, channel.LatestOpenStart)) {
                    channel.ErrorsOpen = false;
                    channel.LatestOpenStart = QDateTime();
                }
            }
            if (k == scan.broken || !channel.SaveToDB)
                continue;
            write.WriteKind = ImportWrite::StoreValue;
            write.RecordValue = cell.value;
            sink.SyncWrite(write);
            ++result.Handed;
            stored.push_back(k);
        }
        if (scan.broken < n) {
            // The value that broke the line off, and the channel it belongs to.
            const QByteArray &token = tokens[std::size_t(scan.broken) + 2];
            ++result.LinesWithBadValue;
            ImportBadLine bad;
            bad.Why = ImportBadLine::Value;
            bad.Channel = scan.broken;
            bad.Token = QString::fromUtf8(token.left(MaxTokenLength + 1));
            bad.Stored = stored;
            badLine(std::move(bad));
        }
    }
    result.Complete = true;
    return result;
}

#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

class QIODevice;

// One write of a data-file import, in file order: what the synchronized
// write of the import worker does on the GUI thread.
struct ImportWrite
{
    enum Kind : int { OpenError = 0, CloseErrors = 1, StoreValue = 2 };
    int WriteKind = StoreValue;
    int Channel = 0;          // index of the device's channel (0 .. N-1)
    // The record's time as the file gives it (LocalClock::At: local, or a
    // wall clock in the hour a change to summer time skips).
    QDateTime RecordTime;
    int Line = 0;             // the record's line, from 1
    bool LineWhole = true;    // every value of the line reads
    double RecordValue = 0;   // StoreValue
    quint16 ErrorCode = 0;    // OpenError
};

// Where the parse sends its writes and progress. The worker's sink gathers
// them and hands them to the GUI thread in order; tests record them.
class IImportSink
{
public:
    virtual ~IImportSink() = default;
    virtual void SyncWrite(const ImportWrite &write) = 0;
    // A progress point: linesRead records were read before the current one
    // (the bar's done part is linesRead + 1), percent of the file.
    virtual void ShowProgress(int linesRead, int totalLines, int percent) = 0;
    // Asked before every record: true ends the parse (polling stopped, the
    // import cancelled).
    virtual bool Stopped() = 0;
};

// What the parse knows of one channel before it starts.
struct ImportChannelSetup
{
    bool SaveToDB = true;
    // Whether the channel may have open error episodes and the latest start
    // among them. A value closes episodes only while one may be open; with
    // ErrorsOpen and no LatestOpenStart every value closes, as the closing
    // cannot be known to have caught them all.
    bool ErrorsOpen = true;
    QDateTime LatestOpenStart;
};

// A line of the file that did not read whole, as the import result tells it.
struct ImportBadLine
{
    enum Reason { TokenCount, DateTime, Value };
    Reason Why = Value;
    int Line = 0;        // from 1, as an editor counts
    int Tokens = 0;      // TokenCount: value tokens found
    int Channel = -1;    // Value: index of the channel whose token did not read
    QString Token;       // DateTime: date and time; Value: the token
    // Value: channels whose values the line handed over before it broke off.
    std::vector<int> Stored;
};

// A record held back: a channel already held a value at its time.
struct ImportHeldRecord
{
    int Line = 0;
    QDateTime Time;
};

struct ImportResult
{
    int Handed = -1;            // values handed over to be stored; -1: file not opened
    int ImportLinesRead = 0;    // records whose date and time converted
    int ImportLinesWithErrors = 0;
    // Records among ImportLinesRead whose values did not all read (also in
    // ImportLinesWithErrors): ImportLinesRead less these read whole.
    int LinesWithBadValue = 0;
    // The first MaxBadLinesKept lines with errors, in file order.
    std::vector<ImportBadLine> BadLines;
    static constexpr int MaxBadLinesKept = 10;
    // Records read whole of which a value was held back because its channel
    // already held one at that time (the same file again; the hour a change
    // from summer time repeats): counted apart from the lines without
    // errors. Known once the values are committed; the first
    // MaxBadLinesKept named.
    int HeldRecords = 0;
    std::vector<ImportHeldRecord> Held;
    int LinesWithoutErrors() const { return ImportLinesRead - LinesWithBadValue - HeldRecords; }
    // Records dated more than FutureToleranceDays after the computer's clock:
    // refused whole, as a device clock gone wrong would otherwise put its
    // points ahead of every chart for good. The first of them, for the log.
    int FutureRecords = 0;
    QDateTime FirstFuture;
    bool Complete = false;      // the parse reached the end of the file
    // Bytes from the file's start to the end of its last whole line: what
    // the import has taken, all an emptying of the file may cut.
    qint64 Consumed = 0;
    // A last line without its line feed (within the size measured): the
    // logger may be writing it still, so it waits for the next import. Its
    // bytes.
    qint64 Unfinished = 0;
};

// The device data file and its parse: one record a line, a date and a time
// token, then one value token per channel ("Er." n for a device error).
class DataFileImport
{
public:
    // Tokens longer than this are bad values (the instrument's own limit).
    static constexpr int MaxTokenLength = 11;
    // How far ahead of the computer's clock a record may be dated.
    static constexpr int FutureToleranceDays = 1;

    // locale: whose short date and time formats convert the date and time
    // (the default locale: the system's unless a test set another).
    explicit DataFileImport(std::vector<ImportChannelSetup> channels, const QLocale &locale = QLocale());

    // Parses the seekable, readable stream up to size bytes (-1: its size
    // now), the size measured when it was opened: what a logger appends
    // meanwhile waits for the next import. Reads it twice: its line feeds
    // first (the progress total), then its records. A record is taken only
    // once its line is whole (ended by its line feed); the stop is asked
    // between blocks of the first pass and before every record.
    ImportResult Run(QIODevice &stream, IImportSink &sink, qint64 size = -1);

    // The locale's short time format with seconds added where it has none:
    // what a record time needs so that records within a minute stay apart.
    static QString ShortTimeFormatWithSeconds(const QLocale &locale);

    // The device error code of the error token "Er." n, or 0 when n has none.
    static quint16 ErrorCodeOf(int n);
    // Date and time tokens to a date-time: the locale's short date format
    // with its short time format (with or without seconds), then
    // "dd.MM.yyyy hh:mm:ss". The file's wall clock as it is (LocalClock::At),
    // also where local time skips it. Invalid when none fits.
    QDateTime ConvertDateTime(const QString &date, const QString &time) const;
    // A plain value token; "." and "," both mark the decimals. False when it
    // is no finite number.
    static bool ConvertValue(const QString &token, double &value);

private:
    struct Format
    {
        QString date;
        QString time;
        bool shortYear = false;
    };

    std::vector<ImportChannelSetup> Channels;
    QLocale Locale;
    std::vector<Format> Formats;
    mutable std::size_t LastFormat = 0; // the one that fitted the previous record
};

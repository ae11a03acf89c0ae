// The device data file's parse over a recording sink, without a database:
// what each kind of line writes, in order, and how it is counted; and which
// names an FTP server may list for a device's file.

#include "import/DataFileImport.h"
#include "import/ListedDataFile.h"

#include "ZoneScope.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Records the writes as short texts: "close 0 @10:00:00", "value 0 21.5
// @10:00:00", "open 1 32755 @10:00:00".
class RecordingSink : public IImportSink
{
public:
    // Turns each write into one text of its kind, channel and, for an open, its error code, so a
    // row can compare the whole sequence of writes as a list; the sequence keeps the order in
    // which the parse made its calls.
    void SyncWrite(const ImportWrite &w) override
    {
        // Only hh:mm:ss is kept, so the rows compare the time of day and never the date.
        const QString at = QStringLiteral(" @") + w.RecordTime.toString(QStringLiteral("hh:mm:ss"));
        switch (w.WriteKind) {
        case ImportWrite::OpenError:
            writes << QStringLiteral("open %1 %2").arg(w.Channel).arg(w.ErrorCode) + at;
            break;
        case ImportWrite::CloseErrors:
            writes << QStringLiteral("close %1").arg(w.Channel) + at;
            break;
        case ImportWrite::StoreValue:
            writes << QStringLiteral("value %1 %2").arg(w.Channel).arg(w.RecordValue) + at;
            break;
        }
        // Set for every kind of write, so after a stopped parse it holds the time of the last
        // record that wrote anything.
        lastTime = w.RecordTime;
    }
    // One text per call, "read/total percent%", so a test can check both the number of progress
    // points and the values at any of them.
    void ShowProgress(int linesRead, int totalLines, int percent) override
    {
        progress << QStringLiteral("%1/%2 %3%").arg(linesRead).arg(totalLines).arg(percent);
    }
    // Counts every call. With stopAfter = 4, calls one to four return false and the fifth returns
    // true. The default of 1 << 30 is never reached in these tests, which is why records() can
    // expect Complete.
    bool Stopped() override { return ++asked > stopAfter; }

    QStringList writes;
    QStringList progress;
    QDateTime lastTime;
    int asked = 0;
    int stopAfter = 1 << 30;
};

// The default locale of parse(): its short date is dd.MM.yyyy and it reads a comma as the decimal
// sign, which is what the rows with "12,5" rely on.
const QLocale Russian(QLocale::Russian, QLocale::Russia);

// Channel setups of the table.
enum Setup {
    TwoSaved,          // two channels, both stored; open episodes unknown (every value closes)
    SecondNotSaved,    // the second channel stores nothing
    NoneOpen,          // nothing open: a value closes only after an error token
    NoChannels,        // a device without a description
    ThreeSaved,        // three channels, all stored
};

// Every setup starts from a default ImportChannelSetup and changes at most SaveToDB or ErrorsOpen.
// The vector's size is the channel count, so it also fixes how many value tokens a line must have
// after its date and time.
std::vector<ImportChannelSetup> setupOf(Setup s)
{
    ImportChannelSetup c;
    switch (s) {
    case TwoSaved:
        return {c, c};
    case SecondNotSaved: {
        ImportChannelSetup off = c;
        off.SaveToDB = false;
        return {c, off};
    }
    case NoneOpen:
        c.ErrorsOpen = false;
        return {c, c};
    case NoChannels:
        return {};
    case ThreeSaved:
        return {c, c, c};
    }
    // Only a value outside the enum reaches this point, and it gets no channels.
    return {};
}

// The content is copied because QBuffer takes a non-const QByteArray pointer. The import runs over
// the whole buffer, since no size is passed.
ImportResult parse(Setup setup, const QByteArray &content, RecordingSink &sink, const QLocale &locale = Russian)
{
    QByteArray data = content;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    DataFileImport import(setupOf(setup), locale);
    return import.Run(buffer, sink);
}

} // namespace

// Needed before Setup can be a column of QTest::addColumn and be read back with QFETCH.
Q_DECLARE_METATYPE(Setup)

class DataParseTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls each private slot as a test, and a slot named with "_data" fills the rows of
    // the slot with the same name.
    void records_data();
    void records();
    void linesWithErrorsSayWhatWasStored_data();
    void linesWithErrorsSayWhatWasStored();
    void dateAndTimeFormats_data();
    void dateAndTimeFormats();
    void progressAndStop();
    void onlyWholeLinesWithinTheSizeMeasured_data();
    void onlyWholeLinesWithinTheSizeMeasured();
    void futureDatedRecords_data();
    void futureDatedRecords();
    void recordsAcrossSummerTime();
    void listedNames_data();
    void listedNames();
};

// "handed" is the number of values stored, which equals the value writes in the row. "read" and
// "withErrors" are the import's line counts: a line that breaks at a value counts in both, while a
// line with a wrong token count or a bad date counts only as an error.
void DataParseTest::records_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("handed");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("withErrors");

    const QString t = QStringLiteral(" @10:00:00");
    // An empty file and a file of blank lines both count as nothing: no line read, none with
    // errors.
    QTest::newRow("empty file") << TwoSaved << QByteArray() << QStringList() << 0 << 0 << 0;
    QTest::newRow("blank lines only") << TwoSaved << QByteArray("\n  \n\r\n") << QStringList() << 0 << 0 << 0;
    // Traced: channel 0 gets "21.5", so a close and then the value; channel 1 gets Er.3, which
    // writes an open with 32755 and no value. That makes one value handed.
    QTest::newRow("value and device error")
        << TwoSaved << QByteArray("14.12.2026 10:00:00 21.5 Er.3\n")
        << QStringList{"close 0" + t, "value 0 21.5" + t, "open 1 32755" + t} << 1 << 1 << 0;
    // Error tokens alone write opens but no closes and hand nothing, yet the line still counts as
    // read.
    QTest::newRow("Er.0 and Er.10") << TwoSaved << QByteArray("14.12.2026 10:00:00 Er.0 Er.10\n")
                                    << QStringList{"open 0 32767" + t, "open 1 32762" + t} << 0 << 1 << 0;
    // Er.11 writes nothing at all on channel 0, and the line is still not counted as an error.
    QTest::newRow("Er.11 ignored") << TwoSaved << QByteArray("14.12.2026 10:00:00 Er.11 5\n")
                                   << QStringList{"close 1" + t, "value 1 5" + t} << 1 << 1 << 0;
    // The open is written even on a channel whose values are not stored.
    QTest::newRow("error token on a channel not stored")
        << SecondNotSaved << QByteArray("14.12.2026 10:00:00 1 Er.2\n")
        << QStringList{"close 0" + t, "value 0 1" + t, "open 1 32754" + t} << 1 << 1 << 0;
    // On the unstored channel a value still writes its close but no value, so only channel 0's
    // value counts as handed.
    QTest::newRow("value on a channel not stored closes only")
        << SecondNotSaved << QByteArray("14.12.2026 10:00:00 1 7\n")
        << QStringList{"close 0" + t, "value 0 1" + t, "close 1" + t} << 1 << 1 << 0;
    // Under the Russian locale both the comma and the point read as 12.5.
    QTest::newRow("comma and point") << TwoSaved << QByteArray("14.12.2026 10:00:00 12,5 12.5\n")
                                     << QStringList{"close 0" + t, "value 0 12.5" + t, "close 1" + t, "value 1 12.5" + t}
                                     << 2 << 1 << 0;
    // Tabs separate tokens like spaces, and the trailing CR of a CRLF ends nothing else.
    QTest::newRow("tabs and CRLF") << TwoSaved << QByteArray("14.12.2026\t10:00:00\t1\t2\r\n")
                                   << QStringList{"close 0" + t, "value 0 1" + t, "close 1" + t, "value 1 2" + t} << 2 << 1
                                   << 0;
    // A wrong token count costs its own line only, and writes nothing.
    QTest::newRow("one token too few") << TwoSaved << QByteArray("14.12.2026 09:00:00 1\n14.12.2026 10:00:00 3 4\n")
                                       << QStringList{"close 0" + t, "value 0 3" + t, "close 1" + t, "value 1 4" + t}
                                       << 2 << 1 << 1;
    // The 09:00 line has three values for two channels. It writes nothing and is not counted as
    // read; only the 10:00 line is.
    QTest::newRow("one token too many") << TwoSaved
                                        << QByteArray("14.12.2026 09:00:00 1 2 3\n14.12.2026 10:00:00 3 4\n")
                                        << QStringList{"close 0" + t, "value 0 3" + t, "close 1" + t, "value 1 4" + t}
                                        << 2 << 1 << 1;
    // Day 32 and month 13 do not form a date, so the line is neither read nor written.
    QTest::newRow("date that does not convert")
        << TwoSaved << QByteArray("32.13.2026 10:00:00 1 2\n") << QStringList() << 0 << 0 << 1;
    // Bad values: what the line wrote before stays, the rest is dropped.
    QTest::newRow("bad value keeps the close before it")
        << TwoSaved << QByteArray("14.12.2026 10:00:00 abc 2\n") << QStringList{"close 0" + t} << 0 << 1 << 1;
    // The close for channel 1 is written before "x" fails. Channel 0's value stays, so one value
    // is handed and the line is both read and with errors.
    QTest::newRow("bad second value") << TwoSaved << QByteArray("14.12.2026 10:00:00 5 x\n")
                                      << QStringList{"close 0" + t, "value 0 5" + t, "close 1" + t} << 1 << 1 << 1;
    // "123456789012" has 12 characters and fails before its channel's close is written, unlike "x"
    // in the row above.
    QTest::newRow("over-long token") << TwoSaved << QByteArray("14.12.2026 10:00:00 5 123456789012\n")
                                     << QStringList{"close 0" + t, "value 0 5" + t} << 1 << 1 << 1;
    // "12345678.01" has 11 characters and is accepted. The text "1.23457e+07" is how
    // QString::arg(double) prints it by default, six significant digits, so only the sink's text
    // is rounded.
    QTest::newRow("11 characters fit") << TwoSaved << QByteArray("14.12.2026 10:00:00 12345678.01 1\n")
                                       << QStringList{"close 0" + t, "value 0 1.23457e+07" + t, "close 1" + t, "value 1 1" + t}
                                       << 2 << 1 << 0;
    // "Er." without a number fails on channel 0 before anything is written, so the line is read
    // and with errors but writes nothing.
    QTest::newRow("Er. without a number") << TwoSaved << QByteArray("14.12.2026 10:00:00 Er. 1\n") << QStringList() << 0
                                          << 1 << 1;
    // "Er.x" fails without writing channel 1's close, which a bad plain value ("x" above) does
    // write.
    QTest::newRow("Er. with a word") << TwoSaved << QByteArray("14.12.2026 10:00:00 1 Er.x\n")
                                     << QStringList{"close 0" + t, "value 0 1" + t} << 1 << 1 << 1;
    // nan and inf are refused like words: channel 0's close stays, and nothing after it is
    // written.
    QTest::newRow("not a finite number") << TwoSaved << QByteArray("14.12.2026 10:00:00 nan inf\n")
                                         << QStringList{"close 0" + t} << 0 << 1 << 1;
    // The bad 09:00 line leaves its close behind. The 10:00 line then runs in full, so two lines
    // are read, one of them with errors.
    QTest::newRow("the line after a bad one is kept")
        << TwoSaved << QByteArray("14.12.2026 09:00:00 ? 1\n14.12.2026 10:00:00 3 4\n")
        << QStringList{"close 0 @09:00:00", "close 0" + t, "value 0 3" + t, "close 1" + t, "value 1 4" + t} << 2 << 2 << 1;
    // Traced with nothing open at first: line one writes only values. Er.4 opens channel 0 at
    // 10:01, and channel 1 stores 2 with no close. At 10:02 only channel 0 closes first; at 10:03
    // nothing closes. The lines hand 2 + 1 + 2 + 2 = 7 values.
    QTest::newRow("closes only while an episode may be open")
        << NoneOpen
        << QByteArray("14.12.2026 10:00:00 1 2\n14.12.2026 10:01:00 Er.4 2\n14.12.2026 10:02:00 5 6\n"
                      "14.12.2026 10:03:00 7 8\n")
        << QStringList{"value 0 1" + t,          "value 1 2" + t,          "open 0 32756 @10:01:00",
                       "value 1 2 @10:01:00",    "close 0 @10:02:00",      "value 0 5 @10:02:00",
                       "value 1 6 @10:02:00",    "value 0 7 @10:03:00",    "value 1 8 @10:03:00"}
        << 7 << 4 << 0;
    // With no channels a line is just a date and a time. The second line's extra token makes a
    // wrong count: one line read, one with errors.
    QTest::newRow("no channels: date and time only")
        << NoChannels << QByteArray("14.12.2026 10:00:00\n14.12.2026 10:01:00 5\n") << QStringList() << 0 << 1 << 1;
}

void DataParseTest::records()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, content);
    RecordingSink sink;
    const ImportResult r = parse(setup, content, sink);
    QTEST(sink.writes, "writes");
    QTEST(r.Handed, "handed");
    QTEST(r.ImportLinesRead, "read");
    QTEST(r.ImportLinesWithErrors, "withErrors");
    // The sink never asks to stop here, so every parse must report that it ran to the end.
    QVERIFY(r.Complete);
}

// Each bad line becomes one text, so a row compares both the reason and where the line broke off.
void DataParseTest::linesWithErrorsSayWhatWasStored_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("badLines"); // line, why, channel and token, channels stored (from 0)
    QTest::addColumn<int>("withoutErrors");
    QTest::addColumn<int>("withErrors");

    // Three channels (ThreeSaved): these clean lines hand three values each.
    const QByteArray good1 = "14.12.2026 10:00:00 1 2 3\n";
    const QByteArray good3 = "14.12.2026 10:02:00 7 8 9\n";
    // Three lines, one bad token: two lines read whole, one with errors,
    // and it says that its first two values went in.
    QTest::newRow("one bad token of three lines") << good1 + "14.12.2026 10:01:00 4 5 x\n" + good3
                                                  << QStringList{"2 value 2 \"x\" stored 0,1"} << 2 << 1;
    QTest::newRow("the first value bad: nothing stored") << good1 + "14.12.2026 10:01:00 abc 5 6\n"
                                                         << QStringList{"2 value 0 \"abc\" stored -"} << 1 << 1;
    // Er.2 takes channel 0 but is not counted as stored; only channel 1's 5 is, before "?" fails
    // on channel 2.
    QTest::newRow("an error token before the bad value") << QByteArray("14.12.2026 10:01:00 Er.2 5 ?\n")
                                                         << QStringList{"1 value 2 \"?\" stored 1"} << 0 << 1;
    // The reported count is 2, the values found, not the four tokens counting the date and time;
    // the line needs three values.
    QTest::newRow("a value missing") << good1 + "14.12.2026 10:01:00 4 5\n" << QStringList{"2 tokens 2"} << 1 << 1;
    // The date and time tokens are reported joined by a space, as they stood.
    QTest::newRow("a date that does not read") << QByteArray("32.13.2026 10:00:00 1 2 3\n") + good3
                                                << QStringList{"1 date \"32.13.2026 10:00:00\""} << 1 << 1;
    QTest::newRow("blank lines are counted as an editor does") << good1 + "\n\r\n14.12.2026 10:01:00 4 y 6\n"
                                                               << QStringList{"4 value 1 \"y\" stored 0"} << 1 << 1;
    // Twelve lines, each with two values for three channels. All twelve count as with errors, but
    // only the first MaxBadLinesKept are listed.
    QByteArray many;
    QStringList kept;
    for (int i = 1; i <= 12; ++i) {
        many += "14.12.2026 10:00:00 1 2\n";
        if (i <= ImportResult::MaxBadLinesKept)
            kept << QStringLiteral("%1 tokens 2").arg(i);
    }
    QTest::newRow("more lines with errors than are told") << many << kept << 0 << 12;
}

// Lines read whole and lines with errors add up to the records of the file,
// and a line that broke off tells which channel's value it broke at and
// which of its values had gone in before.
void DataParseTest::linesWithErrorsSayWhatWasStored()
{
    QFETCH(QByteArray, content);
    RecordingSink sink;
    const ImportResult r = parse(ThreeSaved, content, sink);
    QStringList bad;
    // Turns each ImportBadLine into the text of its Why; any other Why adds no text and would make
    // the row fail.
    for (const ImportBadLine &b : r.BadLines) {
        switch (b.Why) {
        case ImportBadLine::TokenCount:
            bad << QStringLiteral("%1 tokens %2").arg(b.Line).arg(b.Tokens);
            break;
        case ImportBadLine::DateTime:
            bad << QStringLiteral("%1 date \"%2\"").arg(b.Line).arg(b.Token);
            break;
        case ImportBadLine::Value: {
            QStringList stored;
            // Stored holds the indices, from 0, of the channels whose values went in before the
            // break.
            for (int k : b.Stored)
                stored << QString::number(k);
            bad << QStringLiteral("%1 value %2 \"%3\" stored %4")
                       .arg(b.Line)
                       .arg(b.Channel)
                       .arg(b.Token, stored.isEmpty() ? QStringLiteral("-") : stored.join(QLatin1Char(',')));
            break;
        }
        }
    }
    QTEST(bad, "badLines");
    QTEST(r.LinesWithoutErrors(), "withoutErrors");
    QTEST(r.ImportLinesWithErrors, "withErrors");
    // Every value a bad line reports stored was handed over.
    int handedInBadLines = 0;
    for (const ImportBadLine &b : r.BadLines)
        handedInBadLines += int(b.Stored.size());
    // The check holds for these rows because the clean lines carry three plain values each. The
    // sum runs only over the listed lines, which are capped, but in the capped row those lines
    // stored nothing.
    QCOMPARE(r.Handed, 3 * r.LinesWithoutErrors() + handedInBadLines);
}

// ConvertDateTime is checked on its own: the locale's short forms with or without seconds, the
// fixed dd.MM.yyyy hh:mm:ss form under any locale, and an invalid QDateTime when the text does not
// read.
void DataParseTest::dateAndTimeFormats_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime at(QDate(2026, 12, 14), QTime(10, 5, 0));
    const QDateTime withSeconds(QDate(2026, 12, 14), QTime(10, 5, 7));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("ru short") << Russian << "14.12.2026" << "10:05" << at;
    QTest::newRow("ru with seconds") << Russian << "14.12.2026" << "10:05:07" << withSeconds;
    // The US short forms are M/d/yy and h:mm AP, and the year "26" gives 2026, as it does for the
    // German row.
    QTest::newRow("us short") << us << "12/14/26" << "10:05 AM" << at;
    QTest::newRow("us, the fixed form") << us << "14.12.2026" << "10:05:07" << withSeconds;
    QTest::newRow("de two-digit year") << de << "14.12.26" << "10:05" << at;
    // An ISO date is not one of the forms accepted under the Russian locale, so the result is
    // invalid.
    QTest::newRow("not a date") << Russian << "2026-12-14" << "10:05" << QDateTime();
    QTest::newRow("not a time") << Russian << "14.12.2026" << "25:05" << QDateTime();
}

void DataParseTest::dateAndTimeFormats()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QDateTime, expected);
    // No channels are needed just to convert a date and a time.
    DataFileImport import({}, locale);
    QCOMPARE(import.ConvertDateTime(date, time), expected);
}

void DataParseTest::progressAndStop()
{
    // 50 lines: a progress point at every record, the percentage being the
    // records read before it.
    QByteArray fifty;
    // The minute and channel 0's value both follow i, so the 50 lines run from 10:00 to 10:49 and
    // none repeat.
    for (int i = 0; i < 50; ++i)
        fifty += QStringLiteral("14.12.2026 10:%1:00 %2 1\n").arg(i, 2, 10, QLatin1Char('0')).arg(i).toLatin1();
    RecordingSink every;
    parse(TwoSaved, fifty, every);
    QCOMPARE(every.progress.size(), 50);
    // With 50 records the percent equals the count read before the point: the last point, at 49
    // read, shows 49%.
    QCOMPARE(every.progress.first(), QStringLiteral("0/50 0%"));
    QCOMPARE(every.progress.last(), QStringLiteral("49/50 49%"));

    // 250 lines: every second record, up to 100 %.
    QByteArray many;
    // The hour is i / 60 + 10 and the minute i % 60, padded to two digits, so the 250 lines run
    // from 10:00 to 14:09.
    for (int i = 0; i < 250; ++i)
        many += QStringLiteral("14.12.2026 %1:%2:00 1 1\n").arg(i / 60 + 10).arg(i % 60, 2, 10, QLatin1Char('0')).toLatin1();
    RecordingSink half;
    parse(TwoSaved, many, half);
    // One point for each second record gives 125. The second point comes at 2 read, and the last,
    // at 248, already shows 100%.
    QCOMPARE(half.progress.size(), 125);
    QCOMPARE(half.progress.at(1), QStringLiteral("2/250 1%"));
    QCOMPARE(half.progress.last(), QStringLiteral("248/250 100%"));

    // A stop ends the parse before the next record; what was written stays.
    // (The counting pass asks once here, for its one block.)
    RecordingSink stopped;
    // The first call is the counting pass, and the next three let records one to three through;
    // the fifth call stops the parse before record four. That gives 3 lines read, 6 values handed
    // over two channels, and a last write at 10:02:00.
    stopped.stopAfter = 4;
    const ImportResult r = parse(TwoSaved, fifty, stopped);
    QVERIFY(!r.Complete);
    QCOMPARE(r.ImportLinesRead, 3);
    QCOMPARE(r.Handed, 6);
    QCOMPARE(stopped.lastTime.time(), QTime(10, 2, 0));
}

void DataParseTest::onlyWholeLinesWithinTheSizeMeasured_data()
{
    QTest::addColumn<QByteArray>("content");
    // The size is passed to Run as the length to read; -1 lets it read the whole buffer.
    QTest::addColumn<qint64>("size"); // measured at the open; -1: all of it
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("total");   // the progress total: line feeds within the size
    QTest::addColumn<qint64>("consumed");
    QTest::addColumn<qint64>("unfinished");

    // 25 bytes with its CRLF. The second line is 28 bytes with its LF, and "14.12.2026 10:01:00
    // 13" is 22, which is the cut row's unfinished count.
    const QByteArray first = "14.12.2026 10:00:00 1 2\r\n";
    const QStringList firstWrites{"close 0 @10:00:00", "value 0 1 @10:00:00", "close 1 @10:00:00", "value 1 2 @10:00:00"};
    const QByteArray second = "14.12.2026 10:01:00 13816 5\n";
    // Both lines are whole: 53 bytes consumed, none unfinished, and a progress total of 2.
    QTest::newRow("every line whole") << first + second << qint64(-1)
                                      << firstWrites + QStringList{"close 0 @10:01:00", "value 0 13816 @10:01:00",
                                                                   "close 1 @10:01:00", "value 1 5 @10:01:00"}
                                      << 2 << qint64(first.size() + second.size()) << qint64(0);
    // The logger stopped in the middle of a value: "13" is not 13816.
    QTest::newRow("last line cut in a value") << first + "14.12.2026 10:01:00 13" << qint64(-1) << firstWrites << 1
                                              << qint64(first.size()) << qint64(22);
    // Without its LF the second line's 27 bytes stay unfinished and its record is not written.
    QTest::newRow("last line without its line feed yet") << first + second.left(second.size() - 1) << qint64(-1)
                                                         << firstWrites << 1 << qint64(first.size())
                                                         << qint64(second.size() - 1);
    // The CR takes the LF's place, so all 28 bytes count as unfinished.
    QTest::newRow("a carriage return alone does not end it") << first + second.left(second.size() - 1) + "\r"
                                                             << qint64(-1) << firstWrites << 1 << qint64(first.size())
                                                             << qint64(second.size());
    // What the logger appended after the size was measured is not read,
    // not even to count it.
    QTest::newRow("appended after the size was measured") << first + second << qint64(first.size()) << firstWrites << 1
                                                           << qint64(first.size()) << qint64(0);
    // A size of 35 holds line one and 10 bytes of line two: one line feed in range, so the total
    // is 1.
    QTest::newRow("measured in the middle of a line") << first + second << qint64(first.size() + 10) << firstWrites
                                                      << 1 << qint64(first.size()) << qint64(10);
}

// A record is taken only once its line is whole, within the size measured
// when the file was opened: a line the logger is still writing waits.
void DataParseTest::onlyWholeLinesWithinTheSizeMeasured()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    RecordingSink sink;
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    DataFileImport import(setupOf(TwoSaved), Russian);
    const ImportResult r = import.Run(buffer, sink, size);
    QTEST(sink.writes, "writes");
    QTEST(r.Consumed, "consumed");
    QTEST(r.Unfinished, "unfinished");
    QCOMPARE(r.ImportLinesWithErrors, 0);
    QVERIFY(r.Complete);
    QFETCH(int, total);
    // Even a single record gives at least one progress point, whose total is checked.
    QVERIFY(!sink.progress.isEmpty());
    QVERIFY2(sink.progress.first().startsWith(QStringLiteral("0/%1 ").arg(total)), qPrintable(sink.progress.first()));
}

void DataParseTest::futureDatedRecords_data()
{
    QTest::addColumn<qint64>("aheadSecs");
    QTest::addColumn<bool>("refused");
    // A day in seconds, the limit past the computer's clock.
    const qint64 day = 24 * 3600;
    QTest::newRow("a device clock an hour ahead") << qint64(3600) << false;
    // 120 seconds under the limit leaves time between building the row and running the parse.
    QTest::newRow("just within a day") << day - 120 << false;
    QTest::newRow("two days ahead") << 2 * day << true;
    QTest::newRow("a clock set to 2099") << QDateTime::currentDateTime().secsTo(QDateTime(QDate(2099, 1, 1), QTime(0, 0)))
                                         << true;
}

// A record dated past the computer's clock by more than a day is refused
// whole and counted apart; it neither writes nor costs the records around it.
void DataParseTest::futureDatedRecords()
{
    QFETCH(qint64, aheadSecs);
    QFETCH(bool, refused);
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    // The future line has Er.1 on channel 0 and 4 on channel 1, so taking it adds one open and one
    // value handed.
    const QDateTime ahead = QDateTime::currentDateTime().addSecs(aheadSecs);
    const QByteArray content = "14.12.2026 10:00:00 1 2\n" + ahead.toString(format).toLatin1() + " Er.1 4\n" +
                               "14.12.2026 10:01:00 5 6\n";
    RecordingSink sink;
    // NoneOpen makes the future line's Er.1 the only possible open. Lines one and three hand 4
    // values, and the future line adds a fifth only when it is accepted.
    const ImportResult r = parse(NoneOpen, content, sink);
    QCOMPARE(r.FutureRecords, refused ? 1 : 0);
    // An invalid QDateTime prints as an empty string, so the row needs FirstFuture left unset when
    // nothing is refused.
    QCOMPARE(r.FirstFuture.toString(format), refused ? ahead.toString(format) : QString());
    QCOMPARE(r.ImportLinesRead, refused ? 2 : 3);
    QCOMPARE(r.ImportLinesWithErrors, 0);
    QCOMPARE(r.Handed, refused ? 4 : 5);
    QCOMPARE(sink.writes.filter(QStringLiteral("open")).size(), refused ? 0 : 1);
}

// A logger that keeps standard time writes the hour local time skips: its
// records read as the file gives them, and episodes open and close by the
// file's clock across it.
void DataParseTest::recordsAcrossSummerTime()
{
    const ZoneScope kyiv("Europe/Kyiv"); // 2026-03-29 skips 03:00-03:59
    RecordingSink sink;
    // Traced: at 02:55 Er.1 opens channel 1. At 03:00 channel 1 closes and takes 3. At 03:30 Er.2
    // opens channel 0, and it closes at 04:00. The times 03:00 and 03:30 reach the sink as written
    // in the file, not moved past the skipped hour.
    const ImportResult r = parse(NoneOpen,
                                 "29.03.2026 02:55:00 1 Er.1\n"
                                 "29.03.2026 03:00:00 2 3\n"
                                 "29.03.2026 03:30:00 Er.2 4\n"
                                 "29.03.2026 04:00:00 5 6\n"
                                 "29.03.2026 04:05:00 7 8\n",
                                 sink);
    QCOMPARE(r.ImportLinesRead, 5);
    QCOMPARE(r.ImportLinesWithErrors, 0);
    QCOMPARE(r.LinesWithoutErrors(), 5);
    QCOMPARE(sink.writes, (QStringList{"value 0 1 @02:55:00", "open 1 32753 @02:55:00",
                                       "value 0 2 @03:00:00", "close 1 @03:00:00", "value 1 3 @03:00:00",
                                       "open 0 32754 @03:30:00", "value 1 4 @03:30:00",
                                       "close 0 @04:00:00", "value 0 5 @04:00:00", "value 1 6 @04:00:00",
                                       "value 0 7 @04:05:00", "value 1 8 @04:05:00"}));
    // No channels, and the locale left to its default, are enough to convert.
    DataFileImport import({});
    const QDateTime skipped = import.ConvertDateTime(QStringLiteral("29.03.2026"), QStringLiteral("03:30:00"));
    // A time inside the skipped hour still converts, and its date and time of day stay as given.
    QVERIFY(skipped.isValid());
    QCOMPARE(skipped.date(), QDate(2026, 3, 29));
    QCOMPARE(skipped.time(), QTime(3, 30));
}

void DataParseTest::listedNames_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("ftpPath");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");

    const QString folder = QStringLiteral("GSM_LOGGER");
    // A bare name is put under FTP_Path on the server, but the local path under the prefix has no
    // folder.
    QTest::newRow("bare name: from FTP_Path") << "17.txt" << folder << true << "GSM_LOGGER/17.txt" << "S/17.txt";
    // The local path takes the folder from the listed path, with leading and doubled slashes
    // dropped, while Remote keeps the listed text as it is.
    QTest::newRow("full path") << "/GSM_LOGGER/17.txt" << folder << true << "/GSM_LOGGER/17.txt" << "S/GSM_LOGGER/17.txt";
    QTest::newRow("the folder, relative") << "GSM_LOGGER/17.txt" << folder << true << "GSM_LOGGER/17.txt"
                                          << "S/GSM_LOGGER/17.txt";
    QTest::newRow("double slash") << "//GSM_LOGGER/17.txt" << folder << true << "//GSM_LOGGER/17.txt"
                                  << "S/GSM_LOGGER/17.txt";
    QTest::newRow("as the specifier asks") << "//GSM_LOGGER//17.txt" << folder << true << "//GSM_LOGGER//17.txt"
                                           << "S/GSM_LOGGER/17.txt";
    // The configured folder may have two levels and a trailing slash; the listed path has to match
    // both levels.
    QTest::newRow("a folder of two levels configured")
        << "/data/GSM_LOGGER/17.txt" << "data/GSM_LOGGER/" << true << "/data/GSM_LOGGER/17.txt"
        << "S/data/GSM_LOGGER/17.txt";
    // The server names a folder of its choosing.
    QTest::newRow("another folder") << "DATA/17.txt" << folder << false << "" << "";
    QTest::newRow("outside the FTP folder") << "/etc/17.txt" << folder << false << "" << "";
    QTest::newRow("two folder levels") << "/a/GSM_LOGGER/17.txt" << folder << false << "" << "";
    QTest::newRow("a folder under it") << "GSM_LOGGER/sub/17.txt" << folder << false << "" << "";
    // Two levels configured and one listed do not match, so the name is refused.
    QTest::newRow("one level of two configured") << "/GSM_LOGGER/17.txt" << "data/GSM_LOGGER" << false << "" << "";
    QTest::newRow("parent folder") << "../17.txt" << folder << false << "" << "";
    QTest::newRow("parent under the folder") << "GSM_LOGGER/../17.txt" << folder << false << "" << "";
    QTest::newRow("current folder") << "./17.txt" << folder << false << "" << "";
    QTest::newRow("parent configured") << "../17.txt" << ".." << false << "" << "";
    // Only the file named from this device's number is accepted.
    QTest::newRow("another device's file") << "/GSM_LOGGER/18.txt" << folder << false << "" << "";
    QTest::newRow("backslash") << "GSM_LOGGER\\17.txt" << folder << false << "" << "";
    QTest::newRow("empty") << "" << folder << false << "" << "";
}

void DataParseTest::listedNames()
{
    QFETCH(QString, listed);
    QFETCH(QString, ftpPath);
    // The number "17  " has trailing blanks, yet the base name checked below is "17.txt".
    const ListedDataFile f = ListedDataFile::Resolve(listed, QStringLiteral("17  "), ftpPath);
    QTEST(f.Valid, "valid");
    if (!f.Valid)
        return;
    QTEST(f.Remote, "remote");
    QTEST(f.LocalPath(QStringLiteral("S/")), "local");
    QCOMPARE(f.Base, QStringLiteral("17.txt"));
    // The specifier sent to the server puts double slashes before the folder and before the name.
    QCOMPARE(ListedDataFile::Specifier(QStringLiteral("17  "), QStringLiteral("GSM_LOGGER")),
             QStringLiteral("//GSM_LOGGER//17.txt"));
    // A factory number that is no plain name has no file at all.
    QVERIFY(!ListedDataFile::Resolve(QStringLiteral("17.txt"), QStringLiteral("../17"), QStringLiteral("X")).Valid);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(DataParseTest)
#include "tst_dataparse.moc"

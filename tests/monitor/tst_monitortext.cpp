// The monitor's texts, its grid and the status decision, as tables.

#include "client/ChannelQueries.h"
#include "client/ChannelStatus.h"
#include "client/MonitorGrid.h"
#include "client/MonitorText.h"

#include <QTest>

using namespace ChannelStatus;

namespace {
// Fixed locales give each row a known decimal separator and date order, whatever the machine's
// default locale is.
const QLocale kC = QLocale::c();
const QLocale kRu(QLocale::Russian, QLocale::Russia);
const QLocale kDe(QLocale::German, QLocale::Germany);
const QLocale kUs(QLocale::English, QLocale::UnitedStates);
// kNow and kStored are 90 seconds apart, so decide() can tell from ShownTime which of the two
// times a result picked.
const QDateTime kNow(QDate(2024, 3, 10), QTime(12, 0, 0));
const QDateTime kStored(QDate(2024, 3, 10), QTime(11, 58, 30));
} // namespace

// Table-driven tests: each *_data slot declares columns and rows, and QtTest runs the slot of the
// same name once per row, with QFETCH and QTEST reading that row's cells.
class TestMonitorText : public QObject
{
    Q_OBJECT
private slots:
    void formatValue_data();
    void formatValue();
    void timeText_data();
    void timeText();
    void buildValueText_data();
    void buildValueText();
    void grid_data();
    void grid();
    void decide_data();
    void decide();
    void tileTextForCode_data();
    void tileTextForCode();
    void queriesBindTheirValues();
    void windowStart();
};

// Text that reads as a number is rounded to the given decimals in the given locale. Zero,
// non-numbers, non-finite values and values beyond single precision come back exactly as given.
void TestMonitorText::formatValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one decimal") << "21.456" << 1 << kC << "21.5";
    QTest::newRow("no decimals") << "21.456" << 0 << kC << "21";
    // A negative decimal count acts as zero, so -3 gives the same "21" as 0.
    QTest::newRow("negative decimals count as none") << "21.456" << -3 << kC << "21";
    QTest::newRow("three decimals pad") << "2.5" << 3 << kC << "2.500";
    QTest::newRow("device code unchanged") << "Err.3" << 1 << kC << "Err.3";
    QTest::newRow("zero unchanged") << "0" << 1 << kC << "0";
    QTest::newRow("zero with decimals unchanged") << "0.000" << 2 << kC << "0.000";
    QTest::newRow("no answer unchanged") << "----" << 1 << kC << "----";
    QTest::newRow("state on unchanged") << "On" << 1 << kC << "On";
    QTest::newRow("empty unchanged") << "" << 1 << kC << "";
    QTest::newRow("negative value") << "-12.34" << 1 << kC << "-12.3";
    // -0.04 rounds to a negative zero, which is shown as "0.0" with no minus sign.
    QTest::newRow("rounded to nothing has no sign") << "-0.04" << 1 << kC << "0.0";
    // Under the US locale 123456.7 would normally be grouped with a comma; the expected text has
    // no group separator.
    QTest::newRow("no thousands separator") << "123456.7" << 1 << kUs << "123456.7";
    QTest::newRow("decimal comma") << "21,456" << 1 << kRu << "21,5";
    // Text written with a point still parses under a locale whose decimal separator is a comma.
    QTest::newRow("point text in a comma locale") << "21.456" << 1 << kRu << "21,5";
    // "1.5" must not become fifteen through a group separator.
    QTest::newRow("group separator rejected") << "1.5" << 1 << kDe << "1,5";
    QTest::newRow("blanks around") << " 12.34 " << 1 << kC << "12.3";
    QTest::newRow("single precision first") << "0.05" << 1 << kC << "0.1";
    QTest::newRow("beyond single precision unchanged") << "1e300" << 1 << kC << "1e300";
    QTest::newRow("not a number unchanged") << "nan" << 1 << kC << "nan";
    QTest::newRow("infinite unchanged") << "inf" << 1 << kC << "inf";
    // A request for 40 decimals gives 15, as the expected string shows: "1." followed by fifteen
    // digits.
    QTest::newRow("decimals capped") << "1.5" << 40 << kC << "1.500000000000000";
}

void TestMonitorText::formatValue()
{
    QFETCH(QString, text);
    QFETCH(int, digits);
    QFETCH(QLocale, locale);
    // QTEST compares the result with this row's "shown" cell.
    QTEST(MonitorText::FormatValue(text, digits, locale), "shown");
}

void TestMonitorText::timeText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");

    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    // The date comes day first even under the US locale (5 March shows as 05/03/24), and "\n\r",
    // in that order, sits between the date and the time.
    QTest::newRow("with seconds") << t << true << kUs << QStringLiteral("05/03/24\n\r07:08:09");
    QTest::newRow("without seconds") << t << false << kUs << QStringLiteral("05/03/24\n\r07:08");
    QTest::newRow("dotted date") << t << true << kRu << QStringLiteral("05.03.24\n\r07:08:09");
    // An invalid QDateTime gives an empty string, not a formatted placeholder.
    QTest::newRow("invalid time") << QDateTime() << true << kUs << QString();
}

void TestMonitorText::timeText()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, seconds);
    QFETCH(QLocale, locale);
    QTEST(MonitorText::TimeText(time, seconds, locale), "text");
}

// In a state quantity, a reading equal to the On level (0.5) shows "On" and one equal to the Off
// level (12) shows "Off". Any other reading shows the number with one decimal. Zero gives "0" at
// levels 0 and 1 and empty text at levels 2 and 3.
void TestMonitorText::buildValueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");

    const QString state = MonitorText::StateQuantity();
    QTest::newRow("state on") << 0.5 << state << 2 << "On";
    QTest::newRow("state off") << 12.0 << state << 2 << "Off";
    // Outside both levels the value itself, as the chart plots it.
    QTest::newRow("state neither") << 3.0 << state << 2 << "3.0";
    QTest::newRow("state neither, a random reading") << 537.0 << state << 0 << "537.0";
    QTest::newRow("state neither, zero at device level") << 0.0 << state << 2 << "";
    // The state quantity is matched under more than one name, not only the text StateQuantity()
    // returns.
    QTest::newRow("state, named in English") << 0.5 << "State" << 2 << "On";
    QTest::newRow("state, named in Ukrainian") << 12.0 << "Стан" << 2 << "Off";
    QTest::newRow("value") << 21.456 << "Температура" << 0 << "21.5";
    QTest::newRow("zero at network level") << 0.0 << "Температура" << 0 << "0";
    QTest::newRow("zero at domain level") << 0.0 << "Температура" << 1 << "0";
    QTest::newRow("zero at device level") << 0.0 << "Температура" << 2 << "";
    QTest::newRow("zero at channel level") << 0.0 << "Температура" << 3 << "";
}

void TestMonitorText::buildValueText()
{
    QFETCH(double, value);
    QFETCH(QString, quantity);
    QFETCH(int, level);
    // 0.5f and 12 are the readings the rows expect as On and Off. The 1 is the decimal count,
    // which is why 21.456 shows as "21.5".
    QTEST(MonitorText::BuildValueText(value, quantity, 0.5f, 12, level, 1, kC), "text");
}

// In these rows the minimum width is 50 per column plus 20 and the height is 30 per row plus 20.
// For example, 7 tiles in 3 columns make 3 rows, giving 170 x 110. A grid 60 columns wide or 100
// rows tall would be 3020 and gets an empty QSize.
void TestMonitorText::grid_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("countCol");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");      // once every tile is placed
    QTest::addColumn<int>("lastRow");   // row and column of the last tile
    QTest::addColumn<int>("lastColumn");
    QTest::addColumn<QSize>("minimum");

    QTest::newRow("nothing: one row, no columns") << 0 << 3 << 0 << 1 << -1 << -1 << QSize();
    QTest::newRow("2 of 3: one row of two") << 2 << 3 << 2 << 1 << 0 << 1 << QSize(120, 50);
    QTest::newRow("3 of 3: one row of three") << 3 << 3 << 3 << 1 << 0 << 2 << QSize(170, 50);
    QTest::newRow("7 of 3: last row holds one") << 7 << 3 << 3 << 3 << 2 << 0 << QSize(170, 110);
    QTest::newRow("no column count: one under the other") << 4 << 0 << 1 << 4 << 3 << 0 << QSize(70, 140);
    // A countCol of -1 keeps all five tiles in one row, as if the column limit were very large.
    QTest::newRow("negative column count is huge") << 5 << -1 << 5 << 1 << 0 << 4 << QSize(270, 50);
    QTest::newRow("60 rows: minimum set") << 180 << 3 << 3 << 60 << 59 << 2 << QSize(170, 1820);
    QTest::newRow("100 rows: no minimum") << 300 << 3 << 3 << 100 << 99 << 2 << QSize();
    // Growing rows keep the last size below the limit.
    QTest::newRow("growing rows stop below the limit") << 150 << 0 << 1 << 150 << 149 << 0 << QSize(70, 2990);
    QTest::newRow("too wide: no minimum") << 60 << 60 << 60 << 1 << 0 << 59 << QSize();
}

void TestMonitorText::grid()
{
    QFETCH(int, count);
    QFETCH(int, countCol);
    const MonitorGrid g = MonitorGrid::For(count, countCol);
    QTEST(g.Columns, "columns");
    const int last = count - 1;
    // An empty grid has no last index, so the row count is read from g.Rows; one row is expected
    // even with no tiles.
    QTEST(count > 0 ? g.RowsWith(last) : g.Rows, "rows");
    QTEST(count > 0 ? g.RowOf(last) : -1, "lastRow");
    QTEST(count > 0 ? g.ColumnOf(last) : -1, "lastColumn");
    QTEST(g.MinimumSize(count), "minimum");
}

// Raw codes pass through TranslateCode first. 32764 and 32763 become 32756 and 32755, as the hints
// show, and 32762 becomes 0. An edge code with rows shows the value in White (high) or Red (low),
// timed by the stored value. Without rows it shows an Err text in Maroon, timed by now. A stopped
// poll turns the colour Blue.
void TestMonitorText::decide_data()
{
    QTest::addColumn<int>("rawCode");
    QTest::addColumn<double>("rows");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<uint>("colour");
    QTest::addColumn<bool>("timedByValue");
    QTest::addColumn<QString>("hint");

    const QString temp = QStringLiteral("Температура");
    const QString state = MonitorText::StateQuantity();
    QTest::newRow("value") << 0 << 5.0 << 21.25 << temp << false << "21.25" << uint(Colours::Black) << true << "21.25";
    QTest::newRow("value, polling stopped") << 0 << 5.0 << 21.25 << temp << true << "21.25" << uint(Colours::Blue)
                                            << true << "21.25";
    QTest::newRow("high edge with a value: white") << 32764 << 5.0 << 99.0 << temp << false << "99"
                                                   << uint(Colours::White) << true << "99";
    QTest::newRow("low edge with a value: red") << 32763 << 5.0 << -9.5 << temp << false << "-9.5"
                                                << uint(Colours::Red) << true << "-9.5";
    QTest::newRow("high edge without a value") << 32764 << 0.0 << 0.0 << temp << false << "Err.4"
                                               << uint(Colours::Maroon) << false << "text of 32756";
    QTest::newRow("low edge without a value") << 32763 << 0.0 << 0.0 << temp << false << "Err.3"
                                              << uint(Colours::Maroon) << false << "text of 32755";
    QTest::newRow("no answer counts as no error") << 32762 << 5.0 << 7.0 << temp << false << "7"
                                                  << uint(Colours::Black) << true << "7";
    QTest::newRow("no rows") << 0 << 0.0 << 0.0 << temp << false << "---" << uint(Colours::Maroon) << true << "---";
    QTest::newRow("no rows, polling stopped") << 0 << 0.0 << 0.0 << temp << true << "---" << uint(Colours::Blue)
                                              << true << "---";
    QTest::newRow("device code") << 32760 << 5.0 << 7.0 << temp << false << "Err.8" << uint(Colours::Red) << false
                                 << "text of 32760";
    QTest::newRow("switched off") << 32752 << 5.0 << 7.0 << temp << false << "Выключен" << uint(Colours::Red)
                                  << false << "text of 32752";
    QTest::newRow("Er.0 of a data file") << 32767 << 5.0 << 7.0 << temp << false << "Err.15"
                                         << uint(Colours::Red) << false << "text of 32767";
    QTest::newRow("unknown code") << 12 << 5.0 << 7.0 << temp << false << "Error" << uint(Colours::Red) << false
                                  << "text of 12";
    QTest::newRow("state on") << 0 << 1.0 << 0.5 << state << false << "On" << uint(Colours::Black) << true << "On";
    QTest::newRow("state neither") << 0 << 1.0 << 3.0 << state << false << "3" << uint(Colours::Black) << true
                                   << "3";
    QTest::newRow("state neither, a fraction") << 0 << 1.0 << 0.25 << state << false << "0.25"
                                               << uint(Colours::Black) << true << "0.25";
    QTest::newRow("state neither, high edge: the value, white") << 32764 << 1.0 << 887.0 << state << false << "887"
                                                            << uint(Colours::White) << true << "887";
    // A state reading equal to the On level does not override an edge code: the code's text is
    // shown, in Black, and the time is now.
    QTest::newRow("state with an edge code keeps it") << 32764 << 1.0 << 0.5 << state << false << "Err.4"
                                                      << uint(Colours::Black) << false << "text of 32756";
}

void TestMonitorText::decide()
{
    QFETCH(int, rawCode);
    QFETCH(double, rows);
    QFETCH(double, value);
    QFETCH(QString, quantity);
    QFETCH(bool, stopped);
    QFETCH(QString, shown);
    QFETCH(uint, colour);
    QFETCH(bool, timedByValue);
    QFETCH(QString, hint);

    // The expected texts use a '.' decimal point, and Input carries no locale, so the default
    // locale is set to C before Decide runs.
    QLocale::setDefault(kC);
    Input in;
    in.Code = TranslateCode(rawCode);
    // ErrorText is only set when the translated code is non-zero, so a hint of "text of N" shows
    // the code after translation.
    if (in.Code != 0)
        in.ErrorText = QStringLiteral("text of ") + QString::number(in.Code);
    in.RowCount = rows;
    in.LastValue = value;
    in.LastTime = kStored;
    in.Quantity = quantity;
    in.OnLevel = 0.5f;
    in.OffLevel = 12;
    in.Stopped = stopped;
    in.ChannelOffText = QStringLiteral("Выключен");
    in.Now = kNow;
    const Result r = Decide(in);
    QCOMPARE(r.ShownText(), shown);
    QCOMPARE(uint(r.Colour), colour);
    // ShownTime chooses between the two given times; timedByValue says the stored time (kStored)
    // must win over kNow.
    QCOMPARE(r.ShownTime(kNow, kStored), timedByValue ? kStored : kNow);
    QCOMPARE(r.ShownHint(), hint);
}

// The code 32752 gives the off text that is passed in. From 32753 up, codes give Err.(code -
// 32752): for example, 32761 - 32752 = 9 gives "Err.9". The exceptions are 32762 and 32765, which
// give "Error".
void TestMonitorText::tileTextForCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("off") << 32752 << "off";
    QTest::newRow("Err.1") << 32753 << "Err.1";
    QTest::newRow("Err.9") << 32761 << "Err.9";
    QTest::newRow("Err.10 is not shown as such") << 32762 << "Error";
    QTest::newRow("Err.15") << 32767 << "Err.15";
    QTest::newRow("no answer alarm") << 32765 << "Error";
}

void TestMonitorText::tileTextForCode()
{
    QFETCH(int, code);
    QTEST(TileTextForCode(code, QStringLiteral("off")), "text");
}

// Values go as bound parameters, not inside the SQL text: the text holds neither the channel
// number nor the year, has one '?' per value, and Params lists the values in that order.
void TestMonitorText::queriesBindTheirValues()
{
    const QDateTime from(QDate(2024, 1, 2), QTime(3, 4, 5));
    const ChannelQuery values = ChannelQueries::Measurements(1234, from);
    QVERIFY(!values.Text.contains(QStringLiteral("1234")));
    QVERIFY(!values.Text.contains(QStringLiteral("2024")));
    QCOMPARE(values.Text.count(QLatin1Char('?')), 2);
    QCOMPARE(values.Params, (QVariantList{1234, from}));
    QVERIFY(values.Text.startsWith(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG")));

    const ChannelQuery errors = ChannelQueries::OpenErrors(1234);
    QVERIFY(!errors.Text.contains(QStringLiteral("1234")));
    QCOMPARE(errors.Text.count(QLatin1Char('?')), 1);
    QCOMPARE(errors.Params, QVariantList{1234});
    // Any open episode counts, whenever it began.
    QVERIFY(!errors.Text.contains(QStringLiteral("ERR_START <")));
    QVERIFY(errors.Text.contains(QStringLiteral("ERR_END IS NULL")));
}

// The window is the given number of days back from now, so 1/24 of a day is 3600 seconds. Negative
// and NaN lengths give now itself, and a huge length still gives a valid time.
void TestMonitorText::windowStart()
{
    QCOMPARE(ChannelQueries::WindowStart(kNow, 1), kNow.addDays(-1));
    QCOMPARE(ChannelQueries::WindowStart(kNow, 1.0 / 24), kNow.addSecs(-3600));
    QCOMPARE(ChannelQueries::WindowStart(kNow, -5), kNow);
    QCOMPARE(ChannelQueries::WindowStart(kNow, qQNaN()), kNow);
    QVERIFY(ChannelQueries::WindowStart(kNow, 1e300).isValid());
}

QTEST_GUILESS_MAIN(TestMonitorText)
#include "tst_monitortext.moc"

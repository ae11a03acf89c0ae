// Decoding of register words into values and device codes, and the number
// texts the channel shows.

#include "TestEnv.h"

#include "Globals.h"
#include "model/Register.h"
#include "values/AlarmCodes.h"
#include "values/ValueDecoder.h"
#include "DisplayFormat.h"
#include "values/ValueTexts.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>

#include <bit>
#include <cmath>

namespace {

// Two register words in the order the device sends them: w0 arrives first, w1 second.
struct Words
{
    quint16 w0;
    quint16 w1;
};

// The two words of a float as a device with the given orders sends them.
Words floatWords(float f, bool orderHi, bool intel)
{
    // The upper 16 bits of the IEEE single become hi and the lower 16 become lo. For example, 1.0f
    // is 0x3F800000, which gives hi 0x3F80 and lo 0x0000.
    const quint32 bits = std::bit_cast<quint32>(f);
    quint16 hi = quint16(bits >> 16), lo = quint16(bits & 0xFFFF);
    // The intel flag swaps the two bytes inside each word but leaves the words in place, so 0x3F80
    // becomes 0x803F.
    if (intel) {
        hi = quint16((hi << 8) | (hi >> 8));
        lo = quint16((lo << 8) | (lo >> 8));
    }
    // orderHi set means the low word is sent first. The int32 rows in decode_data use the same
    // reading of the flag, so the decoder must undo it the same way.
    return orderHi ? Words{lo, hi} : Words{hi, lo};
}

} // namespace

// Tests are driven by data tables. Each *_data slot feeds rows to its slot of the same name, and
// QFETCH pulls the columns out by name and type.
class TestValueDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void floats_data();
    void floats();
    void oneRegisterTypesIgnoreSecondWord();
    void shortTexts();
    void floatToStr_data();
    void floatToStr();

private:
    TestEnv m_env;
};

// Runs once before every slot. shortTexts expects the Russian texts, so the language file has to
// be open before it runs. Paths come from the test environment's program folder and are set before
// the file is opened.
void TestValueDecoder::initTestCase()
{
    QVERIFY(m_env.isValid());
    Globals::SetupPaths(m_env.programFolder());
    // The short texts below are the Russian ones.
    Globals::LanguageFileName = QStringLiteral("Русский.lng");
    Globals::OpenLanguageFile();
}

// A code is reported as its offset inside the type's band added to 32752. So 0x7FF3 as int16,
// 0xFFF3 as uint16 and 0x7FFFFFF3 as int32 all give 32755.
void TestValueDecoder::decode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("divider");
    QTest::addColumn<bool>("orderHi");
    QTest::addColumn<bool>("intel");
    QTest::addColumn<int>("w0");
    QTest::addColumn<int>("w1");
    // When code is nonzero, the value column is ignored; otherwise only the value is compared.
    QTest::addColumn<int>("code");      // 0: a value
    QTest::addColumn<double>("value");

    // 16-bit signed: the band is 0x7FF0..0x7FFA read as signed.
    QTest::newRow("int16 Err.3") << 2 << 10.0 << false << false << 0x7FF3 << 0 << 32755 << 0.0;
    QTest::newRow("int16 band start") << 2 << 1.0 << false << false << 0x7FF0 << 0 << 32752 << 0.0;
    QTest::newRow("int16 band end") << 2 << 1.0 << false << false << 0x7FFA << 0 << 32762 << 0.0;
    // 0x7FEF is 32751, one below the band, so it is a value, and dividing by 10 gives 3275.1.
    QTest::newRow("int16 below band") << 2 << 10.0 << false << false << 0x7FEF << 0 << 0 << 3275.1;
    QTest::newRow("int16 above band") << 2 << 1.0 << false << false << 0x7FFB << 0 << 0 << 32763.0;
    // 0xFFFF read as signed is -1, and dividing by 10 gives -0.1.
    QTest::newRow("int16 negative") << 2 << 10.0 << false << false << 0xFFFF << 0 << 0 << -0.1;
    QTest::newRow("int16 minimum") << 2 << 1.0 << false << false << 0x8000 << 0 << 0 << -32768.0;
    QTest::newRow("int16 unsigned band is a value") << 2 << 1.0 << false << false << 0xFFF3 << 0 << 0 << -13.0;
    // A single register ignores the byte-order flag: 0x0102 still reads as 258.
    QTest::newRow("int16 byte order ignored") << 2 << 1.0 << false << true << 0x0102 << 0 << 0 << 258.0;

    // 16-bit unsigned and the other one-register types: 0xFFF0..0xFFFA.
    QTest::newRow("uint16 switched off") << 1 << 1.0 << false << false << 0xFFF0 << 0 << 32752 << 0.0;
    QTest::newRow("uint16 band end") << 1 << 1.0 << false << false << 0xFFFA << 0 << 32762 << 0.0;
    QTest::newRow("uint16 above band") << 1 << 1.0 << false << false << 0xFFFB << 0 << 0 << 65531.0;
    QTest::newRow("uint16 below band") << 1 << 1.0 << false << false << 0xFFEF << 0 << 0 << 65519.0;
    QTest::newRow("uint16 signed band is a value") << 1 << 1.0 << false << false << 0x7FF3 << 0 << 0 << 32755.0;
    QTest::newRow("type 0 divided") << 0 << 10.0 << false << false << 105 << 0 << 0 << 10.5;
    QTest::newRow("type 0 code") << 0 << 10.0 << false << false << 0xFFF4 << 0 << 32756 << 0.0;
    QTest::newRow("list code") << 3 << 1.0 << false << false << 0xFFF5 << 0 << 32757 << 0.0;
    QTest::newRow("string code") << 4 << 1.0 << false << false << 0xFFF6 << 0 << 32758 << 0.0;
    QTest::newRow("unknown type reads unsigned") << 9 << 1.0 << false << false << 0xFFF7 << 0 << 32759 << 0.0;
    // A divider of zero is taken as one rather than dividing by zero.
    QTest::newRow("zero divider counts as one") << 0 << 0.0 << false << false << 42 << 0 << 0 << 42.0;

    // 32-bit signed: 0x7FFFFFF0..0x7FFFFFFA.
    QTest::newRow("int32 band start") << 5 << 1.0 << false << false << 0x7FFF << 0xFFF0 << 32752 << 0.0;
    QTest::newRow("int32 band end") << 5 << 1.0 << false << false << 0x7FFF << 0xFFFA << 32762 << 0.0;
    QTest::newRow("int32 below band") << 5 << 1.0 << false << false << 0x7FFF << 0xFFEF << 0 << 2147483631.0;
    QTest::newRow("int32 above band") << 5 << 1.0 << false << false << 0x7FFF << 0xFFFB << 0 << 2147483643.0;
    QTest::newRow("int32 negative") << 5 << 10.0 << false << false << 0xFFFF << 0xFFF5 << 0 << -1.1;
    // With both flags clear, w0 is the high word, giving 0x02010403.
    QTest::newRow("int32 high word first") << 5 << 1.0 << false << false << 0x0201 << 0x0403 << 0
                                           << double(0x02010403);
    // Each word has its bytes swapped, 0x0201 to 0x0102 (258) and 0x0403 to 0x0304 (772), and w0
    // stays high: 258·65536 + 772.
    QTest::newRow("int32 byte swap") << 5 << 1.0 << false << true << 0x0201 << 0x0403 << 0
                                     << 258.0 * 65536 + 772;
    QTest::newRow("int32 low word first") << 5 << 1.0 << true << false << 0x0201 << 0x0403 << 0
                                          << double(0x04030201);
    // The swaps give 0x0102 and 0x0304, and low word first then puts 0x0304 on top, giving
    // 0x03040102.
    QTest::newRow("int32 low word first, swap") << 5 << 1.0 << true << true << 0x0201 << 0x0403 << 0
                                                << double(0x03040102);
    // Low word first makes 0x7FFF the high half and 0xFFF3 the low half. That gives 0x7FFFFFF3,
    // which is code 32755.
    QTest::newRow("int32 band, low word first") << 5 << 1.0 << true << false << 0xFFF3 << 0x7FFF << 32755 << 0.0;
    // Swapping bytes gives 0x7FFF and 0xFFF4, so the words form 0x7FFFFFF4, which is code 32756.
    QTest::newRow("int32 band, swapped bytes") << 5 << 1.0 << false << true << 0xFF7F << 0xF4FF << 32756 << 0.0;

    // 32-bit unsigned: 0xFFFFFFF0..0xFFFFFFFA.
    QTest::newRow("uint32 code") << 6 << 1.0 << false << false << 0xFFFF << 0xFFF5 << 32757 << 0.0;
    // With the halves swapped, 0xFFF5 is the high word: 0xFFF5FFFF is 4294311935, far from the
    // band, so it is a plain value.
    QTest::newRow("uint32 halves swapped: value") << 6 << 1.0 << true << false << 0xFFFF << 0xFFF5 << 0
                                                  << 4294311935.0;
    QTest::newRow("uint32 above band") << 6 << 1.0 << false << false << 0xFFFF << 0xFFFB << 0 << 4294967291.0;
    // The signed band is not a code for an unsigned type; 0x7FFFFFF3 reads as 2147483635.
    QTest::newRow("uint32 signed band is a value") << 6 << 1.0 << false << false << 0x7FFF << 0xFFF3 << 0
                                                   << 2147483635.0;
    // The words form 0x00010000, which is 65536, and dividing by 100 gives 655.36.
    QTest::newRow("uint32 divided") << 6 << 100.0 << false << false << 0x0001 << 0x0000 << 0 << 655.36;
}

void TestValueDecoder::decode()
{
    QFETCH(int, type);
    QFETCH(double, divider);
    QFETCH(bool, orderHi);
    QFETCH(bool, intel);
    QFETCH(int, w0);
    QFETCH(int, w1);
    QFETCH(int, code);
    QFETCH(double, value);

    // The int columns are cut to 16 bits here, so a row may hold any word as a non-negative int.
    const quint16 raw[2] = {quint16(w0), quint16(w1)};
    const DecodedValue d = ValueDecoder::Decode(raw, type, divider, orderHi, intel);
    QCOMPARE(d.IsCode, code != 0);
    if (code) {
        QCOMPARE(d.Code, code);
        QVERIFY(AlarmCodes::IsDeviceCode(d.Code));
    } else {
        QCOMPARE(d.Value, value);
    }

    // The register overload reads the same fields.
    Register reg;
    reg.StoredType = type;
    reg.Divider = divider;
    reg.OrderHi = orderHi;
    reg.FormatIntel = intel;
    QCOMPARE(ValueDecoder::Decode(raw, reg), d);
}

void TestValueDecoder::floats_data()
{
    QTest::addColumn<float>("f");
    QTest::addColumn<double>("divider");
    QTest::addColumn<bool>("orderHi");
    QTest::addColumn<bool>("intel");
    QTest::addColumn<double>("value"); // NaN: not a number

    // For floats the divider acts as a count of decimals to round to: 2 gives 21.46, 1 gives 21.5,
    // and 0 counts as 1.
    QTest::newRow("two decimals") << 21.4567f << 2.0 << false << false << 21.46;
    QTest::newRow("one decimal by default") << 21.4567f << 1.0 << false << false << 21.5;
    QTest::newRow("none") << 21.5f << 0.0 << false << false << 21.5; // a divider of 0 is 1
    QTest::newRow("low word first") << 21.4567f << 2.0 << true << false << 21.46;
    QTest::newRow("swapped bytes") << 21.4567f << 2.0 << false << true << 21.46;
    QTest::newRow("both orders") << -3.14159f << 3.0 << true << true << -3.142;
    // 0.125f and 0.375f are exact in binary, so both are true halves and round to even: 0.12 and
    // 0.38.
    QTest::newRow("half to even, down") << 0.125f << 2.0 << false << false << 0.12;
    QTest::newRow("half to even, up") << 0.375f << 2.0 << false << false << 0.38;
    // 0.35f is stored slightly below 0.35, so it rounds down to 0.3 whatever the tie rule.
    QTest::newRow("no exact half in binary") << 0.35f << 1.0 << false << false << 0.3;
    QTest::newRow("three decimals of a large value") << 123456.789f << 3.0 << false << false << 123456.789;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 2.0 << false << false
                                  << std::numeric_limits<double>::quiet_NaN();
    // Bit patterns inside the integer bands are plain floats (NaNs here).
    QTest::newRow("bits 0xFFFFFFF5") << std::bit_cast<float>(0xFFFFFFF5u) << 1.0 << false << false
                                     << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("bits 0x7FFFFFF3") << std::bit_cast<float>(0x7FFFFFF3u) << 1.0 << false << false
                                     << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 2.0 << false << false
                              << std::numeric_limits<double>::infinity();
}

void TestValueDecoder::floats()
{
    QFETCH(float, f);
    QFETCH(double, divider);
    QFETCH(bool, orderHi);
    QFETCH(bool, intel);
    QFETCH(double, value);

    // The float is encoded as a device with these flags would send it, so the decoder must undo
    // both orders to get the number back.
    const Words w = floatWords(f, orderHi, intel);
    const quint16 raw[2] = {w.w0, w.w1};
    const DecodedValue d = ValueDecoder::Decode(raw, Register::TypeFloat, divider, orderHi, intel);
    QVERIFY(!d.IsCode);
    // NaN never compares equal to itself, so a NaN expectation is checked with isnan rather than
    // QCOMPARE.
    if (std::isnan(value))
        QVERIFY(std::isnan(d.Value));
    else
        QCOMPARE(d.Value, value);
}

void TestValueDecoder::oneRegisterTypesIgnoreSecondWord()
{
    // Types 0 to 4 read a single register. Setting w1 to 0xFFFF and flipping both flags must
    // therefore change nothing.
    for (int type : {0, 1, 2, 3, 4}) {
        const quint16 a[2] = {1234, 0};
        const quint16 b[2] = {1234, 0xFFFF};
        QCOMPARE(ValueDecoder::Decode(a, type, 1.0, false, false), ValueDecoder::Decode(b, type, 1.0, true, true));
    }
}

void TestValueDecoder::shortTexts()
{
    // Codes 32752 to 32762 have short texts and those above have none. The first code, 32752, is
    // not counted as a device error, while 32762 is.
    QCOMPARE(AlarmCodes::ShortText(32752), QStringLiteral("Выключен"));
    QCOMPARE(AlarmCodes::ShortText(32753), QStringLiteral("Err.1"));
    QCOMPARE(AlarmCodes::ShortText(32755), QStringLiteral("Err.3"));
    QCOMPARE(AlarmCodes::ShortText(32762), QStringLiteral("Err.10"));
    QCOMPARE(AlarmCodes::ShortText(32763), QString());
    QCOMPARE(AlarmCodes::ShortText(32765), QString());
    QVERIFY(!AlarmCodes::IsDeviceError(32752));
    QVERIFY(AlarmCodes::IsDeviceError(32762));
}

void TestValueDecoder::floatToStr_data()
{
    // The interface language decides the decimal separator; the German system locale must not leak
    // in.
    QTest::addColumn<QString>("language"); // the interface's; the system's locale is German throughout
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("point") << "English" << 3275.1 << "3275.1";
    QTest::newRow("comma") << "Русский" << 3275.1 << "3275,1";
    QTest::newRow("comma, Ukrainian") << "Український" << 3275.1 << "3275,1";
    QTest::newRow("no group separator") << "English" << 4294311935.0 << "4294311935";
    // 0.1 + 0.2 is 0.30000000000000004; at fifteen significant digits it prints as 0.3.
    QTest::newRow("fifteen digits") << "English" << 0.1 + 0.2 << "0.3";
    QTest::newRow("whole") << "English" << 65531.0 << "65531";
    QTest::newRow("negative zero") << "English" << -0.0 << "0";
    QTest::newRow("negative") << "Русский" << -1.1 << "-1,1";
    QTest::newRow("whole, negative") << "Русский" << -42.0 << "-42";
    QTest::newRow("whole, fifteen digits") << "English" << 999999999999999.0 << "999999999999999";
    // 1e15 needs sixteen digits, one more than the fifteen allowed, so it switches to exponent
    // form.
    QTest::newRow("whole, sixteen digits") << "English" << 1e15 << "1E+15";
    // Grouping stays off even in a locale that would group thousands.
    QTest::newRow("whole, large and grouped locale") << "Русский" << 123456789.0 << "123456789";
}

// Numbers follow the interface language, not the system's locale, and a
// change of language is followed at once.
void TestValueDecoder::floatToStr()
{
    QFETCH(QString, language);
    QFETCH(double, value);
    QFETCH(QString, text);
    // The guard restores the default locale and the interface language from the language file,
    // even when a QCOMPARE leaves the slot early. Without it, later rows would run under the
    // German locale.
    const QLocale saved;
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(saved);
        DisplayFormat::SetInterface(Globals::LanguageBaseName());
    });
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    DisplayFormat::SetInterface(QStringLiteral("Русский"));
    // The comma right after the switch to Russian shows that a change of interface takes effect at
    // once, before the row's own language is set.
    QCOMPARE(ValueTexts::FloatToStr(0.5), QStringLiteral("0,5"));
    DisplayFormat::SetInterface(language);
    QCOMPARE(ValueTexts::FloatToStr(value), text);
}

// No widgets are needed, so QTEST_GUILESS_MAIN is used and the tests run without a GUI
// application.
QTEST_GUILESS_MAIN(TestValueDecoder)
#include "tst_valuedecoder.moc"

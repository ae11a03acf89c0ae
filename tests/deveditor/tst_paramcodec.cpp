// The parameter editor's value texts and words as tables: each storage type
// formatted, typed (with range checks), decoded from and encoded to device
// words, and the key filter of numeric fields.

#include "device/ParamCodec.h"
#include "model/Register.h"
#include "model/ValItem.h"

#include <QLocale>
#include <QtTest>

#include <bit>
#include <memory>

using Words = QList<quint16>;
// Checks ParamCodec against tables of rows: device words are decoded into a Register and formatted
// as the text shown, typed text is parsed into a result and a refusal reason, values are encoded
// back to words, and keys are filtered by storage type. Each data function builds rows, and its
// test slot builds a Register with reg(), passes the row through the codec and compares the
// outcome. Decode comes first wherever a test reads state or encodes, because Decode is what gives
// the register its value and marks it StateCurrent. The metatype declarations let Parsed and
// Refusal serve as table columns.
Q_DECLARE_METATYPE(ParamCodec::Parsed)
Q_DECLARE_METATYPE(ParamCodec::Refusal)

namespace {

// Builds a Register of the given storage type with its divider, register count, word order and
// byte order, always with id 10. For TypeList it adds two items, one with value 0 and one with
// value 5. A word of 5 therefore shows the second item's text, and any other word, such as 3,
// matches neither item.
std::unique_ptr<Register> reg(int type, double divider = 1, int size = 2, bool orderHi = false, bool intel = false)
{
    auto r = std::make_unique<Register>();
    r->SetStoredType(type);
    r->SetDivider(divider);
    r->Divider = divider; // the editor's tables set it for every type
    r->Size = size;
    r->SetOrderHi(orderHi);
    r->SetFormatIntel(intel);
    r->SetRegId(10);
    if (type == Register::TypeList) {
        const ValItem a{0, QStringLiteral("Выкл")};
        const ValItem b{5, QStringLiteral("Вкл")};
        r->AddListItem(&a);
        r->AddListItem(&b);
    }
    return r;
}

// Encode returns a std::vector. Copying it into a QList lets QCOMPARE match it against the Words
// columns.
Words encoded(const Register &r)
{
    const std::vector<quint16> w = ParamCodec::Encode(r);
    return Words(w.begin(), w.end());
}

} // namespace

class ParamCodecTest : public QObject
{
    Q_OBJECT
private slots:
    // Pins the default locale to C so that no row depends on the host's locale. The Russian
    // refusal texts still write their numbers with a comma, as refusalSaysWhy shows.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void decodeAndFormat_data();
    void decodeAndFormat();
    void typedText_data();
    void typedText();
    void refusalSaysWhy_data();
    void refusalSaysWhy();
    void shownValueTypedAgainGivesTheSameRaw();
    void keyFilter_data();
    void keyFilter();
};

void ParamCodecTest::decodeAndFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("divider");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("orderHi");
    QTest::addColumn<bool>("intel");
    // Only when the register is the first of a channel set does Format show 0x7FF3 as "---"
    // instead of its number.
    QTest::addColumn<bool>("firstOfChannelSet");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("shown");

    // Lays out a 32-bit raw value as two words, the way a register with these flags stores it:
    // orderHi puts the low half first, and intel swaps the two bytes inside each word. For
    // example, 0x12345678 gives {0x1234, 0x5678}; with orderHi it gives {0x5678, 0x1234}; with
    // both flags it gives {0x7856, 0x3412}.
    const auto pair = [](quint32 raw, bool orderHi, bool intel) {
        quint16 hi = quint16(raw >> 16), lo = quint16(raw);
        quint16 w0 = orderHi ? lo : hi, w1 = orderHi ? hi : lo;
        if (intel) {
            w0 = quint16((w0 << 8) | (w0 >> 8));
            w1 = quint16((w1 << 8) | (w1 >> 8));
        }
        return Words{w0, w1};
    };
    using R = Register;
    QTest::newRow("uint16") << int(R::TypeUInt16) << 1.0 << 2 << false << false << false << Words{65535} << "65535";
    // 0xFF85 is -123 as a signed 16-bit word, and divided by 10 it shows as -12.3.
    QTest::newRow("int16 negative /10") << int(R::TypeInt16) << 10.0 << 2 << false << false << false << Words{0xFF85}
                                        << "-12.3";
    QTest::newRow("0x7FF3 first of channel set") << int(R::TypeInt16) << 1.0 << 2 << false << false << true
                                                 << Words{0x7FF3} << "---";
    QTest::newRow("0x7FF3 elsewhere") << int(R::TypeInt16) << 1.0 << 2 << false << false << false << Words{0x7FF3}
                                      << "32755";
    QTest::newRow("list value") << int(R::TypeList) << 1.0 << 2 << false << false << false << Words{5} << "Вкл";
    QTest::newRow("list value not in list") << int(R::TypeList) << 1.0 << 2 << false << false << false << Words{3}
                                            << "---";
    // Unused trailing registers hold 0 and add nothing to the text. The register count must equal
    // WordCount, which is 8 here.
    QTest::newRow("abc in 8 registers") << int(R::TypeString) << 1.0 << 8 << false << false << false
                                        << Words{'a', 'b', 'c', 0, 0, 0, 0, 0} << "abc";
    // Each character takes one word, and in these rows the Cyrillic letters are words whose high
    // byte is 0xFF.
    QTest::newRow("cyrillic 0xFFxx") << int(R::TypeString) << 1.0 << 3 << false << false << false
                                     << Words{0xFFCF, 0xFFD0, 0} << "ПР";
    QTest::newRow("int32 high first") << int(R::TypeInt32) << 1.0 << 2 << false << false << false
                                      << pair(quint32(-123456), false, false) << "-123456";
    // With the low word first and a divider of 100, the raw value -123456 shows as -1234.56.
    QTest::newRow("int32 low first /100") << int(R::TypeInt32) << 100.0 << 2 << true << false << false
                                          << pair(quint32(-123456), true, false) << "-1234.56";
    QTest::newRow("uint32 4294967295") << int(R::TypeUInt32) << 1.0 << 2 << false << false << false
                                       << Words{0xFFFF, 0xFFFF} << "4294967295";
    // For floats the divider acts as a count of decimals. A divider of 2 turns 3.14159 into 3.14,
    // and a divider of 0 rounds -2.5 away from zero to -3.
    QTest::newRow("float rounded half away") << int(R::TypeFloat) << 2.0 << 2 << false << false << false
                                             << pair(std::bit_cast<quint32>(3.14159f), false, false) << "3.14";
    QTest::newRow("float -2.5 to 0 decimals") << int(R::TypeFloat) << 0.0 << 2 << false << false << false
                                              << pair(std::bit_cast<quint32>(-2.5f), false, false) << "-3";
    // -21.125 is exact in a float, so rounding it to 2 decimals away from zero gives -21.13. Here
    // the words are laid out with both flags set.
    QTest::newRow("float order hi, intel") << int(R::TypeFloat) << 2.0 << 2 << true << true << false
                                           << pair(std::bit_cast<quint32>(-21.125f), true, true) << "-21.13";
}

// Words read from the device become the value shown, and the value encodes
// back into the same words.
void ParamCodecTest::decodeAndFormat()
{
    QFETCH(int, type);
    QFETCH(double, divider);
    QFETCH(int, size);
    QFETCH(bool, orderHi);
    QFETCH(bool, intel);
    QFETCH(bool, firstOfChannelSet);
    QFETCH(Words, words);
    QFETCH(QString, shown);
    auto r = reg(type, divider, size, orderHi, intel);
    // WordCount must agree with the row's word list, so Decode reads exactly the words the row
    // supplies.
    QCOMPARE(ParamCodec::WordCount(*r), words.size());
    QVERIFY(ParamCodec::Decode(*r, words.constData()));
    QCOMPARE(r->State, int(Register::StateCurrent));
    // The decimal separator '.' is passed explicitly, which is why the expected texts use a point.
    QCOMPARE(ParamCodec::Format(*r, firstOfChannelSet, QLatin1Char('.')), shown);
    if (type != Register::TypeFloat) // a float was rounded on the way in
        QCOMPARE(encoded(*r), words);
}

void ParamCodecTest::typedText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("divider");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ParamCodec::Parsed>("parsed");
    QTest::addColumn<Words>("words"); // written words when Ok

    using R = Register;
    using P = ParamCodec::Parsed;
    QTest::newRow("uint16") << int(R::TypeUInt16) << 1.0 << "65535" << P::Ok << Words{65535};
    QTest::newRow("uint16 too big") << int(R::TypeUInt16) << 1.0 << "65536" << P::Invalid << Words{};
    QTest::newRow("uint16 negative") << int(R::TypeUInt16) << 1.0 << "-1" << P::Invalid << Words{};
    // Both comma and point are accepted as separators: -12,3 times 10 is -123, which is stored as
    // 0xFF85.
    QTest::newRow("int16 /10 comma") << int(R::TypeInt16) << 10.0 << "-12,3" << P::Ok << Words{0xFF85};
    // 3276.8 times 10 is 32768, one past the int16 maximum.
    QTest::newRow("int16 /10 out of range") << int(R::TypeInt16) << 10.0 << "3276.8" << P::Invalid << Words{};
    // 1.29 times 10 is 12.9, which is not a whole raw value, so the text is refused rather than
    // rounded.
    QTest::newRow("int16 finer than tenths") << int(R::TypeInt16) << 10.0 << "1.29" << P::Invalid << Words{};
    QTest::newRow("uint16 fraction") << int(R::TypeUInt16) << 1.0 << "7,5" << P::Invalid << Words{};
    QTest::newRow("int16 letters and commas") << int(R::TypeInt16) << 1.0 << "x1y,2,3" << P::Invalid << Words{};
    QTest::newRow("uint32 fraction") << int(R::TypeUInt32) << 1.0 << "7.5" << P::Invalid << Words{};
    // With a divider of 10, an unsigned field accepts tenths: 7,5 becomes raw 75.
    QTest::newRow("uint16 /10 tenths") << int(R::TypeUInt16) << 10.0 << "7,5" << P::Ok << Words{75};
    // Text that is still being typed, such as a lone minus or nothing at all, gives Ignored. Like
    // Invalid, Ignored leaves the register as it was.
    QTest::newRow("only minus") << int(R::TypeInt16) << 1.0 << "-" << P::Ignored << Words{};
    QTest::newRow("empty") << int(R::TypeUInt32) << 1.0 << "" << P::Ignored << Words{};
    QTest::newRow("not a number") << int(R::TypeInt32) << 1.0 << "12a" << P::Invalid << Words{};
    // -2147483648 is 0x80000000, and with the default word order the high word comes first.
    QTest::newRow("int32") << int(R::TypeInt32) << 1.0 << "-2147483648" << P::Ok << Words{0x8000, 0x0000};
    // 214748364.8 times 10 is 2147483648, one past the int32 maximum.
    QTest::newRow("int32 overflow after divider") << int(R::TypeInt32) << 10.0 << "214748364.8" << P::Invalid
                                                  << Words{};
    QTest::newRow("uint32 max") << int(R::TypeUInt32) << 1.0 << "4294967295" << P::Ok << Words{0xFFFF, 0xFFFF};
    QTest::newRow("uint32 past max") << int(R::TypeUInt32) << 1.0 << "4294967296" << P::Invalid << Words{};
    // In IEEE 754 single precision, 1.5 is 0x3FC00000 and -1.5 is 0xBFC00000; the high word comes
    // first.
    QTest::newRow("float point") << int(R::TypeFloat) << 2.0 << "1.5" << P::Ok << Words{0x3FC0, 0x0000};
    QTest::newRow("float comma") << int(R::TypeFloat) << 2.0 << "-1,5" << P::Ok << Words{0xBFC0, 0x0000};
    QTest::newRow("float too big") << int(R::TypeFloat) << 2.0 << "1e39" << P::Invalid << Words{};
    // The four characters fill four of the eight registers, and the remaining registers are
    // written as 0.
    QTest::newRow("string") << int(R::TypeString) << 1.0 << "Пуск" << P::Ok
                            << Words{0xFFCF, 0xFFF3, 0xFFF1, 0xFFEA, 0, 0, 0, 0};
    // Nine characters do not fit into eight registers.
    QTest::newRow("string too long") << int(R::TypeString) << 1.0 << "123456789" << P::Invalid << Words{};
    QTest::newRow("string not in code page") << int(R::TypeString) << 1.0 << "€✓" << P::Invalid << Words{};
}

// A typed text is taken, or leaves the register and its state untouched.
void ParamCodecTest::typedText()
{
    QFETCH(int, type);
    QFETCH(double, divider);
    QFETCH(QString, text);
    QFETCH(ParamCodec::Parsed, parsed);
    QFETCH(Words, words);
    // Eight registers give the string rows room for their text.
    auto r = reg(type, divider, 8);
    const quint16 before[8] = {7, 7, 0, 0, 0, 0, 0, 0};
    // Starting from decoded words puts the register in StateCurrent with a known value. That makes
    // it possible to show that a refused or ignored text leaves both the state and the value
    // unchanged.
    QVERIFY(ParamCodec::Decode(*r, before));
    const Words beforeWords = encoded(*r);
    QCOMPARE(ParamCodec::TakeText(*r, text), parsed);
    if (parsed == ParamCodec::Parsed::Ok) {
        QCOMPARE(r->State, int(Register::StateEdited));
        QCOMPARE(encoded(*r), words);
    } else {
        QCOMPARE(r->State, int(Register::StateCurrent));
        QCOMPARE(encoded(*r), beforeWords);
    }
}

void ParamCodecTest::refusalSaysWhy_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("divider");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ParamCodec::Refusal>("why");
    QTest::addColumn<QString>("said"); // built-in text

    using R = Register;
    using W = ParamCodec::Refusal;
    QTest::newRow("letters") << int(R::TypeInt16) << 1.0 << "x1y,2,3" << W::NotANumber
                             << "Значение должно быть числом";
    QTest::newRow("fraction in whole units") << int(R::TypeUInt16) << 1.0 << "7,5" << W::TooFine
                                             << "Допустимо только целое значение";
    // The texts are the built-in Russian ones, and their numbers are
    // written the Russian way, whatever the system's locale (C here).
    QTest::newRow("finer than hundredths") << int(R::TypeInt32) << 100.0 << "0.125" << W::TooFine
                                           << "Значение должно быть кратно 0,01";
    QTest::newRow("int16 /10 range") << int(R::TypeInt16) << 10.0 << "3276.8" << W::OutOfRange
                                     << "Допустимы значения от -3276,8 до 3276,7";
    QTest::newRow("uint16 negative") << int(R::TypeUInt16) << 1.0 << "-1" << W::OutOfRange
                                     << "Допустимы значения от 0 до 65535";
    QTest::newRow("uint32 range") << int(R::TypeUInt32) << 1.0 << "1e10" << W::OutOfRange
                                  << "Допустимы значения от 0 до 4294967295";
    QTest::newRow("float range") << int(R::TypeFloat) << 2.0 << "1e39" << W::OutOfRange
                                 << "Значение вне допустимого диапазона";
    QTest::newRow("string too long") << int(R::TypeString) << 1.0 << "123456789" << W::TooLong
                                     << "Текст длиннее 8 символов";
    QTest::newRow("string code page") << int(R::TypeString) << 1.0 << "€✓" << W::NotInCodePage
                                      << "Прибор не может сохранить один из символов текста";
    QTest::newRow("taken") << int(R::TypeInt16) << 10.0 << "-1,5" << W::None << "";
}

void ParamCodecTest::refusalSaysWhy()
{
    QFETCH(int, type);
    QFETCH(double, divider);
    QFETCH(QString, text);
    QFETCH(ParamCodec::Refusal, why);
    QFETCH(QString, said);
    auto r = reg(type, divider, 8);
    // got starts as TooLong rather than None. This shows that Parse writes the refusal on every
    // call, including writing None when the text is accepted.
    ParamCodec::Refusal got = ParamCodec::Refusal::TooLong;
    ParamCodec::Value v;
    const ParamCodec::Parsed parsed = ParamCodec::Parse(*r, text, v, &got);
    // Every refusal other than None must come with Invalid, and None must come with any result
    // other than Invalid.
    QCOMPARE(parsed == ParamCodec::Parsed::Invalid, why != ParamCodec::Refusal::None);
    QCOMPARE(got, why);
    // RefusalText builds its message from the register, so the stated ranges and steps follow the
    // divider: an int16 register with a divider of 10 gives the range -3276,8 to 3276,7.
    QCOMPARE(ParamCodec::RefusalText(*r, got), said);
}

void ParamCodecTest::shownValueTypedAgainGivesTheSameRaw()
{
    // Every value shown, when typed back in, must give the raw words it came from. Divisors up to
    // 1000 check that Format writes enough decimals; for example, raw 29 over a divider of 1000
    // must come back as 29.
    for (int type : {int(Register::TypeInt16), int(Register::TypeInt32), int(Register::TypeUInt32)}) {
        for (double divider : {1.0, 10.0, 100.0, 1000.0}) {
            auto r = reg(type, divider);
            for (quint16 raw : {quint16(29), quint16(1), quint16(12345), quint16(999), quint16(0x7FFF)}) {
                // A 16-bit register reads only the first word. A 32-bit register in the default
                // high-word-first order gets a high word of 0, so its value is also raw.
                const quint16 words[2] = {type == Register::TypeInt16 ? raw : quint16(0), raw};
                QVERIFY(ParamCodec::Decode(*r, words));
                const Words want = encoded(*r);
                const QString shown = ParamCodec::Format(*r);
                // Format is called with its default arguments here, and TakeText must parse
                // whatever text Format produces.
                QCOMPARE(ParamCodec::TakeText(*r, shown), ParamCodec::Parsed::Ok);
                QVERIFY2(encoded(*r) == want, qPrintable(QStringLiteral("type %1 /%2 %3").arg(type).arg(divider).arg(shown)));
            }
        }
    }
}

void ParamCodecTest::keyFilter_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("key");
    QTest::addColumn<bool>("accepted");
    using R = Register;
    const QChar sep = QLatin1Char('.');
    QTest::newRow("digit") << int(R::TypeUInt16) << "1" << QChar(u'7') << true;
    QTest::newRow("minus") << int(R::TypeInt16) << "" << QChar(u'-') << true;
    QTest::newRow("backspace") << int(R::TypeInt32) << "12" << QChar(u'\b') << true;
    // Letters are refused even in a float field, although Parse itself accepts text such as 1e39.
    QTest::newRow("letter") << int(R::TypeFloat) << "1" << QChar(u'e') << false;
    // FilterKey is given only the type and no divider, and for an unsigned 16-bit field it refuses
    // the separator.
    QTest::newRow("separator in uint16") << int(R::TypeUInt16) << "1" << sep << false;
    // The separator is refused at the start of empty text and when the text already contains one.
    QTest::newRow("separator first") << int(R::TypeInt16) << "" << sep << false;
    QTest::newRow("separator once") << int(R::TypeInt16) << "1" << sep << true;
    QTest::newRow("separator twice") << int(R::TypeFloat) << "1.5" << sep << false;
    // String and list fields accept every key.
    QTest::newRow("string takes any") << int(R::TypeString) << "" << QChar(u'ж') << true;
    QTest::newRow("list takes any") << int(R::TypeList) << "" << QChar(u'x') << true;
}

void ParamCodecTest::keyFilter()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QChar, key);
    QFETCH(bool, accepted);
    // A refused key comes back as a null QChar, and an accepted key comes back unchanged.
    const QChar got = ParamCodec::FilterKey(type, text, key, QLatin1Char('.'));
    QCOMPARE(got, accepted ? key : QChar());
}

QTEST_MAIN(ParamCodecTest)
#include "tst_paramcodec.moc"

/*
 * Converts one register's value between its shown text, a typed text and the device's 16-bit
 * words, with the storage type choosing each path. Format divides integers by the register's
 * Divider and rounds floats to Divider decimals. Parse and TakeText go the other way: they
 * multiply by the divider, check the raw range and refuse text finer than the register keeps.
 * Decode and Encode move values between the register and device words, using the word and byte
 * order flags for the 32-bit types and one windows-1251 character per word for strings. Nothing is
 * kept between calls.
 */
#include "ParamCodec.h"

#include "model/Register.h"
#include "model/RegistrySet.h"
#include "values/ValueDecoder.h"
#include "values/ValueTexts.h"

#include "Globals.h"

#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Raw 16-bit values a channel-parameter register shows as a device code.
constexpr int CodeBandLo = 0x7FF0, CodeBandHi = 0x7FFF;
// The code page of the devices' texts.
constexpr const char *DeviceCodePage = "windows-1251";

// A Divider of zero or one that is not finite counts as 1, so the divisions in Format and
// RefusalText never get infinity or NaN from it.
double divider(const Register &reg)
{
    return (reg.Divider == 0 || !std::isfinite(reg.Divider)) ? 1.0 : reg.Divider;
}

// A null separator keeps the locale's text, as on screen. With a locale comma and separator '.',
// "1,5" becomes "1.5".
QString withSeparator(QString text, QChar separator)
{
    if (separator.isNull())
        return text;
    const QChar local = ValueTexts::DecimalPoint();
    if (local != separator)
        text.replace(local, separator);
    return text;
}

// The typed number; "." and "," both separate decimals.
bool number(const QString &text, double &value)
{
    // Commas become points and the C locale parses, so "1,5" and "1.5" both give 1.5 whatever the
    // system locale. A text that parses to infinity or NaN is refused.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(value);
}

// text × divider as the raw integer; a product that misses an integer only
// by the binary representation of a decimal (0.29 × 100) is that integer, so
// that a shown value typed again gives the raw value back. NaN when the text
// is finer than the register keeps: cutting it would write another value
// than the one typed.
double scaled(double value, double div)
{
    // Example: 0.29 × 100 gives 28.999999999999996, which is within 1e-9 × 29 of 29, so the result
    // is 29. By contrast, 0.295 × 100 gives 29.5, half a unit off, so the result is NaN and Parse
    // refuses it as TooFine. Below 1 the tolerance is absolute (1e-9); above 1 it grows with the
    // product.
    const double product = value * div;
    const double nearest = std::round(product);
    if (std::fabs(product - nearest) <= 1e-9 * std::max(1.0, std::fabs(product)))
        return nearest;
    return std::numeric_limits<double>::quiet_NaN();
}

// Stores the reason only when the caller passed a pointer and returns Invalid, so each refusal in
// Parse is a single return.
ParamCodec::Parsed refuse(ParamCodec::Refusal reason, ParamCodec::Refusal *why)
{
    if (why)
        *why = reason;
    return ParamCodec::Parsed::Invalid;
}

// The raw range of an integer storage type.
std::pair<double, double> rawRange(int storedType)
{
    // Converts RawRange's qint64 bounds to doubles so they can be compared with scaled products;
    // every one of these bounds is exact as a double.
    const auto [lo, hi] = ParamCodec::RawRange(storedType);
    return {double(lo), double(hi)};
}

} // namespace

// Any type not named here, including UInt16, lists and the unspecified type, gets the unsigned
// 16-bit range.
std::pair<qint64, qint64> ParamCodec::RawRange(int storedType)
{
    switch (storedType) {
    case Register::TypeInt16:
        return {-32768, 32767};
    case Register::TypeInt32:
        return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    case Register::TypeUInt32:
        return {0, std::numeric_limits<quint32>::max()};
    default:
        return {0, 65535};
    }
}

QString ParamCodec::InvalidText()
{
    return LangText(QStringLiteral("TADForm"), QStringLiteral("MsgIncorrectValue"), QStringLiteral("Неверное значение"));
}

QString ParamCodec::RefusalText(const Register &reg, Refusal why)
{
    const QString section = QStringLiteral("TADForm");
    switch (why) {
    case Refusal::None:
        return QString();
    case Refusal::NotANumber:
        return LangText(section, QStringLiteral("MsgValueNotNumber"), QStringLiteral("Значение должно быть числом"));
    // An integer's range is shown divided by the divider. For example, Int16 with Divider 10 gives
    // -3276.8 to 3276.7. A float gets no stated limits.
    case Refusal::OutOfRange: {
        if (reg.StoredType == Register::TypeFloat)
            return LangText(section, QStringLiteral("MsgValueOutOfRange"),
                            QStringLiteral("Значение вне допустимого диапазона"));
        const auto [lo, hi] = rawRange(reg.StoredType);
        const double div = divider(reg);
        return LangText(section, QStringLiteral("MsgValueRange"), QStringLiteral("Допустимы значения от %1 до %2"))
            .arg(ValueTexts::FloatToStr(lo / div), ValueTexts::FloatToStr(hi / div));
    }
    // The step is 1/divider. For example, Divider 100 gives "a multiple of 0.01", and Divider 1
    // gives the whole-value text instead.
    case Refusal::TooFine: {
        const double div = divider(reg);
        if (div == 1)
            return LangText(section, QStringLiteral("MsgValueWhole"), QStringLiteral("Допустимо только целое значение"));
        return LangText(section, QStringLiteral("MsgValueStep"), QStringLiteral("Значение должно быть кратно %1"))
            .arg(ValueTexts::FloatToStr(1.0 / div));
    }
    case Refusal::TooLong:
        return LangText(section, QStringLiteral("MsgTextTooLong"), QStringLiteral("Текст длиннее %1 символов"))
            .arg(WordCount(reg));
    case Refusal::NotInCodePage:
        return LangText(section, QStringLiteral("MsgTextBadChar"),
                        QStringLiteral("Прибор не может сохранить один из символов текста"));
    }
    // Reached only for a Refusal value outside the enumerated ones.
    return InvalidText();
}

QString ParamCodec::NoValueText()
{
    return QStringLiteral("---");
}

int ParamCodec::WordCount(const Register &reg)
{
    // A string takes one word per character, and at least one word even when Size is zero or
    // negative.
    if (reg.StoredType == Register::TypeString)
        return std::max(1, reg.Size);
    return reg.IsTwoRegister() ? 2 : 1;
}

int ParamCodec::ListIndex(const Register &reg)
{
    return reg.IndexOfListValue(reg.Value);
}

QString ParamCodec::Format(const Register &reg, bool firstOfChannelSet, QChar separator)
{
    const double div = divider(reg);
    double shown = 0;
    switch (reg.StoredType) {
    // A value that is not among the list values has no item and shows "---".
    case Register::TypeList: {
        const ValItem *item = reg.GetListItem(ListIndex(reg));
        return item ? item->description : NoValueText();
    }
    case Register::TypeString:
        return reg.StringValue;
    case Register::TypeInt32:
        shown = double(reg.Int32Value) / div;
        break;
    case Register::TypeUInt32:
        shown = double(reg.UInt32Value) / div;
        break;
    // For a float, Divider is a count of decimals (clamped to -15..15), not a divisor. For
    // example, 1.25 with Divider 1 shows 1.3, because halves round away from zero.
    case Register::TypeFloat:
        shown = ValueDecoder::RoundTo(double(reg.FloatValue), int(qBound(-15.0, reg.Divider, 15.0)),
                                      ValueDecoder::Halves::AwayFromZero);
        break;
    default: {
        // The raw word is read as signed only for Int16, so 0xFFFF shows -1 there and 65535 for
        // the other 16-bit types. The device-code test uses the unsigned word: 0x7FF0..0x7FFF
        // shows "---" only for the first register of a channel set.
        const int raw = reg.StoredType == Register::TypeInt16 ? int(qint16(quint16(reg.Value))) : int(quint16(reg.Value));
        if (firstOfChannelSet && int(quint16(reg.Value)) >= CodeBandLo && int(quint16(reg.Value)) <= CodeBandHi)
            return NoValueText();
        shown = double(raw) / div;
        break;
    }
    }
    // A non-finite result, such as a NaN float read into the register, shows the invalid-value
    // text rather than "inf" or "nan".
    if (!std::isfinite(shown))
        return InvalidText();
    return withSeparator(ValueTexts::FloatToStr(shown), separator);
}

ParamCodec::Parsed ParamCodec::Parse(const Register &reg, const QString &text, Value &out, Refusal *why)
{
    if (why)
        *why = Refusal::None;
    // The length is counted in characters against the word count, then the text is encoded. A byte
    // count different from the character count, a conversion error, or a zero byte is refused; a
    // zero byte matters because Decode would end the text there.
    if (reg.StoredType == Register::TypeString) {
        if (text.isEmpty())
            return Parsed::Ignored;
        if (text.size() > WordCount(reg))
            return refuse(Refusal::TooLong, why);
        QStringEncoder encoder(DeviceCodePage);
        if (!encoder.isValid())
            return refuse(Refusal::NotInCodePage, why);
        const QByteArray bytes = encoder.encode(text);
        if (encoder.hasError() || bytes.size() != text.size() || bytes.contains('\0'))
            return refuse(Refusal::NotInCodePage, why);
        out.text = text;
        return Parsed::Ok;
    }
    // A list register takes its value by index (ParamEditor::TakeListIndex), so any text is
    // refused here.
    if (reg.StoredType == Register::TypeList)
        return refuse(Refusal::NotANumber, why);
    const QString t = text.trimmed();
    // A lone "-", as while a negative number is being typed, is Ignored rather than refused.
    if (t.isEmpty() || t == QLatin1String("-"))
        return Parsed::Ignored;
    double v = 0;
    if (!number(t, v))
        return refuse(Refusal::NotANumber, why);
    // A float takes any finite value within float's range; the divider plays no part, and
    // precision narrows to float.
    if (reg.StoredType == Register::TypeFloat) {
        if (std::fabs(v) > double(std::numeric_limits<float>::max()))
            return refuse(Refusal::OutOfRange, why);
        out.real = float(v);
        return Parsed::Ok;
    }
    // The unrounded product is tested first, against the range widened by half a unit, so that a
    // value far out of range is reported as OutOfRange rather than TooFine. For example, Int16 at
    // Divider 1 with 40000 gives OutOfRange.
    const double product = v * divider(reg);
    const auto [lo, hi] = rawRange(reg.StoredType);
    if (!std::isfinite(product) || product < lo - 0.5 || product > hi + 0.5)
        return refuse(Refusal::OutOfRange, why);
    const double raw = scaled(v, divider(reg));
    if (!std::isfinite(raw))
        return refuse(Refusal::TooFine, why);
    // This catches rounding past a bound where the tolerance exceeds 0.5. For example, UInt32 with
    // a product of 4294967295.5 passes the first test and rounds to 4294967296, which this test
    // refuses.
    if (raw < lo || raw > hi)
        return refuse(Refusal::OutOfRange, why);
    switch (reg.StoredType) {
    case Register::TypeInt16:
        // A negative Int16 is kept as its unsigned 16-bit pattern (-1 becomes 65535), which Format
        // reads back as signed.
        out.value16 = int(quint16(qint16(raw)));
        return Parsed::Ok;
    case Register::TypeInt32:
        out.int32 = qint32(raw);
        return Parsed::Ok;
    case Register::TypeUInt32:
        out.uint32 = quint32(raw);
        return Parsed::Ok;
    default:
        out.value16 = int(raw);
        return Parsed::Ok;
    }
}

// The register is changed and marked edited only when Parse returns Ok; Ignored and Invalid leave
// it untouched.
ParamCodec::Parsed ParamCodec::TakeText(Register &reg, const QString &text, Refusal *why)
{
    Value v;
    const Parsed parsed = Parse(reg, text, v, why);
    if (parsed != Parsed::Ok)
        return parsed;
    switch (reg.StoredType) {
    case Register::TypeString:
        reg.SetStringValue(v.text);
        break;
    case Register::TypeInt32:
        reg.SetInt32Value(v.int32);
        break;
    case Register::TypeUInt32:
        reg.SetUInt32Value(v.uint32);
        break;
    case Register::TypeFloat:
        reg.SetFloatValue(v.real);
        break;
    default:
        reg.SetValue(v.value16);
        break;
    }
    reg.SetState(Register::StateEdited);
    return parsed;
}

// The caller supplies WordCount(reg) words, starting with the word at the register's own address.
bool ParamCodec::Decode(Register &reg, const quint16 *words)
{
    switch (reg.StoredType) {
    case Register::TypeString: {
        QByteArray bytes;
        for (int k = 0; k < WordCount(reg); ++k) {
            // Each word carries one character in its low byte. The high byte is dropped, which
            // matches the 0xFFxx words that Encode sends.
            const char c = char(words[k] & 0xFF);
            if (c == '\0')
                break; // the text ends at its first zero
            bytes.append(c);
        }
        QStringDecoder decoder(DeviceCodePage);
        // When the code page is unavailable, the bytes are taken as Latin-1.
        reg.SetStringValue(decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes));
        return true;
    }
    case Register::TypeInt32:
        // Integers take the word order only; the byte order is a float's.
        reg.SetInt32Value(qint32(ValueDecoder::JoinWords(words[0], words[1], reg.OrderHi != 0, false)));
        return true;
    case Register::TypeUInt32:
        reg.SetUInt32Value(ValueDecoder::JoinWords(words[0], words[1], reg.OrderHi != 0, false));
        return true;
    case Register::TypeFloat: {
        const float f =
            std::bit_cast<float>(ValueDecoder::JoinWords(words[0], words[1], reg.OrderHi != 0, reg.FormatIntel != 0));
        // A non-finite float is rejected before any setter runs, so the register keeps its
        // previous value and state.
        if (!std::isfinite(f))
            return false;
        // Uses the same rounding as Format, so the stored float equals the value shown.
        const double rounded = ValueDecoder::RoundTo(double(f), int(qBound(-15.0, reg.Divider, 15.0)),
                                                     ValueDecoder::Halves::AwayFromZero);
        reg.SetFloatValue(float(rounded));
        return true;
    }
    default:
        // A 16-bit word is stored raw; the signed reading for Int16 happens in Format.
        reg.SetValue(int(words[0]));
        return true;
    }
}

std::vector<quint16> ParamCodec::Encode(const Register &reg)
{
    std::vector<quint16> words;
    switch (reg.StoredType) {
    case Register::TypeString: {
        QStringEncoder encoder(DeviceCodePage);
        const QByteArray bytes = encoder.isValid() ? QByteArray(encoder.encode(reg.StringValue))
                                                   : reg.StringValue.toLatin1();
        // The words are padded with zeros to the full count, so a shorter text ends at a zero
        // word, where Decode stops. Bytes beyond the word count are not sent.
        words.assign(std::size_t(WordCount(reg)), 0);
        for (int k = 0; k < WordCount(reg) && k < bytes.size(); ++k)
            // The byte taken as signed: codes from 0x80 go out as 0xFFxx.
            words[std::size_t(k)] = quint16(qint16(qint8(bytes[k])));
        return words;
    }
    case Register::TypeInt32:
    case Register::TypeUInt32: {
        // Int32 is reinterpreted bit for bit as unsigned and split like UInt32, honouring the word
        // order only.
        const quint32 raw = reg.StoredType == Register::TypeInt32 ? quint32(reg.Int32Value) : reg.UInt32Value;
        const auto [w0, w1] = ValueDecoder::SplitWords(raw, reg.OrderHi != 0, false);
        return {w0, w1};
    }
    case Register::TypeFloat: {
        const auto [w0, w1] =
            ValueDecoder::SplitWords(std::bit_cast<quint32>(reg.FloatValue), reg.OrderHi != 0, reg.FormatIntel != 0);
        return {w0, w1};
    }
    default:
        // A single word holding the low 16 bits of the raw value.
        return {quint16(reg.Value)};
    }
}

// A separator is let through only once, never as the first character, and never for UInt16 or the
// unspecified type. A minus passes at any position; Parse refuses a text that it makes unreadable.
QChar ParamCodec::FilterKey(int storedType, const QString &text, QChar key, QChar separator)
{
    if (storedType == Register::TypeList || storedType == Register::TypeString)
        return key;
    if (key == separator) {
        if (storedType == Register::TypeUInt16 || storedType == Register::TypeUnspecified || text.isEmpty() ||
            text.contains(separator))
            return QChar();
        return key;
    }
    if (key == QChar(u'\b') || key == QLatin1Char('-') || (key >= QLatin1Char('0') && key <= QLatin1Char('9')))
        return key;
    return QChar();
}

/*
 * Turns one or two 16-bit register words into a DecodedValue. Decode joins the two words of a
 * 32-bit type through JoinWords. It then returns a device code when the raw value lies in that
 * type's band, or else the value divided by the divider. SplitWords undoes JoinWords, and RoundTo
 * serves both the float case and outside callers.
 */
#include "ValueDecoder.h"

#include "model/Register.h"

#include <bit>
#include <cmath>

namespace {

// The bands of raw values that are device codes, by how the raw value reads.
constexpr qint32 Int16BandLo = 0x7FF0, Int16BandHi = 0x7FFA;
constexpr quint32 UInt16BandLo = 0xFFF0, UInt16BandHi = 0xFFFA;
constexpr qint32 Int32BandLo = 0x7FFFFFF0, Int32BandHi = 0x7FFFFFFA;
constexpr quint32 UInt32BandLo = 0xFFFFFFF0u, UInt32BandHi = 0xFFFFFFFAu;

quint16 swapBytes(quint16 w)
{
    return quint16((w << 8) | (w >> 8));
}

// Masking keeps the low 15 bits, so every band maps onto the same codes: 0x7FF0, 0xFFF0,
// 0x7FFFFFF0 and 0xFFFFFFF0 all give 32752.
DecodedValue code(quint32 raw)
{
    DecodedValue d;
    d.IsCode = true;
    d.Code = int(raw & 0x7FFF);
    d.Raw = raw;
    return d;
}

DecodedValue value(quint32 raw, double v)
{
    DecodedValue d;
    d.Value = v;
    d.Raw = raw;
    return d;
}

} // namespace

// With w0 0x1234 and w1 0x5678, orderHi false gives 0x12345678 and orderHi true gives 0x56781234;
// formatIntel first turns the words into 0x3412 and 0x7856.
quint32 ValueDecoder::JoinWords(quint16 w0, quint16 w1, bool orderHi, bool formatIntel)
{
    if (formatIntel) {
        w0 = swapBytes(w0);
        w1 = swapBytes(w1);
    }
    const quint16 hi = orderHi ? w1 : w0;
    const quint16 lo = orderHi ? w0 : w1;
    return (quint32(hi) << 16) | lo;
}

// Takes the halves in the reverse of JoinWords' order and swaps bytes last, so joining the two
// words again with the same flags gives raw back.
std::pair<quint16, quint16> ValueDecoder::SplitWords(quint32 raw, bool orderHi, bool formatIntel)
{
    const quint16 hi = quint16(raw >> 16);
    const quint16 lo = quint16(raw & 0xFFFF);
    quint16 w0 = orderHi ? lo : hi;
    quint16 w1 = orderHi ? hi : lo;
    if (formatIntel) {
        w0 = swapBytes(w0);
        w1 = swapBytes(w1);
    }
    return {w0, w1};
}

double ValueDecoder::RoundTo(double value, int decimals, Halves halves)
{
    if (!std::isfinite(value))
        return value;
    // Clamped so 10^decimals stays finite; a scaled value that overflows, such as 1e300 at 15
    // decimals, is returned unrounded.
    decimals = qBound(-15, decimals, 15);
    const double scale = std::pow(10.0, decimals);
    // 2.5 at 0 decimals gives 2 with halves to even and 3 with halves away from zero.
    const double scaled = value * scale;
    if (!std::isfinite(scaled))
        return value;
    // The default rounding mode rounds halves to even; std::round takes them
    // away from zero.
    return (halves == Halves::ToEven ? std::nearbyint(scaled) : std::round(scaled)) / scale;
}

DecodedValue ValueDecoder::Decode(const quint16 *raw, int storedType, double divider, bool orderHi,
                                  bool formatIntel)
{
    // A zero or non-finite divider is replaced by 1, so the divisions below stay finite.
    if (divider == 0 || !std::isfinite(divider))
        divider = 1.0;

    switch (storedType) {
    case Register::TypeInt16: {
        const quint32 r = raw[0];
        // Read as signed, so 0xFFFF is -1 and stays a value; only positive values can fall in the
        // band.
        const qint32 v = qint16(raw[0]);
        if (v >= Int16BandLo && v <= Int16BandHi)
            return code(r);
        return value(r, double(v) / divider);
    }
    case Register::TypeInt32: {
        const quint32 r = JoinWords(raw[0], raw[1], orderHi, formatIntel);
        const qint32 v = qint32(r);
        if (v >= Int32BandLo && v <= Int32BandHi)
            return code(r);
        return value(r, double(v) / divider);
    }
    case Register::TypeUInt32: {
        const quint32 r = JoinWords(raw[0], raw[1], orderHi, formatIntel);
        if (r >= UInt32BandLo && r <= UInt32BandHi)
            return code(r);
        return value(r, double(r) / divider);
    }
    case Register::TypeFloat: {
        const quint32 r = JoinWords(raw[0], raw[1], orderHi, formatIntel);
        // The bits are reinterpreted, not converted, and no code band is tested; the divider is
        // truncated to whole decimals, so 2.0 keeps two.
        const float f = std::bit_cast<float>(r);
        // For a float the divider is the count of decimals kept.
        return value(r, RoundTo(double(f), int(qBound(-15.0, divider, 15.0))));
    }
    // Any other stored type is read as unsigned 16-bit from the first word only.
    default: {
        const quint32 r = raw[0];
        if (r >= UInt16BandLo && r <= UInt16BandHi)
            return code(r);
        return value(r, double(r) / divider);
    }
    }
}

DecodedValue ValueDecoder::Decode(const quint16 *raw, const Register &reg)
{
    return Decode(raw, reg.StoredType, reg.Divider, reg.OrderHi != 0, reg.FormatIntel != 0);
}

#pragma once

#include <QtGlobal>

#include <utility>

class Register;

// One reading of a register decoded: either a measured value or the device
// code the register carries in its place.
struct DecodedValue
{
    bool IsCode = false;
    int Code = 0;       // 32752..32762 when IsCode
    double Value = 0;   // the measured value otherwise
    quint32 Raw = 0;    // the raw value as assembled from the words

    bool operator==(const DecodedValue &) const = default;
};

// Turns the register words of a reading into a value or a device code, by
// the register's storage type, divider, word order and byte order. Pure
// arithmetic: the channel, the parameter editor and the memory reader share it.
class ValueDecoder
{
public:
    // The 32-bit raw value of a two-register type. formatIntel swaps the two
    // bytes of each word first; orderHi 0 takes w0 as the high half, 1 as
    // the low half.
    static quint32 JoinWords(quint16 w0, quint16 w1, bool orderHi, bool formatIntel);
    // The inverse: the two words (in register order) that JoinWords joins
    // back into raw.
    static std::pair<quint16, quint16> SplitWords(quint32 raw, bool orderHi, bool formatIntel);

    // raw points at two words; for a one-register type only the first is read.
    // Integer types are divided by divider (0 counts as 1); a float (type 7)
    // is rounded to divider decimals, halves to even, and never is a code.
    static DecodedValue Decode(const quint16 *raw, int storedType, double divider, bool orderHi,
                               bool formatIntel);
    static DecodedValue Decode(const quint16 *raw, const Register &reg);

    // value rounded to decimals places (negative: to tens, hundreds...),
    // halves to even, or away from zero (the scheme's rounding).
    enum class Halves { ToEven, AwayFromZero };
    static double RoundTo(double value, int decimals, Halves halves = Halves::ToEven);
};

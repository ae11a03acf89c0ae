#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

class Register;
class TLChannel;

// The scheme's scratch record of one register read and its decoding. The
// live update reads raw registers into Regs (register 0 of the reply first)
// and the decoding fills the rest.
struct RegValue
{
    std::array<quint16, 256> Regs{};
    double Value = 0;
    bool Fault = false;
    // False after a device code: Value then still holds whatever an earlier
    // decoding left, and a widget must show grey rather than that value.
    bool HasValue = false;
    QString ErrorText; // "Off", "Err.1" ... "Err.10" or empty
    QString AuxText;   // always empty
    QString ValueText; // what the channel and sensor widgets show
};

// Decodes the registers by the register's storage type, word and byte order
// and divider: a device code ("Off", "Err.n") sets Fault and ErrorText and
// leaves no value; a float is rounded to Divider decimals with halves away
// from zero (the scheme's own rounding; the poll road keeps halves to even).
// ValueText is the value in the general format with up to 15 significant
// digits and the locale's decimal separator, or the code's text.
void DecodeRegisterValue(const Register &reg, RegValue &rv);

// The same for the register of a channel (found by its address in its
// device's description), then the channel's alarm limits: Fault when the
// value is above WORKING_RANGE_HI or below WORKING_RANGE_LO (a value equal to
// a limit is no alarm). False, with nothing decoded, when the description
// has no such register.
bool DecodeChannelValue(const TLChannel &channel, RegValue &rv);

namespace SchemeDecoding {
// value rounded to decimals places, halves away from zero.
double RoundHalfAway(double value, int decimals);
// "Off" for 32752, "Err.1" ... "Err.10" for 32753 ... 32762.
QString DeviceCodeText(int code);
} // namespace SchemeDecoding

/*
 * Turns the raw registers of one read into a number or a device-code text for the scheme's
 * widgets, and for a channel adds its alarm limits. DecodeChannelValue finds the channel's
 * register through its device's description, then runs DecodeRegisterValue on the same RegValue,
 * whose Regs the caller has already filled.
 */
#include "SchemeValueDecoding.h"

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "values/AlarmCodes.h"
#include "values/ValueDecoder.h"
#include "values/ValueTexts.h"

#include <bit>
#include <cmath>

double SchemeDecoding::RoundHalfAway(double value, int decimals)
{
    return ValueDecoder::RoundTo(value, decimals, ValueDecoder::Halves::AwayFromZero);
}

QString SchemeDecoding::DeviceCodeText(int code)
{
    if (code == AlarmCodes::SwitchedOff)
        return QStringLiteral("Off");
    return AlarmCodes::ShortText(code);
}

void DecodeRegisterValue(const Register &reg, RegValue &rv)
{
    // Cleared first so no text or fault of an earlier decoding of this RegValue survives; Value is
    // not cleared, so it keeps its old number after a device code.
    rv.Fault = false;
    rv.ErrorText.clear();
    rv.AuxText.clear();

    if (reg.StoredType == Register::TypeFloat) {
        // Floats carry no device codes.
        const quint32 raw = ValueDecoder::JoinWords(rv.Regs[0], rv.Regs[1], reg.OrderHi != 0, reg.FormatIntel != 0);
        // A non-finite divider gives 1 decimal; a finite one is clamped to -15..15 and then
        // truncated toward zero, so a divider of 2.7 rounds to 2 decimals.
        const double divider = std::isfinite(reg.Divider) ? qBound(-15.0, reg.Divider, 15.0) : 1.0;
        rv.Value = SchemeDecoding::RoundHalfAway(double(std::bit_cast<float>(raw)), int(divider));
        rv.HasValue = true;
    } else {
        const DecodedValue d = ValueDecoder::Decode(rv.Regs.data(), reg);
        if (d.IsCode) {
            rv.Fault = true;
            rv.HasValue = false;
            rv.ErrorText = SchemeDecoding::DeviceCodeText(d.Code);
            rv.ValueText = rv.ErrorText;
            return;
        }
        rv.Value = d.Value;
        rv.HasValue = true;
    }
    rv.ValueText = ValueTexts::FloatToStr(rv.Value);
}

bool DecodeChannelValue(const TLChannel &channel, RegValue &rv)
{
    const TLDevice *device = channel.GetDevice();
    const DDevice *description = device ? device->GetDescriptionModel() : nullptr;
    const Register *reg = description ? description->FindRegisterByRegId(channel.RegisterAddress) : nullptr;
    if (!reg)
        return false;
    DecodeRegisterValue(*reg, rv);
    // Only a decoded value meets the limits; after a device code, Fault stays true. With limits 0
    // and 100, 100 is no alarm and 100.5 is one.
    if (rv.HasValue)
        rv.Fault = rv.Value > double(channel.WORKING_RANGE_HI) || rv.Value < double(channel.WORKING_RANGE_LO);
    return true;
}

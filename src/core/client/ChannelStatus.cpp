/*
 * Turns a channel's error code and newest stored value into a monitor tile's text, colour and
 * hint. The stored code goes through TranslateCode before Decide. Decide then checks, in order: a
 * non-edge error shows red, an empty window shows maroon "---", a two-state channel's state word,
 * and otherwise the formatted value. An edge alarm with a value clears its code and colours the
 * value. A stopped channel turns blue whatever came before.
 */
#include "ChannelStatus.h"

#include "MonitorText.h"

namespace ChannelStatus {

namespace {
constexpr int CodeOff = 32752;
constexpr int CodeErr1 = 32753;
constexpr int CodeErr9 = 32761;
constexpr int CodeNoAnswer = 32762;
constexpr int CodeLowEdge = 32763;
constexpr int CodeHighEdge = 32764;
constexpr int CodeErr15 = 32767;
constexpr int ShownLowEdge = 32755;  // "Err.3"
constexpr int ShownHighEdge = 32756; // "Err.4"
} // namespace

int TranslateCode(int code)
{
    if (code == CodeHighEdge)
        code = ShownHighEdge;
    if (code == CodeLowEdge)
        code = ShownLowEdge;
    // The no-answer code becomes 0, so Decide treats it like a channel with no error.
    if (code == CodeNoAnswer)
        code = 0;
    return code;
}

QString TileTextForCode(int code, const QString &channelOffText)
{
    if (code == CodeOff)
        return channelOffText;
    if (code >= CodeErr1 && code <= CodeErr9)
        return QStringLiteral("Err.") + QString::number(code - CodeOff);
    if (code == CodeErr15)
        return QStringLiteral("Err.15");
    return QStringLiteral("Error");
}

Result Decide(const Input &in)
{
    Result r;
    r.Code = in.Code;
    r.TileText = QStringLiteral("Error");
    if (r.Code != 0) {
        r.TileText = TileTextForCode(r.Code, in.ChannelOffText);
        r.Hint = in.ErrorText;
    }

    // Edge codes skip the red error branch. With no stored rows they keep their code, so the tile
    // shows "Err.3" or "Err.4".
    const bool edge = r.Code == ShownLowEdge || r.Code == ShownHighEdge;
    if (r.Code != 0 && !edge) {
        // A description of just "0" leaves the value text empty.
        r.ValueText = r.Hint == QLatin1String("0") ? QString() : r.Hint;
        r.Colour = Colours::Red;
    } else if (in.RowCount == 0) {
        r.ValueText = QStringLiteral("---");
        r.Colour = Colours::Maroon;
    } else if (const QString word = MonitorText::IsStateQuantity(in.Quantity)
                                        ? MonitorText::StateWord(in.LastValue, in.OnLevel, in.OffLevel)
                                        : QString();
               !word.isEmpty()) {
        r.ValueText = word;
    } else {
        // A two-state channel's value outside both levels shows as any
        // channel's value does, edge colour included.
        r.ValueText = MonitorText::FloatToText(in.LastValue);
        // An edge alarm with a stored value shows the value, coloured.
        if (r.Code == ShownLowEdge) {
            r.Code = 0;
            r.Colour = Colours::Red;
        } else if (r.Code == ShownHighEdge) {
            r.Code = 0;
            r.Colour = Colours::White;
        }
    }

    // Blue replaces every colour chosen above.
    if (in.Stopped)
        r.Colour = Colours::Blue;
    return r;
}

} // namespace ChannelStatus

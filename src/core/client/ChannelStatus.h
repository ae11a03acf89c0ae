#pragma once

#include "model/ViewInterfaces.h"

#include <QDateTime>
#include <QString>

// A channel's status as the database shows it: the open error episode and
// the newest stored value turned into what its monitor tile shows. Pure: the
// status refresh reads the database and hands the results in here.
namespace ChannelStatus {

namespace Colours {
inline constexpr ViewColour Black = 0xFF000000;
inline constexpr ViewColour White = 0xFFFFFFFF;
inline constexpr ViewColour Blue = 0xFF0000FF;
inline constexpr ViewColour Red = ViewColours::Red;
inline constexpr ViewColour Maroon = ViewColours::Maroon;
} // namespace Colours

// Codes of the episodes as the tiles show them: the edge alarms become the
// device codes "Err.4" (high, 32764 -> 32756) and "Err.3" (low, 32763 ->
// 32755); 32762 (port failure, no answer) counts as no error.
int TranslateCode(int code);

// Tile text of a translated, non-zero code: the switched-off text for 32752,
// "Err.1" ... "Err.9" for 32753 ... 32761, "Err.15" for 32767, else "Error".
QString TileTextForCode(int code, const QString &channelOffText);

struct Input
{
    int Code = 0;          // translated code of the newest open episode, 0 none
    QString ErrorText;     // ERR_CODES description of Code (trimmed), when Code != 0
    double RowCount = 0;   // stored values in the window
    double LastValue = 0;  // newest of them
    QDateTime LastTime;
    QString Quantity;      // the channel's quantity kind
    float OnLevel = 0.5f;  // ACCURACY: state-on level of a two-state channel
    int OffLevel = 12;     // DIGITIZATION: its state-off level
    bool Stopped = false;  // polling (or the client refresh) stopped, or the device not polled
    QString ChannelOffText;
    QDateTime Now;
};

struct Result
{
    int Code = 0;          // non-zero: the tile shows the code
    QString TileText;      // text of the code
    QString ValueText;     // text of the value (or of the error)
    ViewColour Colour = Colours::Black;
    QString Hint;
    // What the tile gets: the code's text with its hint, timed now, or the
    // value's text, timed by the stored value and hinted by itself.
    QString ShownText() const { return Code != 0 ? TileText : ValueText; }
    QString ShownHint() const { return Code != 0 ? Hint : ValueText; }
    QDateTime ShownTime(const QDateTime &now, const QDateTime &valueTime) const
    {
        return Code != 0 ? now : valueTime;
    }
};

// Decides the tile. Every value text uses the locale's decimal separator.
Result Decide(const Input &in);

} // namespace ChannelStatus

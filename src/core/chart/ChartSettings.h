#pragma once

#include <QString>
#include <QtGlobal>

class IniFile;
class TLChannel;

// The chart settings of one tree object in Settings.ini, as the four
// property frames keep them: the vertical scale, 3D, theme, value marks and
// point markers, in the object's section with keys carrying the level's
// suffix; and the series style of a channel in the channel's own section.
namespace ChartSettings {

enum Level { Net = 0, Domain = 1, Device = 2, Channel = 3 };

// "Net", "DOMAIN_<idx>", "DEVICE_<idx>", "CHANNEL_<id>".
QString Section(Level level, int id);
// "Net", "Dom", "Dev", "Ch".
QString Suffix(Level level);
// The language section of the frame class (its MsgUpperLessBottom).
QString FrameClass(Level level);

inline constexpr double DefaultLow = -50;
inline constexpr double DefaultHigh = 500;

struct Values
{
    double Low = DefaultLow;   // ChartAxesYMin
    double High = DefaultHigh; // ChartAxesYMax
    // The check box: ChartAxesYAuto, read only when High is above Low.
    bool Auto = true;
    bool ThreeD = false;       // 3DChart + suffix
    int Theme = 0;             // Theme + suffix
    bool Marker = false;       // MarkerChart + suffix
    bool Points = false;       // PointsChart + suffix
};

Values Read(const IniFile &ini, Level level, int id);

// Key names with the level's suffix.
QString ThreeDKey(Level level);
QString ThemeKey(Level level);
QString MarkerKey(Level level);
QString PointsKey(Level level);

// Series style of a channel (section CHANNEL_<id>).
struct SeriesStyle
{
    qint64 Colour = -1; // ColorChartCh: 0x00BBGGRR, negative for system colours
    int Width = 2;      // WidthLineChartCh
    int Style = 0;      // StyleLineChartCh
};
inline constexpr qint64 Navy = 8388608;
// The channel frame's reading: a missing colour shows navy.
SeriesStyle ReadStyle(const IniFile &ini, int channelId);
// The multi-channel charts' reading: a missing colour (or -1) is drawn at
// random, each part 0..254, and stored at once, so every chart and the
// channel frame show the same colour from then on.
SeriesStyle ReadStyleForChart(IniFile &ini, int channelId);

// Pen style of a stored index: 0 solid, 1 dash, 2 dot, 3 dash-dot,
// 4 dash-dot-dot; anything else solid. Values are Qt::PenStyle's.
int PenStyle(int stored);
// 0x00BBGGRR as stored -> 0xFFRRGGBB; system colours (negative) -> navy.
quint32 ColourToRgb(qint64 stored);
qint64 RgbToColour(quint32 rgb);

// The view period count as the spin edit takes it (1..1000).
int ClampPeriodCount(int count);

// Applying both bounds without ever holding minimum above maximum: true
// when the maximum must be set first (the new minimum is above the axis's
// current maximum).
bool MaximumFirst(double newLow, double currentMax);
// A bound typed into an edit is applied only when it does not cross the
// other end of the axis (equal is accepted).
bool AcceptHigh(double value, double currentMin);
bool AcceptLow(double value, double currentMax);

} // namespace ChartSettings

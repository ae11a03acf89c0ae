/*
 * Maps chart levels to Settings.ini section and key names, reads a level's scale and display flags
 * and a channel's series style through IniFile, and converts stored colours and pen styles for Qt.
 * Section and the key helpers feed Read and ReadStyle. ReadStyleForChart also writes a random
 * colour back when none is stored.
 */
#include "ChartSettings.h"

#include "IniFile.h"

#include <QRandomGenerator>

#include <algorithm>

namespace ChartSettings {

QString Section(Level level, int id)
{
    switch (level) {
    case Net:
        return QStringLiteral("Net");
    case Domain:
        return QStringLiteral("DOMAIN_%1").arg(id);
    case Device:
        return QStringLiteral("DEVICE_%1").arg(id);
    case Channel:
        return QStringLiteral("CHANNEL_%1").arg(id);
    }
    return QString();
}

QString Suffix(Level level)
{
    static const char *const names[] = {"Net", "Dom", "Dev", "Ch"};
    return QString::fromLatin1(names[level]);
}

QString FrameClass(Level level)
{
    static const char *const names[] = {"TNetOptions", "TDomainOptions", "TDeviceOptions", "TChanOptions"};
    return QString::fromLatin1(names[level]);
}

QString ThreeDKey(Level level) { return QStringLiteral("3DChart") + Suffix(level); }
QString ThemeKey(Level level) { return QStringLiteral("Theme") + Suffix(level); }
QString MarkerKey(Level level) { return QStringLiteral("MarkerChart") + Suffix(level); }
QString PointsKey(Level level) { return QStringLiteral("PointsChart") + Suffix(level); }

Values Read(const IniFile &ini, Level level, int id)
{
    const QString s = Section(level, id);
    Values v;
    v.Low = ini.readFloat(s, QStringLiteral("ChartAxesYMin"), DefaultLow);
    v.High = ini.readFloat(s, QStringLiteral("ChartAxesYMax"), DefaultHigh);
    // Contradicting bounds switch auto-scaling off whatever is stored.
    v.Auto = v.High > v.Low ? ini.readBool(s, QStringLiteral("ChartAxesYAuto"), true) : false;
    v.ThreeD = ini.readBool(s, ThreeDKey(level), false);
    v.Theme = ini.readInteger(s, ThemeKey(level), 0);
    v.Marker = ini.readBool(s, MarkerKey(level), false);
    v.Points = ini.readBool(s, PointsKey(level), false);
    return v;
}

SeriesStyle ReadStyle(const IniFile &ini, int channelId)
{
    const QString s = Section(Channel, channelId);
    SeriesStyle st;
    // The colour is kept as a decimal string; a missing key falls back to Navy's digits, and text
    // that is not a number turns into 0 through toLongLong.
    st.Colour = ini.readString(s, QStringLiteral("ColorChartCh"), QString::number(Navy)).toLongLong();
    st.Width = ini.readInteger(s, QStringLiteral("WidthLineChartCh"), 2);
    st.Style = ini.readInteger(s, QStringLiteral("StyleLineChartCh"), 0);
    return st;
}

SeriesStyle ReadStyleForChart(IniFile &ini, int channelId)
{
    const QString s = Section(Channel, channelId);
    SeriesStyle st = ReadStyle(ini, channelId);
    bool ok = false;
    // The key is read a second time without a default, so ok is false when the text is not a
    // number. An explicit -1 takes the same random path.
    const qint64 stored = ini.readString(s, QStringLiteral("ColorChartCh")).toLongLong(&ok);
    if (!ok || stored == -1) {
        QRandomGenerator *rng = QRandomGenerator::global();
        // bounded(255) gives 0..254 for each part, packed as 0x00BBGGRR: r 10, g 20 and b 30 give
        // 10 + 5120 + 1966080 = 1971210.
        const qint64 r = rng->bounded(255), g = rng->bounded(255), b = rng->bounded(255);
        st.Colour = r + 256 * g + 65536 * b;
        ini.writeString(s, QStringLiteral("ColorChartCh"), QString::number(st.Colour));
    } else {
        st.Colour = stored;
    }
    return st;
}

// Stored 0 and anything outside 1..4 map to SolidLine 1; stored 2 gives DotLine 3.
int PenStyle(int stored)
{
    // Qt::SolidLine 1, DashLine 2, DotLine 3, DashDotLine 4, DashDotDotLine 5.
    return stored >= 1 && stored <= 4 ? stored + 1 : 1;
}

quint32 ColourToRgb(qint64 stored)
{
    if (stored < 0 || stored > 0xFFFFFF)
        stored = Navy;
    const quint32 r = quint32(stored) & 0xFF, g = (quint32(stored) >> 8) & 0xFF, b = (quint32(stored) >> 16) & 0xFF;
    // Swaps red and blue and sets full alpha: stored navy 0x800000 becomes 0xFF000080.
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

qint64 RgbToColour(quint32 rgb)
{
    const qint64 r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Inverse of ColourToRgb with the alpha dropped: 0xFF112233 gives 0x332211.
    return r + 256 * g + 65536 * b;
}

int ClampPeriodCount(int count)
{
    return std::clamp(count, 1, 1000);
}

bool MaximumFirst(double newLow, double currentMax)
{
    // For an axis at 0..10 and a new range of 20..30, setting the minimum first would leave the
    // minimum above the maximum, so the maximum goes first.
    return newLow > currentMax;
}

bool AcceptHigh(double value, double currentMin)
{
    return value >= currentMin;
}

bool AcceptLow(double value, double currentMax)
{
    return value <= currentMax;
}

} // namespace ChartSettings

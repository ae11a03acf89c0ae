/*
 * Holds the editor rules that need no widgets: the table from palette tool codes to the classes
 * they place, the two palette groups, what a click leaves down, which resize corner a hover picks,
 * how a drag step changes a rectangle, and the first free page name. No function keeps state
 * between calls; Click works on a copy of the state it is given.
 */
#include "SchemeEditing.h"

namespace {

struct ToolClass
{
    int tool;
    const char *className;
};

// ClassOfTool searches this table, so a code missing from it gives an empty class even when
// IsFigureTool or IsWidgetTool accepts that code by its range.
const ToolClass Tools[] = {
    {SchemeEditing::ToolImage, "TImage"},          {SchemeEditing::ToolShape, "TShape"},
    {SchemeEditing::ToolLabel, "TRzLabel"},        {SchemeEditing::ToolChannel1, "TZAV_Channel1"},
    {SchemeEditing::ToolSensor1, "TZAV_Sensor1"},  {SchemeEditing::ToolSwitch1, "TZAV_Switch1"},
    {SchemeEditing::ToolLed1, "TZAV_Led1"},        {SchemeEditing::ToolLed2, "TZAV_Led2"},
    {SchemeEditing::ToolFan1, "TZAV_Fan1"},        {SchemeEditing::ToolSlider1, "TZAV_Slider1"},
    {SchemeEditing::ToolSwitch2, "TZAV_Switch2"},  {SchemeEditing::ToolLed3, "TZAV_Led3"},
};

bool near(int d)
{
    return d >= 3 && d <= 7;
}

} // namespace

QString SchemeEditing::ClassOfTool(int tool)
{
    for (const ToolClass &t : Tools)
        if (t.tool == tool)
            return QString::fromLatin1(t.className);
    return QString();
}

const QList<int> &SchemeEditing::FigureTools()
{
    static const QList<int> tools{ToolImage, ToolShape, ToolLabel};
    return tools;
}

const QList<int> &SchemeEditing::WidgetTools()
{
    static const QList<int> tools{ToolChannel1, ToolSensor1, ToolSwitch1, ToolLed1, ToolLed2,
                                  ToolFan1,     ToolSlider1, ToolSwitch2, ToolLed3};
    return tools;
}

bool SchemeEditing::IsFigureTool(int tool)
{
    return tool >= 0 && tool <= 99;
}

bool SchemeEditing::IsWidgetTool(int tool)
{
    return tool >= 100 && tool <= 199;
}

SchemeEditing::PaletteState SchemeEditing::Click(const PaletteState &before, int tool, bool nowDown)
{
    PaletteState after = before;
    // A button coming up clears the current tool and drops only that tool from Down.
    if (!nowDown) {
        after.CurrentTool = NoTool;
        after.Down.removeAll(tool);
        return after;
    }
    after.CurrentTool = tool;
    // One exclusive group per grid; the click couples the two.
    after.Down.clear();
    after.Down.append(tool);
    return after;
}

int SchemeEditing::CornerAt(int x, int y, int w, int h)
{
    // The left edge is tested before the right, so on a narrow control where x is near both, a
    // left corner wins. An x near the left with y near neither edge gives Move without the right
    // side being tried.
    if (near(x)) {
        if (near(y))
            return TopLeft;
        if (near(h - y))
            return BottomLeft;
    } else if (near(w - x)) {
        if (near(y))
            return TopRight;
        if (near(h - y))
            return BottomRight;
    }
    return Move;
}

bool SchemeEditing::CornerIsNwse(int corner)
{
    return corner == TopLeft || corner == BottomRight;
}

QRect SchemeEditing::Drag(const QRect &g, int corner, int dx, int dy)
{
    int left = g.x(), top = g.y(), width = g.width(), height = g.height();
    // TopLeft with dx 2 and dy 3 on (10, 10, 50×40) gives (12, 13, 48×37), so the opposite corner
    // stays put. An unknown corner leaves the rectangle as it was.
    switch (corner) {
    case Move:
        left += dx;
        top += dy;
        break;
    case TopLeft:
        left += dx;
        top += dy;
        width -= dx;
        height -= dy;
        break;
    case TopRight:
        top += dy;
        width += dx;
        height -= dy;
        break;
    case BottomRight:
        width += dx;
        height += dy;
        break;
    case BottomLeft:
        left += dx;
        width -= dx;
        height += dy;
        break;
    default:
        break;
    }
    return QRect(left, top, width, height);
}

QString SchemeEditing::NewPageName(const std::function<QString()> &prefix,
                                   const std::function<bool(const QString &)> &taken)
{
    // Returns at the first n that taken rejects: with "<prefix> 1" and "<prefix> 2" taken, the
    // third round returns "<prefix> 3".
    for (int n = 1;; ++n) {
        const QString name = prefix() + QLatin1Char(' ') + QString::number(n);
        if (!taken(name))
            return name;
    }
}

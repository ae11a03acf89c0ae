#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// The scheme editor's rules that need no widgets: palette tools, corner
// zones and drags, and default page names.
namespace SchemeEditing {

// Palette tools: 0..99 figures, 100..199 widgets; -1 none.
enum : int {
    NoTool = -1,
    ToolImage = 0, ToolShape = 1, ToolLabel = 2,
    ToolChannel1 = 100, ToolSensor1 = 101, ToolSwitch1 = 102, ToolLed1 = 103, ToolLed2 = 104,
    ToolFan1 = 105, ToolSlider1 = 106, ToolSwitch2 = 107, ToolLed3 = 108,
};
// The class a tool places; empty for any other code.
QString ClassOfTool(int tool);
// The tools in palette order: the figure group, then the widget group.
const QList<int> &FigureTools();
const QList<int> &WidgetTools();
bool IsFigureTool(int tool);
bool IsWidgetTool(int tool);

// What a palette click leaves down: the clicked tool when its button is now
// down, else none. The buttons of the other group all go up.
struct PaletteState
{
    int CurrentTool = NoTool;
    QList<int> Down; // tools whose buttons are down, at most one
};
PaletteState Click(const PaletteState &before, int tool, bool nowDown);

// Resize corners: 0 move, 1 top-left, 2 top-right, 3 bottom-right,
// 4 bottom-left.
enum : int { Move = 0, TopLeft = 1, TopRight = 2, BottomRight = 3, BottomLeft = 4 };
// The corner that a hover at (x, y) on a control of width w and height h
// picks: a coordinate is near an edge at 3..7 px from it.
int CornerAt(int x, int y, int w, int h);
// Whether the corner's cursor is the NW-SE one (top-left, bottom-right).
bool CornerIsNwse(int corner);
// The control's geometry after a drag step (dx, dy) with corner; no lower
// bound on the size.
QRect Drag(const QRect &geometry, int corner, int dx, int dy);

// The first free default page name: prefix (the language text, asked again
// for every n), a blank and n = 1, 2, ...; taken tells whether another page
// carries a name.
QString NewPageName(const std::function<QString()> &prefix, const std::function<bool(const QString &)> &taken);

} // namespace SchemeEditing

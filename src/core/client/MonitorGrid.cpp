/*
 * Works out the monitor's tile grid from a tile count and the column option, maps each tile index
 * to a row and column, and derives the frame's minimum size from the rows each placement needs.
 */
#include "MonitorGrid.h"

#include <algorithm>

MonitorGrid MonitorGrid::For(int count, int countCol)
{
    MonitorGrid grid;
    // Clamping keeps unsigned(count) small, so a negative count gives an empty single row.
    count = std::max(count, 0);
    if (unsigned(count) <= unsigned(countCol)) {
        grid.Columns = count;
        grid.Rows = 1;
    } else if (countCol != 0) {
        // A negative option compares as a huge number and took the first branch.
        grid.Columns = countCol;
        // Ceiling division: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows.
        grid.Rows = (count + countCol - 1) / countCol;
    } else {
        grid.Columns = 1;
        grid.Rows = 1;
    }
    return grid;
}

int MonitorGrid::RowOf(int index) const
{
    // Columns is 0 only for a grid built for no tiles; each index then gets a row of its own and
    // nothing divides by zero.
    return Columns > 0 ? index / Columns : index;
}

int MonitorGrid::ColumnOf(int index) const
{
    return Columns > 0 ? index % Columns : 0;
}

int MonitorGrid::RowsWith(int index) const
{
    return std::max(Rows, RowOf(index) + 1);
}

QSize MonitorGrid::MinimumSize(int count) const
{
    QSize minimum;
    const int width = Columns * TileMinWidth + Margin;
    for (int i = 0; i < count; ++i) {
        const int height = RowsWith(i) * TileMinHeight + Margin;
        // With 3 columns the width is 170, and the height grows 30 per row from 50, so the minimum
        // stops growing once the height reaches 3000.
        if (height < MinimumLimit && width < MinimumLimit)
            minimum = QSize(width, height);
        else if (height >= MinimumLimit)
            break; // rows only grow from here
    }
    return minimum;
}

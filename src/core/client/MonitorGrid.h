#pragma once

#include <QSize>

// Layout of the digital monitor's grid of tiles. Pure: the monitor frame
// lays its grid out by it and the tests check it as a table.
struct MonitorGrid
{
    // Smallest tile and the frame's margin around the grid, in pixels.
    static constexpr int TileMinWidth = 50;
    static constexpr int TileMinHeight = 30;
    static constexpr int Margin = 20;
    // A minimum size from this on is not set: the scroll box then squeezes.
    static constexpr int MinimumLimit = 3000;

    int Columns = 0;
    int Rows = 1;

    // The grid for count tiles and countCol columns (the option, compared as
    // an unsigned number): count <= countCol gives one row of count columns;
    // otherwise countCol columns and as many rows as needed; countCol 0 gives
    // one column and one row, and every further tile adds a row.
    static MonitorGrid For(int count, int countCol);

    // Row and column of tile index (cells fill row by row, left to right).
    int RowOf(int index) const;
    int ColumnOf(int index) const;
    // Rows the grid has once tile index is placed.
    int RowsWith(int index) const;

    // The frame's minimum size once count tiles are placed: the size of the
    // last placement whose height and width both stayed below MinimumLimit,
    // or an invalid size when none did.
    QSize MinimumSize(int count) const;
};

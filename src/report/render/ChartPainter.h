#pragma once

#include "ReportEngine.h"

#include <QImage>

#include <functional>

// Draws a prepared chart with QPainter alone, so the report's worker thread
// may draw it: title, value and time (or value) axes with ticks, labels and
// grid, one line per series, legend. X labels are dates and times in
// chart.TimeFormat when the data are times; the left axis is fixed when the
// template gives a range. scale is pixels per layout unit (1/96 inch) of the
// picture made. stop is asked every few thousand points (a year's chart
// holds millions): a null picture once it says stop.
QImage PaintChart(const PreparedChart &chart, double scale = 2.0, const std::function<bool()> &stop = {});

// Tick positions for an axis from lo to hi with about `most` ticks at most:
// steps of 1, 2 or 5 times a power of ten, every tick inside [lo, hi].
QList<double> ChartValueTicks(double lo, double hi, int most);
// Likewise for a time axis (the stored wall clock, LocalClock::ViewMSecs):
// steps of whole seconds, minutes, hours or days, falling on that clock's
// round times.
QList<double> ChartTimeTicks(double lo, double hi, int most);

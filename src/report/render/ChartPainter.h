#pragma once

#include "ReportEngine.h"

#include <QImage>

// Draws a prepared chart with Qt Charts: line series, X as date-time when the
// data are times, the left axis fixed when the template gives a range.
// scale is pixels per layout unit (1/96 inch) of the picture made.
QImage PaintChart(const PreparedChart &chart, double scale = 2.0);

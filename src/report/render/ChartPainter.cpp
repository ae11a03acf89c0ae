#include "ChartPainter.h"

#include "TemplateExpander.h"

#include <QChart>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <limits>

QImage PaintChart(const PreparedChart &chart, double scale)
{
    const QSizeF size(TemplateExpander::MmToLayout(chart.WidthMm), TemplateExpander::MmToLayout(chart.HeightMm));
    QGraphicsScene scene;
    auto *c = new QChart;  // owned by the scene
    scene.addItem(c);
    c->setAnimationOptions(QChart::NoAnimation);
    c->setTitle(chart.Title);
    c->setBackgroundRoundness(0);
    c->resize(size);
    // Axis numbers with the report language's decimal separator.
    c->setLocalizeNumbers(true);
    c->setLocale(chart.NumberLocale);
    QAbstractAxis *x = nullptr;
    if (chart.XIsTime) {
        auto *ax = new QDateTimeAxis;
        ax->setFormat(chart.TimeFormat);
        x = ax;
    } else {
        x = new QValueAxis;
    }
    auto *y = new QValueAxis;
    c->addAxis(x, Qt::AlignBottom);
    c->addAxis(y, Qt::AlignLeft);
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto &s : chart.SeriesList) {
        auto *line = new QLineSeries;
        line->setName(s.Title);
        line->append(s.Points);
        c->addSeries(line);  // the theme gives the colour; the width is ours
        QPen pen = line->pen();
        pen.setWidth(s.PenWidth);
        line->setPen(pen);
        line->attachAxis(x);
        line->attachAxis(y);
        for (const QPointF &p : s.Points) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    }
    if (minX <= maxX) {
        if (chart.XIsTime)
            static_cast<QDateTimeAxis *>(x)->setRange(QDateTime::fromMSecsSinceEpoch(qint64(minX)),
                                                      QDateTime::fromMSecsSinceEpoch(qint64(std::max(maxX, minX + 1000))));
        else
            static_cast<QValueAxis *>(x)->setRange(minX, std::max(maxX, minX + 1));
        if (chart.AxisAuto) {
            const double pad = maxY > minY ? (maxY - minY) * 0.05 : 1.0;
            y->setRange(minY - pad, maxY + pad);
        }
    }
    if (!chart.AxisAuto)
        y->setRange(chart.Minimum, chart.Maximum);
    c->legend()->setVisible(chart.SeriesList.size() > 0);
    c->legend()->setAlignment(Qt::AlignBottom);

    // The chart lays itself out on a posted event; no view runs one here.
    c->resize(size);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), size * scale), QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}

#pragma once

#include <QtGlobal>

#include <vector>

// Thins a stream of (time, value) rows to what a plot of a given width can
// show: the window is cut into equal time buckets and each keeps its first,
// lowest, highest and last row, so every spike and the line's course
// survive while at most four points per bucket are drawn. Rows may come in
// any order (the stored rows come newest first); rows outside the window
// are dropped. Memory is fixed by the bucket count, never by the rows.
class Decimator
{
public:
    struct Point
    {
        qint64 X = 0; // ms since the epoch
        double Y = 0;
    };

    Decimator(qint64 fromMs, qint64 toMs, int buckets);

    void Add(qint64 x, double y);
    // The kept points in time order (each once).
    std::vector<Point> Points() const;
    qint64 Rows() const { return m_rows; }
    int Buckets() const { return int(m_buckets.size()); }

private:
    struct Bucket
    {
        bool Used = false;
        Point First, Min, Max, Last;
    };
    qint64 m_from;
    qint64 m_to;
    double m_scale;
    std::vector<Bucket> m_buckets;
    qint64 m_rows = 0;
};

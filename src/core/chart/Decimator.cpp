/*
 * Thins samples into fixed time buckets and keeps each bucket's first, last, lowest and highest
 * point, so peaks survive at up to four points per bucket.
 */
#include "Decimator.h"

#include <algorithm>

Decimator::Decimator(qint64 fromMs, qint64 toMs, int buckets)
    : m_from(std::min(fromMs, toMs)), m_to(std::max(fromMs, toMs)), m_buckets(size_t(std::max(buckets, 1)))
{
    const qint64 span = std::max<qint64>(m_to - m_from, 1);
    m_scale = double(m_buckets.size()) / double(span);
}

void Decimator::Add(qint64 x, double y)
{
    if (x < m_from || x > m_to)
        return;
    ++m_rows;
    // m_scale is buckets per millisecond: 200 buckets over 0..1000 ms put 999 in bucket 199, and
    // 1000 computes 200, which is clamped.
    size_t i = size_t(double(x - m_from) * m_scale);
    if (i >= m_buckets.size())
        i = m_buckets.size() - 1;
    Bucket &b = m_buckets[i];
    const Point p{x, y};
    if (!b.Used) {
        b = {true, p, p, p, p};
        return;
    }
    if (x < b.First.X)
        b.First = p;
    if (x >= b.Last.X)
        b.Last = p;
    if (y < b.Min.Y)
        b.Min = p;
    if (y > b.Max.Y)
        b.Max = p;
}

std::vector<Decimator::Point> Decimator::Points() const
{
    std::vector<Point> out;
    out.reserve(m_buckets.size() * 4);
    for (const Bucket &b : m_buckets) {
        if (!b.Used)
            continue;
        Point four[4] = {b.First, b.Min, b.Max, b.Last};
        // Sorted by time for drawing; a point equal to the one just emitted is skipped, even
        // across buckets.
        std::stable_sort(four, four + 4, [](const Point &a, const Point &c) { return a.X < c.X; });
        for (int k = 0; k < 4; ++k)
            if (out.empty() || out.back().X != four[k].X || out.back().Y != four[k].Y)
                out.push_back(four[k]);
    }
    return out;
}

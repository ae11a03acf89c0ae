#pragma once

#include <QString>

class TLChannel;

// The common value-axis title over a set of channels: the quantity, with
// ", " and the unit when there is one, as long as every channel measures the
// same; empty as soon as one differs or has no quantity.
class AxisTitle
{
public:
    void Add(const QString &quantity, const QString &unit);
    void Add(const TLChannel &channel);
    QString Text() const { return m_title; }
    bool Mixed() const { return m_mixed; }

private:
    QString m_title;
    bool m_mixed = false;
};

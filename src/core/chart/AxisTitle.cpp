/*
 * Builds one shared axis label from successive quantity and unit pairs, and leaves it empty once
 * any pair differs or has no quantity.
 */
#include "AxisTitle.h"

#include "model/TLChannel.h"

void AxisTitle::Add(const QString &quantity, const QString &unit)
{
    const QString q = quantity.trimmed();
    // m_mixed never resets, so after one mismatch every later Add keeps the title empty.
    if (q.isEmpty() || m_mixed) {
        m_title.clear();
        m_mixed = true;
        return;
    }
    const QString u = unit.trimmed();
    const QString label = u.isEmpty() ? q : q + QStringLiteral(", ") + u;
    if (m_title.isEmpty())
        m_title = label;
    if (m_title != label) {
        m_title.clear();
        m_mixed = true;
    }
}

void AxisTitle::Add(const TLChannel &channel)
{
    Add(channel.GetQuantity(), channel.GetUnit());
}

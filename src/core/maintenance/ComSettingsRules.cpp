/*
 * Lists the baud rates a trial ComPortSettings accepts, and maps stop-bit and parity choices onto
 * the supported subset.
 */
#include "ComSettingsRules.h"

#include "model/lCP.h"

namespace ComSettingsRules {

QStringList OfferedBaudRates()
{
    QStringList offered;
    for (const QString &text : ComPortSettings::BaudRateTexts()) {
        if (text.compare(QLatin1String("Custom"), Qt::CaseInsensitive) == 0)
            continue;
        ComPortSettings probe;
        probe.BaudRate = text;
        // Parity stays None so that only the rate differs between probes.
        probe.Parity = QStringLiteral("None");
        if (probe.UnsupportedReason().isEmpty())
            offered << text;
    }
    return offered;
}

QString StopBits(const QString &chosen)
{
    return chosen == QLatin1String("1.5") ? QStringLiteral("2") : chosen;
}

QString Parity(const QString &chosen)
{
    const int index = ComPortSettings::ParityTexts().indexOf(chosen);
    // Texts past the first three become the first; an unknown text gives -1 and is returned
    // unchanged.
    return index > 2 ? ComPortSettings::ParityTexts().first() : chosen;
}

} // namespace ComSettingsRules

/*
 * Refills a port combo from TLDispatcher's current COM list while keeping the operator's choice,
 * typed or listed; the signal blocker stops the clearing and refilling from emitting change
 * notifications.
 */
#include "PortCombo.h"

#include "model/TLDispatcher.h"

#include <QComboBox>
#include <QSignalBlocker>

void PortCombo::Refill(QComboBox *combo)
{
    const QString chosen = combo->currentText();
    QStringList ports;
    TLDispatcher::EnumComPorts(ports);
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(ports);
    const int index = combo->findText(chosen);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (!chosen.isEmpty() && combo->isEditable())
        combo->setEditText(chosen);
    else
        combo->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

#pragma once

class QComboBox;

namespace PortCombo {

// Fills an editable port list with the COM names the program knows now
// (detected and mapped), keeping what the operator chose or typed, listed or
// not. An empty list with nothing typed chooses the first port.
void Refill(QComboBox *combo);

} // namespace PortCombo

#pragma once

#include "SchemeBinding.h"

#include <QString>

class QObject;
class Register;
class SchemeControl;
class TLDevice;

// The links of the nine widgets, by class: what unbinding, rebinding and the
// context menu's binding set on a widget. GUI thread.
namespace SchemeWidgetLinks {

// Not connected: ids -1, links null, names empty, the not-connected hint,
// and grey: the channel and sensor with text (shown as given, or kept when
// empty) in state greyState, the others state or position -1. keepItems: a
// multi-position switch or lamp keeps its buttons or labels.
void Unbind(SchemeControl *control, const QString &text, int greyState);

// The links of a rebinding (SchemeRebinder::Resolve) set on the widget, the
// display reset and the hint; a multi-position widget rebuilds its buttons
// or labels when the links carry them.
void Apply(SchemeControl *control, const WidgetLinks &links);

// Every link the widget holds set null (its names and ids stay), and a
// command not yet written dropped with them.
void ClearLinks(SchemeControl *control);

// The widget's bound device; null when none.
TLDevice *DeviceOf(const SchemeControl *control);

} // namespace SchemeWidgetLinks

/*
 * Sets, clears and reads the device links of the scheme widgets by testing the concrete class with
 * chains of qobject_cast. Unbind wipes ids, names and links, greys the display and sets the
 * not-connected hint. ClearLinks nulls only the link pointers and the pending-command flags. Apply
 * calls ClearLinks first, then resets the display by the links' reset kind and sets their hint,
 * and copies the link pointers in only when the links are bound. DeviceOf reads the Device field
 * the same way.
 */
#include "SchemeWidgetLinks.h"

#include "TZAV_Channel1.h"
#include "TZAV_Fan1.h"
#include "TZAV_Led1.h"
#include "TZAV_Led2.h"
#include "TZAV_Led3.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Slider1.h"
#include "TZAV_Switch1.h"
#include "TZAV_Switch2.h"

namespace {

// Resets the fields shared by the one-register widgets: the database ids to −1, the three link
// pointers to null and the three names to empty.
template <class W>
void clearRegisterWidget(W *w)
{
    w->DBID_DOM = -1;
    w->DBID_DEV = -1;
    w->RegID = -1;
    w->Domain = nullptr;
    w->Device = nullptr;
    w->Reg = nullptr;
    w->DomName.clear();
    w->DevName.clear();
    w->RegName.clear();
}

void rebuildItems(SchemeListPanel *w, const WidgetLinks &links)
{
    // Links that carry no item texts leave the current buttons or labels as they are.
    if (!links.HasItems)
        return;
    if (auto *s = qobject_cast<TZAV_Switch2 *>(w)) {
        // The order is count, then create, then texts. Each text is set by index over the items
        // just made, one per entry of ItemTexts.
        s->SetButtonCount(int(links.ItemTexts.size()));
        s->CreateButtons();
        for (int i = 0; i < links.ItemTexts.size(); ++i)
            s->SetButtonText(i, links.ItemTexts[i]);
    } else if (auto *l = qobject_cast<TZAV_Led3 *>(w)) {
        l->SetLabelCount(int(links.ItemTexts.size()));
        l->CreateLabels();
        for (int i = 0; i < links.ItemTexts.size(); ++i)
            l->SetLabelText(i, links.ItemTexts[i]);
    }
}

} // namespace

// A command the operator gave on the old links is dropped with them: it is
// never written to the register of a new binding, nor is the "no value" that
// the widget shows until it is read.
void SchemeWidgetLinks::ClearLinks(SchemeControl *c)
{
    if (auto *w = qobject_cast<TZAV_Channel1 *>(c)) {
        w->Domain = nullptr;
        w->Device = nullptr;
        w->Channel = nullptr;
    } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr, w->Reg = nullptr;
    } else if (auto *w = qobject_cast<TZAV_Switch1 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr, w->Reg = nullptr;
        w->Changed = false;
    } else if (auto *w = qobject_cast<TZAV_Led1 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr, w->Reg = nullptr;
    } else if (auto *w = qobject_cast<TZAV_Led2 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr, w->Reg = nullptr;
    } else if (auto *w = qobject_cast<SchemeListPanel *>(c)) {
        w->Domain = nullptr, w->Device = nullptr, w->Reg = nullptr;
        // Among list panels, only the multi-position switch carries a pending flag.
        if (auto *s = qobject_cast<TZAV_Switch2 *>(w))
            s->Changed = false;
    } else if (auto *w = qobject_cast<TZAV_Fan1 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr;
        w->RegState = w->RegStop = w->RegStart = nullptr;
        // Command is the fan's pending-button flag; clearing it drops a press that was not yet
        // written.
        w->Command = false;
    } else if (auto *w = qobject_cast<TZAV_Slider1 *>(c)) {
        w->Domain = nullptr, w->Device = nullptr;
        w->Reg = w->RegWrite = w->RegRead = nullptr;
        w->Changed = false;
    }
}

void SchemeWidgetLinks::Unbind(SchemeControl *c, const QString &text, int greyState)
{
    // Taken before the casts because the not-connected hint is chosen by class name.
    const QString cls = QString::fromLatin1(c->metaObject()->className());
    if (auto *w = qobject_cast<TZAV_Channel1 *>(c)) {
        w->DBID_DOM = w->DBID_DEV = w->DBID_CHN = -1;
        w->Domain = nullptr;
        w->Device = nullptr;
        w->Channel = nullptr;
        w->DomName.clear();
        w->DevName.clear();
        w->ChnName.clear();
        // The channel and sensor show the given text in greyState. Page unbinding passes "!!!"
        // with −1, and the menu's disconnect passes empty text with −2.
        w->SetValue(text, greyState);
    } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c)) {
        clearRegisterWidget(w);
        w->SetValue(text, greyState);
    } else if (auto *w = qobject_cast<TZAV_Switch1 *>(c)) {
        clearRegisterWidget(w);
        w->SetState(-1);
    } else if (auto *w = qobject_cast<TZAV_Led1 *>(c)) {
        clearRegisterWidget(w);
        w->SetState(-1);
    } else if (auto *w = qobject_cast<TZAV_Led2 *>(c)) {
        clearRegisterWidget(w);
        w->SetState(-1);
    } else if (auto *w = qobject_cast<SchemeListPanel *>(c)) {
        clearRegisterWidget(w);
        w->SetState(-1);
    } else if (auto *w = qobject_cast<TZAV_Fan1 *>(c)) {
        w->DBID_DOM = w->DBID_DEV = w->RegID_State = w->RegID_Stop = w->RegID_Start = -1;
        w->Domain = nullptr;
        w->Device = nullptr;
        w->RegState = w->RegStop = w->RegStart = nullptr;
        w->DomName.clear();
        w->DevName.clear();
        w->RegName.clear();
        w->SetStateState(-1);
        w->SetStateStop(-1);
        w->SetStateStart(-1);
    } else if (auto *w = qobject_cast<TZAV_Slider1 *>(c)) {
        // The slider resets its fields through InitComp rather than clearRegisterWidget, then
        // shows position −1.
        w->InitComp();
        w->SetPos(-1);
    } else {
        // A class that none of the branches knows is left untouched, hint included.
        return;
    }
    c->SetHint(SchemeHints::NotConnected(cls));
}

void SchemeWidgetLinks::Apply(SchemeControl *c, const WidgetLinks &l)
{
    // Clearing first means that links which are not bound still leave no old link or pending
    // command behind.
    ClearLinks(c);
    // The display reset comes first: the widget shows grey until the live
    // update reads it.
    switch (l.Reset) {
    case DisplayReset::Value65535:
        if (auto *w = qobject_cast<TZAV_Channel1 *>(c))
            w->SetValue(QString(), 65535);
        else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c))
            w->SetValue(QString(), 65535);
        break;
    case DisplayReset::StateMinus1:
        if (auto *w = qobject_cast<TZAV_Switch1 *>(c))
            w->SetState(-1);
        else if (auto *w = qobject_cast<TZAV_Led1 *>(c))
            w->SetState(-1);
        else if (auto *w = qobject_cast<TZAV_Led2 *>(c))
            w->SetState(-1);
        else if (auto *w = qobject_cast<SchemeListPanel *>(c))
            w->SetState(-1);
        break;
    case DisplayReset::PosMinus1:
        if (auto *w = qobject_cast<TZAV_Slider1 *>(c))
            w->SetPos(-1);
        break;
    case DisplayReset::None:
        break;
    }
    // The hint is set whether or not the links are bound.
    c->SetHint(l.Hint);
    if (!l.Bound)
        return;
    if (auto *w = qobject_cast<TZAV_Channel1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Channel = l.Channel;
    } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Reg = l.Reg;
    } else if (auto *w = qobject_cast<TZAV_Switch1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Reg = l.Reg;
    } else if (auto *w = qobject_cast<TZAV_Led1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Reg = l.Reg;
    } else if (auto *w = qobject_cast<TZAV_Led2 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Reg = l.Reg;
    } else if (auto *w = qobject_cast<SchemeListPanel *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device, w->Reg = l.Reg;
        // Items are rebuilt only for a bound list panel.
        rebuildItems(w, l);
    } else if (auto *w = qobject_cast<TZAV_Fan1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device;
        // The fan takes its three registers (state, stop, start) from the links.
        w->RegState = l.RegState, w->RegStop = l.RegStop, w->RegStart = l.RegStart;
    } else if (auto *w = qobject_cast<TZAV_Slider1 *>(c)) {
        w->Domain = l.Domain, w->Device = l.Device;
        // The slider takes its single register and its write and read pair; BuildPlan prefers the
        // single one.
        w->Reg = l.Reg, w->RegWrite = l.RegWrite, w->RegRead = l.RegRead;
    }
}

// Returns the Device field of the eight classes tested; any other class gives null, and so does a
// widget whose links were cleared.
TLDevice *SchemeWidgetLinks::DeviceOf(const SchemeControl *c)
{
    if (auto *w = qobject_cast<const TZAV_Channel1 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Sensor1 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Switch1 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Led1 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Led2 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const SchemeListPanel *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Fan1 *>(c))
        return w->Device;
    if (auto *w = qobject_cast<const TZAV_Slider1 *>(c))
        return w->Device;
    return nullptr;
}

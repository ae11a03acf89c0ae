#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QObject;
class Register;
class TLChannel;
class TLDevice;
class TLDispatcher;
class TLDomain;

// What a scheme widget stores of its binding (its published names and
// register addresses), as rebinding reads it.
struct WidgetNames
{
    QString ClassName;
    QString DomName;
    QString DevName;
    QString ThirdName; // ChnName of a channel widget, RegName of the others
    int RegID = -1;    // single-register widgets and the slider
    int RegID_State = -1, RegID_Stop = -1, RegID_Start = -1; // fan
    int RegWR = -1, RegRD = -1; // slider pair

    // Read from a control's Qt properties by the stored names of its class
    // (SchemeClasses): DomName, DevName, ChnName or RegName, RegID, RegID_State,
    // RegID_Stop, RegID_Start, RegWR, RegRD; what the class lacks stays empty
    // or -1.
    static WidgetNames FromControl(const QObject &control, const QString &className);
};

// How a widget's display is reset before it binds.
enum class DisplayReset {
    None,        // the fan keeps its look
    Value65535,  // channel and sensor: SetValue(text, 65535), grey
    StateMinus1, // switches and lamps: SetState(-1), grey
    PosMinus1,   // slider: SetPos(-1), grey
};

// The links a widget gets from rebinding, its hint and its display reset.
// Not bound: every link null and the not-connected hint.
struct WidgetLinks
{
    bool Bound = false;
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    TLChannel *Channel = nullptr;
    Register *Reg = nullptr;      // single-register widgets; the slider's single register
    Register *RegState = nullptr; // fan
    Register *RegStop = nullptr;
    Register *RegStart = nullptr;
    Register *RegWrite = nullptr; // slider pair
    Register *RegRead = nullptr;
    // TZAV_Switch2 and TZAV_Led3: one button or label per named value of the
    // register, in list order; HasItems says to rebuild them.
    bool HasItems = false;
    QStringList ItemTexts;
    DisplayReset Reset = DisplayReset::None;
    QString Hint;
};

// Rebinding a loaded widget by name over the live network: the devices of
// TLDispatcher::Devices in load order whose domain name (its domain's, else
// its own copy DomainName) equals DomName and whose tree label (NAME_SHORT)
// equals DevName, exactly. Every matching
// device binds in turn, so the last one holds the links; every register bound
// on the way gets its Register::BoundDevice. Stored names and ids are never
// changed. A fan binds only when its device has all three registers.
namespace SchemeRebinder {

DisplayReset ResetOf(const QString &className);
// Only for the nine widget classes; anything else gives an unbound result
// with an empty hint and no reset.
WidgetLinks Resolve(const WidgetNames &names, const TLDispatcher &dispatcher);

} // namespace SchemeRebinder

// The hints of the scheme widgets, for rebinding and for the context menu's
// binding: texts of the language section TSchemeFrame with their built-in
// Russian defaults.
namespace SchemeHints {

// The language text a disconnected or unbound widget shows; empty for a
// class that is not a widget.
QString NotConnected(const QString &className);

// Form A (channel widget; the same after a menu binding).
QString Channel(const QString &dom, const QString &dev, const QString &chn);
// Form B after rebinding: no blank before the line feeds, nothing after the number.
QString Register(const QString &dom, const QString &dev, const QString &name, int regId);
// The single-register hint of a menu binding: a blank before each line feed.
QString RegisterMenu(const QString &dom, const QString &dev, const QString &name, int regId);
// Form C (fan), after rebinding and after a menu binding.
QString Fan(const QString &dom, const QString &dev, const QString &name, int state, int stop, int start);
// Form D (slider): its single register, or its pair.
QString SliderSingle(const QString &dom, const QString &dev, const QString &name, int regId);
QString SliderPair(const QString &dom, const QString &dev, const QString &name, int write, int read);

} // namespace SchemeHints

// The texts a control placed from the palette shows, in the interface
// language: language texts of section TSchemeFrame whose built-in defaults are
// the texts its constructor gives (the label's "Label", the captions
// "Caption", "OFF", "state" and the like). Loaded pages keep what they store.
namespace SchemeNewTexts {

struct Text
{
    const char *property; // the control's Qt property
    QString text;         // in the interface language
    QString builtIn;      // the constructor's: a text equal to it is left unset
};

// The text properties of a new control of className, in the order to set
// them: a two-position switch takes its on caption before its off one and
// so stays off. A slider shows "Caption" with its CaptionText empty (left
// out of the page file): it is set only where the language says otherwise.
std::vector<Text> Properties(const QString &className);
// Lamp label i (from 0) of a new multi-position lamp panel: "label 1", ...
QString LampLabel(int index);
// What an unbound sensor with no value shows, dimmed, so that a new one is
// no blank box.
QString SensorPlaceholder();

} // namespace SchemeNewTexts

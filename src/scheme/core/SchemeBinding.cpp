/*
 * Connects scheme widgets to the live network and supplies their texts. FromControl reads a
 * control's stored names and register ids into WidgetNames. Resolve walks the dispatcher's
 * devices, finds matching channels or registers through each device's description model, sets
 * Register::BoundDevice on every register it uses, and returns the links with a reset and a hint.
 * The hint builders and the new-control texts take language texts from section TSchemeFrame,
 * falling back to built-in defaults.
 */
#include "SchemeBinding.h"

#include "Globals.h"
#include "RegisterList.h"
#include "SchemeClasses.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "values/AlarmMessages.h"

#include <QObject>

namespace {

// Every language lookup in this file uses this section.
const QString Section = QStringLiteral("TSchemeFrame");

// def is passed to LangText as the built-in default for key.
QString L(const char *key, const char *def)
{
    return LangText(Section, QLatin1String(key), QString::fromUtf8(def));
}

// " Label value": one line of a hint.
QString line(const char *key, const char *def, const QString &value)
{
    // A hint line is a blank, the label, a blank, then the value. With the default text,
    // line("MsgDomain", "Домен:", "Net") gives " Домен: Net".
    return QLatin1Char(' ') + L(key, def) + QLatin1Char(' ') + value;
}

// Produces the domain, device and name lines, each followed by sep. Rebinding's register hint
// passes "\n"; the menu and other forms pass BlankBreak.
QString head(const QString &dom, const QString &dev, const QString &name, const QString &sep)
{
    return line("MsgDomain", "Домен:", dom) + sep + line("MsgDevice", "Прибор:", dev) + sep
           + line("MsgRegName", "Имя:", name) + sep;
}

const QString BlankBreak = QStringLiteral(" \n");

bool isWidget(const QString &c)
{
    return c == QLatin1String("TZAV_Channel1") || !RegisterList::KindOf(c).isEmpty();
}

// Null when the device has no description model or the model has no register with that id.
Register *find(const TLDevice &device, int address)
{
    const DDevice *d = device.GetDescriptionModel();
    return d ? d->FindRegisterByRegId(address) : nullptr;
}

WidgetLinks linked(TLDevice *device, TLChannel *channel = nullptr)
{
    // Only Bound, Domain, Device and Channel are set. Reset and Hint stay at their defaults, so
    // callers set them after calling this.
    WidgetLinks l;
    l.Bound = true;
    l.Domain = device->Domain;
    l.Device = device;
    l.Channel = channel;
    return l;
}

void bindRegister(Register *reg, TLDevice *device)
{
    // This change to the shared register outlives the returned links, even if a later device
    // replaces them.
    reg->BoundDevice = device;
}

} // namespace

WidgetNames WidgetNames::FromControl(const QObject &control, const QString &className)
{
    WidgetNames n;
    n.ClassName = className;
    const ClassSpec *cls = SchemeClasses::Find(className);
    if (!cls)
        return n;
    // A property is read only if the class table lists it. For an unknown class, only ClassName is
    // filled.
    auto text = [&](const char *path) {
        return cls->find(QLatin1String(path)) ? control.property(path).toString() : QString();
    };
    // The result is -1 when the class lacks the path or the value does not convert, so "12" gives
    // 12 and "abc" gives -1.
    auto number = [&](const char *path) {
        bool ok = false;
        const int v = control.property(path).toInt(&ok);
        return cls->find(QLatin1String(path)) && ok ? v : -1;
    };
    n.DomName = text("DomName");
    n.DevName = text("DevName");
    n.ThirdName = className == QLatin1String("TZAV_Channel1") ? text("ChnName") : text("RegName");
    n.RegID = number("RegID");
    n.RegID_State = number("RegID_State");
    n.RegID_Stop = number("RegID_Stop");
    n.RegID_Start = number("RegID_Start");
    n.RegWR = number("RegWR");
    n.RegRD = number("RegRD");
    return n;
}

// ------------------------------------------------------------------- hints

QString SchemeHints::NotConnected(const QString &c)
{
    if (c == QLatin1String("TZAV_Channel1"))
        return L("MsgChannelNotConnected", "Не подключен канал!");
    if (c == QLatin1String("TZAV_Sensor1"))
        return L("MsgSensorNotConnected", "Не подключен датчик!");
    if (c == QLatin1String("TZAV_Switch1") || c == QLatin1String("TZAV_Switch2"))
        return L("MsgSwitchNotConnected", "Не подключен переключатель!");
    if (c == QLatin1String("TZAV_Led1") || c == QLatin1String("TZAV_Led2") || c == QLatin1String("TZAV_Led3"))
        return L("MsgLedNotConnected", "Не подключен светодиод!");
    if (c == QLatin1String("TZAV_Fan1"))
        return L("MsgFanNotConnected", "Не подключен вентилятор!");
    if (c == QLatin1String("TZAV_Slider1"))
        return L("MsgSliderNotConnected", "Не подключен ползунок!");
    return QString();
}

QString SchemeHints::Channel(const QString &dom, const QString &dev, const QString &chn)
{
    // Unlike the register forms, the channel hint ends with a blank after the channel name.
    return line("MsgDomain", "Домен:", dom) + BlankBreak + line("MsgDevice", "Прибор:", dev) + BlankBreak
           + line("MsgChannel", "Канал:", chn) + QLatin1Char(' ');
}

QString SchemeHints::Register(const QString &dom, const QString &dev, const QString &name, int regId)
{
    // Rebinding's form uses bare line feeds and nothing after the number. RegisterMenu differs
    // only in its separators.
    return head(dom, dev, name, QStringLiteral("\n")) + line("MsgRegister", "Регистр:", QString::number(regId));
}

QString SchemeHints::RegisterMenu(const QString &dom, const QString &dev, const QString &name, int regId)
{
    return head(dom, dev, name, BlankBreak) + line("MsgRegister", "Регистр:", QString::number(regId));
}

QString SchemeHints::Fan(const QString &dom, const QString &dev, const QString &name, int state, int stop, int start)
{
    // With default texts, state 5, stop 6 and start 7 end in " Регистры: 5,6,7 ", including the
    // trailing blank.
    return head(dom, dev, name, BlankBreak)
           + line("MsgRegisters", "Регистры:", QStringLiteral("%1,%2,%3").arg(state).arg(stop).arg(start))
           + QLatin1Char(' ');
}

QString SchemeHints::SliderSingle(const QString &dom, const QString &dev, const QString &name, int regId)
{
    return head(dom, dev, name, BlankBreak) + line("MsgRegister", "Регистр:", QString::number(regId))
           + QLatin1Char(' ');
}

QString SchemeHints::SliderPair(const QString &dom, const QString &dev, const QString &name, int write, int read)
{
    return head(dom, dev, name, BlankBreak)
           + line("MsgRegisters", "Регистры:", QStringLiteral("%1,%2").arg(write).arg(read)) + QLatin1Char(' ');
}

// --------------------------------------------------------------- rebinding

DisplayReset SchemeRebinder::ResetOf(const QString &c)
{
    if (c == QLatin1String("TZAV_Channel1") || c == QLatin1String("TZAV_Sensor1"))
        return DisplayReset::Value65535;
    if (c == QLatin1String("TZAV_Slider1"))
        return DisplayReset::PosMinus1;
    // Non-widget classes fall here before the last case. That leaves the switches and lamps for
    // StateMinus1.
    if (c == QLatin1String("TZAV_Fan1") || !isWidget(c))
        return DisplayReset::None;
    return DisplayReset::StateMinus1;
}

WidgetLinks SchemeRebinder::Resolve(const WidgetNames &n, const TLDispatcher &dispatcher)
{
    WidgetLinks out;
    const QString &c = n.ClassName;
    // Returns an unbound result with an empty hint and reset None.
    if (!isWidget(c))
        return out;
    // These are set before the name check, so a widget with any empty name still greys out and
    // shows the not-connected hint.
    out.Reset = ResetOf(c);
    out.Hint = SchemeHints::NotConnected(c);
    if (n.DomName.isEmpty() || n.DevName.isEmpty() || n.ThirdName.isEmpty())
        return out;

    // The multi-position switch and lamp panel also receive the register's value list.
    const bool items = c == QLatin1String("TZAV_Switch2") || c == QLatin1String("TZAV_Led3");
    // There is no break after a match. A later matching device overwrites the links, while a later
    // one that lacks the registers is skipped and keeps the earlier links.
    for (int i = 0; i < dispatcher.GetDeviceCount(); ++i) {
        TLDevice *device = dispatcher.GetDevice(i);
        if (!device || AlarmMessages::DomainName(*device) != n.DomName || device->NAME_SHORT != n.DevName)
            continue;

        if (c == QLatin1String("TZAV_Channel1")) {
            const DDevice *d = device->GetDescriptionModel();
            // Channels are counted by the description model. A device without a model offers none,
            // and within a device the first channel with that name wins.
            const int channels = d ? d->GetChannelSetCount() : 0;
            for (int j = 0; j < channels; ++j) {
                TLChannel *ch = device->GetChannel(j);
                if (ch && ch->GetName() == n.ThirdName) {
                    out = linked(device, ch);
                    // linked() left Reset and Hint at defaults, so they are set again.
                    out.Reset = ResetOf(c);
                    out.Hint = SchemeHints::Channel(n.DomName, n.DevName, n.ThirdName);
                    break;
                }
            }
        } else if (c == QLatin1String("TZAV_Fan1")) {
            ::Register *state = find(*device, n.RegID_State);
            ::Register *stop = find(*device, n.RegID_Stop);
            ::Register *start = find(*device, n.RegID_Start);
            // If any of the three registers is missing, none are bound and any earlier result
            // stays.
            if (!state || !stop || !start)
                continue;
            for (::Register *r : {state, stop, start})
                bindRegister(r, device);
            out = linked(device);
            out.RegState = state;
            out.RegStop = stop;
            out.RegStart = start;
            out.Reset = ResetOf(c);
            out.Hint = SchemeHints::Fan(n.DomName, n.DevName, n.ThirdName, n.RegID_State, n.RegID_Stop, n.RegID_Start);
        } else if (c == QLatin1String("TZAV_Slider1")) {
            ::Register *single = find(*device, n.RegID);
            ::Register *write = find(*device, n.RegWR);
            ::Register *read = find(*device, n.RegRD);
            // The single register takes precedence. The write/read pair is used only when RegID
            // does not resolve, and it needs both registers.
            if (single) {
                bindRegister(single, device);
                out = linked(device);
                out.Reg = single;
                out.Hint = SchemeHints::SliderSingle(n.DomName, n.DevName, n.ThirdName, n.RegID);
            } else if (write && read) {
                bindRegister(write, device);
                bindRegister(read, device);
                out = linked(device);
                out.RegWrite = write;
                out.RegRead = read;
                out.Hint = SchemeHints::SliderPair(n.DomName, n.DevName, n.ThirdName, n.RegWR, n.RegRD);
            } else {
                continue;
            }
            // Both slider branches reach here, so each gets the PosMinus1 reset.
            out.Reset = ResetOf(c);
        } else {
            ::Register *reg = find(*device, n.RegID);
            // A device without that register is skipped. An earlier match, if any, stays.
            if (!reg)
                continue;
            bindRegister(reg, device);
            out = linked(device);
            out.Reg = reg;
            out.Reset = ResetOf(c);
            out.Hint = SchemeHints::Register(n.DomName, n.DevName, n.ThirdName, n.RegID);
            if (items) {
                // One button or label per named value, however many.
                out.HasItems = true;
                // A register with an empty value list still sets HasItems, with ItemTexts empty.
                for (int i = 0; i < reg->GetListCount(); ++i)
                    out.ItemTexts << reg->GetListItem(i)->description;
            }
        }
    }
    return out;
}

// ------------------------------------------------------- new controls' texts

std::vector<SchemeNewTexts::Text> SchemeNewTexts::Properties(const QString &c)
{
    // Keeps the untranslated default in builtIn, so callers can tell whether the language changed
    // the text.
    const auto t = [](const char *property, const char *key, const char *builtIn) {
        return Text{property, L(key, builtIn), QString::fromUtf8(builtIn)};
    };
    // TRzLabel is not a bindable widget but still gets a caption.
    if (c == QLatin1String("TRzLabel"))
        return {t("Caption", "MsgNewLabelCaption", "Label")};
    if (c == QLatin1String("TZAV_Channel1"))
        return {t("CaptionText", "MsgNewChannelCaption", "Cap")};
    if (c == QLatin1String("TZAV_Switch1"))
        return {t("CaptionText", "MsgNewCaption", "Caption"), t("ButtonCaptionOn", "MsgNewSwitchOn", "ON"),
                t("ButtonCaptionOff", "MsgNewSwitchOff", "OFF")};
    if (c == QLatin1String("TZAV_Switch2") || c == QLatin1String("TZAV_Led3") || c == QLatin1String("TZAV_Slider1"))
        return {t("CaptionText", "MsgNewCaption", "Caption")};
    if (c == QLatin1String("TZAV_Led1"))
        return {t("Caption", "MsgNewLedCaption", "LED")};
    if (c == QLatin1String("TZAV_Fan1"))
        return {t("StateCaption", "MsgNewFanState", "state"), t("StopCaption", "MsgNewFanStop", "stop"),
                t("StartCaption", "MsgNewFanStart", "start")};
    // Other classes get no texts.
    return {};
}

QString SchemeNewTexts::LampLabel(int index)
{
    // The index counts from 0 but is shown from 1: index 0 gives "label 1" with the default text.
    return L("MsgNewLampLabel", "label") + QLatin1Char(' ') + QString::number(index + 1);
}

QString SchemeNewTexts::SensorPlaceholder()
{
    return L("MsgSensorPlaceholder", "Датчик");
}

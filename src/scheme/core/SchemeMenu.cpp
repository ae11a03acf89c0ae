/*
 * Builds the context-menu model of a scheme control and turns a chosen channel or register entry
 * back into a binding. Build lays out the fixed commands, then, for widgets, a tree of domains,
 * the dispatcher's devices matched to each by domain name, and under each device either its
 * channels or the register-list entries whose registers its description holds. Each register entry
 * stores a Point, and the entry's code is that Point's index in Model::points. BindRegister reads
 * the list section again from the Point and checks the registers again before binding, so a list
 * changed since the menu was built can yield no binding. findReg serves both the filter and the
 * binding, so both judge a register the same way.
 */
#include "SchemeMenu.h"

#include "RegisterList.h"
#include "SchemeClasses.h"

#include "Globals.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"

#include <QFileInfo>

namespace {

// Captions are looked up by key in the TSchemeFrame section, and def is passed as the default
// text.
QString L(const char *key, const char *def)
{
    return LangText(QStringLiteral("TSchemeFrame"), QLatin1String(key), QString::fromUtf8(def));
}

SchemeMenu::Item command(int code, const QString &caption)
{
    SchemeMenu::Item i;
    i.kind = SchemeMenu::Item::Kind::Command;
    i.code = code;
    i.caption = caption;
    return i;
}

// Null when the device, its description model or the register is missing, or when address is
// negative; an address of -1 therefore never finds a register.
Register *findReg(const TLDevice *device, int address)
{
    const DDevice *d = device ? device->GetDescriptionModel() : nullptr;
    return d && address >= 0 ? d->FindRegisterByRegId(address) : nullptr;
}

// Whether the device's description has every register an entry names.
bool entryUsable(const QString &kind, const RegisterListEntry &e, const TLDevice *device)
{
    // A fan entry needs all three of its state, stop and start registers.
    if (kind == QLatin1String("fan"))
        return findReg(device, e.PortState) && findReg(device, e.PortStop) && findReg(device, e.PortStart);
    if (kind == QLatin1String("slider")) {
        // A slider with a single Port uses that register; with Port -1 it needs both the write and
        // the read register.
        if (e.Port != -1)
            return findReg(device, e.Port) != nullptr;
        return findReg(device, e.PortWR) && findReg(device, e.PortRD);
    }
    // Any other kind, an empty one included, needs only Port.
    return findReg(device, e.Port) != nullptr;
}

} // namespace

SchemeMenu::Model SchemeMenu::Build(const QString &className, const WidgetNames &names, const TLDomain *root,
                                    const TLDispatcher &dispatcher)
{
    Model m;
    // An unknown class has no spec and counts as a non-widget: it gets Remove, Duplicate, a
    // separator and the two stacking commands, with no Disconnect and no domains.
    const ClassSpec *info = SchemeClasses::Find(className);
    const bool widget = info && info->isWidget;
    if (widget)
        m.items.push_back(command(Disconnect, L("MsgDisconnect", "Отсоединить")));
    m.items.push_back(command(Remove, L("MsgRemove", "Удалить")));
    m.items.push_back(command(Duplicate, L("MsgDuplicate", "Дублировать")));
    Item sep;
    sep.kind = Item::Kind::Separator;
    m.items.push_back(sep);
    m.items.push_back(command(BringToFront, L("MsgBringToFront", "На передний план")));
    m.items.push_back(command(SendToBack, L("MsgSendToBack", "На задний план")));
    if (!widget)
        return m;
    // The separator item is copied again here. A widget with no root ends with this separator and
    // has no domain tree.
    m.items.push_back(sep);
    if (!root)
        return m;

    // Only TZAV_Channel1 lists channels; every other widget class lists register entries of the
    // kind RegisterList gives for it.
    const bool channels = className == QLatin1String("TZAV_Channel1");
    const QString kind = RegisterList::KindOf(className);
    // A domain item is pushed even when none of its devices match, so an empty domain still
    // appears.
    for (int di = 0; di < root->GetDomainCount(); ++di) {
        TLDomain *domain = root->GetDomain(di);
        if (!domain)
            continue;
        Item d;
        d.kind = Item::Kind::Domain;
        d.caption = domain->GetName();
        for (int vi = 0; vi < dispatcher.GetDeviceCount(); ++vi) {
            TLDevice *device = dispatcher.GetDevice(vi);
            // By domain name, as rebinding matches: a device is listed under
            // every domain of its domain's name.
            const QString domainName = device ? (device->Domain ? device->Domain->GetName() : device->DomainName)
                                              : QString();
            // A device without a Domain object is matched by its stored DomainName; null devices
            // are skipped.
            if (!device || domainName != domain->GetName())
                continue;
            Item v;
            v.kind = Item::Kind::Device;
            // For example, NAME_SHORT "K1" with factory id 7 gives the caption "K1 (7)".
            v.caption = device->NAME_SHORT + QStringLiteral(" (") + QString::number(uint(device->GetFactoryId())) +
                        QLatin1Char(')');
            // The check needs both the domain and the device names to match. A checked channel or
            // register also checks its device and its domain.
            const bool deviceMatch = names.DomName == domain->GetName() && names.DevName == device->NAME_SHORT;
            if (channels) {
                const DDevice *desc = device->GetDescriptionModel();
                // The number of channels comes from the description's channel set count, and
                // indices with no channel object are skipped.
                const int n = desc ? desc->GetChannelSetCount() : 0;
                for (int k = 0; k < n; ++k) {
                    TLChannel *h = device->GetChannel(k);
                    if (!h)
                        continue;
                    Item c;
                    c.kind = Item::Kind::Channel;
                    c.channel = h;
                    c.caption = h->GetName() + QStringLiteral(" (") + QString::number(h->DEV_CHANNEL) + QLatin1Char(')');
                    c.checked = deviceMatch && names.ThirdName == h->GetName();
                    if (c.checked)
                        v.checked = d.checked = true;
                    v.children.push_back(std::move(c));
                }
            } else {
                // With no list file for the factory id, the device is still listed but has no
                // entries.
                const QString file = RegisterList::FilePath(device->GetFactoryId());
                if (!file.isEmpty()) {
                    for (const RegisterListEntry &e : RegisterList::Read(file, kind)) {
                        if (!entryUsable(kind, e, device))
                            continue;
                        Item r;
                        r.kind = Item::Kind::Register;
                        // The code is taken before the push, so it equals the index this entry's
                        // Point gets. The Point keeps the file and section that BindRegister reads
                        // again.
                        r.code = int(m.points.size());
                        r.caption = e.MenuCaption();
                        r.checked = deviceMatch && names.ThirdName == e.Name;
                        if (r.checked)
                            v.checked = d.checked = true;
                        m.points.push_back(Point{file, e.Section, domain, device});
                        v.children.push_back(std::move(r));
                    }
                }
            }
            d.children.push_back(std::move(v));
        }
        m.items.push_back(std::move(d));
    }
    return m;
}

// With no domain, DomName is empty and DBID_DOM is -1; the hint is built from the three names.
std::optional<SchemeMenu::Binding> SchemeMenu::BindChannel(TLChannel *channel)
{
    TLDevice *device = channel ? channel->GetDevice() : nullptr;
    if (!device)
        return std::nullopt;
    TLDomain *domain = device->GetDomain();
    Binding b;
    b.DomName = domain ? domain->GetName() : QString();
    b.DevName = device->NAME_SHORT;
    b.ThirdName = channel->GetName();
    b.DBID_DOM = domain ? domain->DOMAIN_IDX : -1;
    b.DBID_DEV = device->DEVICE_IDX;
    b.DBID_CHN = channel->CHANNEL_ID;
    b.Links.Bound = true;
    b.Links.Domain = domain;
    b.Links.Device = device;
    b.Links.Channel = channel;
    b.Links.Hint = SchemeHints::Channel(b.DomName, b.DevName, b.ThirdName);
    return b;
}

std::optional<SchemeMenu::Binding> SchemeMenu::BindRegister(const QString &className, const Point &point)
{
    // A class with no register-list kind binds nothing.
    const QString kind = RegisterList::KindOf(className);
    if (kind.isEmpty() || !point.Device)
        return std::nullopt;
    const std::optional<RegisterListEntry> e = RegisterList::ReadSection(point.ListFile, point.RegIndex);
    if (!e)
        return std::nullopt;
    TLDevice *device = point.Device;
    TLDomain *domain = point.Domain;
    Binding b;
    b.DomName = domain ? domain->GetName() : QString();
    b.DevName = device->NAME_SHORT;
    b.ThirdName = e->Name;
    b.DBID_DOM = domain ? domain->DOMAIN_IDX : -1;
    b.DBID_DEV = device->DEVICE_IDX;
    b.Links.Domain = domain;
    b.Links.Device = device;
    // Sets BoundDevice on the register it finds. Each branch calls it only after every needed
    // register has been found, so an entry that fails leaves no register marked.
    auto bind = [device](int address) {
        Register *r = findReg(device, address);
        if (r)
            r->BoundDevice = device;
        return r;
    };
    if (kind == QLatin1String("fan")) {
        Register *s = findReg(device, e->PortState), *p = findReg(device, e->PortStop), *t = findReg(device, e->PortStart);
        if (!s || !p || !t)
            return std::nullopt;
        b.Links.RegState = bind(e->PortState);
        b.Links.RegStop = bind(e->PortStop);
        b.Links.RegStart = bind(e->PortStart);
        b.RegID_State = s->REG_ID, b.RegID_Stop = p->REG_ID, b.RegID_Start = t->REG_ID;
        b.Links.Hint = SchemeHints::Fan(b.DomName, b.DevName, e->Name, e->PortState, e->PortStop, e->PortStart);
    } else if (kind == QLatin1String("slider")) {
        if (e->Port != -1) {
            Register *r = findReg(device, e->Port);
            if (!r)
                return std::nullopt;
            b.Links.Reg = bind(e->Port);
            b.RegID = r->REG_ID;
            b.Links.Hint = SchemeHints::SliderSingle(b.DomName, b.DevName, e->Name, e->Port);
        } else {
            Register *w = findReg(device, e->PortWR), *r = findReg(device, e->PortRD);
            if (e->PortWR == -1 || e->PortRD == -1 || !w || !r)
                return std::nullopt;
            b.Links.RegWrite = bind(e->PortWR);
            b.Links.RegRead = bind(e->PortRD);
            b.RegWR = w->REG_ID, b.RegRD = r->REG_ID;
            b.Links.Hint = SchemeHints::SliderPair(b.DomName, b.DevName, e->Name, e->PortWR, e->PortRD);
        }
    } else {
        Register *r = findReg(device, e->Port);
        if (!r)
            return std::nullopt;
        b.Links.Reg = bind(e->Port);
        b.RegID = r->REG_ID;
        b.Links.Hint = SchemeHints::RegisterMenu(b.DomName, b.DevName, e->Name, r->REG_ID);
        // These two classes take the entry name as their caption and get the register's list-item
        // descriptions as item texts, in list order, with null items skipped.
        if (className == QLatin1String("TZAV_Switch2") || className == QLatin1String("TZAV_Led3")) {
            b.SetsCaption = true;
            b.Links.HasItems = true;
            for (int i = 0; i < r->GetListCount(); ++i)
                if (const ValItem *item = r->GetListItem(i))
                    b.Links.ItemTexts.append(item->description);
        }
    }
    // Bound is set only once every register the kind needs has been resolved.
    b.Links.Bound = true;
    return b;
}

/*
 * Runs scheme update plans over device links. ConnectionOf derives a target for a COM or Ethernet
 * device, ReadOf sizes the read of a register, WordsOf encodes its write, and DoRead and DoWrite
 * exchange through a link. Run does all of a plan's writes first, in job order, then groups the
 * reads by target and by address and count, so that each distinct read goes out once and its
 * result and words are copied to the others. Links keeps one DeviceLink per distinct target across
 * runs, and after each completed Run it drops those not looked up since the previous drop.
 */
#include "SchemeUpdateJobs.h"

#include "device/ParamCodec.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/lCP.h"

#include <QStringEncoder>

#include <algorithm>

namespace {

// Tries is passed to every exchange. A read is capped at 125 words, and a written string at 255
// characters.
constexpr int Tries = 2;
constexpr int MaxReadCount = 125;
constexpr int MaxStringChars = 255;

// PortError maps to NoConnection; any other result that is not Ok maps to Failed.
int resultOf(IModbusLink::Result r)
{
    switch (r) {
    case IModbusLink::Result::Ok:
        return SchemeUpdate::Done;
    case IModbusLink::Result::PortError:
        return SchemeUpdate::NoConnection;
    default:
        return SchemeUpdate::Failed;
    }
}

} // namespace

SchemeUpdate::Connection SchemeUpdate::ConnectionOf(RunContext &run, TLDevice *device, const QString &settingsFile)
{
    Connection c;
    // A null device, or one that is neither COM nor Ethernet, gets a default Connection that is
    // not marked usable.
    if (!device)
        return c;
    const TLDevice::Kind kind = device->GetKind();
    if (kind != TLDevice::Kind::Com && kind != TLDevice::Kind::Ethernet)
        return c;
    c.Target = DeviceLink::TargetFor(run, device, settingsFile);
    // The scheme keeps a serial port it opened; a failed exchange still
    // closes it, so that a late answer cannot pass for the next one.
    c.Target.keepPortOpen = true;
    // Only COM1..COM255 have a slot; the link refuses unusable port settings
    // (parity M or S, a baud rate Linux lacks) when it opens.
    c.Usable = kind == TLDevice::Kind::Com ? c.Target.slot != nullptr && c.Target.slot->GetNumber() >= 1
                                           : !c.Target.ip.isEmpty() && c.Target.port > 0;
    return c;
}

SchemeUpdate::Read SchemeUpdate::ReadOf(const Connection &link, const Register &reg)
{
    Read r;
    r.Link = link;
    r.Address = reg.REG_ID;
    // A string's Size is clamped to 1..125, so Size 300 reads 125 words and Size 0 reads 1.
    // Two-register types read 2 words, and all others read 1.
    if (reg.StoredType == Register::TypeString)
        r.Count = std::clamp(reg.Size, 1, MaxReadCount);
    else if (reg.IsTwoRegister())
        r.Count = 2;
    else
        r.Count = 1;
    return r;
}

std::vector<quint16> SchemeUpdate::WordsOf(const Register &reg, bool *truncated)
{
    if (truncated)
        *truncated = false;
    if (reg.StoredType != Register::TypeString)
        return ParamCodec::Encode(reg);
    // A string is cut to 255 characters and encoded as windows-1251, or as Latin-1 when that codec
    // is missing. Each byte becomes one sign-extended word, so byte 0xC0 gives 0xFFC0, and a 0
    // word ends it. For example, "Hi" gives 0x0048, 0x0069, 0x0000.
    QString text = reg.StringValue;
    if (text.size() > MaxStringChars) {
        text.truncate(MaxStringChars);
        if (truncated)
            *truncated = true;
    }
    QStringEncoder encoder("windows-1251");
    const QByteArray bytes = encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
    std::vector<quint16> words;
    words.reserve(std::size_t(bytes.size()) + 1);
    for (char b : bytes)
        words.push_back(quint16(qint16(qint8(b))));
    words.push_back(0);
    return words;
}

void SchemeUpdate::SetRegisterValue(Register &reg, int value)
{
    // Int32, UInt32 and Float also get the typed value; SetValue runs for every type.
    switch (reg.StoredType) {
    case Register::TypeInt32:
        reg.SetInt32Value(qint32(value));
        break;
    case Register::TypeUInt32:
        reg.SetUInt32Value(quint32(value));
        break;
    case Register::TypeFloat:
        reg.SetFloatValue(float(value));
        break;
    default:
        break;
    }
    reg.SetValue(value);
}

// ---------------------------------------------------------------- links

namespace {

bool sameTarget(const DeviceLink::Target &a, const DeviceLink::Target &b)
{
    // All eight fields must match, so targets that differ only in waitMs get separate links.
    return a.kind == b.kind && a.slot == b.slot && a.settingsFile == b.settingsFile && a.ip == b.ip &&
           a.port == b.port && a.slave == b.slave && a.waitMs == b.waitMs && a.keepPortOpen == b.keepPortOpen;
}

} // namespace

struct SchemeUpdate::Links::Entry
{
    explicit Entry(const DeviceLink::Target &t) : target(t), link(t) {}
    DeviceLink::Target target;
    // Its destruction closes a network connection; a serial port stays
    // open in its slot.
    DeviceLink link;
    // A new entry starts as used, so it survives the first DropUnused after it is created.
    bool used = true;
};

SchemeUpdate::Links::Links() = default;
SchemeUpdate::Links::~Links() = default;

DeviceLink &SchemeUpdate::Links::Of(const DeviceLink::Target &target)
{
    for (const std::unique_ptr<Entry> &e : m_links)
        if (sameTarget(e->target, target)) {
            e->used = true;
            return e->link;
        }
    m_links.push_back(std::make_unique<Entry>(target));
    return m_links.back()->link;
}

void SchemeUpdate::Links::DropUnused()
{
    // An entry looked up since the last drop survives this one; the reset marks mean it goes at
    // the next drop unless it is looked up again.
    std::erase_if(m_links, [](const std::unique_ptr<Entry> &e) { return !e->used; });
    for (const std::unique_ptr<Entry> &e : m_links)
        e->used = false;
}

void SchemeUpdate::Links::Clear()
{
    m_links.clear();
}

// ---------------------------------------------------------------- exchanges

int SchemeUpdate::DoRead(Read &read, Links *links)
{
    // The result is preset to NoConnection, so an unusable link returns that without any exchange.
    read.Result = NoConnection;
    if (!read.Link.Usable)
        return read.Result;
    const int count = std::clamp(read.Count, 1, MaxReadCount);
    // Without the update's links, a link of its own, let go at the end: a
    // network one connects and disconnects with it.
    std::unique_ptr<DeviceLink> own;
    // own keeps a private link alive until return, so the reference stays valid for the exchange.
    DeviceLink &link = links ? links->Of(read.Link.Target) : *(own = std::make_unique<DeviceLink>(read.Link.Target));
    read.Result = resultOf(link.ReadRegisters(read.Address, count, read.Regs.data(), Tries));
    return read.Result;
}

int SchemeUpdate::DoWrite(Write &write, const std::function<bool()> &mayWrite, Links *links)
{
    write.Result = NoConnection;
    if (!write.Link.Usable)
        return write.Result;
    std::unique_ptr<DeviceLink> own;
    DeviceLink &link = links ? links->Of(write.Link.Target) : *(own = std::make_unique<DeviceLink>(write.Link.Target));
    // A second try is a write of its own; the reads that share the link
    // are not asked.
    link.SetMayTry(mayWrite);
    // Words go to consecutive addresses from Address, and an empty Words is Done with no exchange.
    // A refusal before the first word gives NotRun, and a refusal later gives Failed.
    write.Result = Done;
    for (std::size_t i = 0; i < write.Words.size(); ++i) {
        if (mayWrite && !mayWrite()) {
            write.Result = i == 0 ? NotRun : Failed;
            break;
        }
        const int r = resultOf(link.WriteRegister(write.Address + int(i), write.Words[i], Tries));
        if (r != Done) {
            // The registers before it stay written.
            write.Result = r;
            break;
        }
    }
    // The gate is cleared, so later reads on the shared link are not held back by mayWrite.
    link.SetMayTry({});
    return write.Result;
}

bool SchemeUpdate::Run(Plan &plan, const std::function<bool()> &stop, const std::function<bool()> &mayWrite,
                       Links *links)
{
    Links own;
    // Without the caller's links, the links of this run are destroyed on return, an early stop
    // included.
    Links &use = links ? *links : own;
    for (Job &job : plan.Jobs) {
        if (stop && stop())
            return false;
        // Every write of the plan is sent before any of its reads.
        if (job.HasWrite)
            DoWrite(job.Out, mayWrite, &use);
    }

    // The reads by device, then by register: a register that many controls
    // show is read once, and a device's reads follow each other on its link.
    struct Group
    {
        Read *first = nullptr;
        std::vector<Read *> others;
    };
    struct Device
    {
        Connection link;
        std::vector<Group> groups;
    };
    std::vector<Device> devices;
    for (Job &job : plan.Jobs)
        for (Read &r : job.Reads) {
            auto device = std::find_if(devices.begin(), devices.end(), [&](const Device &d) {
                // Usable is compared too, so unusable connections form their own device, and its
                // reads end as NoConnection.
                return d.link.Usable == r.Link.Usable && sameTarget(d.link.Target, r.Link.Target);
            });
            if (device == devices.end())
                device = devices.insert(devices.end(), Device{r.Link, {}});
            auto group = std::find_if(device->groups.begin(), device->groups.end(), [&](const Group &g) {
                return g.first->Address == r.Address && g.first->Count == r.Count;
            });
            if (group == device->groups.end())
                device->groups.push_back(Group{&r, {}});
            else
                group->others.push_back(&r);
        }
    for (Device &device : devices)
        for (Group &g : device.groups) {
            if (stop && stop())
                return false;
            DoRead(*g.first, &use);
            for (Read *r : g.others) {
                // Reads in the group only get the first read's result and words copied to them,
                // with no exchange of their own.
                r->Result = g.first->Result;
                r->Regs = g.first->Regs;
            }
        }
    // A stop returns before this, so the use marks are kept for the next completed run.
    use.DropUnused();
    return true;
}

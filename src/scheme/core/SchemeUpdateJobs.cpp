#include "SchemeUpdateJobs.h"

#include "device/ParamCodec.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/lCP.h"

#include <QStringEncoder>

#include <algorithm>

namespace {

constexpr int Tries = 2;
constexpr int MaxReadCount = 125;
constexpr int MaxStringChars = 255;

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

int SchemeUpdate::DoRead(Read &read)
{
    read.Result = NoConnection;
    if (!read.Link.Usable)
        return read.Result;
    const int count = std::clamp(read.Count, 1, MaxReadCount);
    // A link of its own for each operation: a network one connects and
    // disconnects with it, a serial one takes its slot's lock per try.
    DeviceLink link(read.Link.Target);
    read.Result = resultOf(link.ReadRegisters(read.Address, count, read.Regs.data(), Tries));
    if (read.Link.Target.kind == DeviceLink::Kind::Ethernet)
        link.Release();
    return read.Result;
}

int SchemeUpdate::DoWrite(Write &write, const std::function<bool()> &mayWrite)
{
    write.Result = NoConnection;
    if (!write.Link.Usable)
        return write.Result;
    DeviceLink link(write.Link.Target);
    // A second try is a write of its own.
    link.SetMayTry(mayWrite);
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
    if (write.Link.Target.kind == DeviceLink::Kind::Ethernet)
        link.Release();
    return write.Result;
}

bool SchemeUpdate::Run(Plan &plan, const std::function<bool()> &stop, const std::function<bool()> &mayWrite)
{
    for (Job &job : plan.Jobs) {
        if (stop && stop())
            return false;
        if (job.HasWrite)
            DoWrite(job.Out, mayWrite);
    }
    for (Job &job : plan.Jobs) {
        if (stop && stop())
            return false;
        for (Read &r : job.Reads)
            DoRead(r);
    }
    return true;
}

/*
 * Builds a regulator target from a COM device, exchanges the control register through a
 * PortSession on the target's port slot, and loads that register's named command codes from the
 * description database. TargetFor must run first: ReadStatus and WriteCommand both go through
 * exchange, which refuses a target without a slot or control register. The status read reopens the
 * port with its stored settings, while the command write does not ask for a reopen.
 */
#include "Regulator.h"

#include "model/DDevice.h"
#include "model/ReadScope.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/lCP.h"
#include "poll/PortSession.h"
#include "storage/Database.h"

#include "Globals.h"
#include "fb/Statement.h"

#include <functional>

namespace {

// Status values 1 up to this one count as running in ButtonsFor.
constexpr quint16 LastRunningStatus = 50;

// Only slave, wait and reopen are set here; every other option keeps PortSession's default.
PortSession::Options optionsFor(const Regulator::Target &target, bool reopen)
{
    PortSession::Options options;
    options.slave = target.slave;
    options.waitMs = target.waitMs;
    options.reopen = reopen;
    return options;
}

} // namespace

Regulator::Target Regulator::TargetFor(RunContext &run, TLDevice *device)
{
    Target target;
    // Any early return leaves slot null and controlRegister 0, so IsValid() is false.
    if (!device || device->GetKind() != TLDevice::Kind::Com || !device->GetDescriptionModel())
        return target;
    target.slot = BindDevicePort(run, device);
    if (!target.slot)
        return target;
    target.slave = device->RS_ADDRESS;
    // A WaitInterval of 0 or less falls back to 500 ms.
    target.waitMs = device->WaitInterval > 0 ? device->WaitInterval : 500;
    target.controlRegister = device->GetDescriptionModel()->GetManualRun();
    target.factoryId = device->GetDescriptionModel()->GetId();
    return target;
}

Regulator::Buttons Regulator::ButtonsFor(quint16 status)
{
    // For example, 0 gives StartOnly, 50 gives StopOnly and 51 gives None.
    if (status == 0)
        return Buttons::StartOnly;
    if (status <= LastRunningStatus)
        return Buttons::StopOnly;
    return Buttons::None;
}

namespace {

// One exchange on the target's port; why gets the port's or the exchange's
// failure.
bool exchange(const Regulator::Target &target, bool reopen, QString *why,
              const std::function<PortSession::Result(PortSession &)> &call)
{
    // An invalid target fails without a port exchange and leaves why untouched.
    if (!target.IsValid())
        return false;
    PortSession session(*target.slot, Globals::SettingsFile, optionsFor(target, reopen));
    if (!session.IsOpen()) {
        if (why)
            *why = session.Error();
        return false;
    }
    // The call runs while the session is open, and the session closes when this function returns.
    const PortSession::Result r = call(session);
    if (!r.ok() && why)
        *why = r.detail;
    return r.ok();
}

} // namespace

bool Regulator::ReadStatus(const Target &target, quint16 &status, QString *why)
{
    // The status read opens the port afresh, with the port's settings as
    // they are stored now.
    return exchange(target, true, why,
                    [&](PortSession &session) { return session.ReadHolding(target.controlRegister, 1, &status); });
}

bool Regulator::WriteCommand(const Target &target, quint16 value, QString *why)
{
    return exchange(target, false, why,
                    [&](PortSession &session) { return session.WriteRegister(target.controlRegister, value); });
}

std::vector<Regulator::CommandCode> Regulator::LoadCommandCodes(int factoryId, int controlRegister)
{
    std::vector<CommandCode> codes;
    Database &db = DB();
    fb::Transaction &tx = db.DescriptionTransaction();
    ReadScope scope(tx);
    fb::Statement query(db.DescriptionConnection(), tx,
                        QStringLiteral("select L.ITEM_VALUE,L.description from REGISTERS "
                                       "INNER JOIN LISTITEMS L ON ID_REGISTER=INDEX_REGISTERS "
                                       "where INDEX_DEVICE=? AND REG_ID=? ORDER BY ITEM_VALUE ASC"));
    // Codes come back sorted by ITEM_VALUE, and the rows are read in the description transaction
    // under the ReadScope.
    query.execute(tx, {factoryId, controlRegister});
    while (query.next())
        codes.push_back({query.value(0).toInt(), query.value(1).toString()});
    return codes;
}

bool Regulator::AsksForStep(const std::vector<CommandCode> &codes)
{
    // For example, codes 0, 1 and 2 give true, while 0 and 1 give false.
    return codes.size() > 2;
}

std::optional<int> Regulator::CommandForStep(const std::vector<CommandCode> &codes, int step)
{
    // The step is matched against each code's value, not its position, and the first equal value
    // wins.
    for (const CommandCode &code : codes)
        if (code.value == step)
            return code.value;
    return std::nullopt;
}

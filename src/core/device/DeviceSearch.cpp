/*
 * Finds Modbus RTU devices on a COM port by reading two holding registers at each address in a
 * range, and registers the ones that answer under a domain. OpenProbe builds an RtuProbe with its
 * own lCP context on the slot's port. Scan walks the addresses through any ISearchProbe, reporting
 * progress before every try and each device found through callbacks. Take skips devices the domain
 * already has and adds the new ones through NetworkEditor. Run chains Scan and Take on the calling
 * thread, while DeviceSearchScan runs Scan on a QThread of its own, can be stopped by an atomic
 * flag or the program's close, and signals its results.
 */
#include "DeviceSearch.h"

#include "edit/NetworkEditor.h"
#include "model/RunContext.h"
#include "model/SlotLock.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/lCP.h"
#include "poll/ModbusExchange.h"

#include "LongOperations.h"
#include "OffGuiRun.h"

#include <QThread>

#include <mutex>

namespace {

constexpr int Tries = DeviceSearch::Tries;
constexpr int TryWaitMs = DeviceSearch::TryWaitMs;

// Surrounding spaces and case are ignored, so " com3" matches "COM3".
bool samePort(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// A context of the search's own on the port of slot n; slot n's context is
// closed first and its lock held for each try, so the RTU worker and the
// other tools never meet the search on the line.
class RtuProbe : public ISearchProbe
{
public:
    // The own context takes the slot's number and the same settings file. An empty device path
    // makes Unsupported report that instead of the port's reason.
    RtuProbe(lCP &slot, const QString &settingsFile) : m_slot(slot), m_settingsFile(settingsFile)
    {
        m_own.Init(slot.GetNumber());
        m_own.LoadSettings(settingsFile);
        m_path = m_own.DevicePath(settingsFile);
    }

    QString Unsupported() const
    {
        return m_path.isEmpty() ? QStringLiteral("no device path") : m_own.Port.UnsupportedReason();
    }

    // The loop goes on only while the address stays silent. With Tries = 4, a device that answers
    // on the third try costs three exchanges, and a silent address costs four, each bounded by
    // TryWaitMs. Found or ConnectFailed ends the loop at once. The tried callback runs before
    // every try, which is where progress is shown.
    Result Probe(int address, int *typeId, const std::function<bool()> &tried) override
    {
        Result result = Result::Silent;
        for (int i = 0; i < Tries && result == Result::Silent; ++i) {
            if (tried && !tried())
                return Result::Stopped;
            // The slot's lock may be held by a poll exchange, and the try
            // takes its time: both are waited for off the GUI thread.
            result = RunAwayFromGui([&] { return Try(address, typeId); });
        }
        return result;
    }

private:
    // One try on a port opened afresh and closed before the lock goes, as
    // polling does after an exchange that left the line out of step.
    Result Try(int address, int *typeId)
    {
        // The slot's lock is held for the whole try. The slot's own context is closed first so
        // that only the probe's context is open on the port, and the probe's context is closed on
        // both paths before the guard releases the lock.
        const std::lock_guard<std::mutex> guard(m_slot.Lock);
        m_slot.CloseContext();
        if (m_own.OpenContext(m_path) != lCP::OpenOk) {
            m_own.CloseContext();
            return Result::ConnectFailed;
        }
        ModbusExchange exchange(m_own.Context, ModbusExchange::Framing::Rtu, address);
        exchange.SetCharTime(m_own.Port.CharTimeUs());
        // A late answer can only come from the address asked, with the same
        // type code: the tries do not wait for a quiet line, and what they
        // leave owing is the slot's line's, for polling to wait for.
        exchange.SetLine(&m_slot.Line, false);
        exchange.SetPeerName(QStringLiteral("%1 unit %2").arg(m_slot.GetPortName()).arg(address));
        quint16 words[2] = {0, 0};
        // The type id is taken from the first of the two registers read.
        const ModbusExchange::Result r = exchange.ReadHoldingRegisters(0, 2, words, TryWaitMs);
        m_own.CloseContext();
        // Any failed exchange counts as Silent and is tried again, unlike a failed open, which
        // ends the whole scan.
        if (!r.ok())
            return Result::Silent;
        *typeId = words[0];
        return Result::Found;
    }

    lCP &m_slot;
    QString m_settingsFile;
    lCP m_own;
    QString m_path;
};

} // namespace

DeviceSearch::DeviceSearch(RunContext &run, const QString &settingsFile) : m_run(run), m_settingsFile(settingsFile)
{
}

std::unique_ptr<ISearchProbe> DeviceSearch::OpenProbe(const QString &port, QString *error) const
{
    // The name must give a number from 1 to SlotCount-1 and read back exactly as "COM" followed by
    // that number (case aside); any other name is refused with a message.
    const int number = TLDispatcher::PortNumberFromName(port.trimmed());
    lCP *slot = number >= 1 && number < lCP::SlotCount ? m_run.PortSlot(number) : nullptr;
    if (!slot || port.trimmed().compare(QStringLiteral("COM%1").arg(number), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("\"%1\" is no COM port").arg(port);
        return nullptr;
    }
    // The slot's settings are reloaded under its lock, since a poll exchange may be using the slot
    // at that moment.
    SlotLock::Run(*slot, [&] { slot->LoadSettings(m_settingsFile); });
    auto probe = std::make_unique<RtuProbe>(*slot, m_settingsFile);
    const QString reason = probe->Unsupported();
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return probe;
}

// A device matches on slave address and factory id, then on connection. For NET, the trimmed IP
// and port text must both be equal; for COM, the device's COM domain must be the scanned port. A
// null node matches nothing.
bool DeviceSearch::Known(TreeNode *domainNode, const Options &options, int typeId, int address)
{
    for (int i = 0; domainNode && i < domainNode->ChildCount(); ++i) {
        TLDevice *device = domainNode->Child(i)->Device();
        if (!device || device->RS_ADDRESS != address || device->GetFactoryId() != typeId)
            continue;
        if (options.connectType == 1) {
            if (device->GetKind() == TLDevice::Kind::Ethernet && device->ETH_IP.trimmed() == options.ethIp.trimmed() &&
                device->ETH_Port.trimmed() == options.ethPort.trimmed())
                return true;
        } else if (samePort(device->GetComDomain(), options.port)) {
            return true;
        }
    }
    return false;
}

// The name joins the port text, type id and address: type 12 found at address 5 on COM3 becomes
// "COM3_12_5", or "ETHERNET_12_5" when registered as NET. Null when the node holds no domain.
TLDevice *DeviceSearch::AddFoundDevice(TreeNode *domainNode, const Options &options, int typeId, int address)
{
    TLDomain *domain = domainNode ? domainNode->Domain() : nullptr;
    if (!domain)
        return nullptr;
    NewDeviceParams params;
    params.connectType = options.connectType == 1 ? NewDeviceParams::Ethernet : NewDeviceParams::Com;
    params.typeId = typeId;
    params.comPort = options.port.trimmed();
    params.slave = address;
    const QString portText = options.connectType == 1 ? QStringLiteral("ETHERNET") : params.comPort;
    params.name = QStringLiteral("%1_%2_%3").arg(portText).arg(typeId).arg(address);
    params.period = options.period;
    params.waitMs = options.waitMs;
    params.ethIp = options.ethIp;
    params.ethPort = options.ethPort;
    NetworkEditor editor(m_run);
    return editor.AddDevice(domain, params);
}

DeviceSearch::Outcome DeviceSearch::Scan(const Options &options, ISearchProbe &probe,
                                         const std::function<bool()> &stop,
                                         const std::function<void(int)> &progress,
                                         const std::function<void(int, int)> &found)
{
    // Percent counts the address under way, including it. For first = 1 and last = 10, address 3
    // gives 3 * 100 / 10 = 30, and the last address gives 100. When last is below first the loop
    // never runs and the outcome is Done.
    const int span = options.last - options.first + 1;
    for (int a = options.first; a <= options.last; ++a) {
        const int percent = span > 0 ? (a - options.first + 1) * 100 / span : 0;
        int typeId = 0;
        // The callback checks stop before reporting progress, so a stopped scan reports nothing
        // more and the probe returns Stopped.
        const ISearchProbe::Result result = probe.Probe(a, &typeId, [&] {
            if (stop && stop())
                return false;
            if (progress)
                progress(percent);
            return true;
        });
        // A port that cannot be opened ends the scan here; the remaining addresses are never
        // asked.
        if (result == ISearchProbe::Result::ConnectFailed)
            return Outcome::ConnectFailed;
        if (result == ISearchProbe::Result::Stopped)
            return Outcome::Stopped;
        if (result == ISearchProbe::Result::Found && found)
            found(typeId, a);
    }
    return Outcome::Done;
}

// m_found counts only devices actually added, not every answer.
TLDevice *DeviceSearch::Take(TreeNode *domainNode, const Options &options, int typeId, int address)
{
    if (Known(domainNode, options, typeId, address))
        return nullptr;
    TLDevice *device = AddFoundDevice(domainNode, options, typeId, address);
    if (device)
        ++m_found;
    return device;
}

DeviceSearch::Outcome DeviceSearch::Run(const Options &options, TreeNode *domainNode, ISearchProbe &probe,
                                        const std::function<void(int)> &progress,
                                        const std::function<void(TLDevice *)> &added)
{
    // The count is reset even when the call is then refused for lack of a domain.
    m_found = 0;
    if (!domainNode || !domainNode->Domain())
        return Outcome::NoDomain;
    // No stop callback is passed, so Run ends only with Done or ConnectFailed, or with Stopped if
    // the probe itself stops.
    return Scan(options, probe, {}, progress, [&](int typeId, int address) {
        if (TLDevice *device = Take(domainNode, options, typeId, address); device && added)
            added(device);
    });
}

DeviceSearchScan::DeviceSearchScan(std::unique_ptr<ISearchProbe> probe, const DeviceSearch::Options &options,
                                   QObject *parent)
    : QObject(parent), m_probe(std::move(probe)), m_options(options)
{
}

// A scan that was never started has no thread to stop. Otherwise the flag is set, and the
// destructor waits for the try under way to finish before freeing the thread.
DeviceSearchScan::~DeviceSearchScan()
{
    if (!m_thread)
        return;
    Stop();
    m_thread->wait();
    delete m_thread;
}

void DeviceSearchScan::Start()
{
    // A second Start does nothing, and without a probe no thread is ever made.
    if (m_thread || !m_probe)
        return;
    m_thread = QThread::create([this] {
        // The program's close stops it too, whoever waits for it.
        const LongOperations::Registration closing([this] { Stop(); });
        const DeviceSearch::Outcome outcome = DeviceSearch::Scan(
            m_options, *m_probe, [this] { return Stopping(); }, [this](int percent) { emit progress(percent); },
            [this](int typeId, int address) { emit found(typeId, address); });
        // The signals are emitted on the scan's thread; receivers living on other threads get them
        // queued.
        emit finished(int(outcome));
    });
    m_thread->setObjectName(QStringLiteral("DeviceSearch"));
    m_thread->start();
}

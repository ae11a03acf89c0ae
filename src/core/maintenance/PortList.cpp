/*
 * Tells whether a serial port can be opened now, and keeps the settings dialog's list of present
 * COM ports with a state for each. Refresh first makes the list match the present names, then
 * works out each entry's state afresh from the Sources it is given. Live builds those Sources from
 * the running program: its network's device ports, its port slots, and a real open-and-lock probe.
 */
#include "PortList.h"

#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeDevices.h"
#include "model/lCP.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

bool PortProbe::CanOpen(const QString &devicePath)
{
    const QByteArray path = QFile::encodeName(devicePath);
    // O_NONBLOCK keeps the open from waiting on the line. O_NOCTTY keeps the port from becoming
    // this process's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB fails at once when another descriptor holds the lock. A lock that was won is given
    // back at once, so the probe leaves the port as it found it.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}

void PortList::Refresh(const Sources &sources)
{
    QStringList present;
    for (const QString &name : sources.Present)
        present << name.trimmed();

    // Gone ports leave first, every one of them in this refresh.
    for (int i = m_entries.size() - 1; i >= 0; --i)
        if (!present.contains(m_entries.at(i).Name.trimmed()))
            m_entries.remove(i);
    // New names are appended in the order of Present. A name given twice is added once, because
    // the entry appended first counts as listed. Blank names are never added.
    for (const QString &name : present) {
        bool listed = false;
        for (const Entry &e : std::as_const(m_entries))
            listed = listed || e.Name.trimmed() == name;
        if (!listed && !name.isEmpty())
            m_entries.append({name, Unchecked});
    }

    QStringList used;
    for (const QString &name : sources.DevicePorts)
        used << name.trimmed();
    for (Entry &e : m_entries) {
        const QString name = e.Name.trimmed();
        // The order of the checks matters: a device's port or a held slot is checked and never
        // probed. Only a name that is exactly "COM" followed by n, with n from 1 to SlotCount - 1,
        // reaches the probe. Any other name is grayed.
        if (used.contains(name)) {
            e.Check = Checked;
            continue;
        }
        const int n = TLDispatcher::PortNumberFromName(name);
        if (n < 1 || n >= lCP::SlotCount || name != QStringLiteral("COM%1").arg(n)) {
            e.Check = Grayed;
            continue;
        }
        if (sources.Held && sources.Held(n)) {
            e.Check = Checked;
            continue;
        }
        // A missing CanOpen function counts as "cannot open", so the entry is grayed.
        e.Check = sources.CanOpen && sources.CanOpen(name) ? Unchecked : Grayed;
    }
}

PortList::State PortList::StateOf(const QString &name) const
{
    for (const Entry &e : m_entries)
        if (e.Name.trimmed() == name.trimmed())
            return e.Check;
    return Grayed;
}

QStringList PortList::DevicePortNames(RunContext *run)
{
    QStringList ports;
    forEachTreeDevice(run, [&ports](TLDomain *, TLDevice *device) {
        if (device->GetKind() == TLDevice::Kind::Com && !ports.contains(device->PortName))
            ports << device->PortName;
    });
    return ports;
}

bool PortList::SlotHeld(RunContext *run, int number)
{
    lCP *slot = run ? run->PortSlot(number) : nullptr;
    if (!slot)
        return false;
    // try_to_lock keeps the GUI thread from waiting out an exchange. A lock it cannot take counts
    // as held.
    std::unique_lock<std::mutex> guard(slot->Lock, std::try_to_lock);
    if (!guard.owns_lock())
        return true; // an exchange is under way on it right now
    return slot->Opened != 0 || slot->Context != nullptr;
}

PortList::Sources PortList::Live(RunContext *run, const QString &settingsFile)
{
    Sources s;
    TLDispatcher::EnumComPorts(s.Present);
    s.DevicePorts = DevicePortNames(run);
    // run and settingsFile are captured by value, so run must still be alive whenever these
    // functions are called.
    s.Held = [run](int n) { return SlotHeld(run, n); };
    s.CanOpen = [settingsFile](const QString &name) {
        const int n = TLDispatcher::PortNumberFromName(name);
        return PortProbe::CanOpen(ComPorts::DevicePath(n, settingsFile));
    };
    return s;
}

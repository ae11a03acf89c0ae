#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class RunContext;

// Can a serial port be opened now? Opened read-write, non-blocking, without
// becoming the controlling terminal, and an exclusive flock taken without
// waiting, both given back at once. A port another program holds (its flock,
// or TIOCEXCL for users other than root) or a device that is gone gives
// false. Never call it on a port this program holds open itself.
namespace PortProbe {
bool CanOpen(const QString &devicePath);
}

// The port overview of the settings dialog without its widget: one entry per
// present COM port, in the order the ports appeared.
class PortList
{
public:
    enum State { Unchecked, Checked, Grayed };
    struct Entry
    {
        QString Name;
        State Check = Unchecked;
        bool operator==(const Entry &) const = default;
    };
    // How a refresh learns about the world.
    struct Sources
    {
        QStringList Present;                         // COM names present now
        QStringList DevicePorts;                     // ports the network's devices use
        std::function<bool(int number)> Held;        // this program holds slot n's port
        std::function<bool(const QString &name)> CanOpen;  // probe of a port nobody here holds
    };

    // One refresh: present ports not yet listed are added, listed ones no
    // longer present go (all of them), then each entry's state is worked
    // out afresh: checked when a device uses it or this program holds it
    // (never probed then), else unchecked when it can be opened, grayed
    // when not. Names are compared without blanks at either end.
    void Refresh(const Sources &sources);
    const QVector<Entry> &Entries() const { return m_entries; }
    State StateOf(const QString &name) const; // Grayed for an unknown name

    // The world of the running program: ports from TLDispatcher::EnumComPorts,
    // device ports of run's network, the slots of run, the real probe on the
    // device path each COM name stands for in settingsFile.
    static Sources Live(RunContext *run, const QString &settingsFile);
    // COM names the devices under run's tree nodes use.
    static QStringList DevicePortNames(RunContext *run);
    // Whether run's slot n has its port open (or is busy with it right now).
    static bool SlotHeld(RunContext *run, int number);

private:
    QVector<Entry> m_entries;
};

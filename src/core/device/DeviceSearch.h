#pragma once

#include <QString>

#include <functional>
#include <memory>

class RunContext;
class TLDevice;
class TreeNode;

// Asks one slave address of the scanned port for its type id (holding
// register 0, read as two registers, up to 4 tries of 50 ms).
class ISearchProbe
{
public:
    enum class Result { Found, Silent, ConnectFailed };
    virtual ~ISearchProbe() = default;
    // tried runs before each try (the progress is shown there).
    virtual Result Probe(int address, int *typeId, const std::function<void()> &tried) = 0;
};

// The automatic device search apart from its form: scans an address range
// of one COM port and adds every device that answers, and is not under the
// domain yet, through NetworkEditor. GUI thread.
class DeviceSearch
{
public:
    struct Options
    {
        QString port;              // the scanned port, "COMn"
        int first = 1;
        int last = 10;
        int connectType = 0;       // 0 "COM", 1 "NET": how found devices are registered
        QString ethIp, ethPort;    // NET
        int period = 5;            // s
        int waitMs = 1000;
    };
    enum class Outcome { Done, NoDomain, ConnectFailed };

    DeviceSearch(RunContext &run, const QString &settingsFile);

    // The real probe on port "COMn": a context of its own with slot n's
    // settings, opened per address under slot n's lock after closing the
    // slot's context. Null when the name is no COM port or no context can be
    // made with the settings (error says why).
    std::unique_ptr<ISearchProbe> OpenProbe(const QString &port, QString *error) const;

    // Scans first..last; refused (NoDomain) before any exchange when the
    // node holds no domain. progress(percent) runs at every try, between runs of
    // which the GUI may repaint; added(device) after each device added.
    Outcome Run(const Options &options, TreeNode *domainNode, ISearchProbe &probe,
                const std::function<void(int percent)> &progress,
                const std::function<void(TLDevice *)> &added);
    int Found() const { return m_found; }

    // A device under the domain node that the search key names.
    static bool Known(TreeNode *domainNode, const Options &options, int typeId, int address);
    TLDevice *AddFoundDevice(TreeNode *domainNode, const Options &options, int typeId, int address);

    // The slave range the search accepts.
    static constexpr int FirstAddress = 1;
    static constexpr int LastAddress = 247;

private:
    RunContext &m_run;
    QString m_settingsFile;
    int m_found = 0;
};

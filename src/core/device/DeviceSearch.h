#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class RunContext;
class TLDevice;
class TreeNode;

// Asks one slave address of the scanned port for its type id (holding
// register 0, read as two registers, up to DeviceSearch::Tries tries of
// DeviceSearch::TryWaitMs each).
class ISearchProbe
{
public:
    enum class Result { Found, Silent, ConnectFailed, Stopped };
    virtual ~ISearchProbe() = default;
    // tried runs before each try (the progress is shown there); false there
    // sends nothing more: the search is stopping (Stopped).
    virtual Result Probe(int address, int *typeId, const std::function<bool()> &tried) = 0;
};

// The automatic device search apart from its form: scans an address range
// of one COM port and adds every device that answers, and is not under the
// domain yet, through NetworkEditor. The scan (Scan) may run on any thread;
// adding (Take, Run) runs on the GUI thread.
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
    enum class Outcome { Done, NoDomain, ConnectFailed, Stopped };

    // Each address gets up to Tries tries, each waiting TryWaitMs for its
    // answer (plus the frames' time on the line): what the form shows.
    static constexpr int Tries = 4;
    static constexpr int TryWaitMs = 50;

    DeviceSearch(RunContext &run, const QString &settingsFile);

    // The real probe on port "COMn": a context of its own with slot n's
    // settings, opened per address under slot n's lock after closing the
    // slot's context. Null when the name is no COM port or no context can be
    // made with the settings (error says why).
    std::unique_ptr<ISearchProbe> OpenProbe(const QString &port, QString *error) const;

    // Asks first..last through probe and adds nothing: found(typeId,
    // address) for each address that answered, progress(percent) before
    // every try. stop() true ends it before its next try (Stopped). On the
    // thread of its caller (any, as the probe allows).
    static Outcome Scan(const Options &options, ISearchProbe &probe, const std::function<bool()> &stop,
                        const std::function<void(int percent)> &progress,
                        const std::function<void(int typeId, int address)> &found);
    // A device that answered: added under the domain node unless it is
    // known there already (Found() counts it). Null when nothing was added.
    TLDevice *Take(TreeNode *domainNode, const Options &options, int typeId, int address);
    // Scans first..last and adds what answers, on the calling thread;
    // refused (NoDomain) before any exchange when the node holds no domain.
    // progress(percent) runs at every try; added(device) after each device
    // added.
    Outcome Run(const Options &options, TreeNode *domainNode, ISearchProbe &probe,
                const std::function<void(int percent)> &progress,
                const std::function<void(TLDevice *)> &added);
    // Devices added since Clear() (each Run clears first).
    int Found() const { return m_found; }
    void Clear() { m_found = 0; }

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

// A scan (DeviceSearch::Scan) on a thread of its own, so that the GUI thread
// stays free while it runs and it can be stopped: by Stop() (the operator,
// a close of the form) and by the program's close (a long operation). Each
// try holds the slot's lock as polling's exchanges do. What it finds comes
// back queued to the thread this object lives on (the GUI thread), which
// adds the devices (DeviceSearch::Take). The destructor stops the scan and
// waits for the try under way (one try: TryWaitMs and the line time, once
// the slot's lock is free).
class DeviceSearchScan : public QObject
{
    Q_OBJECT
public:
    DeviceSearchScan(std::unique_ptr<ISearchProbe> probe, const DeviceSearch::Options &options,
                     QObject *parent = nullptr);
    ~DeviceSearchScan() override;

    void Start();
    // Any thread; the scan ends before its next try.
    void Stop() { m_stop = true; }
    bool Stopping() const { return m_stop; }

signals:
    void progress(int percent);
    void found(int typeId, int address);
    // A DeviceSearch::Outcome: Done, ConnectFailed or Stopped.
    void finished(int outcome);

private:
    std::unique_ptr<ISearchProbe> m_probe;
    DeviceSearch::Options m_options;
    std::atomic<bool> m_stop{false};
    QThread *m_thread = nullptr;
};

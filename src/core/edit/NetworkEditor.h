#pragma once

#include "storage/StoredDataDeletion.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class RunContext;
class TLChannel;
class TLDevice;
class TLDomain;
class TreeNode;

// What the add-device dialog hands over: the connection kind by its index
// and the fields of that kind's page.
struct NewDeviceParams
{
    enum Connect : int { Com = 0, Ethernet = 1, File = 2, Ftp = 3, Demo = 4 };
    int connectType = Com;
    int typeId = 0;
    QString comPort;          // "COMn"
    int slave = 0;            // COM and ETHERNET only
    QString name;             // short name, the tree label
    QString description;
    QString serial;           // factory number
    int period = 60;          // s
    int waitMs = 500;
    QString ethIp;
    QString ethPort;
    QString filePath;
    QString ftpIp;
    QString ftpLogin;
    QString ftpPassword;
    QString ftpPath;
};

// The changes of the network the tree-editing commands make: domains and
// devices added and deleted, stored data deleted, nodes moved by dragging.
// It keeps the object tree, the device tree, the measurement database and
// Settings.ini in step. Widget-free; the GUI thread only. Questions and
// messages are the caller's.
class NetworkEditor
{
public:
    explicit NetworkEditor(RunContext &run);

    // The network node of the device tree, or null before the tree is filled.
    TreeNode *NetworkNode() const;

    // Every domain node, in tree order, gets its TREE_ORDER 0, 1, 2 ... (in
    // memory). Returns the number of domains.
    int RenumberDomains();
    // A new domain after the others: its row, its object and its node. Null
    // (and nothing left behind) when the row cannot be stored.
    TLDomain *AddDomain(const QString &name, const QString &description);
    // A new device under domain, stored at once with what params give (its
    // row and its channels' rows in one write, then settings and colours),
    // with its nodes; polled at once when polling runs. Null, with nothing
    // left behind, when the dispatcher refuses the type id (0, 2147483647)
    // or the database does not take the rows (LastWriteError says why).
    TLDevice *AddDevice(TLDomain *domain, const NewDeviceParams &params);
    // Why the last AddDomain, AddDevice or Drop stored nothing (the
    // database's reason); empty when it stored what it changed.
    QString LastWriteError;

    // Deletes the domain of the node with every device of it: devices stop
    // and leave the dispatcher (freed once no request of theirs is left),
    // then the node and the object at once; the rows and everything stored
    // under them go on the run's deletion job (one transaction), whose
    // Finished() tells the outcome of order LastDeletion. Once the rows are
    // gone, so are the objects' sections of Settings.ini ([DOMAIN_n], its
    // devices' [DEVICE_n] and their channels' [CHANNEL_n]); a deletion that
    // failed or was stopped keeps them for the rows that stay. False when
    // the domain was not in the object tree; the rest is done all the same.
    bool DeleteDomain(TreeNode *domainNode);
    // The same for one device. False when the dispatcher did not hold it.
    bool DeleteDevice(TreeNode *deviceNode);
    // Stored measurements and error events of a device's channels or of one
    // channel, on the deletion job; nothing for other nodes. Returns the
    // channels to be cleared.
    int DeleteData(TreeNode *node);
    // The deletion job's number of the last order given (0: none, as when
    // the database is not open).
    int LastDeletion = 0;

    // Whether dragged may be dropped on target (same level; domains always;
    // a device into another domain only when no device there has its
    // short name).
    bool CanDrop(const TreeNode *dragged, const TreeNode *target) const;
    // Moves dragged in front of target and stores the new order (and, for a
    // device, its new domain) in one transaction. False when CanDrop
    // refuses, or when the database does not take it: the node and the
    // objects are then back as stored and LastWriteError says why.
    bool Drop(TreeNode *dragged, TreeNode *target);

    // What the operator is told when the database did not take a write of
    // the tree (reason: Database::LastRowWriteError()), in the interface
    // language: a change of a domain, device or channel (the tree shows the
    // row as stored again), a device or a domain that was not added.
    static QString ChangeNotStoredText(const QString &reason);
    static QString DeviceNotAddedText(const QString &reason);
    static QString DomainNotAddedText(const QString &reason);

    // A colour as the chart settings store it (red in bits 0..7, green
    // 8..15, blue 16..23), each part drawn from 0..254.
    static int RandomChartColour();
    // The domain's row (name, description, order) as the object has it;
    // false when the database did not take it (logged there, and
    // Database::LastRowWriteError() says why): the object and its node's
    // label are then back as stored.
    static bool StoreDomain(TLDomain *domain);

private:
    int deleteStored(const StoredDataDeletion::Order &order, const QStringList &sections = {});
    void deletionFinished(int number, bool done);
    void StopForRemoval(TLDevice *device);
    bool StoreDomainOrder();
    void AddDeviceNodes(TLDevice *device, TreeNode *domainNode);

    RunContext &m_run;
    // Settings sections that go once the deletion of that number is done.
    std::map<int, QStringList> m_sectionsAfter;
    // The deletion job's Finished reaches the editor only while it lives.
    QObject m_watch;
    bool m_watching = false;
};

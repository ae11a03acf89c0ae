/*
 * Edits the device network tree (domains, devices and their order) and keeps the tree nodes, the
 * in-memory model, the database and Settings.ini in step. Adds write the database row first; when
 * that write fails they drop what was built and leave the database's reason in LastWriteError.
 * Moves and renames store their rows, and on failure they return the objects to their stored
 * values and the node to its old place. Deletions stop devices and take them out of the dispatcher
 * and the tree at once, then queue the stored data's deletion. The queued order's number goes to
 * LastDeletion, and the objects' Settings.ini sections are erased only when that order reports
 * Done.
 */
#include "NetworkEditor.h"

#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/RegistrySet.h"
#include "model/SlotLock.h"
#include "model/lCP.h"
#include "storage/Database.h"
#include "storage/StoredDataDeletion.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace {

// Image indices given to domain and device nodes.
constexpr int DomainImage = 1;
constexpr int DeviceImage = 2;

// A channel set named after a quantity kind ("Температура") gives a new
// channel that kind and its unit; any other name leaves them blank for the
// operator to choose.
void TakeQuantityFromType(TLDevice *device)
{
    // The i-th channel is paired with the i-th channel set. Only channels whose quantity is blank
    // are filled, and a set name QuantityKindIndex does not know is skipped.
    DDevice *description = device->GetDescriptionModel();
    if (!description)
        return;
    const std::vector<RegistrySet *> sets = description->GetSetsByType(RegistrySet::ChannelSet);
    for (int i = 0; i < device->GetChannelCount() && i < int(sets.size()); ++i) {
        TLChannel *channel = device->GetChannel(i);
        if (!channel->GetQuantity().trimmed().isEmpty())
            continue;
        const QString setName = sets[std::size_t(i)]->GetName().trimmed();
        const int kind = TLDispatcher::QuantityKindIndex(setName);
        if (kind < 0)
            continue;
        // The unit is set only when the kind has a nonempty unit name.
        channel->SetQuantity(QuantityKinds.at(kind));
        const QString unit = UnitNames.value(kind);
        if (!unit.isEmpty())
            channel->SetUnit(unit);
    }
}

// Copies the four fields UpdateDomain and UpdateDomains store.
DomainRow rowOf(const TLDomain *domain)
{
    DomainRow row;
    row.DOMAIN_IDX = domain->DOMAIN_IDX;
    row.NAME = domain->NAME;
    row.DESCRIPTION = domain->DESCRIPTION;
    row.TREE_ORDER = domain->TREE_ORDER;
    return row;
}

QString portTextOf(const NewDeviceParams &params)
{
    // Only COM puts a real port name in the port text; any other connection type not listed falls
    // to "DEMO".
    switch (params.connectType) {
    case NewDeviceParams::Com:
        return params.comPort;
    case NewDeviceParams::Ethernet:
        return QStringLiteral("ETHERNET");
    case NewDeviceParams::File:
        return QStringLiteral("FILE");
    case NewDeviceParams::Ftp:
        return QStringLiteral("FTP");
    default:
        return QStringLiteral("DEMO");
    }
}

} // namespace

NetworkEditor::NetworkEditor(RunContext &run) : m_run(run)
{
}

TreeNode *NetworkEditor::NetworkNode() const
{
    // The network node is the first child of DevicesList; every domain node hangs under it.
    return m_run.DevicesList.Child(0);
}

int NetworkEditor::RenumberDomains()
{
    // Only children that are domains are counted. For example, three domains get orders 0, 1 and 2
    // and the call returns 3, which AddDomain gives the new domain so that it comes last.
    TreeNode *net = NetworkNode();
    int order = 0;
    for (int i = 0; net && i < net->ChildCount(); ++i)
        if (TLDomain *domain = net->Child(i)->Domain())
            domain->TREE_ORDER = order++;
    return order;
}

TLDomain *NetworkEditor::AddDomain(const QString &name, const QString &description)
{
    TreeNode *net = NetworkNode();
    if (!m_run.RootDomain || !net)
        return nullptr;
    const int count = RenumberDomains();
    DomainRow row;
    row.NAME = name;
    row.DESCRIPTION = description;
    row.TREE_ORDER = count;
    // The row first: a domain without a key would be lost at the next load.
    LastWriteError.clear();
    // A domain index of 0 after the insert means the row got no key, and it is treated as a failed
    // write.
    if (!DB().AddDomain(row) || row.DOMAIN_IDX == 0) {
        LastWriteError = DB().LastRowWriteError();
        return nullptr;
    }
    TLDomain *domain = m_run.RootDomain->AddDomain(row.DOMAIN_IDX, name, description, count);
    // The node is appended under the network, matching the TREE_ORDER given above.
    TreeNode *node = net->AddChild(name);
    domain->SetNode(node);
    domain->SetState(TLDomain::StateNormal);
    return domain;
}

namespace {
// A server's reason comes with a full stop of its own ("Error reading data
// from the connection."); the texts around it put theirs.
QString reasonInText(const QString &reason)
{
    // For example, "Error reading data from the connection. " becomes "Error reading data from the
    // connection", so the message around it adds the only full stop.
    QString text = reason.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
} // namespace

QString NetworkEditor::ChangeNotStoredText(const QString &reason)
{
    // The message in the interface language with the server's reason in place of %1; the two texts
    // below are built the same way.
    return LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgChangeNotStored"),
                    QStringLiteral("Изменение не сохранено в базе данных: %1. Показано то, что в ней хранится."))
        .arg(reasonInText(reason));
}

QString NetworkEditor::DeviceNotAddedText(const QString &reason)
{
    return LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgDeviceNotAdded"),
                    QStringLiteral("Прибор не добавлен: база данных не сохранила его (%1)."))
        .arg(reasonInText(reason));
}

QString NetworkEditor::DomainNotAddedText(const QString &reason)
{
    return LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgDomainNotAdded"),
                    QStringLiteral("Домен не добавлен: база данных не сохранила его (%1)."))
        .arg(reasonInText(reason));
}

int NetworkEditor::RandomChartColour()
{
    // Each byte is drawn with bounded(255) and packed red lowest: r=1, g=2, b=3 gives 0x030201.
    QRandomGenerator *random = QRandomGenerator::global();
    const int r = int(random->bounded(255));
    const int g = int(random->bounded(255));
    const int b = int(random->bounded(255));
    return r | (g << 8) | (b << 16);
}

TLDevice *NetworkEditor::AddDevice(TLDomain *domain, const NewDeviceParams &params)
{
    LastWriteError.clear();
    TLDispatcher *dispatcher = m_run.PollDispatcher.get();
    if (!dispatcher || !domain)
        return nullptr;
    const bool com = params.connectType == NewDeviceParams::Com;
    const bool eth = params.connectType == NewDeviceParams::Ethernet;
    // A slave address is kept only for COM and Ethernet; every other connection type gets 0.
    const int slave = com || eth ? params.slave : 0;
    // Last in its domain, so that a reload keeps the place it is shown in.
    TreeNode *domainNode = domain->GetNode();
    // The device is created in the dispatcher before any row exists; every failure after this
    // point must remove it again.
    TLDevice *device = dispatcher->AddDevice(0, params.typeId, quint16(slave), portTextOf(params), domain, false);
    if (!device)
        return nullptr;
    device->SetDomainName(domain->GetName());
    device->SetShortName(params.name);
    device->SetDescription(params.description);
    device->PERIOD_REQUEST = params.period;
    device->Countdown = params.period;
    device->RS_ADDRESS = slave;
    device->WaitInterval = params.waitMs;
    device->SetSerialNumber(params.serial);
    // The domain node's child count before this device's node is added, which places the device
    // last.
    device->TREE_ORDER = domainNode ? domainNode->ChildCount() : 0;
    if (eth)
        device->SetEthAddress(params.ethIp, params.ethPort);
    TakeQuantityFromType(device);
    for (int i = 0; i < device->GetChannelCount(); ++i) {
        TLChannel *channel = device->GetChannel(i);
        // With MassRequest the channels keep their own intervals; otherwise each channel takes the
        // device's period and wait.
        if (!device->MassRequest) {
            channel->RequestInterval = device->PERIOD_REQUEST;
            channel->Countdown = device->PERIOD_REQUEST;
            channel->WaitInterval = device->WaitInterval;
        }
    }
    // One write with what the operator gave, channels included: a device
    // the database does not take leaves nothing behind, in the tree, the
    // database or the settings.
    if (!device->InsertRow()) {
        LastWriteError = DB().LastRowWriteError();
        dispatcher->RemoveDevice(device);
        return nullptr;
    }

    {
        IniFile ini(Globals::SettingsFile);
        const QString s = device->SettingsSection();
        // ConnectType is always written; the other keys depend on the type, and DEMO writes none.
        // A failed flush is only logged, and the device stays.
        ini.writeInteger(s, QStringLiteral("ConnectType"), params.connectType);
        switch (params.connectType) {
        case NewDeviceParams::Com:
            ini.writeString(s, QStringLiteral("COM_Port"), params.comPort);
            ini.writeString(s, QStringLiteral("COM_Net"), QString::number(slave));
            break;
        case NewDeviceParams::Ethernet:
            ini.writeString(s, QStringLiteral("ETH_IP"), params.ethIp);
            ini.writeString(s, QStringLiteral("ETH_Port"), params.ethPort);
            ini.writeString(s, QStringLiteral("COM_Net"), QString::number(slave));
            break;
        case NewDeviceParams::File:
            ini.writeString(s, QStringLiteral("File_PathData"), params.filePath);
            break;
        case NewDeviceParams::Ftp:
            ini.writeString(s, QStringLiteral("FTP_IP"), params.ftpIp);
            ini.writeString(s, QStringLiteral("FTP_Login"), params.ftpLogin);
            ini.writeString(s, QStringLiteral("FTP_Password"), params.ftpPassword);
            ini.writeString(s, QStringLiteral("FTP_Path"), params.ftpPath);
            break;
        default:
            break;
        }
        if (!ini.flush())
            AppLog::Write(QStringLiteral("Adding device %1: the settings cannot be stored: %2")
                              .arg(device->DEVICE_IDX)
                              .arg(ini.lastError()));
    }
    // Only COM devices with a numbered slot. WhenFree runs the reload whenever the slot is free,
    // without blocking this thread.
    if (com && device->Slot && device->Slot->GetNumber() > 0) {
        // The port's settings as stored now; the next exchange opens it
        // afresh. A poll exchange may hold the slot: no waiting for it.
        SlotLock::WhenFree(*device->Slot, &m_run, [](lCP &slot) {
            slot.LoadSettings(Globals::SettingsFile);
            slot.CloseContext();
        });
    }
    device->SaveSection();
    for (int i = 0; i < device->GetChannelCount(); ++i)
        device->GetChannel(i)->SaveSection();
    {
        IniFile ini(Globals::SettingsFile);
        // Each channel gets a random chart colour in its settings section.
        for (int i = 0; i < device->GetChannelCount(); ++i)
            ini.writeInteger(device->GetChannel(i)->SettingsSection(), QStringLiteral("ColorChartCh"),
                             RandomChartColour());
        ini.flush();
    }

    if (!domainNode) {
        // A domain without a node (it should not happen): one under the
        // network, named as the device knows its domain.
        if (TreeNode *net = NetworkNode()) {
            domainNode = net->AddChild(device->DomainName);
            domainNode->SetImages(DomainImage, DomainImage);
            domain->SetNode(domainNode);
        }
    }
    // Nodes are added only when the device has none yet.
    if (domainNode && !device->GetNode())
        AddDeviceNodes(device, domainNode);

    // The device is started only when polling is on and this is not a client. Its pending-request
    // flags are cleared and its countdown is set to a full period first; otherwise it is stopped.
    if (m_run.IsPollingOn() && !m_run.ClientMode) {
        device->Countdown = device->PERIOD_REQUEST;
        device->SetState(TLDevice::StateOk);
        device->RtuRequestPending = 0;
        device->EthRequestPending = 0;
        device->FileRequestPending = 0;
        device->ImportCancel = 0;
        device->Start();
    } else {
        device->Stop();
    }
    return device;
}

void NetworkEditor::AddDeviceNodes(TLDevice *device, TreeNode *domainNode)
{
    // Hidden channels get no node. SetState re-applies the device's own state now that it has a
    // node.
    TreeNode *node = domainNode->AddChild(device->NAME_SHORT);
    device->SetNode(node);
    node->SetImages(DeviceImage, DeviceImage);
    device->SetState(device->State);
    for (int i = 0; i < device->GetChannelCount(); ++i) {
        TLChannel *channel = device->GetChannel(i);
        if (!channel->GetHide())
            channel->SetNode(node->AddChild(channel->GetName()));
    }
}

void NetworkEditor::StopForRemoval(TLDevice *device)
{
    // The device is stopped and marked as an error before its port is closed.
    device->Stop();
    device->SetState(TLDevice::StateError);
    CloseDevicePort(m_run, device);
}

namespace {
QList<int> channelIds(const TLDevice *device)
{
    // Channels whose CHANNEL_ID is 0 are left out.
    QList<int> ids;
    for (int i = 0; i < device->GetChannelCount(); ++i)
        if (const TLChannel *channel = device->GetChannel(i); channel && channel->CHANNEL_ID != 0)
            ids.append(channel->CHANNEL_ID);
    return ids;
}

// The sections of Settings.ini that a device and its channels have.
QStringList sectionsOf(const TLDevice *device)
{
    QStringList sections{device->SettingsSection()};
    for (int i = 0; i < device->GetChannelCount(); ++i)
        if (const TLChannel *channel = device->GetChannel(i); channel && channel->CHANNEL_ID != 0)
            sections << channel->SettingsSection();
    return sections;
}
} // namespace

int NetworkEditor::deleteStored(const StoredDataDeletion::Order &order, const QStringList &sections)
{
    Database &db = DB();
    // With no open database, the direct calls keep the storage's own logging, channel data needs
    // nothing, and 0 is returned as no queued order.
    if (!db.IsOpen()) {
        // Nothing to delete from; the storage logs it as it always did.
        switch (order.What) {
        case StoredDataDeletion::Order::Device:
            db.DeleteDevice(order.Id);
            break;
        case StoredDataDeletion::Order::Domain:
            db.DeleteDomain(order.Id);
            break;
        case StoredDataDeletion::Order::ChannelData:
            break;
        }
        return 0;
    }
    // Connected once; m_watch is the context object, so the connection ends with it.
    if (!m_watching) {
        m_watching = true;
        QObject::connect(&m_run.Deletions(), &StoredDataDeletion::Finished, &m_watch,
                         [this](int number, StoredDataDeletion::Outcome outcome, const QString &) {
                             deletionFinished(number, outcome == StoredDataDeletion::Done);
                         });
    }
    // Values queued before the deletion are committed first, there, so none
    // of them outlives it.
    const int number = m_run.Deletions().Queue(db.Attachment(), order, db.SettleLater());
    // Sections are kept under the order's number until its Finished signal arrives.
    if (!sections.isEmpty())
        m_sectionsAfter[number] = sections;
    return number;
}

void NetworkEditor::deletionFinished(int number, bool done)
{
    // Numbers with no sections, such as DeleteData's orders, are ignored. An entry is erased
    // whether the order succeeded or not, and the sections are erased only when it is Done.
    const auto it = m_sectionsAfter.find(number);
    if (it == m_sectionsAfter.end())
        return;
    const QStringList sections = it->second;
    m_sectionsAfter.erase(it);
    if (!done)
        return;
    IniFile ini(Globals::SettingsFile);
    for (const QString &section : sections)
        ini.eraseSection(section);
    if (ini.flush())
        AppLog::Write(QStringLiteral("Settings of the deleted objects removed: %1").arg(sections.join(QStringLiteral(", "))));
}

bool NetworkEditor::DeleteDevice(TreeNode *deviceNode)
{
    TLDevice *device = deviceNode ? deviceNode->Device() : nullptr;
    if (!device || !m_run.PollDispatcher)
        return false;
    // Ids and sections are gathered before the device is removed, since the dispatcher may free
    // it.
    const int id = device->DEVICE_IDX;
    const QList<int> channels = channelIds(device);
    const QStringList sections = sectionsOf(device);
    StopForRemoval(device);
    // Freed only once no ring holds a request of it.
    const bool removed = m_run.PollDispatcher->RemoveDevice(id);
    if (TreeNode *parent = deviceNode->Parent())
        parent->DeleteChild(deviceNode);
    LastDeletion = deleteStored({StoredDataDeletion::Order::Device, id, channels}, sections);
    return removed;
}

bool NetworkEditor::DeleteDomain(TreeNode *domainNode)
{
    TLDomain *domain = domainNode ? domainNode->Domain() : nullptr;
    if (!domain || !m_run.RootDomain)
        return false;
    const int id = domain->DOMAIN_IDX;
    // Every device of the domain leaves with it, whether it hangs under the
    // node or only refers to the domain.
    std::vector<int> devices;
    // Devices under the node first, then dispatcher devices that point to the domain or carry its
    // id, each id taken once.
    for (int i = 0; i < domainNode->ChildCount(); ++i)
        if (TLDevice *device = domainNode->Child(i)->Device())
            devices.push_back(device->DEVICE_IDX);
    if (TLDispatcher *dispatcher = m_run.PollDispatcher.get())
        for (int i = 0; i < dispatcher->GetDeviceCount(); ++i) {
            TLDevice *device = dispatcher->GetDevice(i);
            if ((device->GetDomain() == domain || device->DOMAIN_ID == id) &&
                std::find(devices.begin(), devices.end(), device->DEVICE_IDX) == devices.end())
                devices.push_back(device->DEVICE_IDX);
        }
    QList<int> channels;
    // The domain's own section comes first, then each device's and its channels' sections.
    QStringList sections{domain->SettingsSection()};
    for (int deviceId : devices) {
        TLDevice *device = m_run.PollDispatcher->FindDevice(deviceId);
        if (!device)
            continue;
        channels += channelIds(device);
        sections += sectionsOf(device);
        StopForRemoval(device);
        m_run.PollDispatcher->RemoveDevice(deviceId);
    }
    if (TreeNode *parent = domainNode->Parent())
        parent->DeleteChild(domainNode);
    const bool removed = m_run.RootDomain->RemoveDomain(id);
    // The devices' and channels' rows and their data go with it, in the
    // same transaction.
    LastDeletion = deleteStored({StoredDataDeletion::Order::Domain, id, channels}, sections);
    return removed;
}

int NetworkEditor::DeleteData(TreeNode *node)
{
    if (!node)
        return 0;
    QList<int> channels;
    // A device node gives all of its channel ids, a channel node gives its one id, and any other
    // node gives none. Orders queued here carry no sections, so no settings are erased.
    if (TLDevice *device = node->Device())
        channels = channelIds(device);
    else if (TLChannel *channel = node->Channel())
        channels.append(channel->CHANNEL_ID);
    if (channels.isEmpty())
        return 0;
    LastDeletion = deleteStored({StoredDataDeletion::Order::ChannelData, 0, channels});
    return int(channels.size());
}

bool NetworkEditor::CanDrop(const TreeNode *dragged, const TreeNode *target) const
{
    // Only nodes of the same level. At level 1 domains may be reordered freely; at level 2 a
    // device may move within its domain, or into another domain only when no device there has the
    // same short name. Other levels are refused.
    if (!dragged || !target || dragged == target || dragged->Level() != target->Level())
        return false;
    switch (target->Level()) {
    case 1:
        return true;
    case 2: {
        const TLDevice *moving = dragged->Device();
        const TreeNode *targetDomain = target->Parent();
        if (!moving || !targetDomain)
            return false;
        if (targetDomain == dragged->Parent())
            return true;
        for (int i = 0; i < targetDomain->ChildCount(); ++i) {
            const TLDevice *other = targetDomain->Child(i)->Device();
            if (other && other->NAME_SHORT == moving->NAME_SHORT)
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

bool NetworkEditor::StoreDomainOrder()
{
    // Orders follow the tree first; all rows go in a single UpdateDomains call, and every domain
    // then keeps its new values or returns to its stored ones.
    RenumberDomains();
    TreeNode *net = NetworkNode();
    std::vector<TLDomain *> domains;
    std::vector<DomainRow> rows;
    for (int i = 0; net && i < net->ChildCount(); ++i)
        if (TLDomain *domain = net->Child(i)->Domain()) {
            domains.push_back(domain);
            rows.push_back(rowOf(domain));
        }
    const bool stored = DB().UpdateDomains(rows);
    for (TLDomain *domain : domains) {
        if (stored)
            domain->KeepStored();
        else
            domain->RestoreStored();
    }
    return stored;
}

bool NetworkEditor::Drop(TreeNode *dragged, TreeNode *target)
{
    LastWriteError.clear();
    if (!CanDrop(dragged, target))
        return false;
    TreeNode *parent = target->Parent();
    TreeNode *oldParent = dragged->Parent();
    const int oldIndex = oldParent->IndexOf(dragged);
    // In front of the target as it stands once the dragged node is out.
    const bool sameParent = oldParent == parent;
    // For example, with the dragged node at 1 and the target at 3 under the same parent, the
    // target is at 2 once the dragged node is out, so the index becomes 2.
    int index = parent->IndexOf(target);
    if (sameParent && oldIndex < index)
        --index;
    if (!dragged->MoveTo(parent, index))
        return false;
    // A move the database does not take goes back where it was: the tree
    // shows what is stored.
    auto undo = [&] {
        LastWriteError = DB().LastRowWriteError();
        dragged->MoveTo(oldParent, oldIndex);
    };

    if (target->Level() == 1) {
        if (!StoreDomainOrder()) {
            undo();
            return false;
        }
        if (TLDomain *domain = dragged->Domain()) {
            // A moved domain node is shown bold and marked cut when its DoRequest is off.
            dragged->SetBold(true);
            dragged->SetCut(!domain->DoRequest);
        }
        return true;
    }

    TLDevice *moved = dragged->Device();
    const TLDevice *targetDevice = target->Device();
    TLDomain *oldDomain = moved ? moved->GetDomain() : nullptr;
    const QString oldDomainName = moved ? moved->DomainName : QString();
    if (moved && targetDevice) {
        // Takes the target device's DOMAIN_ID, which stays right even when the parent node has no
        // domain object.
        moved->SetDomainId(targetDevice->DOMAIN_ID);
        // The device also belongs to its new domain object from now on.
        TLDomain *domain = parent->Domain();
        moved->SetDomain(domain);
        if (domain)
            moved->SetDomainName(domain->GetName());
    }
    std::vector<TLDevice *> devices;
    std::vector<DeviceRow> rows;
    for (int i = 0; i < parent->ChildCount(); ++i)
        if (TLDevice *device = parent->Child(i)->Device()) {
            // Each device's order is its index among all the parent's children.
            device->TREE_ORDER = i;
            devices.push_back(device);
            rows.push_back(device->Row());
        }
    // The new order and domain in one transaction: all of it or none.
    if (!DB().SaveDevices(rows)) {
        // Rows, domain pointer and domain name go back to what they were before the node is moved
        // back.
        for (TLDevice *device : devices)
            device->RestoreStoredRow();
        if (moved) {
            moved->SetDomain(oldDomain);
            moved->SetDomainName(oldDomainName);
        }
        undo();
        return false;
    }
    for (TLDevice *device : devices)
        device->KeepStoredRow();
    return true;
}

bool NetworkEditor::StoreDomain(TLDomain *domain)
{
    if (!domain)
        return false;
    // On failure the domain returns to its stored values; on success they become the stored ones.
    if (!DB().UpdateDomain(rowOf(domain))) {
        domain->RestoreStored();
        return false;
    }
    domain->KeepStored();
    return true;
}

/*
 * A domain is a named group of the network tree. It owns its child domains, links to one tree node
 * and keeps its poll settings in the settings file under DOMAIN_ followed by its id. Copies of
 * name, description and order taken by KeepStored let RestoreStored undo an edit. Turning
 * DoRequest off stops the devices under its node and sets its state to off. Destruction frees the
 * child domains, detaches the current dispatcher's devices that point at it and clears its node's
 * data.
 */
#include "TLDomain.h"

#include "ReadScope.h"
#include "RunContext.h"
#include "TLDevice.h"
#include "TLDispatcher.h"
#include "TreeNode.h"
#include "storage/Database.h"

#include "Globals.h"
#include "IniFile.h"
#include "IniLines.h"
#include "fb/Statement.h"

TLDomain::TLDomain(int DOMAIN_IDX, const QString &NAME, const QString &DESCRIPTION, int TREE_ORDER)
    : DOMAIN_IDX(DOMAIN_IDX), TREE_ORDER(TREE_ORDER), NAME(NAME), DESCRIPTION(DESCRIPTION)
{
    // The initial values become the stored ones, so RestoreStored right after construction changes
    // nothing.
    KeepStored();
}

void TLDomain::KeepStored()
{
    StoredName = NAME;
    StoredDescription = DESCRIPTION;
    StoredOrder = TREE_ORDER;
}

void TLDomain::RestoreStored()
{
    NAME = StoredName;
    DESCRIPTION = StoredDescription;
    TREE_ORDER = StoredOrder;
    // The node text is updated as well, so the tree shows the restored name.
    if (Node)
        Node->SetText(NAME);
}

TLDomain::~TLDomain()
{
    ClearDomains();
    // Devices are the caller's to move or delete; until then they must not
    // point at a domain that is gone.
    if (RunContext *run = RunContext::current(); run && run->PollDispatcher) {
        // Checks the dispatcher's flat list, so devices outside the tree are detached too.
        for (int i = 0; i < run->PollDispatcher->GetDeviceCount(); ++i) {
            TLDevice *device = run->PollDispatcher->GetDevice(i);
            if (device->Domain == this)
                device->SetDomain(nullptr);
        }
    }
    // The node is cleared only while it still refers to this domain.
    if (Node && Node->Domain() == this)
        Node->ClearData();
}

double TLDomain::PeriodDays() const
{
    // Worked example: IntervalMeas 3 with Interval 48 gives 2 days.
    return PeriodToDays(IntervalMeas, Interval);
}

QString TLDomain::SettingsSection() const
{
    return QStringLiteral("DOMAIN_") + QString::number(DOMAIN_IDX);
}

void TLDomain::LoadSettings()
{
    IniFile ini(Globals::SettingsFile);
    const QString section = SettingsSection();
    // DoRequest defaults to true. Going through SetDoRequest means a stored false also stops the
    // devices and sets the state to off. The current Interval and IntervalMeas serve as defaults.
    SetDoRequest(ini.readBool(section, QStringLiteral("DoRequest"), true) ? 1 : 0);
    Interval = ini.readInteger(section, QStringLiteral("Interval"), Interval);
    IntervalMeas = ini.readInteger(section, QStringLiteral("IntervalMeas"), IntervalMeas);
    IniLines::LogSectionDamage(ini, section, QStringLiteral("Domain %1").arg(DOMAIN_IDX));
}

void TLDomain::SaveSettings() const
{
    IniFile ini(Globals::SettingsFile);
    const QString section = SettingsSection();
    ini.writeBool(section, QStringLiteral("DoRequest"), DoRequest != 0);
    ini.writeInteger(section, QStringLiteral("Interval"), Interval);
    ini.writeInteger(section, QStringLiteral("IntervalMeas"), IntervalMeas);
}

TLDomain *TLDomain::AddDomain(int id, const QString &name, const QString &description, int treeOrder)
{
    Domains.push_back(std::make_unique<TLDomain>(id, name, description, treeOrder));
    return Domains.back().get();
}

bool TLDomain::RemoveDomain(int id)
{
    for (auto it = Domains.begin(); it != Domains.end(); ++it) {
        if ((*it)->DOMAIN_IDX == id) {
            // Erasing destroys the child, whose destructor clears its own children and detaches
            // devices. Only the first match is removed.
            Domains.erase(it);
            return true;
        }
    }
    return false;
}

void TLDomain::ClearDomains()
{
    // In order, as they were added.
    for (auto &domain : Domains)
        domain.reset();
    Domains.clear();
}

TLDomain *TLDomain::FindDomain(int id) const
{
    // Id 0 is never found. Only direct children are searched.
    if (id == 0)
        return nullptr;
    for (const auto &domain : Domains)
        if (domain->DOMAIN_IDX == id)
            return domain.get();
    return nullptr;
}

TLDomain *TLDomain::GetDomain(int index) const
{
    if (index < 0 || index >= int(Domains.size()))
        return nullptr;
    return Domains[std::size_t(index)].get();
}

void TLDomain::LoadDomains()
{
    // Rows all become direct children, ordered by TREE_ORDER and then by id.
    ClearDomains();
    Database &db = DB();
    fb::Transaction &tx = db.DomainLoadTransaction();
    ReadScope scope(tx);
    // Equal TREE_ORDER values keep the order of their keys.
    fb::Statement query(db.MainConnection(), tx,
                        QStringLiteral("SELECT DOMAIN_IDX, NAME, DESCRIPTION,TREE_ORDER FROM DOMAINS "
                                       "ORDER BY TREE_ORDER, DOMAIN_IDX"));
    query.execute(tx);
    while (query.next())
        AddDomain(query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(),
                  query.value(3).toInt());
}

void TLDomain::SetNode(TreeNode *node)
{
    // The same node returns early, so its data is not cleared and set again.
    if (Node == node)
        return;
    TreeNode *old = Node;
    Node = nullptr;
    // The old node is cleared only if it still refers to this domain.
    if (old && old->Domain() == this)
        old->ClearData();
    Node = node;
    if (Node)
        Node->SetData(this);
}

void TLDomain::SetDoRequest(quint8 flag)
{
    // Stopping and the off state come before the flag is stored. A nonzero flag is only stored; no
    // device is started.
    if (flag == 0) {
        StopDevices();
        SetState(StateOff);
    }
    DoRequest = flag;
}

void TLDomain::StopDevices()
{
    if (!Node)
        return;
    // Only devices that are direct children of the node are stopped.
    for (int i = 0; i < Node->ChildCount(); ++i)
        if (TLDevice *device = Node->Child(i)->Device())
            device->Stop();
}

void TLDomain::SetState(int state)
{
    State = state;
    if (!Node)
        return;
    Node->SetImages(1, 1);
    Node->SetBold(true);
    // State is stored even without a node. SetCut is on for every state other than StateNormal.
    Node->SetCut(state != StateNormal);
}

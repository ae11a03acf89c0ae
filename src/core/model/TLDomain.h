#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class TreeNode;

// A named group of devices, or (DOMAIN_IDX 0) the root, the network itself,
// which owns the domains. Devices live in the dispatcher's list and hang in
// the tree under the domain's node.
class TLDomain
{
public:
    enum : int { StateNormal = 0, StateOff = 4 };

    TLDomain(int DOMAIN_IDX, const QString &NAME, const QString &DESCRIPTION, int TREE_ORDER);
    // Frees the child domains: a rebuilt network leaves nothing behind.
    ~TLDomain();
    TLDomain(const TLDomain &) = delete;
    TLDomain &operator=(const TLDomain &) = delete;

    double PeriodDays() const;

    // Section "DOMAIN_" + id.
    void LoadSettings();
    void SaveSettings() const;
    QString SettingsSection() const;

    TLDomain *AddDomain(int DOMAIN_IDX, const QString &NAME, const QString &DESCRIPTION, int TREE_ORDER);
    bool RemoveDomain(int DOMAIN_IDX);
    void ClearDomains();
    TLDomain *FindDomain(int DOMAIN_IDX) const;
    int GetDomainCount() const { return int(Domains.size()); }
    TLDomain *GetDomain(int index) const;
    // Children from the table DOMAINS in TREE_ORDER (root only). Database
    // errors propagate (fb::Error).
    void LoadDomains();

    void SetNode(TreeNode *node);
    TreeNode *GetNode() const { return Node; }
    void ForgetNode() { Node = nullptr; } // the node is going away

    QString GetName() const { return NAME; }
    void SetName(const QString &name) { NAME = name; }
    QString GetDescription() const { return DESCRIPTION; }
    void SetDescription(const QString &text) { DESCRIPTION = text; }

    // NAME, DESCRIPTION and TREE_ORDER as the DOMAINS row holds them: kept
    // after a load or a write the database took, put back (with the node's
    // label) after one it did not.
    void KeepStored();
    void RestoreStored();

    void SetDoRequest(quint8 flag);
    void StopDevices();
    void SetState(int state);

    int DOMAIN_IDX = 0;
    int TREE_ORDER = 0;
    QString NAME;
    QString DESCRIPTION;
    quint8 DoRequest = 1;
    int State = StateNormal;
    int Interval = 1;
    int IntervalMeas = 2;

private:
    TreeNode *Node = nullptr;
    QString StoredName;
    QString StoredDescription;
    int StoredOrder = 0;
    std::vector<std::unique_ptr<TLDomain>> Domains;
};

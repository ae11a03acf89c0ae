#pragma once

#include "edit/NetworkEditor.h"

#include <QObject>

class IDeviceSearch;
class TZAV_MAIN;
class TreeNode;

// The tree-editing commands of the main window: adding domains and devices,
// deleting them or their stored data, switching polling of the selected
// node, dragging nodes, and the automatic device search. The changes
// themselves are the NetworkEditor's; this asks, shows and selects.
class TreeEditController : public QObject
{
    Q_OBJECT
public:
    explicit TreeEditController(TZAV_MAIN *window);

    void NAddTreeNodeClick();
    void NDelTreeNodeClick();
    void NTreeDelDataClick();
    void NTreeEnableClick();
    void FAutoSearchClick();
    // Dragging the selected node over target / dropping it there.
    bool DevicesListDragOver(TreeNode *target) const;
    void DevicesListDragDrop(TreeNode *target);

    // The device search of the device tools; none yet.
    void SetDeviceSearch(IDeviceSearch *search) { m_search = search; }
    NetworkEditor *Editor();

    // The first question before node is deleted (dataOnly: only its stored
    // values and events): it names the object and what goes with it.
    static QString DeletionQuestion(const TreeNode *node, bool dataOnly);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addDomain();
    void addDevice(TreeNode *domainNode);
    bool confirmDeletion(const TreeNode *node, bool dataOnly);
    // A box saying the database did not take what the command changed.
    void sayNotStored(const QString &text);

    TZAV_MAIN *m_window;
    // The tree's viewport its filter watches, kept so the filter never asks
    // the window (which may be half destroyed when an event comes).
    QObject *m_viewport = nullptr;
    IDeviceSearch *m_search = nullptr;
    std::unique_ptr<NetworkEditor> m_editor;
};

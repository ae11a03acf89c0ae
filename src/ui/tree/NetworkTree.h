#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QTreeWidgetItem;
class TLDevice;
class TTreeMirror;
class TZAV_MAIN;
class TreeNode;

// The window's device tree (DevicesList): filling it from the run's
// network, the selection and what follows from it (commands, properties
// frame, monitor, shown channels), node lookup by tree position, the expand
// state and dragging. The window forwards its tree entry points here.
class NetworkTree : public QObject
{
    Q_OBJECT
public:
    // Wires DevicesList's selection and popup menu.
    explicit NetworkTree(TZAV_MAIN &window);
    ~NetworkTree() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public:

    // DevicesList mirrors root from now on; Unmirror stops it, and the
    // selection handling, before the root goes.
    void Mirror(TreeNode *root);
    void Unmirror();

    // Fills the core tree (and so DevicesList) from the run's root domain and
    // dispatcher and selects the remembered node; nothing without them.
    void FillTree();
    // Enabled, visible and caption state of the commands for the
    // administrator flag and node (none: only the node-independent ones).
    void UpdateTreeCommands(TreeNode *node);
    // The selection: commands, properties frame of the node's level, the
    // monitor's tiles, the shown channels from the database, chart time span.
    void DevicesListChange(TreeNode *node);

    TreeNode *SelectedNode() const;
    TreeNode *SelectFirstVisibleNode();
    QTreeWidgetItem *ItemOf(const TreeNode *node) const;
    TreeNode *NodeOf(const QTreeWidgetItem *item) const;
    // Makes node the tree's current item (the selection handler runs).
    void SelectNode(TreeNode *node);
    // Position of node in tree order, the network node being 0; -1 when it
    // is not in the tree.
    int AbsoluteIndex(const TreeNode *node) const;
    TreeNode *NodeAtAbsoluteIndex(int index) const;
    // Expand flags of the nodes into [StructureTree] Expand (save) or back
    // onto the nodes (restore).
    void SaveRestoreExpandState(bool save);

    // The network node's caption: [Net] NetName, or the language's word.
    QString NetworkName() const;
    // The network node's text: the name, or the word that it is empty.
    QString NetworkNodeText() const;

    // Dragging nodes: automatic while the administrator may move them.
    bool TreeDragAutomatic() const { return m_dragAutomatic; }
    void SetTreeDrag(bool automatic);

    // The tree pane's width that shows every label of the first screen
    // whole (items under collapsed nodes aside), frame and scroll bar
    // included; a channel counts with a reading in its label, as polling
    // soon writes it, and with an edge alarm's text in its place.
    int LabelsWidth() const;
    // The whole label of the row at viewportPos when the pane cuts it short
    // (its tool tip); empty when it shows whole or no row is there.
    QString CutLabelTip(const QPoint &viewportPos) const;

    // Page-change handler of the shown frame (editing rights).
    void ApplyFrameRights();

    // While the tree is rebuilt its item changes are no selection.
    void BeginRebuild() { ++m_rebuilding; }
    void EndRebuild() { --m_rebuilding; }

    // The state a device rests in while it is not polled.
    static int RestingState(TLDevice *device);

private:
    void onCurrentItemChanged(QTreeWidgetItem *current);
    void refreshShownChannels(TreeNode *node);
    void setChartSpan(double days);

    TZAV_MAIN &w;
    std::unique_ptr<TTreeMirror> m_mirror;  // DevicesList as a copy of the core tree
    int m_rebuilding = 0;                   // >0: the tree is being rebuilt, no selection handling
    bool m_dragAutomatic = false;
};

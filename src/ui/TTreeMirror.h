#pragma once

#include "model/ViewInterfaces.h"

#include <QHash>
#include <QTimer>
#include <Qt>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class TreeNode;

// Keeps a QTreeWidget equal to the core's device tree: one item per node
// below the invisible root, with the node's text, pictures (normal and
// selected), bold and ghosted look. The core reports every change through
// ITreeObserver; the view never changes the core tree itself. An item's
// label is read from its node when the view asks (rows out of sight cost
// nothing per value, nor does setting a copy of the text). Changed rows
// (label or look) are announced once per pass of the event loop, and only
// those on screen: many values of one row in a batch repaint it once.
class TTreeMirror : public ITreeObserver
{
public:
    // What an item shows now besides its label, so a change sets only
    // what differs.
    struct Look
    {
        bool valid = false;
        int image = -1;
        int selected = -1;
        bool bold = false;
        bool cut = false;
    };

    // Item data of column 0: the node's image index and its ghosted look.
    enum Role { ImageRole = Qt::UserRole + 1, CutRole };

    // Observes root from now on and mirrors what it already holds.
    TTreeMirror(QTreeWidget *view, TreeNode *root);
    // Stops observing; the view keeps its items.
    ~TTreeMirror() override;
    TTreeMirror(const TTreeMirror &) = delete;
    TTreeMirror &operator=(const TTreeMirror &) = delete;

    QTreeWidgetItem *ItemOf(const TreeNode *node) const { return m_items.value(node); }
    TreeNode *NodeOf(const QTreeWidgetItem *item) const { return m_nodes.value(item); }

    // Clears the view and mirrors the whole tree again.
    void Rebuild();

    void NodeInserted(TreeNode *parent, int index) override;
    void NodeRemoving(TreeNode *node) override;
    void NodeChanged(TreeNode *node) override;
    void NodeMoved(TreeNode *node, TreeNode *oldParent, int oldIndex) override;

private:
    QTreeWidgetItem *buildItem(TreeNode *node);
    QTreeWidgetItem *addItem(TreeNode *node, QTreeWidgetItem *parentItem, int index);
    void forget(TreeNode *node);
    // Every item keeps its label as it reads now and no longer reads its node.
    void detachItems();
    void applyLook(TreeNode *node, QTreeWidgetItem *item);
    void saveExpanded(QTreeWidgetItem *item, QHash<QTreeWidgetItem *, bool> &state) const;
    // A new label or look of item, told to the view with the next
    // announcement.
    void rowChanged(QTreeWidgetItem *item);
    // Tells the view of the changed rows it shows now.
    void announceRows();

    QTreeWidget *m_view;
    TreeNode *m_root;
    QHash<const TreeNode *, QTreeWidgetItem *> m_items;
    QHash<const QTreeWidgetItem *, TreeNode *> m_nodes;
    std::vector<QTreeWidgetItem *> m_changedRows; // since the last announcement
    QTimer m_announce;
};

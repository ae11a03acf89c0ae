#include "TTreeMirror.h"

#include "TreeIcons.h"
#include "model/TreeNode.h"

#include <QPalette>
#include <QTreeWidget>

TTreeMirror::TTreeMirror(QTreeWidget *view, TreeNode *root) : m_view(view), m_root(root)
{
    m_root->SetObserver(this);
    Rebuild();
}

TTreeMirror::~TTreeMirror()
{
    if (m_root)
        m_root->SetObserver(nullptr);
}

void TTreeMirror::Rebuild()
{
    m_items.clear();
    m_nodes.clear();
    m_view->clear();
    for (int i = 0; i < m_root->ChildCount(); ++i)
        addItem(m_root->Child(i), nullptr, i);
}

QTreeWidgetItem *TTreeMirror::addItem(TreeNode *node, QTreeWidgetItem *parentItem, int index)
{
    auto *item = new QTreeWidgetItem;
    m_items.insert(node, item);
    m_nodes.insert(item, node);
    applyLook(node, item);
    if (parentItem)
        parentItem->insertChild(index, item);
    else
        m_view->insertTopLevelItem(index, item);
    for (int i = 0; i < node->ChildCount(); ++i)
        addItem(node->Child(i), item, i);
    return item;
}

void TTreeMirror::NodeInserted(TreeNode *parent, int index)
{
    TreeNode *child = parent ? parent->Child(index) : nullptr;
    if (!child || m_items.contains(child))
        return;
    if (parent == m_root) {
        addItem(child, nullptr, index);
        return;
    }
    QTreeWidgetItem *parentItem = m_items.value(parent);
    if (parentItem)
        addItem(child, parentItem, index);
}

void TTreeMirror::forget(TreeNode *node)
{
    for (int i = 0; i < node->ChildCount(); ++i)
        forget(node->Child(i));
    if (QTreeWidgetItem *item = m_items.take(node))
        m_nodes.remove(item);
}

void TTreeMirror::NodeRemoving(TreeNode *node)
{
    QTreeWidgetItem *item = m_items.value(node);
    if (!item)
        return;
    // The mapping goes first: deleting the current item moves the view's
    // current item, and whoever reacts to that must not find the old node.
    forget(node);
    delete item;
}

void TTreeMirror::NodeChanged(TreeNode *node)
{
    if (QTreeWidgetItem *item = m_items.value(node))
        applyLook(node, item);
}

void TTreeMirror::saveExpanded(QTreeWidgetItem *item, QHash<QTreeWidgetItem *, bool> &state) const
{
    state.insert(item, item->isExpanded());
    for (int i = 0; i < item->childCount(); ++i)
        saveExpanded(item->child(i), state);
}

void TTreeMirror::NodeMoved(TreeNode *node, TreeNode *oldParent, int oldIndex)
{
    QTreeWidgetItem *item = m_items.value(node);
    TreeNode *parent = node->Parent();
    QTreeWidgetItem *newParentItem = parent == m_root ? nullptr : m_items.value(parent);
    if (!item || (parent != m_root && !newParentItem)) {
        // Not mirrored where it went: start again from the core's tree.
        Rebuild();
        return;
    }
    // The item keeps its subtree; the view forgets the expand state of items
    // taken out of it, so that goes along by hand.
    QHash<QTreeWidgetItem *, bool> expanded;
    saveExpanded(item, expanded);
    const bool wasCurrent = m_view->currentItem() == item;
    QTreeWidgetItem *oldParentItem = oldParent == m_root ? nullptr : m_items.value(oldParent);
    const bool blocked = m_view->blockSignals(true);
    if (oldParentItem)
        oldParentItem->removeChild(item);
    else
        m_view->takeTopLevelItem(oldIndex);
    const int index = parent->IndexOf(node);
    if (newParentItem)
        newParentItem->insertChild(index, item);
    else
        m_view->insertTopLevelItem(index, item);
    for (auto it = expanded.cbegin(); it != expanded.cend(); ++it)
        it.key()->setExpanded(it.value());
    if (wasCurrent)
        m_view->setCurrentItem(item);
    m_view->blockSignals(blocked);
}

void TTreeMirror::applyLook(TreeNode *node, QTreeWidgetItem *item) const
{
    item->setText(0, node->Text());
    QIcon icon;
    const QIcon normal = TreeIcons::Icon(node->ImageIndex());
    const QIcon selected = TreeIcons::Icon(node->SelectedIndex() >= 0 ? node->SelectedIndex() : node->ImageIndex());
    if (!normal.isNull())
        icon.addPixmap(normal.pixmap(16, 16), QIcon::Normal);
    if (!selected.isNull())
        icon.addPixmap(selected.pixmap(16, 16), QIcon::Selected);
    item->setIcon(0, icon);
    item->setData(0, ImageRole, node->ImageIndex());
    item->setData(0, CutRole, node->Cut());
    QFont font = m_view->font();
    font.setBold(node->Bold());
    item->setFont(0, font);
    // The ghosted look of a node whose polling is off.
    if (node->Cut())
        item->setForeground(0, m_view->palette().brush(QPalette::Disabled, QPalette::Text));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
}

#include "TTreeMirror.h"

#include "TreeIcons.h"
#include "model/TreeNode.h"

#include <QFontMetrics>
#include <QPalette>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

TTreeMirror::TTreeMirror(QTreeWidget *view, TreeNode *root) : m_view(view), m_root(root)
{
    // Every row has the same height: the view measures one row, not each
    // changed one again (thousands of label changes a second).
    m_view->setUniformRowHeights(true);
    m_announce.setSingleShot(true);
    m_announce.setInterval(0);
    QObject::connect(&m_announce, &QTimer::timeout, m_view, [this] { announceRows(); });
    m_root->SetObserver(this);
    Rebuild();
}

namespace {

// An item whose label is its node's text, read when the view asks for it:
// a value changes the node's text alone, and the view reads the rows it
// draws, so rows out of sight cost nothing per value and the model's text
// is never behind the core's.
class NodeItem : public QTreeWidgetItem
{
public:
    explicit NodeItem(const TreeNode *node) : m_node(node) {}

    QVariant data(int column, int role) const override
    {
        if (m_node && column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
            return m_node->Text();
        if (m_node && column == 0 && role == Qt::ToolTipRole && LabelCut())
            return m_node->Text();
        return QTreeWidgetItem::data(column, role);
    }

    // The label is wider than the room its row leaves it, so the view
    // shows it cut short with an ellipsis. Asked only when the operator
    // rests the pointer on a row.
    bool LabelCut() const
    {
        const QTreeWidget *view = treeWidget();
        if (!view)
            return false;
        const QRect row = view->visualItemRect(this);
        if (!row.isValid())
            return false;
        const QVariant font = QTreeWidgetItem::data(0, Qt::FontRole);
        const QFontMetrics fm(font.isValid() ? font.value<QFont>() : view->font());
        // The icon and the item's own margins come before the text.
        const int iconWidth = icon(0).isNull() ? 0 : view->iconSize().isValid() ? view->iconSize().width() : 16;
        const int room = std::min(row.right(), view->viewport()->width() - 1) - row.left() + 1 - iconWidth - 10;
        return fm.horizontalAdvance(m_node->Text()) > room;
    }

    // What the item shows now besides its label, kept with the item: a
    // change is looked up once, by node, not again by item.
    TTreeMirror::Look look;
    // Waiting for the next announcement (in TTreeMirror's list of changed
    // rows): a row changed many times in a pass is listed once.
    bool changed = false;

    // Tells the view the label changed, so that it repaints the row if the
    // row is on screen.
    void Announce() { emitDataChanged(); }

    // The node goes or stops being watched: the label stays as it was.
    void Detach()
    {
        if (!m_node)
            return;
        const QString text = m_node->Text();
        m_node = nullptr;
        setText(0, text);
    }

private:
    const TreeNode *m_node;
};

} // namespace

TTreeMirror::~TTreeMirror()
{
    if (m_root)
        m_root->SetObserver(nullptr);
    detachItems();
}

void TTreeMirror::detachItems()
{
    // The view keeps its items; they must not read nodes that may go. Their
    // labels stay as they read, so the view is not told: a change announced
    // per item costs the view a search of its rows each, which for a
    // network of thousands of devices made closing take seconds.
    const QSignalBlocker quiet(m_view->model());
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const_cast<TreeNode *>(it.key())->SetObserverData(nullptr);
        static_cast<NodeItem *>(it.value())->Detach();
    }
}

void TTreeMirror::Rebuild()
{
    // Items the view still shows while it clears must not read their nodes.
    detachItems();
    m_changedRows.clear();
    m_items.clear();
    m_nodes.clear();
    m_view->clear();
    QList<QTreeWidgetItem *> top;
    top.reserve(m_root->ChildCount());
    for (int i = 0; i < m_root->ChildCount(); ++i)
        top.append(buildItem(m_root->Child(i)));
    m_view->insertTopLevelItems(0, top);
}

QTreeWidgetItem *TTreeMirror::buildItem(TreeNode *node)
{
    // Built apart from the view: a whole subtree goes in with one insertion,
    // not one model change per node.
    auto *item = new NodeItem(node);
    m_items.insert(node, item);
    node->SetObserverData(item);
    m_nodes.insert(item, node);
    applyLook(node, item);
    if (const int n = node->ChildCount()) {
        QList<QTreeWidgetItem *> children;
        children.reserve(n);
        for (int i = 0; i < n; ++i)
            children.append(buildItem(node->Child(i)));
        item->addChildren(children);
    }
    return item;
}

QTreeWidgetItem *TTreeMirror::addItem(TreeNode *node, QTreeWidgetItem *parentItem, int index)
{
    QTreeWidgetItem *item = buildItem(node);
    if (parentItem)
        parentItem->insertChild(index, item);
    else
        m_view->insertTopLevelItem(index, item);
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
    if (QTreeWidgetItem *item = m_items.take(node)) {
        node->SetObserverData(nullptr);
        static_cast<NodeItem *>(item)->Detach();
        m_nodes.remove(item);
        if (static_cast<NodeItem *>(item)->changed)
            m_changedRows.erase(std::find(m_changedRows.begin(), m_changedRows.end(), item));
    }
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
    // The row as buildItem() left it with the node (m_items holds the same).
    if (auto *item = static_cast<QTreeWidgetItem *>(node->ObserverData()))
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

namespace {

// The item's icon with its normal and selected pictures, made once per pair.
QIcon composedIcon(int image, int selectedImage)
{
    static QHash<quint64, QIcon> cache;
    const quint64 key = (quint64(quint32(image)) << 32) | quint32(selectedImage);
    const auto it = cache.constFind(key);
    if (it != cache.cend())
        return it.value();
    QIcon icon;
    const QIcon normal = TreeIcons::Icon(image);
    const QIcon selected = TreeIcons::Icon(selectedImage >= 0 ? selectedImage : image);
    if (!normal.isNull())
        icon.addPixmap(normal.pixmap(16, 16), QIcon::Normal);
    if (!selected.isNull())
        icon.addPixmap(selected.pixmap(16, 16), QIcon::Selected);
    cache.insert(key, icon);
    return icon;
}

} // namespace

void TTreeMirror::applyLook(TreeNode *node, QTreeWidgetItem *item)
{
    // Only what changed is set: each set is a change signal the view
    // processes. The label is read from the node (NodeItem).
    Look &look = static_cast<NodeItem *>(item)->look;
    const bool fresh = !look.valid;
    const int image = node->ImageIndex();
    const int selected = node->SelectedIndex();
    const bool bold = node->Bold();
    const bool cut = node->Cut();
    const bool same = !fresh && look.image == image && look.selected == selected && look.bold == bold && look.cut == cut;
    if (!fresh) {
        // Told to the view with the labels, once per pass and only for rows
        // on screen: a poll changes a channel's picture twice and its label
        // once, and the view need not search for each row it does not show.
        rowChanged(item);
        if (same)
            return;
    }
    QSignalBlocker quiet(fresh ? nullptr : m_view->model());
    if (fresh || look.image != image || look.selected != selected) {
        item->setIcon(0, composedIcon(image, selected));
        item->setData(0, ImageRole, image);
        look.image = image;
        look.selected = selected;
    }
    // A new item already has the view's plain font and no ghosting.
    if (fresh ? bold : look.bold != bold) {
        QFont font = m_view->font();
        font.setBold(bold);
        item->setFont(0, font);
        look.bold = bold;
    }
    if (fresh ? cut : look.cut != cut) {
        item->setData(0, CutRole, cut);
        // The ghosted look of a node whose polling is off.
        if (cut)
            item->setForeground(0, m_view->palette().brush(QPalette::Disabled, QPalette::Text));
        else
            item->setData(0, Qt::ForegroundRole, QVariant());
        look.cut = cut;
    }
    look.valid = true;
}

void TTreeMirror::rowChanged(QTreeWidgetItem *item)
{
    auto *row = static_cast<NodeItem *>(item);
    if (row->changed)
        return;
    row->changed = true;
    m_changedRows.push_back(item);
    if (!m_announce.isActive())
        m_announce.start();
}

void TTreeMirror::announceRows()
{
    std::vector<QTreeWidgetItem *> changed;
    changed.swap(m_changedRows);
    // A view that is not shown reads every row when it is; so does a row
    // scrolled into view or under a branch that opens.
    if (!changed.empty() && m_view->isVisible()) {
        const int bottom = m_view->viewport()->height();
        for (QTreeWidgetItem *item = m_view->itemAt(0, 0); item; item = m_view->itemBelow(item)) {
            if (m_view->visualItemRect(item).top() >= bottom)
                break;
            if (static_cast<NodeItem *>(item)->changed)
                static_cast<NodeItem *>(item)->Announce();
        }
    }
    for (QTreeWidgetItem *item : changed)
        static_cast<NodeItem *>(item)->changed = false;
}

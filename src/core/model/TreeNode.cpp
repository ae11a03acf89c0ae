/*
 * Keeps the device tree in the core. Each node owns its children through unique_ptrs, links back
 * to its parent, and holds a typed pointer to the domain, device or channel it shows. Every
 * insert, removal, move and change of look is reported to the ITreeObserver found on the root.
 * Inserts and moves are reported after the fact, removals before anything is freed. A node and its
 * object unlink from whichever side goes first.
 */
#include "TreeNode.h"

#include "TLChannel.h"
#include "TLDevice.h"
#include "TLDomain.h"
#include "ViewInterfaces.h"

QString LabelSeparator()
{
    return QStringLiteral(" \u00A4 ");
}

TreeNode::TreeNode(const QString &text) : m_text(text) {}

// The observer is not called here; only DeleteChild reports a removal, before it frees the child.
TreeNode::~TreeNode()
{
    // Children first, then tell the object shown here that its node is gone.
    m_children.clear();
    ClearData();
}

TreeNode *TreeNode::AddChild(const QString &text)
{
    return InsertChild(ChildCount(), text);
}

TreeNode *TreeNode::InsertChild(int index, const QString &text)
{
    // An index out of range appends: with three children, -1 or 7 both become 3.
    if (index < 0 || index > ChildCount())
        index = ChildCount();
    auto node = std::make_unique<TreeNode>(text);
    node->m_parent = this;
    TreeNode *raw = node.get();
    m_children.insert(m_children.begin() + index, std::move(node));
    // Reported after the insert, so the index is the child's final place; a fresh child has no
    // subtree yet.
    if (ITreeObserver *observer = Observer())
        observer->NodeInserted(this, index);
    return raw;
}

bool TreeNode::DeleteChild(TreeNode *child)
{
    const int index = IndexOf(child);
    if (index < 0)
        return false;
    // Told while child still hangs under this node, so the observer can still find its row through
    // the parent.
    if (ITreeObserver *observer = Observer())
        observer->NodeRemoving(child);
    // Out of the list before it is freed, so nobody walking the tree from
    // the object's clean-up finds it half gone.
    std::unique_ptr<TreeNode> node = std::move(m_children[std::size_t(index)]);
    m_children.erase(m_children.begin() + index);
    // With no parent, Observer() looked up from inside the freed subtree stops at child itself
    // instead of reaching this tree's root.
    node->m_parent = nullptr;
    node.reset();
    return true;
}

bool TreeNode::MoveTo(TreeNode *newParent, int index)
{
    if (!m_parent || !newParent)
        return false;
    // Reaching this node while walking up from newParent means newParent is this node or lies
    // below it, and the move would make a cycle.
    for (const TreeNode *p = newParent; p; p = p->m_parent)
        if (p == this)
            return false;
    // Both roots are compared so that a node never leaves the tree whose root holds the observer.
    const TreeNode *myRoot = this;
    while (myRoot->m_parent)
        myRoot = myRoot->m_parent;
    const TreeNode *theirRoot = newParent;
    while (theirRoot->m_parent)
        theirRoot = theirRoot->m_parent;
    if (myRoot != theirRoot)
        return false;

    TreeNode *oldParent = m_parent;
    // The old index is taken before the erase, so the target index counts without this node: with
    // children A, B, C, moving A to index 2 of the same parent gives B, C, A.
    const int oldIndex = oldParent->IndexOf(this);
    std::unique_ptr<TreeNode> self = std::move(oldParent->m_children[std::size_t(oldIndex)]);
    oldParent->m_children.erase(oldParent->m_children.begin() + oldIndex);
    if (index < 0 || index > newParent->ChildCount())
        index = newParent->ChildCount();
    newParent->m_children.insert(newParent->m_children.begin() + index, std::move(self));
    m_parent = newParent;
    // The old parent and old index let the observer find the row the node had before.
    if (ITreeObserver *observer = Observer())
        observer->NodeMoved(this, oldParent, oldIndex);
    return true;
}

void TreeNode::DeleteChildren()
{
    // Each child goes through DeleteChild, so every removal is reported on its own.
    while (!m_children.empty())
        DeleteChild(m_children.back().get());
}

TreeNode *TreeNode::Child(int index) const
{
    if (index < 0 || index >= ChildCount())
        return nullptr;
    return m_children[std::size_t(index)].get();
}

int TreeNode::IndexOf(const TreeNode *child) const
{
    for (std::size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child)
            return int(i);
    return -1;
}

int TreeNode::Level() const
{
    // Starting at -1 makes the root -1 and its children 0.
    int level = -1;
    for (const TreeNode *p = m_parent; p; p = p->m_parent)
        ++level;
    return level;
}

void TreeNode::SetText(const QString &text)
{
    // An unchanged text sends no NodeChanged, so values repeated at a high rate cost the view
    // nothing.
    if (m_text == text)
        return;
    m_text = text;
    Changed();
}

void TreeNode::ReplaceTextPart(const QString &was, const QString &now)
{
    if (was.isEmpty() || was == now)
        return;
    // The last match is taken, so an earlier equal stretch stays: "Off line ¤ Off" with "Off" to
    // "Aus" gives "Off line ¤ Aus".
    const qsizetype at = m_text.lastIndexOf(was);
    if (at < 0)
        return;
    // A copy is edited, because QString::replace works in place and SetText must still see the old
    // m_text to detect the change.
    QString text = m_text;
    SetText(text.replace(at, was.size(), now));
}

void TreeNode::SetImages(int image, int selected)
{
    if (m_imageIndex == image && m_selectedIndex == selected)
        return;
    m_imageIndex = image;
    m_selectedIndex = selected;
    Changed();
}

void TreeNode::SetBold(bool bold)
{
    if (m_bold == bold)
        return;
    m_bold = bold;
    Changed();
}

void TreeNode::SetCut(bool cut)
{
    if (m_cut == cut)
        return;
    m_cut = cut;
    Changed();
}

TLDomain *TreeNode::Domain() const
{
    // The cast rests on m_kind, which SetDataRaw always stores together with m_data.
    return m_kind == Kind::Domain ? static_cast<TLDomain *>(m_data) : nullptr;
}

TLDevice *TreeNode::Device() const
{
    return m_kind == Kind::Device ? static_cast<TLDevice *>(m_data) : nullptr;
}

TLChannel *TreeNode::Channel() const
{
    return m_kind == Kind::Channel ? static_cast<TLChannel *>(m_data) : nullptr;
}

void TreeNode::SetData(TLDomain *domain)
{
    // A null pointer stores Kind::None, so SetData(nullptr) just clears the link.
    SetDataRaw(domain ? Kind::Domain : Kind::None, domain);
}

void TreeNode::SetData(TLDevice *device)
{
    SetDataRaw(device ? Kind::Device : Kind::None, device);
}

void TreeNode::SetData(TLChannel *channel)
{
    SetDataRaw(channel ? Kind::Channel : Kind::None, channel);
}

void TreeNode::SetDataRaw(Kind kind, void *data)
{
    // Setting the same pair again skips ClearData, so the object does not forget a node that still
    // shows it.
    if (m_kind == kind && m_data == data)
        return;
    // The old object forgets this node before the new pointer is stored.
    ClearData();
    m_kind = kind;
    m_data = data;
}

void TreeNode::ClearData()
{
    // The object forgets this node only when it still points here.
    switch (m_kind) {
    case Kind::Domain:
        // The object may already point at a newer node; clearing only when it still points here
        // keeps that newer link.
        if (Domain()->GetNode() == this)
            Domain()->ForgetNode();
        break;
    case Kind::Device:
        if (Device()->GetNode() == this)
            Device()->ForgetNode();
        break;
    case Kind::Channel:
        if (Channel()->GetNode() == this)
            Channel()->ForgetNode();
        break;
    case Kind::None:
        break;
    }
    m_kind = Kind::None;
    m_data = nullptr;
}

ITreeObserver *TreeNode::Observer() const
{
    // Found by walking up on each call: a channel at level 3 takes four steps to the root.
    const TreeNode *root = this;
    while (root->m_parent)
        root = root->m_parent;
    return root->m_observer;
}

void TreeNode::Changed()
{
    if (ITreeObserver *observer = Observer())
        observer->NodeChanged(this);
}

#pragma once

#include <QString>

#include <memory>
#include <vector>

class ITreeObserver;
class TLDomain;
class TLDevice;
class TLChannel;

// The separator of the status parts in tree labels: space, currency sign,
// space.
QString LabelSeparator();

// One node of the device tree, held by the core so that the tree's labels and
// icons are plain data (tests read them headless); the tree view of the main
// window mirrors it through the ITreeObserver set on the invisible root.
//
// Levels: the invisible root is -1; its children (the network node) 0,
// domains 1, devices 2, channels 3. A node owns its children.
//
// A node's data points at the domain, device or channel it shows. The object
// and the node know each other; whichever goes first clears the other's
// pointer, so neither ever points at freed memory.
class TreeNode
{
public:
    enum class Kind { None, Domain, Device, Channel };

    TreeNode() = default;
    explicit TreeNode(const QString &text);
    ~TreeNode();
    TreeNode(const TreeNode &) = delete;
    TreeNode &operator=(const TreeNode &) = delete;

    // Children.
    TreeNode *AddChild(const QString &text);
    TreeNode *InsertChild(int index, const QString &text);
    // Frees child (and its subtree); false when it is not a child of this.
    bool DeleteChild(TreeNode *child);
    void DeleteChildren();
    // Moves this node with its subtree under newParent, to index as counted
    // once it has left its old place (out of range: last). False, with
    // nothing moved, for the root, a move into its own subtree or another
    // tree.
    bool MoveTo(TreeNode *newParent, int index);
    int ChildCount() const { return int(m_children.size()); }
    TreeNode *Child(int index) const;
    int IndexOf(const TreeNode *child) const;
    TreeNode *Parent() const { return m_parent; }
    int Level() const;

    // Look.
    const QString &Text() const { return m_text; }
    void SetText(const QString &text);
    // Replaces the last occurrence of a part of the text (a status said
    // again in another language); nothing when the part is not there.
    void ReplaceTextPart(const QString &was, const QString &now);
    int ImageIndex() const { return m_imageIndex; }
    int SelectedIndex() const { return m_selectedIndex; }
    void SetImages(int image, int selected);
    bool Bold() const { return m_bold; }
    void SetBold(bool bold);
    bool Cut() const { return m_cut; }
    void SetCut(bool cut);

    // Data.
    Kind DataKind() const { return m_kind; }
    TLDomain *Domain() const;
    TLDevice *Device() const;
    TLChannel *Channel() const;
    // Only the objects' SetNode calls these.
    void SetData(TLDomain *domain);
    void SetData(TLDevice *device);
    void SetData(TLChannel *channel);
    void ClearData();

    // The observer lives on the root; every node reports to it.
    void SetObserver(ITreeObserver *observer) { m_observer = observer; }
    ITreeObserver *Observer() const;
    // What the observer keeps for this node (the view's row), so that it
    // finds it without a search for each change: a value changes a node
    // tens of thousands of times a second on a large network.
    void *ObserverData() const { return m_observerData; }
    void SetObserverData(void *data) { m_observerData = data; }

private:
    void Changed();
    void SetDataRaw(Kind kind, void *data);

    QString m_text;
    int m_imageIndex = -1;
    int m_selectedIndex = -1;
    bool m_bold = false;
    bool m_cut = false;
    Kind m_kind = Kind::None;
    void *m_data = nullptr;
    TreeNode *m_parent = nullptr;
    ITreeObserver *m_observer = nullptr;
    void *m_observerData = nullptr;
    std::vector<std::unique_ptr<TreeNode>> m_children;
};

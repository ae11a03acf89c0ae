#include "TTreeMirror.h"
#include "model/TreeNode.h"

#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// The tree view's copy of the core tree on its own: a network, a domain and
// a device with two channels, no main window.
class TreeMirrorTest : public QObject
{
    Q_OBJECT

private slots:
    void labelFollowsNode_data();
    void labelFollowsNode();
    void itemsOutliveMirrorAndNodes();
    void cutLabelHasToolTip();
};

namespace {

struct Fixture
{
    TreeNode root;
    TreeNode *net = root.AddChild(QStringLiteral("Network"));
    TreeNode *domain = net->AddChild(QStringLiteral("Domain"));
    TreeNode *device = domain->AddChild(QStringLiteral("Device"));
    TreeNode *channel = device->AddChild(QStringLiteral("Channel 1"));
    TreeNode *other = device->AddChild(QStringLiteral("Channel 2"));
    QTreeWidget view;
    std::unique_ptr<TTreeMirror> mirror = std::make_unique<TTreeMirror>(&view, &root);
};

} // namespace

void TreeMirrorTest::labelFollowsNode_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<int>("values");
    // A row under a collapsed branch is not told of each value, yet reads
    // the last one when it opens; an open one reads it at once.
    QTest::newRow("collapsed, one value") << false << 1;
    QTest::newRow("collapsed, a batch") << false << 50;
    QTest::newRow("expanded, a batch") << true << 50;
}

void TreeMirrorTest::labelFollowsNode()
{
    QFETCH(bool, expanded);
    QFETCH(int, values);
    Fixture f;
    if (expanded)
        f.view.expandAll();
    QSignalSpy changes(f.view.model(), &QAbstractItemModel::dataChanged);
    for (int i = 1; i <= values; ++i)
        f.channel->SetText(QStringLiteral("Channel 1: %1 bar").arg(i));
    const QString last = QStringLiteral("Channel 1: %1 bar").arg(values);
    // Under a collapsed branch the view is not told at all: it reads the
    // rows when it draws them.
    if (!expanded)
        QCOMPARE(changes.count(), 0);
    else
        QVERIFY(changes.count() > 0);
    QCOMPARE(f.mirror->ItemOf(f.channel)->text(0), last);
    QCOMPARE(f.mirror->ItemOf(f.other)->text(0), QStringLiteral("Channel 2"));
    f.view.expandAll();
    const QModelIndex index = f.view.indexFromItem(f.mirror->ItemOf(f.channel));
    QCOMPARE(index.data().toString(), last);
    QCOMPARE(f.view.model()->match(f.view.model()->index(0, 0), Qt::DisplayRole, last, 1,
                                   Qt::MatchExactly | Qt::MatchRecursive).value(0),
             index);
}

void TreeMirrorTest::itemsOutliveMirrorAndNodes()
{
    Fixture f;
    f.channel->SetText(QStringLiteral("Channel 1: 3 bar"));
    QTreeWidgetItem *device = f.mirror->ItemOf(f.device);
    QTreeWidgetItem *channel = f.mirror->ItemOf(f.channel);
    // A removed node's item goes with it; the view keeps the rest when the
    // mirror goes, and those keep their last label after the nodes are freed.
    f.device->DeleteChild(f.other);
    QCOMPARE(device->childCount(), 1);
    f.mirror.reset();
    f.root.DeleteChildren();
    QCOMPARE(channel->text(0), QStringLiteral("Channel 1: 3 bar"));
    QCOMPARE(device->text(0), QStringLiteral("Device"));
    f.view.expandAll();
    QVERIFY(!f.view.grab().isNull());
}

QTEST_MAIN(TreeMirrorTest)
#include "tst_treemirror.moc"

// A label the narrow tree pane cuts short shows whole in a tool tip, one
// that fits has none; the tip follows the node's text and the pane's width.
void TreeMirrorTest::cutLabelHasToolTip()
{
    Fixture f;
    f.view.setHeaderHidden(true);
    f.view.resize(180, 300);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    f.view.expandAll();
    const QString longText = QStringLiteral("Channel 1 ¤ 60: temperature of the second loop 21.5");
    f.channel->SetText(longText);
    auto tip = [&](TreeNode *node) {
        return f.view.indexFromItem(f.mirror->ItemOf(node)).data(Qt::ToolTipRole).toString();
    };
    QCOMPARE(tip(f.channel), longText);
    QCOMPARE(tip(f.other), QString());
    QCOMPARE(tip(f.net), QString());
    f.view.resize(1000, 300);
    QTRY_COMPARE(tip(f.channel), QString());
    f.view.resize(180, 300);
    QTRY_COMPARE(tip(f.channel), longText);
}

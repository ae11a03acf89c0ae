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
    QTest::addColumn<int>("rowsAbove"); // other rows above the channel's
    QTest::addColumn<int>("announced");
    // A row under a collapsed branch or out of sight is not told of its
    // values, yet reads the last one when it comes into view; a row on
    // screen is told once per pass of the event loop, however many values
    // it got.
    QTest::newRow("collapsed, one value") << false << 1 << 0 << 0;
    QTest::newRow("collapsed, a batch") << false << 50 << 0 << 0;
    QTest::newRow("expanded, a batch") << true << 50 << 0 << 1;
    QTest::newRow("expanded, below the view") << true << 50 << 400 << 0;
}

void TreeMirrorTest::labelFollowsNode()
{
    QFETCH(bool, expanded);
    QFETCH(int, values);
    QFETCH(int, rowsAbove);
    QFETCH(int, announced);
    Fixture f;
    for (int i = 0; i < rowsAbove; ++i)
        f.domain->InsertChild(0, QStringLiteral("Device %1").arg(i));
    f.view.resize(300, 200);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    if (expanded)
        f.view.expandAll();
    QCoreApplication::processEvents();
    QSignalSpy changes(f.view.model(), &QAbstractItemModel::dataChanged);
    // A poll changes a channel's picture (waiting, then answered) and its
    // label.
    for (int i = 1; i <= values; ++i) {
        f.channel->SetImages(8, 8);
        f.channel->SetImages(7, 7);
        f.channel->SetText(QStringLiteral("Channel 1: %1 bar").arg(i));
        f.other->SetText(QStringLiteral("Channel 2: %1 bar").arg(i));
    }
    const QString last = QStringLiteral("Channel 1: %1 bar").arg(values);
    QCOMPARE(changes.count(), 0); // told later, once
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 2 * announced);
    QCOMPARE(f.mirror->ItemOf(f.channel)->text(0), last);
    QCOMPARE(f.mirror->ItemOf(f.channel)->data(0, TTreeMirror::ImageRole).toInt(), 7);
    QCOMPARE(f.mirror->ItemOf(f.other)->text(0), QStringLiteral("Channel 2: %1 bar").arg(values));
    f.view.expandAll();
    f.view.scrollToItem(f.mirror->ItemOf(f.channel));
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

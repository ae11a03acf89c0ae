// The main window as a plant's first day shows it, on a screen of the size
// ZAV_TEST_SCREEN gives (1024x700 when unset; CTest runs it at 1024×700,
// 1366×768 and 1920×1080): the tree pane wide enough for the demo's labels
// where the screen has room, a stored width kept, and whatever is selected,
// the chart and monitor keep a usable width beside the properties.

#include "Globals.h"
#include "IniFile.h"
#include "LayoutCheck.h"
#include "TZAV_MAIN.h"
#include "layout/MainSplitters.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TreeNode.h"
#include "tree/NetworkTree.h"
#include "TestEnv.h"
#include "WindowKit.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>

using WindowKit::Window;

namespace {

QSize screenSize()
{
    const QStringList wh = qEnvironmentVariable("ZAV_TEST_SCREEN", QStringLiteral("1024x700")).split(QLatin1Char('x'));
    return QSize(wh.value(0).toInt(), wh.value(1).toInt());
}

TreeNode *firstAt(TZAV_MAIN *w, int level)
{
    TreeNode *node = w->Run()->DevicesList.ChildCount() ? w->Run()->DevicesList.Child(0) : nullptr;
    for (int l = 0; node && l < level; ++l)
        node = node->ChildCount() ? node->Child(0) : nullptr;
    return node;
}

// The channel labels that show a reading within the edges and do not fit
// the tree pane.
QStringList cutReadings(TZAV_MAIN *w)
{
    QStringList out;
    QTreeWidget *tree = w->DevicesList;
    const int room = tree->viewport()->width();
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const TreeNode *node = w->Tree->NodeOf(*it);
        const TLChannel *ch = node ? node->Channel() : nullptr;
        if (!ch || ch->State != TLChannel::StateOk || !(*it)->text(0).contains(QLatin1String(": ")))
            continue;
        const QRect r = tree->visualItemRect(*it);
        const int right = r.left() + tree->iconSize().width() + 4 + QFontMetrics((*it)->font(0)).horizontalAdvance((*it)->text(0));
        if (right > room)
            out << QStringLiteral("%1 (%2 px of %3)").arg((*it)->text(0)).arg(right).arg(room);
    }
    return out;
}

// The labels of channels in an edge alarm that do not fit the tree pane.
QList<QTreeWidgetItem *> cutAlarms(TZAV_MAIN *w)
{
    QList<QTreeWidgetItem *> out;
    QTreeWidget *tree = w->DevicesList;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const TreeNode *node = w->Tree->NodeOf(*it);
        const TLChannel *ch = node ? node->Channel() : nullptr;
        if (!ch || ch->State != TLChannel::StateAlarm)
            continue;
        const QRect r = tree->visualItemRect(*it);
        const int right = r.left() + tree->iconSize().width() + 4 + QFontMetrics((*it)->font(0)).horizontalAdvance((*it)->text(0));
        if (right > tree->viewport()->width())
            out << *it;
    }
    return out;
}

// The series on the chart that its legend does not name within its own
// bounds, in full or elided with the full name as tool tip.
QStringList unnamedSeries(QChart *chart)
{
    QList<QGraphicsTextItem *> texts;
    QList<QGraphicsItem *> pending = chart->legend()->childItems();
    while (!pending.isEmpty()) {
        QGraphicsItem *item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(item))
            texts << text;
        pending << item->childItems();
    }
    const QRectF legend = chart->legend()->sceneBoundingRect().adjusted(-1, -1, 1, 1);
    QStringList out;
    for (QAbstractSeries *series : chart->series()) {
        const QString name = series->name();
        const bool named = std::any_of(texts.cbegin(), texts.cend(), [&](const QGraphicsTextItem *t) {
            const bool says = t->toPlainText() == name || t->toolTip() == name
                              || (t->parentItem() && t->parentItem()->toolTip() == name);
            return says && legend.contains(t->sceneBoundingRect());
        });
        if (!named)
            out << name;
    }
    return out;
}

} // namespace

class TestFirstScreen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void treeShowsTheDemoLabels();
    void storedTreeWidthStands();
    void viewsKeepTheirWidth_data();
    void viewsKeepTheirWidth();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestFirstScreen::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("Русский"));
}

void TestFirstScreen::cleanup()
{
    Globals::AdminFlag = 0;
    WindowKit::flushDeletes();
    m_env.reset();
}

// A first start opens maximised; once the demo's devices are read, every
// reading in the tree shows whole where the screen has room, and at
// 1024×700 the tree keeps the design's share.
void TestFirstScreen::treeShowsTheDemoLabels()
{
    const QSize screen = screenSize();
    Window w;
    QTRY_VERIFY(w->isMaximized());
    LayoutCheck::Settle();
    const int tree = w->SplitterLeft->sizes().value(0);
    QVERIFY2(tree <= screen.width() / 4 || tree == 214, qPrintable(QString::number(tree)));
    Globals::AdminFlag = 1;
    w->StartAutoRequest->trigger();
    // The demo's devices answer at their first poll.
    QTRY_VERIFY_WITH_TIMEOUT(w->DevicesList->findItems(QStringLiteral(": "), Qt::MatchContains | Qt::MatchRecursive).size() >= 6, 30000);
    LayoutCheck::Settle();
    QCOMPARE(w->SplitterLeft->sizes().value(0), tree); // readings never move the pane
    if (screen.width() <= 1024) {
        QVERIFY2(tree >= 214 && tree <= 216, qPrintable(QString::number(tree))); // the design's, to a pixel or two
    } else {
        const QStringList cut = cutReadings(w.get());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // The first device's readings above their working range: alarm texts
    // take the readings' place. A wide screen shows them whole; where the
    // pane cuts one, its tool tip reads it whole.
    TreeNode *device = firstAt(w.get(), 2);
    QVERIFY(device && device->ChildCount() > 0);
    for (int i = 0; i < device->ChildCount(); ++i)
        if (TLChannel *ch = device->Child(i)->Channel()) {
            ch->WORKING_RANGE_HI = -1000000;
            ch->WORKING_RANGE_LO = -2000000;
        }
    const QString above = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgHiEdgeAlarm"), QString());
    QVERIFY(!above.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(w->DevicesList->findItems(above, Qt::MatchContains | Qt::MatchRecursive).size()
                                 >= device->ChildCount(), 30000);
    LayoutCheck::Settle();
    QCOMPARE(w->SplitterLeft->sizes().value(0), tree);
    const QList<QTreeWidgetItem *> cut = cutAlarms(w.get());
    if (screen.width() >= 1920) {
        QStringList texts;
        for (QTreeWidgetItem *item : cut)
            texts << item->text(0);
        QVERIFY2(cut.isEmpty(), qPrintable(texts.join(QLatin1Char('\n'))));
    }
    for (QTreeWidgetItem *item : cut)
        QCOMPARE(w->Tree->CutLabelTip(w->DevicesList->visualItemRect(item).center()), item->text(0));
    // A label that shows whole has no tip.
    QTreeWidgetItem *network = w->DevicesList->topLevelItem(0);
    QVERIFY(network);
    QVERIFY(w->Tree->CutLabelTip(w->DevicesList->visualItemRect(network).center()).isEmpty());
    w->StopAutoRequest->trigger();
}

// The width an operator left is the width the next start shows.
void TestFirstScreen::storedTreeWidthStands()
{
    {
        Window w;
        QTRY_VERIFY(w->isMaximized());
        LayoutCheck::Settle();
        w->SplitterLeft->setSizes({250, w->SplitterLeft->width() - 250});
    }
    QCOMPARE(IniFile(Globals::SetPosFile).readInteger(QStringLiteral("RzPropertyStoreZAV"), QStringLiteral("SplitterLeft.Position"), 0), 250);
    Window again;
    QTRY_VERIFY(again->isVisible());
    LayoutCheck::Settle();
    QCOMPARE(again->SplitterLeft->sizes().value(0), 250);
}

void TestFirstScreen::viewsKeepTheirWidth_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("network") << 0;
    QTest::newRow("domain") << 1;
    QTest::newRow("device") << 2;
    QTest::newRow("channel") << 3;
}

// Whatever frame the selection shows, it scrolls in the properties pane
// rather than widen it, and the chart keeps room for its plot.
void TestFirstScreen::viewsKeepTheirWidth()
{
    QFETCH(int, level);
    Globals::AdminFlag = 1; // every page of the frames
    Window w;
    QTRY_VERIFY(w->isMaximized());
    LayoutCheck::Settle();
    w->SelectNode(firstAt(w.get(), 0));
    LayoutCheck::Settle();
    const int properties = w->SplitterRight->sizes().value(1);
    QVERIFY(properties > 0);
    w->SelectNode(firstAt(w.get(), level));
    LayoutCheck::Settle();
    QCOMPARE(w->SplitterRight->sizes().value(1), properties);
    const int views = w->SplitterRight->sizes().value(0);
    QVERIFY2(views >= std::max(400, w->width() * 2 / 5), qPrintable(QString::number(views)));
    const QRectF plot = w->DBChartMain->chart()->plotArea();
    QVERIFY2(plot.width() >= 200, qPrintable(QString::number(plot.width())));
    // Every line on the chart is named by its legend, within the view.
    QChart *chart = w->DBChartMain->chart();
    QVERIFY(chart->legend()->isVisible());
    QVERIFY(chart->sceneBoundingRect().adjusted(-1, -1, 1, 1).contains(chart->legend()->sceneBoundingRect()));
    const QStringList unnamed = unnamedSeries(chart);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    // The properties pane is not left narrower than its frames where the
    // views could spare the room.
    if (w->width() >= 1366)
        QVERIFY(properties >= w->Splits->PropertiesWidth());
}

int main(int argc, char *argv[])
{
    const QSize screen = screenSize();
    QTemporaryDir dir;
    if (!dir.isValid() || !LayoutCheck::UseOffscreenScreen(screen, dir.path()))
        return 1;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestFirstScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_firstscreen.moc"

/*
 * Qt Test suite that builds the main monitoring window on top of a fresh test environment and
 * checks four things: the device tree view mirrors the core tree of network, domains, devices and
 * channels; selecting a node picks the options frame and the chart period; command states follow
 * node level, polling and administrator mode; and administrator entry and exit handle the stored
 * password. init creates the environment before every test, and cleanup flushes deferred
 * deletions, clears AdminFlag and drops the environment. Each test therefore starts from the demo
 * data. Settings and SQL changes a test needs are written before its Window is constructed, so the
 * window reads them while it loads. Helpers in the anonymous namespace compare the view with the
 * core tree, list child texts, name the shown frame, compute channel picture indices and grant
 * administrator mode through an empty password.
 */
#include "AdminPassword.h"
#include "LocalClock.h"
#include "RegistryStore.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "frames/TNetOptions.h"
#include "TSchemeFrame.h"
#include "TTreeMirror.h"
#include "TreeKit.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "model/DDevice.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace TreeKit;

namespace {

// Expected captions are resolved through LangText for the loaded language, so the tests compare
// against the same text source the window uses instead of hard-coded strings.
QString lang(const QString &section, const QString &key)
{
    return LangText(section, key, QStringLiteral("<missing>"));
}

// The view holds exactly the core tree: same shape, texts, pictures and
// looks. Returns the first difference.
QString compareMirror(TZAV_MAIN *w)
{
    // cmp is a std::function rather than a plain lambda because it calls itself; it captures
    // itself by reference. It checks one item against its node in this order: item present, item
    // maps back to this node, text, picture, ghosted flag, bold, child count. Then it recurses
    // into the children. The location is the chain of node texts joined by '/', for example
    // "Network/Демо/Демо 1". The first non-empty result is returned, and an empty string means the
    // subtrees match.
    const std::function<QString(TreeNode *, QTreeWidgetItem *, const QString &)> cmp =
        [&](TreeNode *n, QTreeWidgetItem *item, const QString &where) -> QString {
        if (!item)
            return where + QStringLiteral(": no item");
        if (w->NodeOf(item) != n)
            return where + QStringLiteral(": item maps to another node");
        if (item->text(0) != n->Text())
            return where + QStringLiteral(": text \"%1\" != \"%2\"").arg(item->text(0), n->Text());
        if (item->data(0, TTreeMirror::ImageRole).toInt() != n->ImageIndex())
            return where + QStringLiteral(": image %1 != %2").arg(item->data(0, TTreeMirror::ImageRole).toInt()).arg(n->ImageIndex());
        if (item->data(0, TTreeMirror::CutRole).toBool() != n->Cut())
            return where + QStringLiteral(": cut differs");
        if (item->font(0).bold() != n->Bold())
            return where + QStringLiteral(": bold differs");
        if (item->childCount() != n->ChildCount())
            return where + QStringLiteral(": %1 children != %2").arg(item->childCount()).arg(n->ChildCount());
        // The child counts are equal at this point, so item->child(i) exists for every i the loop
        // visits.
        for (int i = 0; i < n->ChildCount(); ++i) {
            const QString r = cmp(n->Child(i), item->child(i), where + QLatin1Char('/') + n->Child(i)->Text());
            if (!r.isEmpty())
                return r;
        }
        return QString();
    };
    // The children of the run context's DevicesList node correspond one to one with the view's
    // top-level items, in the same order.
    TreeNode &top = w->Run()->DevicesList;
    if (w->DevicesList->topLevelItemCount() != top.ChildCount())
        return QStringLiteral("top level count differs");
    for (int i = 0; i < top.ChildCount(); ++i) {
        // Each top-level path starts with the node's own text.
        const QString r = cmp(top.Child(i), w->DevicesList->topLevelItem(i), top.Child(i)->Text());
        if (!r.isEmpty())
            return r;
    }
    return QString();
}

// Texts come back in child order, so comparisons against it check both the names and their order.
QStringList childTexts(const TreeNode *n)
{
    QStringList out;
    for (int i = 0; i < n->ChildCount(); ++i)
        out << n->Child(i)->Text();
    return out;
}

// Which of the four frames is shown.
QString shownFrame(TZAV_MAIN *w)
{
    // Joining with commas turns two visible frames into something like "net,domain", so a
    // comparison against a single frame name fails. No visible frame yields an empty string.
    QStringList shown;
    if (w->NetOptions->isVisible())
        shown << QStringLiteral("net");
    if (w->DomainOptions->isVisible())
        shown << QStringLiteral("domain");
    if (w->DeviceOptions->isVisible())
        shown << QStringLiteral("device");
    if (w->ChanOptions->isVisible())
        shown << QStringLiteral("channel");
    return shown.join(QLatin1Char(','));
}

// Each quantity kind owns a group of three pictures starting at index 7. The offset selects the
// state within the group: 0 for the normal state, 2 for the error state as used in liveUpdates.
// Example: kind index 1 with offset 0 gives 7 + 3 + 0 = 10, which matches the check on Температура
// in fillDemo.
int channelImage(const QString &quantity, int offset)
{
    return 7 + 3 * TLDispatcher::QuantityKindIndex(quantity) + offset;
}

void enterAdminWithoutPassword(TZAV_MAIN *w)
{
    // With an empty stored password, NAdminEnterClick grants the mode without showing any dialog.
    // A failed check here returns from this helper only. The failure is still recorded, but the
    // calling test keeps running.
    QVERIFY(AdminPassword::Set(QString()));  // no password: no dialog
    w->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
}
}

// Each private slot is one Qt test function. A slot ending in _data supplies the rows for the test
// slot of the same name. init and cleanup wrap every single function run, including every data
// row.
class TestTree : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fillDemo();
    void selection_data();
    void selection();
    void selectionSurvivesRestart_data();
    void selectionSurvivesRestart();
    void commandMatrix_data();
    void commandMatrix();
    void deviceCommands_data();
    void deviceCommands();
    void sameNamesGoById();
    void emptyNetwork();
    void networkName_data();
    void networkName();
    void hiddenChannelHasNoNode();
    void domainPollingOffGhosts();
    void expandState();
    void liveUpdates();
    void renamedDeviceRelabelledAtOnce_data();
    void renamedDeviceRelabelledAtOnce();
    void reloadDropsOldObjects();
    void comPortPresence();

    void adminMode_data();
    void adminMode();
    void leavingAdminMode();
    void clearTextPasswordUpgradedOnEntry();

private:
    // Owns the test environment for one test function: created in init and destroyed in cleanup.
    std::unique_ptr<TestEnv> m_env;
};

void TestTree::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    // These flags are globals that outlive a Window, so they are cleared for each test rather than
    // inherited from the previous one.
    Globals::OperatorControlFlag = 0;
    Globals::PollStopFlag = 0;
}

void TestTree::cleanup()
{
    // Runs before m_env.reset(), so objects queued for deletion are destroyed while the
    // environment still exists.
    WindowKit::flushDeletes();
    // Several tests enter administrator mode, and the flag is global, so it is reset here for the
    // next test.
    Globals::AdminFlag = 0;
    m_env.reset();
}

// The demo data is one domain holding three devices of four channels each. The pictures are 0 for
// the network, 1 for a domain and 2 plus the state for a device.
void TestTree::fillDemo()
{
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 0);
    TreeNode *net = networkNode(w.get());
    QVERIFY(net);
    QCOMPARE(w->Run()->DevicesList.ChildCount(), 1);
    QCOMPARE(net->Text(), QStringLiteral("Network"));
    QCOMPARE(net->ImageIndex(), 0);
    QVERIFY(net->Bold());
    QCOMPARE(net->DataKind(), TreeNode::Kind::None);

    QCOMPARE(childTexts(net), QStringList{QStringLiteral("Демо")});
    TreeNode *dom = net->Child(0);
    QCOMPARE(dom->Domain(), domain(w.get(), 1));
    QCOMPARE(dom->ImageIndex(), 1);
    QVERIFY(dom->Bold());
    QVERIFY(!dom->Cut());
    QCOMPARE(childTexts(dom), (QStringList{QStringLiteral("Демо 1"), QStringLiteral("Демо 2"), QStringLiteral("Демо 3")}));

    const QStringList channels{QStringLiteral("Температура"), QStringLiteral("Давление"), QStringLiteral("Влажность"),
                               QStringLiteral("Состояние")};
    for (int d = 0; d < 3; ++d) {
        TreeNode *dev = dom->Child(d);
        QCOMPARE(dev->Device(), device(w.get(), d + 1));
        // TREE_ORDER is zero-based, so device d + 1 sits at position d.
        QCOMPARE(dev->Device()->TREE_ORDER, d);  // its place in the dispatcher's list
        QCOMPARE(dev->ImageIndex(), 2);          // state 0
        QVERIFY(!dev->Bold());
        QVERIFY(!dev->Cut());
        QCOMPARE(childTexts(dev), channels);
        for (int c = 0; c < 4; ++c) {
            TreeNode *ch = dev->Child(c);
            QCOMPARE(ch->Channel(), dev->Device()->GetChannel(c));
            // State 1 (ok): the first picture of its quantity's group.
            QCOMPARE(ch->ImageIndex(), channelImage(ch->Channel()->GetQuantity(), 0));
        }
    }
    QCOMPARE(dom->Child(0)->Child(0)->ImageIndex(), 10);  // Температура, the second quantity kind
    QCOMPARE(dom->Child(0)->Child(3)->ImageIndex(), 7);   // Состояние, the first

    const QString diff = compareMirror(w.get());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Every node expanded without a stored expand state; the network selected.
    for (QTreeWidgetItem *item : w->DevicesList->findItems(QString(), Qt::MatchContains | Qt::MatchRecursive))
        QVERIFY(item->isExpanded());
    // With no stored selection, the window selects the network node and shows the net frame.
    QCOMPARE(w->SelectedNode(), net);
    QCOMPARE(shownFrame(w.get()), QStringLiteral("net"));
    QVERIFY(w->RescanAct->isEnabled());
    QVERIFY(w->DevicesList->isEnabled());
}

// index is a node's position in a depth-first walk: 0 network, 1 domain, 2 first device, 3 and 4
// its first and second channels. level is the node depth. span is the expected chart period in
// days.
void TestTree::selection_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<double>("span");
    // View periods: network 1 day, domain 6 hours, device 2 days, the
    // second channel of the first device 1 month (31 days).
    QTest::newRow("network") << 0 << 0 << QStringLiteral("net") << 1.0;
    QTest::newRow("domain") << 1 << 1 << QStringLiteral("domain") << 0.25;
    QTest::newRow("device") << 2 << 2 << QStringLiteral("device") << 2.0;
    QTest::newRow("channel") << 4 << 3 << QStringLiteral("channel") << 31.0;
}

void TestTree::selection()
{
    QFETCH(int, index);
    QFETCH(int, level);
    QFETCH(QString, frame);
    QFETCH(double, span);
    // Each pair is written as Interval and IntervalMeas for its section. Read against the expected
    // spans, (6, 3) gives 6 hours = 0.25 days, (2, 2) gives 2 days, and (1, 1) gives one month of
    // 31 days. The network has no entry and falls back to 1 day.
    const struct
    {
        const char *section;
        int interval;
        int unit;
    } periods[] = {{"DOMAIN_1", 6, 3}, {"DEVICE_1", 2, 2}, {"CHANNEL_2", 1, 1}};
    for (const auto &p : periods) {
        writeSetting(QString::fromLatin1(p.section), QStringLiteral("Interval"), QString::number(p.interval));
        writeSetting(QString::fromLatin1(p.section), QStringLiteral("IntervalMeas"), QString::number(p.unit));
    }
    // The periods above are written before the window exists, so it reads them when it loads.
    Window w;
    TreeNode *node = w->NodeAtAbsoluteIndex(index);
    QVERIFY(node);
    QCOMPARE(w->AbsoluteIndex(node), index);
    // After startup the network is already the current item, so setCurrentItem would change
    // nothing for index 0. SelectNode is called directly for that row.
    if (index != 0)
        w->DevicesList->setCurrentItem(w->ItemOf(node));  // as a click does
    else
        w->SelectNode(node);
    QCOMPARE(w->SelectedNode(), node);
    QCOMPARE(w->SelectedNodeIndex, index);
    QCOMPARE(w->SelectedLevel, level);
    QCOMPARE(shownFrame(w.get()), frame);
    // Each level's frame must hold the object behind the selected node, not merely be visible.
    if (level == 1)
        QCOMPARE(w->DomainOptions->Domain, node->Domain());
    if (level == 2)
        QCOMPARE(w->DeviceOptions->Device, node->Device());
    if (level == 3)
        QCOMPARE(w->ChanOptions->Channel, node->Channel());
    // The chart's time axis spans the node's view period up to now.
    QCOMPARE(w->ViewSpan, span);
    QCOMPARE(w->DBChartMain->chart()->axes(Qt::Horizontal).size(), 1);
    const MainChart *chart = w->Charts->Chart();
    // The end of the time axis must be within a minute of the current time, taken in view time.
    QVERIFY(qAbs(chart->TimeTo().secsTo(LocalClock::ViewTime(QDateTime::currentDateTime()))) < 60);
    // The axis length in hours must match the span. Example: the domain row gives 0.25 * 24 = 6
    // hours, and the channel row gives 31 * 24 = 744 hours.
    QCOMPARE(qRound(chart->TimeFrom().secsTo(chart->TimeTo()) / 3600.0), qRound(span * 24));
    // The selected picture is the node's own picture.
    QCOMPARE(node->SelectedIndex(), node->ImageIndex());
}

// In the demo tree, index 5 is the third channel of the first device and 7 is the second device.
// The tree has 17 nodes (1 + 1 + 3 + 12), so 999 is out of range and selection falls back to the
// network at 0.
void TestTree::selectionSurvivesRestart_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("selected");
    QTest::newRow("a channel") << 5 << 5;
    QTest::newRow("a device") << 7 << 7;
    QTest::newRow("beyond the last node") << 999 << 0;
}

void TestTree::selectionSurvivesRestart()
{
    QFETCH(int, stored);
    QFETCH(int, selected);
    // Written before the window loads, so the stored index drives the startup selection.
    writeSetting(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), QString::number(stored));
    {
        Window w;
        QCOMPARE(w->AbsoluteIndex(w->SelectedNode()), selected);
        QCOMPARE(w->SelectedNodeIndex, selected);
        w->SelectNode(w->NodeAtAbsoluteIndex(3));
    }
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), -1), 3);
    Window again;
    QCOMPARE(again->AbsoluteIndex(again->SelectedNode()), 3);
    // Index 3 is the first channel of the first device, so the restored selection shows the
    // channel frame.
    QCOMPARE(shownFrame(again.get()), QStringLiteral("channel"));
}

// The command states by node level, polling and administrator mode. Each
// entry is "component: state" with e = enabled, v = visible, m = drop-down
// menu, c = caption key; "A" means "exactly in administrator mode", "-A" the
// opposite.
void TestTree::commandMatrix_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QStringList>("expected");

    // These are the general entries for every level. A level entry for the same component replaces
    // them.
    const QStringList always{"NParam e=A",        "NAdminExit e=A", "AdjusterScheme e=A", "NAdminEnter e=-A",
                             "NExit e=A",         "NChartSetting e=1", "NParamDev e=0",  "NDataLogger e=0",
                             "ButtonDevParam e=0", "ButtonLogerImportData e=0"};
    // One list per level, indexed 0 network, 1 domain, 2 device, 3 channel.
    const QStringList byLevel[4] = {
        {"NAddTreeNode e=A m=0", "NDelTreeNode e=0", "MAddDomain e=A", "MDelDomain e=0", "MAddDev e=0", "MDelDev e=0",
         "FAutoSearch e=0", "NTreeAdd v=A e=A c=TreeAddDomen", "NTreeDel v=0", "NTreeSearch v=0", "NTreeDelData v=0",
         "NLine1 v=0", "NTreeEnable v=0", "BtnStart e=0", "BtnStop e=0"},
        {"NAddTreeNode e=A m=1", "NDelTreeNode e=A", "MAddDomain e=0", "MDelDomain e=A", "MAddDev e=A", "MDelDev e=0",
         "FAutoSearch e=A", "NTreeAdd v=A e=A c=TreeAddDevice", "NTreeDel v=A e=A c=TreeDelDomen",
         "NTreeSearch v=A e=A", "NTreeDelData v=0", "NLine1 v=0", "NTreeEnable v=1 e=A c=TreeRequestOn"},
        {"NAddTreeNode e=0 m=0", "NDelTreeNode e=A", "MAddDomain e=0", "MDelDomain e=0", "MAddDev e=0", "MDelDev e=A",
         "FAutoSearch e=0", "NTreeAdd v=0", "NTreeDel v=A e=A c=TreeDelDevice", "NTreeSearch v=0",
         "NTreeDelData v=1 e=A", "NLine1 v=1", "NTreeEnable v=1 e=A c=TreeRequestOn", "NParamDev e=A",
         "NDataLogger e=A", "ButtonDevParam e=A", "BtnStart e=0", "BtnStop e=0"},
        // The demo devices are polled as a whole: a channel is not switched on its own.
        {"NAddTreeNode e=0 m=0", "NDelTreeNode e=0", "MAddDomain e=0", "MDelDomain e=0", "MAddDev e=0", "MDelDev e=0",
         "FAutoSearch e=0", "NTreeAdd v=0", "NTreeDel v=0", "NTreeDelData v=1 e=A", "NLine1 v=0",
         "NTreeEnable v=1 e=0 c=TreeRequestOn", "BtnStart e=0", "BtnStop e=0"},
    };
    const char *levelName[] = {"network", "domain", "device", "channel"};
    for (int level = 0; level < 4; ++level)
        for (bool polling : {false, true})
            for (bool admin : {false, true}) {
                // The expected list does not depend on polling. The polling-dependent states are
                // checked separately at the end of commandMatrix.
                QStringList expected = always;
                // Level entries win over the general ones of the same component.
                for (const QString &e : byLevel[level]) {
                    const QString name = e.section(QLatin1Char(' '), 0, 0);
                    // The scan runs backwards so that removeAt does not shift entries that are
                    // still to be visited. Example: at level 2, "NParamDev e=A" removes the
                    // general "NParamDev e=0" and is then appended.
                    for (int i = expected.size() - 1; i >= 0; --i)
                        if (expected[i].section(QLatin1Char(' '), 0, 0) == name)
                            expected.removeAt(i);
                    expected << e;
                }
                // 4 levels × 2 polling states × 2 modes give 16 rows.
                QTest::addRow("%s, polling %s, %s", levelName[level], polling ? "on" : "off",
                              admin ? "administrator" : "operator")
                    << level << polling << admin << expected;
            }
}

void TestTree::commandMatrix()
{
    QFETCH(int, level);
    QFETCH(bool, polling);
    QFETCH(bool, admin);
    QFETCH(QStringList, expected);
    Window w;
    if (polling)
        w->StartPolling();
    if (admin)
        enterAdminWithoutPassword(w.get());
    // Absolute indices 0 to 3 reach the network, the domain, the first device and its first
    // channel, one node per level.
    const int indexOfLevel[] = {0, 1, 2, 3};
    w->SelectNode(w->NodeAtAbsoluteIndex(indexOfLevel[level]));
    QCOMPARE(w->SelectedLevel, level);

    // Every mismatch is collected rather than failing on the first one, so a single run reports
    // all wrong components at once.
    QStringList wrong;
    for (const QString &entry : expected) {
        const QStringList parts = entry.split(QLatin1Char(' '));
        // Components are found by object name, so each entry's first word must equal the
        // objectName of an action or tool button in the window.
        QObject *o = w->findChild<QObject *>(parts[0]);
        if (!o) {
            wrong << parts[0] + QStringLiteral(": missing");
            continue;
        }
        auto *a = qobject_cast<QAction *>(o);
        auto *b = qobject_cast<QToolButton *>(o);
        for (int i = 1; i < parts.size(); ++i) {
            const QString kind = parts[i].section(QLatin1Char('='), 0, 0);
            const QString want = parts[i].section(QLatin1Char('='), 1);
            // A caption entry holds a language key, which is resolved in the TZAV_MAIN section
            // before comparing.
            if (kind == QLatin1String("c")) {
                const QString text = a ? a->text() : b->text();
                if (text != lang(QStringLiteral("TZAV_MAIN"), want))
                    wrong << QStringLiteral("%1: caption \"%2\"").arg(parts[0], text);
                continue;
            }
            // "A" expects the administrator flag of the row, "-A" its opposite, and any other
            // value is true only when it is "1". Example: "NAdminEnter e=-A" in an administrator
            // row expects the command disabled.
            const bool value = want == QLatin1String("A") ? admin : want == QLatin1String("-A") ? !admin : want == QLatin1String("1");
            bool actual = false;
            if (kind == QLatin1String("e"))
                actual = a ? a->isEnabled() : b->isEnabled();
            else if (kind == QLatin1String("v"))
                actual = a ? a->isVisible() : b->isVisible();
            else if (kind == QLatin1String("m"))
                actual = b && b->menu() == w->PopupMenuAutoSearchDev;
            if (actual != value)
                wrong << QStringLiteral("%1: %2 is %3").arg(parts[0], kind).arg(actual);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));

    // Polling runs exactly while StartAutoRequest is disabled, and the run
    // context says the same; the tree may be rearranged only by the
    // administrator with polling stopped.
    QCOMPARE(w->StartAutoRequest->isEnabled(), !polling);
    QCOMPARE(w->StopAutoRequest->isEnabled(), polling);
    QCOMPARE(w->Run()->IsPollingOn(), polling);
    QCOMPARE(w->TreeDragAutomatic(), admin && !polling);
    QCOMPARE(int(Globals::OperatorControlFlag), admin ? 1 : 0);
}

void TestTree::deviceCommands_data()
{
    // comDomain is written to COM_DOMAIN of device 1. Only the two COM3 rows expect the logger
    // import command for the administrator. Only a MassRequest of "0" lets a single channel be
    // switched.
    QTest::addColumn<QString>("comDomain");
    QTest::addColumn<QString>("doRequest");  // [DEVICE_1] DoRequest, empty: none
    QTest::addColumn<QString>("massRequest");
    QTest::addColumn<bool>("logger");         // ButtonLogerImportData for the administrator
    QTest::addColumn<QString>("caption");     // NTreeEnable on the device
    QTest::addColumn<bool>("channelSwitch");  // NTreeEnable on its first channel, administrator
    QTest::newRow("demo device") << "DEMO" << QString() << QString() << false << "TreeRequestOn" << false;
    QTest::newRow("serial device") << "COM3" << QString() << QString() << true << "TreeRequestOn" << false;
    QTest::newRow("ethernet device") << "ETHERNET" << QString() << QString() << false << "TreeRequestOn" << false;
    QTest::newRow("polling off") << "COM3" << "0" << QString() << true << "TreeRequestOff" << false;
    QTest::newRow("polled channel by channel") << "DEMO" << QString() << "0" << false << "TreeRequestOn" << true;
}

void TestTree::deviceCommands()
{
    QFETCH(QString, comDomain);
    QFETCH(QString, doRequest);
    QFETCH(QString, massRequest);
    QFETCH(bool, logger);
    QFETCH(QString, caption);
    QFETCH(bool, channelSwitch);
    // The database and settings are changed before the window loads the network.
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN = ? WHERE DEVICE_IDX = 1"), {comDomain});
    if (!doRequest.isEmpty())
        writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("DoRequest"), doRequest);
    if (!massRequest.isEmpty())
        writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("MassRequest"), massRequest);
    Window w;
    // The first pass runs as operator. The second enters administrator mode on the same window and
    // stays in it.
    for (bool admin : {false, true}) {
        if (admin)
            enterAdminWithoutPassword(w.get());
        w->SelectNode(device(w.get(), 1)->GetNode());
        QCOMPARE(w->ButtonLogerImportData->isEnabled(), admin && logger);
        QCOMPARE(w->ButtonDevParam->isEnabled(), admin);
        QCOMPARE(w->NTreeEnable->text(), lang(QStringLiteral("TZAV_MAIN"), caption));
        // The channel switch is checked on the device's first channel. It is enabled only for the
        // administrator and only when the device is polled channel by channel.
        w->SelectNode(device(w.get(), 1)->GetNode()->Child(0));
        QCOMPARE(w->NTreeEnable->isEnabled(), admin && channelSwitch);
    }
    // With DoRequest "0", the device picture is 2 plus the off state.
    if (doRequest == QLatin1String("0"))
        QCOMPARE(device(w.get(), 1)->GetNode()->ImageIndex(), 2 + TLDevice::StateOff);
}

void TestTree::sameNamesGoById()
{
    // A second domain with the first one's name and one whose name holds the
    // path separator; a device name with it too.
    execSql(QStringLiteral("INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?, ?)"),
            {2, QStringLiteral("Демо"), QStringLiteral("twin"), 1});
    execSql(QStringLiteral("INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?, ?)"),
            {3, QStringLiteral("Цех\\Линия 1"), QStringLiteral("slash"), 2});
    execSql(QStringLiteral("INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?, ?)"),
            {4, QStringLiteral("Пустой"), QString(), 3});
    execSql(QStringLiteral("UPDATE DEVICE SET DOMAIN_ID = 2 WHERE DEVICE_IDX = 2"));
    execSql(QStringLiteral("UPDATE DEVICE SET DOMAIN_ID = 3, NAME_SHORT = ? WHERE DEVICE_IDX = 3"), {QStringLiteral("Демо\\3")});
    Window w;
    TreeNode *net = networkNode(w.get());
    QCOMPARE(childTexts(net), (QStringList{QStringLiteral("Демо"), QStringLiteral("Демо"), QStringLiteral("Цех\\Линия 1"),
                                           QStringLiteral("Пустой")}));
    // Domains appear in TREE_ORDER, and each node is tied to its domain by ID. This holds even
    // where two domains share the name "Демо" or a name contains a backslash.
    for (int id = 1; id <= 4; ++id)
        QCOMPARE(net->Child(id - 1)->Domain(), domain(w.get(), id));
    // Devices attach to the domain given by DOMAIN_ID, not to a domain found by name.
    QCOMPARE(device(w.get(), 1)->GetNode()->Parent(), domain(w.get(), 1)->GetNode());
    QCOMPARE(device(w.get(), 2)->GetNode()->Parent(), domain(w.get(), 2)->GetNode());
    QCOMPARE(device(w.get(), 3)->GetNode()->Parent(), domain(w.get(), 3)->GetNode());
    QCOMPARE(device(w.get(), 3)->GetNode()->Text(), QStringLiteral("Демо\\3"));
    // A domain with no devices still gets a node, just without children.
    QCOMPARE(domain(w.get(), 4)->GetNode()->ChildCount(), 0);
    QCOMPARE(domain(w.get(), 3)->TREE_ORDER, 2);
    const QString diff = compareMirror(w.get());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// With every domain deleted, the network node remains as the only top-level item and shows the
// "device not found" message. Rescan stays enabled.
void TestTree::emptyNetwork()
{
    execSql(QStringLiteral("DELETE FROM DOMAINS"));
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 0);
    TreeNode *net = networkNode(w.get());
    QVERIFY(net);
    QCOMPARE(net->Text(), lang(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgDeviceNotFound")));
    QCOMPARE(net->ChildCount(), 0);
    QCOMPARE(w->DevicesList->topLevelItemCount(), 1);
    QCOMPARE(w->DevicesList->topLevelItem(0)->text(0), net->Text());
    QVERIFY(w->RescanAct->isEnabled());
}

// A stored name equal to "Сеть" is shown as the default English "Network", the same as no key at
// all. Any other name is shown as stored.
void TestTree::networkName_data()
{
    QTest::addColumn<QString>("stored");  // "<none>": no key
    QTest::addColumn<QString>("shown");
    QTest::newRow("no key") << "<none>" << "Network";
    QTest::newRow("the default word") << "Сеть" << "Network";
    QTest::newRow("own name") << "Завод №1" << "Завод №1";
}

void TestTree::networkName()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    if (stored != QLatin1String("<none>"))
        writeSetting(QStringLiteral("Net"), QStringLiteral("NetName"), stored);
    Window w;
    QCOMPARE(networkNode(w.get())->Text(), shown);
    QCOMPARE(w->DevicesList->topLevelItem(0)->text(0), shown);
}

// CHANNEL_2 is the second channel of device 1 (absolute index 4 in selection). Hiding it removes
// only that node and leaves the channel with no node. The other devices keep all four.
void TestTree::hiddenChannelHasNoNode()
{
    writeSetting(QStringLiteral("CHANNEL_2"), QStringLiteral("Hide"), QStringLiteral("1"));
    Window w;
    TreeNode *dev = device(w.get(), 1)->GetNode();
    QCOMPARE(childTexts(dev), (QStringList{QStringLiteral("Температура"), QStringLiteral("Влажность"), QStringLiteral("Состояние")}));
    QVERIFY(!device(w.get(), 1)->GetChannel(1)->GetNode());
    QCOMPARE(device(w.get(), 2)->GetNode()->ChildCount(), 4);
}

// Polling switched off on the domain ghosts the domain and every child under it, while the domain
// stays bold. The switch caption then reads TreeRequestOff.
void TestTree::domainPollingOffGhosts()
{
    writeSetting(QStringLiteral("DOMAIN_1"), QStringLiteral("DoRequest"), QStringLiteral("0"));
    Window w;
    TreeNode *dom = domain(w.get(), 1)->GetNode();
    QVERIFY(dom->Cut());
    QVERIFY(dom->Bold());
    for (int i = 0; i < dom->ChildCount(); ++i)
        QVERIFY(dom->Child(i)->Cut());
    QVERIFY(w->ItemOf(dom)->data(0, TTreeMirror::CutRole).toBool());
    w->SelectNode(dom);
    QCOMPARE(w->NTreeEnable->text(), lang(QStringLiteral("TZAV_MAIN"), QStringLiteral("TreeRequestOff")));
    // Switched on again, the ghosted look goes away live.
    domain(w.get(), 1)->SetDoRequest(1);
    domain(w.get(), 1)->SetState(TLDomain::StateNormal);
    QVERIFY(!w->ItemOf(dom)->data(0, TTreeMirror::CutRole).toBool());
}

void TestTree::expandState()
{
    // The flags follow depth-first order: network, domain, device 1, device 1's first channel.
    // Only device 1 is stored as collapsed.
    writeSetting(QStringLiteral("StructureTree"), QStringLiteral("Expand"), QStringLiteral("1 1 0 1"));
    {
        Window w;
        QVERIFY(w->ItemOf(networkNode(w.get()))->isExpanded());
        QVERIFY(w->ItemOf(domain(w.get(), 1)->GetNode())->isExpanded());
        QVERIFY(!w->ItemOf(device(w.get(), 1)->GetNode())->isExpanded());
        // Nodes beyond the stored flags are expanded.
        QVERIFY(w->ItemOf(device(w.get(), 2)->GetNode())->isExpanded());
        QCOMPARE(w->ExpandState, (QStringList{"1", "1", "0", "1"}));
        w->ItemOf(device(w.get(), 1)->GetNode())->setExpanded(true);
        w->ItemOf(device(w.get(), 3)->GetNode())->setExpanded(false);
    }
    // Closing saves one flag per node in tree order: 3 devices of 4 channels.
    QStringList flags(17, QStringLiteral("1"));
    flags[12] = QStringLiteral("0");
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("StructureTree"), QStringLiteral("Expand")),
             flags.join(QLatin1Char(' ')));
}

void TestTree::liveUpdates()
{
    Window w;
    TLDevice *dev = device(w.get(), 2);
    TLChannel *ch = dev->GetChannel(1);
    // The channel is selected first so that removing its node later exercises moving the selection
    // away from a node that is gone.
    w->SelectNode(ch->GetNode());

    dev->SetLabel(QStringLiteral("Демо 2") + LabelSeparator() + QStringLiteral("7"));
    // The expected text shows that LabelSeparator() yields a space, ¤ and a space between the name
    // and the value.
    QCOMPARE(w->ItemOf(dev->GetNode())->text(0), QStringLiteral("Демо 2 \u00A4 7"));
    dev->SetState(TLDevice::StateRequest);
    // A device's picture is 2 plus its state, and the view shows the change without a reload.
    QCOMPARE(w->ItemOf(dev->GetNode())->data(0, TTreeMirror::ImageRole).toInt(), 2 + TLDevice::StateRequest);
    ch->SetState(TLChannel::StateError);
    // The error state uses offset 2 within the channel's quantity group.
    QCOMPARE(w->ItemOf(ch->GetNode())->data(0, TTreeMirror::ImageRole).toInt(), channelImage(ch->GetQuantity(), 2));
    ch->SetLabel(QStringLiteral("Давление ¤ 12.5 Па"));
    QCOMPARE(w->ItemOf(ch->GetNode())->text(0), QStringLiteral("Давление ¤ 12.5 Па"));
    domain(w.get(), 1)->SetState(TLDomain::StateOff);
    QVERIFY(w->ItemOf(domain(w.get(), 1)->GetNode())->data(0, TTreeMirror::CutRole).toBool());

    // A node that leaves the core tree leaves the view; the selection moves
    // on without touching the gone node.
    TreeNode *devNode = dev->GetNode();
    // Deleting the node from the core tree drops its item from the view, leaving 3 children, and
    // clears the channel's node pointer.
    devNode->DeleteChild(ch->GetNode());
    QCOMPARE(w->ItemOf(devNode)->childCount(), 3);
    QVERIFY(!ch->GetNode());
    QVERIFY(w->SelectedNode() != nullptr);
    const QString diff = compareMirror(w.get());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestTree::renamedDeviceRelabelledAtOnce_data()
{
    // The rows cover a label the polling has never changed and a label that polling changed before
    // it was stopped.
    QTest::addColumn<bool>("polledBefore");
    QTest::newRow("never polled") << false;
    QTest::newRow("polled, then stopped") << true;
}

// A name typed in the device frame shows in the tree at once, polling
// stopped or not; what follows the name in the label stays.
void TestTree::renamedDeviceRelabelledAtOnce()
{
    QFETCH(bool, polledBefore);
    Window w;
    enterAdminWithoutPassword(w.get());
    TLDevice *dev = device(w.get(), 2);
    if (polledBefore) {
        w->StartPolling();
        QVERIFY(w->IsPollingOn());
        // QTRY_VERIFY keeps retrying until polling has rewritten the label, so the test does not
        // depend on the timing of the first poll.
        QTRY_VERIFY(w->ItemOf(dev->GetNode())->text(0) != QStringLiteral("Демо 2"));
    }
    // Only the second row starts polling, so stopping it is conditional.
    if (w->IsPollingOn())
        w->StopPolling();
    QVERIFY(!w->IsPollingOn());
    w->DevicesList->setCurrentItem(w->ItemOf(dev->GetNode())); // as a click does
    QCOMPARE(w->DeviceOptions->Device, dev);
    const QString before = w->ItemOf(dev->GetNode())->text(0);
    QVERIFY2(before.startsWith(QStringLiteral("Демо 2")), qPrintable(before));
    QLineEdit *name = w->DeviceOptions->ShortDevName;
    // Selecting the whole text first means the typed name replaces the old one instead of being
    // appended to it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Oven 7"));
    QCOMPARE(dev->NAME_SHORT, QStringLiteral("Oven 7"));
    // Only the name part is replaced. Whatever followed "Демо 2" in the label before, such as a
    // separator and a reading, is kept as it was.
    QCOMPARE(w->ItemOf(dev->GetNode())->text(0), QStringLiteral("Oven 7") + before.mid(QStringLiteral("Демо 2").size()));
    const QString diff = compareMirror(w.get());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestTree::reloadDropsOldObjects()
{
    Window w;
    // The third channel of device 1 has absolute index 5 (2 device, 3–5 its channels). That index
    // is expected to survive the reload.
    w->SelectNode(device(w.get(), 1)->GetNode()->Child(2));
    w->StartPolling();
    QVERIFY(w->IsPollingOn());
    // Reading the network again while polling stops polling and leaves no
    // frame holding an object of the old network.
    w->LoadNetwork();
    QVERIFY(!w->IsPollingOn());
    QVERIFY(!w->Run()->IsPollingOn());
    QCOMPARE(w->AbsoluteIndex(w->SelectedNode()), 5);
    // The channel frame must point at the reloaded channel object, and the domain frame holds no
    // domain at all.
    QCOMPARE(w->ChanOptions->Channel, device(w.get(), 1)->GetChannel(2));
    QCOMPARE(w->DomainOptions->Domain, nullptr);
    const QString diff = compareMirror(w.get());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // The reloaded demo domain again holds its three devices.
    QCOMPARE(w->DevicesList->topLevelItem(0)->child(0)->childCount(), 3);
}

void TestTree::comPortPresence()
{
    Window w;
    QStringList ports;
    TLDispatcher::EnumComPorts(ports);
    // Port names match regardless of case, for example "com3" for "COM3".
    for (const QString &p : ports) {
        QVERIFY(w->IsComPortPresent(p));
        QVERIFY(w->IsComPortPresent(p.toLower()));
    }
    // COM250 may count as present only if the enumeration actually listed it. An empty name never
    // counts as present.
    QVERIFY(!w->IsComPortPresent(QStringLiteral("COM250")) || ports.contains(QStringLiteral("COM250")));
    QVERIFY(!w->IsComPortPresent(QString()));
}

void TestTree::adminMode_data()
{
    // dialogs is the expected number of password dialogs and wrongBoxes the expected number of
    // message boxes. In the "own password" row the default password is typed first and rejected
    // with one box, because a stored password replaces it.
    QTest::addColumn<QString>("stored");  // "<none>", "<empty>" or a password set as its hash
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<int>("wrongBoxes");
    const QString def = AdminPassword::DefaultPassword();
    QTest::newRow("default password") << "<none>" << QStringList{def} << true << 1 << 0;
    QTest::newRow("wrong, then cancel") << "<none>" << QStringList{QStringLiteral("0000")} << false << 1 << 1;
    QTest::newRow("cancel") << "<none>" << QStringList{} << false << 1 << 0;
    QTest::newRow("own password") << "Смена-7" << QStringList{def, QStringLiteral("Смена-7")} << true << 1 << 1;
    QTest::newRow("no password: no dialog") << "<empty>" << QStringList{} << true << 0 << 0;
}

void TestTree::adminMode()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, typed);
    QFETCH(bool, granted);
    QFETCH(int, dialogs);
    QFETCH(int, wrongBoxes);
    if (stored == QLatin1String("<empty>"))
        QVERIFY(AdminPassword::Set(QString()));
    else if (stored != QLatin1String("<none>"))
        QVERIFY(AdminPassword::Set(stored));
    Window w;
    w->SelectNode(device(w.get(), 1)->GetNode());
    // The device frame starts read-only, so the check at the end shows that entering the mode
    // changed the frame that is already shown.
    QVERIFY(!w->DeviceOptions->EditingEnabled);
    const QString plainCaption = w->windowTitle();

    ModalDriver driver(typed);
    // Triggering the action goes through the same path as the menu. The driver answers the dialogs
    // with the typed entries and counts the dialogs and message boxes.
    w->NAdminEnter->trigger();
    QCOMPARE(driver.dialogs, dialogs);
    QCOMPARE(driver.boxTexts.size(), wrongBoxes);
    QCOMPARE(int(Globals::AdminFlag), granted ? 1 : 0);
    QCOMPARE(int(Globals::OperatorControlFlag), granted ? 1 : 0);
    // On success the window title gains the " (Administrator)" suffix. On refusal it stays exactly
    // as it was.
    QCOMPARE(w->windowTitle(), granted ? plainCaption + QStringLiteral(" (Administrator)") : plainCaption);
    QCOMPARE(w->NAdminEnter->isEnabled(), !granted);
    QCOMPARE(w->NAdminExit->isEnabled(), granted);
    QCOMPARE(w->NParam->isEnabled(), granted);
    // The shown frame applied the new rights.
    QCOMPARE(w->DeviceOptions->EditingEnabled, granted);
    QCOMPARE(w->TreeDragAutomatic(), granted);
    // The password never ends up in the store in clear.
    QVERIFY(!RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName).contains(AdminPassword::DefaultPassword()));
}

void TestTree::leavingAdminMode()
{
    Window w;
    // A channel is selected before entering the mode, so the channel frame's editing state can be
    // checked both ways.
    w->SelectNode(device(w.get(), 1)->GetNode()->Child(0));
    enterAdminWithoutPassword(w.get());
    QVERIFY(w->ChanOptions->EditingEnabled);
    // An adjuster session with the scheme palette open is set up so that leaving the mode has to
    // close both.
    Globals::AdjusterSessionFlag = 1;
    w->AdjusterScheme->setChecked(true);
    w->SchemeFrame->Panel_SchemePalette->show();

    // Leaving must clear all three global flags, uncheck the scheme command, hide the palette,
    // lock the frame and restore the command states.
    w->NAdminExit->trigger();
    QCOMPARE(int(Globals::AdminFlag), 0);
    QCOMPARE(int(Globals::OperatorControlFlag), 0);
    QCOMPARE(int(Globals::AdjusterSessionFlag), 0);
    QVERIFY(!w->AdjusterScheme->isChecked());
    QVERIFY(w->SchemeFrame->Panel_SchemePalette->isHidden());
    QVERIFY(!w->ChanOptions->EditingEnabled);
    QVERIFY(!w->windowTitle().contains(QStringLiteral("Administrator")));
    QVERIFY(w->NAdminEnter->isEnabled());
    QVERIFY(!w->NAdminExit->isEnabled());
    QVERIFY(!w->NExit->isEnabled());
    QVERIFY(!w->TreeDragAutomatic());
}

void TestTree::clearTextPasswordUpgradedOnEntry()
{
    // The password is stored in clear text, bypassing AdminPassword::Set.
    QVERIFY(RegistryStore::writeString(AdminPassword::KeyPath, AdminPassword::ValueName, QStringLiteral("4321")));
    Window w;
    for (int round = 0; round < 2; ++round) {
        // Accepted in clear once, then through its hash.
        ModalDriver driver({QStringLiteral("4321")});
        // Round one accepts the clear value and replaces it with its hash. Round two accepts the
        // same typed text against that hash. Leaving the mode between rounds enables NAdminEnter
        // again.
        w->NAdminEnter->trigger();
        QCOMPARE(driver.dialogs, 1);
        QCOMPARE(int(Globals::AdminFlag), 1);
        QVERIFY(AdminPassword::IsHash(RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName)));
        w->NAdminExit->trigger();
    }
}

// QTEST_MAIN provides main() for this suite. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_MAIN(TestTree)
#include "tst_tree.moc"

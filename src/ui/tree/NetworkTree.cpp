/*
 * Keeps the main window's device tree widget in step with the run's TreeNode hierarchy through a
 * TTreeMirror, and turns the selected node into the window's state: enabled commands, the options
 * frame shown, the monitor panel and the chart span. FillTree adds nodes for the network, domains,
 * devices and their channels, with m_rebuilding holding back selection handling meanwhile. A
 * selection is remembered as the node's pre-order position (w.SelectedNodeIndex), which
 * AbsoluteIndex and NodeAtAbsoluteIndex compute in the same order so that it survives a rebuild.
 * The class also shows a tool tip for labels the pane cuts short, measures the width the labels
 * need and saves or restores which rows are expanded.
 */
#include "NetworkTree.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "TSchemeFrame.h"
#include "TTreeMirror.h"
#include "TZAV_MAIN.h"
#include "admin/RegulatorController.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "client/ClientRefresh.h"
#include "client/ShownChannels.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "frames/TNetOptions.h"
#include "layout/MainSplitters.h"
#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "values/ValueTexts.h"
#include "scheme/SchemeController.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QMenu>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QHelpEvent>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include <functional>

namespace {
const QString kSection = QStringLiteral("TZAV_MAIN");
}

// The object is a child of the window; the context menu opens at the clicked point mapped from
// viewport to screen.
NetworkTree::NetworkTree(TZAV_MAIN &window) : QObject(&window), w(window)
{
    connect(w.DevicesList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { w.PopupMenuTree->popup(w.DevicesList->viewport()->mapToGlobal(p)); });
    // Selection changes go through onCurrentItemChanged, which ignores them while a rebuild runs.
    connect(w.DevicesList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { onCurrentItemChanged(current); });
    // A label its pane cuts short (an alarm's text on a narrow screen) reads
    // whole in a tool tip. Asked per hover: no tip is kept per row.
    w.DevicesList->viewport()->installEventFilter(this);
}

// Estimates the width the row under the point needs: its left edge, the icon's room (icon size or
// small-icon metric, plus 4), the text's advance and padding. Example: left 40, icon 16 + 4, text
// 300, padding 4 gives 364; in a 350-pixel viewport the full text is returned.
QString NetworkTree::CutLabelTip(const QPoint &viewportPos) const
{
    QTreeWidget *tree = w.DevicesList;
    QTreeWidgetItem *item = tree->itemAt(viewportPos);
    if (!item)
        return QString();
    const QRect r = tree->visualItemRect(item);
    const int iconRoom = item->icon(0).isNull()
        ? 0
        : (tree->iconSize().isValid() ? tree->iconSize().width() : tree->style()->pixelMetric(QStyle::PM_SmallIconSize)) + 4;
    const int padding = 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 2;
    const int needed = r.left() + iconRoom + QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) + padding;
    return needed > tree->viewport()->width() ? item->text(0) : QString();
}

bool NetworkTree::eventFilter(QObject *watched, QEvent *event)
{
    // Only tool-tip events on the viewport are taken, and they are consumed even when there is no
    // tip, so the view's own tool tip never shows there.
    if (event->type() == QEvent::ToolTip && watched == w.DevicesList->viewport()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = CutLabelTip(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, w.DevicesList->viewport());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

NetworkTree::~NetworkTree() = default;

void NetworkTree::Mirror(TreeNode *root)
{
    // A new mirror replaces any earlier one along with its item mapping.
    m_mirror = std::make_unique<TTreeMirror>(w.DevicesList, root);
}

void NetworkTree::Unmirror()
{
    // The window is going: its items' changes are no selection any more.
    w.DevicesList->disconnect(this);
    m_mirror.reset();
}

void NetworkTree::refreshShownChannels(TreeNode *node)
{
    // Passes whether the monitor and chart are shown and the current span.
    w.ClientRefresher->RefreshShownChannels(node, {w.BtnViewMonitor->isChecked(), w.BtnViewChart->isChecked(), w.ViewSpan});
}

// Off when its polling is switched off, else ok, unless its description or
// channels are missing, which keeps showing the disabled state rather than a
// healthy device.
int NetworkTree::RestingState(TLDevice *device)
{
    if (!device->DoRequest)
        return TLDevice::StateOff;
    // A device whose address check reports a damaged line shows no description.
    if (device->AddressDamageLine())
        return TLDevice::StateNoDescription;
    const DDevice *description = device->GetDescriptionModel();
    const int sets = description ? description->GetChannelSetCount() : 0;
    // Example: a description with 4 channel sets and a device with 3 channels gives
    // StateNoDescription; no description counts as 0 sets.
    if (sets == 0 || device->GetChannelCount() < sets)
        return TLDevice::StateNoDescription;
    return TLDevice::StateOk;
}

QString NetworkTree::NetworkNodeText() const
{
    RunContext *const run = w.Run();
    // The not-found text appears only when the run exists and has neither devices nor domains;
    // otherwise the network's name.
    if (run && run->PollDispatcher && run->RootDomain && run->PollDispatcher->GetDeviceCount() == 0 &&
        run->RootDomain->GetDomainCount() == 0)
        return LangText(kSection, QStringLiteral("MsgDeviceNotFound"), QStringLiteral("Приборы не найдены..."));
    return NetworkName();
}

QString NetworkTree::NetworkName() const
{
    // Read from Net/NetName in the settings file on each call, with TNetOptions::DefaultName as
    // the default, and passed through ShownName.
    return TNetOptions::ShownName(IniFile(Globals::SettingsFile)
                                      .readString(QStringLiteral("Net"), QStringLiteral("NetName"), TNetOptions::DefaultName()));
}

void NetworkTree::FillTree()
{
    RunContext *const run = w.Run();
    // Without a run, root domain or dispatcher nothing changes, not even the actions.
    if (!run || !run->RootDomain || !run->PollDispatcher)
        return;
    TLDomain *root = run->RootDomain.get();
    TLDispatcher *dispatcher = run->PollDispatcher.get();

    for (QAction *a : {w.RescanAct, w.LinkToDevice, w.UnlinkFromDevice, w.RRPEEditorLaunch})
        a->setEnabled(false);
    TreeNode &top = run->DevicesList;
    const QString name = NetworkName();
    // Counts nested rebuilds; every return below undoes it, and while above zero
    // onCurrentItemChanged ignores the widget's selection signals.
    ++m_rebuilding;
    // The network node is made once; later calls reuse Child(0), so calling FillTree again only
    // adds nodes that are missing.
    if (top.ChildCount() == 0) {
        TreeNode *net = top.AddChild(name);
        net->SetBold(true);
        net->SetImages(0, 0);
    }
    TreeNode *net = top.Child(0);
    // Rescan stays enabled even for an empty network, where the function returns below.
    w.RescanAct->setEnabled(true);

    net->SetText(NetworkNodeText());
    // An empty network leaves the other commands disabled and selects nothing.
    if (dispatcher->GetDeviceCount() == 0 && root->GetDomainCount() == 0) {
        --m_rebuilding;
        return;
    }

    w.DevicesList->setEnabled(true);
    // Polling is stopped before the tree and chart are changed.
    if (w.IsPollingOn())
        w.StopPolling();
    for (QAction *a : {w.RescanAct, w.LinkToDevice, w.UnlinkFromDevice, w.RRPEEditorLaunch})
        a->setEnabled(true);
    net->SetImages(0, 0);
    w.Charts->Chart()->HideAll();

    // Domains and devices find their nodes by database id: names may repeat
    // or hold any character.
    QHash<int, TreeNode *> domainNodes;
    // Only domains without a node get one, with their tree order, settings and a state from
    // DoRequest; every domain's node is indexed by DOMAIN_IDX.
    for (int i = 0; i < root->GetDomainCount(); ++i) {
        TLDomain *domain = root->GetDomain(i);
        if (!domain)
            continue;
        TreeNode *node = domain->GetNode();
        if (!node) {
            node = net->AddChild(domain->GetName());
            domain->TREE_ORDER = i;
            domain->SetNode(node);
            domain->LoadSettings();
            domain->SetState(domain->DoRequest ? TLDomain::StateNormal : TLDomain::StateOff);
        }
        domainNodes.insert(domain->DOMAIN_IDX, node);
    }

    // Devices whose domain is missing gather under a node named after their
    // own copy of the domain's name, one such node per domain id.
    QHash<int, TreeNode *> lostDomainNodes;
    for (int i = 0; i < dispatcher->GetDeviceCount(); ++i) {
        TLDevice *device = dispatcher->GetDevice(i);
        if (!device)
            continue;
        TreeNode *domainNode = nullptr;
        // The device's domain object is looked up first, then the device's own DOMAIN_ID, then a
        // node for a missing domain.
        if (TLDomain *domain = device->GetDomain())
            domainNode = domainNodes.value(domain->DOMAIN_IDX);
        if (!domainNode)
            domainNode = domainNodes.value(device->DOMAIN_ID);
        // The first device of a missing domain id makes the node; later devices with the same id
        // join it.
        if (!domainNode) {
            domainNode = lostDomainNodes.value(device->DOMAIN_ID);
            if (!domainNode) {
                domainNode = net->AddChild(device->DomainName);
                domainNode->SetImages(1, 1);
                domainNode->SetBold(true);
                lostDomainNodes.insert(device->DOMAIN_ID, domainNode);
            }
        }
        if (QTreeWidgetItem *item = ItemOf(domainNode))
            item->setExpanded(true);
        // A device that already has a node is skipped, though its domain node is still expanded
        // above.
        if (device->GetNode())
            continue;
        TreeNode *node = domainNode->AddChild(device->NAME_SHORT);
        device->SetNode(node);
        device->SetState(RestingState(device));
        device->TREE_ORDER = i;

        // Channel nodes are made for the first channel-set-count channels; null or hidden channels
        // get none.
        const int channels = device->GetDescriptionModel() ? device->GetDescriptionModel()->GetChannelSetCount() : 0;
        for (int c = 0; c < channels; ++c) {
            TLChannel *channel = device->GetChannel(c);
            if (channel && !channel->GetHide())
                channel->SetNode(node->AddChild(channel->GetName()));
        }
    }
    --m_rebuilding;

    // Index 0 is the network node, the first in the walk; an index past the tree's end gives null
    // and the network is selected.
    TreeNode *selected = w.SelectedNodeIndex == 0 ? net : NodeAtAbsoluteIndex(w.SelectedNodeIndex);
    SelectNode(selected ? selected : net);
}

TreeNode *NetworkTree::SelectedNode() const
{
    return m_mirror ? m_mirror->NodeOf(w.DevicesList->currentItem()) : nullptr;
}

TreeNode *NetworkTree::SelectFirstVisibleNode()
{
    // The item at the viewport's top-left corner is the first row now shown.
    TreeNode *node = NodeOf(w.DevicesList->itemAt(0, 0));
    if (node)
        SelectNode(node);
    return node;
}

QTreeWidgetItem *NetworkTree::ItemOf(const TreeNode *node) const
{
    return m_mirror && node ? m_mirror->ItemOf(node) : nullptr;
}

TreeNode *NetworkTree::NodeOf(const QTreeWidgetItem *item) const
{
    return m_mirror && item ? m_mirror->NodeOf(item) : nullptr;
}

void NetworkTree::SelectNode(TreeNode *node)
{
    QTreeWidgetItem *item = ItemOf(node);
    if (!item)
        return;
    // setCurrentItem on the item already current emits no currentItemChanged, so the change is run
    // directly; otherwise the signal leads to DevicesListChange.
    if (w.DevicesList->currentItem() == item)
        DevicesListChange(node);  // no change signal for the same item
    else
        w.DevicesList->setCurrentItem(item);
}

void NetworkTree::onCurrentItemChanged(QTreeWidgetItem *current)
{
    if (m_rebuilding > 0)
        return;
    DevicesListChange(NodeOf(current));
}

// Pre-order walk over the children of run->DevicesList, counting every node whether shown or
// collapsed: network 0, its first domain 1, that domain's first device 2, its first channel 3.
// Returns -1 when the node is not in the tree.
int NetworkTree::AbsoluteIndex(const TreeNode *node) const
{
    RunContext *const run = w.Run();
    if (!run || !node)
        return -1;
    int index = 0;
    int found = -1;
    const std::function<bool(const TreeNode *)> walk = [&](const TreeNode *n) {
        if (n == node) {
            found = index;
            return true;
        }
        ++index;
        for (int i = 0; i < n->ChildCount(); ++i)
            if (walk(n->Child(i)))
                return true;
        return false;
    };
    const TreeNode &top = run->DevicesList;
    for (int i = 0; i < top.ChildCount(); ++i)
        if (walk(top.Child(i)))
            break;
    return found;
}

// The inverse of AbsoluteIndex with the same walk order; changing either order breaks the
// selection kept across rebuilds.
TreeNode *NetworkTree::NodeAtAbsoluteIndex(int index) const
{
    RunContext *const run = w.Run();
    if (!run || index < 0)
        return nullptr;
    int at = 0;
    TreeNode *found = nullptr;
    const std::function<bool(TreeNode *)> walk = [&](TreeNode *n) {
        if (at++ == index) {
            found = n;
            return true;
        }
        for (int i = 0; i < n->ChildCount(); ++i)
            if (walk(n->Child(i)))
                return true;
        return false;
    };
    TreeNode &top = run->DevicesList;
    for (int i = 0; i < top.ChildCount(); ++i)
        if (walk(top.Child(i)))
            break;
    return found;
}

// Walks the widget's items in pre-order, the order in which the flags are stored.
void NetworkTree::SaveRestoreExpandState(bool save)
{
    QList<QTreeWidgetItem *> items;
    const std::function<void(QTreeWidgetItem *)> collect = [&](QTreeWidgetItem *item) {
        items << item;
        for (int i = 0; i < item->childCount(); ++i)
            collect(item->child(i));
    };
    for (int i = 0; i < w.DevicesList->topLevelItemCount(); ++i)
        collect(w.DevicesList->topLevelItem(i));

    // Saves the flags as "1" or "0" joined by spaces under StructureTree/Expand.
    if (save) {
        // Without a tree (safe mode) the stored flags of the real network stay.
        if (items.isEmpty())
            return;
        w.ExpandState.clear();
        for (QTreeWidgetItem *item : items)
            w.ExpandState << (item->isExpanded() ? QStringLiteral("1") : QStringLiteral("0"));
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), w.ExpandState.join(QLatin1Char(' ')));
        return;
    }
    {
        IniFile ini(Globals::SettingsFile);
        w.ExpandState = ini.readString(QStringLiteral("StructureTree"), QStringLiteral("Expand"))
                          .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    // Items beyond the stored flags expand: with "1 0" stored and 4 items, the first is expanded,
    // the second collapsed, the third and fourth expanded.
    for (int i = 0; i < items.size(); ++i)
        items[i]->setExpanded(i >= w.ExpandState.size() || w.ExpandState[i] == QLatin1String("1"));
}

void NetworkTree::SetTreeDrag(bool automatic)
{
    // Nodes are dragged within the tree; where they may land is the tree
    // editing's decision (it filters the view's drag events), never the
    // view's own.
    m_dragAutomatic = automatic;
    // Automatic mode enables drag and drop in the view; otherwise it is off.
    w.DevicesList->setDragDropMode(automatic ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

// Admin-dependent commands are set first on every call, whatever the node; then the level of the
// node decides the tree commands.
void NetworkTree::UpdateTreeCommands(TreeNode *node)
{
    const bool admin = Globals::AdminFlag != 0;
    for (QAction *a : {w.NParamDev, w.NDataLogger})
        a->setEnabled(false);
    for (QToolButton *b : {w.ButtonDevParam, w.ButtonLogerImportData})
        b->setEnabled(false);
    for (QAction *a : {w.NParam, w.NAdminExit, w.NChartSetting, w.NLine1, w.NTreeEnable, w.NTreeSearch, w.NTreeAdd, w.NTreeDel, w.AdjusterScheme})
        a->setEnabled(admin);
    w.NAdminEnter->setEnabled(!admin);
    // Leaving admin mode ends the adjuster session, unchecks its scheme action and hides the
    // scheme palette.
    Globals::OperatorControlFlag = admin ? 1 : 0;
    if (!admin) {
        Globals::AdjusterSessionFlag = 0;
        w.AdjusterScheme->setChecked(false);
        w.SchemeFrame->Panel_SchemePalette->hide();
        w.SchemeFrame->Splitter_SchemePalette->hide();
    }
    if (w.Scheme)
        w.Scheme->AdminChanged(admin);
    // Exit is enabled unless the options reserve it for an admin and the user is not one.
    w.NExit->setEnabled(!GlobalOptions.ExitOnlyAdmin || admin);

    if (!node || !w.DevicesList->currentItem()) {
        // Nothing to caption them by (an empty tree in safe mode): their own
        // texts, in the language now in use.
        w.NTreeEnable->setText(LangText(kSection, QStringLiteral("NTreeEnable.Caption"), QStringLiteral("Опрос включен")));
        w.NTreeAdd->setText(LangText(kSection, QStringLiteral("NTreeAdd.Caption"), QStringLiteral("Добавить")));
        w.NTreeDel->setText(LangText(kSection, QStringLiteral("NTreeDel.Caption"), QStringLiteral("Удалить")));
        return;
    }

    const bool safe = Globals::SafeModeFlag != 0;
    auto requestCaption = [](bool on) {
        return on ? LangText(kSection, QStringLiteral("TreeRequestOn"), QStringLiteral("Опрос включен"))
                  : LangText(kSection, QStringLiteral("TreeRequestOff"), QStringLiteral("Опрос выключен"));
    };
    // The add button carries the auto-search drop-down only at the domain level.
    auto addButton = [this](bool dropDown, bool enabled) {
        w.NAddTreeNode->setMenu(dropDown ? w.PopupMenuAutoSearchDev : nullptr);
        w.NAddTreeNode->setPopupMode(dropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
        w.NAddTreeNode->setEnabled(enabled);
    };
    auto fileItems = [this](bool addDomain, bool delDomain, bool addDev, bool delDev) {
        w.MAddDomain->setEnabled(addDomain);
        w.MDelDomain->setEnabled(delDomain);
        w.MAddDev->setEnabled(addDev);
        w.MDelDev->setEnabled(delDev);
    };
    auto show = [](QAction *a, bool visible, bool enabled) {
        a->setVisible(visible);
        a->setEnabled(enabled);
    };

    w.NChartSetting->setEnabled(true);
    // Levels: 0 the network, 1 a domain, 2 a device, 3 a channel.
    switch (node->Level()) {
    case 0:
        addButton(false, admin);
        w.NDelTreeNode->setEnabled(false);
        fileItems(admin, false, false, false);
        w.FAutoSearch->setEnabled(false);
        show(w.NTreeAdd, admin, admin);
        w.NTreeAdd->setText(LangText(kSection, QStringLiteral("TreeAddDomen"), QStringLiteral("Добавить домен")));
        w.NTreeDel->setVisible(false);
        w.NTreeSearch->setVisible(false);
        w.NTreeDelData->setVisible(false);
        w.NLine1->setVisible(false);
        w.NTreeEnable->setVisible(false);
        w.BtnStart->setEnabled(false);
        w.BtnStop->setEnabled(false);
        break;
    case 1: {
        addButton(true, admin);
        w.NDelTreeNode->setEnabled(admin);
        fileItems(false, admin, admin, false);
        w.FAutoSearch->setEnabled(admin);
        show(w.NTreeAdd, admin, admin);
        w.NTreeAdd->setText(LangText(kSection, QStringLiteral("TreeAddDevice"), QStringLiteral("Добавить прибор")));
        show(w.NTreeDel, admin, admin);
        w.NTreeDel->setText(LangText(kSection, QStringLiteral("TreeDelDomen"), QStringLiteral("Удалить домен")));
        show(w.NTreeSearch, admin, admin);
        w.NTreeDelData->setVisible(false);
        w.NLine1->setVisible(false);
        show(w.NTreeEnable, true, admin);
        TLDomain *domain = node->Domain();
        w.NTreeEnable->setText(requestCaption(domain && domain->DoRequest));
        break;
    }
    case 2: {
        addButton(false, false);
        w.NDelTreeNode->setEnabled(admin);
        fileItems(false, false, false, admin);
        w.FAutoSearch->setEnabled(false);
        w.NTreeAdd->setVisible(false);
        show(w.NTreeDel, admin, admin);
        w.NTreeDel->setText(LangText(kSection, QStringLiteral("TreeDelDevice"), QStringLiteral("Удалить прибор")));
        w.NTreeSearch->setVisible(false);
        show(w.NTreeDelData, true, admin);
        w.NLine1->setVisible(true);
        show(w.NTreeEnable, true, admin);
        TLDevice *device = node->Device();
        w.NTreeEnable->setText(requestCaption(device && device->DoRequest));
        w.NDataLogger->setEnabled(admin && !safe);
        w.NParamDev->setEnabled(admin && !safe);
        w.ButtonDevParam->setEnabled(admin && !safe);
        // Logger import needs admin rights, no safe mode, and a device of the COM kind.
        w.ButtonLogerImportData->setEnabled(admin && !safe && device && device->GetKind() == TLDevice::Kind::Com);
        break;
    }
    case 3: {
        addButton(false, false);
        w.NDelTreeNode->setEnabled(false);
        fileItems(false, false, false, false);
        w.FAutoSearch->setEnabled(false);
        w.NTreeAdd->setVisible(false);
        w.NTreeDel->setVisible(false);
        show(w.NTreeDelData, true, admin);
        w.NLine1->setVisible(false);
        TLChannel *channel = node->Channel();
        TLDevice *device = channel ? channel->GetDevice() : nullptr;
        // A channel of a device polled as a whole is switched with its device.
        show(w.NTreeEnable, true, admin && device && !device->MassRequest);
        w.NTreeEnable->setText(requestCaption(channel && channel->DoRequest));
        w.BtnStart->setEnabled(false);
        w.BtnStop->setEnabled(false);
        break;
    }
    default:
        break;
    }
}

void NetworkTree::setChartSpan(double days)
{
    if (w.Charts)
        w.Charts->Chart()->SetTimeWindow(days);
}

// The regulator commands hear of every selection change first, and the commands are updated even
// for no node; the frames then switch only for a node that is current.
void NetworkTree::DevicesListChange(TreeNode *node)
{
    if (w.RegulatorCommands)
        w.RegulatorCommands->SelectionChanged();
    UpdateTreeCommands(node);
    if (!node || !w.DevicesList->currentItem())
        return;

    node->SetImages(node->ImageIndex(), node->ImageIndex());
    // The position is remembered so that FillTree can select the same node after a rebuild.
    w.SelectedNodeIndex = AbsoluteIndex(node);
    for (QWidget *f : std::initializer_list<QWidget *>{w.NetOptions, w.DomainOptions, w.DeviceOptions, w.ChanOptions})
        f->hide();
    w.SelectedLevel = node->Level();
    const bool monitor = w.BtnViewMonitor->isChecked();
    // The span is recomputed for the node from the network's measuring and display intervals, with
    // the previous span passed in.
    w.ViewSpan = ShownChannels::ViewSpan(node, w.NetIntervalMeas, w.NetInterval, w.ViewSpan);

    RunContext *const run = w.Run();
    switch (w.SelectedLevel) {
    case 0:
        w.NetOptions->ShowNet(w.RzPanelRight);
        w.RzPanelMonitor->setVisible(monitor);
        // The monitor frame is shown only when the monitor is checked and the root has domains;
        // otherwise the monitor panel is dropped.
        if (run->RootDomain && run->RootDomain->GetDomainCount() > 0 && monitor)
            w.ToggleMonitorFrame(0x8088);
        else
            w.DropMonitorPanel();
        refreshShownChannels(node);
        break;
    case 1: {
        TLDomain *domain = node->Domain();
        if (!domain)
            break;
        w.DomainOptions->ShowDomain(w.RzPanelRight, domain);
        w.RzPanelMonitor->setVisible(monitor);
        if (node->ChildCount() > 0 && monitor)
            w.ToggleMonitorFrame(0x8088);
        else
            w.DropMonitorPanel();
        refreshShownChannels(node);
        break;
    }
    case 2: {
        TLDevice *device = node->Device();
        if (!device)
            break;
        w.BtnStart->setEnabled(false);
        w.BtnStop->setEnabled(false);
        // Devices whose description has a nonzero manual-run value get their retry count reset and
        // their regulator status read.
        if (device->GetDescriptionModel() && device->GetDescriptionModel()->GetManualRun() != 0) {
            w.RegulatorStatusRetries = 0;
            w.RegulatorCommands->ReadRegulatorStatus();
        }
        w.RzPanelMonitor->setVisible(monitor);
        // While the device frame is being filled it is not shown again.
        if (!w.DeviceFrameFilling)
            w.DeviceOptions->ShowDevice(w.RzPanelRight, device);
        if (monitor)
            w.ToggleMonitorFrame(0x8088);
        refreshShownChannels(node);
        break;
    }
    case 3: {
        TLChannel *channel = node->Channel();
        if (!channel)
            break;
        w.RzPanelMonitor->setVisible(monitor);
        w.ChanOptions->ShowChannel(w.RzPanelRight, channel);
        if (monitor)
            w.ToggleMonitorFrame(0x8088);
        refreshShownChannels(node);
        break;
    }
    default:
        break;
    }
    // After the frames change, the splitters keep the monitor usable and the chart takes the new
    // span.
    w.Splits->KeepMonitorUsable();
    setChartSpan(w.ViewSpan);
}

// Re-runs the page-change handler of the frame that matches the selected node's level, so it takes
// the current rights.
void NetworkTree::ApplyFrameRights()
{
    TreeNode *node = SelectedNode();
    if (!node)
        return;
    switch (node->Level()) {
    case 0:
        w.NetOptions->PageControlNetChange();
        break;
    case 1:
        w.DomainOptions->PageControlDomChange();
        break;
    case 2:
        w.DeviceOptions->PageControlDevChange();
        break;
    case 3:
        w.ChanOptions->PageControlChange();
        break;
    default:
        break;
    }
}

// Estimates the width the tree's labels need, over the rows a maximised window shows at once.
// Channel rows count their name plus a reading as wide as 888.8, and both edge alarm texts
// formatted with 8888.8; the result adds padding, a visible scroll bar and the frames of the tree
// and its scroll box.
int NetworkTree::LabelsWidth() const
{
    QTreeWidget *tree = w.DevicesList;
    // A reading as wide as the demo's: three digits and a decimal.
    const QString reading = ValueTexts::FloatToStr(888.8);
    const int iconRoom = tree->iconSize().isValid() ? tree->iconSize().width() : tree->style()->pixelMetric(QStyle::PM_SmallIconSize);
    // Only the rows a maximised window shows at once: a plant's network
    // of thousands of rows would cost a measure of each at every start.
    int shownHeight = tree->viewport()->height();
    // The height measured is at least the screen's available height, even when the viewport is
    // smaller now.
    if (const QScreen *screen = tree->screen())
        shownHeight = std::max(shownHeight, screen->availableGeometry().height());
    int widest = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem *item = *it;
        const QRect r = tree->visualItemRect(item);
        if (!r.isValid())
            continue; // under a collapsed node
        // The iterator walks rows top to bottom, so the first row below that height ends the loop.
        if (r.top() > shownHeight)
            break; // the rest is below the first screen, in the order shown
        const QFontMetrics fm(item->font(0));
        int text = fm.horizontalAdvance(item->text(0));
        if (const TreeNode *node = NodeOf(item); node && node->Channel()) {
            // A reading, and the alarm texts that take its place at an edge:
            // where the screen has room the pane fits those too.
            const TLChannel *ch = node->Channel();
            const QString name = ch->GetName() + ValueTexts::LabelSeparator();
            text = std::max(text, fm.horizontalAdvance(name + ch->ValueStatus(reading)));
            for (const bool lower : {false, true})
                text = std::max(text, fm.horizontalAdvance(name + ValueTexts::EdgeStatus(*ch, lower, 8888.8)));
        }
        const int icon = item->icon(0).isNull() ? 0 : iconRoom + 4;
        widest = std::max(widest, r.left() + icon + text);
    }
    const QScrollBar *bar = tree->verticalScrollBar();
    const int barWidth = bar && bar->isVisible() ? bar->width() : 0;
    // The item's own padding on both sides.
    const int padding = 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 8;
    // widest + padding + scroll bar + both frames on both sides.
    return widest + padding + barWidth + 2 * tree->frameWidth() + 2 * w.ScrollBox1->frameWidth();
}

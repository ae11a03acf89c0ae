/*
 * Builds a three-tab property frame for the network: its name and description, a view-period
 * group, and the network chart's settings page. The name and description live in section Net of
 * the settings file. ShowNet reads them there, and the built-in defaults are shown in the
 * interface's language. The view period's count and unit are read, set and saved only through
 * callbacks to the host. Each edit is written back to the file at once, and the name also retitles
 * the network's tree node. Editing is for a nonzero Globals::AdminFlag only, checked again at each
 * fill and tab change.
 */
#include "TNetOptions.h"

#include "FrameHost.h"
#include "FrameWidgets.h"

#include "Globals.h"
#include "IniFile.h"
#include "chart/ChartSettingsPage.h"
#include "chart/SeriesBuilder.h"
#include "chart/ViewPeriodGroup.h"
#include "model/RunContext.h"
#include "model/TreeNode.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

using FrameWidgets::Named;

namespace {
// One section name shared by every read and write.
const QString kNet = QStringLiteral("Net");
}

TNetOptions::TNetOptions(FrameHost &host, QWidget *parent) : QFrame(parent), m_host(host)
{
    setObjectName(QStringLiteral("NetOptions"));
    setProperty("langSection", QStringLiteral("TNetOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlNet = Named(new QTabWidget(this), "PageControlNet");
    layout->addWidget(PageControlNet);
    TabSheetInfo = FrameWidgets::Page(PageControlNet, "TabSheetInfo", "Информация");
    TabSheetParam = FrameWidgets::Page(PageControlNet, "TabSheetParam", "Параметры");
    TabSheetChart = FrameWidgets::Page(PageControlNet, "TabSheetChart", "График");

    auto *info = new QVBoxLayout(TabSheetInfo);
    RzPanelInfo = Named(new QFrame(TabSheetInfo), "RzPanelInfo");
    info->addWidget(RzPanelInfo);
    info->addStretch();
    auto *form = new QFormLayout(RzPanelInfo);
    NetName = Named(new QLineEdit(RzPanelInfo), "NetName");
    // The name is capped by the widget. The description has no widget limit, and NetDscrChange
    // cuts it instead.
    NetName->setMaxLength(50);
    FrameWidgets::Row(form, "LabelNetName", "Наименование", NetName);
    NetDscr = Named(new QPlainTextEdit(RzPanelInfo), "NetDscr");
    NetDscr->setMaximumHeight(80);
    FrameWidgets::Row(form, "LabelNetDscr", "Описание", NetDscr);

    auto *params = new QVBoxLayout(TabSheetParam);
    RzPanelParam = Named(new QFrame(TabSheetParam), "RzPanelParam");
    params->addWidget(RzPanelParam);
    params->addStretch();
    ViewPeriod = new ViewPeriodGroup(ChartSettings::Net, RzPanelParam);
    (new QVBoxLayout(RzPanelParam))->addWidget(ViewPeriod);
    // NetPeriod fills count and unit by reference from the host, SetNetPeriod hands new values to
    // it, and SaveNetPeriod asks it to save them.
    ViewPeriod->NetPeriod = [this](int &count, int &unit) { m_host.NetViewPeriod(count, unit); };
    ViewPeriod->SetNetPeriod = [this](int count, int unit) { m_host.SetNetViewPeriod(count, unit); };
    ViewPeriod->SaveNetPeriod = [this] { m_host.SaveNetViewPeriod(); };
    ViewPeriod->SetViewSpan = [this](double days) { m_host.SetViewSpan(days); };

    ChartPage = new ChartSettingsPage(ChartSettings::Net, TabSheetChart);
    (new QVBoxLayout(TabSheetChart))->addWidget(ChartPage);
    // ChartPage exists only from here on, so the link is made after it is built.
    ViewPeriod->SetPage(ChartPage);

    connect(PageControlNet, &QTabWidget::currentChanged, this, [this] { PageControlNetChange(PageControlNet); });
    connect(NetName, &QLineEdit::textChanged, this, [this] { NetNameChange(); });
    connect(NetDscr, &QPlainTextEdit::textChanged, this, [this] { NetDscrChange(); });
    FrameWidgets::LetRowsWrap(this);
}

// Serves both as the fallback when the file has no NetName and as the marker that ShownName
// compares with.
QString TNetOptions::DefaultName()
{
    return QStringLiteral("Сеть");
}

QString TNetOptions::DefaultDescription()
{
    return QStringLiteral("Глобальная сеть");
}

QString TNetOptions::ShownName(const QString &stored)
{
    // A stored "Сеть" equals the default, so the text comes from LangText, section TZAV_MAIN, key
    // MsgNet. A stored "Plant 2" is returned unchanged.
    if (stored == DefaultName())
        return LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgNet"), DefaultName());
    return stored;
}

QString TNetOptions::ShownDescription(const QString &stored)
{
    // Looked up in section TNetOptions, unlike the name.
    if (stored == DefaultDescription())
        return LangText(QStringLiteral("TNetOptions"), QStringLiteral("MsgNetDscr"), DefaultDescription());
    return stored;
}

void TNetOptions::applyRights()
{
    const bool admin = Globals::AdminFlag != 0;
    EditingEnabled = admin;
    // Whole panels are switched here, not single controls.
    for (QWidget *w : {static_cast<QWidget *>(RzPanelInfo), static_cast<QWidget *>(RzPanelParam),
                       static_cast<QWidget *>(ChartPage->RzPanelGraph)})
        w->setEnabled(admin);
}

void TNetOptions::ShowNet(QWidget *panel)
{
    // Without a panel nothing is read or shown.
    if (!panel)
        return;
    Filling = true;
    applyRights();
    {
        const IniFile ini(Globals::SettingsFile);
        const QSignalBlocker b1(NetName), b2(NetDscr);
        // Shown only: the stored texts change when the operator edits them.
        NetName->setText(ShownName(ini.readString(kNet, QStringLiteral("NetName"), DefaultName())));
        NetDscr->setPlainText(ShownDescription(ini.readString(kNet, QStringLiteral("NetDscr"), DefaultDescription())));
    }
    m_host.LoadNetViewPeriod();
    RunContext *run = m_host.FrameRun();
    // The network node is the first child of the run's DevicesList. Without a run, the view period
    // and the chart are filled from nullptr.
    TreeNode *netNode = run ? run->DevicesList.Child(0) : nullptr;
    ViewPeriod->Fill(netNode);
    Filling = false;
    show();
    update();
    // Theme, series, then the scale (storing ChartAxesYAuto) and the axes.
    ChartPage->Fill(netNode);
}

void TNetOptions::PageControlNetChange(QObject *sender)
{
    Q_UNUSED(sender);
    applyRights();
}

void TNetOptions::NetNameChange()
{
    if (Filling)
        return;
    RunContext *run = m_host.FrameRun();
    TreeNode *netNode = run ? run->DevicesList.Child(0) : nullptr;
    // Without the node, the file is not written either.
    if (!netNode)
        return;
    // The node takes the raw field text at every keystroke. A typed default name is shown in the
    // interface's language at the next ShowNet.
    netNode->SetText(NetName->text());
    IniFile ini(Globals::SettingsFile);
    ini.writeString(kNet, QStringLiteral("NetName"), NetName->text());
}

void TNetOptions::NetDscrChange()
{
    if (Filling)
        return;
    QString text = NetDscr->toPlainText();
    // Pasting 600 characters keeps the first 512. The blocker stops the shortened text from
    // re-entering this handler.
    if (text.size() > 512) {
        text.truncate(512);
        const QSignalBlocker block(NetDscr);
        NetDscr->setPlainText(text);
    }
    // Unlike the name, the description is written even when there is no run.
    IniFile ini(Globals::SettingsFile);
    ini.writeString(kNet, QStringLiteral("NetDscr"), text);
}

void TNetOptions::RefreshChart()
{
    // Does nothing while the chart page has no builder.
    if (SeriesBuilder *b = ChartPage->Builder())
        b->RefreshChart();
}

void TNetOptions::SetupChartAxes()
{
    if (SeriesBuilder *b = ChartPage->Builder())
        b->SetupChartAxes();
}

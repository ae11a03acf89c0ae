/*
 * Builds the network-level properties frame, a tab widget whose single tab holds a chart settings
 * page for the network level. ShowNet reloads the stored view period, fills that page from the
 * run's first top-level node, re-derives the editing right and shows the frame. Switching tabs
 * re-derives the same right.
 */
#include "TNetOptions.h"

#include "Globals.h"
#include "TZAV_MAIN.h"
#include "model/RunContext.h"
#include "chart/ChartSettingsPage.h"

#include <QTabWidget>
#include <QVBoxLayout>

TNetOptions::TNetOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NetOptions"));
    setProperty("langSection", QStringLiteral("TNetOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlNet = new QTabWidget(this);
    PageControlNet->setObjectName(QStringLiteral("PageControlNet"));
    layout->addWidget(PageControlNet);
    TabSheetChart = new QWidget(PageControlNet);
    TabSheetChart->setObjectName(QStringLiteral("TabSheetChart"));
    PageControlNet->addTab(TabSheetChart, QStringLiteral("График"));
    ChartPage = new ChartSettingsPage(ChartSettings::Net, TabSheetChart);
    (new QVBoxLayout(TabSheetChart))->addWidget(ChartPage);
    // Every tab switch re-reads the administrator flag, so the right follows the page the operator
    // turns to.
    connect(PageControlNet, &QTabWidget::currentChanged, this, [this] { PageControlNetChange(); });
}

void TNetOptions::ShowNet(QWidget *panel)
{
    if (!panel)
        return;
    // The period is reloaded before Fill, as the main window's NetSpan hook hands NetInterval and
    // NetIntervalMeas to this page's series builder.
    if (TZAV_MAIN *main = TZAV_MAIN::instance())
        main->LoadNetInterval();
    TZAV_MAIN *main = TZAV_MAIN::instance();
    RunContext *run = main ? main->Run() : nullptr;
    // With no main window, no run or an empty device list the page is filled with null; otherwise
    // it gets the run's first top-level node.
    ChartPage->Fill(run && run->DevicesList.ChildCount() > 0 ? run->DevicesList.Child(0) : nullptr);
    PageControlNetChange();
    show();
}

void TNetOptions::PageControlNetChange(QObject *sender)
{
    Q_UNUSED(sender);
    // The flag is read only when this runs: a later login or logout changes EditingEnabled only at
    // the next tab switch or ShowNet.
    EditingEnabled = Globals::AdminFlag != 0;
}

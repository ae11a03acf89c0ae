/*
 * Builds the channel properties frame: a tab widget with the parameters, chart and data pages.
 * Showing a channel stores it, fills the chart page from the channel's node, and re-reads the
 * administrator flag into EditingEnabled, which every page switch also does.
 */
#include "TChanOptions.h"

#include "Globals.h"
#include "chart/ChartSettingsPage.h"
#include "model/TLChannel.h"

#include <QTabWidget>
#include <QVBoxLayout>

TChanOptions::TChanOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ChanOptions"));
    // ApplyLanguage then reads section "TChanOptions" for this frame, and an enclosing form's walk
    // skips it.
    setProperty("langSection", QStringLiteral("TChanOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl);
    TabSheetParams = new QWidget(PageControl);
    TabSheetParams->setObjectName(QStringLiteral("TabSheetParams"));
    PageControl->addTab(TabSheetParams, QStringLiteral("Параметры"));
    TabSheetChData = new QWidget(PageControl);
    TabSheetChData->setObjectName(QStringLiteral("TabSheetChData"));
    PageControl->addTab(TabSheetChData, QStringLiteral("Данные"));
    // The chart page stands between the parameters and the data.
    TabSheetChart = new QWidget(PageControl);
    TabSheetChart->setObjectName(QStringLiteral("TabSheetChart"));
    // Inserted at index 1, so the final order is parameters, chart, data.
    PageControl->insertTab(1, TabSheetChart, QStringLiteral("График"));
    ChartPage = new ChartSettingsPage(ChartSettings::Channel, TabSheetChart);
    (new QVBoxLayout(TabSheetChart))->addWidget(ChartPage);
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
}

void TChanOptions::ShowChannel(QWidget *panel, TLChannel *channel)
{
    // A null panel or channel leaves the previously shown channel and the frame's visibility as
    // they were.
    if (!panel || !channel)
        return;
    Channel = channel;
    ChartPage->Fill(channel->GetNode());
    PageControlChange();
    show();
}

void TChanOptions::PageControlChange(QObject *sender)
{
    Q_UNUSED(sender);
    // Only the administrator flag decides; the current page plays no part.
    EditingEnabled = Globals::AdminFlag != 0;
}

/*
 * Builds the domain properties frame: a tab widget with the information, parameters and chart
 * pages. Showing a domain stores it, fills the chart page from the domain's node, and re-reads the
 * administrator flag into EditingEnabled, which every page switch also does.
 */
#include "TDomainOptions.h"

#include "Globals.h"
#include "chart/ChartSettingsPage.h"
#include "model/TLDomain.h"

#include <QTabWidget>
#include <QVBoxLayout>

TDomainOptions::TDomainOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DomainOptions"));
    // ApplyLanguage then reads section "TDomainOptions" here, and an enclosing form's walk skips
    // this frame.
    setProperty("langSection", QStringLiteral("TDomainOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlDom = new QTabWidget(this);
    PageControlDom->setObjectName(QStringLiteral("PageControlDom"));
    layout->addWidget(PageControlDom);
    cxTabSheet1 = new QWidget(PageControlDom);
    cxTabSheet1->setObjectName(QStringLiteral("cxTabSheet1"));
    PageControlDom->addTab(cxTabSheet1, QStringLiteral("Информация"));
    cxTabSheet3 = new QWidget(PageControlDom);
    cxTabSheet3->setObjectName(QStringLiteral("cxTabSheet3"));
    PageControlDom->addTab(cxTabSheet3, QStringLiteral("Параметры"));
    cxTabSheet2 = new QWidget(PageControlDom);
    cxTabSheet2->setObjectName(QStringLiteral("cxTabSheet2"));
    // The chart page comes third, after information and parameters.
    PageControlDom->addTab(cxTabSheet2, QStringLiteral("График"));
    ChartPage = new ChartSettingsPage(ChartSettings::Domain, cxTabSheet2);
    (new QVBoxLayout(cxTabSheet2))->addWidget(ChartPage);
    connect(PageControlDom, &QTabWidget::currentChanged, this, [this] { PageControlDomChange(); });
}

void TDomainOptions::ShowDomain(QWidget *panel, TLDomain *domain)
{
    // A null panel or domain leaves the previous domain and the frame's visibility as they were.
    if (!panel || !domain)
        return;
    Domain = domain;
    ChartPage->Fill(domain->GetNode());
    PageControlDomChange();
    show();
}

void TDomainOptions::PageControlDomChange(QObject *sender)
{
    Q_UNUSED(sender);
    // Only the administrator flag decides; the current page plays no part.
    EditingEnabled = Globals::AdminFlag != 0;
}

/*
 * Builds a three-tab property frame for one domain: its name and description, a view-period group
 * with a polling checkbox, and the domain chart's settings page. ShowDomain loads the fields from
 * a TLDomain with their signals blocked and Filling set, so the change handlers do not write back
 * what was just read. Later name and description edits go into the domain, its tree node and,
 * through store, its database row. A checkbox click switches polling through PollingSwitch and the
 * host. The editing controls are enabled only for a nonzero Globals::AdminFlag, checked again at
 * each fill and tab change.
 */
#include "TDomainOptions.h"

#include "FrameHost.h"
#include "FrameWidgets.h"
#include "NumberField.h"
#include "TextLimit.h"

#include "Globals.h"
#include "chart/ChartSettingsPage.h"
#include "chart/SeriesBuilder.h"
#include "chart/ViewPeriodGroup.h"
#include "edit/NetworkEditor.h"
#include "edit/PollingSwitch.h"
#include "model/RunContext.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "storage/Database.h"
#include "storage/TreeColumns.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

using FrameWidgets::Named;

TDomainOptions::TDomainOptions(FrameHost &host, QWidget *parent) : QFrame(parent), m_host(host)
{
    setObjectName(QStringLiteral("DomainOptions"));
    setProperty("langSection", QStringLiteral("TDomainOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlDom = Named(new QTabWidget(this), "PageControlDom");
    layout->addWidget(PageControlDom);
    cxTabSheet1 = FrameWidgets::Page(PageControlDom, "cxTabSheet1", "Информация");
    cxTabSheet3 = FrameWidgets::Page(PageControlDom, "cxTabSheet3", "Параметры");
    cxTabSheet2 = FrameWidgets::Page(PageControlDom, "cxTabSheet2", "График");

    auto *info = new QVBoxLayout(cxTabSheet1);
    RzPanelParam = Named(new QFrame(cxTabSheet1), "RzPanelParam");
    info->addWidget(RzPanelParam);
    info->addStretch();
    auto *form = new QFormLayout(RzPanelParam);
    DomainName = Named(new QLineEdit(RzPanelParam), "DomainName");
    TextLimit::Apply(DomainName, TreeColumns::DomainName);
    FrameWidgets::Row(form, "LabelDomainName", "Наименование", DomainName);
    DomainDscr = Named(new QPlainTextEdit(RzPanelParam), "DomainDscr");
    DomainDscr->setMaximumHeight(80);
    TextLimit::Apply(DomainDscr, TreeColumns::DomainDescription);
    FrameWidgets::Row(form, "LabelDomainDscr", "Описание", DomainDscr);

    auto *params = new QVBoxLayout(cxTabSheet3);
    RzPanelRequest = Named(new QFrame(cxTabSheet3), "RzPanelRequest");
    params->addWidget(RzPanelRequest);
    params->addStretch();
    auto *request = new QVBoxLayout(RzPanelRequest);
    ViewPeriod = new ViewPeriodGroup(ChartSettings::Domain, RzPanelRequest);
    ViewPeriod->SetMaximum(59);
    // The group reports a new span in days through this callback, and the host applies it.
    ViewPeriod->SetViewSpan = [this](double days) { m_host.SetViewSpan(days); };
    request->addWidget(ViewPeriod);
    auto *polling = Named(new QGroupBox(QStringLiteral("Опрос"), RzPanelRequest), "GroupRequest");
    DomRqst = Named(new QCheckBox(QStringLiteral("Вкл/Выкл"), polling), "DomRqst");
    // Checked until the first ShowDomain sets it from a domain.
    DomRqst->setChecked(true);
    (new QVBoxLayout(polling))->addWidget(DomRqst);
    request->addWidget(polling);

    ChartPage = new ChartSettingsPage(ChartSettings::Domain, cxTabSheet2);
    (new QVBoxLayout(cxTabSheet2))->addWidget(ChartPage);
    // ChartPage is built only after ViewPeriod, so the two are linked here.
    ViewPeriod->SetPage(ChartPage);

    connect(PageControlDom, &QTabWidget::currentChanged, this, [this] { PageControlDomChange(PageControlDom); });
    connect(DomainName, &QLineEdit::textChanged, this, [this] { DomainNameChange(); });
    connect(DomainDscr, &QPlainTextEdit::textChanged, this, [this] { DomainDscrChange(); });
    // clicked fires only on the operator's action, not on setChecked, so ShowDomain's fill never
    // switches polling even without its blocker.
    connect(DomRqst, &QCheckBox::clicked, this, [this] { DomRqstClick(DomRqst); });
    FrameWidgets::LetRowsWrap(this);
}

void TDomainOptions::applyRights()
{
    // Any nonzero flag counts as administrator.
    const bool admin = Globals::AdminFlag != 0;
    EditingEnabled = admin;
    // Only these controls are switched: the info panel, the chart panel, the polling checkbox and
    // the view period's interval spin box and unit combo box.
    for (QWidget *w : {static_cast<QWidget *>(RzPanelParam), static_cast<QWidget *>(ChartPage->RzPanelGraph),
                       static_cast<QWidget *>(DomRqst), static_cast<QWidget *>(ViewPeriod->RzSpinEditlInterval),
                       static_cast<QWidget *>(ViewPeriod->RzComboBoxlMeasInterval)})
        w->setEnabled(admin);
}

void TDomainOptions::ShowDomain(QWidget *panel, TLDomain *domain)
{
    // With a null panel or domain, the previous domain stays shown and nothing is read.
    if (!panel || !domain)
        return;
    // Set first, so that any handler running after the fill writes to the new domain.
    Domain = domain;
    applyRights();
    // Filling stays set through ViewPeriod->Fill as well, and all three handlers return while it
    // is set.
    Filling = true;
    {
        // Without the blockers, each setText would reach DomainNameChange or DomainDscrChange and
        // store the row again.
        const QSignalBlocker b1(DomainName), b2(DomainDscr), b3(DomRqst);
        DomainDscr->setPlainText(domain->GetDescription());
        DomainName->setText(domain->GetName());
        DomRqst->setChecked(domain->DoRequest);
    }
    ViewPeriod->Fill(domain->GetNode());
    Filling = false;
    show();
    update();
    // Theme, series, then the scale (storing ChartAxesYAuto) and the axes.
    ChartPage->Fill(domain->GetNode());
}

void TDomainOptions::PageControlDomChange(QObject *sender)
{
    Q_UNUSED(sender);
    applyRights();
}

// Runs at every keystroke: typing "ab" stores the row twice, with "a" and then with "ab".
void TDomainOptions::DomainNameChange()
{
    if (!Domain || Filling)
        return;
    Domain->SetName(DomainName->text());
    // The node takes its text from the domain's GetName, not from the field. A domain without a
    // node changes only itself and its row.
    if (TreeNode *node = Domain->GetNode())
        node->SetText(Domain->GetName());
    store();
}

void TDomainOptions::store()
{
    if (NetworkEditor::StoreDomain(Domain))
        return;
    // The domain and its node are back as the row holds them: the fields too.
    {
        // The blockers keep this reset from re-entering DomainNameChange and calling store again
        // while the row still fails.
        const QSignalBlocker b1(DomainName), b2(DomainDscr);
        DomainName->setText(Domain->GetName());
        DomainDscr->setPlainText(Domain->GetDescription());
    }
    // The warning text is built from the database's last row-write error.
    m_host.FrameWarning(NetworkEditor::ChangeNotStoredText(DB().LastRowWriteError()),
                        LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
}

// Stored the same way as the name, but no tree node text changes.
void TDomainOptions::DomainDscrChange()
{
    if (!Domain || Filling)
        return;
    Domain->SetDescription(DomainDscr->toPlainText());
    store();
}

void TDomainOptions::DomRqstClick(QObject *sender)
{
    Q_UNUSED(sender);
    RunContext *run = m_host.FrameRun();
    // Without a run context the click does nothing further, and the checkbox keeps the state the
    // click gave it.
    if (!Domain || Filling || !run)
        return;
    const bool on = DomRqst->isChecked();
    PollingSwitch::SwitchDomain(*run, Domain, on);
    // The host's caption follows the same flag, after the switch.
    m_host.SetTreeEnableCaption(on);
}

void TDomainOptions::RefreshChart()
{
    // Does nothing while the chart page has no builder.
    if (SeriesBuilder *b = ChartPage->Builder())
        b->RefreshChart();
}

void TDomainOptions::SetupChartAxes()
{
    if (SeriesBuilder *b = ChartPage->Builder())
        b->SetupChartAxes();
}

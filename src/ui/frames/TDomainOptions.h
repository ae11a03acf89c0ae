#pragma once

#include <QFrame>

class ChartSettingsPage;
class FrameHost;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class TLDomain;
class ViewPeriodGroup;

// The domain's property frame: name and description (stored in DOMAINS at
// every keystroke), view period, polling switch and the domain chart's
// settings. One instance for the run in the main window's right panel;
// only the administrator edits.
class TDomainOptions : public QFrame
{
    Q_OBJECT
public:
    TDomainOptions(FrameHost &host, QWidget *parent = nullptr);

    // Fills the frame from domain and shows it; nothing without a panel or
    // a domain.
    void ShowDomain(QWidget *panel, TLDomain *domain);
    // Applies the administrator rights (also on a switch of the mode).
    void PageControlDomChange(QObject *sender = nullptr);
    // Polling switch of the domain (also the tree popup's, after it toggled
    // DomRqst).
    void DomRqstClick(QObject *sender = nullptr);
    void DomainNameChange();
    void DomainDscrChange();
    void RefreshChart();
    void SetupChartAxes();

    // The domain shown; cleared when the network is rebuilt.
    TLDomain *Domain = nullptr;
    bool Filling = false;
    // The editing controls were enabled by the last fill or page change.
    bool EditingEnabled = false;

    QTabWidget *PageControlDom;
    QWidget *cxTabSheet1;
    QWidget *cxTabSheet3;
    QWidget *cxTabSheet2;
    QFrame *RzPanelParam;
    QLineEdit *DomainName;
    QPlainTextEdit *DomainDscr;
    QFrame *RzPanelRequest;
    ViewPeriodGroup *ViewPeriod;
    QCheckBox *DomRqst;
    ChartSettingsPage *ChartPage;

private:
    void applyRights();
    // The domain's row now; one the database did not take leaves the
    // fields as stored and tells the operator.
    void store();

    FrameHost &m_host;
};

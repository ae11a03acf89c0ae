#pragma once

#include "ReportEngine.h"
#include "ReportFilters.h"
#include "ReportJob.h"

#include <QDialog>
#include <QHash>

#include <QList>

#include <atomic>
#include <memory>
#include <optional>

class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class ISqlRunner;

// What the report form keeps between its openings during one run.
struct ReporterState
{
    int SelectedDeviceId = 0;
    int SelectedDomainId = 0;
    ReportFilters Filters;
};
ReporterState &ReporterShared();

// The report generator: a template, a device, its channels and a period, then
// the template editor, a preview or a print. Modal; made per use.
class QThread;

class TReporter : public QDialog
{
    Q_OBJECT

public:
    explicit TReporter(QWidget *parent = nullptr);
    ~TReporter() override;

    // Prepares the form (texts, templates, devices, restored settings) and
    // shows it modally; the dialog's result.
    int Execute();
    // The opening steps without showing the form.
    void Prepare();

    void ScanTemplates(const QString &folder);
    void StoreSettings(bool save);
    void BuildFilters();
    // Template variables for the current choice, in their fixed order.
    ReportVariables SetReportVariables() const;
    // Prepares the loaded template; nothing (after an error box) on failure.
    std::optional<PreparedReport> PrepareLoadedReport();
    // The built-in error report: nothing after the no-data box.
    std::optional<PreparedReport> PrepareErrorReport();

    // Components (names are the language file's keys).
    QToolBar *tbrMain;
    QToolButton *BtnDesign, *BtnPreview, *BtnPrint, *NError;
    QLabel *RzLabel1, *RzLabel2, *RzLabel3, *RzPanel2, *RzLabel4, *RzLabel5;
    QTreeWidget *TreeViewReport;
    QLabel *LabelListCut;  // shown when the template list was cut at its bounds
    QPlainTextEdit *DescriptionM;
    QTableWidget *DListGrid;
    QListWidget *Channels;
    QGroupBox *RzGroupBox1;
    QDateEdit *DayFrom, *DayTo;
    QTimeEdit *TimeFrom, *TimeTo;
    QPushButton *Btn_sallch, *Btn_dsallch;

    // The loaded template's file ("" when none) and whether it is usable.
    QString TemplatePath() const { return m_templatePath; }

public slots:
    void TreeViewReportChange();
    void DListGridClick(int row);
    void ChannelsChange();
    void Btn_sallchClick();
    void Btn_dsallchClick();
    void DayFromChange();
    void BtnDesignClick();
    void BtnPreviewClick();
    void BtnPrintClick();
    void NErrorClick();
    // The template tree's captions and the description in the new language.
    Q_INVOKABLE void LanguageApplied();

signals:
    // A report's data are read and its pages are on the way to the preview
    // (tests watch it).
    void previewShown(const PreparedReport &report);

protected:
    void done(int result) override;

private:
    void loadDevices();
    // The report made on a job and shown as its pages come.
    void showReport(const ReportRequest &request);
    ReportRequest templateRequest() const;
    void reportFailure(const QString &operation, const QString &message);
    QList<ReportChannel> channelList() const;
    QList<QTreeWidgetItem *> treeNodes() const;
    void showListCut();
    int m_listedNodes = -1;  // nodes listed when the list was cut, else -1
    ISqlRunner &runner();
    // The built-in error report in the interface language. Throws ReportError.
    static ReportTemplate errorTemplate();
    // The captions of the tree's nodes, read off the GUI thread.
    void readCaptions(const QStringList &templates, const QStringList &folders);
    void applyCaptions();
    void showDescription();

    std::unique_ptr<ISqlRunner> m_runner;
    ReportTemplate m_template;
    QString m_templatePath;
    QString m_templateError;
    bool m_building = false;
    QHash<QString, ReportLangText> m_captions;  // by node path
    int m_captionScan = 0;
    // The caption scans still running (a later scan tells the earlier ones
    // to stop); the form stops and joins them before it goes.
    QList<QThread *> m_captionThreads;
    std::shared_ptr<std::atomic<bool>> m_captionStop;
};

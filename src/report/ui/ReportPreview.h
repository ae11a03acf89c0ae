#pragma once

#include "ReportJob.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QPrintDialog;
class QProgressBar;
class QPushButton;
class QToolBar;
class ReportDocument;
class ReportPageView;

// The report on screen: pages as they are made, with progress and Cancel;
// zoom, page setup, print, and export to PDF, PNG and CSV, all painted by the
// report's one page painter. The work runs on a report job: the window, and
// with it polling, stays live.
class ReportPreview : public QDialog
{
    Q_OBJECT

public:
    explicit ReportPreview(QWidget *parent = nullptr);
    ~ReportPreview() override;

    // Makes the report on a job and shows its pages as they come.
    void Run(const ReportSource &source, const ReportRequest &request);

    // Null until the report's data are read.
    const ReportDocument *Document() const { return m_doc.get(); }
    ReportPageView *PageView() const { return m_view; }
    // The job at work (making the report, or an export), if any.
    ReportJob *Job() const { return m_job; }
    // What the last job ended with.
    ReportJob::Outcome Outcome() const { return m_outcome; }

    // The message when the report has no data ("no data for the period ...").
    void SetNoDataText(const QString &text);
    bool IsBusy() const;

    enum ExportFormat { Pdf, Png, Csv };
    // Writes the pages on screen to path on a job (the export commands, once
    // a file is chosen); false when there is nothing complete to write or a
    // job is at work. The preview keeps its pages meanwhile.
    bool Export(ExportFormat format, const QString &path);

    // Whether files, those of them that exist, may be replaced: the
    // operator is asked, in parent, naming them. True when none exists.
    static bool MayReplace(QWidget *parent, const QStringList &files);
    // The same for the PDF file the printer of an accepted print dialog
    // writes, asked once: Qt's dialog asks before it accepts about the name
    // in its file field as the current folder reads it, while the printer
    // writes a relative name into the home folder. Only a file the dialog
    // did not ask about is asked here. True for any other printer.
    static bool MayReplace(QWidget *parent, const QPrintDialog &dialog);

    // Pages past which the preview asks before going on (Settings.ini,
    // [Reporter] MaxPages; 0: never asks).
    static int PageLimit();

public slots:
    void PageSetup();
    void Print();
    void ExportPdf();
    void ExportPng();
    void ExportCsv();
    void CancelJob();

signals:
    // The report's data are read and its pages follow.
    void reportPrepared(const PreparedReport &report);
    // The job at work has ended.
    void jobFinished(ReportJob::Outcome outcome);

private:
    void startJob(const ReportSource &source, const ReportRequest &request, const QString &stage);
    // An output of the report as it stands: its data, charts, paper and pages.
    ReportRequest outputRequest() const;
    void jobProgress(const QString &stage, qint64 count);
    void jobFinishedAt(ReportJob::Outcome outcome, const QString &message);
    // The file an export writes, from the save dialog; "" when none is
    // chosen. The operator is asked before any existing file is replaced.
    QString askFile(ExportFormat format);
    void failed(const QString &message);
    void setBusy(bool busy);

    std::unique_ptr<ReportDocument> m_doc;
    ReportJob *m_job = nullptr;
    ReportJob::Outcome m_outcome = ReportJob::Done;
    QString m_noDataText;
    std::optional<QPageLayout> m_layout;  // the paper of the page setup
    ReportPageView *m_view;
    QToolBar *m_tools;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_cancel;
};

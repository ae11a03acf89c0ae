#pragma once

#include "ReportDocument.h"
#include "ReportFilters.h"
#include "storage/AttachParams.h"

#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

class QPrinter;
class QThread;

namespace fb { class Connection; }

// The database a report job attaches to on its own.
using ReportSource = AttachParams;

// What a report job does, in this order: prepare the report (run the
// template's datasets), lay its pages out, then write or print them.
struct ReportRequest
{
    // The template and its variables; unused when Prepared is given.
    ReportTemplate Template;
    ReportVariables Variables;
    // The built-in error report: its episodes come from the program's own
    // query of this device and filters.
    bool ErrorEpisodes = false;
    // The chart "DBGraph" gets the names of the filters' channels of DeviceId.
    bool TitleChart = false;
    int DeviceId = 0;
    ReportFilters Filters;

    // The data read and nothing more (a template's check): prepared() gives
    // them, with no body, and the job ends Done.
    bool PrepareOnly = false;

    // A report prepared before (page setup, export): no database.
    std::optional<PreparedReport> Prepared;
    ReportDocument::BodyPtr Body;  // its body as cut and painted, with Prepared
    std::optional<QPageLayout> Layout;
    std::optional<QList<ReportPage>> Pages;  // its pages, when laid out already

    // Outputs once the pages are there (none: pages only, for the preview).
    QString PdfPath;
    QString PngPath;
    QString CsvPath;  // the report's main table (PreparedReport::MainTable)
    int PngDpi = 150;
    std::shared_ptr<QPrinter> Printer;  // set up by the print dialog

    // The job asks (askToGoOn) before going past this many pages, and past
    // that many rows x 50 while reading; 0: never asks.
    int AskAfterPages = 0;
};

// A report made on a thread of its own, with its own attachment (a
// WorkerAttachment, bounded in time) and a read-only transaction, so the GUI
// thread (and with it polling, storing and alarms) never waits for a report.
// Signals arrive on the thread that owns the job. cancel() stops it at the
// next row, pass of a repeat or page, and ends the call its attachment (its
// own) has under way by aborting it, so a server busy with a sort, which
// does not hear a statement's cancel, cannot hold it. Closing
// the database (a restore, a clean) while the report reads stops it the
// same way, and it fails saying so; the close waits until it has let go. The
// job may go while its thread still waits for the server (an attach, a
// round trip): the thread then ends by itself, on state it shares with the
// job, and its results are dropped.
class ReportJob : public QObject
{
    Q_OBJECT

public:
    enum Outcome { Done, Skipped, Cancelled, Failed };
    Q_ENUM(Outcome)

    explicit ReportJob(QObject *parent = nullptr);
    ~ReportJob() override;  // cancels; never waits for the server

    // False (nothing started) while the job runs.
    bool Start(const ReportSource &source, const ReportRequest &request);
    // A template to PDF: the one call for a report made without the form.
    // finished() tells the outcome.
    bool StartPdf(const ReportSource &source, const ReportTemplate &tpl, const ReportVariables &vars,
                  const QString &pdfPath);
    bool IsRunning() const;

    // Any thread: stops the job; finished() says Cancelled.
    void cancel();
    // Answers askToGoOn.
    void answer(bool goOn);
    // Waits until the job has reported (tests and shut-down), serving events.
    void Wait();

signals:
    // What the job does now ("rows", "pages", "pdf"...), rows read, pages laid
    // out or written.
    void progress(const QString &stage, qint64 count);
    // The data are read: pages follow. body: the report's body as cut into
    // pieces and its charts as painted, for the documents that show it.
    void prepared(const PreparedReport &report, const ReportDocument::BodyPtr &body);
    void pagesMade(const QList<ReportPage> &pages, bool complete);
    // The report grows past the limit asked for (again at each further
    // multiple of it): answer() says whether to go on.
    void askToGoOn(qint64 rows, int pages);
    // On the owner's thread once the worker has ended. message: the error for
    // Failed; for Done, the template's files the report was made without
    // (ReportDocument::LeftOut), named with why, or empty.
    void finished(ReportJob::Outcome outcome, const QString &message);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared> &shared, ReportSource source, ReportRequest request);

    QPointer<QThread> m_thread;
    std::shared_ptr<Shared> m_shared;
};
Q_DECLARE_METATYPE(ReportJob::Outcome)

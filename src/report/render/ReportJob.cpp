#include "ReportJob.h"

#include "DisplayFormat.h"
#include "ErrorReport.h"
#include "FbSqlRunner.h"
#include "JobThread.h"
#include "LongOperations.h"
#include "ReportOutput.h"
#include "TemplateExpander.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Transaction.h"
#include "storage/WorkerAttachment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <climits>

namespace {

// Rows read per page of a table, roughly: the row count at which a report
// being read is as big as the page limit.
constexpr qint64 kRowsPerPage = 50;
// How often the pages laid out so far go to the preview.
constexpr int kPagesEveryMs = 100;

struct Stopped
{
};

// The least multiple of step at or above count: past it the question comes again.
qint64 nextMultiple(qint64 count, qint64 step)
{
    return (count + step - 1) / step * step;
}

} // namespace

// What the job's thread works on. Shared, so a thread still waiting for the
// server when its job goes ends on state that is still there.
struct ReportJob::Shared
{
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Released{false}; // the database closed while it was read
    QMutex Mutex;  // guards Owner, Connection, Stopper and Answer
    QWaitCondition Answered;
    int Answer = 0;  // 0 none, 1 go on, 2 stop
    ReportJob *Owner = nullptr;
    fb::Connection *Connection = nullptr;
    // Ends the job's attachment's call under way, whatever the server does.
    std::shared_ptr<fb::Connection::Canceller> Stopper;
    // Written by the thread before it ends, read by the owner after.
    Outcome Result = Done;
    QString Message;

    bool cancelled() const { return Cancel.load() || Released.load(); }

    // The report goes: its attachment, its own, is aborted rather than its
    // statement asked to stop, which a server busy sorting does not hear
    // until the sort is done; the call under way fails at once and the
    // thread ends.
    void cancel()
    {
        Cancel = true;
        std::shared_ptr<fb::Connection::Canceller> stopper;
        {
            QMutexLocker lock(&Mutex);
            stopper = Stopper;
            Answered.wakeAll();
        }
        if (stopper)
            stopper->abort();
    }

    // The database closes: the reading stops as on cancel(). Under the
    // storage's lock: it only sets flags, stops the statement and wakes.
    void release()
    {
        Released = true;
        stopReading();
    }

    void stopReading()
    {
        QMutexLocker lock(&Mutex);
        if (Connection)
            Connection->cancelOperation();
        Answered.wakeAll();
    }

    // Emits on the owner's thread, unless the owner is gone by then: posted
    // under the lock, so the owner cannot go meanwhile, and its destruction
    // drops what is posted to it.
    template <typename Emit>
    void toOwner(Emit emitter)
    {
        QMutexLocker lock(&Mutex);
        if (ReportJob *owner = Owner)
            QMetaObject::invokeMethod(owner, [owner, emitter] { emitter(owner); }, Qt::QueuedConnection);
    }

    bool goOn(qint64 rows, int pages)
    {
        {
            QMutexLocker lock(&Mutex);
            Answer = 0;
        }
        toOwner([rows, pages](ReportJob *job) { emit job->askToGoOn(rows, pages); });
        QMutexLocker lock(&Mutex);
        while (Answer == 0 && !cancelled())
            Answered.wait(&Mutex, 200);
        // "No" stops the report as Cancel does: no error follows.
        if (Answer != 1)
            Cancel = true;
        return !cancelled();
    }
};

ReportJob::ReportJob(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PreparedReport>();
    qRegisterMetaType<ReportPage>();
    qRegisterMetaType<QList<ReportPage>>();
    qRegisterMetaType<ReportDocument::BodyPtr>();
    qRegisterMetaType<ReportJob::Outcome>();
}

ReportJob::~ReportJob()
{
    if (!m_thread)
        return;
    {
        QMutexLocker lock(&m_shared->Mutex);
        m_shared->Owner = nullptr;
    }
    m_shared->cancel();
    m_thread->disconnect(this);
    // A thread in an attach or a round trip ends by itself.
    JobThread::EndWithin(m_thread.data());
}

bool ReportJob::Start(const ReportSource &source, const ReportRequest &request)
{
    if (m_thread)
        return false;
    m_shared = std::make_shared<Shared>();
    m_shared->Owner = this;
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = QThread::create([shared, source, request] { run(shared, source, request); });
    m_thread->setObjectName(QStringLiteral("Report"));
    connect(m_thread, &QThread::finished, this, [this] {
        QThread *t = m_thread;
        m_thread = nullptr;
        t->deleteLater();
        emit finished(m_shared->Result, m_shared->Message);
    });
    m_thread->start();
    return true;
}

bool ReportJob::StartPdf(const ReportSource &source, const ReportTemplate &tpl, const ReportVariables &vars,
                         const QString &pdfPath)
{
    ReportRequest request;
    request.Template = tpl;
    request.Variables = vars;
    request.PdfPath = pdfPath;
    return Start(source, request);
}

bool ReportJob::IsRunning() const
{
    return !m_thread.isNull();
}

void ReportJob::cancel()
{
    if (m_shared)
        m_shared->cancel();
}

void ReportJob::answer(bool goOn)
{
    if (!m_shared)
        return;
    QMutexLocker lock(&m_shared->Mutex);
    m_shared->Answer = goOn ? 1 : 2;
    m_shared->Answered.wakeAll();
}

void ReportJob::Wait()
{
    while (m_thread) {
        m_thread->wait(20);
        QCoreApplication::processEvents();
    }
    // The thread's end is reported through the event queue.
    QCoreApplication::processEvents();
}

void ReportJob::run(const std::shared_ptr<Shared> &shared, ReportSource source, ReportRequest request)
{
    Shared &s = *shared;
    const auto cancelled = [&s] { return s.cancelled(); };
    // Closing the program (or a termination signal) stops the report first.
    const LongOperations::Registration closing([shared] { shared->cancel(); });
    // Asked again at each further multiple of the limit (2x, 3x...): a report
    // that keeps growing (a cross join) never grows past the operator's say.
    const qint64 askRowsStep = request.AskAfterPages > 0 ? request.AskAfterPages * kRowsPerPage : 0;
    qint64 askRows = askRowsStep;
    int askPages = request.AskAfterPages;
    try {
        PreparedReport report;
        ReportDocument::BodyPtr body;
        if (request.Prepared) {
            report = *request.Prepared;
            body = request.Body;
        } else {
            // Bounded: cancel() cannot reach an attach under way, and the
            // job's owner does not wait for this thread. Detached once the
            // data are read: laying out and writing pages holds no file.
            WorkerAttachment attachment([&s] { s.release(); });
            fb::Connection &connection = attachment.Connection();
            attachment.Ensure(source);
            {
                QMutexLocker lock(&s.Mutex);
                s.Connection = &connection;
                s.Stopper = connection.canceller();
            }
            const auto forget = qScopeGuard([&s] {
                QMutexLocker lock(&s.Mutex);
                s.Connection = nullptr;
                s.Stopper.reset();
            });
            if (cancelled())
                throw Stopped();
            fb::Transaction transaction(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                                     QStringLiteral("read"), QStringLiteral("wait")});
            FbSqlRunner runner(connection, transaction);
            runner.SetRowCheck([&](qint64 rows, bool counted) {
                if (cancelled())
                    return false;
                s.toOwner([rows](ReportJob *job) { emit job->progress(QStringLiteral("rows"), rows); });
                // A chart's rows make one picture: the question counts pages.
                if (counted && askRowsStep > 0 && rows > askRows) {
                    // A report too big to be made says so instead of asking.
                    runner.CheckWholeQuery();
                    askRows = nextMultiple(rows, askRowsStep);
                    return s.goOn(rows, 0);
                }
                return true;
            });
            try {
                // Cancel and the program's close reach the expansion too.
                if (request.ErrorEpisodes)
                    report = PrepareErrorReport(request.Template, runner, request.DeviceId, request.Filters, cancelled);
                else
                    report = PrepareReport(request.Template, request.Variables, runner, {}, cancelled);
                if (request.TitleChart)
                    TitleDBGraph(report, runner, request.DeviceId, request.Filters);
            } catch (const ReportError &) {
                if (cancelled())
                    throw Stopped();
                throw;
            }
        }
        if (cancelled())
            throw Stopped();
        if (request.PrepareOnly) {
            s.toOwner([report](ReportJob *job) { emit job->prepared(report, {}); });
            s.Result = Done;
            return;
        }
        // The built-in error report has nothing to say without episodes.
        if (report.Skip() || (request.ErrorEpisodes && report.Data.value(QStringLiteral("FRXDS")).isEmpty())) {
            s.Result = Skipped;
            return;
        }

        std::optional<ReportDocument> made;
        try {
            made.emplace(report, ReportDocument::LayOutLater, body, cancelled);
        } catch (const ReportError &) {
            if (cancelled())
                throw Stopped();
            throw;
        }
        ReportDocument &doc = *made;
        s.toOwner([report, body = doc.SharedBody()](ReportJob *job) { emit job->prepared(report, body); });
        if (request.Layout)
            doc.SetPageLayout(*request.Layout);
        if (request.Pages) {
            doc.AppendPages(*request.Pages, true);
        } else {
            // Rows the operator let through count as their pages' worth.
            if (askRowsStep > 0)
                askPages = int(std::min<qint64>(INT_MAX, std::max<qint64>(askPages, askRows / kRowsPerPage)));
            int handed = 0;  // pages sent so far
            QElapsedTimer sent;
            sent.start();
            while (doc.LayoutNextPage()) {
                if (cancelled())
                    throw Stopped();
                if (sent.elapsed() >= kPagesEveryMs) {
                    s.toOwner([pages = doc.Pages().mid(handed), count = doc.PageCount()](ReportJob *job) {
                        emit job->pagesMade(pages, false);
                        emit job->progress(QStringLiteral("pages"), count);
                    });
                    handed = doc.PageCount();
                    sent.restart();
                }
                if (request.AskAfterPages > 0 && doc.PageCount() > askPages) {
                    askPages = int(std::min<qint64>(INT_MAX, nextMultiple(doc.PageCount(), request.AskAfterPages)));
                    if (!s.goOn(0, doc.PageCount()))
                        throw Stopped();
                }
            }
            s.toOwner([pages = doc.Pages().mid(handed)](ReportJob *job) { emit job->pagesMade(pages, true); });
        }

        const auto written = [&s](int pages) {
            s.toOwner([pages](ReportJob *job) { emit job->progress(QStringLiteral("write"), pages); });
            return !s.cancelled();
        };
        QString error;
        if (!request.PdfPath.isEmpty() && !ReportOutput::WritePdf(doc, request.PdfPath, &error, written)) {
            if (cancelled())
                throw Stopped();
            throw ReportError(error);
        }
        if (!request.PngPath.isEmpty()
            && ReportOutput::WritePng(doc, request.PngPath, request.PngDpi, &error, written).isEmpty()) {
            if (cancelled())
                throw Stopped();
            throw ReportError(error);
        }
        if (!request.CsvPath.isEmpty()) {
            const ReportTable *table = report.MainTable();
            if (table
                && !ReportOutput::WriteCsv(*table, request.CsvPath, DisplayFormat::LocaleOf(report.Template.Language),
                                           &error, cancelled)) {
                if (cancelled())
                    throw Stopped();
                throw ReportError(error);
            }
        }
        if (request.Printer && ReportOutput::PrintsToPdfFile(*request.Printer)) {
            if (!ReportOutput::PrintPdfFile(doc, *request.Printer, &error, written)) {
                if (cancelled())
                    throw Stopped();
                throw ReportError(error);
            }
        } else if (request.Printer && !doc.Paint(*request.Printer, written)) {
            if (cancelled())
                throw Stopped();
            throw ReportError(LangText(QStringLiteral("ReportPreview"), QStringLiteral("MsgPrintFailed"),
                                       QStringLiteral("Отчет не напечатан")));
        }
        s.Result = Done;
        // The template's files it could not show, said once, by the job
        // that laid its pages out first.
        if (const QStringList leftOut = doc.LeftOut(); !leftOut.isEmpty() && !request.Body)
            s.Message = LangText(QStringLiteral("ReportPreview"), QStringLiteral("MsgFilesLeftOut"),
                                 QStringLiteral("%1: в отчет не вошли файлы, на которые он ссылается:"))
                            .arg(TemplateExpander::NamedTemplate(report.Template.Name(report.Template.Language)))
                        + QLatin1Char('\n') + leftOut.join(QLatin1Char('\n'));
    } catch (const Stopped &) {
        s.Result = Cancelled;
    } catch (const ReportError &e) {
        s.Result = cancelled() ? Cancelled : Failed;
        s.Message = e.message();
    } catch (const fb::Error &e) {
        s.Result = cancelled() ? Cancelled : Failed;
        s.Message = e.message();
    }
    // Stopped by the database's closing, not by the operator: it says so.
    if (s.Released && !s.Cancel && s.Result != Done && s.Result != Skipped) {
        s.Result = Failed;
        s.Message = LangText(QStringLiteral("ReportPreview"), QStringLiteral("MsgDatabaseClosed"),
                             QStringLiteral("Отчет прерван: база данных закрыта для обслуживания"));
    }
}

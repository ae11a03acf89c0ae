#include "ReportJob.h"

#include "DisplayFormat.h"
#include "ErrorReport.h"
#include "FbSqlRunner.h"
#include "LongOperations.h"
#include "ReportOutput.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Transaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QScopeGuard>
#include <QSet>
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

QMutex &registryMutex()
{
    static QMutex m;
    return m;
}

QSet<ReportJob *> &registry()
{
    static QSet<ReportJob *> jobs;
    return jobs;
}

} // namespace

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
    {
        QMutexLocker lock(&registryMutex());
        registry().remove(this);
    }
    if (m_thread) {
        cancel();
        m_thread->disconnect(this);
        m_thread->wait();
        delete m_thread.data();
    }
}

bool ReportJob::Start(const ReportSource &source, const ReportRequest &request)
{
    if (m_thread)
        return false;
    m_cancel = false;
    m_answer = 0;
    m_outcome = Done;
    m_message.clear();
    m_thread = QThread::create([this, source, request] { run(source, request); });
    m_thread->setObjectName(QStringLiteral("Report"));
    connect(m_thread, &QThread::finished, this, [this] {
        QThread *t = m_thread;
        m_thread = nullptr;
        t->deleteLater();
        {
            QMutexLocker lock(&registryMutex());
            registry().remove(this);
        }
        emit finished(m_outcome, m_message);
    });
    {
        QMutexLocker lock(&registryMutex());
        registry().insert(this);
    }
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
    m_cancel = true;
    QMutexLocker lock(&m_mutex);
    if (m_connection)
        m_connection->cancelOperation();
    m_answered.wakeAll();
}

void ReportJob::CancelAll()
{
    QMutexLocker lock(&registryMutex());
    for (ReportJob *job : std::as_const(registry()))
        job->cancel();
}

void ReportJob::answer(bool goOn)
{
    QMutexLocker lock(&m_mutex);
    m_answer = goOn ? 1 : 2;
    m_answered.wakeAll();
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

bool ReportJob::goOn(qint64 rows, int pages)
{
    {
        QMutexLocker lock(&m_mutex);
        m_answer = 0;
    }
    emit askToGoOn(rows, pages);
    QMutexLocker lock(&m_mutex);
    while (m_answer == 0 && !cancelled())
        m_answered.wait(&m_mutex, 200);
    // "No" stops the report as Cancel does: no error follows.
    if (m_answer != 1)
        m_cancel = true;
    return !cancelled();
}

void ReportJob::run(ReportSource source, ReportRequest request)
{
    // Closing the program (or a termination signal) stops the report first.
    const LongOperations::Registration closing([this] { cancel(); });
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
            fb::Connection connection;
            connection.attach(source.Path, source.User, source.Password);
            {
                QMutexLocker lock(&m_mutex);
                m_connection = &connection;
            }
            const auto forget = qScopeGuard([this] {
                QMutexLocker lock(&m_mutex);
                m_connection = nullptr;
            });
            if (cancelled())
                throw Stopped();
            fb::Transaction transaction(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                                     QStringLiteral("read"), QStringLiteral("wait")});
            FbSqlRunner runner(connection, transaction);
            runner.SetRowCheck([&](qint64 rows) {
                if (cancelled())
                    return false;
                emit progress(QStringLiteral("rows"), rows);
                if (askRowsStep > 0 && rows > askRows) {
                    askRows = nextMultiple(rows, askRowsStep);
                    return goOn(rows, 0);
                }
                return true;
            });
            try {
                if (request.ErrorEpisodes)
                    report = PrepareErrorReport(request.Template, runner, request.DeviceId, request.Filters);
                else
                    report = PrepareReport(request.Template, request.Variables, runner);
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
            emit prepared(report, {});
            m_outcome = Done;
            return;
        }
        // The built-in error report has nothing to say without episodes.
        if (report.Skip() || (request.ErrorEpisodes && report.Data.value(QStringLiteral("FRXDS")).isEmpty())) {
            m_outcome = Skipped;
            return;
        }

        ReportDocument doc(report, ReportDocument::LayOutLater, body);
        emit prepared(report, doc.SharedBody());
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
                    emit pagesMade(doc.Pages().mid(handed), false);
                    emit progress(QStringLiteral("pages"), doc.PageCount());
                    handed = doc.PageCount();
                    sent.restart();
                }
                if (request.AskAfterPages > 0 && doc.PageCount() > askPages) {
                    askPages = int(std::min<qint64>(INT_MAX, nextMultiple(doc.PageCount(), request.AskAfterPages)));
                    if (!goOn(0, doc.PageCount()))
                        throw Stopped();
                }
            }
            emit pagesMade(doc.Pages().mid(handed), true);
        }

        const auto written = [this](int pages) {
            emit progress(QStringLiteral("write"), pages);
            return !cancelled();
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
            if (table && !ReportOutput::WriteCsv(*table, request.CsvPath, DisplayFormat::LocaleOf(report.Template.Language), &error))
                throw ReportError(error);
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
        m_outcome = Done;
    } catch (const Stopped &) {
        m_outcome = Cancelled;
    } catch (const ReportError &e) {
        m_outcome = Failed;
        m_message = e.message();
    } catch (const fb::Error &e) {
        m_outcome = cancelled() ? Cancelled : Failed;
        m_message = e.message();
    }
}

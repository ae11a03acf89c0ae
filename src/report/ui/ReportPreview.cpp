/*
 * Dialog that runs a report job, shows its pages as they arrive and offers printing, page setup
 * and export over the finished document. Each of these goes through startJob, which replaces the
 * previous ReportJob and wires its signals: prepared builds the ReportDocument, pagesMade appends
 * pages and refreshes the view, askToGoOn questions the operator, and finished sets the status and
 * may close the dialog. Output commands build their request from the current document through
 * outputRequest. They stay disabled while a job runs or until the document is complete. A page
 * setup lays the report out again, and its layout is kept for documents prepared later.
 */
#include "ReportPreview.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "PluralForms.h"
#include "ReportDocument.h"
#include "ReportOutput.h"
#include "ReportPageView.h"
#include "ScreenFit.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("ReportPreview");
// Looks the key up in this dialog's language section, with def as the fallback.
QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}
} // namespace

ReportPreview::ReportPreview(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(text(QStringLiteral("Caption"), QStringLiteral("Просмотр отчета")));
    ResizeWithinScreen(this, QSize(900, 800));

    auto *layout = new QVBoxLayout(this);
    m_tools = new QToolBar(this);
    m_view = new ReportPageView(this);
    // Paging sits in the bar below, beside the page count, and Close at its
    // end: the tool bar above then shows all its commands on a 1024 px
    // screen in every language, none behind its overflow button.
    auto *pages = new QToolBar(this);
    pages->setObjectName(QStringLiteral("PageTools"));
    // The action's object name is its language key, which is how setBusy finds the output actions;
    // without a bar the action goes to the top tool bar.
    auto action = [this](const char *name, const QString &caption, auto slot, QToolBar *bar = nullptr) {
        QAction *a = (bar ? bar : m_tools)->addAction(text(QString::fromLatin1(name), caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    action("ActPrint", QStringLiteral("Печать"), &ReportPreview::Print);
    action("ActPageSetup", QStringLiteral("Параметры страницы"), &ReportPreview::PageSetup);
    m_tools->addSeparator();
    action("ActZoomIn", QStringLiteral("Крупнее"), [this] { m_view->ZoomIn(); });
    action("ActZoomOut", QStringLiteral("Мельче"), [this] { m_view->ZoomOut(); });
    action("ActFitWidth", QStringLiteral("По ширине"), [this] { m_view->FitToWidth(); });
    action("ActFitPage", QStringLiteral("Страница целиком"), [this] { m_view->FitInView(); });
    action("ActFirst", QStringLiteral("Первая"), [this] { m_view->SetCurrentPage(1); }, pages);
    action("ActPrev", QStringLiteral("Назад"), [this] { m_view->SetCurrentPage(m_view->CurrentPage() - 1); }, pages);
    action("ActNext", QStringLiteral("Вперед"), [this] { m_view->SetCurrentPage(m_view->CurrentPage() + 1); }, pages);
    action("ActLast", QStringLiteral("Последняя"), [this] { m_view->SetCurrentPage(m_view->PageCount()); }, pages);
    m_tools->addSeparator();
    action("ActExportPdf", QStringLiteral("PDF..."), &ReportPreview::ExportPdf);
    action("ActExportPng", QStringLiteral("PNG..."), &ReportPreview::ExportPng);
    action("ActExportCsv", QStringLiteral("CSV..."), &ReportPreview::ExportCsv);
    // Not auto-default, so it does not become the dialog's default button when it takes focus.
    auto *close = new QPushButton(text(QStringLiteral("ActClose"), QStringLiteral("Закрыть")), this);
    close->setObjectName(QStringLiteral("BtnClose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(m_tools);
    layout->addWidget(m_view, 1);

    auto *bar = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progress"));
    // A 0..0 range shows a busy indicator until write progress gives a real range.
    m_progress->setRange(0, 0);
    m_cancel = new QPushButton(text(QStringLiteral("BtnCancel"), QStringLiteral("Отменить")), this);
    m_cancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &ReportPreview::CancelJob);
    bar->addWidget(m_status, 1);
    bar->addWidget(m_progress);
    bar->addWidget(m_cancel);
    bar->addWidget(pages);
    bar->addWidget(close);
    layout->addLayout(bar);
    // Hides progress and Cancel and disables the output actions, since there is no document yet.
    setBusy(false);
}

ReportPreview::~ReportPreview()
{
    // The job's destructor cancels and waits: a moment, never the report.
    delete m_job;
}

int ReportPreview::PageLimit()
{
    IniFile ini(Globals::SettingsFile);
    return std::max(0, ini.readInteger(QStringLiteral("Reporter"), QStringLiteral("MaxPages"), 2000));
}

void ReportPreview::setBusy(bool busy)
{
    m_progress->setVisible(busy);
    m_cancel->setVisible(busy);
    // Only print, page setup and export follow the busy state; zoom and paging stay usable while
    // pages arrive.
    for (QAction *a : m_tools->actions())
        if (a->objectName().startsWith(QLatin1String("ActExport")) || a->objectName() == QLatin1String("ActPrint")
            || a->objectName() == QLatin1String("ActPageSetup"))
            a->setEnabled(!busy && m_doc && m_doc->IsComplete());
}

void ReportPreview::Run(const ReportSource &source, const ReportRequest &request)
{
    startJob(source, request, text(QStringLiteral("MsgReading"), QStringLiteral("Чтение данных...")));
}

void ReportPreview::startJob(const ReportSource &source, const ReportRequest &request, const QString &stage)
{
    // A new job replaces any previous one; m_job is what the answer lambda reaches.
    delete m_job;
    m_job = new ReportJob;
    // An output of the pages on screen (export, print) leaves them there; only
    // a job that lays pages out (the report, a page setup) brings a document.
    const bool outputOnly = request.Pages.has_value();
    connect(m_job, &ReportJob::prepared, this, [this, outputOnly](const PreparedReport &report,
                                                                  const ReportDocument::BodyPtr &body) {
        // An output job keeps the document on screen rather than replacing it.
        if (outputOnly && m_doc)
            return;
        // The body comes cut on the worker: nothing here grows with the rows.
        m_doc = std::make_unique<ReportDocument>(report, ReportDocument::LayOutLater, body);
        // A paper chosen in page setup also applies to any report prepared later.
        if (m_layout)
            m_doc->SetPageLayout(*m_layout);
        m_view->SetDocument(m_doc.get());
        emit reportPrepared(report);
    });
    connect(m_job, &ReportJob::pagesMade, this, [this](const QList<ReportPage> &pages, bool complete) {
        // Pages arriving when no document exists are dropped.
        if (!m_doc)
            return;
        m_doc->AppendPages(pages, complete);
        m_view->PagesChanged();
    });
    connect(m_job, &ReportJob::progress, this, &ReportPreview::jobProgress);
    connect(m_job, &ReportJob::askToGoOn, this, [this](qint64 rows, int pages) {
        // pages > 0 means the page count passed the limit, and pages - 1 is the number shown: 2001
        // pages read as "more than 2000"; otherwise the row count is shown.
        const QString question =
            pages > 0 ? PluralForms::Choose(text(QStringLiteral("MsgManyPages"),
                                                 QStringLiteral("В отчете уже больше %1 страницы. Продолжить?|"
                                                                "В отчете уже больше %1 страниц. Продолжить?|"
                                                                "В отчете уже больше %1 страниц. Продолжить?")),
                                            pages - 1, InterfaceLocale())
                      : PluralForms::Choose(text(QStringLiteral("MsgManyRows"),
                                                 QStringLiteral("Запрос вернул уже %1 строку. Продолжить?|"
                                                                "Запрос вернул уже %1 строки. Продолжить?|"
                                                                "Запрос вернул уже %1 строк. Продолжить?")),
                                            rows, InterfaceLocale());
        const auto answer = ShowMessageBox(this, QMessageBox::Question, windowTitle(), question,
                                           QMessageBox::Yes | QMessageBox::No);
        // Checked again after the modal box returns, before the answer is passed on.
        if (m_job)
            m_job->answer(answer == QMessageBox::Yes);
    });
    connect(m_job, &ReportJob::finished, this, &ReportPreview::jobFinishedAt);
    m_status->setText(stage);
    setBusy(true);
    m_job->Start(source, request);
}

void ReportPreview::jobProgress(const QString &stage, qint64 count)
{
    // The stage keys come from the job; unknown stages leave the status as it is.
    if (stage == QLatin1String("rows"))
        m_status->setText(text(QStringLiteral("MsgRows"), QStringLiteral("Прочитано строк: %1")).arg(count));
    else if (stage == QLatin1String("pages"))
        m_status->setText(text(QStringLiteral("MsgPages"), QStringLiteral("Сверстано страниц: %1")).arg(count));
    else if (stage == QLatin1String("write") && m_doc) {
        m_status->setText(text(QStringLiteral("MsgWritten"), QStringLiteral("Выведено страниц: %1 из %2"))
                              .arg(count)
                              .arg(m_doc->PageCount()));
        // Writing gives the bar a real range: the document's page count.
        m_progress->setRange(0, m_doc->PageCount());
        m_progress->setValue(int(count));
    }
}

void ReportPreview::jobFinishedAt(ReportJob::Outcome outcome, const QString &message)
{
    m_outcome = outcome;
    // Back to the busy indicator for the next job.
    m_progress->setRange(0, 0);
    setBusy(false);
    // Counted from the view, which reports zero when there is no document.
    const QString pages = text(QStringLiteral("MsgPageCount"), QStringLiteral("Страниц: %1")).arg(m_view->PageCount());
    switch (outcome) {
    case ReportJob::Done:
        m_status->setText(pages);
        // Made without some of the template's files: which, and why.
        if (!message.isEmpty()) {
            AppLog::Write(QStringLiteral("A report was made without some of its files: %1")
                              .arg(QString(message).replace(QLatin1Char('\n'), QLatin1String("; "))));
            ShowMessageBox(this, QMessageBox::Warning, windowTitle(), message);
        }
        break;
    case ReportJob::Cancelled:
        m_status->setText(text(QStringLiteral("MsgCancelled"), QStringLiteral("Отменено")) + QStringLiteral(". ") + pages);
        break;
    case ReportJob::Skipped:
        m_status->clear();
        ShowMessageBox(this, QMessageBox::Information, windowTitle(),
                       m_noDataText.isEmpty() ? LangText(QStringLiteral("TReporter"), QStringLiteral("MsgNoDataTimePeriod"),
                                                         QStringLiteral("Нет данных относящихся к заданному периоду "
                                                                        "времени. Отчет не сформирован"))
                                              : m_noDataText);
        break;
    case ReportJob::Failed:
        // A failed export or print leaves the pages on screen: they are still
        // counted.
        if (m_doc)
            m_status->setText(LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка"))
                              + QStringLiteral(". ") + pages);
        else
            m_status->clear();
        failed(message);
        break;
    }
    emit jobFinished(outcome);
    // Nothing to show: the preview goes away by itself.
    if (!m_doc && isVisible())
        reject();
}

void ReportPreview::SetNoDataText(const QString &text)
{
    m_noDataText = text;
}

void ReportPreview::CancelJob()
{
    if (m_job)
        m_job->cancel();
}

void ReportPreview::failed(const QString &message)
{
    AppLog::Write(QStringLiteral("An exception occured during making a report: %1").arg(message));
    ShowMessageBox(this, QMessageBox::Critical, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   message);
}

QString ReportPreview::askFile(ExportFormat format)
{
    const QString suffix = format == Pdf ? QStringLiteral("pdf") : format == Png ? QStringLiteral("png") : QStringLiteral("csv");
    QString folder = Globals::ExportDir;
    // The dialog comes back, in the last folder, until the operator cancels it or agrees to
    // replace the files.
    for (;;) {
        QFileDialog dialog(this);
        dialog.setObjectName(QStringLiteral("ExportFileDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDirectory(folder);
        dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix));
        dialog.setDefaultSuffix(suffix);
        // Asked below, for every file the export writes: the name with its
        // added extension and each page's file of a PNG, which the dialog
        // never shows.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        QString path = dialog.selectedFiles().constFirst();
        // A name without an extension gets the format's: "jan" becomes "jan.pdf".
        if (QFileInfo(path).suffix().isEmpty())
            path += QLatin1Char('.') + suffix;
        // For PNG the check covers each page's file, as ReportOutput::PngFiles names them for the
        // current page count.
        if (MayReplace(this, format == Png ? ReportOutput::PngFiles(path, m_doc->PageCount()) : QStringList{path}))
            return path;
        folder = QFileInfo(path).path();  // "No": another name, where the operator was
    }
}

bool ReportPreview::MayReplace(QWidget *parent, const QPrintDialog &dialog)
{
    const QPrinter *printer = dialog.printer();
    // Only printing into a PDF file writes anything that could be replaced.
    if (!printer || !ReportOutput::PrintsToPdfFile(*printer))
        return true;
    const QString written = printer->outputFileName();
    // The dialog's file field, by the name Qt gives it: what it asked about.
    const auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("filename"));
    // The same absolute path means the print dialog already asked about this file, so it is not
    // asked twice.
    if (field && QFileInfo(field->text()).absoluteFilePath() == QFileInfo(written).absoluteFilePath())
        return true;
    return MayReplace(parent, QStringList{written});
}

bool ReportPreview::MayReplace(QWidget *parent, const QStringList &files)
{
    QStringList existing;
    // Only files that already exist count; with none there is no question at all.
    for (const QString &f : files)
        if (QFileInfo::exists(f))
            existing << f;
    if (existing.isEmpty())
        return true;
    QString question;
    if (files.size() == 1) {
        question = text(QStringLiteral("MsgReplaceFile"), QStringLiteral("Файл %1 уже существует. Заменить его?"))
                       .arg(QDir::toNativeSeparators(existing.first()));
    } else {
        // At most eight names are listed, then "…": 12 existing out of 30 show eight names, with
        // 30 and 12 as the counts.
        constexpr int kNamesShown = 8;
        QStringList names;
        for (const QString &f : existing.mid(0, kNamesShown))
            names << QFileInfo(f).fileName();
        if (existing.size() > kNamesShown)
            names << QStringLiteral("…");
        question = text(QStringLiteral("MsgReplaceFiles"),
                        QStringLiteral("Файлов страниц: %1, в папке %2; из них уже существуют %3: %4. Заменить их?"))
                       .arg(files.size())
                       .arg(QDir::toNativeSeparators(QFileInfo(files.first()).path()))
                       .arg(existing.size())
                       .arg(names.join(QStringLiteral(", ")));
    }
    // Only Yes allows the replacement; No or closing the box refuses it.
    return ShowMessageBox(parent, QMessageBox::Question, parent ? parent->windowTitle() : QString(), question,
                          QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

// Needs m_doc; the request carries the document's report, body, layout and pages, so output
// matches what is on screen.
ReportRequest ReportPreview::outputRequest() const
{
    ReportRequest request;
    request.Prepared = m_doc->Report();
    request.Body = m_doc->SharedBody();
    request.Layout = m_doc->PageLayout();
    request.Pages = m_doc->Pages();
    return request;
}

void ReportPreview::PageSetup()
{
    if (!m_doc || IsBusy())
        return;
    QPrinter printer;
    printer.setPageLayout(m_doc->PageLayout());
    QPageSetupDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Paper and orientation from the dialog; the template keeps its margins.
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    layout.setMinimumMargins(QMarginsF());
    layout.setMargins(m_doc->PageLayout().margins(QPageLayout::Millimeter));
    m_layout = layout;
    ReportRequest request = outputRequest();
    request.Layout = layout;
    // Without pages the job lays the report out anew, and prepared replaces the document.
    request.Pages.reset();
    startJob({}, request, text(QStringLiteral("MsgPages"), QStringLiteral("Сверстано страниц: %1")).arg(0));
}

void ReportPreview::Print()
{
    if (!m_doc || IsBusy())
        return;
    // Shared, so the request keeps the printer alive after this method returns.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // Full page puts the painter's origin at the paper's corner, so the layout's margins are the
    // only ones.
    printer->setFullPage(true);
    printer->setPageLayout(m_doc->PageLayout());
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted || !MayReplace(this, dialog))
        return;
    ReportRequest request = outputRequest();
    request.Printer = printer;
    startJob({}, request, QString());
}

void ReportPreview::ExportPdf()
{
    if (!m_doc || IsBusy())
        return;
    const QString path = askFile(Pdf);
    if (!path.isEmpty())
        Export(Pdf, path);
}

void ReportPreview::ExportPng()
{
    if (!m_doc || IsBusy())
        return;
    const QString path = askFile(Png);
    if (!path.isEmpty())
        Export(Png, path);
}

void ReportPreview::ExportCsv()
{
    // CSV needs data rows; without them the command does nothing.
    if (!m_doc || IsBusy() || m_doc->Report().Data.isEmpty())
        return;
    const QString path = askFile(Csv);
    if (!path.isEmpty())
        Export(Csv, path);
}

bool ReportPreview::Export(ExportFormat format, const QString &path)
{
    // Returns false when the export cannot start; true means the job started, not that the file
    // was written.
    if (!m_doc || !m_doc->IsComplete() || IsBusy())
        return false;
    if (format == Csv && m_doc->Report().Data.isEmpty())
        return false;
    ReportRequest request = outputRequest();
    (format == Pdf ? request.PdfPath : format == Png ? request.PngPath : request.CsvPath) = path;
    startJob({}, request, QString());
    return true;
}

bool ReportPreview::IsBusy() const
{
    // Busy only while a job exists and runs; a finished job stays in m_job.
    return m_job && m_job->IsRunning();
}

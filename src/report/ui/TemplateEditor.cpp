/*
 * Builds a modal editor around one template's text: the left pane holds the XML, loaded from the
 * file or started from a skeleton, and the right side shows the variables handed in and the
 * datasets found by the last check. Check and Preview both turn the current text into a
 * ReportRequest through parse, which carries the template and the given variables. Check runs that
 * request on the dialog's own ReportJob and fills the dataset tree from the job's prepared signal,
 * while Preview hands it to a ReportPreview window. setChecking disables Check and Preview and
 * enables the cancel button only while a check runs. Save writes the text and clears the
 * document's modified flag, which reject consults before it lets the dialog close.
 */
#include "TemplateEditor.h"

#include "Globals.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "ProgramClose.h"
#include "ReportEngine.h"
#include "ReportPreview.h"
#include "ScreenFit.h"
#include "TemplateExpander.h"
#include "SaveFiles.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("TemplateEditor");
// Every caption and message is looked up in the language file under this dialog's section, and the
// given text is used when the key is absent.
QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}
} // namespace

TemplateEditor::TemplateEditor(const QString &path, const ReportVariables &vars, const ReportSource &source,
                               QWidget *parent)
    : QDialog(parent), m_path(path), m_vars(vars), m_source(source), m_job(new ReportJob(this))
{
    setObjectName(QStringLiteral("TemplateEditor"));
    // The title ends in the template's path, or in the new-template caption when the editor was
    // opened with an empty path.
    setWindowTitle(text(QStringLiteral("Caption"), QStringLiteral("Редактор шаблона")) + QStringLiteral(" - ")
                   + (path.isEmpty() ? text(QStringLiteral("MsgNewTemplate"), QStringLiteral("новый шаблон")) : path));
    ResizeWithinScreen(this, QSize(1000, 700));
    auto *layout = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    m_text = new QPlainTextEdit(split);
    m_text->setObjectName(QStringLiteral("TemplateText"));
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // An empty path and a file that cannot be opened both start from the same skeleton: an empty
    // description, an A4 portrait page and an empty CDATA body.
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly))
        m_text->setPlainText(QString::fromUtf8(f.readAll()));
    else
        m_text->setPlainText(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report>\n  <description></description>\n"
                                            "  <page size=\"A4\" orientation=\"portrait\" margins=\"20 10 10 10\"/>\n"
                                            "  <body><![CDATA[\n]]></body>\n</report>\n"));
    // Setting the text marks the document modified; clearing the flag here makes IsModified report
    // only the operator's own edits, so closing right after opening asks nothing.
    m_text->document()->setModified(false);
    auto *side = new QSplitter(Qt::Vertical, split);
    m_variables = new QTableWidget(0, 2, side);
    m_variables->setObjectName(QStringLiteral("TemplateVariables"));
    m_variables->setHorizontalHeaderLabels({text(QStringLiteral("ColVariable"), QStringLiteral("Переменная")),
                                            text(QStringLiteral("ColValue"), QStringLiteral("Значение"))});
    m_variables->verticalHeader()->hide();
    // The variables are shown for reference only: their values come from the vars given to the
    // constructor and cannot be changed here.
    m_variables->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_variables->horizontalHeader()->setStretchLastSection(true);
    // One row per name, in the order Names gives, with the value shown through
    // ReportVariables::Text.
    for (const QString &name : m_vars.Names()) {
        const int row = m_variables->rowCount();
        m_variables->insertRow(row);
        m_variables->setItem(row, 0, new QTableWidgetItem(name));
        m_variables->setItem(row, 1, new QTableWidgetItem(ReportVariables::Text(m_vars.Value(name))));
    }
    m_columns = new QTreeWidget(side);
    m_columns->setObjectName(QStringLiteral("TemplateColumns"));
    m_columns->setHeaderLabel(text(QStringLiteral("ColDatasets"), QStringLiteral("Наборы данных и поля")));
    split->setSizes({650, 350});
    layout->addWidget(split, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("TemplateStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    // The button's object name also serves as its language-file key. autoDefault is off so that
    // Enter typed in the text pane does not press a button.
    auto button = [&](const char *name, const QString &caption) {
        auto *b = new QPushButton(text(QString::fromLatin1(name), caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_check = button("BtnCheck", QStringLiteral("Проверить"));
    connect(m_check, &QPushButton::clicked, this, &TemplateEditor::Check);
    m_cancel = button("BtnCancelCheck", QStringLiteral("Прервать проверку"));
    m_cancel->setEnabled(false);
    connect(m_cancel, &QPushButton::clicked, this, &TemplateEditor::CancelCheck);
    m_preview = button("BtnPreview", QStringLiteral("Просмотр"));
    connect(m_preview, &QPushButton::clicked, this, &TemplateEditor::Preview);
    connect(button("BtnSave", QStringLiteral("Сохранить")), &QPushButton::clicked, this, &TemplateEditor::Save);
    buttons->addStretch(1);
    // Asks before an edit goes, as Escape and the title bar's close do.
    connect(button("BtnClose", QStringLiteral("Закрыть")), &QPushButton::clicked, this, &QDialog::close);
    layout->addLayout(buttons);
}

// Parses the current text as UTF-8 and sets the template's language to the interface's. On a
// ReportError the message goes to the status line and false is returned before any variables are
// copied in.
bool TemplateEditor::parse(ReportRequest &request)
{
    try {
        request.Template = ReportTemplate::Parse(m_text->toPlainText().toUtf8());
        request.Template.Language = LanguageBaseName();
    } catch (const ReportError &e) {
        m_status->setText(e.message());
        return false;
    }
    request.Variables = m_vars;
    return true;
}

void TemplateEditor::Check()
{
    // A check that is still running is not started a second time.
    if (m_job->IsRunning())
        return;
    // The tree is cleared before parsing, so a parse error leaves it empty rather than still
    // showing the previous check's datasets.
    m_columns->clear();
    ReportRequest request;
    if (!parse(request)) {
        emit checked(false);
        return;
    }
    // The request only has to reach the job's prepared stage; the handler below lists what that
    // stage delivers.
    request.PrepareOnly = true;
    // Both connections are single-shot, so repeated checks never stack handlers. Each top node
    // shows a dataset's name and row count, for example "Readings (12)", and its children are the
    // column names.
    connect(m_job, &ReportJob::prepared, this, [this](const PreparedReport &r) {
        for (auto it = r.Data.cbegin(); it != r.Data.cend(); ++it) {
            auto *ds = new QTreeWidgetItem(m_columns, {QStringLiteral("%1 (%2)").arg(it.key()).arg(it.value().rows.size())});
            for (const QString &c : it.value().columns)
                new QTreeWidgetItem(ds, {c});
        }
        m_columns->expandAll();
    }, Qt::SingleShotConnection);
    connect(m_job, &ReportJob::finished, this, &TemplateEditor::checkFinished, Qt::SingleShotConnection);
    m_status->setText(text(QStringLiteral("MsgChecking"), QStringLiteral("Проверка шаблона...")));
    // The buttons switch before the job starts, so neither a second check nor a preview can begin
    // while it runs.
    setChecking(true);
    m_job->Start(m_source, request);
}

void TemplateEditor::CancelCheck()
{
    // This only asks the job to stop; the end still arrives through checkFinished, which reports
    // the Cancelled outcome.
    m_job->cancel();
}

void TemplateEditor::checkFinished(ReportJob::Outcome outcome, const QString &message)
{
    // The data of a check that did not run to its end are not shown.
    disconnect(m_job, &ReportJob::prepared, this, nullptr);
    setChecking(false);
    // Done and Cancelled get fixed texts; any other outcome shows the job's own message.
    if (outcome == ReportJob::Done)
        m_status->setText(text(QStringLiteral("MsgTemplateOk"), QStringLiteral("Шаблон в порядке")));
    else if (outcome == ReportJob::Cancelled)
        m_status->setText(text(QStringLiteral("MsgCheckStopped"), QStringLiteral("Проверка прервана")));
    else
        m_status->setText(message);
    // Only Done counts as success, so a cancelled check reports false just as a failed one does.
    emit checked(outcome == ReportJob::Done);
}

void TemplateEditor::setChecking(bool checking)
{
    m_check->setEnabled(!checking);
    m_preview->setEnabled(!checking);
    m_cancel->setEnabled(checking);
}

void TemplateEditor::Preview()
{
    if (m_job->IsRunning())
        return;
    ReportRequest request;
    if (!parse(request))
        return;
    // The preview asks whether to go on once the configured page limit is reached.
    request.AskAfterPages = ReportPreview::PageLimit();
    ReportPreview preview(this);
    // The run starts before exec, so pages can arrive while the preview window is open; the editor
    // waits in exec until that window closes.
    preview.Run(m_source, request);
    preview.exec();
}

bool TemplateEditor::Save()
{
    // A template without a path asks for a file name in the reports folder first. If that dialog
    // is cancelled, false is returned and m_path stays empty, so the next Save asks again.
    if (m_path.isEmpty()) {
        m_path = QFileDialog::getSaveFileName(this, QString(), Globals::ReportDir, QStringLiteral("*.zrep"));
        if (m_path.isEmpty())
            return false;
        // A name without the extension gets it, so "daily" is saved as "daily.zrep".
        if (!m_path.endsWith(QLatin1String(".zrep")))
            m_path += QLatin1String(".zrep");
    }
    // On a write failure the chosen path is kept and the text stays marked modified.
    if (QString why; !SaveFiles::Write(m_path, m_text->toPlainText().toUtf8(), &why)) {
        ShowMessageBox(this, QMessageBox::Critical,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                       QStringLiteral("%1: %2").arg(m_path, SaveFiles::ShownReason(why)));
        return false;
    }
    // m_saved is never cleared again, so Saved tells whether any save succeeded while the dialog
    // was open, not whether the current text is saved.
    m_saved = true;
    m_text->document()->setModified(false);
    m_status->setText(text(QStringLiteral("MsgSaved"), QStringLiteral("Шаблон сохранен")));
    return true;
}

bool TemplateEditor::IsModified() const
{
    return m_text->document()->isModified();
}

void TemplateEditor::reject()
{
    const QString what = m_path.isEmpty() ? QStringLiteral("the edited text of a new report template")
                                          : QStringLiteral("the edited text of report template %1").arg(m_path);
    // The question is asked only for a modified text, and only when ProgramClose::DropsEdit
    // returns false; any answer but Yes keeps the dialog open.
    if (IsModified() && !ProgramClose::DropsEdit(what) &&
        ShowMessageBox(this, QMessageBox::Warning,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                       text(QStringLiteral("MsgNotSaved"), QStringLiteral("Шаблон не сохранен. Закрыть?")),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QDialog::reject();
}

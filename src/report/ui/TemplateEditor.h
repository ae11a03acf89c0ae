#pragma once

#include "ReportJob.h"
#include "ReportVariables.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

// Editing a template as text: the variables it is given, a check that runs
// its datasets and lists their columns (or names the faulty line), a preview
// and saving. The check and the preview read the database on a report job
// of their own, so the window (and polling) never waits for a query, and
// either can be stopped.
class TemplateEditor : public QDialog
{
    Q_OBJECT

public:
    TemplateEditor(const QString &path, const ReportVariables &vars, const ReportSource &source,
                   QWidget *parent = nullptr);

    bool Saved() const { return m_saved; }
    QPlainTextEdit *Text() const { return m_text; }
    QTreeWidget *Columns() const { return m_columns; }
    QLabel *Status() const { return m_status; }
    bool IsChecking() const { return m_job->IsRunning(); }
    // The text differs from what was loaded or last saved.
    bool IsModified() const;

public slots:
    // Starts the check; checked() tells how it ended.
    void Check();
    void CancelCheck();
    void Preview();
    bool Save();

signals:
    // True when the template parses and its datasets run.
    void checked(bool ok);

protected:
    // Close, Escape and the title bar's close: an edit not saved goes only
    // once the operator says so (or the program closes without questions).
    void reject() override;

private:
    bool parse(ReportRequest &request);
    void checkFinished(ReportJob::Outcome outcome, const QString &message);
    void setChecking(bool checking);

    QString m_path;
    ReportVariables m_vars;
    ReportSource m_source;
    ReportJob *m_job;
    bool m_saved = false;
    QPushButton *m_check = nullptr, *m_preview = nullptr, *m_cancel = nullptr;
    QPlainTextEdit *m_text;
    QTableWidget *m_variables;
    QTreeWidget *m_columns;
    QLabel *m_status;
};

#pragma once

#include "ReportVariables.h"

#include <QDialog>

class ISqlRunner;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

// Editing a template as text: the variables it is given, a check that runs
// its datasets and lists their columns (or names the faulty line), a preview
// and saving.
class TemplateEditor : public QDialog
{
    Q_OBJECT

public:
    TemplateEditor(const QString &path, const ReportVariables &vars, ISqlRunner &runner, QWidget *parent = nullptr);

    bool Saved() const { return m_saved; }
    QPlainTextEdit *Text() const { return m_text; }
    QTreeWidget *Columns() const { return m_columns; }
    QLabel *Status() const { return m_status; }

public slots:
    // True when the template parses and its datasets run.
    bool Check();
    void Preview();
    bool Save();

private:
    QString m_path;
    ReportVariables m_vars;
    ISqlRunner &m_runner;
    bool m_saved = false;
    QPlainTextEdit *m_text;
    QTableWidget *m_variables;
    QTreeWidget *m_columns;
    QLabel *m_status;
};

#pragma once

#include "storage/StoredDataDeletion.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>

class QWidget;

// What the operator sees of the stored-data deletions the tree edits asked
// for: a progress window while one runs (it holds nothing up: the program
// and the tree go on meanwhile), and an error box naming what went wrong
// when one failed (its transaction was undone; nothing else was touched).
class DeletionProgress : public QObject
{
    Q_OBJECT
public:
    DeletionProgress(StoredDataDeletion &job, QWidget *window);

    // The progress window, while one is shown.
    QProgressDialog *Dialog() const { return m_dialog; }
    // The text of the error box for a failure.
    static QString FailureText(const QString &error);

private:
    void progress(int done, int total);
    void finished(StoredDataDeletion::Outcome outcome, const QString &error);

    StoredDataDeletion &m_job;
    QWidget *m_window;
    QPointer<QProgressDialog> m_dialog;
};

#pragma once

#include <QWidget>

class ErrorCodesModel;
class QTableView;
class QToolButton;

// The navigator under the error-code grid: adds a row, deletes the current
// one, posts or cancels the edit under way. A code that stored error events
// still use is deleted only after a question that says so; a code already in
// the table is refused with a message. Whether stored events use a code is
// found off the GUI thread (a scan of them): the question comes once it is
// known, and the window goes on meanwhile.
class ErrorCodesNavigator : public QWidget
{
    Q_OBJECT
public:
    ErrorCodesNavigator(QTableView *grid, ErrorCodesModel *model, QWidget *parent = nullptr);

    QToolButton *BtnInsert;
    QToolButton *BtnDelete;
    QToolButton *BtnPost;
    QToolButton *BtnCancel;

    void InsertClick();
    void DeleteClick();
    void PostClick();
    void CancelClick();
    // The buttons as the model and the grid allow now.
    void UpdateButtons();

signals:
    // A row was added, changed or deleted (the dialog's changed mark).
    void Edited();

private:
    // The answer of the check DeleteClick asked for: the question, then the
    // deletion.
    void deleteAsked(int code, bool ok, bool used, const QString &why);
    QWidget *openEditor() const;
    void commitEditor();
    void error(const QString &text);

    QTableView *m_grid;
    ErrorCodesModel *m_model;
};

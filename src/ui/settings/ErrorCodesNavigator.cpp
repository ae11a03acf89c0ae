/*
 * Provides the insert, delete, post and cancel buttons for the error-code grid, plus the delegate
 * that edits column 0's codes. UpdateButtons is the hub: model resets, row changes, editor closes
 * and current-cell moves all call it, and it enables each button from the model's open, pending
 * and asking states. Post and Insert first push any open editor's text into the model. Delete asks
 * the model whether stored events use the code, then continues in deleteAsked when the answer
 * arrives. Edited is emitted only after a row is stored or removed.
 */
#include "ErrorCodesNavigator.h"

#include "MessageBoxes.h"
#include "NumberField.h"
#include "maintenance/ErrorCodesModel.h"

#include "Globals.h"

#include <QAbstractItemDelegate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace {

const QString kSection = QStringLiteral("TAppOptions");

QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}

QString commonText(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

// A new row's code is typed into the program's number field, not Qt's spin
// box: "1e3" is refused and named, never taken as 13. Return, Tab or leaving
// the editor on a refused code keeps it open on that code.
class CodeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *field = new IntField(parent);
        // The field's range bounds a new code to 0..65535.
        field->setRange(0, 65535);
        field->setFrame(false);
        field->setButtonSymbols(QAbstractSpinBox::NoButtons);
        return field;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<IntField *>(editor)->setValue(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *field = static_cast<IntField *>(editor);
        // When Commit refuses the typed text, the model keeps the cell's previous value.
        if (field->Commit())
            model->setData(index, field->value(), Qt::EditRole);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *field = qobject_cast<IntField *>(object);
        if (field && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Swallowing these keys on a refused code stops the base filter from committing and
            // closing the editor, so it stays open on what was typed.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
                !field->Commit())
                return true;
        }
        // The field itself hears that it is left; the grid does not close it.
        if (field && event->type() == QEvent::FocusOut && field->Typed() && !field->Commit())
            return false;
        // Every other event takes the base handling, which commits and closes the editor on
        // Return, Tab or leaving it.
        return QStyledItemDelegate::eventFilter(object, event);
    }
};

} // namespace

ErrorCodesNavigator::ErrorCodesNavigator(QTableView *grid, ErrorCodesModel *model, QWidget *parent)
    : QWidget(parent), m_grid(grid), m_model(model)
{
    // The delegate is parented to the grid, which owns it, and applies only to the code column.
    auto *codes = new CodeDelegate(grid);
    grid->setItemDelegateForColumn(0, codes);
    // An open editor counts as editing, so closing one from either delegate has to re-check Post
    // and Cancel.
    connect(codes, &QAbstractItemDelegate::closeEditor, this, &ErrorCodesNavigator::UpdateButtons);
    setObjectName(QStringLiteral("DBNavigator1"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // The glyphs are the navigator's own and its hints come from its own
    // keys: the language pass over the dialog leaves the buttons alone, as
    // it leaves every component that is not one of its kinds.
    auto button = [&](const char *name, const QString &glyph, const QString &hintKey, const QString &hint) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setProperty("keepText", true);
        b->setText(glyph);
        b->setToolTip(text(hintKey, hint));
        b->setAutoRaise(true);
        row->addWidget(b);
        return b;
    };
    BtnInsert = button("BtnInsert", QStringLiteral("+"), QStringLiteral("NavInsertHint"), QStringLiteral("Добавить запись"));
    BtnDelete = button("BtnDelete", QStringLiteral("−"), QStringLiteral("NavDeleteHint"), QStringLiteral("Удалить запись"));
    BtnPost = button("BtnPost", QStringLiteral("✓"), QStringLiteral("NavPostHint"), QStringLiteral("Сохранить изменения"));
    BtnCancel = button("BtnCancel", QStringLiteral("✕"), QStringLiteral("NavCancelHint"), QStringLiteral("Отменить изменения"));
    row->addStretch(1);

    connect(BtnInsert, &QToolButton::clicked, this, &ErrorCodesNavigator::InsertClick);
    connect(BtnDelete, &QToolButton::clicked, this, &ErrorCodesNavigator::DeleteClick);
    connect(BtnPost, &QToolButton::clicked, this, &ErrorCodesNavigator::PostClick);
    connect(BtnCancel, &QToolButton::clicked, this, &ErrorCodesNavigator::CancelClick);
    connect(model, &QAbstractItemModel::modelReset, this, &ErrorCodesNavigator::UpdateButtons);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ErrorCodesNavigator::UpdateButtons);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ErrorCodesNavigator::UpdateButtons);
    connect(model, &QAbstractItemModel::rowsMoved, this, &ErrorCodesNavigator::UpdateButtons);
    connect(grid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, &ErrorCodesNavigator::UpdateButtons);
    // The selection model exists only once the grid has a model; without one, current-cell changes
    // are not followed.
    if (grid->selectionModel())
        connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this, &ErrorCodesNavigator::UpdateButtons);
    UpdateButtons();
}

void ErrorCodesNavigator::UpdateButtons()
{
    const bool open = m_model->IsOpen();
    const bool current = m_grid->selectionModel() && m_grid->currentIndex().isValid();
    // Only one pending row at a time: Insert stays disabled until that row is posted or cancelled.
    BtnInsert->setEnabled(open && !m_model->HasPending());
    // Delete is disabled while an in-use question is still running, so a second question cannot
    // start.
    BtnDelete->setEnabled(open && current && !m_model->IsAskingInUse());
    // Post and Cancel are enabled when the model holds a pending row or when a cell editor is
    // open, even if nothing is pending yet.
    const bool editing = m_model->HasPending() || openEditor();
    BtnPost->setEnabled(open && editing);
    BtnCancel->setEnabled(open && editing);
}

QWidget *ErrorCodesNavigator::openEditor() const
{
    // The grid's open editor is the widget of its current cell.
    const QModelIndex at = m_grid->currentIndex();
    return at.isValid() ? m_grid->indexWidget(at) : nullptr;
}

void ErrorCodesNavigator::commitEditor()
{
    if (QWidget *editor = openEditor()) {
        QAbstractItemDelegate *delegate = m_grid->itemDelegateForIndex(m_grid->currentIndex());
        // Committing before closing sends the typed value to the model first; with NoHint the grid
        // does not move to another cell.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void ErrorCodesNavigator::error(const QString &message)
{
    ShowMessageBox(window(), QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   message);
}

void ErrorCodesNavigator::InsertClick()
{
    commitEditor();
    const int row = m_model->Insert();
    // A negative row means the model made no new row, so no editor opens.
    if (row < 0)
        return;
    const QModelIndex code = m_grid->model()->index(row, 0);
    m_grid->setCurrentIndex(code);
    m_grid->scrollTo(code);
    m_grid->edit(code);
    UpdateButtons();
}

void ErrorCodesNavigator::PostClick()
{
    // A code typed and refused is not posted as the code the row had.
    if (auto *field = qobject_cast<NumberField *>(openEditor()); field && !field->Commit()) {
        error(field->RefusalText());
        return;
    }
    commitEditor();
    // If committing left nothing pending, there is nothing to post, and only the buttons are
    // refreshed.
    if (!m_model->HasPending()) {
        UpdateButtons();
        return;
    }
    // The code is read before posting because the stored row can land elsewhere; RowOfCode finds
    // it afterwards, for example code 17 posted from row 5 may be found at row 2.
    const int code = m_model->CodeAt(m_model->PendingRow());
    QString why;
    switch (m_model->PostPending(&why)) {
    case ErrorCodesModel::Post::Stored: {
        const QModelIndex at = m_grid->model()->index(m_model->RowOfCode(code), 0);
        m_grid->setCurrentIndex(at);
        m_grid->scrollTo(at);
        emit Edited();
        break;
    }
    case ErrorCodesModel::Post::Duplicate: {
        error(text(QStringLiteral("MsgErrorCodeExists"), QStringLiteral("Код ошибки %1 уже есть в таблице")).arg(code));
        // The current cell goes back to the pending row so the operator can change the duplicate
        // code there.
        const QModelIndex at = m_grid->model()->index(m_model->PendingRow(), 0);
        m_grid->setCurrentIndex(at);
        break;
    }
    case ErrorCodesModel::Post::Failed:
        error(text(QStringLiteral("MsgErrorCodeNotSaved"), QStringLiteral("Изменение кода ошибки не сохранено")) +
              QStringLiteral("\n") + why);
        break;
    case ErrorCodesModel::Post::Nothing:
        break;
    }
    UpdateButtons();
}

void ErrorCodesNavigator::CancelClick()
{
    if (QWidget *editor = openEditor())
        emit m_grid->itemDelegateForIndex(m_grid->currentIndex())->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    m_model->CancelPending();
    UpdateButtons();
}

void ErrorCodesNavigator::DeleteClick()
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid() || m_model->IsAskingInUse())
        return;
    const int row = current.row();
    // Deleting the row that is still pending is a cancel: nothing is stored for it, so no question
    // is asked.
    if (row == m_model->PendingRow()) {
        CancelClick();
        return;
    }
    commitEditor();
    const int code = m_model->CodeAt(row);
    // Whether stored events use the code is a scan of them: the window goes
    // on meanwhile, and the question comes once it is known.
    QPointer<ErrorCodesNavigator> self(this);
    m_model->AskInUse(code, [self, code](bool ok, bool used, const QString &why) {
        // The guard drops the answer if the navigator was destroyed before the scan finished.
        if (self)
            self->deleteAsked(code, ok, used, why);
    });
    // Buttons are refreshed now so Delete is disabled while the question is running.
    UpdateButtons();
}

void ErrorCodesNavigator::deleteAsked(int code, bool ok, bool used, const QString &why)
{
    // Buttons are refreshed before any box opens, since the model's asking state is what controls
    // Delete.
    UpdateButtons();
    if (!ok) {
        error(text(QStringLiteral("MsgErrorCodeNotDeleted"), QStringLiteral("Код ошибки не удалён")) +
              QStringLiteral("\n") + why);
        return;
    }
    // When events use the code, the box is a warning that spells out the consequence; otherwise it
    // is a plain question.
    const QString question =
        used ? text(QStringLiteral("MsgErrorCodeInUse"),
                    QStringLiteral("Код ошибки %1 есть в сохранённых событиях ошибок. После удаления они останутся "
                                   "без описания и выпадут из отчёта об ошибках. Удалить код?"))
                   .arg(code)
             : text(QStringLiteral("MsgErrorCodeDelete"), QStringLiteral("Удалить код ошибки %1?")).arg(code);
    const auto answer =
        ShowMessageBox(window(), used ? QMessageBox::Warning : QMessageBox::Question,
                       commonText(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")), question,
                       QMessageBox::Yes | QMessageBox::No);
    // The box waited for the operator: the table may have changed meanwhile.
    const int row = m_model->RowOfCode(code);
    // A "No" answer, or a code that is no longer in the table, ends the deletion without a
    // message.
    if (answer != QMessageBox::Yes || row < 0)
        return;
    QString failed;
    // A failed removal shows the model's reason and does not emit Edited.
    if (!m_model->Remove(row, &failed)) {
        error(text(QStringLiteral("MsgErrorCodeNotDeleted"), QStringLiteral("Код ошибки не удалён")) +
              QStringLiteral("\n") + failed);
        return;
    }
    emit Edited();
    UpdateButtons();
}

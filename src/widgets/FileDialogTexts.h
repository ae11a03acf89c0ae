#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStyledItemDelegate>

class QFileDialog;
class QTreeView;
class QMimeType;

// Qt's own file dialog (the widget one) in the interface language whatever
// the system's locale says. Qt writes its size and date columns with the
// system locale, takes folder and drive names from a translation context
// Debian's Qt translations lack, and words file types in the language of the
// default locale, which stays the system's here (data files are read by it).
// Native dialogs are the system's own business and are left alone.
namespace FileDialogTexts {

// Once per run: every Qt file dialog shown afterwards gets the detail view's
// size, type and date columns in the interface language.
void Install();
// What Install does to one dialog (idempotent); false for a native dialog.
bool Apply(QFileDialog *dialog);

// A file type's description in a language ("uk", "ru"; "en" or an empty
// name for the untranslated one), from the shared MIME database's own
// files; the type's default description where they are not to be found.
QString MimeComment(const QMimeType &type, const QString &language);

// The date column's text: the interface language's date, day first, and
// hours and minutes ("15.12.2026 14:30", "15/12/2026 14:30").
QString DateText(const QDateTime &time, const QLocale &locale);
// The date column's width in view that shows such a date whole.
int DateColumnWidth(const QTreeView *view, const QLocale &locale);

// The detail view's columns 1 to 3 (size, type, date modified) as the
// interface language writes them.
class Delegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text shown for index of the view's model (a file system model, or
    // a proxy over one); a null text leaves Qt's own.
    static QString ShownText(const QModelIndex &index, const QLocale &locale);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

} // namespace FileDialogTexts

/*
 * Replaces the size, type and date texts in every file dialog's file list with texts in the
 * interface language. Install adds one application-wide event filter that calls Apply whenever a
 * dialog is shown. Apply finds the tree views backed by a file system model, gives their columns 1
 * to 3 a Delegate, widens the date column and marks the dialog so later showings skip it. The
 * delegate's texts come from ShownText; its type column reads translated comments from the shared
 * MIME description files, cached per type.
 */
#include "FileDialogTexts.h"

#include "DisplayFormat.h"
#include "LanguageApply.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QMutex>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeView>
#include <QXmlStreamReader>

#include <algorithm>

namespace FileDialogTexts {

namespace {

// Dynamic property set on a dialog once Apply has found a file view in it.
const char *const AppliedProperty = "interfaceFileTexts";

// Every dialog's first showing: by then Qt has built its views.
class ShowWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched))
                Apply(dialog);
        // Always returns false, so the dialog still receives every event, the Show included.
        return false;
    }
};

const QFileSystemModel *fileModel(const QModelIndex &index, QModelIndex &source)
{
    // Walks any chain of proxy models down to the source, mapping the index at each step; source
    // ends as the index in the bottom model even when that model is not a file system model.
    source = index;
    const QAbstractItemModel *model = index.model();
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    return qobject_cast<const QFileSystemModel *>(model);
}

// The comments of one type's description file, by language ("" untranslated).
QHash<QString, QString> readComments(const QString &typeName)
{
    QHash<QString, QString> out;
    // Looks for mime/<type>.xml in the generic data directories; for example, text/plain gives
    // mime/text/plain.xml. A missing or unreadable file gives an empty map.
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                QStringLiteral("mime/") + typeName + QStringLiteral(".xml"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("mime-type")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("comment")) {
                // A comment without xml:lang is stored under the empty key; a later comment in the
                // same language replaces an earlier one.
                const QString lang = xml.attributes().value(QLatin1String("xml:lang")).toString();
                out.insert(lang, xml.readElementText());
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    return out;
}

} // namespace

void Install()
{
    // A second call, or a call before the application object exists, does nothing; the watcher is
    // parented to the application.
    static ShowWatcher *watcher = nullptr;
    if (watcher || !qApp)
        return;
    watcher = new ShowWatcher(qApp);
    qApp->installEventFilter(watcher);
}

bool Apply(QFileDialog *dialog)
{
    if (!dialog)
        return false;
    // Already done for this dialog, so it is reported as applied without being touched again.
    if (dialog->property(AppliedProperty).toBool())
        return true;
    bool applied = false;
    for (QTreeView *view : dialog->findChildren<QTreeView *>()) {
        const QAbstractItemModel *model = view->model();
        while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model))
            model = proxy->sourceModel();
        if (!qobject_cast<const QFileSystemModel *>(model))
            continue;
        auto *delegate = new Delegate(view);
        // One delegate, owned by the view, serves the size, type and date columns; column 0 keeps
        // Qt's own.
        for (int column = 1; column <= 3; ++column)
            view->setItemDelegateForColumn(column, delegate);
        // Qt sizes the date column for "10/29/81 02:02PM", and cuts a longer
        // date in its middle: room for the interface language's instead, an
        // operator's wider column (restored by Qt) left as it is.
        if (QHeaderView *header = view->header(); header && header->count() > 3)
            header->resizeSection(3, std::max(header->sectionSize(3), DateColumnWidth(view, InterfaceLocale())));
        applied = true;
    }
    // A dialog with no file view yet stays unmarked, so its next Show tries again.
    if (applied)
        dialog->setProperty(AppliedProperty, true);
    return applied;
}

QString MimeComment(const QMimeType &type, const QString &language)
{
    if (!type.isValid())
        return QString();
    // Each type's file is read once; the dialog asks for every row it paints.
    static QMutex mutex;
    // The cache is shared by all dialogs and filled on first use; a type without a description
    // file stores an empty map and is not read again.
    static QHash<QString, QHash<QString, QString>> known;
    QHash<QString, QString> comments;
    {
        QMutexLocker lock(&mutex);
        auto it = known.find(type.name());
        if (it == known.end())
            it = known.insert(type.name(), readComments(type.name()));
        comments = *it;
    }
    // For example, "uk_UA" tries "uk_UA", then "uk". English is skipped, so it falls through to
    // the untranslated comment, then Qt's own comment, then the type's name.
    const QString base = language.section(QLatin1Char('_'), 0, 0);
    for (const QString &lang : {language, base})
        if (!lang.isEmpty() && lang != QLatin1String("en") && comments.contains(lang))
            return comments.value(lang);
    if (comments.contains(QString()))
        return comments.value(QString());
    return type.comment().isEmpty() ? type.name() : type.comment();
}

QString Delegate::ShownText(const QModelIndex &index, const QLocale &locale)
{
    if (index.column() < 1 || index.column() > 3)
        return QString();
    QModelIndex source;
    const QFileSystemModel *model = fileModel(index, source);
    if (!model || !source.isValid())
        return QString();
    const bool folder = model->isDir(source);
    switch (index.column()) {
    case 1:
        // An empty but non-null string, so a folder's size cell is blanked rather than left to Qt.
        return folder ? QStringLiteral("") : locale.formattedDataSize(model->size(source));
    case 2:
        // Qt's translations hold these words under the dialog's own context.
        if (QDir(model->filePath(source)).isRoot())
            return QCoreApplication::translate("QFileDialog", "Drive");
        if (folder)
            return QCoreApplication::translate("QFileDialog", "Folder");
        // By the name alone: the painting never opens the file.
        return MimeComment(QMimeDatabase().mimeTypeForFile(model->filePath(source), QMimeDatabase::MatchExtension),
                           locale.name());
    default:
        return DateText(model->lastModified(source), locale);
    }
}

QString DateText(const QDateTime &time, const QLocale &locale)
{
    if (!time.isValid())
        return QString();
    return DisplayFormat::Date(time.date(), locale) + QLatin1Char(' ') + DisplayFormat::Time(time.time(), locale, false);
}

int DateColumnWidth(const QTreeView *view, const QLocale &locale)
{
    // The widest digits of a date: every digit of the sample is an 8.
    const QString sample = DateText(QDateTime(QDate(2088, 8, 28), QTime(8, 8)), locale);
    const QStyle *style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // The sample's text width, plus the style's focus-frame margin and one pixel on each side,
    // plus 8.
    return view->fontMetrics().horizontalAdvance(sample) + 2 * margin + 8;
}

void Delegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString text = ShownText(index, InterfaceLocale());
    // A null text, from a column or model this delegate does not handle, leaves Qt's text in
    // place.
    if (!text.isNull())
        option->text = text;
}

} // namespace FileDialogTexts

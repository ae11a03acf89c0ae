#pragma once

#include "SchemeDocument.h"

#include <QString>
#include <QStringList>

#include <cstddef>

class QObject;

// What the scheme frame gives the loader: it makes the tabs and the controls
// on them. Everything runs on the GUI thread; the frame holds its live update
// off while a scheme is loaded.
class ISchemeControlFactory
{
public:
    virtual ~ISchemeControlFactory() = default;
    // A new tab captioned name after the present ones; the controls that
    // follow go on it.
    virtual void AddPage(const QString &name) = 0;
    // A control of className (one of the twelve classes of SchemeClasses) on
    // the last tab added: owned by its page surface, stacked after the
    // controls made before it, with the frame's mouse handlers and, where the
    // class has one (ClassSpec::hasPopupMenu), the context menu. Null when it
    // cannot be made, which ends the page.
    virtual QObject *CreateControl(const QString &className) = 0;
    // A message box with text and caption.
    virtual void ShowError(const QString &text, const QString &caption) = 0;
    // Activates tab index; -1 leaves no tab active.
    virtual void SetActivePage(int index) = 0;
};

// Loading a scheme into the frame in two stages: Parse reads the files by
// SchemeFiles::Read's rules on any thread; a Builder then makes, on the GUI
// thread and a slice at a time, every record's control through the factory
// with its stored properties (RecordMapper), and sets the active tab. A
// record that could not be read still makes its control as far as it was
// read, and the records after it load where the page's reading found them
// (SchemeFiles::ReadPage). Once a page read in part is made, one message box
// (caption "Error"; its first line "Component download failed - " and the
// class of the first broken record) names the scheme, the page, its file
// and each thing it could not read: the broken records by class, number
// and byte, with why and whether the records after them were read, and an
// unread tail; the log gets the same, whatever the event logging. An index
// file that is missing or
// cannot be read, a damaged index, page files that are missing or cannot be
// read, pictures that cannot be read and controls whose geometry lies beyond
// the page (bounded to it: see PageExtent) are told to the operator
// (OperatorNotices) and the log, naming the file, the page and the control.
// Loaded widgets are not yet bound: the frame rebinds them afterwards
// (SchemeRebinder).
namespace SchemeLoader {

// A page reaches this far right and down: a loaded control lies within
// 0..PageExtent on both axes, its size included.
inline constexpr int PageExtent = 32000;

struct Result
{
    int pages = 0;        // tabs made
    int controls = 0;     // controls made
    QStringList notes;    // properties skipped, as written to the log
    QStringList problems; // what the operator was told
};

struct Parsed
{
    QString indexPath;
    SchemeDocument document;
    std::vector<BrokenRecord> broken;
    QString damage; // what is wrong with the index, empty when nothing
    std::vector<QString> pageFiles; // each page's file
    QStringList absentPages; // page files missing or unreadable
    QString indexProblem; // the index file missing or unreadable, empty when it reads
};

// Any thread: the files only.
Parsed Parse(const QString &indexPath);

class Builder
{
public:
    Builder(Parsed parsed, ISchemeControlFactory &factory);
    // Makes pages and controls until budgetMs have passed (at least one
    // control each call) or everything is made; a negative budget makes all.
    // True once everything is made and the active tab set.
    bool Build(int budgetMs);
    bool Finished() const { return m_finished; }
    // Records made so far and in all.
    std::size_t Done() const { return m_done; }
    std::size_t Total() const { return m_total; }
    const Result &Outcome() const { return m_result; }

private:
    void finish();
    // The message of the page just made, when it was read in part.
    void tellUnread();
    // Bounds the control's geometry to the page; what was changed, or empty.
    QString boundGeometry(QObject &control, const ComponentRecord &record) const;

    Parsed m_parsed;
    ISchemeControlFactory &m_factory;
    Result m_result;
    std::size_t m_page = 0;
    std::size_t m_record = 0;
    bool m_pageOpen = false;
    std::size_t m_done = 0;
    std::size_t m_total = 0;
    bool m_finished = false;
    QStringList m_bounded; // controls whose geometry was bounded
};

// Parse and build at once (tests and small schemes).
Result Load(const QString &indexPath, ISchemeControlFactory &factory);

// The message box of a broken record.
QString BrokenRecordText(const QString &className);
QString BrokenRecordCaption();

} // namespace SchemeLoader

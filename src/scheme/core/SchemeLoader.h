#pragma once

#include "SchemeDocument.h"

#include <QString>
#include <QStringList>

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

// Loading a scheme into the frame: the files are read by SchemeFiles::Read's
// rules, every record becomes a control through the factory and gets its
// stored properties (RecordMapper), and the active tab is set. A record that
// could not be read still makes its control as far as it was read, then one
// message box ("Component download failed - " and the class, caption
// "Error") and its page ends. Loaded widgets are not yet bound: the frame
// rebinds them afterwards (SchemeRebinder).
namespace SchemeLoader {

struct Result
{
    int pages = 0;      // tabs made
    int controls = 0;   // controls made
    QStringList notes;  // properties skipped, as written to the log
};

Result Load(const QString &indexPath, ISchemeControlFactory &factory);

// The message box of a broken record.
QString BrokenRecordText(const QString &className);
QString BrokenRecordCaption();

} // namespace SchemeLoader

#pragma once

#include <QString>

// A close that nobody is asked about: a termination signal, the end of the
// desktop's session, an exit without questions. An unattended station that
// is shut down must end within its close bound whatever is open, so once
// the close is asked:
// - no question or message box opens (ShowMessageBox answers at once, as a
//   box that was cancelled, and logs what it would have said);
// - a dialog that holds an unsaved edit drops it, logged, and closes
//   (DropsEdit), instead of asking;
// - every step ends at its next point: the long operations are stopped,
//   and one that registers afterwards is stopped as it registers
//   (LongOperations), and a dialog that waits for its step stops it
//   rather than asking the operator to.
// The main window asks it (ExitController, TZAV_MAIN::AskClose); a close
// the operator asks for is not one and may still ask.
//
// Any thread.
namespace ProgramClose {

void Ask();
bool Asked();
// A new run begins (the main window is made; tests make several in one
// process): nothing is asked any more.
void Reset();

// A dialog is about to drop an unsaved edit (what: which, in English, for
// the log). True once the close is asked: the log says the edit is dropped,
// and the dialog closes without asking. False: the operator is asked.
bool DropsEdit(const QString &what);

// A step under way stops because of the close (what: which, in English):
// logged.
void LogStop(const QString &what);

} // namespace ProgramClose

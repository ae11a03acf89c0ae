#pragma once

#include <QMessageBox>

// A modal message box. Headless runs (tests, CI) can make boxes close by
// themselves after ZAV_MESSAGE_TIMEOUT_MS milliseconds; the box then answers
// as if it were cancelled. Once a close without questions is asked
// (ProgramClose) no box opens: the text goes to the log and the answer is
// NoButton, as for a box that was cancelled.
QMessageBox::StandardButton ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

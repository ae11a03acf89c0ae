#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Things the operator must be told once, found where no window is at hand
// (the settings file at start-up, a settings folder that cannot be written,
// a description database that cannot be opened). The main window shows what
// is pending once it stands, and anything posted later as it comes.
// Thread-safe.
namespace OperatorNotices {

// Queues text unless a notice of that key was posted before in this run;
// true when it was queued.
bool Post(const QString &key, const QString &text);
// The texts posted and not yet taken, oldest first.
QStringList Take();
// Called (on the posting thread) after each new notice; empty: none.
void SetListener(std::function<void()> listener);
// Forgets every key and pending text (tests).
void Reset();

} // namespace OperatorNotices

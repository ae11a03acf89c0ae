#pragma once

#include <QObject>
#include <QString>

class TModBusRTU_Thread;
class TZAV_MAIN;

// What the scheme frame needs from the main window: the frame's view state,
// its live update on the RTU worker, the undo, redo and delete keys, the
// start-up scheme, and the frame letting go of a network that goes away.
class SchemeController : public QObject
{
    Q_OBJECT
public:
    explicit SchemeController(TZAV_MAIN &window);

    // The worker runs the frame's live update from now on.
    void AttachWorker(TModBusRTU_Thread *worker);
    // The network is about to be freed: no page may keep a link into it.
    void NetworkGone();
    // A scheme's pages, then rebinding to the tree.
    void LoadScheme(const QString &indexFile);
    // Undo (128), redo (129), delete (130).
    void HotKey(int id);
    // The administrator state changed: leaving it drops a chosen tool and
    // the scheme settings not yet written.
    void AdminChanged(bool admin);
    // The journal and scratch files of the editor.
    static void RemoveScratchFiles();

private:
    TZAV_MAIN &w;
};

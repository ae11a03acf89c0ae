/*
 * Forwards the main window's scheme requests to its scheme frame. The constructor ties the frame's
 * visibility test to the view button, and the other methods pass worker, page, hot-key and admin
 * events straight to the frame.
 */
#include "SchemeController.h"

#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"

#include "Globals.h"
#include "SchemeJournal.h"
#include "poll/TModBusRTU_Thread.h"

#include <QToolButton>

SchemeController::SchemeController(TZAV_MAIN &window) : QObject(&window), w(window)
{
    // The frame asks the button on each call, so it follows the button's checked state without any
    // signal.
    w.SchemeFrame->IsShown = [this] { return w.BtnViewScheme->isChecked(); };
}

void SchemeController::AttachWorker(TModBusRTU_Thread *worker)
{
    if (worker)
        worker->SetScheme(w.SchemeFrame);
}

void SchemeController::NetworkGone()
{
    w.SchemeFrame->ClearPages();
}

void SchemeController::LoadScheme(const QString &indexFile)
{
    w.SchemeFrame->LoadScheme(indexFile);
    // Rebinding runs after the pages are loaded, because only then do the pages exist to be tied
    // to the tree.
    w.SchemeFrame->RebindAll();
}

void SchemeController::HotKey(int id)
{
    w.SchemeFrame->HotKey(id);
}

void SchemeController::AdminChanged(bool admin)
{
    if (!admin) {
        w.SchemeFrame->DropTool();
        w.SchemeFrame->DropPendingSettings();
    }
}

void SchemeController::RemoveScratchFiles()
{
    SchemeJournal::RemoveFiles(Globals::SettingsDir);
}

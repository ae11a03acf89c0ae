/*
 * Connects the window's tool buttons and menu items to three commands. Each command checks the
 * polling state and the selected tree node before handing over to a tool interface set from
 * outside; when that tool is missing, it only writes a log line.
 */
#include "ToolCommands.h"

#include "AppLog.h"
#include "Globals.h"
#include "MessageBoxes.h"
#include "TZAV_MAIN.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"

#include <QAction>
#include <QToolButton>

ToolCommands::ToolCommands(TZAV_MAIN &window) : QObject(&window), w(window)
{
    // The button and the menu item of a command share one slot, so both run the same checks.
    connect(w.ReporterAct, &QAction::triggered, this, &ToolCommands::N20Click);
    connect(w.ButtonDevParam, &QToolButton::clicked, this, &ToolCommands::ButtonDevParamClick);
    connect(w.NParamDev, &QAction::triggered, this, &ToolCommands::ButtonDevParamClick);
    connect(w.ButtonLogerImportData, &QToolButton::clicked, this, &ToolCommands::ButtonLogerImportDataClick);
    connect(w.NDataLogger, &QAction::triggered, this, &ToolCommands::ButtonLogerImportDataClick);
}

void ToolCommands::N20Click()
{
    if (Reporter)
        Reporter->Execute();
    else
        AppLog::Write(QStringLiteral("Reports: the report generator is not part of this build"));
}

void ToolCommands::ButtonDevParamClick()
{
    TreeNode *node = w.SelectedNode();
    // Only a node at tree level 2 yields a device; any other selection, or none, leaves it null.
    TLDevice *device = node && node->Level() == 2 ? node->Device() : nullptr;
    // With polling on, a device whose DoRequest is set is refused with a message; with polling
    // off, or for other devices, the editor opens.
    if (w.IsPollingOn() && device && device->DoRequest) {
        ShowMessageBox(&w, QMessageBox::Information,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                       LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgParameter"),
                                QStringLiteral("Считывание параметров прибора не доступно в автоматическом опросе")));
        return;
    }
    if (!device)
        return;
    if (ParameterEditor)
        ParameterEditor->Execute(device);
    else
        AppLog::Write(QStringLiteral("Device parameters: the parameter editor is not part of this build"));
}

void ToolCommands::ButtonLogerImportDataClick()
{
    if (w.IsPollingOn()) {
        ShowMessageBox(&w, QMessageBox::Information,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                       LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgLogger"),
                                QStringLiteral("Считывание данных логгера не доступно в автоматическом опросе")));
        return;
    }
    TreeNode *node = w.SelectedNode();
    // Unlike the parameter command, a null device is passed on to the memory reader instead of
    // stopping here, and the polling check comes first whatever is selected.
    TLDevice *device = node && node->Level() == 2 ? node->Device() : nullptr;
    if (MemoryReader)
        MemoryReader->Execute(device);
    else
        AppLog::Write(QStringLiteral("Device memory: the memory reader is not part of this build"));
}

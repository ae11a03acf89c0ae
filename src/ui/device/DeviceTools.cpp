/*
 * Implements the main window's three device tools. Each tool builds its form on the stack for one
 * call, so the form is destroyed when Execute returns. The parameter editor hands its views and
 * regulator controller to TADForm. The memory reader and the device search first need the window's
 * RunContext: without one, the reader does nothing and the search returns 0.
 */
#include "DeviceTools.h"

#include "TADForm.h"
#include "TMemoryReader.h"
#include "TNewDeviceSearchForm.h"
#include "TZAV_MAIN.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"

#include <QTreeWidgetItem>
#include <QWidget>

ParamEditorTool::ParamEditorTool(QWidget *window, IMessageView *messages, ILampView *lamps,
                                 RegulatorController *regulator)
    : QObject(window), m_window(window), m_messages(messages), m_lamps(lamps), m_regulator(regulator)
{
}

void ParamEditorTool::Execute(TLDevice *device)
{
    TADForm form(m_messages, m_lamps, m_regulator, m_window);
    form.Execute(device);
}

MemoryReaderTool::MemoryReaderTool(TZAV_MAIN *window) : QObject(window), m_window(window)
{
}

void MemoryReaderTool::Execute(TLDevice *device)
{
    RunContext *run = m_window->Run();
    if (!run)
        return;
    TMemoryReader form(*run, m_window);
    form.Execute(device);
}

DeviceSearchTool::DeviceSearchTool(TZAV_MAIN *window) : QObject(window), m_window(window)
{
}

int DeviceSearchTool::Execute(QWidget *parent)
{
    RunContext *run = m_window->Run();
    if (!run)
        return 0;
    // The search form gets two callbacks: one reads the tree's selected node, the other expands a
    // found device's node. A null parent falls back to the main window.
    TNewDeviceSearchForm form(
        *run, [this] { return m_window->SelectedNode(); },
        [this](TLDevice *device) {
            if (QTreeWidgetItem *item = m_window->ItemOf(device->GetNode()))
                item->setExpanded(true);
        },
        parent ? parent : m_window);
    return form.Execute();
}

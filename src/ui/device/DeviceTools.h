#pragma once

#include "treeedit/IDeviceSearch.h"
#include "views/ToolInterfaces.h"

#include <QObject>

class ILampView;
class IMessageView;
class QWidget;
class RegulatorController;
class TZAV_MAIN;

// The device parameter editor as the main window's device tool: a TADForm
// per use, executed modally for the device and destroyed when it returns. A
// child of the window, which frees it.
class ParamEditorTool : public QObject, public IDeviceTool
{
public:
    ParamEditorTool(QWidget *window, IMessageView *messages, ILampView *lamps, RegulatorController *regulator);
    void Execute(TLDevice *device) override;

private:
    QWidget *m_window;
    IMessageView *m_messages;
    ILampView *m_lamps;
    RegulatorController *m_regulator;
};

// The device-memory reader: a TMemoryReader per use, freed however it ends.
class MemoryReaderTool : public QObject, public IDeviceTool
{
public:
    explicit MemoryReaderTool(TZAV_MAIN *window);
    void Execute(TLDevice *device) override;

private:
    TZAV_MAIN *m_window;
};

// The automatic device search: a TNewDeviceSearchForm per use, freed after
// it; found devices go under the tree's selected domain and are shown.
class DeviceSearchTool : public QObject, public IDeviceSearch
{
public:
    explicit DeviceSearchTool(TZAV_MAIN *window);
    int Execute(QWidget *parent) override;

private:
    TZAV_MAIN *m_window;
};

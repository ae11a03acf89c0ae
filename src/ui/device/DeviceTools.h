#pragma once

#include "views/ToolInterfaces.h"

#include <QObject>

class ILampView;
class IMessageView;
class QWidget;
class RegulatorController;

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

#include "DeviceTools.h"

#include "TADForm.h"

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

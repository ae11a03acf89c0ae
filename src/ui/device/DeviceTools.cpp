#include "DeviceTools.h"

#include "TADForm.h"

void ParamEditorTool::Execute(TLDevice *device)
{
    TADForm form(m_messages, m_lamps, m_regulator, m_window);
    form.Execute(device);
}

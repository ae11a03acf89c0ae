#pragma once

#include "ToolInterfaces.h"

#include <QObject>

class TZAV_MAIN;

// The commands that open the report generator, the device parameter editor
// and the device memory reader, with the checks the window makes first.
class ToolCommands : public QObject
{
    Q_OBJECT
public:
    explicit ToolCommands(TZAV_MAIN &window);

    void N20Click();
    void ButtonDevParamClick();
    void ButtonLogerImportDataClick();

    // Set by the subsystems that provide them; null: the command does nothing
    // beyond its checks.
    IReportGenerator *Reporter = nullptr;
    IDeviceTool *ParameterEditor = nullptr;
    IDeviceTool *MemoryReader = nullptr;

private:
    TZAV_MAIN &w;
};

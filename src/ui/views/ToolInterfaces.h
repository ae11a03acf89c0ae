#pragma once

class TLDevice;

// What the main window needs of the report generator and the device tools,
// which are built apart; a null pointer means "not in this build".

// The report generator (TReporter::Execute).
class IReportGenerator
{
public:
    virtual ~IReportGenerator() = default;
    virtual void Execute() = 0;
};

// The device parameter editor (TADForm::Execute) and the device memory
// reader (TMemoryReader::Execute), each modal for one device.
class IDeviceTool
{
public:
    virtual ~IDeviceTool() = default;
    virtual void Execute(TLDevice *device) = 0;
};

#pragma once

class QWidget;

// The automatic device search dialog of the device tools, as the tree
// editing starts it. Execute shows it modally and returns its result.
class IDeviceSearch
{
public:
    virtual ~IDeviceSearch() = default;
    virtual int Execute(QWidget *parent) = 0;
};

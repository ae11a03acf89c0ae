#pragma once

#include <QString>

#include <vector>

struct ChannelRow;
struct DeviceRow;
struct DomainRow;

// How many characters each text column of the network tree's rows holds, as
// the measurement database declares them (resources/sql/tldbase.sql). The
// fields that edit these texts stop at these lengths, and the storage
// refuses a longer text before anything is written, so what a window shows
// is what the row holds. Lengths count the characters the program's strings
// count (UTF-16 units), which is never fewer than the database counts.
namespace TreeColumns {

constexpr int DomainName = 50;          // DOMAINS.NAME
constexpr int DomainDescription = 512;  // DOMAINS.DESCRIPTION
constexpr int DeviceTypeName = 100;     // DEVICE.NAME
constexpr int DeviceName = 50;          // DEVICE.NAME_SHORT
constexpr int DeviceDescription = 512;  // DEVICE.DESCRIPTION
constexpr int DeviceSerial = 20;        // DEVICE.FACTORY_NUMB
constexpr int ChannelName = 50;         // CHANNELS.NAME
constexpr int ChannelFactoryName = 50;  // CHANNELS.NAME_SHORT
constexpr int ChannelSerial = 20;       // CHANNELS.FACTORY_NUMB
constexpr int ChannelType = 50;         // CHANNELS.MEASURE_TYPE
constexpr int ChannelUnit = 50;         // CHANNELS.MEASURE_UNIT, MEASURE_UNIT.MEASURE_UNIT
constexpr int ChannelQuantity = 50;     // CHANNELS.MEASURE_UNIT_DSCR, MEASURE_UNIT.MEASURE_UNIT_DSCR
constexpr int ChannelDescription = 512; // CHANNELS.DESCRIPTION

struct Column
{
    const char *table;
    const char *column;
    int length;
};
// Every column above, once.
const std::vector<Column> &All();

// The first text of the row longer than its column, as "TABLE.COLUMN"; empty
// when every text fits. length gets the column's length.
QString Overlong(const DomainRow &row, int *length = nullptr);
QString Overlong(const DeviceRow &row, int *length = nullptr);
QString Overlong(const ChannelRow &row, int *length = nullptr);

} // namespace TreeColumns

/*
 * Holds the limits of the tree's text columns and checks rows against them. All() builds its table
 * once, on first call; MEASURE_UNIT's two columns reuse the CHANNELS limits. Each Overlong hands
 * its row's texts, in a fixed order, to firstOverlong, which names the first one too long.
 */
#include "TreeColumns.h"

#include "Database.h"

#include <initializer_list>
#include <utility>

namespace TreeColumns {

const std::vector<Column> &All()
{
    static const std::vector<Column> columns = {
        {"DOMAINS", "NAME", DomainName},
        {"DOMAINS", "DESCRIPTION", DomainDescription},
        {"DEVICE", "NAME", DeviceTypeName},
        {"DEVICE", "NAME_SHORT", DeviceName},
        {"DEVICE", "DESCRIPTION", DeviceDescription},
        {"DEVICE", "FACTORY_NUMB", DeviceSerial},
        {"CHANNELS", "NAME", ChannelName},
        {"CHANNELS", "NAME_SHORT", ChannelFactoryName},
        {"CHANNELS", "FACTORY_NUMB", ChannelSerial},
        {"CHANNELS", "MEASURE_TYPE", ChannelType},
        {"CHANNELS", "MEASURE_UNIT", ChannelUnit},
        {"CHANNELS", "MEASURE_UNIT_DSCR", ChannelQuantity},
        {"CHANNELS", "DESCRIPTION", ChannelDescription},
        {"MEASURE_UNIT", "MEASURE_UNIT", ChannelUnit},
        {"MEASURE_UNIT", "MEASURE_UNIT_DSCR", ChannelQuantity},
    };
    return columns;
}

namespace {

// value refers to the row's own string, so a Text is good only within the call that builds it.
struct Text
{
    const char *name;
    const QString &value;
    int limit;
};

// Walks texts in the order given, so when several are too long only the first is reported.
QString firstOverlong(std::initializer_list<Text> texts, int *length)
{
    for (const Text &t : texts) {
        // size() counts UTF-16 units; a text exactly at its limit fits: 50 units pass a limit of
        // 50, 51 are reported.
        if (t.value.size() <= t.limit)
            continue;
        // Written only when a text is too long; otherwise *length keeps whatever it held.
        if (length)
            *length = t.limit;
        return QString::fromLatin1(t.name);
    }
    return QString();
}

} // namespace

QString Overlong(const DomainRow &row, int *length)
{
    return firstOverlong({{"DOMAINS.NAME", row.NAME, DomainName},
                          {"DOMAINS.DESCRIPTION", row.DESCRIPTION, DomainDescription}},
                         length);
}

QString Overlong(const DeviceRow &row, int *length)
{
    // NAME_SHORT is checked before NAME, so a row with both too long reports DEVICE.NAME_SHORT.
    return firstOverlong({{"DEVICE.NAME_SHORT", row.NAME_SHORT, DeviceName},
                          {"DEVICE.FACTORY_NUMB", row.FACTORY_NUMB, DeviceSerial},
                          {"DEVICE.DESCRIPTION", row.DESCRIPTION, DeviceDescription},
                          {"DEVICE.NAME", row.NAME, DeviceTypeName}},
                         length);
}

QString Overlong(const ChannelRow &row, int *length)
{
    return firstOverlong({{"CHANNELS.NAME", row.NAME, ChannelName},
                          {"CHANNELS.NAME_SHORT", row.NAME_SHORT, ChannelFactoryName},
                          {"CHANNELS.FACTORY_NUMB", row.FACTORY_NUMB, ChannelSerial},
                          {"CHANNELS.MEASURE_TYPE", row.MEASURE_TYPE, ChannelType},
                          {"CHANNELS.MEASURE_UNIT", row.MEASURE_UNIT, ChannelUnit},
                          {"CHANNELS.MEASURE_UNIT_DSCR", row.MEASURE_UNIT_DSCR, ChannelQuantity},
                          {"CHANNELS.DESCRIPTION", row.DESCRIPTION, ChannelDescription}},
                         length);
}

} // namespace TreeColumns

/*
 * Two fixed queries for the report form's pick lists, run through the given ISqlRunner, which
 * returns all rows at once.
 */
#include "ReportLists.h"

namespace ReportLists {

ReportTable Devices(ISqlRunner &runner)
{
    return runner.Run(QStringLiteral(
        "SELECT DOMAINS.NAME, DEVICE.NAME_SHORT, DEVICE.LAST_ACTIVE, DEVICE.DESCRIPTION, COM_DOMAIN, RS_ADDRESS, "
        "FACTORY_ID, DOMAINS.DOMAIN_IDX, DEVICE.DEVICE_IDX FROM DEVICE INNER JOIN DOMAINS ON "
        "DEVICE.DOMAIN_ID=DOMAINS.DOMAIN_IDX ORDER BY DOMAINS.NAME, DEVICE.NAME_SHORT DESC"));
}

ReportTable ChannelsOfDevice(ISqlRunner &runner, int deviceId)
{
    // deviceId is bound as a value rather than written into the text; DISTINCT drops repeated
    // identical rows.
    return runner.Run(QStringLiteral("SELECT DISTINCT DEV_CHANNEL, CHANNEL_IDX, NAME FROM CHANNELS "
                                     "WHERE DEVICE_ID=? ORDER BY DEV_CHANNEL, CHANNEL_IDX"),
                      {deviceId});
}

} // namespace ReportLists

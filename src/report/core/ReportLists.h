#pragma once

#include "ISqlRunner.h"

// The report form's pick lists, read through the report's runner (bound
// values, all rows at once). Throw ReportError.
namespace ReportLists {

// Every device with its domain, ordered by domain name, then short name
// descending. Columns: DOMAINS.NAME, NAME_SHORT, LAST_ACTIVE, DESCRIPTION
// (the grid shows these four), COM_DOMAIN, RS_ADDRESS, FACTORY_ID,
// DOMAIN_IDX, DEVICE_IDX.
ReportTable Devices(ISqlRunner &runner);

// The channels of device deviceId, by DEV_CHANNEL then CHANNEL_IDX.
// Columns: DEV_CHANNEL, CHANNEL_IDX, NAME.
ReportTable ChannelsOfDevice(ISqlRunner &runner, int deviceId);

} // namespace ReportLists

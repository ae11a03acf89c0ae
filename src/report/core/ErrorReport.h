#pragma once

#include "ReportEngine.h"

class ReportFilters;

// The built-in error report: the episodes of the chosen device's checked
// channels that overlap the period (begun by its end, and ended at its start
// or later or open still), with the device's header fields in every row.
// Columns: ERR_START, ERR_END, DSCR, DOM_NAME, DOM_DSCR, DEV_NAME,
// DEV_SHORTNAME, DEV_DSCR, FACTORY_NUMB, DEV_CHANNEL, CH_NAME, RS_ADDRESS,
// COM_DOMAIN, LAST_ACTIVE, DEVICE_IDX. Values are bound, never spliced.
ReportTable QueryErrorEpisodes(ISqlRunner &runner, int deviceId, const ReportFilters &filters);

// The error report template (dataset frxDS) filled with those rows; the
// variables StartReportTime and EndReportTime carry the period (date, one
// blank, time). The rows are in Data["FRXDS"]; none means no report.
// stopped: as PrepareReport's.
PreparedReport PrepareErrorReport(const ReportTemplate &tpl, ISqlRunner &runner, int deviceId,
                                  const ReportFilters &filters, const std::function<bool()> &stopped = {});

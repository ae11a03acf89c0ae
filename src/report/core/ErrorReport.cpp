/*
 * Fetches the error episodes of one device's checked channels that overlap a report period, and
 * fills the error report template with them. QueryErrorEpisodes builds its values in the order of
 * the SQL markers: first the device id, then one value per checked channel id for the condition
 * that BoundChannelCondition puts in place of %1, then the period's end and its start.
 * PrepareErrorReport sets the two period variables and hands the rows to PrepareReport as dataset
 * FRXDS.
 */
#include "ErrorReport.h"

#include "ReportFilters.h"

ReportTable QueryErrorEpisodes(ISqlRunner &runner, int deviceId, const ReportFilters &filters)
{
    QVariantList params{deviceId};
    for (int id : filters.CheckedChannelIds)
        params << id;
    // An episode belongs to the period when it overlaps it: it began by the
    // period's end and ended at its start or later, or is open still.
    params << filters.To << filters.From;
    return runner.Run(
        QStringLiteral(
            "SELECT ERR_START, ERR_END, ERR_CODES.DESCRIPTION AS DSCR, DOMAINS.NAME AS DOM_NAME, "
            "DOMAINS.DESCRIPTION AS DOM_DSCR, DEVICE.NAME AS DEV_NAME, DEVICE.NAME_SHORT AS DEV_SHORTNAME, "
            "DEVICE.DESCRIPTION AS DEV_DSCR, DEVICE.FACTORY_NUMB, CHANNELS.DEV_CHANNEL, "
            "CHANNELS.NAME_SHORT AS CH_NAME, DEVICE.RS_ADDRESS, DEVICE.COM_DOMAIN, DEVICE.LAST_ACTIVE, "
            "DEVICE.DEVICE_IDX FROM CHANNELS INNER JOIN DEVICE ON (CHANNELS.DEVICE_ID=DEVICE.DEVICE_IDX) "
            "INNER JOIN DOMAINS ON (DEVICE.DOMAIN_ID=DOMAINS.DOMAIN_IDX) "
            "INNER JOIN ERRORS_LOG ON (ERRORS_LOG.CHANNEL_ID=CHANNELS.CHANNEL_IDX) "
            "INNER JOIN ERR_CODES ON (ERRORS_LOG.ERR_CODE_ID=ERR_CODES.ERR_CODE) "
            "WHERE (DEVICE.DEVICE_IDX = ?) AND %1 AND (ERR_START <= ? AND (ERR_END >= ? OR ERR_END IS NULL)) "
            "ORDER BY ERR_START ASC")
            .arg(filters.BoundChannelCondition(QStringLiteral("CHANNELS.CHANNEL_IDX"))),
        params);
}

PreparedReport PrepareErrorReport(const ReportTemplate &tpl, ISqlRunner &runner, int deviceId,
                                  const ReportFilters &filters, const std::function<bool()> &stopped)
{
    ReportVariables vars;
    vars.Set(QStringLiteral("StartReportTime"), ReportPeriodText(filters.From, 1, filters.DateLocale));
    vars.Set(QStringLiteral("EndReportTime"), ReportPeriodText(filters.To, 1, filters.DateLocale));
    // The query runs while the arguments are evaluated, before PrepareReport starts, so stopped
    // cannot interrupt the query itself.
    return PrepareReport(tpl, vars, runner, {{QStringLiteral("FRXDS"), QueryErrorEpisodes(runner, deviceId, filters)}},
                         stopped);
}

/*
 * Holds the template variables as an ordered list of name and value pairs matched by name without
 * regard to case, turns a value into the text SQL and templates receive, and fills the standard
 * set from the report filters and the form's context. SetReportVariables calls Set in a fixed
 * order, so Names lists the variables in that order. Setting a name that is already present
 * replaces its value in place and keeps its first position and spelling.
 */
#include "ReportVariables.h"

#include "DisplayFormat.h"
#include "ReportFilters.h"
#include "chart/ChartFiles.h"

#include <QLocale>

// Linear search on purpose: a name that differs only in case updates the existing entry. For
// example, Set("tabl", 1) after Set("Tabl", 0) changes the value, and Names still returns "Tabl".
void ReportVariables::Set(const QString &name, const QVariant &value)
{
    for (auto &item : m_items) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item.second = value;
            return;
        }
    }
    m_items.append({name, value});
}

bool ReportVariables::Contains(const QString &name) const
{
    for (const auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QVariant ReportVariables::Value(const QString &name) const
{
    for (const auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    // An absent name yields an invalid QVariant, which TemplateExpander::Format writes as empty
    // text.
    return {};
}

QStringList ReportVariables::Names() const
{
    QStringList names;
    for (const auto &item : m_items)
        names << item.first;
    return names;
}

QString ReportVariables::Text(const QVariant &value)
{
    // QString::number ignores the locale, so the decimal point is '.' whatever the report
    // language. A float keeps 7 significant digits and a double 15, so 0.1f gives "0.1" rather
    // than its double expansion.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Float:
        return QString::number(value.toFloat(), 'g', 7);
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

QString ReportPeriodText(const QDateTime &time, int blanks, const QLocale &locale)
{
    return DisplayFormat::DateTime(time, locale, blanks);
}

void SetReportVariables(ReportVariables &vars, const ReportFilters &filters, const ReportContext &context)
{
    vars.Set(QStringLiteral("Tabl"), 0);
    vars.Set(QStringLiteral("_DB_Path"), context.DatabasePath);
    vars.Set(QStringLiteral("_DB_UserName"), context.DatabaseUser);
    vars.Set(QStringLiteral("_DB_UserPwd"), QString());
    vars.Set(QStringLiteral("_CSQLsub"), filters.ChannelFilter);
    vars.Set(QStringLiteral("_DSQLsub"), filters.LogPeriodFilter);
    vars.Set(QStringLiteral("_DSQLError"), filters.ErrorPeriodFilter);
    vars.Set(QStringLiteral("_DID"), QString::number(context.SelectedDeviceId));
    // The file name is folder, domain id and device id. For example, folder "C:/s/", domain 3 and
    // device 12 give "C:/s/SetChart_3_12.ini", which is why the folder must end with a slash.
    const ChartFiles::LeftAxisRange axis = ChartFiles::ReadLeftAxisFile(QStringLiteral("%1SetChart_%2_%3.ini")
                                                                        .arg(context.ChartSettingsFolder)
                                                                        .arg(context.SelectedDomainId)
                                                                        .arg(context.SelectedDeviceId));
    vars.Set(QStringLiteral("_Chart_LeftAxis_Auto"), axis.Automatic());
    // _End and _Start are set only when the file opened. Otherwise they stay absent, or keep what
    // an earlier call on the same vars set. They are stored as float, so Text writes them with 7
    // digits.
    if (axis.Opened) {
        vars.Set(QStringLiteral("_End"), float(axis.Maximum));
        vars.Set(QStringLiteral("_Start"), float(axis.Minimum));
    }
    vars.Set(QStringLiteral("_sCh"), filters.ChannelIdList);
    vars.Set(QStringLiteral("_slC_num"), filters.CheckedPositionsText());
    // The value 2 asks for two blanks between date and time.
    vars.Set(QStringLiteral("_StartReportTime"), ReportPeriodText(filters.From, 2, filters.DateLocale));
    vars.Set(QStringLiteral("_EndReportTime"), ReportPeriodText(filters.To, 2, filters.DateLocale));
}

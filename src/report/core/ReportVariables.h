#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

class ReportFilters;

// The named values a template sees, in the order they were first set. Types
// are those of the values: int, QString, bool, float.
class ReportVariables
{
public:
    // Sets a variable, adding it at the end when new.
    void Set(const QString &name, const QVariant &value);
    bool Contains(const QString &name) const;
    QVariant Value(const QString &name) const;
    QStringList Names() const;

    // A value as SQL or display text: numbers in C form, booleans "1"/"0".
    static QString Text(const QVariant &value);

private:
    QList<QPair<QString, QVariant>> m_items;
};

// What the report form knows besides the filters.
struct ReportContext
{
    QString DatabasePath;
    QString DatabaseUser;
    int SelectedDeviceId = 0;
    int SelectedDomainId = 0;
    QString ChartSettingsFolder;  // ends with a slash
};

// Sets the template variables in their fixed order. The password variable
// _DB_UserPwd exists for old templates but is always empty: no credential
// reaches a template.
void SetReportVariables(ReportVariables &vars, const ReportFilters &filters, const ReportContext &context);

// "date  time" (two blanks) for _StartReportTime/_EndReportTime, and the
// one-blank form of the error report's period.
QString ReportPeriodText(const QDateTime &time, int blanks, const QLocale &locale);

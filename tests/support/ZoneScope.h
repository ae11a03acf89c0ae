#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// The local time zone (TZ) set for a scope, and what it was put back after,
// glibc told both times.
class ZoneScope
{
public:
    explicit ZoneScope(const char *zone) : m_zone(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    QByteArray m_zone;
    bool m_had;
};

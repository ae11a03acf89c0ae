#pragma once

#include <QString>

// The alarm e-mail's user name and password go over plain TCP when neither
// SSL nor STARTTLS is asked for ([AlarmEmail] of Settings.ini). Nothing stops
// it (some plants run a relay on their own network), but the operator is told:
// on the e-mail page of the settings and once per run in the log.
namespace SmtpCleartext {

// True when a password is set and would be sent without TLS.
bool Applies(const QString &password, bool ssl, bool startTls);

// What the e-mail page says then.
QString Warning();

// Writes one log line, once per run, when the settings file's [AlarmEmail]
// would send its password in clear; true when it does.
bool LogIfApplies(const QString &settingsFile);

} // namespace SmtpCleartext

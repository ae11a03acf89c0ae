/*
 * Decides from the [AlarmEmail] settings whether the SMTP password would travel without TLS, gives
 * the settings page its warning text, and logs the case at most once per process.
 */
#include "SmtpCleartext.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"

#include <atomic>

namespace SmtpCleartext {

bool Applies(const QString &password, bool ssl, bool startTls)
{
    return !password.isEmpty() && !ssl && !startTls;
}

QString Warning()
{
    return LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgSmtpCleartext"),
                    QStringLiteral("Без SSL пароль и имя пользователя передаются по сети открытым текстом."));
}

bool LogIfApplies(const QString &settingsFile)
{
    const QString section = QStringLiteral("AlarmEmail");
    const IniFile ini(settingsFile);
    if (!Applies(ini.readString(section, QStringLiteral("Password")), ini.readBool(section, QStringLiteral("SSL")),
                 ini.readBool(section, QStringLiteral("StartTLS"))))
        return false;
    // exchange returns the old value, so only the first call that finds the case writes the line,
    // even when calls come from several threads; later calls still return true.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        AppLog::WriteAlways(QStringLiteral("Alarm e-mail: SSL=0 and StartTLS=0, so the SMTP user name and password "
                                           "to %1 go over the network in clear text")
                                .arg(ini.readString(section, QStringLiteral("SMTP"))));
    return true;
}

} // namespace SmtpCleartext

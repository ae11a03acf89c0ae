/*
 * Turns proxy and server settings into the ordered list of FtpLoginStep commands that
 * FtpControlConnection::Open plays on the proxy's control connection. Build picks the fixed
 * pattern of proxy.Type or, for CustomProxy, has expandCustom fill in a ";"-separated script. step
 * marks each finished line as USER, PASS or Other, and Open uses that to judge each reply. Every
 * value is checked for control characters before any line is built.
 */
#include "FtpProxyLogin.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace {

// True on any C0 control character or DEL; Build refuses such values, since a CR or LF would end
// the command early.
bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

FtpLoginStep step(const QString &line)
{
    FtpLoginStep s;
    s.Line = line.toUtf8();
    // Matched case-insensitively, so "user x" counts as USER; a bare "PASS" (empty password) is
    // still a Pass step, while SITE, OPEN and anything else stays Other.
    if (line.startsWith(QLatin1String("USER "), Qt::CaseInsensitive))
        s.StepKind = FtpLoginStep::User;
    else if (line.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive) || line.compare(QLatin1String("PASS"), Qt::CaseInsensitive) == 0)
        s.StepKind = FtpLoginStep::Pass;
    return s;
}

// The custom dialogue: false on a placeholder it does not know.
bool expandCustom(const QString &script, const QHash<QChar, QString> &values, bool proxyLogin,
                  QList<FtpLoginStep> &steps, QString *error)
{
    for (const QString &command : script.split(QLatin1Char(';'))) {
        const QString trimmed = command.trimmed();
        if (trimmed.isEmpty())
            continue;
        QString line;
        bool usesProxy = false;
        for (qsizetype i = 0; i < trimmed.size(); ++i) {
            const QChar c = trimmed.at(i);
            if (c != QLatin1Char('%')) {
                line += c;
                continue;
            }
            // A "%" at the very end has no name and reads as QChar(), which values never holds, so
            // it fails as an unknown placeholder; ++i skips the name in every case.
            const QChar name = i + 1 < trimmed.size() ? trimmed.at(i + 1) : QChar();
            ++i;
            if (name == QLatin1Char('%')) {
                line += name;
            } else if (values.contains(name)) {
                usesProxy = usesProxy || name == QLatin1Char('s') || name == QLatin1Char('w');
                line += values.value(name);
            } else {
                if (error)
                    *error = QStringLiteral("the custom proxy login has an unknown placeholder in \"%1\"").arg(trimmed);
                return false;
            }
        }
        if (usesProxy && !proxyLogin)
            continue;
        steps << step(line);
    }
    if (steps.isEmpty()) {
        if (error)
            *error = QStringLiteral("the custom proxy login has no command");
        return false;
    }
    return true;
}

} // namespace

QString FtpLoginStep::Shown() const
{
    // The whole PASS line is replaced by "PASS", so the password never reaches a log or message.
    return StepKind == Pass ? QStringLiteral("PASS") : QString::fromUtf8(Line);
}

QString FtpProxyLogin::DefaultCustomLogin()
{
    return QStringLiteral("USER %s;PASS %w;USER %u@%h:%o;PASS %p");
}

bool FtpProxyLogin::Build(const ProxySettings &proxy, const FtpSettings &server, QList<FtpLoginStep> &steps,
                          QString *error)
{
    steps.clear();
    if (!proxy.IsFtpProxy()) {
        if (error)
            *error = QStringLiteral("proxy scheme %1 has no FTP login dialogue").arg(ProxySettings::SchemeName(proxy.Type));
        return false;
    }
    // Without a login, both user and password fall back to anonymous values and FTP_Password is
    // not used.
    const QString user = server.FTP_Login.isEmpty() ? QStringLiteral("anonymous") : server.FTP_Login;
    const QString pass = server.FTP_Login.isEmpty() ? QStringLiteral("anonymous@") : server.FTP_Password;
    const QString host = server.FTP_IP.trimmed();
    const QString pu = proxy.UserName;
    const QString pp = proxy.Password;
    // A line break in any of them would add a command of its own.
    for (const QString *value : {&user, &pass, &host, &pu, &pp, &proxy.CustomLogin}) {
        if (hasControl(*value)) {
            if (error)
                *error = QStringLiteral("a login value of the proxy or the server holds control characters");
            return false;
        }
    }
    if (host.isEmpty()) {
        if (error)
            *error = QStringLiteral("no valid server host");
        return false;
    }
    // A host with ":" is bracketed so the port can follow: "fe80::1" with port 2121 gives
    // "[fe80::1]:2121", and with port 21 just "[fe80::1]".
    const QString bracketed = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString hp = server.FTP_Port == 21 ? bracketed : bracketed + QLatin1Char(':') + QString::number(server.FTP_Port);
    const bool proxyLogin = !pu.isEmpty();
    auto loginToProxy = [&] {
        if (proxyLogin)
            steps << step(QStringLiteral("USER ") + pu) << step(QStringLiteral("PASS ") + pp);
    };

    switch (proxy.Type) {
    case ProxySettings::UserSite:
        loginToProxy();
        steps << step(QStringLiteral("USER %1@%2").arg(user, hp)) << step(QStringLiteral("PASS ") + pass);
        break;
    case ProxySettings::Site:
    case ProxySettings::Open:
        loginToProxy();
        steps << step((proxy.Type == ProxySettings::Site ? QStringLiteral("SITE ") : QStringLiteral("OPEN ")) + hp)
              << step(QStringLiteral("USER ") + user) << step(QStringLiteral("PASS ") + pass);
        break;
    case ProxySettings::UserPass:
        // This scheme and the two below carry the proxy credentials inside the server's own USER
        // and PASS lines, so pu and pp are put in even when empty.
        steps << step(QStringLiteral("USER %1@%2@%3").arg(user, pu, hp)) << step(QStringLiteral("PASS %1@%2").arg(pass, pp));
        break;
    case ProxySettings::Transparent:
        loginToProxy();
        steps << step(QStringLiteral("USER ") + user) << step(QStringLiteral("PASS ") + pass);
        break;
    case ProxySettings::UserHostFireWallID:
        steps << step(QStringLiteral("USER %1@%2 %3").arg(user, hp, pu)) << step(QStringLiteral("PASS %1 %2").arg(pass, pp));
        break;
    case ProxySettings::NovellBorder:
        steps << step(QStringLiteral("USER %1$%2$%3").arg(pu, user, hp)) << step(QStringLiteral("PASS %1$%2").arg(pp, pass));
        break;
    case ProxySettings::CustomProxy: {
        const QHash<QChar, QString> values{{QLatin1Char('u'), user}, {QLatin1Char('p'), pass},
                                           {QLatin1Char('h'), bracketed}, {QLatin1Char('o'), QString::number(server.FTP_Port)},
                                           {QLatin1Char('s'), pu}, {QLatin1Char('w'), pp}};
        // A CustomLogin of only blanks counts as empty, and the default script is used.
        const QString script = proxy.CustomLogin.trimmed().isEmpty() ? DefaultCustomLogin() : proxy.CustomLogin;
        if (!expandCustom(script, values, proxyLogin, steps, error)) {
            // Clears any steps already added, so a failure leaves steps empty.
            steps.clear();
            return false;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

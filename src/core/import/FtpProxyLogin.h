#pragma once

#include "FtpSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One command of a login dialogue with an FTP proxy.
struct FtpLoginStep
{
    enum Kind { User, Pass, Other };
    Kind StepKind = Other;
    QByteArray Line; // without CR LF
    // What a log or a message may show of it (a password never).
    QString Shown() const;
    bool operator==(const FtpLoginStep &) const = default;
};

// The login dialogues of the FTP-proxy schemes, as FTP clients hold them
// with such proxies ("hp" is the server's host, with ":port" when the port
// is not 21; pu/pp the proxy's user and password, u/p the device's login;
// "[proxy login]" is USER pu, PASS pp, sent only when pu is set):
//
//   UserSite            [proxy login] USER u@hp, PASS p
//   Site                [proxy login] SITE hp, USER u, PASS p
//   Open                [proxy login] OPEN hp, USER u, PASS p
//   UserPass            USER u@pu@hp, PASS p@pp
//   Transparent         [proxy login] USER u, PASS p (the proxy knows the server)
//   UserHostFireWallID  USER u@hp pu, PASS p pp
//   NovellBorder        USER pu$u$hp, PASS pp$p
//   CustomProxy         the commands of [Proxy] CustomLogin, separated by ";",
//                       with %u %p (login), %h %o (server host and port),
//                       %s %w (proxy user and password) and %% for "%"; a
//                       command with %s or %w is left out when no proxy user
//                       is set. Empty: "USER %s;PASS %w;USER %u@%h:%o;PASS %p".
//
// Every dialogue goes to the proxy's host and port. A PASS right after a
// USER that logged in already (230) is not sent. No login: "anonymous".
namespace FtpProxyLogin {

// The dialogue of proxy.Type for the server; false, with error set, when
// the scheme is no FTP-proxy scheme, a value would break a command (a line
// break or other control character) or the custom dialogue cannot be read.
bool Build(const ProxySettings &proxy, const FtpSettings &server, QList<FtpLoginStep> &steps, QString *error);

// The custom dialogue used when [Proxy] CustomLogin is empty.
QString DefaultCustomLogin();

} // namespace FtpProxyLogin

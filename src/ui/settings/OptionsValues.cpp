/*
 * Reads and writes the settings dialog's own part of Settings.ini through IniFile, one key per
 * field of OptionsValues. load starts from a default-constructed OptionsValues, so a key missing
 * from the file takes the member initializer's value, and it clamps each number into the range the
 * dialog's field allows. [RestoreDB] is read through MainSettings, so the main window and the
 * dialog share one reading and one set of defaults. save writes every field but StartTLS back
 * without clamping; the three multi-line e-mail texts go through EscapeLines on the way out and
 * UnescapeLines on the way in.
 */
#include "OptionsValues.h"

#include "IniFile.h"
#include "MainSettings.h"

#include <algorithm>

namespace {
// Section names of Settings.ini; [RestoreDB] is written here but read through MainSettings.
const QString kProxy = QStringLiteral("Proxy");
const QString kMain = QStringLiteral("Main");
const QString kMonitor = QStringLiteral("Monitor");
const QString kEmail = QStringLiteral("AlarmEmail");
const QString kSms = QStringLiteral("AlarmSMS");
const QString kRestore = QStringLiteral("RestoreDB");

// Every call passes lo <= hi, as std::clamp requires.
int bounded(int value, int lo, int hi)
{
    return std::clamp(value, lo, hi);
}
} // namespace

const QStringList &OptionsValues::ProxyTypes()
{
    // The order is fixed: ProxyType is stored as an index into this list, and the dialog's combo
    // box is filled from it, so index 0 ("None") is the entry that turns the proxy fields off.
    static const QStringList types = {
        QStringLiteral("None"),        QStringLiteral("UserSite"),           QStringLiteral("Site"),
        QStringLiteral("Open"),        QStringLiteral("UserPass"),           QStringLiteral("Transparent"),
        QStringLiteral("UserHostFireWallID"), QStringLiteral("NovellBorder"), QStringLiteral("HttpProxyWithFtp"),
        QStringLiteral("CustomProxy")};
    return types;
}

// Worked case: two blanks, "a", a line feed, "b", one blank become "\s\sa\nb\s" with the "\n" as
// two characters; a backslash in the text doubles first, so "\n" typed literally comes back as
// itself.
QString OptionsValues::EscapeLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    // Ini values lose their outer blanks: those are written as "\s".
    int lead = 0;
    while (lead < out.size() && out.at(lead) == QLatin1Char(' '))
        ++lead;
    int trail = 0;
    // The trailing count stops at the blanks already counted as leading, so an all-blank text of
    // three blanks gives lead 3, trail 0 and "\s\s\s", each blank written once.
    while (trail < out.size() - lead && out.at(out.size() - 1 - trail) == QLatin1Char(' '))
        ++trail;
    return QStringLiteral("\\s").repeated(lead) + out.mid(lead, out.size() - lead - trail) +
           QStringLiteral("\\s").repeated(trail);
}

QString OptionsValues::UnescapeLines(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash as the last character, or before any letter but \, n, r, s, is copied as it
        // stands: "\x" stays "\x".
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('\\') || next == QLatin1Char('n') || next == QLatin1Char('r') ||
                next == QLatin1Char('s')) {
                out += next == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                       : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                       : next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                                                  : next;
                // Skips the escaped character so "\\n" reads as a backslash then "n", not as a
                // line feed.
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void OptionsValues::load(const IniFile &ini)
{
    // The defaults each key falls back to, taken from the member initializers.
    const OptionsValues def;
    ProxyType = ini.readInteger(kProxy, QStringLiteral("Type"), def.ProxyType);
    // A stored index outside the list (10, or -1) falls back to the default 0.
    if (ProxyType < 0 || ProxyType >= ProxyTypes().size())
        ProxyType = def.ProxyType;
    ProxyHost = ini.readString(kProxy, QStringLiteral("Host"), def.ProxyHost);
    // Ports are clamped to 0..65535: a stored 70000 reads as 65535.
    ProxyPort = bounded(ini.readInteger(kProxy, QStringLiteral("Port"), def.ProxyPort), 0, 65535);
    ProxyUserName = ini.readString(kProxy, QStringLiteral("UserName"), def.ProxyUserName);
    ProxyPassword = ini.readString(kProxy, QStringLiteral("Password"), def.ProxyPassword);
    // Time-outs have no upper bound here, only a floor: -5 reads as 0.
    ProxyTransferTimeout = std::max(0, ini.readInteger(kProxy, QStringLiteral("TransferTimeout"), def.ProxyTransferTimeout));
    ProxyReadTimeout = std::max(0, ini.readInteger(kProxy, QStringLiteral("ReadTimeout"), def.ProxyReadTimeout));
    ProxyConnectTimeout = std::max(0, ini.readInteger(kProxy, QStringLiteral("ConnectTimeout"), def.ProxyConnectTimeout));

    AutoStart = ini.readBool(kMain, QStringLiteral("AutoStart"), def.AutoStart);
    AutoRefresh = ini.readBool(kMonitor, QStringLiteral("AutoRefresh"), def.AutoRefresh);

    SMTP = ini.readString(kEmail, QStringLiteral("SMTP"), def.SMTP);
    EmailPort = bounded(ini.readInteger(kEmail, QStringLiteral("Port"), def.EmailPort), 0, 65535);
    EmailUserName = ini.readString(kEmail, QStringLiteral("UserName"), def.EmailUserName);
    EmailPassword = ini.readString(kEmail, QStringLiteral("Password"), def.EmailPassword);
    EmailSender = ini.readString(kEmail, QStringLiteral("EmailSender"), def.EmailSender);
    EmailRecipient = UnescapeLines(ini.readString(kEmail, QStringLiteral("EmailRecipient"), def.EmailRecipient));
    EmailSubjects = UnescapeLines(ini.readString(kEmail, QStringLiteral("EmailSubjects"), def.EmailSubjects));
    EmailLetter = UnescapeLines(ini.readString(kEmail, QStringLiteral("EmailLetter"), def.EmailLetter));
    SSL = ini.readBool(kEmail, QStringLiteral("SSL"), def.SSL);
    StartTLS = ini.readBool(kEmail, QStringLiteral("StartTLS"), def.StartTLS);

    SmsPort = ini.readString(kSms, QStringLiteral("AddressCOMport"), def.SmsPort);
    // The SMS time-out is at least 1 ms: a stored 0 reads as 1.
    SmsTimeOut = bounded(ini.readInteger(kSms, QStringLiteral("TimeOut"), def.SmsTimeOut), 1, MaxSmsTimeOut);

    // The main window reads these keys too: one reading, one set of defaults.
    MainSettings ms;
    ms.load(ini);
    RestorePointOnStart = ms.RestorePointOnStart;
    // The copy period and count are clamped to the dialog's ranges: a stored 5000 hours reads as
    // 1000, 200 copies as 100.
    PeriodReservationDB = bounded(ms.PeriodReservationDB, 0, MaxCopyPeriodHours);
    CountCopiesReservationDB = bounded(ms.CountCopiesReservationDB, 0, MaxCopyCount);
}

void OptionsValues::save(IniFile &ini) const
{
    // Values are written as they stand; the dialog's field ranges are what keep them inside what
    // load accepts.
    ini.writeInteger(kProxy, QStringLiteral("Type"), ProxyType);
    ini.writeString(kProxy, QStringLiteral("Host"), ProxyHost);
    ini.writeInteger(kProxy, QStringLiteral("Port"), ProxyPort);
    ini.writeString(kProxy, QStringLiteral("UserName"), ProxyUserName);
    ini.writeString(kProxy, QStringLiteral("Password"), ProxyPassword);
    ini.writeInteger(kProxy, QStringLiteral("TransferTimeout"), ProxyTransferTimeout);
    ini.writeInteger(kProxy, QStringLiteral("ReadTimeout"), ProxyReadTimeout);
    ini.writeInteger(kProxy, QStringLiteral("ConnectTimeout"), ProxyConnectTimeout);

    ini.writeBool(kMain, QStringLiteral("AutoStart"), AutoStart);
    ini.writeBool(kMonitor, QStringLiteral("AutoRefresh"), AutoRefresh);

    ini.writeString(kEmail, QStringLiteral("SMTP"), SMTP);
    ini.writeInteger(kEmail, QStringLiteral("Port"), EmailPort);
    ini.writeString(kEmail, QStringLiteral("UserName"), EmailUserName);
    ini.writeString(kEmail, QStringLiteral("Password"), EmailPassword);
    ini.writeString(kEmail, QStringLiteral("EmailSender"), EmailSender);
    // Escaped so a multi-line recipient list, subject or letter fits one ini value and survives
    // outer blanks.
    ini.writeString(kEmail, QStringLiteral("EmailRecipient"), EscapeLines(EmailRecipient));
    ini.writeString(kEmail, QStringLiteral("EmailSubjects"), EscapeLines(EmailSubjects));
    ini.writeString(kEmail, QStringLiteral("EmailLetter"), EscapeLines(EmailLetter));
    ini.writeBool(kEmail, QStringLiteral("SSL"), SSL);

    ini.writeString(kSms, QStringLiteral("AddressCOMport"), SmsPort);
    ini.writeInteger(kSms, QStringLiteral("TimeOut"), SmsTimeOut);

    ini.writeBool(kRestore, QStringLiteral("RestorePointOnStart"), RestorePointOnStart);
    ini.writeInteger(kRestore, QStringLiteral("PeriodReservationDB"), PeriodReservationDB);
    ini.writeInteger(kRestore, QStringLiteral("CountCopiesReservationDB"), CountCopiesReservationDB);
}

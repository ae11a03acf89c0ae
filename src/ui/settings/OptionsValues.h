#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// The keys of Settings.ini that the settings dialog reads and writes itself
// (beside GlobalOptions, which the main window saves): [Proxy], [Main]
// AutoStart, [Monitor] AutoRefresh, [AlarmEmail], [AlarmSMS] and
// [RestoreDB]. No widgets: the dialog fills its controls from here and
// back, and the tests drive it headless.
struct OptionsValues
{
    // [Proxy], read by the FTP import.
    int ProxyType = 0;           // index into ProxyTypes()
    QString ProxyHost;
    int ProxyPort = 3128;
    QString ProxyUserName;
    QString ProxyPassword;
    int ProxyReadTimeout = 1000;
    int ProxyTransferTimeout = 1000;
    int ProxyConnectTimeout = 1000;

    bool AutoStart = false;      // [Main]
    bool AutoRefresh = false;    // [Monitor]: client mode

    // [AlarmEmail], read by the alarm e-mail sender; the last three hold the
    // test message and are read back only by the dialog.
    QString SMTP;
    int EmailPort = 25;
    QString EmailSender;
    QString EmailUserName;
    QString EmailPassword;
    bool SSL = false;
    bool StartTLS = false;       // set in the file only; read to warn of a clear-text password
    QString EmailRecipient;
    QString EmailSubjects;
    QString EmailLetter;

    // [AlarmSMS], read by the SMS sender.
    QString SmsPort;             // AddressCOMport, "COMn"
    int SmsTimeOut = 100;        // ms

    // [RestoreDB]; the defaults are those the main window reads with.
    bool RestorePointOnStart = true;
    int PeriodReservationDB = 24;
    int CountCopiesReservationDB = 5;

    // Ranges of the dialog's fields.
    static constexpr int MaxCopyPeriodHours = 1000;
    static constexpr int MaxCopyCount = 100;
    static constexpr int MaxSmsTimeOut = 2147483647;

    static const QStringList &ProxyTypes();

    void load(const IniFile &ini);
    void save(IniFile &ini) const;

    bool operator==(const OptionsValues &) const = default;

    // A multi-line text as one ini value: "\" -> "\\", line feed -> "\n",
    // carriage return -> "\r", blanks at either end -> "\s"; Unescape
    // turns it back (a lone "\" before any other character stays as it is).
    static QString EscapeLines(const QString &text);
    static QString UnescapeLines(const QString &value);
};

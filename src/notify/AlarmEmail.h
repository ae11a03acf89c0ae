#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The alarm e-mail: the account of section AlarmEmail and the message as it
// goes over the wire.
namespace AlarmEmail {

struct Settings
{
    QString SMTP;           // server host
    int Port = 25;
    QString UserName;       // authentication only when not empty
    QString Password;
    QString EmailSender;    // sender address
    bool SSL = false;       // TLS from the first byte (smtps)
    bool StartTLS = false;  // plain connection that must switch to TLS (STARTTLS)
    QString CAFile;         // certificates to trust instead of the system's
};

// Section AlarmEmail of the settings file, read now.
Settings ReadSettings(const QString &settingsFile);

struct Message
{
    QString Sender;          // envelope sender
    QStringList Recipients;  // envelope recipients: the usable addresses
    QStringList Unusable;    // recipients as written that cannot be sent to
    QByteArray Data;         // headers and body, CRLF line ends
    QString MessageId;       // the Message-ID header's id, without its angle brackets
};

// One recipient as a mail program reads it: "Name <addr>", "\"Name\" <addr>"
// or a bare address.
struct Recipient
{
    QString Name;     // display name, empty when none
    QString Address;  // what goes into the envelope
};

// Recipients text split on "," and ";" (not inside quotes or angle
// brackets), trimmed, empty ones left out. What is not a usable address
// (no "@", blanks or control characters in it, text after the ">") goes to
// unusable as written, so one bad entry never stops the others.
QList<Recipient> ParseRecipients(const QString &text, QStringList *unusable = nullptr);

// Whether address can go into the envelope as it stands: one "@" with text
// on both sides and nothing that would break the SMTP command or a header.
bool UsableAddress(const QString &address);

// RFC 2047 encoded words (Q encoding) of text: windows-1251 when every
// character has a Windows-1251 byte, else utf-8. Each word holds at most 75
// characters and whole characters only.
QStringList EncodeHeaderQWords(const QString &text);
// The words joined for a header: a line break and a blank between words.
QString EncodeHeaderQ(const QString &text);

// Whether Windows-1251 can carry text unchanged.
bool FitsCp1251(const QString &text);

// The plain-text message: body lines joined by CRLF, in Windows-1251 (UTF-8
// when the body holds characters Windows-1251 lacks), base64 encoded.
// messageId, when not empty, is the Message-ID's left part, or the whole id
// when it holds an "@" (kept when the same alarm is composed again for
// another attempt: Message.MessageId of the first).
Message Compose(const Settings &settings, const QString &recipients, const QString &subject,
                const QStringList &body, const QDateTime &date = QDateTime::currentDateTime(),
                const QString &messageId = QString());

} // namespace AlarmEmail

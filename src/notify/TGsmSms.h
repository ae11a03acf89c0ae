#pragma once

#include "TComPort.h"

#include <QString>
#include <QStringList>

// One SMS to send: a phone number, its text and a spare text nobody uses.
struct TSMSMessage
{
    QString PhoneNumber;
    QString Text;
    QString Spare;
};

// The modem on the port. The operations are TComPort's.
class TGSMComander : public TComPort
{
};

// What users create: one object for one exchange (open, send, close).
class TGsmSms : public TGSMComander
{
};

// SMS-SUBMIT lines in PDU mode, text in UCS-2.
namespace SmsPdu {

// The number's digits: with a leading "+" as written; otherwise a leading
// "0" becomes "380" and a leading "8" becomes "38". Other characters are
// left out.
QString NormaliseNumber(const QString &phone);
// "F" appended to an odd count, then each pair swapped.
QString SwapSemiOctets(const QString &digits);
// Numbers of a phone field: split on "," and ";", trimmed, empty ones left out.
QStringList SplitNumbers(const QString &phone);
// Whether number (one of a phone field) is written as the settings promise:
// it starts with "+", "0" or "8", holds only digits besides blanks, brackets
// and hyphens, and has 10 to 15 digits once normalised (a national number
// starting with "0" or "8": the 12 of a Ukrainian one).
bool UsableNumber(const QString &number);
// The numbers of a phone field, as written, that are not usable.
QStringList UnusableNumbers(const QString &phone);
// The lines for digits (normalised) and text: one line when the text has at
// most 70 UTF-16 units, else a concatenated SMS of parts of at most 67 units
// under reference. Empty when the text needs more than 255 parts.
QStringList SubmitLines(const QString &digits, const QString &text, int reference);
// The length for AT+CMGS: octets of the line after the SMSC field.
int CommandLength(const QString &line);
// A new reference for a concatenated SMS.
int NextReference();

inline constexpr int SinglePartUnits = 70;
inline constexpr int MultiPartUnits = 67;

} // namespace SmsPdu

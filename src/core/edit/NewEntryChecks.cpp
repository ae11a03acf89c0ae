/*
 * Checks the entries of the add-domain and add-device dialogs with no form involved. NameGiven,
 * ParseTypeId and ComNumber each check one field. DeviceProblemKeys runs them all and gathers the
 * failed ones as language keys. DeviceProblemText turns those keys into one message through
 * LangText, with built-in default texts.
 */
#include "NewEntryChecks.h"

#include "model/TLDispatcher.h"

#include "Globals.h"

#include <QHash>
#include <QRegularExpression>

#include <climits>

bool NewEntryChecks::NameGiven(const QString &name)
{
    // Only trailing blanks count as nothing, as the name is checked; a name
    // of blanks only is nothing at all.
    int end = int(name.size());
    // Any character up to the space counts as blank, control characters included. For example, "ab
    // " stops at end 2 and gives true, while "   " and "" reach 0 and give false.
    while (end > 0 && name.at(end - 1).unicode() <= ' ')
        --end;
    return end > 0;
}

bool NewEntryChecks::ParseTypeId(const QString &text, int &id)
{
    // The pattern allows surrounding whitespace and one sign but no fraction or hex, so "1.5" and
    // "0x10" fail here. It is static, so it is compiled only once.
    static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!decimal.match(text).hasMatch())
        return false;
    bool ok = false;
    // toInt reports failure on overflow, so "99999999999" passes the pattern but fails here.
    const int value = text.trimmed().toInt(&ok, 10);
    // On any failure id is left as the caller had it.
    if (!ok || value == 0 || value == INT_MAX)
        return false;
    id = value;
    return true;
}

int NewEntryChecks::ComNumber(const QString &portText)
{
    const int n = TLDispatcher::PortNumberFromName(portText.trimmed());
    // A negative or zero result from the dispatcher's parser comes out as 0, the "no port" value.
    return n > 0 ? n : 0;
}

QStringList NewEntryChecks::DeviceProblemKeys(const DeviceFields &fields)
{
    QStringList keys;
    if (fields.name.isEmpty())
        keys << QStringLiteral("MsgDeviceNameIsNull");
    if (!fields.typeChosen)
        keys << QStringLiteral("MsgDeviceNotSelected");
    int id = 0;
    // The type id is checked only once a type is chosen, so a missing type gives one message, not
    // two.
    if (fields.typeChosen && !ParseTypeId(fields.typeIdText, id))
        keys << QStringLiteral("MsgDeviceIdInvalid");
    // Only zero fails, so negative periods and wait times pass these checks.
    if (fields.period == 0)
        keys << QStringLiteral("MsgNoPeriodSpecified");
    if (fields.waitMs == 0)
        keys << QStringLiteral("MsgNoWaitingTime");
    // The port matters only on the COM page; Ethernet, file, FTP and demo entries skip it.
    if (fields.comPage && ComNumber(fields.comPort) == 0)
        keys << QStringLiteral("MsgTheCOMportNotSelected");
    return keys;
}

QString NewEntryChecks::DeviceProblemText(const QStringList &keys)
{
    static const QHash<QString, QString> defaults = {
        {QStringLiteral("MsgDeviceNameIsNull"), QStringLiteral("Не указано название прибора")},
        {QStringLiteral("MsgDeviceNotSelected"), QStringLiteral("Не выбран тип прибора")},
        {QStringLiteral("MsgDeviceIdInvalid"), QStringLiteral("Код типа прибора должен быть целым числом")},
        {QStringLiteral("MsgNoPeriodSpecified"), QStringLiteral("Не задан период опроса")},
        {QStringLiteral("MsgNoWaitingTime"), QStringLiteral("Не указано время ожидания ответа от прибора")},
        {QStringLiteral("MsgTheCOMportNotSelected"), QStringLiteral("Не выбран COM-порт к которому подключен прибор")},
    };
    QStringList texts;
    for (const QString &key : keys)
        texts << LangText(QStringLiteral("TNDAForm"), key, defaults.value(key));
    return texts.join(QStringLiteral("\n\n"));
}

/*
 * Ties a line edit to a hint label so the phone numbers in the edit are checked as they are typed.
 * Each text change re-checks the comma-separated numbers and shows or hides the refusal text.
 * Leaving the field runs the check once more, then passes the trimmed text to the store callback
 * only when no number is refused.
 */
#include "SmsNumbersField.h"

#include "Globals.h"
#include "TGsmSms.h"

#include <QLabel>
#include <QLineEdit>

SmsNumbersField::SmsNumbersField(QLineEdit *edit, QLabel *hint, std::function<void(const QString &)> store,
                                 QObject *parent)
    : QObject(parent), m_edit(edit), m_hint(hint), m_store(std::move(store))
{
    m_edit->setInputMask(QString());
    m_edit->setPlaceholderText(QStringLiteral("0975318642, +380975318643"));
    m_hint->setProperty("keepText", true); // set from the field, not a caption
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_hint->hide();
    connect(m_edit, &QLineEdit::textChanged, this, &SmsNumbersField::Check);
    connect(m_edit, &QLineEdit::editingFinished, this, &SmsNumbersField::finished);
}

QString SmsNumbersField::Refusal(const QStringList &refused)
{
    // An empty list gives an empty string, and Check turns that into a hidden hint.
    if (refused.isEmpty())
        return QString();
    return LangText(QStringLiteral("SmsNumbersField"), QStringLiteral("MsgNumbersRefused"),
                    QStringLiteral("Номер не принят и не сохранён: %1. Номер начинается с +, 0 или 8 (0975318642, "
                                   "80975318642, +380975318642); номера разделяются запятыми"))
        .arg(refused.join(QStringLiteral(", ")));
}

void SmsNumbersField::Check()
{
    const QString text = Refusal(SmsPdu::UnusableNumbers(m_edit->text()));
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void SmsNumbersField::finished()
{
    Check();
    // While any number is unusable the callback is not called, so the value stored earlier stays
    // as it was; the text handed over has its surrounding spaces trimmed.
    if (SmsPdu::UnusableNumbers(m_edit->text()).isEmpty())
        m_store(m_edit->text().trimmed());
}

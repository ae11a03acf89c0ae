#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;

// The phone field of a channel's or device's alarm page: free text with
// several numbers separated by commas, never a mask, so showing a stored
// value never changes it. What the operator typed is stored when the field
// is left (or Enter pressed), and only when every number is usable; while a
// number is not, the hint under the field says which, and nothing is stored.
class SmsNumbersField : public QObject
{
    Q_OBJECT
public:
    // store gets the accepted text; hint (shown only while needed) is owned
    // by the caller's layout.
    SmsNumbersField(QLineEdit *edit, QLabel *hint, std::function<void(const QString &)> store, QObject *parent);

    // The hint's text for the numbers refused (empty: nothing to say).
    static QString Refusal(const QStringList &refused);

    // The hint for the text now in the field.
    void Check();

private:
    void finished();

    QLineEdit *m_edit;
    QLabel *m_hint;
    std::function<void(const QString &)> m_store;
};

#pragma once

#include <QString>
#include <QStringList>

// The checks of the add-domain and add-device dialogs (and of a name typed in
// a frame), apart from the forms.
namespace NewEntryChecks {

// A name (of a new domain, of a channel renamed) is given when something but
// blanks is left once trailing blanks are removed (the name itself keeps
// them).
bool NameGiven(const QString &name);

// The type id text as the dispatcher takes it: a decimal integer other than
// 0 and 2147483647 (which the dispatcher refuses).
bool ParseTypeId(const QString &text, int &id);

// The number n of a port text "COMn" (surrounding blanks ignored); 0 when
// there is none.
int ComNumber(const QString &portText);

// What the add-device dialog has when it is accepted.
struct DeviceFields
{
    QString name;
    bool typeChosen = false;
    QString typeIdText;
    int period = 0;
    int waitMs = 0;
    bool comPage = false;
    QString comPort;
};

// One entry per failed check, in the dialog's order: name, type, type id
// (when a type is chosen),
// period, answer time, COM port. Each is a language key of section TNDAForm.
QStringList DeviceProblemKeys(const DeviceFields &fields);
// The message texts of those keys joined by an empty line.
QString DeviceProblemText(const QStringList &keys);

} // namespace NewEntryChecks

#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

class Register;

// What the parameter editor and the parameter files do with one register's
// value: its text by storage type, a typed text checked and taken into the
// register, and the words read from or written to the device. Pure; any
// thread, but the register's value slots belong to the GUI thread.
namespace ParamCodec {

// The text a value shows when it cannot be formatted (the field's own text,
// not a box), in the interface's language.
QString InvalidText();
// A device code or a list value not among the register's list values.
QString NoValueText();

// Registers a value occupies: Size for a string, 2 for the 32-bit types,
// else 1.
int WordCount(const Register &reg);

// The raw values an integer storage type holds (not divided by Divider):
// -32768..32767 for a signed 16-bit register, 0..65535 for the other 16-bit
// ones and lists, the 32-bit ranges for the 32-bit types.
std::pair<qint64, qint64> RawRange(int storedType);

// The shown text of the register's value. firstOfChannelSet: the register is
// the first of a channel-parameter set, where a 16-bit device code shows
// NoValueText(). separator: the decimal separator (the locale's on screen,
// '.' in files). Integers are shown divided by Divider, a float rounded half
// away from zero to Divider decimals; a list value shows its description.
QString Format(const Register &reg, bool firstOfChannelSet = false, QChar separator = QChar());
// The position of the register's value among its list values, -1 when not.
int ListIndex(const Register &reg);

// A typed text taken into a value. Ignored: empty or "-" (nothing changes);
// Invalid: not a number, out of the type's range after Divider, finer than
// an integer register keeps (7.5 in a register of whole units), too long or
// a character the device's code page lacks (nothing changes either).
enum class Parsed { Ok, Ignored, Invalid };
// Why a text was Invalid.
enum class Refusal { None, NotANumber, OutOfRange, TooFine, TooLong, NotInCodePage };
// The reason in the interface's language, with the register's limits.
QString RefusalText(const Register &reg, Refusal why);
struct Value
{
    int value16 = 0;       // types 0..3 (raw, as the register keeps it)
    qint32 int32 = 0;
    quint32 uint32 = 0;
    float real = 0;
    QString text;
};
// Both "." and "," are taken as the decimal separator.
Parsed Parse(const Register &reg, const QString &text, Value &out, Refusal *why = nullptr);
// Parse() and, when Ok, the value set into the register, which becomes
// edited (state 4). A list register takes no text.
Parsed TakeText(Register &reg, const QString &text, Refusal *why = nullptr);

// The words read from the device (WordCount(reg) of them) set into the
// register, which becomes current. False when they make no value (a float
// that is not finite); the register is left as it was then.
bool Decode(Register &reg, const quint16 *words);
// The words to write, one register each, in address order.
std::vector<quint16> Encode(const Register &reg);

// The key filter of a numeric field: key, or a null character when refused.
// No filtering for lists and strings.
QChar FilterKey(int storedType, const QString &text, QChar key, QChar separator);

} // namespace ParamCodec

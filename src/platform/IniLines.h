#pragma once

#include <QString>
#include <QVector>

class IniFile;

// IniFile skips a line that holds control characters or bytes that are not
// text (a stray byte, a torn write), a header or key whose ASCII name holds
// other bytes, a header or key whose name is far longer than any the program
// gives, a line in a section without "=", and a key before the first header,
// and nothing else: every other line still reads, and its writes put such a
// line back byte for byte as it came, so nothing of it is lost until a person
// mends it. A section header that does not read takes its keys with it,
// unless it reads past its damaged bytes (see IniFile). Lines end at LF, CR
// LF or a lone CR.
namespace IniLines {

// Numbers (from 1) of the lines of the file that IniFile skips.
QVector<int> Unreadable(const QString &fileName);
// Numbers of the damaged section headers that IniFile reads past their
// damaged bytes (their keys hold).
QVector<int> ReadPast(const QString &fileName);
// Numbers of the lines that give again a section given above (its keys
// join the first's) or a key its section gave above (the first holds; the
// line is kept as it is).
QVector<int> Duplicates(const QString &fileName);

// One line in the application log when a damaged line of ini's file may have
// held section (its keys there are not read, the defaults stand), or when its
// header was read past damaged bytes; nothing otherwise. what names the
// object the section belongs to ("Domain 3"). While a GatheredDamage lives,
// the line waits for its end.
void LogSectionDamage(const IniFile &ini, const QString &section, const QString &what);

// While one lives (the network's load), what LogSectionDamage
// would log is gathered, and its end logs one line per damaged line of a
// file, naming the objects whose sections that line may have held (the
// first MaxNamed, then how many more): a lost line that could have been any
// section of a network is told once, not once per channel. Nests; the
// outermost logs.
class GatheredDamage
{
public:
    static constexpr int MaxNamed = 8;
    GatheredDamage();
    ~GatheredDamage();
    GatheredDamage(const GatheredDamage &) = delete;
    GatheredDamage &operator=(const GatheredDamage &) = delete;
};

} // namespace IniLines

#pragma once

#include <QString>
#include <QVector>

// IniFile skips a line that holds control characters (a stray byte, a torn
// write) and nothing else: every other line still reads, and its writes put
// such a line back as it was, so nothing of it is lost until a person mends
// it. A section header that does not read takes its keys with it.
namespace IniLines {

// Numbers (from 1) of the lines of the file that IniFile skips.
QVector<int> Unreadable(const QString &fileName);

} // namespace IniLines

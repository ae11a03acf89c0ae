#pragma once

#include <QByteArray>
#include <QString>

// Windows-1251 text, still found in old settings, language and data files.
namespace TextCodec {
QString fromCp1251(const QByteArray &bytes);
QByteArray toCp1251(const QString &text);  // characters without a CP1251 byte become '?'
}

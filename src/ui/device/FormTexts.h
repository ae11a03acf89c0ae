#pragma once

#include "Globals.h"

#include <QString>

// Small helpers of the device tools' forms: component names and the texts
// of the language file with their built-in Russian defaults.
namespace FormTexts {

// A component's caption: key name + ".Caption" of section.
inline QString Caption(const QString &section, const char *name, const char *def)
{
    return LangText(section, QString::fromLatin1(name) + QStringLiteral(".Caption"), QString::fromUtf8(def));
}

// A text of section Common (box titles).
inline QString Common(const char *key, const char *def)
{
    return LangText(QStringLiteral("Common"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// The widget with its component name as objectName.
template <typename W>
W *Named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace FormTexts

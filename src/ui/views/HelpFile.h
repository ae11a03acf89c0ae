#pragma once

#include <QString>

namespace HelpFile {

// The help file of a language file (its base name picks zav_en, zav_ru or
// zav_ua) in helpDir: the first that exists of .html, .pdf, .chm, .hlp under
// that name, else of ZAV.html, ZAV.pdf, ZAV.chm, ZAV.hlp. Empty when none.
// .chm and .hlp need a viewer of their own on this system; the desktop's
// opener decides.
QString Resolve(const QString &helpDir, const QString &languageFileName);

} // namespace HelpFile

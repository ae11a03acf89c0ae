#pragma once

#include <QSize>

class QTemporaryDir;

// Before the QApplication is made: Qt's offscreen platform with one screen
// of size at 96 dpi, so windows that fit themselves to their screen and
// menus meet that size, not Qt's default 800×600. The screen's description
// goes into dir, which must outlive the application. False when it cannot
// be written.
bool UseOffscreenScreen(const QTemporaryDir &dir, const QSize &size);

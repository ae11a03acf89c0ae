#pragma once

#include <QString>

class QWidget;
class SchemeControl;

// Making the controls of a scheme page by their class names.
namespace SchemeWidgets {

// A new control of className (one of the twelve classes of SchemeClasses),
// as its constructor leaves it; null for any other name.
SchemeControl *Create(const QString &className, QWidget *parent = nullptr);

} // namespace SchemeWidgets

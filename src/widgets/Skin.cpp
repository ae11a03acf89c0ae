/*
 * Switches the application's Qt style between a named one and the style found at the first call to
 * OwnStyle, leaving the look alone when it already matches or the name is unknown.
 */
#include "Skin.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace Skin {

QString OwnStyle()
{
    // Static, so it is set once: later calls return the style of that first call, even after Apply
    // changes it.
    static const QString own = QApplication::style() ? QApplication::style()->name() : QString();
    return own;
}

QStringList Available()
{
    return QStyleFactory::keys();
}

bool Apply(bool enable, const QString &name)
{
    const QString own = OwnStyle();
    const QString style = enable && !name.isEmpty() ? name : own;
    if (style.isEmpty())
        return true;
    if (QApplication::style() && QApplication::style()->name().compare(style, Qt::CaseInsensitive) == 0)
        return true;
    if (!Available().contains(style, Qt::CaseInsensitive))
        return false;
    QApplication::setStyle(style);
    return true;
}

} // namespace Skin

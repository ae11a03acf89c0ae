#include "MessageBoxes.h"

#include <QTimer>

QMessageBox::StandardButton ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                           const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    // Texts are plain: a "<" in a name or a server's error must not turn
    // the text into markup that joins its lines into one.
    box.setTextFormat(Qt::PlainText);
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZAV_MESSAGE_TIMEOUT_MS", &ok);
    if (ok && ms > 0)
        QTimer::singleShot(ms, &box, &QMessageBox::reject);
    box.exec();
    return box.standardButton(box.clickedButton());  // NoButton when it closed by itself
}

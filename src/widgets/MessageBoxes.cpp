#include "MessageBoxes.h"

#include "AppLog.h"
#include "ProgramClose.h"

#include <QTimer>

QMessageBox::StandardButton ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                           const QString &text, QMessageBox::StandardButtons buttons)
{
    if (ProgramClose::Asked()) {
        // Nobody is there to answer, and a box would hold the close: what it
        // would have said goes to the log, on one line.
        QString line = caption.isEmpty() ? text : caption + QStringLiteral(": ") + text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        AppLog::WriteAlways(QStringLiteral("Closing without questions, not shown: ") + line);
        return QMessageBox::NoButton;
    }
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

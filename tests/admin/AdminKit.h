#pragma once

// Shared by the regulator, exit and tree-editing tests: answers the modal
// boxes and dialogs that show while it lives, the way an operator would.

#include "TreeKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace AdminKit {

// Port COMn is the given end of a pseudo-terminal pair, at 9600 8N1 with no
// pauses around an exchange.
inline void mapComPort(int number, const QString &device)
{
    const QString com = QStringLiteral("COM%1").arg(number);
    TreeKit::writeSetting(com, QStringLiteral("Device"), device);
    TreeKit::writeSetting(com, QStringLiteral("BaudRate"), QStringLiteral("9600"));
    TreeKit::writeSetting(com, QStringLiteral("StopBits"), QStringLiteral("1"));
    TreeKit::writeSetting(com, QStringLiteral("Parity"), QStringLiteral("None"));
    TreeKit::writeSetting(com, QStringLiteral("BSDelay"), QStringLiteral("0"));
    TreeKit::writeSetting(com, QStringLiteral("ASDelay"), QStringLiteral("0"));
}

class Answerer
{
public:
    // answer: the button every box gets (a box without it is rejected).
    explicit Answerer(QMessageBox::StandardButton answer = QMessageBox::Yes) : boxAnswer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
    }
    QMessageBox::StandardButton boxAnswer;
    // Answers one box: the next entry, then boxAnswer.
    QList<QMessageBox::StandardButton> answers;
    QStringList boxTexts;
    // Any other dialog: this runs on it (it must close it), else it is rejected.
    std::function<void(QDialog *)> onDialog;
    int dialogs = 0;

private:
    void tick()
    {
        if (m_pending)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_last = box;
            boxTexts << box->text();
            const auto answer = answers.isEmpty() ? boxAnswer : answers.takeFirst();
            later([box, answer] {
                if (QAbstractButton *b = box->button(answer))
                    b->click();
                else
                    box->reject();
            });
            return;
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            m_last = dialog;
            ++dialogs;
            later([this, dialog] {
                if (onDialog)
                    onDialog(dialog);
                else
                    dialog->reject();
            });
        }
    }
    template <typename F>
    void later(F f)
    {
        m_pending = true;
        // Bound to the timer: a call still pending when the answerer goes
        // goes with it, and never runs on the next test's answerer.
        QTimer::singleShot(0, &m_timer, [this, f] {
            m_pending = false;
            f();
        });
    }

    QTimer m_timer;
    bool m_pending = false;
    QPointer<QWidget> m_last;
};

} // namespace AdminKit

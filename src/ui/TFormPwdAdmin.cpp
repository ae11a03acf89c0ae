/*
 * A modal, fixed-size dialog asking for the administrator password. OK checks the input with
 * AdminPassword::Verify: a match accepts the dialog, and a mismatch shows an error box and leaves
 * the dialog open with focus back in the field. Cancel rejects it. The Russian texts set in the
 * constructor are defaults that ApplyLanguage replaces from section "TFormPwdAdmin"; the window
 * title comes from LangText because the walk does not text the form itself.
 */
#include "TFormPwdAdmin.h"

#include "AdminPassword.h"
#include "Globals.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("TFormPwdAdmin");
}

// With no parent given, the window in front becomes the owner.
TFormPwdAdmin::TFormPwdAdmin(QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                                  Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FormPwdAdmin"));
    setProperty("langSection", kSection);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    Label_PwdAdmin1 = new QLabel(QStringLiteral("Введите пароль для доступа в режиме Администратор"), this);
    Label_PwdAdmin1->setObjectName(QStringLiteral("Label_PwdAdmin1"));
    layout->addWidget(Label_PwdAdmin1);
    // Only points at the documentation: the default password is never shown.
    Label_PwdAdmin2 = new QLabel(QStringLiteral("(пароль при первом запуске программы указан в руководстве)"), this);
    Label_PwdAdmin2->setObjectName(QStringLiteral("Label_PwdAdmin2"));
    layout->addWidget(Label_PwdAdmin2);
    iPwdInp = new QLineEdit(this);
    iPwdInp->setObjectName(QStringLiteral("iPwdInp"));
    // The typed characters are masked.
    iPwdInp->setEchoMode(QLineEdit::Password);
    layout->addWidget(iPwdInp);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzBitBtn_Ok = new QPushButton(QStringLiteral("OK"), this);
    RzBitBtn_Ok->setObjectName(QStringLiteral("RzBitBtn_Ok"));
    // OK is the default button, so Enter runs the check.
    RzBitBtn_Ok->setDefault(true);
    RzBitBtn_Ok->setAutoDefault(true);
    buttons->addWidget(RzBitBtn_Ok);
    RzBitBtn_Cancel = new QPushButton(QStringLiteral("Отмена"), this);
    RzBitBtn_Cancel->setObjectName(QStringLiteral("RzBitBtn_Cancel"));
    RzBitBtn_Cancel->setAutoDefault(false);
    buttons->addWidget(RzBitBtn_Cancel);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized, so longer translated texts still
    // fit.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(RzBitBtn_Ok, &QPushButton::clicked, this, &TFormPwdAdmin::RzBitBtn_OkClick);
    connect(RzBitBtn_Cancel, &QPushButton::clicked, this, &TFormPwdAdmin::RzBitBtn_CancelClick);

    // Set separately, because ApplyLanguage does not text the form itself.
    setWindowTitle(windowCaption());
    ApplyLanguage(this);
    // Focus starts in the field, so the password can be typed at once.
    iPwdInp->setFocus();
}

QString TFormPwdAdmin::windowCaption() const
{
    // Falls back on the Russian caption when the key is missing.
    return LangText(kSection, QStringLiteral("MsgWindowFormPwdAdmin"), QStringLiteral("Администратор"));
}

int TFormPwdAdmin::Execute()
{
    // Blocks until closed; it returns Accepted only after a verified password.
    return exec();
}

void TFormPwdAdmin::RzBitBtn_OkClick()
{
    if (AdminPassword::Verify(iPwdInp->text())) {
        setWindowTitle(windowCaption());
        accept();
        return;
    }
    // Both texts come from the language file, with Russian fallbacks.
    ShowMessageBox(this, QMessageBox::Critical, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   LangText(kSection, QStringLiteral("MsgWrongPassword"), QStringLiteral("Неверный пароль")));
    // The entered text stays in the field for correction.
    iPwdInp->setFocus();
}

void TFormPwdAdmin::RzBitBtn_CancelClick()
{
    reject();
}

/*
 * Builds a modal dialog with two plain-text fields, one for the name and one for the description
 * of a new domain, plus create and cancel buttons. Cancel rejects at once. Create first runs the
 * name check and accepts only when it passes. Name() and Description() return the field text
 * unchanged, so the caller reads them after exec() returned Accepted.
 */
#include "TNewDomainForm.h"

#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "TextLimit.h"

#include "edit/NewEntryChecks.h"
#include "storage/TreeColumns.h"

#include "Globals.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Language section for this dialog's texts. It is both set as the dialog's "langSection" property
// and passed to LangText for the caption and messages.
const QString kSection = QStringLiteral("TNewDomainForm");

} // namespace

// With no parent given, the dialog is owned by the application's active window, so it still opens
// over a window.
TNewDomainForm::TNewDomainForm(QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("NewDomainForm"));
    setProperty("langSection", kSection);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    LabelName = new QLabel(QStringLiteral("Наименование"), this);
    LabelName->setObjectName(QStringLiteral("LabelName"));
    layout->addWidget(LabelName);
    DomainName = new QPlainTextEdit(this);
    DomainName->setObjectName(QStringLiteral("DomainName"));
    // Without this, Tab would insert a tab character into the name instead of moving to the
    // description field.
    DomainName->setTabChangesFocus(true);
    // Caps the name field at three text lines of the current font, while the description field may
    // grow.
    DomainName->setMaximumHeight(DomainName->fontMetrics().height() * 3);
    TextLimit::Apply(DomainName, TreeColumns::DomainName, true);
    layout->addWidget(DomainName);
    LabelDscr = new QLabel(QStringLiteral("Описание"), this);
    LabelDscr->setObjectName(QStringLiteral("LabelDscr"));
    layout->addWidget(LabelDscr);
    DomainDscr = new QPlainTextEdit(this);
    DomainDscr->setObjectName(QStringLiteral("DomainDscr"));
    DomainDscr->setTabChangesFocus(true);
    TextLimit::Apply(DomainDscr, TreeColumns::DomainDescription);
    layout->addWidget(DomainDscr);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzBitBtnOK = new QPushButton(QStringLiteral("Создать"), this);
    RzBitBtnOK->setObjectName(QStringLiteral("RzBitBtnOK"));
    // As the default button, Create is what Enter triggers. Cancel has auto-default turned off, so
    // focusing it does not take that role.
    RzBitBtnOK->setDefault(true);
    buttons->addWidget(RzBitBtnOK);
    RzBitBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    RzBitBtnCancel->setObjectName(QStringLiteral("RzBitBtnCancel"));
    RzBitBtnCancel->setAutoDefault(false);
    buttons->addWidget(RzBitBtnCancel);
    layout->addLayout(buttons);

    // Clicking Create does not accept directly: RzBitBtnOKClick() must let the name check pass
    // first.
    connect(RzBitBtnOK, &QPushButton::clicked, this, [this] { RzBitBtnOKClick(); });
    connect(RzBitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(LangText(kSection, QStringLiteral("NewDomainForm.Caption"), QStringLiteral("Добавление домена")));
    ApplyLanguage(this);
}

QString TNewDomainForm::Name() const
{
    return DomainName->toPlainText();
}

QString TNewDomainForm::Description() const
{
    return DomainDscr->toPlainText();
}

void TNewDomainForm::RzBitBtnOKClick()
{
    // When the name check fails, an error box is shown and the dialog stays open with the typed
    // text intact.
    if (!NewEntryChecks::NameGiven(Name())) {
        ShowMessageBox(this, QMessageBox::Critical,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                       LangText(kSection, QStringLiteral("MsgEnterNameSubnet"), QStringLiteral("Введите наименование подсети")));
        return;
    }
    accept();
}

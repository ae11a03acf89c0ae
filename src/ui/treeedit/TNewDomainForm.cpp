#include "TNewDomainForm.h"

#include "LanguageApply.h"
#include "MessageBoxes.h"

#include "edit/NewEntryChecks.h"

#include "Globals.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("TNewDomainForm");

// A memo that holds at most limit characters and, when told so, no line
// breaks (a pasted text gets them as blanks).
void limitMemo(QPlainTextEdit *memo, int limit, bool singleLine)
{
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, limit, singleLine] {
        QString text = memo->toPlainText();
        QString fixed = text;
        if (singleLine)
            fixed.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (fixed.size() > limit)
            fixed.truncate(limit);
        if (fixed != text) {
            const QSignalBlocker block(memo);
            memo->setPlainText(fixed);
            memo->moveCursor(QTextCursor::End);
        }
    });
}

} // namespace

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
    DomainName->setTabChangesFocus(true);
    DomainName->setMaximumHeight(DomainName->fontMetrics().height() * 3);
    limitMemo(DomainName, NameLength, true);
    layout->addWidget(DomainName);
    LabelDscr = new QLabel(QStringLiteral("Описание"), this);
    LabelDscr->setObjectName(QStringLiteral("LabelDscr"));
    layout->addWidget(LabelDscr);
    DomainDscr = new QPlainTextEdit(this);
    DomainDscr->setObjectName(QStringLiteral("DomainDscr"));
    DomainDscr->setTabChangesFocus(true);
    limitMemo(DomainDscr, DescriptionLength, false);
    layout->addWidget(DomainDscr);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzBitBtnOK = new QPushButton(QStringLiteral("Создать"), this);
    RzBitBtnOK->setObjectName(QStringLiteral("RzBitBtnOK"));
    RzBitBtnOK->setDefault(true);
    buttons->addWidget(RzBitBtnOK);
    RzBitBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    RzBitBtnCancel->setObjectName(QStringLiteral("RzBitBtnCancel"));
    RzBitBtnCancel->setAutoDefault(false);
    buttons->addWidget(RzBitBtnCancel);
    layout->addLayout(buttons);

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
    if (!NewEntryChecks::DomainNameGiven(Name())) {
        ShowMessageBox(this, QMessageBox::Critical,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                       LangText(kSection, QStringLiteral("MsgEnterNameSubnet"), QStringLiteral("Введите наименование подсети")));
        return;
    }
    accept();
}

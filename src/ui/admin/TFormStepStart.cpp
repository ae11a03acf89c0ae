#include "TFormStepStart.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormStepStart::TFormStepStart(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FormStepStart"));
    setWindowTitle(QStringLiteral("Шаг запуска"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    RzLabelStepStart = new QLabel(QStringLiteral("Выберите номер шага:"), this);
    RzLabelStepStart->setObjectName(QStringLiteral("RzLabelStepStart"));
    layout->addWidget(RzLabelStepStart);
    RzComboBoxStepStart = new QComboBox(this);
    RzComboBoxStepStart->setObjectName(QStringLiteral("RzComboBoxStepStart"));
    RzComboBoxStepStart->setMaxVisibleItems(11);
    layout->addWidget(RzComboBoxStepStart);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOK = new QPushButton(QStringLiteral("Старт"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    buttons->addWidget(BtnOK);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

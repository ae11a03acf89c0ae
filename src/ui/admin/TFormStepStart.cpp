#include "TFormStepStart.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Icon, close button and margins of a title bar, generously.
constexpr int CaptionButtonsRoom = 140;
} // namespace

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
    // Styles that open the list over the whole screen ignore the line count;
    // the plain list popup keeps it at 11.
    RzComboBoxStepStart->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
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
    // The contents alone are narrower than the caption, which the window
    // manager then cuts; leave room for it beside the title bar's buttons.
    const int captionWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(windowTitle());
    layout->addStrut(captionWidth + CaptionButtonsRoom);

    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

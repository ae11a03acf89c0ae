#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

// Asks for the step a regulator starts with. Its texts are fixed: they are
// not taken from the language file.
class TFormStepStart : public QDialog
{
    Q_OBJECT
public:
    explicit TFormStepStart(QWidget *parent = nullptr);

    QLabel *RzLabelStepStart;
    QComboBox *RzComboBoxStepStart;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
};

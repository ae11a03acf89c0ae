#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The administrator password dialog: OK closes it only when the typed text is
// the administrator password (AdminPassword::Verify); a wrong password shows
// an error box and leaves the dialog open with the text in place. Cancel and
// the close box give the cancel result.
class TFormPwdAdmin : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPwdAdmin(QWidget *parent = nullptr);

    // Shows the dialog modally: QDialog::Accepted when the password matched,
    // QDialog::Rejected when the operator gave up.
    int Execute();

    QLabel *Label_PwdAdmin1;
    QLabel *Label_PwdAdmin2;
    QLineEdit *iPwdInp;
    QPushButton *RzBitBtn_Ok;
    QPushButton *RzBitBtn_Cancel;

public slots:
    void RzBitBtn_OkClick();
    void RzBitBtn_CancelClick();

private:
    QString windowCaption() const;
};

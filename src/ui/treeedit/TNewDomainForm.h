#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The add-domain dialog: the name (up to 50 characters, one line) and the
// description of a new domain. The caller reads both texts as they stand
// once the dialog ended with OK.
class TNewDomainForm : public QDialog
{
    Q_OBJECT
public:
    explicit TNewDomainForm(QWidget *parent = nullptr);

    QString Name() const;
    QString Description() const;

    void RzBitBtnOKClick();

    QLabel *LabelName;
    QPlainTextEdit *DomainName;
    QLabel *LabelDscr;
    QPlainTextEdit *DomainDscr;
    QPushButton *RzBitBtnOK;
    QPushButton *RzBitBtnCancel;
};

#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class IntField;
class lCP;

// Settings of one serial-port slot: baud rate, data bits, parity, stop bits,
// keep-open and the pauses around an exchange. Changes only the slot in
// memory; the callers load the slot from Settings.ini before and store it
// after an accepted dialog (TNDAForm::EditPortSettings does both halves of
// that protocol through the editor hook, which the main window sets to Run).
class TCOMSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TCOMSettings(QWidget *parent = nullptr);

    // False at once without a slot (nothing shown); otherwise shows the
    // slot, runs the dialog and returns true when it ended with "Принять"
    // or "Отменить". result() tells which.
    bool Execute(lCP *slot);

    // The dialog for a slot its caller has loaded, with the port list
    // disabled: true when it was accepted (the slot then holds the new
    // settings, which the caller stores). The editor hook of the add-device
    // dialog and the device search.
    static bool Run(lCP &slot, QWidget *parent);

    QLabel *LabelPort, *LabelBaud, *LabelBits, *LabelParity, *LabelStop, *LabelBefore, *LabelAfter;
    QComboBox *COMPort;
    QComboBox *COMBaud;
    QComboBox *COMBits;
    QComboBox *COMParity;
    QComboBox *COMStop;
    QCheckBox *RzCheckBox_Opened;
    IntField *BeforeSendDelay;
    IntField *AfterSendDelay;
    QPushButton *RzBitBtn_Apply;
    QPushButton *RzBitBtn_Discard;

public slots:
    void COMPortChange();
    void RzBitBtn_ApplyClick();
    void RzBitBtn_DiscardClick();

private:
    void Localize();
    static void select(QComboBox *box, const QString &text);

    lCP *m_slot = nullptr;
};

#pragma once

#include <QDialog>

#include <memory>

class MemoryReader;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class IntField;
class RunContext;
class TLDevice;

// The device-memory reader's modal form over MemoryReader: it shows the
// reader's state and forwards its handlers; questions and boxes are its own.
class TMemoryReader : public QDialog
{
    Q_OBJECT
public:
    TMemoryReader(RunContext &run, QWidget *parent = nullptr);
    ~TMemoryReader() override;

    // Opens the port and identifies the device, then shows the form
    // modally. 1 after an error box (no form shown), else the modal result.
    int Execute(TLDevice *device);
    // Everything before the modal run; false after an error box.
    bool Prepare(TLDevice *device);

    void StartRClick();
    void StopRClick();
    void EraseClick();
    void ExitRClick();
    void cbRdMemContinueClick();
    void RecPerFrmChange();
    void ReadFirstChange();

    MemoryReader *Reader() const { return m_reader.get(); }

    QLabel *id_pass, *mu_pass, *mr_pass, *lr_pass, *lr_RecNo;
    QProgressBar *MemUsage, *MemReaded;
    QListWidget *Errors;
    IntField *RecPerFrm, *ReadFirst, *ReadEnd;
    QCheckBox *cbRdMemContinue, *RzCheckBox_RdMemClose;
    QPushButton *StartR, *StopR, *Erase, *ExitR;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    // Not while reading: the operator is told to stop first; a close without
    // questions stops the read and closes the form once it has ended.
    bool mayClose();
    void Sync();
    void AddLine(const QString &text);

    std::unique_ptr<MemoryReader> m_reader;
    QString m_idText, m_muText, m_mrText;
    bool m_syncing = false;
    bool m_closeWhenStopped = false;
};

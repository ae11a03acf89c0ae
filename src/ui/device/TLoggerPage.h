#pragma once

#include "device/LoggerImport.h"

#include <QWidget>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class RunContext;
class TLDevice;

// The device frame's page "Логгер": the date range, the import and cancel
// buttons, progress, messages and the export file of the logger import,
// which runs on its own worker thread (LoggerImport).
class TLoggerPage : public QWidget, public ILoggerView
{
    Q_OBJECT
public:
    explicit TLoggerPage(QWidget *parent = nullptr);
    ~TLoggerPage() override;

    // The device the frame shows: dates yesterday and today.
    void ShowDevice(TLDevice *device);

    void BtnReadLoggerClick();
    void BtnCancelLoggerClick();
    void DateTimeEditStartChange();
    void cbLogerSaveToFileClick();

    // ILoggerView.
    void AddLoggerLine(const QString &text) override;
    void SetLoggerProgress(int percent) override;
    void LoggerIdle() override;

    LoggerImport *Import() const { return m_import.get(); }
    TLDevice *Device = nullptr;

    QDateEdit *DateTimeEditStart, *DateTimeEditEnd;
    QPushButton *BtnReadLogger, *BtnCancelLogger;
    QProgressBar *ProgressBarReadSD;
    QListWidget *Errors;
    QCheckBox *cbLogerSaveToFile;
    QLineEdit *EditPathLoger;

private:
    bool RangeValid() const;

    std::unique_ptr<LoggerImport> m_import;
    int m_deviceIdx = 0;
};

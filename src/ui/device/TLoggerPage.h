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

    // The device the frame shows: dates yesterday and today, and its own
    // messages only (those of the import under way when it is that device's).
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
    bool Running() const;
    // The shown device is the one the import under way (or the last) reads.
    bool ShowsImportDevice() const;
    // Whether the shown device can have a logger import now; else why not.
    bool CanImport(QString *why = nullptr) const;
    void SetIdleButtons();

    std::unique_ptr<LoggerImport> m_import;
    int m_deviceIdx = 0;
    // The import under way or the last one: its device and its messages,
    // shown again when that device is.
    int m_importIdx = 0;
    QStringList m_importLines;
    int m_importProgress = 0;
};

#pragma once

#include "DeviceLink.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class RunContext;
class TLDevice;

// What the logger import shows: the page's message list, progress and
// buttons. Called on the GUI thread only.
class ILoggerView
{
public:
    virtual ~ILoggerView() = default;
    virtual void AddLoggerLine(const QString &text) = 0;
    virtual void SetLoggerProgress(int percent) = 0;
    // The import has ended: the buttons go back to idle.
    virtual void LoggerIdle() = 0;
};

// The logger import: a register handshake with one device (registers 0,
// 5..12, 13..27, 30) on a worker thread of its own; every line, progress,
// button change and value handed to the GUI thread by a blocking call.
// Only Cancel() stops it. Lives on the GUI thread; at most one run at a time.
class LoggerImport : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QDate first, last;
        bool saveToFile = false;
        QString filePath;           // the export file (full path)
    };

    // Registers of the handshake.
    enum : int {
        TypeRegister = 0, RangeRegister = 5, CommandRegister = 11, StatusRegister = 12,
        RecordRegister = 13, RecordRegisters = 15, FilesRegister = 30
    };
    // Values a record carries (registers 19..27).
    static constexpr int RecordChannels = 9;
    // Status reads failing in a row before the import gives up.
    static constexpr int MaxFailedStatusReads = 10;

    LoggerImport(RunContext &run, ILoggerView *view, QObject *parent = nullptr);
    ~LoggerImport() override; // cancels and waits for the worker

    // Starts the worker for device (GUI thread). False when one runs already
    // or there is no device.
    bool Start(TLDevice *device, const Options &options);
    void Cancel() { m_cancel = true; }
    bool Running() const { return m_running; }
    // Whether the last run reached status 100.
    bool Completed() const { return m_completed; }

    // The text of the record time as lines and the export file show it.
    static QString TimeText(const QDateTime &time);
    // Why a device not on a COM port has no logger import.
    static QString ComOnlyText();

signals:
    void Finished();

private:
    struct Job;
    void Work(std::shared_ptr<Job> job);
    void OnGui(const std::function<void()> &call);
    void Line(const QString &text);
    void StampLine(const QString &text);

    RunContext &m_run;
    ILoggerView *m_view;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_completed{false};
};

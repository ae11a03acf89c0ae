#pragma once

#include "MemoryFrame.h"
#include "poll/PortSession.h"

#include <QString>

#include <functional>

class RunContext;
class TLDevice;
class lCP;
class Register;

// The device-memory reader's work apart from its form: opening the device's
// port slot, identifying the device and its memory, reading the archive in
// frames into the channels' value processing, erasing it, and keeping the
// position per device in the settings file (section named by DEVICE_IDX).
// The form mirrors the public state into its controls after every call.
//
// GUI thread; every exchange runs on a thread of its own while the GUI
// thread serves its events (never user input), holding the slot's lock (a
// PortSession); the context is the slot's own, reopened when the RTU worker
// closed it. The device's WaitInterval bounds each whole exchange.
class MemoryReader
{
public:
    // A failure before the form shows: its key in section MemoryReader and
    // the text (empty key: none).
    struct Failure
    {
        QString key;
        QString text;
    };

    MemoryReader(RunContext &run, const QString &settingsFile);
    ~MemoryReader();
    MemoryReader(const MemoryReader &) = delete;
    MemoryReader &operator=(const MemoryReader &) = delete;

    // Checks the device and its description, binds and opens the port slot
    // afresh with its stored settings.
    Failure Open(TLDevice *device);
    // The port's delay before sending (at most 1 s), waited for with the
    // GUI thread serving its events.
    void WaitBeforeSending();
    // Reads type, channel count and memory size; lines go to OnLine. False
    // when identification stopped (Start stays off).
    bool Identify();

    // Handlers of the form's controls.
    void StartR();                       // may do nothing (continue at its end)
    void StopR();                        // the form has asked when records remain
    bool Erase();                        // true when the device took the write of 1
    void RecPerFrmChange(int value);
    void ReadFirstChange(int first, int end);
    void ContinueClick(bool checked);
    // Closing: false while reading. Otherwise stores the position and
    // closes the slot's context.
    bool Close();

    // Lines for the message list (time stamps already added).
    std::function<void(const QString &)> OnLine;
    // Something shown changed (progress, record number, enabled controls).
    std::function<void()> OnChanged;
    // Lets the GUI thread serve its events between frames (Stop is taken
    // there); a wait of ms passes through it in small steps.
    std::function<void()> ServeEvents;
    // The form closes itself (the close-when-done box).
    std::function<void()> OnDone;

    static QString Text(const QString &key, const QString &def);

    // State (what the controls show).
    TLDevice *Device = nullptr;
    bool IdentOk = false;       // id_pass "OK" (else "ERROR" once identified)
    bool Identified = false;
    int Channels = 0;
    int ValueSize = 2;
    int RecordsMax = 1;         // RecPerFrm maximum
    int Records = 1;            // n
    int Total = -1;             // mu_pass (-1: not read)
    int Used = -1;              // mr_pass
    int MemUsage = 0;           // percent
    // LastRecordReaded: the number of the record after the last one read and
    // stored (1: none yet), where a continued read starts.
    int LastRead = 1;
    QString RecNoText;          // lr_RecNo: the records of the last frame that held data
    int Next = 1;               // the next frame's first record
    int Position = 1;           // LastRead as the read under way has moved it
    int ReadFirst = 1, ReadFirstMin = 1, ReadFirstMax = 1;
    int ReadEnd = 1, ReadEndMin = 1, ReadEndMax = 1;
    bool ContinueRead = false;
    bool CloseWhenDone = false;
    int ProgressTotal = 0, ProgressDone = 0;
    bool StartEnabled = false;
    bool StopEnabled = false;   // reading
    bool EraseEnabled = false;
    bool RangeEnabled = true;   // ReadFirst, ReadEnd, RecPerFrm, the continue box, Exit

    // Percent of MemReaded (0 for a total of 0).
    int ProgressPercent() const;
    // The message list's text for a frame that failed its check.
    static QString CheckText(MemoryFrame::Check check);
    // The message list's text for a records frame (first..last) the device
    // refused with Modbus exception code.
    static QString RefusalText(int first, int last, int code);
    // The memory set's register addresses (position 0, 1, 2).
    int MemoryRegister(int position) const;

private:
    PortSession::Options SessionOptions() const;
    void ReadFrames();
    // One frame exchange (records Next.. of Records), the reply's records
    // into data; the check the reply failed, or Ok; the device's exception
    // code into *exceptionCode when it refused the frame.
    MemoryFrame::Check Exchange(int slave, int expectedBytes, QByteArray *data, int *exceptionCode);
    bool ReadOne(int address, quint16 *value);
    bool WriteOne(int address, quint16 value);
    void Line(const QString &text);
    void Changed();
    void Wait(int ms);
    void EndOfRead(const QString &text);
    QString Now() const;

    RunContext &m_run;
    QString m_settingsFile;
    lCP *m_slot = nullptr;
    int m_memory[3] = {0, 0, 0};
    bool m_open = false;
};

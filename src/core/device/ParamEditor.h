#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <vector>

class DDevice;
class IMessageView;
class IModbusLink;
class Register;
class RegistrySet;

// The parameter editor's work on one device description, apart from its
// form: the checked groups, reading them register by register, writing the
// edited registers, the regulator query, taking typed texts, and closing
// with the unwritten edits undone. Each read and write holds a PollPause;
// while one runs, every other operation but Cancel is refused.
//
// GUI thread. The link may be null (a "DEMO" device: nothing is read or
// written). Boxes go through the message view; the form follows through the
// observer callbacks.
class ParamEditor
{
public:
    enum class Outcome { Done, Refused, Interrupted, Failed, Nothing };

    // The device type check when the editor opens: two registers from 0, at
    // most 4 tries, events served before each; the first word is the type id.
    enum class Identity { Identified, Mismatch, NoAnswer, PortError };
    static Identity Identify(IModbusLink &link, int typeId, const std::function<void()> &events);

    ParamEditor(DDevice &description, IModbusLink *link, IMessageView *messages);
    ~ParamEditor();
    ParamEditor(const ParamEditor &) = delete;
    ParamEditor &operator=(const ParamEditor &) = delete;

    // Called between exchanges and failed tries, where the GUI thread serves
    // its pending events (where a Cancel click is taken).
    std::function<void()> ProcessEvents;
    // Result texts, progress (done, total) and the end of an operation.
    std::function<void(const QString &)> OnStatus;
    std::function<void(int, int)> OnProgress;
    // Milliseconds a raise of the pause may wait for the workers.
    int PauseTimeoutMs = 5000;

    DDevice &Description() const { return m_description; }
    bool IsBusy() const { return m_busy; }

    // Group k is set k of the description.
    void SetGroupChecked(int group, bool checked);
    bool IsGroupChecked(int group) const;
    bool AnyGroupChecked() const;

    // Read: every register back to "not read", then ReadParameters.
    Outcome StartRead();
    // Goes on with the registers of the checked groups still not read.
    Outcome ReadParameters();
    // The running read stops at the start of its next pass.
    void Cancel() { m_cancel = true; }
    bool IsCancelled() const { return m_cancel; }
    // Writes every edited register in description order.
    Outcome Write();

    // The control register's value; false when there is none or the device
    // did not answer.
    bool ReadRegulatorState(quint16 &status);

    // A typed text for register reg (the editor's change event); Invalid
    // leaves it untouched and why gets the reason in the interface's
    // language. Refused while busy.
    enum class Edit { Taken, Ignored, Invalid, Refused };
    Edit TakeText(Register &reg, const QString &text, QString *why = nullptr);
    // A list position chosen for reg.
    Edit TakeListIndex(Register &reg, int index);

    // Registers in state 4 and registers holding a value (1 or 4).
    int EditedCount() const;
    bool CanApply(bool demoDevice) const;

    // Closing: refused while busy; every register not current returns to its
    // last device-confirmed value (current), or to "not read" when it had
    // none; the link's port is released.
    bool Close();

    // The value a register had when the device last confirmed it (read or
    // written), if any; a load from a file keeps it.
    bool HasConfirmed(const Register &reg) const { return m_confirmed.count(&reg) != 0; }

private:
    struct Snapshot
    {
        int value = 0;
        qint32 int32 = 0;
        quint32 uint32 = 0;
        float real = 0;
        QString text;
    };
    Register *NextToRead() const;
    int CountInCheckedGroups(bool notReadOnly) const;
    void Confirm(const Register &reg);
    void Restore(Register &reg, const Snapshot &snapshot) const;
    void Status(const QString &text) const;
    void Progress(int done, int total) const;
    void Events() const;
    void FailBox(const QString &key, const QString &text) const;

    DDevice &m_description;
    IModbusLink *m_link;
    IMessageView *m_messages;
    std::vector<bool> m_checked;
    std::map<const Register *, Snapshot> m_confirmed;
    bool m_busy = false;
    bool m_cancel = false;
    bool m_closed = false;
};

/*
 * Reads and writes a device description's parameter registers over an IModbusLink and keeps each
 * register's last confirmed value, so that unsaved edits can be dropped. The constructor snapshots
 * registers that are already current, and ReadParameters and Write snapshot each register they
 * complete. Close restores every register that is not current from its snapshot, or marks it never
 * read, then releases the link. While a read or write runs, the busy flag makes the other
 * operations refuse, since serving events in between exchanges lets the form call back in. Group
 * checks choose which register sets a read covers.
 */
#include "ParamEditor.h"

#include "IModbusLink.h"
#include "ParamCodec.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/ViewInterfaces.h"
#include "poll/PollPause.h"

#include "Globals.h"

#include <set>

namespace {

// Attempts made by the Identify loop, and the try count passed to each register read and write.
constexpr int Tries = 4;
// Rounds of event processing before the first write.
constexpr int EventRoundsBeforeWrite = 10;

const QString Section = QStringLiteral("TADForm");

QString text(const QString &key, const QString &def)
{
    return LangText(Section, key, def);
}

QString errorTitle()
{
    return LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка"));
}

// Marks an operation under way for its whole scope.
class BusyScope
{
public:
    // Clears the flag on every return path, including the early failure returns of a read or
    // write.
    explicit BusyScope(bool &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_busy;
};

} // namespace

// Each attempt serves events, then reads registers 0 and 1 with a single try, comparing only word
// 0 with typeId. A port error ends at once. A wrong type gives Mismatch. Only NoAnswer leads to
// another attempt, up to four in all.
ParamEditor::Identity ParamEditor::Identify(IModbusLink &link, int typeId, const std::function<void()> &events)
{
    for (int i = 0; i < Tries; ++i) {
        if (events)
            events();
        quint16 words[2] = {0, 0};
        switch (link.ReadRegisters(0, 2, words, 1)) {
        case IModbusLink::Result::Ok:
            return int(words[0]) == typeId ? Identity::Identified : Identity::Mismatch;
        case IModbusLink::Result::PortError:
            return Identity::PortError;
        case IModbusLink::Result::NoAnswer:
            break;
        }
    }
    return Identity::NoAnswer;
}

ParamEditor::ParamEditor(DDevice &description, IModbusLink *link, IMessageView *messages)
    : m_description(description), m_link(link), m_messages(messages),
      m_checked(std::size_t(description.GetSetCount()), false)
{
    // What is current when the editor opens was read or written before.
    for (int i = 0; i < m_description.GetRegisterCount(); ++i) {
        const Register *reg = m_description.GetRegister(i);
        if (reg && reg->State == Register::StateCurrent)
            Confirm(*reg);
    }
}

ParamEditor::~ParamEditor()
{
    // While an operation is busy, Close refuses, so registers are left as they are.
    if (!m_closed)
        Close();
}

void ParamEditor::SetGroupChecked(int group, bool checked)
{
    // A group number outside the sets is ignored.
    if (group >= 0 && group < int(m_checked.size()))
        m_checked[std::size_t(group)] = checked;
}

bool ParamEditor::IsGroupChecked(int group) const
{
    return group >= 0 && group < int(m_checked.size()) && m_checked[std::size_t(group)];
}

bool ParamEditor::AnyGroupChecked() const
{
    for (bool c : m_checked)
        if (c)
            return true;
    return false;
}

void ParamEditor::Status(const QString &t) const
{
    if (OnStatus)
        OnStatus(t);
}

void ParamEditor::Progress(int done, int total) const
{
    if (OnProgress)
        OnProgress(done, total);
}

void ParamEditor::Events() const
{
    if (ProcessEvents)
        ProcessEvents();
}

// The failure text goes to both the status line and an error box.
void ParamEditor::FailBox(const QString &key, const QString &def) const
{
    const QString t = text(key, def);
    Status(t);
    if (m_messages)
        m_messages->ShowError(t, errorTitle());
}

// Keyed by the register's address, so registers must outlive the editor. A later Confirm replaces
// the earlier snapshot.
void ParamEditor::Confirm(const Register &reg)
{
    Snapshot s;
    s.value = reg.Value;
    s.int32 = reg.Int32Value;
    s.uint32 = reg.UInt32Value;
    s.real = reg.FloatValue;
    s.text = reg.StringValue;
    m_confirmed[&reg] = s;
}

// Fields are assigned directly, then the register is marked current.
void ParamEditor::Restore(Register &reg, const Snapshot &s) const
{
    reg.Value = s.value;
    reg.Int32Value = s.int32;
    reg.UInt32Value = s.uint32;
    reg.FloatValue = s.real;
    reg.StringValue = s.text;
    reg.SetState(Register::StateCurrent);
}

// Scans checked groups in set order, then registers in set order, returning the first never-read
// register.
Register *ParamEditor::NextToRead() const
{
    for (int g = 0; g < int(m_checked.size()); ++g) {
        if (!m_checked[std::size_t(g)])
            continue;
        const RegistrySet *set = m_description.GetSet(g);
        if (!set)
            continue;
        for (int i = 0; i < set->GetRegisterCount(); ++i) {
            Register *reg = set->GetRegister(i);
            if (reg && reg->State == Register::StateNeverRead)
                return reg;
        }
    }
    return nullptr;
}

// A register that belongs to several checked sets is counted once. With notReadOnly true, only
// registers no longer never-read count, which gives the progress already made.
int ParamEditor::CountInCheckedGroups(bool notReadOnly) const
{
    std::set<const Register *> seen;
    int count = 0;
    for (int g = 0; g < int(m_checked.size()); ++g) {
        if (!m_checked[std::size_t(g)])
            continue;
        const RegistrySet *set = m_description.GetSet(g);
        for (int i = 0; set && i < set->GetRegisterCount(); ++i) {
            const Register *reg = set->GetRegister(i);
            if (!reg || !seen.insert(reg).second)
                continue;
            if (!notReadOnly || reg->State != Register::StateNeverRead)
                ++count;
        }
    }
    return count;
}

ParamEditor::Outcome ParamEditor::StartRead()
{
    if (m_busy || !m_link)
        return Outcome::Refused;
    if (!AnyGroupChecked()) {
        if (m_messages)
            m_messages->ShowError(text(QStringLiteral("MsgNoSelectedParams"),
                                       QStringLiteral("Не выбраны группы параметров для чтения")),
                                  errorTitle());
        return Outcome::Nothing;
    }
    // Every register in the description is marked never read, not only those in checked groups, so
    // NextToRead visits each checked register once. Close later restores the others from their
    // snapshots.
    for (int i = 0; i < m_description.GetRegisterCount(); ++i)
        if (Register *reg = m_description.GetRegister(i))
            reg->SetState(Register::StateNeverRead);
    Status(text(QStringLiteral("MsgReadingParameters"), QStringLiteral("Выполняется чтение параметров...")));
    Progress(0, CountInCheckedGroups(false));
    return ReadParameters();
}

ParamEditor::Outcome ParamEditor::ReadParameters()
{
    if (m_busy || !m_link)
        return Outcome::Refused;
    BusyScope busy(m_busy);
    m_cancel = false;
    PollPause pause;
    // Polling must be paused within PauseTimeoutMs; when it cannot be, nothing is read.
    if (!pause.Raise(PauseTimeoutMs)) {
        FailBox(QStringLiteral("MsgPacketError"), QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
        return Outcome::Failed;
    }
    const int total = CountInCheckedGroups(false);
    std::vector<quint16> words;
    for (;;) {
        // A cancel is noticed only between registers, and ends the read as Interrupted.
        Register *reg = m_cancel ? nullptr : NextToRead();
        if (!reg)
            return Outcome::Interrupted;
        reg->SetState(Register::StateQueued);
        words.assign(std::size_t(ParamCodec::WordCount(*reg)), 0);
        if (m_link->ReadRegisters(reg->REG_ID, int(words.size()), words.data(), Tries) != IModbusLink::Result::Ok) {
            // The register goes back to never read, so a later ReadParameters call retries it.
            reg->SetState(Register::StateNeverRead);
            FailBox(QStringLiteral("MsgPacketError"),
                    QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
            return Outcome::Failed;
        }
        // Serving events here lets a cancel or the GUI act between exchanges.
        Events();
        if (!ParamCodec::Decode(*reg, words.data())) {
            reg->SetState(Register::StateNeverRead);
            if (m_messages)
                m_messages->ShowError(text(QStringLiteral("MsgIncorrectValue"), QStringLiteral("Неверное значение")),
                                      errorTitle());
            return Outcome::Failed;
        }
        Confirm(*reg);
        // For example, with 10 registers in checked groups, progress after the third read shows 3
        // of 10.
        Progress(CountInCheckedGroups(true), total);
        if (!NextToRead())
            break;
    }
    Status(text(QStringLiteral("MsgParamsLoaded"), QStringLiteral("Параметры успешно считаны")));
    return Outcome::Done;
}

ParamEditor::Outcome ParamEditor::Write()
{
    if (m_busy || !m_link)
        return Outcome::Refused;
    BusyScope busy(m_busy);
    // With nothing edited, an information box is shown and polling is never paused.
    const int total = EditedCount();
    if (total == 0) {
        Progress(0, 0);
        const QString t = text(QStringLiteral("MsgNoChangedParams"), QStringLiteral("Нет измененных параметров"));
        Status(t);
        if (m_messages)
            m_messages->ShowInfo(t, LangText(QStringLiteral("Common"), QStringLiteral("MsgInformation"),
                                             QStringLiteral("Информация")));
        return Outcome::Nothing;
    }
    Status(text(QStringLiteral("MsgWritingParameters"), QStringLiteral("Выполняется запись параметров...")));
    PollPause pause;
    if (!pause.Raise(PauseTimeoutMs)) {
        FailBox(QStringLiteral("MsgNoSaveParam"), QStringLiteral("Не удалось записать параметры. Прибор не отвечает"));
        return Outcome::Failed;
    }
    for (int i = 0; i < EventRoundsBeforeWrite; ++i)
        Events();
    int written = 0;
    for (int i = 0; i < m_description.GetRegisterCount(); ++i) {
        Register *reg = m_description.GetRegister(i);
        if (!reg || reg->State != Register::StateEdited)
            continue;
        if (reg->Access != 0) {
            // A read-only register is never written: its edit is dropped.
            auto it = m_confirmed.find(reg);
            if (it != m_confirmed.end())
                Restore(*reg, it->second);
            else
                reg->SetState(Register::StateNeverRead);
            continue;
        }
        // A 32-bit value or string is written one word per request at consecutive addresses. If
        // any word fails, the register stays edited, so the next Write sends all its words again.
        const std::vector<quint16> words = ParamCodec::Encode(*reg);
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (m_link->WriteRegister(reg->REG_ID + int(k), words[k], Tries) != IModbusLink::Result::Ok) {
                FailBox(QStringLiteral("MsgNoSaveParam"),
                        QStringLiteral("Не удалось записать параметры. Прибор не отвечает"));
                return Outcome::Failed;
            }
        }
        // The written value is confirmed, so Close keeps it rather than restoring the older one.
        reg->MarkCurrent();
        Confirm(*reg);
        Progress(++written, total);
    }
    Progress(0, 0);
    Status(text(QStringLiteral("MsgParamsSaved"), QStringLiteral("Параметры успешно записаны")));
    return Outcome::Done;
}

bool ParamEditor::ReadRegulatorState(quint16 &status)
{
    // A ManualRun address of 0 means there is no regulator-state register; reading it is also
    // refused while busy.
    if (m_busy || !m_link || m_description.GetManualRun() == 0)
        return false;
    return m_link->ReadRegisters(m_description.GetManualRun(), 1, &status, 1) == IModbusLink::Result::Ok;
}

ParamEditor::Edit ParamEditor::TakeText(Register &reg, const QString &t, QString *why)
{
    if (m_busy)
        return Edit::Refused;
    // A register with a non-zero Access is read-only and takes no edits.
    if (reg.Access != 0)
        return Edit::Refused;
    ParamCodec::Refusal refusal = ParamCodec::Refusal::None;
    switch (ParamCodec::TakeText(reg, t, &refusal)) {
    case ParamCodec::Parsed::Ok:
        return Edit::Taken;
    case ParamCodec::Parsed::Ignored:
        return Edit::Ignored;
    case ParamCodec::Parsed::Invalid:
        break;
    }
    // The reason text is filled in only for Invalid.
    if (why)
        *why = ParamCodec::RefusalText(reg, refusal);
    return Edit::Invalid;
}

ParamEditor::Edit ParamEditor::TakeListIndex(Register &reg, int index)
{
    if (m_busy || reg.Access != 0)
        return Edit::Refused;
    // An index with no list item is refused, and the register is left untouched.
    if (!reg.GetListItem(index))
        return Edit::Invalid;
    reg.SetValue(reg.GetListValue(index));
    reg.SetState(Register::StateEdited);
    return Edit::Taken;
}

int ParamEditor::EditedCount() const
{
    return m_description.CountEditedRegisters();
}

bool ParamEditor::CanApply(bool demoDevice) const
{
    // A demo device never allows applying; otherwise any current or edited register allows it.
    if (demoDevice)
        return false;
    for (int i = 0; i < m_description.GetRegisterCount(); ++i) {
        const Register *reg = m_description.GetRegister(i);
        if (reg && (reg->State == Register::StateCurrent || reg->State == Register::StateEdited))
            return true;
    }
    return false;
}

bool ParamEditor::Close()
{
    if (m_busy)
        return false;
    // A second Close returns true without restoring or releasing again.
    if (m_closed)
        return true;
    for (int i = 0; i < m_description.GetRegisterCount(); ++i) {
        Register *reg = m_description.GetRegister(i);
        if (!reg || reg->State == Register::StateCurrent)
            continue;
        auto it = m_confirmed.find(reg);
        if (it != m_confirmed.end())
            Restore(*reg, it->second);
        else
            reg->SetState(Register::StateNeverRead);
    }
    if (m_link)
        m_link->Release();
    m_closed = true;
    return true;
}

/*
 * Reads a device's stored records over its COM slot for a page whose state lives in public fields
 * and callbacks. Open checks the description, binds the port slot and opens its context off the
 * GUI thread. Identify reads the type, channel count and memory sizes and restores per-device
 * settings from the settings file. StartR sets up the range, and ReadFrames fetches Records
 * records per exchange until ReadEnd, feeding each channel. Each register exchange runs through
 * RunOffGui on a fresh PortSession. Close saves the position and settings and hands the slot to
 * SlotLock to close once no exchange holds it.
 */
#include "MemoryReader.h"

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/SlotLock.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/lCP.h"
#include "poll/PortSession.h"

#include "Globals.h"
#include "IniFile.h"
#include "OffGuiRun.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace {

const QString Section = QStringLiteral("MemoryReader");

// Falls back to 500 ms when there is no device or no positive wait interval.
int waitOf(const TLDevice *device)
{
    return device && device->WaitInterval > 0 ? device->WaitInterval : 500;
}

// The frame check that failed, as the message list names it. The exchange
// checks slave, function, byte count and CRC as they come in, in this order.
MemoryFrame::Check frameCheck(const ModbusExchange::Result &r)
{
    using Fault = ModbusExchange::Fault;
    // An exception reply means the device answered but refused. Any status other than Ok,
    // Exception or BadReply counts as no answer, and any BadReply fault not listed counts as a
    // size error.
    switch (r.status) {
    case ModbusExchange::Status::Ok:
        return MemoryFrame::Check::Ok;
    case ModbusExchange::Status::Exception:
        return MemoryFrame::Check::Refused;
    case ModbusExchange::Status::BadReply:
        switch (r.fault) {
        case Fault::Unit:
            return MemoryFrame::Check::BadSlave;
        case Fault::Function:
            return MemoryFrame::Check::BadFunction;
        case Fault::Crc:
            return MemoryFrame::Check::BadCrc;
        default:
            return MemoryFrame::Check::BadSize;
        }
    default:
        return MemoryFrame::Check::NoAnswer;
    }
}

} // namespace

QString MemoryReader::Text(const QString &key, const QString &def)
{
    return LangText(Section, key, def);
}

MemoryReader::MemoryReader(RunContext &run, const QString &settingsFile) : m_run(run), m_settingsFile(settingsFile)
{
}

MemoryReader::~MemoryReader()
{
    // However the reader ends, the slot's context goes with it, once no
    // poll exchange holds the slot.
    if (m_open && m_slot)
        SlotLock::CloseWhenFree(*m_slot, &m_run);
}

QString MemoryReader::Now() const
{
    return QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss"));
}

void MemoryReader::Line(const QString &text)
{
    if (OnLine)
        OnLine(text);
}

void MemoryReader::Changed()
{
    if (OnChanged)
        OnChanged();
}

// Sleeps in steps of 1 to 10 ms, serving events between them when ServeEvents is set; a zero or
// negative ms returns at once.
void MemoryReader::Wait(int ms)
{
    QDeadlineTimer deadline(std::max(0, ms));
    while (!deadline.hasExpired()) {
        if (ServeEvents)
            ServeEvents();
        QThread::msleep(unsigned(std::min<qint64>(10, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

// Only positions 0..2 exist, the channel-count, total-memory and used-memory registers as Identify
// reads them; any other position gives 0.
int MemoryReader::MemoryRegister(int position) const
{
    return position >= 0 && position < 3 ? m_memory[position] : 0;
}

// For example, 37 of 120 done gives 30; the 64-bit product keeps large counts from overflowing,
// and a zero total gives 0.
int MemoryReader::ProgressPercent() const
{
    if (ProgressTotal <= 0)
        return 0;
    return std::clamp(int(qint64(ProgressDone) * 100 / ProgressTotal), 0, 100);
}

// Device is set before any check, so it is kept even when Open fails; success returns a default
// Failure.
MemoryReader::Failure MemoryReader::Open(TLDevice *device)
{
    const auto failure = [](const char *key, const char *def) {
        return Failure{QString::fromLatin1(key), Text(QString::fromLatin1(key), QString::fromUtf8(def))};
    };
    Device = device;
    if (!device || device->GetKind() != TLDevice::Kind::Com)
        return failure("MsgErrorOpeningPort", "Чтение памяти невозможно. Ошибка открытия порта");
    const DDevice *description = device->GetDescriptionModel();
    const std::vector<RegistrySet *> sets =
        description ? description->GetSetsByType(RegistrySet::MemorySet) : std::vector<RegistrySet *>{};
    // A description that cannot say how big a frame is, or where the memory
    // registers are, is refused like a missing one.
    if (sets.empty() || sets.front()->GetRegisterCount() < 3 || description->BuffSize < 6 ||
        description->GetChannelSetCount() < 1 || device->GetChannelCount() < 1)
        return failure("MsgNoDescMemory", "Чтение памяти невозможно. Нет файла описания памяти для данного прибора");
    // The first three registers of the first memory set give the addresses of channel count, total
    // memory and used memory.
    for (int i = 0; i < 3; ++i)
        m_memory[i] = sets.front()->GetRegister(i)->GetRegId();

    // A slot numbered below 1 is treated as a port-number error.
    m_slot = BindDevicePort(m_run, device);
    if (!m_slot || m_slot->GetNumber() < 1)
        return failure("MsgPortNumberError", "Чтение памяти невозможно. Ошибка номера порта");

    // The slot's lock may be held by a poll exchange, and opening a port
    // may take its time: both are waited for off the GUI thread.
    lCP *slot = m_slot;
    const QString settingsFile = m_settingsFile;
    // Holds the slot's lock while its context is reopened from the settings, so no poll exchange
    // uses it mid-change; a failed open closes the context again.
    const int opened = RunOffGui([slot, settingsFile] {
        std::lock_guard<std::mutex> guard(slot->Lock);
        slot->CloseContext();
        slot->LoadSettings(settingsFile);
        const QString path = slot->DevicePath(settingsFile);
        QString error;
        // An empty device path counts as no context, and no open is attempted.
        const int result = path.isEmpty() ? int(lCP::OpenNoContext) : slot->OpenContext(path, &error);
        if (result != lCP::OpenOk)
            slot->CloseContext();
        return result;
    });
    if (opened == lCP::OpenNoContext)
        return failure("MMsgPortContextError", "Чтение памяти невозможно. Ошибка контекста порта");
    if (opened != lCP::OpenOk)
        return failure("MsgErrorOpeningPort", "Чтение памяти невозможно. Ошибка открытия порта");
    // m_open is what makes Close and the destructor hand the slot back.
    m_open = true;
    return {};
}

// Every session uses the device's slave address and its answer wait, with the same 500 ms fallback
// as waitOf.
PortSession::Options MemoryReader::SessionOptions() const
{
    PortSession::Options options;
    options.slave = Device->RS_ADDRESS;
    options.waitMs = waitOf(Device);
    return options;
}

// The three damaged-data checks share one template filled with the reason; Ok, NoAnswer and
// Refused all fall to the no-answer text.
QString MemoryReader::CheckText(MemoryFrame::Check check)
{
    const QString damaged =
        QStringLiteral("Запрос использованного объема памяти. Повреждены входящие данные (%1)");
    switch (check) {
    case MemoryFrame::Check::BadSlave:
        return Text(QStringLiteral("MsgReqAmountMemoryUse2"), damaged.arg(QStringLiteral("неверный адрес прибора в сети")));
    case MemoryFrame::Check::BadFunction:
        return Text(QStringLiteral("MsgReqMemUsedInvalidFunction"), damaged.arg(QStringLiteral("неверная функция")));
    case MemoryFrame::Check::BadSize:
        return Text(QStringLiteral("MsgReqMemUsedIncorrectSize"), damaged.arg(QStringLiteral("неверный размер")));
    case MemoryFrame::Check::BadCrc:
        return Text(QStringLiteral("MsgReqMemUsedCSIncorrect"), damaged.arg(QStringLiteral("Ошибка CRC")));
    default:
        return Text(QStringLiteral("MsgNoAnswMemory"), QStringLiteral("Нет ответа от прибора"));
    }
}

// Codes 1 to 6 get a named meaning, and any other code shows as its number alone; for example,
// first 40, last 49 and code 2 give "40–49" and "2: " with code 2's text.
QString MemoryReader::RefusalText(int first, int last, int code)
{
    QString meaning;
    switch (code) {
    case 1:
        meaning = Text(QStringLiteral("MsgException1"), QStringLiteral("функция не поддерживается"));
        break;
    case 2:
        meaning = Text(QStringLiteral("MsgException2"), QStringLiteral("недопустимый адрес данных"));
        break;
    case 3:
        meaning = Text(QStringLiteral("MsgException3"), QStringLiteral("недопустимое значение данных"));
        break;
    case 4:
        meaning = Text(QStringLiteral("MsgException4"), QStringLiteral("отказ прибора"));
        break;
    case 5:
        meaning = Text(QStringLiteral("MsgException5"), QStringLiteral("запрос принят, ещё выполняется"));
        break;
    case 6:
        meaning = Text(QStringLiteral("MsgException6"), QStringLiteral("прибор занят"));
        break;
    default:
        break;
    }
    const QString records = first == last ? QString::number(first) : QStringLiteral("%1–%2").arg(first).arg(last);
    return Text(QStringLiteral("MsgRecordsRefused"),
                QStringLiteral("Чтение записей %1: прибор отказал (исключение Modbus %2)"))
               .arg(records, meaning.isEmpty() ? QString::number(code)
                                               : QStringLiteral("%1: %2").arg(code).arg(meaning));
}

// The value is copied out only on success, so *value keeps its old content on failure.
bool MemoryReader::ReadOne(int address, quint16 *value)
{
    if (!m_slot || !Device)
        return false;
    // The device may take its whole answer time: the GUI thread serves
    // polling meanwhile.
    lCP *slot = m_slot;
    const QString settingsFile = m_settingsFile;
    const PortSession::Options options = SessionOptions();
    quint16 read = 0;
    // Each call opens its own PortSession; a session that fails to open counts as a failed read.
    const bool ok = RunOffGui([slot, settingsFile, options, address, &read] {
        PortSession session(*slot, settingsFile, options);
        return session.IsOpen() && session.ReadHolding(address, 1, &read).ok();
    });
    if (ok)
        *value = read;
    return ok;
}

bool MemoryReader::WriteOne(int address, quint16 value)
{
    if (!m_slot || !Device)
        return false;
    lCP *slot = m_slot;
    const QString settingsFile = m_settingsFile;
    const PortSession::Options options = SessionOptions();
    return RunOffGui([slot, settingsFile, options, address, value] {
        PortSession session(*slot, settingsFile, options);
        return session.IsOpen() && session.WriteRegister(address, value).ok();
    });
}

// Waits the slot's before-send delay, capped at 1000 ms, off the GUI thread.
void MemoryReader::WaitBeforeSending()
{
    const int ms = m_slot ? std::min(m_slot->BSDelay, 1000) : 0;
    if (ms > 0)
        RunOffGui([ms] {
            QThread::msleep(unsigned(ms));
            return true;
        });
}

// The enable flags are cleared first, so any failure leaves Start and Erase disabled; each stop
// adds its line and reports the change.
bool MemoryReader::Identify()
{
    StartEnabled = false;
    EraseEnabled = false;
    Identified = false;
    if (!Device || !m_slot) {
        Changed();
        return false;
    }
    const auto stop = [this](const char *key, const char *def) {
        Line(Text(QString::fromLatin1(key), QString::fromUtf8(def)));
        Changed();
        return false;
    };
    quint16 value = 0;
    if (!ReadOne(0, &value))
        return stop("MsgErrorReceivingData", "Ошибка при приеме данных");
    // Identified is set once the device answered, even with a wrong id, and Close saves settings
    // only when it is set.
    Identified = true;
    IdentOk = int(value) == Device->GetFactoryId();
    if (!IdentOk)
        return stop("MsgIdentWithExpected", "Несовпадение запрошенного идентификатора с ожидаемым");

    if (!ReadOne(m_memory[0], &value))
        return stop("MsgQueryNumbChannels", "Запрос количества каналов. Повреждены входящие данные");
    const DDevice *description = Device->GetDescriptionModel();
    const int described = description ? description->GetChannelSetCount() : 0;
    // Equal counts are taken as they are. Fewer described channels than the device reports keeps
    // the described count but stops. More described channels is only warned about, and the
    // device's count is used; for example, 8 described and 6 reported gives 6.
    if (int(value) == described) {
        Channels = described;
    } else if (described < int(value)) {
        Channels = described;
        return stop("MsgNumbChannelsLess", "Количество запрашиваемых каналов меньше действительно установленных");
    } else {
        Line(Text(QStringLiteral("MsgNumbChannelsMore"),
                  QStringLiteral("Количество запрашиваемых каналов больше действительно установленных")));
        Channels = int(value);
    }
    // Records carry the channels the device's objects have, no more.
    Channels = std::min(Channels, Device->GetChannelCount());
    if (Channels < 1)
        return stop("MsgNoDescMemory", "Чтение памяти невозможно. Нет файла описания памяти для данного прибора");

    // The value size follows the first channel's register only: 4 bytes when it spans two
    // registers, else 2, and every channel is read at that size.
    ValueSize = 2;
    if (const Register *reg = description->FindRegisterByRegId(Device->GetChannel(0)->RegisterAddress))
        if (reg->IsTwoRegister())
            ValueSize = 4;
    RecordsMax = MemoryFrame::RecordsPerFrame(description->BuffSize, Channels, ValueSize);
    if (RecordsMax < 1)
        return stop("MsgNoDescMemory", "Чтение памяти невозможно. Нет файла описания памяти для данного прибора");
    const QString section = QString::number(Device->DEVICE_IDX);
    {
        IniFile ini(m_settingsFile);
        // The saved records-per-frame is clamped to 1..RecordsMax; for example, a saved 50 with
        // RecordsMax 17 gives 17.
        Records = std::clamp(ini.readInteger(section, QStringLiteral("RecordPerFreame"), RecordsMax), 1, RecordsMax);
    }

    if (!ReadOne(m_memory[1], &value))
        return stop("MsgReqAmountMemory", "Запрос общего объема памяти. Повреждены входящие данные");
    Total = value;
    if (!ReadOne(m_memory[2], &value))
        return stop("MsgReqAmountMemoryUse1", "Запрос использованного объема памяти. Повреждены входящие данные");
    Used = value;

    // Records run from 1 to Used, and the range ends one past them: with Used 30 and Records 10,
    // frames at 1, 11 and 21 leave Next at 31, and the read is complete.
    ReadFirstMax = ReadEndMax = Used + 1;
    // Percentage of memory used, or 0 when the device reports no total.
    MemUsage = Total > 0 ? int(qint64(Used) * 100 / Total) : 0;
    {
        IniFile ini(m_settingsFile);
        LastRead = ini.readInteger(section, QStringLiteral("LastRecordReaded"), 1);
        ContinueRead = ini.readBool(section, QStringLiteral("ContinueRead"), false);
    }
    RecNoText = QString::number(LastRead);
    Next = ContinueRead ? LastRead + 1 : 1;

    StartEnabled = true;
    ReadFirstMin = ReadFirst = 1;
    ReadEndMin = ReadEnd = Used + 1;
    EraseEnabled = Globals::AdminFlag != 0;
    Changed();
    return true;
}

// A continued read whose end is at or before LastRead is refused outright.
void MemoryReader::StartR()
{
    if (ContinueRead && ReadEnd <= LastRead)
        return;
    StartEnabled = false;
    EraseEnabled = false;
    RangeEnabled = false;
    StopEnabled = true;
    ProgressTotal = ReadEnd - ReadFirst + 1;
    // LastRead holds the position after the last record that held data, so a continued read starts
    // at the first record not yet seen.
    if (ContinueRead) {
        Next = LastRead;
        ProgressDone = LastRead;
    } else {
        Next = ReadFirst;
        ProgressDone = 0;
    }
    Position = Next;
    Line(Now() + QStringLiteral(": ") + Text(QStringLiteral("MsgReadingRecords"), QStringLiteral("Чтение записей")) +
         QStringLiteral("..."));
    Changed();
    // Reads synchronously until done, stopped or failed; the GUI only gets events through
    // ServeEvents between frames.
    ReadFrames();
}

// The reply's data, past function and byte count, goes to data only when the exchange succeeded;
// the exception code is passed out in every case.
MemoryFrame::Check MemoryReader::Exchange(int slave, int expectedBytes, QByteArray *data, int *exceptionCode)
{
    if (!m_slot || !Device)
        return MemoryFrame::Check::NoAnswer;
    lCP *slot = m_slot;
    const QString settingsFile = m_settingsFile;
    const PortSession::Options options = SessionOptions();
    // The request without its slave byte: the exchange puts the slave in.
    const QByteArray pdu = MemoryFrame::Request(slave, Next, Records).mid(1);
    return RunOffGui([slot, settingsFile, options, pdu, expectedBytes, data, exceptionCode] {
        PortSession session(*slot, settingsFile, options);
        if (!session.IsOpen())
            return MemoryFrame::Check::NoAnswer;
        QByteArray reply;
        const ModbusExchange::Result r = session.Run([&](ModbusExchange &exchange, int timeMs) {
            return exchange.Request(pdu, &reply, timeMs, expectedBytes);
        });
        if (r.ok())
            *data = reply.mid(2); // function and byte count off
        *exceptionCode = r.exceptionCode;
        return frameCheck(r);
    });
}

void MemoryReader::ReadFrames()
{
    QString text;
    const int recordSize = MemoryFrame::RecordSize(Channels, ValueSize);
    while (true) {
        // StopR clears StopEnabled, and that is seen only here, between frames.
        if (!StopEnabled) {
            text = Now() + QStringLiteral(": ") +
                   Text(QStringLiteral("MsgStopReading"), QStringLiteral("Чтение остановлено")) + QLatin1Char('\n');
            break;
        }
        const int expected = Records * recordSize;
        QByteArray data;
        int exceptionCode = 0;
        // The slave is masked to one byte; Exchange drops it again, since the session adds the
        // slave itself.
        const MemoryFrame::Check check = Exchange(Device->RS_ADDRESS & 0xFF, expected, &data, &exceptionCode);
        // The refusal names the requested range; for example, Next 21 with Records 10 reports
        // records 21–30.
        if (check == MemoryFrame::Check::Refused) {
            text = RefusalText(Next, Next + Records - 1, exceptionCode);
            break;
        }
        if (check != MemoryFrame::Check::Ok) {
            text = CheckText(check);
            break;
        }
        // Next and the progress move by the requested count, whatever the reply held.
        const int frameFirst = Next;
        ProgressDone += Records;
        Next += Records;
        const bool complete = Next >= ReadEnd;
        const QList<MemoryFrame::Record> records = MemoryFrame::ParseFrame(data, Channels, ValueSize);
        // Both stay 0 when every record of the frame was empty, which leaves Position and
        // RecNoText unchanged.
        int firstHeld = 0, lastHeld = 0; // record numbers of the frame that hold data
        for (int i = 0; i < records.size(); ++i) {
            const MemoryFrame::Record &record = records[i];
            if (record.empty)
                continue;
            if (firstHeld == 0)
                firstHeld = frameFirst + i;
            lastHeld = frameFirst + i;
            if (!record.validTime) {
                // Never stored at a made-up time.
                const auto &s = record.stamp;
                Line(Text(QStringLiteral("MsgRecordInvalidTime"), QStringLiteral("Запись с неверной датой пропущена")) +
                     QStringLiteral(": %1 (%2.%3.%4 %5:%6:%7)")
                         .arg(frameFirst + i)
                         .arg(s[2]).arg(s[1]).arg(2000 + s[0]).arg(s[3]).arg(s[4]).arg(s[5]));
                continue;
            }
            // Only the last record of the final frame is passed as live.
            const bool live = complete && i == records.size() - 1;
            // A record read again (a frame retried, a range read twice) adds
            // nothing: one value per channel and time.
            for (int j = 0; j < Channels && j < record.words.size(); ++j)
                if (TLChannel *channel = Device->GetChannel(j))
                    channel->ProcessValue(record.words[j].data(), live, record.time, TLChannel::FromRecord);
        }
        // The position moves over records that held data, not over the empty
        // rest of the memory a frame also covers: a continued read then finds
        // the records the device adds later.
        if (lastHeld > 0) {
            // max keeps the position from moving back when an earlier range is read again.
            Position = std::max(Position, lastHeld + 1);
            RecNoText = QString::number(firstHeld);
            if (lastHeld > firstHeld)
                RecNoText += QLatin1Char('-') + QString::number(lastHeld);
        }
        Changed();
        // Events are served between frames so that a Stop click can arrive.
        if (!complete) {
            if (ServeEvents)
                ServeEvents();
            continue;
        }
        text = Now() + QStringLiteral(": ") +
               Text(QStringLiteral("MsgTheDeviceMemoryRead"), QStringLiteral("Память прибора считана"));
        // Progress is pinned to full, because the last frame may run past ReadEnd.
        ProgressDone = ProgressTotal;
        if (ContinueRead) {
            ReadFirst = 1;
            ReadEndMin = 1;
        }
        break;
    }
    EndOfRead(text);
}

// Stores Position in LastRead, cut to 16 bits, however the read ended. OnDone fires only when
// CloseWhenDone is set and the text holds the read-complete message.
void MemoryReader::EndOfRead(const QString &text)
{
    LastRead = quint16(Position);
    Line(text);
    StartEnabled = true;
    RangeEnabled = true;
    StopEnabled = false;
    EraseEnabled = Globals::AdminFlag != 0;
    Changed();
    if (CloseWhenDone && text.contains(Text(QStringLiteral("MsgTheDeviceMemoryRead"),
                                            QStringLiteral("Память прибора считана"))) &&
        OnDone)
        OnDone();
}

// Only clears StopEnabled; ReadFrames notices it before its next exchange and ends through
// EndOfRead.
void MemoryReader::StopR()
{
    StartEnabled = true;
    StopEnabled = false;
    Changed();
}

// Writes 1 to the used-memory register. On success the position goes back to 1 and is saved at
// once; after the answer wait, the type register is read once, its value ignored, and a further
// second passes before the page is enabled again.
bool MemoryReader::Erase()
{
    const bool written = WriteOne(m_memory[2], 1);
    if (written) {
        // The device numbers its records from 1 again: a continued read
        // starts there. Kept at once, as the memory is gone whatever follows.
        LastRead = 1;
        Position = 1;
        Next = 1;
        RecNoText = QString::number(LastRead);
        if (Device) {
            IniFile ini(m_settingsFile);
            ini.writeInteger(QString::number(Device->DEVICE_IDX), QStringLiteral("LastRecordReaded"), LastRead);
            ini.flush();
        }
        Wait(waitOf(Device));
        quint16 ignored = 0;
        ReadOne(0, &ignored);
        Wait(1000);
    }
    EraseEnabled = Globals::AdminFlag != 0;
    StartEnabled = true;
    Changed();
    return written;
}

// Clamped to 1..RecordsMax, and to 1 while RecordsMax is still 0 before Identify.
void MemoryReader::RecPerFrmChange(int value)
{
    Records = std::clamp(value, 1, std::max(1, RecordsMax));
}

// Start stays disabled when a continued read would end at or before LastRead, the same rule StartR
// enforces.
void MemoryReader::ReadFirstChange(int first, int end)
{
    ReadFirst = first;
    ReadEnd = end;
    ProgressDone = 0;
    StartEnabled = !(ReadEnd <= LastRead && ContinueRead);
    Changed();
}

void MemoryReader::ContinueClick(bool checked)
{
    ContinueRead = checked;
    StartEnabled = ReadEnd > LastRead || !checked;
    ProgressDone = 0;
    Changed();
}

// Refused while a read runs; settings are saved only after Identify got an answer from the device.
bool MemoryReader::Close()
{
    if (StopEnabled)
        return false;
    if (Device && Identified) {
        IniFile ini(m_settingsFile);
        const QString section = QString::number(Device->DEVICE_IDX);
        ini.writeInteger(section, QStringLiteral("LastRecordReaded"), quint16(LastRead));
        ini.writeInteger(section, QStringLiteral("RecordPerFreame"), Records);
        ini.writeBool(section, QStringLiteral("ContinueRead"), ContinueRead);
        ini.flush();
    }
    if (m_open && m_slot) {
        SlotLock::CloseWhenFree(*m_slot, &m_run);
        m_open = false;
    }
    return true;
}

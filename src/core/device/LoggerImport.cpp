/*
 * Runs the logger import. Start copies what the worker needs from the device into a shared Job on
 * the GUI thread, then a std::thread runs Work, which drives the device through a DeviceLink by
 * registers. Work checks the type register, writes the date range and the start command, then
 * polls the status register: statuses 1..99 each bring one record, which is acknowledged,
 * optionally written as a tab-separated line to the export file and handed to the channels; above
 * 100 reports a file count, and 100 ends the run. Every view update and channel value goes through
 * OnGui, which blocks the worker until the GUI thread has run it.
 */
#include "LoggerImport.h"

#include "MemoryFrame.h"
#include "import/DataFileImport.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"

#include "AppLog.h"
#include "Globals.h"
#include "SaveFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <array>

namespace {

// Looks up a translated text by section and key, with def as the fallback; section and key are
// read as Latin-1, the default as UTF-8.
QString text(const char *section, const char *key, const char *def)
{
    return LangText(QString::fromLatin1(section), QString::fromLatin1(key), QString::fromUtf8(def));
}

} // namespace

// Everything the worker needs, copied on the GUI thread at the start.
struct LoggerImport::Job
{
    // Kept only to compare against the dispatcher's current device of deviceIdx before use on the
    // GUI thread; the worker itself never dereferences it.
    TLDevice *device = nullptr;
    int deviceIdx = 0;
    // The factory id that register 0 must read back before anything is written.
    int typeId = 0;
    int channels = 0;                 // channel sets of the description
    // False for a channel whose register the description lacks or spans two registers; such
    // channels are never fed, though the file still gets their word.
    std::array<bool, RecordChannels> oneWord{}; // channel j takes one register
    // Filled only for a COM device; Work refuses any target whose kind is not Com.
    DeviceLink::Target target;
    Options options;
};

LoggerImport::LoggerImport(RunContext &run, ILoggerView *view, QObject *parent)
    : QObject(parent), m_run(run), m_view(view)
{
}

// Cancel comes first so the status loop ends. The worker's finish step runs on this thread through
// a blocking queued call, so joining at once could never return; events are served until finish
// has cleared m_running.
LoggerImport::~LoggerImport()
{
    m_cancel = true;
    // The worker may be waiting for this thread: serve it until it ends.
    while (m_running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Once m_running is false the worker has only its return left, so this join is short; joinable
    // also covers a finished run that was never joined.
    if (m_thread.joinable())
        m_thread.join();
}

QString LoggerImport::TimeText(const QDateTime &time)
{
    // With its seconds: a logger keeps several records a minute, and the
    // data-file import reads the export back in this form.
    const QLocale locale;
    return locale.toString(time, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                                     DataFileImport::ShortTimeFormatWithSeconds(locale));
}

QString LoggerImport::ComOnlyText()
{
    return text("TDeviceOptions", "MsgLoggerComOnly", "Импорт из логгера возможен только для прибора на COM-порту");
}

// Reads everything from the device model on the calling thread, so the worker never touches it. An
// ended previous thread is joined first, because assigning to a joinable std::thread terminates
// the program.
bool LoggerImport::Start(TLDevice *device, const Options &options)
{
    if (m_running || !device)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    auto job = std::make_shared<Job>();
    job->device = device;
    job->deviceIdx = device->DEVICE_IDX;
    job->typeId = device->GetFactoryId();
    const DDevice *description = device->GetDescriptionModel();
    job->channels = description ? description->GetChannelSetCount() : 0;
    // Only the first RecordChannels channels the device has get a flag; the rest stay false from
    // the array's value-initialisation.
    for (int j = 0; j < RecordChannels && j < device->GetChannelCount(); ++j) {
        const Register *reg =
            description ? description->FindRegisterByRegId(device->GetChannel(j)->RegisterAddress) : nullptr;
        // A channel whose register is missing from the description is treated like a two-register
        // one and skipped.
        job->oneWord[j] = reg && !reg->IsTwoRegister();
    }
    if (device->GetKind() == TLDevice::Kind::Com)
        job->target = DeviceLink::TargetFor(m_run, device, Globals::SettingsFile);
    job->options = options;
    // Flags are reset before the thread starts, so Running() and the worker see this run's state
    // from the first moment.
    m_cancel = false;
    m_completed = false;
    m_running = true;
    // The job is captured as a shared_ptr, so it outlives Start and is shared with the lambdas
    // Work queues to the GUI thread.
    m_thread = std::thread([this, job] { Work(job); });
    return true;
}

// Runs call on the object's own thread: directly when already there, otherwise by a blocking
// queued invocation, so the worker waits and updates keep their order.
void LoggerImport::OnGui(const std::function<void()> &call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

// Every message goes through OnGui, so the view is touched only on its thread and a null view is
// tolerated.
void LoggerImport::Line(const QString &line)
{
    OnGui([this, line] {
        if (m_view)
            m_view->AddLoggerLine(line);
    });
}

// Prefixes the current time in TimeText form and ": ".
void LoggerImport::StampLine(const QString &line)
{
    Line(TimeText(QDateTime::currentDateTime()) + QStringLiteral(": ") + line);
}

// Runs on the worker thread; each path out of it, early refusals included, calls finish once.
void LoggerImport::Work(std::shared_ptr<Job> job)
{
    const auto progress = [this](int percent) {
        OnGui([this, percent] {
            if (m_view)
                m_view->SetLoggerProgress(percent);
        });
    };
    // m_running is cleared in the same GUI step that shows idle and emits Finished, so Running()
    // is false when Finished handlers run.
    const auto finish = [this] {
        OnGui([this] {
            m_running = false;
            if (m_view)
                m_view->LoggerIdle();
            emit Finished();
        });
    };
    progress(0);
    // A non-COM device gets the same text ComOnlyText gives the GUI.
    if (job->target.kind != DeviceLink::Kind::Com) {
        Line(ComOnlyText());
        finish();
        return;
    }
    if (!job->target.slot) {
        Line(text("TDeviceOptions", "MsgLoggerPortError", "Импорт из логгера невозможен: ошибка номера порта прибора"));
        finish();
        return;
    }
    DeviceLink link(job->target);

    quint16 type = 0;
    if (link.ReadRegisters(TypeRegister, 1, &type) != DeviceLink::Result::Ok) {
        Line(text("MemoryReader", "MsgErrorReceivingData", "Ошибка при приеме данных"));
        finish();
        return;
    }
    if (int(type) != job->typeId) {
        Line(text("MemoryReader", "MsgIdentWithExpected", "Несовпадение запрошенного идентификатора с ожидаемым"));
        finish();
        return;
    }
    Line(QStringLiteral("ID is OK"));

    // Day, month and year of first, then of last, go to the six registers from RangeRegister,
    // 5..10.
    const QDate &a = job->options.first;
    const QDate &b = job->options.last;
    const int range[6] = {a.day(), a.month(), a.year(), b.day(), b.month(), b.year()};
    // Any failed write ends the run before the start command, so the device never starts on a
    // partly written range.
    for (int i = 0; i < 6; ++i) {
        if (link.WriteRegister(RangeRegister + i, quint16(range[i])) != DeviceLink::Result::Ok) {
            Line(QStringLiteral("Error write to registers 5-10"));
            finish();
            return;
        }
    }
    // A failed start command is only reported; the status loop still runs.
    if (link.WriteRegister(CommandRegister, 1) != DeviceLink::Result::Ok)
        Line(QStringLiteral("Error write to register 11"));

    StampLine(text("TDeviceOptions", "MsgImportSearch", "Поиск файлов..."));
    // The file replaces an earlier one of its name only once written whole.
    SaveFiles::File file(job->options.filePath);
    // Logs the full reason and shows the operator's form of it; the import goes on without the
    // file.
    const auto fileFailed = [&](const QString &why) {
        AppLog::Write(QStringLiteral("Logger import: cannot write %1: %2").arg(job->options.filePath, why));
        Line(text("TDeviceOptions", "MsgErrCreateFile", "Ошибка создания файла") + QStringLiteral(": ")
             + SaveFiles::ShownReason(why));
    };
    // When opening fails, file.isOpen() stays false, so every record write and the commit are
    // skipped.
    if (job->options.saveToFile && !file.open(QIODevice::WriteOnly))
        fileFailed(file.Reason());
    // Values a record cannot carry: said once, then left out.
    bool partial = job->channels > RecordChannels;
    // For example, 12 channel sets, or a 32-bit channel among the first nine, shows the notice
    // once.
    for (int j = 0; j < RecordChannels && j < job->channels; ++j)
        partial |= !job->oneWord[j];
    if (partial)
        Line(text("TDeviceOptions", "MsgLoggerChannelsSkipped",
                  "Каналы после девятого и 32-битные каналы из логгера не импортируются"));

    // lastStatus keeps the last nonzero status read; only 100 ends the loop as a completed import.
    int lastStatus = 0;
    bool started = false;
    int failedReads = 0;
    bool gaveUp = false;
    // Polls with no delay between reads; a status of 0 means nothing is ready, so it is simply
    // read again.
    while (lastStatus != 100 && !m_cancel) {
        quint16 status = 0;
        if (link.ReadRegisters(StatusRegister, 1, &status) != DeviceLink::Result::Ok) {
            Line(QStringLiteral("Error read register 12"));
            // Only failures in a row count: one good read resets the counter, and
            // MaxFailedStatusReads in a row end the run as interrupted.
            if (++failedReads >= MaxFailedStatusReads) {
                gaveUp = true;
                break;
            }
            continue;
        }
        failedReads = 0;
        if (status == 0)
            continue;
        lastStatus = status;
        if (status == 100)
            break;
        // The start message appears once, on the first status 1.
        if (status == 1 && !started) {
            started = true;
            StampLine(text("TDeviceOptions", "MsgImportStart", "Начало импортирования"));
        }
        // Statuses 1..99 are a progress percentage with a record waiting in registers 13..27;
        // statuses above 100 report the files found.
        if (status < 100) {
            progress(status);
            quint16 record[RecordRegisters] = {};
            if (link.ReadRegisters(RecordRegister, RecordRegisters, record) != DeviceLink::Result::Ok) {
                // Not taken: the device offers it again.
                Line(QStringLiteral("Error read registers 13-27"));
                continue;
            }
            // Writing 0 to the status register takes the record; a failed write is only reported.
            if (link.WriteRegister(StatusRegister, 0) != DeviceLink::Result::Ok)
                Line(QStringLiteral("Error write 0 to register 12"));
            // Words 0, 1, 2 hold day, month and year and 3, 4, 5 hour, minute and second;
            // RecordTime gets them as year, month, day, with the year word passed as it stands.
            const QDateTime time =
                MemoryFrame::RecordTime(record[2], record[1], record[0], record[3], record[4], record[5]);
            // The record has already been acknowledged; with an impossible date it is reported
            // with its raw words, then neither written nor handed to the channels.
            if (!time.isValid()) {
                Line(text("TDeviceOptions", "MsgLoggerBadTime", "Запись с неверной датой пропущена") +
                     QStringLiteral(": %1.%2.%3 %4:%5:%6")
                         .arg(record[0]).arg(record[1]).arg(record[2]).arg(record[3]).arg(record[4]).arg(record[5]));
                continue;
            }
            // At most nine values, words 6..14, whatever channel count the description has.
            const int count = std::min(job->channels, RecordChannels);
            if (file.isOpen()) {
                QByteArray line = TimeText(time).toUtf8() + '\t';
                for (int j = 0; j < count; ++j)
                    line += QByteArray::number(double(float(qint16(record[6 + j]) / 10.0)), 'f', 6) + '\t';
                line += '\n';
                file.write(line);
            }
            // Record and time are copied into the lambda, so the worker's loop may move on after
            // the call returns.
            OnGui([this, job, record, time, count] {
                // The device may have been deleted meanwhile.
                TLDispatcher *dispatcher = m_run.PollDispatcher.get();
                // A deleted or replaced device of that index no longer matches the stored pointer
                // and gets nothing.
                if (!dispatcher || dispatcher->FindDevice(job->deviceIdx) != job->device)
                    return;
                for (int j = 0; j < count && j < job->device->GetChannelCount(); ++j) {
                    if (!job->oneWord[j])
                        continue;
                    TLChannel *channel = job->device->GetChannel(j);
                    channel->Retries = 0;
                    // A one-register value goes in as two words with the second 0, the same layout
                    // MemoryFrame uses for 2-byte values.
                    const quint16 words[2] = {record[6 + j], 0};
                    channel->ProcessValue(words, false, time, TLChannel::FromRecord);
                }
            });
        } else {
            // A status above 100 carries no record and is not acknowledged here.
            quint16 files = 0;
            if (link.ReadRegisters(FilesRegister, 1, &files) != DeviceLink::Result::Ok)
                Line(QStringLiteral("Error read registers 30"));
            else
                Line(QStringLiteral("Files Found = ") + QString::number(files));
        }
    }
    // Commit replaces any earlier file only now; records gathered before a cancel or give-up are
    // still committed.
    if (QString why; file.isOpen() && !file.Commit(&why))
        fileFailed(why);
    // The command register is cleared on every path past the range writes, cancel and give-up
    // included.
    if (link.WriteRegister(CommandRegister, 0) != DeviceLink::Result::Ok)
        Line(QStringLiteral("Error write 0 to register 11"));
    // Status 100 is the only successful end; a cancel or repeated status-read failures report the
    // import as interrupted.
    if (lastStatus == 100 && !gaveUp) {
        m_completed = true;
        progress(100);
        StampLine(text("MemoryReader", "MsgTheDeviceMemoryRead", "Память прибора считана"));
    } else {
        StampLine(text("TDeviceOptions", "MsgImportCancel", "Импортирование прервано"));
    }
    finish();
}

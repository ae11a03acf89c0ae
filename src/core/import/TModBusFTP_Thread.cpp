#include "TModBusFTP_Thread.h"

#include "DataFileSource.h"
#include "FtpClient.h"
#include "FtpSettings.h"
#include "ListedDataFile.h"
#include "client/ClientRefresh.h"
#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "poll/GuiCall.h"
#include "storage/Database.h"
#include "storage/MeasurementWriter.h"

#include "AppLog.h"
#include "DisplayFormat.h"
#include "Globals.h"
#include "IniFile.h"
#include "SaveFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <vector>

#include <unistd.h>

namespace {

// The alarm code of a request that got no answer.
constexpr int NoAnswerAlarmCode = 32765;

const QString Section = QStringLiteral("ModBusFTP");

enum LogForm { Progress, Error, Import };

struct StepText
{
    const char *key;
    const char *text; // the built-in Russian text
    bool status;      // shown as the device's status text
    LogForm form;     // line form in ImportLog
    const char *app;  // application-log form: %M the message, %K the kind, %F the file
    bool withDetail = false; // the text's %1 is the detail
};

// Indexed by TModBusFTP_Thread::Request::Step.
const StepText Steps[] = {
    {"MsgConnecToServer", "Подключение к серверу", true, Progress, "FTP: --- %M ---"},
    {"MsgErrorConnectToServ", "Ошибка подключения к серверу", true, Progress, "!!! FTP: %M !!!"},
    {"MsgCheckDataOnServer", "Проверка данных на сервере", true, Progress, " FTP: --- %M ---"},
    {"MsgDataVerifyError", "Ошибка проверки данных", true, Error, "!!! FTP: %M !!!"},
    {"MsgNoDataFileFound", "Не найден файл данных", true, Error, "!!! FTP: %M !!!"},
    {"MsgReceivingData", "Получение данных", true, Progress, " FTP: --- %M: %F ---"},
    {"MsgErrorRetrieveData", "Ошибка получения данных", true, Error, "!!! FTP: %M !!!"},
    {"MsgDisconFromServer", "Отключение от сервера", false, Progress, " FTP: --- %M ---"},
    {"MsgDeleteDataOnServer", "Удаление данных на сервере", true, Progress, " FTP: --- %M ---"},
    {"MsgDeleteDataError", "Ошибка удаления данных на сервере", true, Error, "!!! FTP: %M !!!"},
    {"MsgDisconFromServer", "Отключение от сервера", true, Progress, " FTP: --- %M ---"},
    {"MsgProxyNotSupported", "Тип прокси %1 не поддерживается", true, Error, "!!! FTP: %M !!!", true},
    {"MsgImportingDataToDb", "Импорт данных в БД", true, Import, " %K: --- %M ---"},
    {"MsgErrorOpenDataFile", "Ошибка открытия файла данных", true, Error, "!!! %K: %M !!!"},
    {"MsgServerFileKept", "Файл на сервере не удалён: %1", false, Error, "!!! FTP: %M !!!", true},
    {"MsgDataFileKept", "Файл данных не очищен: %1", false, Error, "!!! FILE: %M !!!", true},
    {"MsgDatabaseWaits", "Предыдущие значения ещё не записаны в БД; импорт ждёт следующего запроса", true, Error,
     "!!! %K: %M !!!"},
    {"MsgDataFileTooLarge", "Файл данных больше %1 МБ: получение прервано", true, Error, "!!! FTP: %M !!!", true},
};

QString text(const char *key, const char *builtIn)
{
    return LangText(Section, QLatin1String(key), QString::fromUtf8(builtIn));
}

} // namespace

// One request, from the ring to its end, on a thread of the pool. Its
// fields are the request's: the device, what was copied of the GUI side at
// the start, the parse's result.
class TModBusFTP_Thread::Request
{
public:
    Request(TModBusFTP_Thread &thread, const PollRequest &request)
        : Thread(thread), Run(thread.Run), Host(thread.Host), ProgressPage(thread.ProgressPage),
          RequestFlag(request.kind), ImportDevice(request.device)
    {
    }

    void Serve();
    // GUI thread: the end of every request; reachedImport: it got as far as
    // the import.
    void FinishOnGui(bool reachedImport);
    bool OnGui(const std::function<void()> &f) { return Thread.OnGui(f); }

    ImportResult LastResult;
    QString LastKeep;

private:
    // Steps that report a message.
    enum Step {
        Connecting,
        ConnectRaised,
        CheckingData,
        ListingRaised,
        NoDataFile,
        Receiving,
        DownloadRaised,
        ClosingAfterFailure,
        DeletingOnServer,
        DeleteRefused,
        Closing,
        ProxyNotSupported,
        Importing,
        FileNotOpened,
        ServerFileKept,
        DataFileKept,
        DatabaseWaits,
        DataFileTooLarge,
        StepCount
    };

    // Imports the data file at path for the device: the number of values
    // handed to the database, -1 when the file cannot be opened,
    // NotStoredYet when the database has not taken what came before.
    int ImportFile(const QString &path);
    // GUI thread: failure accounting after a failed FTP step (flag: the
    // request's flag).
    void OnFailure(int flag);
    // Waits for what the parse handed over to be committed, then decides
    // whether the source may go (LastKeep).
    void AwaitStored();
    // The reason a source stays, in the language in use.
    static QString KeepText(const QString &key);
    // One line with errors as the import log tells it, in the language in use.
    static QString BadLineText(TLDevice *device, const ImportBadLine &bad);
    void ServeFtp();
    void ServeFolder();
    // Algorithm of the import and its result; then the request's end.
    void ReportResult(const QString &path, int result);
    void Report(Step step, const QString &detail = QString());
    bool Stopped() const;

    // GUI thread.
    bool BeginOnGui();
    void ReportOnGui(Step step, const QString &detail);
    void ShowLog();

    class BatchSink;
    friend class BatchSink;

    TModBusFTP_Thread &Thread;
    RunContext &Run;
    IClientHost *Host;
    std::optional<IImportFrameView::Page> &ProgressPage; // the worker's; GUI thread

    qint32 RequestFlag = PollRequest::QueuedByTimer;
    TLDevice *ImportDevice = nullptr;
    // What the writer made of the import's values, counted as committed.
    std::shared_ptr<StoreTally> Tally = std::make_shared<StoreTally>();
    bool AllStored = false; // every value the parse handed over is committed

    // Copies made on the GUI thread at the start of the request.
    bool DeviceIsFtp = false;
    QString KindText;
    QString FactoryNumb;
    ProxySettings Proxy;
    FtpSettings Server;
    DataFileSource::Opened Source; // the file the parse read: where, its identity and size
    std::optional<IImportFrameView::Page> ListTarget;  // the selected device's page
    bool EmptyFileAfter = false;  // the FILE page asks to empty this device's file
    QString FramePath;            // the FILE page's path at the start
};

// The parse's writes and progress, gathered on the worker thread and handed
// to the GUI thread in order, many in one hand-back.
class TModBusFTP_Thread::Request::BatchSink : public IImportSink
{
public:
    explicit BatchSink(Request &request) : Thread(request) { Items.reserve(WritesPerHandback + 1); }

    void SyncWrite(const ImportWrite &write) override
    {
        Items.push_back({write, -1, 0, 0});
        if (int(Items.size()) >= WritesPerHandback)
            Flush();
    }

    void ShowProgress(int linesRead, int totalLines, int percent) override
    {
        // What was written before the progress point reaches the database
        // before the label says so.
        Flush();
        Items.push_back({ImportWrite(), linesRead, totalLines, percent});
    }

    bool Stopped() override { return Thread.Stopped(); }

    void Flush()
    {
        if (Items.empty())
            return;
        Thread.OnGui([this] { Apply(); });
        Items.clear();
    }

private:
    struct Item
    {
        ImportWrite write;
        int linesRead; // >= 0: a progress point
        int total;
        int percent;
    };

    // GUI thread.
    void Apply()
    {
        TLDevice *device = Thread.ImportDevice;
        if (device->IsRetired())
            return;
        const QDateTime now = QDateTime::currentDateTime();
        Database &db = DB();
        for (const Item &item : Items) {
            if (item.linesRead >= 0) {
                device->SetLabelSuffix(LabelSeparator() + text("MsgImportingDataToDb", "Импорт данных в БД"));
                device->SetLabel(device->NAME_SHORT + device->LabelSuffix + QStringLiteral(" - ") +
                                 QString::number(item.percent) + QStringLiteral("%"));
                if (IImportFrameView *frame = Thread.Run.ImportFrame; frame && Thread.ProgressPage)
                    frame->SetImportProgress(*Thread.ProgressPage, item.total, item.linesRead + 1);
                continue;
            }
            const ImportWrite &w = item.write;
            TLChannel *channel = device->GetChannel(w.Channel);
            if (!channel)
                continue;
            channel->LastRequestTime = now;
            switch (w.WriteKind) {
            case ImportWrite::OpenError:
                db.AddErrorAt(channel->CHANNEL_ID, w.ErrorCode, w.RecordTime, 0);
                break;
            case ImportWrite::CloseErrors:
                db.CloseErrorsBefore(channel->CHANNEL_ID, w.RecordTime);
                break;
            case ImportWrite::StoreValue:
                // Records already stored (the same file again, an older one
                // fetched late) add nothing; older records are stored whole.
                db.AddLogValueOnce(channel->CHANNEL_ID, w.RecordTime, w.RecordValue, Thread.Tally,
                                   w.LineWhole ? w.Line : 0);
                channel->LastSaveToDB = now;
                break;
            default:
                break;
            }
        }
    }

    Request &Thread;
    std::vector<Item> Items;
};

TModBusFTP_Thread::TModBusFTP_Thread(RunContext &run, QObject *parent) : QThread(parent), Run(run)
{
    LateTimer = new QTimer(this);
    LateTimer->setInterval(1000);
    connect(LateTimer, &QTimer::timeout, this, [this] { CheckCounts(); });
}

QStringList TModBusFTP_Thread::CountLines(const StoreTally &tally, quint64 handed, bool pending)
{
    const auto count = [](const QString &what, quint64 n) {
        return QStringLiteral("  ") + what + QStringLiteral(": ") + QString::number(n);
    };
    QStringList lines;
    lines << QStringLiteral(" ") + text("MsgImportedRecords", "Импортировано записей") + QStringLiteral(": ") +
                 QString::number(tally.Records.load())
          << count(text("MsgImportedValues", "Импортировано значений"), tally.Stored.load());
    if (tally.Held.load() > 0)
        lines << count(text("MsgValuesAlreadyStored", "Значений уже было в БД"), tally.Held.load());
    if (tally.Refused.load() > 0)
        lines << count(text("MsgValuesRefused", "Значений отклонено БД"), tally.Refused.load());
    const quint64 counted = tally.Stored.load() + tally.Held.load() + tally.Refused.load();
    if (pending && handed > counted)
        lines << count(text("MsgValuesNotStoredYet", "Значений ещё не записано в БД"), handed - counted);
    return lines;
}

void TModBusFTP_Thread::FollowCount(LateCount late)
{
    DropCount(late.Device);
    // Counted as a request in hand: a device leaving the network is not
    // freed while its count is followed.
    late.Device->PollsInHand.fetch_add(1, std::memory_order_acq_rel);
    LateCounts.push_back(std::move(late));
    if (!LateTimer->isActive())
        LateTimer->start();
}

void TModBusFTP_Thread::DropCount(const TLDevice *device)
{
    for (auto it = LateCounts.begin(); it != LateCounts.end();) {
        if (it->Device != device) {
            ++it;
            continue;
        }
        it->Device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
        it = LateCounts.erase(it);
    }
    if (LateCounts.empty())
        LateTimer->stop();
}

void TModBusFTP_Thread::CheckCounts()
{
    for (auto it = LateCounts.begin(); it != LateCounts.end();) {
        LateCount &late = *it;
        TLDevice *device = late.Device;
        // A device that left the network is let go.
        if (device->IsRetired()) {
            device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
            it = LateCounts.erase(it);
            continue;
        }
        const StoreTally &tally = *late.Tally;
        if (tally.Stored.load() + tally.Held.load() + tally.Refused.load() < late.Handed) {
            ++it;
            continue;
        }
        const QString records = QString::number(tally.Records.load());
        AppLog::Write(QStringLiteral(" %1: device %2: every value of its last import is stored now: records %3, values %4")
                          .arg(late.Kind)
                          .arg(late.DeviceId)
                          .arg(records)
                          .arg(tally.Stored.load()));
        if (device->ImportLog.mid(late.At, late.Lines.size()) == late.Lines) {
            const QStringList whole = CountLines(tally, late.Handed, false);
            for (int i = 0; i < late.Lines.size(); ++i)
                device->ImportLog.removeAt(late.At);
            for (int i = 0; i < whole.size(); ++i)
                device->ImportLog.insert(late.At + i, whole[i]);
            IImportFrameView *frame = Run.ImportFrame;
            if (frame && Host && device->GetNode() && Host->SelectedNode() == device->GetNode())
                frame->SetImportLines(device->GetKind() == TLDevice::Kind::Ftp ? IImportFrameView::FtpPage
                                                                              : IImportFrameView::FilePage,
                                      device->ImportLog);
        }
        if (device->LabelSuffix == late.Suffix) {
            device->SetLabelSuffix(LabelSeparator() + text("MsgImportedRecords", "Импортировано записей") +
                                       QStringLiteral(": ") + records,
                                   [records] {
                                       return LabelSeparator() +
                                              text("MsgImportedRecords", "Импортировано записей") +
                                              QStringLiteral(": ") + records;
                                   });
            QString label = device->NAME_SHORT + device->LabelSuffix;
            if (late.WithPeriod)
                label += LabelSeparator() + QString::number(device->PERIOD_REQUEST);
            device->SetLabel(label);
        }
        device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
        it = LateCounts.erase(it);
    }
    if (LateCounts.empty())
        LateTimer->stop();
}

TModBusFTP_Thread::~TModBusFTP_Thread()
{
    if (isRunning())
        stopAndWait();
}

void TModBusFTP_Thread::requestStop()
{
    requestInterruption();
}

bool TModBusFTP_Thread::stopAndWait(int timeoutMs)
{
    requestStop();
    if (InHandback) {
        AppLog::WriteAlways(QStringLiteral("%1: stop asked from inside its own hand-back").arg(Section));
        return isFinished() || !isRunning();
    }
    return WaitServingEvents(*this, timeoutMs);
}

int TModBusFTP_Thread::ImportLinesRead() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return LastResult.ImportLinesRead;
}

int TModBusFTP_Thread::ImportLinesWithErrors() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return LastResult.ImportLinesWithErrors;
}

QString TModBusFTP_Thread::KeepReason() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return LastKeep;
}

void TModBusFTP_Thread::run()
{
    Pool.setMaxThreadCount(MaxInFlight);
    while (!isInterruptionRequested()) {
        QThread::msleep(LookIntervalMs);
        try {
            Look();
        } catch (const std::exception &e) {
            AppLog::WriteAlways(QStringLiteral("%1: error in the import loop: %2").arg(Section, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            AppLog::WriteAlways(QStringLiteral("%1: unknown error in the import loop").arg(Section));
        }
    }
    // The requests under way see the stop and end; the thread that waits
    // for this one serves their hand-backs meanwhile.
    Pool.waitForDone();
}

// One look: every queued request is taken, unless the stop or the bound on
// requests in service says otherwise.
void TModBusFTP_Thread::Look()
{
    FilePollRing &ring = Run.FileRing;
    PollRequest request;
    if (Globals::PollStopFlag.load() == 1) {
        // Polling stopped: everything queued is dropped without a message;
        // each device may be queued again.
        while (ring.pop(request))
            if (request.device)
                request.device->FileRequestPending = 0;
        ring.release();
        return;
    }
    while (!isInterruptionRequested()) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            if (InFlight >= MaxInFlight)
                return;
        }
        if (!ring.pop(request))
            return;
        // Counted before the ring lets the entry go, so that a device
        // leaving the network is never freed while its request is here.
        if (request.device)
            request.device->PollsInHand.fetch_add(1, std::memory_order_acq_rel);
        ring.release();
        Take(request);
    }
}

void TModBusFTP_Thread::Take(const PollRequest &request)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        auto running = Lanes.find(request.device);
        if (running != Lanes.end()) {
            // Its device's request before it is still ending (polling was
            // stopped and started again meanwhile): this one comes next.
            running->second.push_back(request);
            return;
        }
        Lanes[request.device];
        ++InFlight;
    }
    Pool.start([this, request] { ServeLane(request); });
}

void TModBusFTP_Thread::ServeLane(PollRequest request)
{
    for (;;) {
        ServeSafely(request);
        std::lock_guard<std::mutex> lock(Lock);
        auto lane = Lanes.find(request.device);
        if (lane->second.empty() || isInterruptionRequested() || Globals::PollStopFlag.load() == 1) {
            // What still waits is dropped as the ring's entries are.
            for (const PollRequest &dropped : lane->second) {
                if (dropped.device) {
                    dropped.device->FileRequestPending = 0;
                    dropped.device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
                }
            }
            Lanes.erase(lane);
            --InFlight;
            return;
        }
        request = lane->second.front();
        lane->second.pop_front();
    }
}

void TModBusFTP_Thread::ServeSafely(const PollRequest &request)
{
    if (request.device) {
        Request serving(*this, request);
        try {
            serving.Serve();
        } catch (const std::exception &e) {
            AppLog::WriteAlways(QStringLiteral("%1: error in an import: %2").arg(Section, QString::fromLocal8Bit(e.what())));
            // The device must not stay pending for ever.
            serving.OnGui([&serving] { serving.FinishOnGui(false); });
        } catch (...) {
            AppLog::WriteAlways(QStringLiteral("%1: unknown error in an import").arg(Section));
            serving.OnGui([&serving] { serving.FinishOnGui(false); });
        }
        std::lock_guard<std::mutex> lock(Lock);
        LastResult = serving.LastResult;
        LastKeep = serving.LastKeep;
    }
    // Served and handed back: the device may be freed from now on.
    if (request.device)
        request.device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
    Served.fetch_add(1, std::memory_order_release);
}

bool TModBusFTP_Thread::ClaimCopy(const QString &path, const std::function<bool()> &stopped)
{
    std::unique_lock<std::mutex> lock(Lock);
    while (CopiesInUse.contains(path)) {
        if (stopped())
            return false;
        CopyFreed.wait_for(lock, std::chrono::milliseconds(FtpControlConnection::SliceMs));
    }
    CopiesInUse.insert(path);
    return true;
}

void TModBusFTP_Thread::ReleaseCopy(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        CopiesInUse.remove(path);
    }
    CopyFreed.notify_all();
}

bool TModBusFTP_Thread::OnGui(const std::function<void()> &f)
{
    return BlockingGuiCall(this, [this, &f] {
        InHandback = true;
        try {
            f();
        } catch (const std::exception &e) {
            AppLog::WriteAlways(QStringLiteral("%1: error in a hand-back: %2").arg(Section, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            AppLog::WriteAlways(QStringLiteral("%1: unknown error in a hand-back").arg(Section));
        }
        InHandback = false;
    });
}

bool TModBusFTP_Thread::Request::Stopped() const
{
    return Thread.isInterruptionRequested() || Globals::PollStopFlag.load() == 1 ||
           ImportDevice->ImportCancel.load() == 1;
}

void TModBusFTP_Thread::Request::Serve()
{
    bool begun = false;
    OnGui([&] { begun = BeginOnGui(); });
    if (!begun) {
        OnGui([this] { FinishOnGui(false); });
        return;
    }
    if (DeviceIsFtp)
        ServeFtp();
    else
        ServeFolder();
}

// GUI thread. False when the device can no longer be served.
bool TModBusFTP_Thread::Request::BeginOnGui()
{
    TLDevice *device = ImportDevice;
    if (device->IsRetired())
        return false;
    Thread.DropCount(device);
    device->SetLabelSuffix(QString());
    device->ImportLog = QStringList{QString()};
    DeviceIsFtp = device->GetKind() == TLDevice::Kind::Ftp;
    KindText = DeviceIsFtp ? QStringLiteral("FTP") : QStringLiteral("FILE");
    FactoryNumb = device->FACTORY_NUMB;

    const bool selected = Host && device->GetNode() && Host->SelectedNode() == device->GetNode();
    IImportFrameView *frame = Run.ImportFrame;
    ListTarget.reset();
    if (selected) {
        ListTarget = DeviceIsFtp ? IImportFrameView::FtpPage : IImportFrameView::FilePage;
        ProgressPage = ListTarget;
        if (frame)
            frame->SetImportLines(*ListTarget, {});
    }
    // Only the FILE device the frame shows may have its file emptied, and
    // only the file the frame names.
    EmptyFileAfter = frame && !DeviceIsFtp && frame->ShownDevice() == device && frame->DeleteDataFile();
    FramePath = frame ? frame->File_PathData() : QString();

    const IniFile ini(Globals::SettingsFile);
    if (DeviceIsFtp)
        Proxy = ProxySettings::Load(ini);
    Server = FtpSettings::Load(ini, device->SettingsSection());
    return true;
}

void TModBusFTP_Thread::Request::Report(Step step, const QString &detail)
{
    OnGui([&] { ReportOnGui(step, detail); });
}

// GUI thread.
void TModBusFTP_Thread::Request::ReportOnGui(Step step, const QString &detail)
{
    TLDevice *device = ImportDevice;
    const StepText &s = Steps[step];
    // Said again in the new language when the operator switches.
    const auto say = [key = s.key, builtIn = s.text, withDetail = s.withDetail, detail] {
        const QString m = text(key, builtIn);
        return withDetail ? m.arg(detail) : m;
    };
    const QString m = say();
    if (!device->IsRetired() && s.status) {
        device->SetLabelSuffix(LabelSeparator() + m, [say] { return LabelSeparator() + say(); });
        device->SetLabel(device->NAME_SHORT + device->LabelSuffix);
    }
    switch (s.form) {
    case Progress:
        device->ImportLog << QStringLiteral(" --- ") + m + QStringLiteral(" ---");
        break;
    case Error:
        device->ImportLog << QStringLiteral(" !!! ") + m + QStringLiteral(" !!!");
        break;
    case Import:
        device->ImportLog << QStringLiteral(" --- ") + m + QStringLiteral(" ---") << QString();
        break;
    }
    QString app = QString::fromUtf8(s.app);
    app.replace(QStringLiteral("%K"), KindText).replace(QStringLiteral("%F"), detail).replace(QStringLiteral("%M"), m);
    AppLog::Write(app);
    ShowLog();
}

// GUI thread: the selected device's list shows its whole ImportLog.
void TModBusFTP_Thread::Request::ShowLog()
{
    TLDevice *device = ImportDevice;
    IImportFrameView *frame = Run.ImportFrame;
    if (!frame || !ListTarget || !Host || !device->GetNode() || Host->SelectedNode() != device->GetNode())
        return;
    frame->SetImportLines(*ListTarget, device->ImportLog);
}

void TModBusFTP_Thread::Request::ServeFtp()
{
    auto fail = [this](const QString &why) {
        if (!why.isEmpty())
            AppLog::Write(QStringLiteral("FTP: device %1: %2").arg(ImportDevice->DEVICE_IDX).arg(why));
        OnGui([this] {
            OnFailure(RequestFlag);
            FinishOnGui(false);
        });
    };

    // One client per request: this device's server and login, and no
    // connection left open when the request ends.
    FtpClient ftp;
    ftp.SetStop([this] { return Stopped(); });
    if (!Proxy.IsSupported()) {
        Report(ProxyNotSupported, ProxySettings::SchemeName(Proxy.Type));
        fail(QString());
        return;
    }
    Report(Connecting);
    if (!ftp.Configure(Proxy, Server) || !ftp.Connect()) {
        Report(ConnectRaised);
        fail(ftp.ErrorText());
        return;
    }
    AppLog::Write(QStringLiteral("FTP: OK"));
    Report(CheckingData);

    QStringList names;
    if (!ftp.ListNames(ListedDataFile::Specifier(FactoryNumb, Server.FTP_Path), names)) {
        Report(ListingRaised);
        fail(ftp.ErrorText());
        return;
    }
    const ListedDataFile file = names.size() == 1
                                    ? ListedDataFile::Resolve(names.first(), FactoryNumb, Server.FTP_Path)
                                    : ListedDataFile();
    if (!file.Valid) {
        Report(NoDataFile);
        // The server's name goes to the log cut short and without its
        // control characters.
        static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
        fail(names.size() == 1 ? QStringLiteral("the listed name \"%1\" is not this device's file in %2")
                                     .arg(names.first().left(200).replace(control, QStringLiteral("?")), Server.FTP_Path)
                               : QStringLiteral("%1 name(s) listed").arg(names.size()));
        return;
    }

    const QString settingsDir = Globals::SettingsDir;
    const QString local = file.LocalPath(settingsDir);
    // Another device's request with a file of this name waits: neither
    // reads a copy the other wrote.
    if (!Thread.ClaimCopy(local, [this] { return Stopped(); })) {
        Report(DownloadRaised);
        fail(QStringLiteral("stopped while %1 was in use by another import").arg(local));
        return;
    }
    const auto release = qScopeGuard([this, local] { Thread.ReleaseCopy(local); });
    if (!file.Folder.isEmpty() && !QDir(settingsDir + file.Folder).exists())
        QDir(settingsDir).mkpath(file.Folder);
    Report(Receiving, file.Base);
    if (!ftp.Get(file.Remote, local)) {
        if (ftp.Ending() == FtpTransferGuard::TooLarge)
            Report(DataFileTooLarge, QString::number(ftp.MaxFileBytes() / (1024 * 1024)));
        else
            Report(DownloadRaised);
        Report(ClosingAfterFailure);
        ftp.Disconnect();
        fail(ftp.ErrorText());
        return;
    }
    // The connection stays open through the import only when the server's
    // copy is to be deleted after it.
    if (!Server.FTP_DelData) {
        Report(Closing);
        ftp.Disconnect();
    }
    const int result = ImportFile(local);
    if (Server.FTP_DelData) {
        // Only a file whose every record is in the database leaves the
        // server; one whose last line was not whole yet stays for it.
        if (result >= 0 && LastKeep.isEmpty() && LastResult.Unfinished > 0) {
            Report(ServerFileKept, KeepText(QStringLiteral("MsgKeptUnfinished")));
        } else if (result >= 0 && LastKeep.isEmpty()) {
            Report(DeletingOnServer);
            if (!ftp.Delete(file.Remote)) {
                AppLog::Write(QStringLiteral("FTP: device %1: %2").arg(ImportDevice->DEVICE_IDX).arg(ftp.ErrorText()));
                Report(DeleteRefused);
            }
        } else if (result >= 0) {
            Report(ServerFileKept, KeepText(LastKeep));
        }
        Report(Closing);
        ftp.Disconnect();
    }
    ReportResult(local, result);
}

void TModBusFTP_Thread::Request::ServeFolder()
{
    const QString path = Server.File_PathData;
    const int result = ImportFile(path);
    ReportResult(path, result);
}

int TModBusFTP_Thread::Request::ImportFile(const QString &path)
{
    Report(Importing);
    LastResult = ImportResult();
    Tally = std::make_shared<StoreTally>();
    AllStored = false;
    LastKeep = QStringLiteral("MsgKeptNotStored");
    auto restoreButtons = [this] {
        if (IImportFrameView *frame = Run.ImportFrame) {
            for (IImportFrameView::Page page : {IImportFrameView::FtpPage, IImportFrameView::FilePage})
                frame->SetImportButtons(page, true, false);
        }
    };
    // Only a regular file: a pipe would hold the import and the close, and
    // a link is followed only within its folder.
    Source = DataFileSource::Open(path);
    QFile file;
    if (!Source.IsOpen() || !file.open(Source.Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (Source.IsOpen())
            ::close(Source.Fd);
        AppLog::WriteAlways(QStringLiteral("%1: device %2: the data file %3 is not read: %4")
                                .arg(KindText)
                                .arg(ImportDevice->DEVICE_IDX)
                                .arg(path, Source.Error.isEmpty() ? file.errorString() : Source.Error));
        OnGui(restoreButtons);
        return -1;
    }
    Source.Fd = -1; // the QFile's now
    if (!Source.LinkTarget.isEmpty())
        AppLog::Write(QStringLiteral("%1: device %2: the data file %3 is a link to %4")
                          .arg(KindText)
                          .arg(ImportDevice->DEVICE_IDX)
                          .arg(path, Source.LinkTarget));

    // Episodes of an earlier import may still wait for their commit, and the
    // open ones decide what a value closes: wait for them here, off the GUI
    // thread. While the database cannot take them the file stays for the
    // next request, so nothing is lost.
    QDeadlineTimer storeWait(Thread.StoreWaitMs);
    bool stored = DB().Flush(100);
    while (!stored && !storeWait.hasExpired() && !Stopped())
        stored = DB().Flush(100);
    if (!stored) {
        AppLog::WriteAlways(QStringLiteral("%1: device %2: earlier values are not stored yet; the import waits for the next request")
                                .arg(Section)
                                .arg(ImportDevice->DEVICE_IDX));
        OnGui(restoreButtons);
        return NotStoredYet;
    }

    // Read once per import: each channel's open episodes, here, off the GUI
    // thread (a read of ERRORS_LOG).
    std::vector<ImportChannelSetup> setups;
    std::vector<int> channelIds;
    AttachParams source;
    OnGui([&] {
        TLDevice *device = ImportDevice;
        const DDevice *description = device->GetDescriptionModel();
        const int n = description ? description->GetChannelSetCount() : 0;
        source = DB().Attachment();
        for (int k = 0; k < n; ++k) {
            ImportChannelSetup setup;
            TLChannel *channel = device->GetChannel(k);
            setup.SaveToDB = channel && channel->SaveToDB;
            channelIds.push_back(channel ? channel->CHANNEL_ID : 0);
            setups.push_back(setup);
        }
    });
    QHash<int, QDateTime> openSince;
    if (Database::LatestOpenErrorStarts(source, channelIds, openSince)) {
        for (size_t k = 0; k < setups.size(); ++k) {
            if (channelIds[k] == 0)
                continue;
            const QDateTime open = openSince.value(channelIds[k]);
            setups[k].ErrorsOpen = open.isValid();
            setups[k].LatestOpenStart = open;
        }
    }

    DataFileImport parse(std::move(setups));
    BatchSink sink(*this);
    // What the logger appends from now on waits for the next import.
    LastResult = parse.Run(file, sink, Source.Size);
    sink.Flush();
    file.close();
    if (LastResult.FutureRecords > 0)
        AppLog::WriteAlways(QStringLiteral("%1: device %2: %3 record(s) of %4 dated more than %5 day(s) after the "
                                           "computer's clock were not imported (the first at %6)")
                                .arg(Section)
                                .arg(ImportDevice->DEVICE_IDX)
                                .arg(LastResult.FutureRecords)
                                .arg(path)
                                .arg(DataFileImport::FutureToleranceDays)
                                .arg(LastResult.FirstFuture.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
    AwaitStored();
    OnGui([&] {
        if (IImportFrameView *frame = Run.ImportFrame; frame && ProgressPage)
            frame->SetImportProgress(*ProgressPage, 1, 1);
        restoreButtons();
    });
    return LastResult.Handed;
}

void TModBusFTP_Thread::Request::AwaitStored()
{
    QDeadlineTimer storeWait(Thread.StoreWaitMs);
    bool flushed = DB().Flush(100);
    while (!flushed && !storeWait.hasExpired() && !Stopped())
        flushed = DB().Flush(100);
    // Every value handed over has its outcome counted only once committed;
    // a value the database was not open to take has none.
    const quint64 counted = Tally->Stored.load() + Tally->Held.load() + Tally->Refused.load();
    AllStored = flushed && counted == quint64(std::max(0, LastResult.Handed));
    LastResult.HeldRecords = int(Tally->HeldRecords.load());
    LastResult.Held.clear();
    for (const StoreTally::HeldRecord &held : Tally->FirstHeld())
        LastResult.Held.push_back({held.first, held.second});
    if (!LastResult.Complete)
        LastKeep = QStringLiteral("MsgKeptStopped");
    else if (!AllStored)
        LastKeep = QStringLiteral("MsgKeptNotStored");
    else if (Tally->Refused.load() > 0)
        LastKeep = QStringLiteral("MsgKeptRefused");
    else if (LastResult.FutureRecords > 0)
        LastKeep = QStringLiteral("MsgKeptFuture");
    else if (LastResult.ImportLinesWithErrors > 0)
        LastKeep = QStringLiteral("MsgKeptErrors");
    else
        LastKeep.clear();
    if (!AllStored && LastResult.Complete)
        AppLog::WriteAlways(QStringLiteral("%1: device %2: %3 of %4 value(s) committed within %5 s; the rest waits in "
                                           "the measurement writer, the data file is kept")
                                .arg(Section)
                                .arg(ImportDevice->DEVICE_IDX)
                                .arg(Tally->Stored.load() + Tally->Held.load())
                                .arg(LastResult.Handed)
                                .arg(Thread.StoreWaitMs / 1000));
}

QString TModBusFTP_Thread::Request::KeepText(const QString &key)
{
    static const QHash<QString, const char *> builtIn{
        {QStringLiteral("MsgKeptStopped"), "импорт прерван"},
        {QStringLiteral("MsgKeptNotStored"), "не все значения записаны в БД"},
        {QStringLiteral("MsgKeptRefused"), "БД отклонила часть значений"},
        {QStringLiteral("MsgKeptFuture"), "в нём есть записи с датой в будущем"},
        {QStringLiteral("MsgKeptErrors"), "в нём есть строки с ошибками"},
        {QStringLiteral("MsgKeptInUse"), "его держит открытым другая программа"},
        {QStringLiteral("MsgKeptChanged"), "он изменился после импорта"},
        {QStringLiteral("MsgKeptLater"), "после импорта в него записано больше, чем прочитано; очистка при следующем импорте"},
        {QStringLiteral("MsgKeptUnfinished"), "его последняя строка ещё не дописана"},
        {QStringLiteral("MsgKeptNotHeld"), "его файловая система не даёт удержать файл на время очистки"},
    };
    return LangText(Section, key, QString::fromUtf8(builtIn.value(key, "")));
}

QString TModBusFTP_Thread::Request::BadLineText(TLDevice *device, const ImportBadLine &bad)
{
    const int expected = device->GetDescriptionModel() ? device->GetDescriptionModel()->GetChannelSetCount() : 0;
    switch (bad.Why) {
    case ImportBadLine::TokenCount:
        return text("MsgBadLineTokens", "Строка %1: значений %2 вместо %3").arg(bad.Line).arg(bad.Tokens).arg(expected);
    case ImportBadLine::DateTime:
        return text("MsgBadLineDate", "Строка %1: дата и время «%2» не читаются").arg(bad.Line).arg(bad.Token);
    case ImportBadLine::Value:
        break;
    }
    QString channel = QString::number(bad.Channel + 1);
    if (const TLChannel *ch = device->GetChannel(bad.Channel); ch && !ch->GetName().isEmpty())
        channel += QStringLiteral(" (") + ch->GetName() + QLatin1Char(')');
    QStringList stored;
    for (int k : bad.Stored)
        stored << QString::number(k + 1);
    return text("MsgBadLineValue", "Строка %1: значение «%2» канала %3 не читается").arg(bad.Line).arg(bad.Token, channel)
        + QStringLiteral("; ")
        + (stored.isEmpty() ? text("MsgBadLineNoneStored", "ничего не записано")
                            : text("MsgBadLineStored", "записаны каналы %1").arg(stored.join(QStringLiteral(", "))));
}

void TModBusFTP_Thread::Request::ReportResult(const QString &path, int result)
{
    if (result < 0) {
        // The file was not read: either it could not be opened, or the
        // database still holds back what came before and it waits.
        Report(result == NotStoredYet ? DatabaseWaits : FileNotOpened);
        OnGui([this] {
            if (!ImportDevice->IsRetired())
                ImportDevice->SetState(TLDevice::StateError);
            FinishOnGui(true);
        });
        return;
    }
    // The FILE page's "empty the data file": the file this request read,
    // named by the frame, every record of it in the database; what it took
    // goes, and whatever the logger wrote after that stays.
    const bool emptyAsked = EmptyFileAfter && QFileInfo(path) == QFileInfo(FramePath);
    if (emptyAsked && LastKeep.isEmpty()) {
        QString reason;
        const DataFileSource::Cut cut = DataFileSource::CutRead(Source, LastResult.Consumed, &reason);
        // The operator's text by its key; the log's own, in English.
        static const struct
        {
            const char *key, *log;
        } kept[] = {{nullptr, nullptr},
                    {"MsgKeptInUse", "another program holds it open"},
                    {"MsgKeptChanged", "it changed after the import"},
                    {"MsgKeptLater", "more was written to it after the import than was read; it is emptied at the next "
                                     "import"},
                    {"MsgKeptNotHeld", "its file system cannot hold the file while it is emptied"},
                    {nullptr, nullptr}};
        if (cut == DataFileSource::Cut::Failed) {
            AppLog::WriteAlways(QStringLiteral("FILE: %1 not emptied: %2").arg(Source.File, reason));
            Report(DataFileKept, SaveFiles::ShownReason(reason));
        } else if (cut != DataFileSource::Cut::Emptied) {
            AppLog::Write(QStringLiteral("FILE: %1 not emptied: %2").arg(Source.File, QString::fromLatin1(kept[int(cut)].log)));
            Report(DataFileKept, KeepText(QString::fromLatin1(kept[int(cut)].key)));
        }
    } else if (emptyAsked) {
        Report(DataFileKept, KeepText(LastKeep));
    }
    OnGui([this] {
        TLDevice *device = ImportDevice;
        // A parse that did not reach the file's end was stopped: by the
        // program's close, the operator's Cancel or polling stopped. Never
        // called OK; the counts say what was stored before.
        const bool cut = !LastResult.Complete;
        const QString n = QString::number(Tally->Records.load());
        const auto labelText = [cut, n] {
            QString label = LabelSeparator();
            if (cut)
                label += text("MsgImportCut", "Импорт прерван") + LabelSeparator();
            return label + text("MsgImportedRecords", "Импортировано записей") + QStringLiteral(": ") + n;
        };
        if (IImportFrameView *frame = Run.ImportFrame; frame && ProgressPage)
            frame->SetImportProgress(*ProgressPage, 1, 1);
        if (!device->IsRetired()) {
            device->SetLabelSuffix(labelText(), labelText);
            QString label = device->NAME_SHORT + device->LabelSuffix;
            if (RequestFlag == PollRequest::QueuedByTimer)
                label += LabelSeparator() + QString::number(device->PERIOD_REQUEST);
            device->SetLabel(label);
            device->Countdown = 1;
            device->SetState(TLDevice::StateOk);
        }
        const auto count = [](const QString &what, quint64 n) {
            return QStringLiteral("  ") + what + QStringLiteral(": ") + QString::number(n);
        };
        const quint64 handed = quint64(std::max(0, LastResult.Handed));
        const quint64 counted = Tally->Stored.load() + Tally->Held.load() + Tally->Refused.load();
        const bool pending = !AllStored && LastResult.Complete;
        // The program's log is English whatever the interface speaks.
        QString held;
        if (LastResult.HeldRecords > 0) {
            QStringList named;
            for (const ImportHeldRecord &r : LastResult.Held)
                named << QStringLiteral("line %1 at %2").arg(r.Line).arg(r.Time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
            held = QStringLiteral(", records held back as a value at their time is stored already: %1 (%2%3)")
                       .arg(LastResult.HeldRecords)
                       .arg(named.join(QStringLiteral(", ")),
                            LastResult.HeldRecords > int(named.size()) ? QStringLiteral(", ...") : QString());
        }
        QString waiting;
        if (pending && handed > counted)
            waiting = QStringLiteral(" (so far: %1 value(s) still waiting to be committed; the whole count follows)")
                          .arg(handed - counted);
        else if (cut && handed > counted)
            waiting = QStringLiteral(" (%1 more value(s) handed over, not counted as committed yet)").arg(handed - counted);
        const auto cutBy = [this, device] {
            if (Globals::ClosingFlag.load() || Thread.isInterruptionRequested())
                return QStringLiteral("the program's close");
            if (device->ImportCancel.load())
                return QStringLiteral("the operator's Cancel");
            if (Globals::PollStopFlag.load())
                return QStringLiteral("polling stopped");
            return QStringLiteral("a read of the file that ended early");
        };
        const QString outcome = cut ? QStringLiteral("import cut short by %1 after %2 record(s) read;")
                                          .arg(cutBy())
                                          .arg(LastResult.ImportLinesRead)
                                    : QStringLiteral("OK");
        AppLog::Write(QStringLiteral(" %1: %2 Imported records: %3, values: %4, lines with errors: %5%6%7")
                          .arg(KindText, outcome, n)
                          .arg(Tally->Stored.load())
                          .arg(LastResult.ImportLinesWithErrors)
                          .arg(held, waiting));
        device->ImportLog << (cut ? QStringLiteral(" !!! ") + text("MsgImportCut", "Импорт прерван") + QStringLiteral(" !!!")
                                  : QStringLiteral(" OK"))
                          << QString();
        const int at = int(device->ImportLog.size());
        const QStringList counts = CountLines(*Tally, handed, pending);
        device->ImportLog << counts;
        // The whole count follows once the writer has it all.
        if (pending && !device->IsRetired())
            Thread.FollowCount({device, device->DEVICE_IDX, Tally, handed, KindText, at, counts, device->LabelSuffix,
                                RequestFlag == PollRequest::QueuedByTimer});
        if (LastResult.Unfinished > 0)
            device->ImportLog << count(text("MsgUnfinishedLine", "Байт недописанной последней строки (ждут следующего импорта)"),
                                       quint64(LastResult.Unfinished));
        // Lines read whole and lines with errors add up to the file's records;
        // a line that broke off says which of its values went in before.
        device->ImportLog << count(text("MsgStrWithoutErrors", "Строк без ошибок"), quint64(LastResult.LinesWithoutErrors()))
                          << count(text("MsgStrWithErrors", "Строк с ошибками"), quint64(LastResult.ImportLinesWithErrors));
        for (const ImportBadLine &bad : LastResult.BadLines)
            device->ImportLog << QStringLiteral("    ") + BadLineText(device, bad);
        if (const int more = LastResult.ImportLinesWithErrors - int(LastResult.BadLines.size()); more > 0)
            device->ImportLog << QStringLiteral("    ") + text("MsgMoreBadLines", "Ещё строк с ошибками: %1").arg(more);
        // Records read whole whose time a channel holds a value at already:
        // the third part of the file's records, each named.
        if (LastResult.HeldRecords > 0) {
            device->ImportLog << count(text("MsgHeldRecords", "Записей уже было в БД (не записаны снова)"),
                                       quint64(LastResult.HeldRecords));
            // In the interface language's convention, as the views show times.
            const QLocale shown = DisplayFormat::Interface();
            for (const ImportHeldRecord &r : LastResult.Held)
                device->ImportLog << QStringLiteral("    ")
                                         + text("MsgHeldRecordLine", "Строка %1: значение на %2 уже есть в БД")
                                               .arg(r.Line)
                                               .arg(DisplayFormat::DateTime(r.Time, shown));
            if (const int more = LastResult.HeldRecords - int(LastResult.Held.size()); more > 0)
                device->ImportLog << QStringLiteral("    ") + text("MsgMoreHeldRecords", "Ещё таких записей: %1").arg(more);
        }
        if (LastResult.FutureRecords > 0)
            device->ImportLog << count(text("MsgFutureRecords", "Записей с датой в будущем (не импортированы)"),
                                       quint64(LastResult.FutureRecords));
        ShowLog();
        FinishOnGui(true);
    });
}

// GUI thread: the end of every request.
void TModBusFTP_Thread::Request::FinishOnGui(bool reachedImport)
{
    TLDevice *device = ImportDevice;
    if (!device->IsRetired() && reachedImport) {
        // RefreshSelected: the views re-read what the import stored.
        if (Host)
            Host->DevicesListChange(Host->SelectedNode());
        device->Retries = 0;
        if (Globals::PollStopFlag.load() == 0 && RequestFlag == PollRequest::QueuedByTimer)
            device->EnablePollTimer();
    }
    // A cancel ends the request it was meant for, and no later one.
    device->ImportCancel = 0;
    device->FileRequestPending = 0;
}

void TModBusFTP_Thread::Request::OnFailure(int flag)
{
    TLDevice *device = ImportDevice;
    // Polling stopped, or a client station: messages only.
    if (!device || device->IsRetired() || !Run.DevicesPolled())
        return;
    if (device->AlarmNotificationSound && device->SoundAlarmTimer) {
        device->AlarmCode = NoAnswerAlarmCode;
        device->SoundAlarmTimer->start();
    }
    if (flag == PollRequest::QueuedByTimer) {
        device->CountFailure();
        device->EnablePollTimer();
    }
}

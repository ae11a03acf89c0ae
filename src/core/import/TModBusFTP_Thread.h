#pragma once

#include "DataFileImport.h"
#include "FtpSettings.h"
#include "PollRequest.h"
#include "model/ViewInterfaces.h"
#include "storage/MeasurementWriter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class IClientHost;
class RunContext;
class TLDevice;

// The data-file import worker: the one consumer of the file-import ring.
// For each device taken from it, it fetches the device's data file from its
// FTP server (kind FTP) or reads it from its folder (kind FILE), parses it
// and stores its values and error events, reporting every step in the
// device's status text and tree-node text, its ImportLog, the application
// log and, while the device is the selected node, the device frame.
//
// Threads. run() and everything it calls (the FTP client, the file, the
// parse) run on the worker thread and touch no object of the GUI; every
// state change, database write and view update runs on the GUI thread in a
// blocking hand-back (the worker waits for it). Values of the GUI side the
// worker needs are copied in such a hand-back at the start of the request.
//
// Life. The owner creates it on the GUI thread, calls start(), and at the
// end stopAndWait() before freeing it. A stop ends a parse at its next
// record; every network wait is bounded by the FTP timeouts.
class TModBusFTP_Thread : public QThread
{
    Q_OBJECT
public:
    // One look at the ring every LookIntervalMs.
    static constexpr int LookIntervalMs = 5;
    // Writes of the parse handed to the GUI thread in one hand-back at most:
    // few enough that the GUI thread answers in between, and a stop soon.
    static constexpr int WritesPerHandback = 64;
    // How long an import waits for the values of an earlier one, and then
    // for its own, to be committed (tests shorten it).
    int StoreWaitMs = 30000;
    // ImportFile's result when earlier values are not stored yet: the file
    // waits for the next request.
    static constexpr int NotStoredYet = -2;

    TModBusFTP_Thread(RunContext &run, QObject *parent = nullptr);
    ~TModBusFTP_Thread() override;

    // Where RefreshSelected and the selection test go (the main window).
    // Set it before start().
    void SetClientHost(IClientHost *host) { Host = host; }

    void requestStop();
    // requestStop(), then waits, serving the hand-backs meanwhile. GUI
    // thread. False when the thread still runs at the deadline or when
    // called from inside one of its own hand-backs.
    bool stopAndWait(int timeoutMs = -1);
    QString TextSection() const { return QStringLiteral("ModBusFTP"); }

    // Worker thread: imports the data file at path for the device in
    // service: the number of values handed to the database, -1 when the file
    // cannot be opened, NotStoredYet when the database has not taken what
    // came before.
    int ImportFile(const QString &path);
    // GUI thread: failure accounting after a failed FTP step (flag: the
    // request's flag).
    void OnFailure(int flag);

    // Requests taken from the ring and finished so far (any thread).
    quint64 ServedCount() const { return Served.load(std::memory_order_acquire); }
    // Counters of the last parse (read after ServedCount() moved on).
    int ImportLinesRead() const { return LastResult.ImportLinesRead; }
    int ImportLinesWithErrors() const { return LastResult.ImportLinesWithErrors; }
    // Whether the last import's source may be emptied or deleted: every
    // record of it is committed or was stored before. Otherwise the text key
    // of the reason.
    QString KeepReason() const { return LastKeep; }

protected:
    void run() override;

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
        StepCount
    };

    void Look();
    void Serve(const PollRequest &request);
    // Worker thread: waits for what the parse handed over to be committed,
    // then decides whether the source may go (LastKeep).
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
    // Runs f on the GUI thread and waits; false when it did not run.
    bool OnGui(const std::function<void()> &f);
    bool Stopped() const;

    // GUI thread.
    bool BeginOnGui();
    void ReportOnGui(Step step, const QString &detail);
    void ShowLog();
    void FinishOnGui(bool reachedImport);

    class BatchSink;
    friend class BatchSink;

    RunContext &Run;
    IClientHost *Host = nullptr;
    std::atomic<quint64> Served{0};
    bool InHandback = false; // GUI thread

    // The request in service (set by the worker before the GUI sees it).
    qint32 RequestFlag = PollRequest::QueuedByTimer;
    TLDevice *ImportDevice = nullptr;
    ImportResult LastResult;
    // What the writer made of the last import's values, counted as committed.
    std::shared_ptr<StoreTally> Tally;
    bool AllStored = false; // every value the parse handed over is committed
    QString LastKeep;

    // Copies made on the GUI thread at the start of the request.
    bool DeviceIsFtp = false;
    QString KindText;
    QString FactoryNumb;
    ProxySettings Proxy;
    FtpSettings Server;
    qint64 ParsedSize = 0; // size of the file the parse read
    std::optional<IImportFrameView::Page> ListTarget;  // the selected device's page
    bool EmptyFileAfter = false;  // the FILE page asks to empty this device's file
    QString FramePath;            // the FILE page's path at the start
    // GUI thread: the bar import progress goes to (an earlier request's choice
    // when this device is not selected; none before the first).
    std::optional<IImportFrameView::Page> ProgressPage;
};

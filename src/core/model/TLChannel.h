#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include "LazyTimer.h"
#include "SpokenText.h"

#include <functional>
#include <utility>
#include <memory>
#include <vector>

class TLChannel;
class TLDevice;
struct ChannelRow;
class TreeNode;

// Points of a process action; nothing of the poll road fills it. The main
// window's process actions keep their completion handler here and read the
// two flags.
class TPointCollection
{
public:
    // Throws std::invalid_argument without an owner.
    explicit TPointCollection(TLChannel *owner);
    ~TPointCollection();
    TPointCollection(const TPointCollection &) = delete;
    TPointCollection &operator=(const TPointCollection &) = delete;

    void Add(const QPointF &point);
    void Delete(int index); // nothing for an index outside the list
    void Clear();
    int Count() const { return int(Points.size()); }
    void StartLink() {}
    void FinishLink() {}
    void Unlink() {}

    TLChannel *Owner;
    QDateTime Created;
    std::vector<std::unique_ptr<QPointF>> Points;
    std::function<void()> OnComplete;
    bool Busy = false;
    bool Failed = false;
};

// Coordinates of a channel; kept, not used.
struct T3DCoord
{
    QString X;
    QString Y;
    QString Z;
};

// One measured value of a device: its register, its row in CHANNELS, its
// settings (section "CHANNEL_" + CHANNEL_ID), its live state and the per-
// channel request timer used when the device is polled channel by channel.
// GUI thread only; the Modbus workers read RegisterAddress and Hide while
// they serve a request.
class TLChannel
{
public:
    enum : int { StateWaiting = 0, StateOk = 1, StateError = 2, StateAlarm = 3, StateOff = 4 };

    TLChannel(qint16 number, int registerAddress, TLDevice *device);
    ~TLChannel();
    TLChannel(const TLChannel &) = delete;
    TLChannel &operator=(const TLChannel &) = delete;

    // The CHANNELS row (Database::LoadChannel), then the settings section.
    void LoadSettings();
    // The settings section, then the row (Database::SaveChannel). A row the
    // database does not take puts the row's fields back as last stored (the
    // tree label with them) and gives false; Database::LastRowWriteError()
    // says why. SaveSection writes the section alone.
    bool SaveSettings();
    void SaveSection();
    // The row as the channel's fields give it now.
    ChannelRow Row() const;
    // The row as stored by the device's insert: its id and its fields.
    void TakeStoredRow(const ChannelRow &row);
    QString SettingsSection() const;

    void SetState(int state);
    void SetNode(TreeNode *node);
    TreeNode *GetNode() const { return Node; }
    void ForgetNode() { Node = nullptr; } // the node is going away
    void SetName(const QString &name);
    void SetQuantity(const QString &quantity);
    bool IsOnMonitor() const;
    // Tree image of the current state: 7 + 3 * quantity group + state offset.
    int ImageIndex() const;
    static int ImageIndexFor(int state, const QString &quantity);
    // The node's label, when there is a node.
    void SetLabel(const QString &text);
    // The status part of the label (StatusText). A status in the interface
    // language comes with the way to say it again (sayAgain), so that a
    // language switch re-says it at once (RetextStatus), in the label too.
    void SetStatus(const QString &text, std::function<QString()> sayAgain = nullptr);
    void RetextStatus();
    // The monitor tile shows value and hint, both said again by sayAgain
    // on a language switch.
    void SetTileSpoken(const QString &value, const QString &hint,
                       std::function<std::pair<QString, QString>()> sayAgain);
    // In client mode the label's part after the name tells what the
    // database holds; said again on a language switch like the status.
    void SetClientState(const QString &text, std::function<QString()> sayAgain);

    // The label's status part for a value within the edges, valueText its
    // text: " quantity: value unit" (": value unit" without a quantity).
    QString ValueStatus(const QString &valueText) const;

    QString GetName() const { return NAME; }
    QString GetFactoryName() const { return NAME_SHORT; }
    void SetFactoryName(const QString &text) { NAME_SHORT = text; }
    void SetSerialNumber(const QString &text) { FACTORY_NUMB = text; }
    QString GetDescription() const { return DESCRIPTION; }
    void SetDescription(const QString &text) { DESCRIPTION = text; }
    QString GetUnit() const { return MEASURE_UNIT; }
    void SetUnit(const QString &text) { MEASURE_UNIT = text; }
    QString GetQuantity() const { return MEASURE_UNIT_DSCR; }
    void SetMeasureType(const QString &text) { MEASURE_TYPE = text; }
    void SetAlarmEmail(const QString &text) { AlarmNotificationAddrEmail = text; }
    void SetAlarmSms(const QString &text) { AlarmNotificationAddrSMS = text; }
    void SetSaveToDb(bool on) { SaveToDB = on; }
    bool GetHide() const { return Hide; }
    bool GetMonitorNet() const { return MonitorNet; }
    bool GetMonitorDom() const { return MonitorDom; }
    bool GetMonitorDev() const { return MonitorDev; }
    bool GetMonitorCh() const { return MonitorCh; }
    bool GetChartNet() const { return ChartNet; }
    bool GetChartDom() const { return ChartDom; }
    bool GetChartDev() const { return ChartDev; }
    TLDevice *GetDevice() const { return Device; }

    // The views' query: a LOG or ERRORS_LOG select of this channel, its
    // values bound to its '?' markers. "0" or empty means none.
    void SetQueryText(const QString &text, const QVariantList &parameters = {});
    QString GetQueryText() const;
    // The first row of the query (newest first): LastTimeDB and LastValueDB,
    // or LastErrorCode. The row fields say 1 when there is a row and 0 when
    // not: no caller needs the count, and counting reads the whole window.
    // Asked here, read off the GUI thread (RunContext::NewestReads) and set
    // once read.
    void LoadLastDbValue();
    void LoadLastErrorCode();
    void CloseQuery() {}
    // Description of a device code from ERR_CODES in the current language,
    // from the texts the storage keeps (ErrorCodeTexts: the table is read
    // at the network's load, not per reading). Database errors propagate
    // (fb::Error).
    QString GetErrorText(int code) const;
    // The ERR_CODES column suffix of the interface language ("_RU", "_UA",
    // "_EN") for a table with a description per language. Read from the
    // settings and kept while the file keeps its size and time, or until
    // LanguageChanged().
    static QString ErrorTextSuffix();
    // The interface language in the settings changed (or the settings file).
    static void LanguageChanged();
    double PeriodDays() const;

    // Polling channel by channel.
    void StartRequestTimer();
    void StopRequestTimer();
    bool IsRequestTimerActive() const;
    void EnableRequestTimer(); // the workers' hand-back
    void SetDoRequest(bool on);
    // The request timer's 1-second tick. Tests call it directly as the clock.
    void OnRequestTimer();
    void QueueRtuRequest();
    void QueueEthRequest();
    // Retry accounting after a failed request of the channel alone.
    void CountFailure();
    // Polled channel by channel, it has failed past its retries since it
    // last answered.
    bool IsNotAnswering() const { return NotAnswering; }
    void Answered() { NotAnswering = false; }

    // Where a reading comes from. A device's stored record may be read more
    // than once (a frame retried, a range read again): its value is stored
    // only where the channel holds none at that time, and its error episodes
    // only where none covers it.
    enum ValueSource { FromReply, FromRecord };
    // One reading: raw points at two consecutive register words (for a
    // one-register type only the first counts); live readings describe the
    // present, others come from stored records.
    void ProcessValue(const quint16 *raw, bool live, const QDateTime &time, ValueSource source = FromReply);
    // Values the storage has committed (latest time per CHANNEL_ID): their
    // channels' LastSaveToDB and the channel frame follow.
    static void ApplyStored(const QHash<int, QDateTime> &latest);
    // Every channel object alive (GUI thread), for the reports above.
    static QSet<TLChannel *> &LiveChannels();

    // Alarm notifier timers.
    void OnSoundAlarmTimer();
    void OnEmailAlarmTimer();
    void OnSmsAlarmTimer();
    // Start one notifier for an event code (32765 for a failed request).
    // Each notifier announces the code it was started with, whatever the
    // others are started with meanwhile; AlarmCode keeps the latest start.
    void StartSoundAlarm(int code);
    void StartEmailAlarm(int code);
    void StartSmsAlarm(int code);
    int SoundAlarmCode = 0;
    int EmailAlarmCode = 0;
    int SmsAlarmCode = 0;
    // 32764 or 32763 while live values are above or below the edges, else 0.
    int EdgeAlarm = 0;

    TLDevice *Device;
    int TREE_ORDER = 0;
    LazyTimer SoundTimer;
    LazyTimer EmailTimer;
    LazyTimer SmsTimer;
    int AlarmCode = 0;
    int CHANNEL_ID = 0;
    double Value = 0;
    int RegisterAddress = 0;
    QStringList ActiveCodes;
    bool DoRequest = true;
    bool AlarmNotificationSound = false;
    bool AlarmNotificationEmail = false;
    bool AlarmNotificationSMS = false;
    QString AlarmNotificationAddrEmail;
    QString AlarmNotificationAddrSMS;
    bool Hide = false;
    bool MonitorNet = false;
    bool MonitorDom = false;
    bool MonitorDev = true;
    bool MonitorCh = true;
    bool ChartNet = false;
    bool ChartDom = false;
    bool ChartDev = true;
    int MonitorTile = -1;
    int WaitInterval = 500;
    int Interval = 1;
    int IntervalMeas = 2;
    int RequestInterval = 60;
    int Countdown = 0;
    QString NAME_SHORT = QStringLiteral(" ");
    T3DCoord Coord;
    qint16 DEV_CHANNEL = 0;
    int QUERY_PERIOD = 5;
    QString MEASURE_TYPE = QStringLiteral(" ");
    int WORKING_RANGE_HI = 500;
    int WORKING_RANGE_LO = -50;
    QString DESCRIPTION;
    QString FACTORY_NUMB = QStringLiteral(" ");
    QString MEASURE_UNIT = QStringLiteral(" ");
    QString MEASURE_UNIT_DSCR = QStringLiteral(" ");
    QString QueryText = QStringLiteral("0");
    QVariantList QueryParams;
    double LastRowCount = 0; // non-zero: the view window holds a stored value
    double LastValueDB = 0;
    QDateTime LastTimeDB;
    int LastErrorCode = 0;
    int LastErrorRows = 0;
    quint32 Retries = 0;
    bool NotAnswering = false;
    bool SaveToDB = true;
    QDateTime LastRequestTime;
    QDateTime LastSaveToDB;
    int State = StateOk;
    float ACCURACY = 0.5f;
    int DIGITIZATION = 12;
    std::unique_ptr<TPointCollection> PointCollection;
    QString StatusText;
    QString NAME;
    LazyTimer RequestTimer;

private:
    void RestoreStoredRow();

    // The row's fields as last read or stored.
    std::unique_ptr<ChannelRow> Stored;
    void RefreshImage();
    void RunDemo();

    TreeNode *Node = nullptr;
    SpokenText StatusSpoken;
    QString ClientStateText;
    SpokenText ClientStateSpoken;
    struct
    {
        QString value;
        QString hint;
        std::function<std::pair<QString, QString>()> sayAgain;
    } TileSpoken;
};

/*
 * Implements a measuring channel of a device and its collection of chart points. A channel loads
 * its database row and then, once it has an id, its own settings-file section; SaveSettings writes
 * both back in the order the id needs. Stored holds the last row the database accepted, so a
 * failed save can restore the fields. Each tick of the request timer advances a countdown shown in
 * the tree label. At its end a Modbus channel queues a one-value request in the RTU or TCP ring
 * and stops its timer, while a demo channel draws and processes a value at once; CountFailure
 * shortens the next countdown for retries and marks the channel not answering after too many.
 */
#include "TLChannel.h"

#include "RunContext.h"
#include "TLDevice.h"
#include "TLDispatcher.h"
#include "TreeNode.h"
#include "ViewInterfaces.h"
#include "client/ChannelNewestReads.h"
#include "client/ChannelQueries.h"
#include "storage/Database.h"
#include "storage/ErrorCodeTexts.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "IniLines.h"
#include "fb/Error.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>

namespace {

// Com and Ethernet devices talk Modbus; the request timer treats Demo apart and leaves every other
// kind alone.
bool isModbusKind(TLDevice::Kind kind)
{
    return kind == TLDevice::Kind::Com || kind == TLDevice::Kind::Ethernet;
}

} // namespace

// ---------------------------------------------------------------- TPointCollection

// The creation time is kept in UTC: the same instant, without a time zone
// lookup for each of a large network's channels.
TPointCollection::TPointCollection(TLChannel *owner) : Owner(owner), Created(QDateTime::currentDateTimeUtc())
{
    // A null owner throws std::invalid_argument with an empty message.
    if (!owner)
        throw std::invalid_argument("");
}

TPointCollection::~TPointCollection()
{
    Clear();
}

void TPointCollection::Add(const QPointF &point)
{
    Points.push_back(std::make_unique<QPointF>(point));
}

void TPointCollection::Delete(int index)
{
    // An out-of-range index is ignored; erasing the unique_ptr frees the point.
    if (index < 0 || index >= Count())
        return;
    Points.erase(Points.begin() + index);
}

void TPointCollection::Clear()
{
    // Deletes from the front until empty; Clear on an empty collection does nothing.
    while (!Points.empty())
        Delete(0);
}

// ---------------------------------------------------------------- TLChannel

// Never destroyed: the storage's last reports may arrive while statics are
// torn down at exit (a program ended without closing its database), and
// must find a set, empty by then, not a destroyed one.
QSet<TLChannel *> &TLChannel::LiveChannels()
{
    static auto *live = new QSet<TLChannel *>;
    return *live;
}

TLChannel::TLChannel(qint16 number, int registerAddress, TLDevice *device)
    : Device(device),
      SoundTimer(5, [this] { OnSoundAlarmTimer(); }),
      EmailTimer(60, [this] { OnEmailAlarmTimer(); }),
      SmsTimer(60, [this] { OnSmsAlarmTimer(); }),
      RegisterAddress(registerAddress),
      DEV_CHANNEL(number),
      RequestTimer(1000, [this] { OnRequestTimer(); })
{
    // Added to LiveChannels before the row and section are read; the destructor removes it first.
    LiveChannels().insert(this);
    PointCollection = std::make_unique<TPointCollection>(this);

    // Every channel reads its row and its settings section while it is constructed.
    LoadSettings();
    // "0" is the query text that LoadLastDbValue and LoadLastErrorCode treat as no query.
    QueryText = QStringLiteral("0");
}

TLChannel::~TLChannel()
{
    LiveChannels().remove(this);
    // The timer stops before the charts and node are let go; the node's data is cleared only while
    // it still names this channel.
    RequestTimer.stop();
    if (RunContext *run = RunContext::current(); run && run->Charts)
        run->Charts->ChannelGone(this);
    if (Node && Node->Channel() == this)
        Node->ClearData();
}

QString TLChannel::SettingsSection() const
{
    // Example: CHANNEL_ID 42 gives section CHANNEL_42.
    return QStringLiteral("CHANNEL_") + QString::number(CHANNEL_ID);
}

void TLChannel::LoadSettings()
{
    // Without a device, or when LoadChannel finds no row, every field keeps the value it held.
    if (Device) {
        ChannelRow row;
        row.DEVICE_ID = Device->DEVICE_IDX;
        row.DEV_CHANNEL = DEV_CHANNEL;
        if (DB().LoadChannel(row)) {
            // Name, factory name, serial, type, unit, quantity and description go through their
            // setters; the rest are assigned.
            CHANNEL_ID = row.CHANNEL_ID;
            SetName(row.NAME);
            SetFactoryName(row.NAME_SHORT);
            SetSerialNumber(row.FACTORY_NUMB);
            QUERY_PERIOD = row.QUERY_PERIOD;
            ACCURACY = row.ACCURACY;
            DIGITIZATION = row.DIGITIZATION;
            DEV_CHANNEL = qint16(row.DEV_CHANNEL);
            SetMeasureType(row.MEASURE_TYPE);
            SetUnit(row.MEASURE_UNIT);
            SetQuantity(row.MEASURE_UNIT_DSCR);
            WORKING_RANGE_HI = row.WORKING_RANGE_HI;
            WORKING_RANGE_LO = row.WORKING_RANGE_LO;
            SetDescription(row.DESCRIPTION);
            TREE_ORDER = row.TREE_ORDER;
        }
    }
    // Stored is the row as loaded: RestoreStoredRow returns to it and a successful save replaces
    // it.
    Stored = std::make_unique<ChannelRow>(Row());
    // A channel without a row has no section of its own yet.
    if (CHANNEL_ID == 0)
        return;
    IniFile ini(Globals::SettingsFile);
    const QString s = SettingsSection();
    // Each read falls back to the field's current value, so a missing key keeps the default.
    WaitInterval = ini.readInteger(s, QStringLiteral("WaitInterval"), WaitInterval);
    AlarmNotificationSound = ini.readBool(s, QStringLiteral("AlarmNotificationSound"), AlarmNotificationSound);
    AlarmNotificationEmail = ini.readBool(s, QStringLiteral("AlarmNotificationEmail"), AlarmNotificationEmail);
    AlarmNotificationSMS = ini.readBool(s, QStringLiteral("AlarmNotificationSMS"), AlarmNotificationSMS);
    AlarmNotificationAddrEmail =
        ini.readString(s, QStringLiteral("AlarmNotificationAddrEmail"), AlarmNotificationAddrEmail);
    AlarmNotificationAddrSMS = ini.readString(s, QStringLiteral("AlarmNotificationAddrSMS"), AlarmNotificationAddrSMS);
    MonitorNet = ini.readBool(s, QStringLiteral("MonitorNet"), MonitorNet);
    MonitorDom = ini.readBool(s, QStringLiteral("MonitorDom"), MonitorDom);
    MonitorDev = ini.readBool(s, QStringLiteral("MonitorDev"), MonitorDev);
    MonitorCh = ini.readBool(s, QStringLiteral("MonitorCh"), MonitorCh);
    ChartNet = ini.readBool(s, QStringLiteral("ChartNet"), ChartNet);
    ChartDom = ini.readBool(s, QStringLiteral("ChartDom"), ChartDom);
    ChartDev = ini.readBool(s, QStringLiteral("ChartDev"), ChartDev);
    Hide = ini.readBool(s, QStringLiteral("Hide"), Hide);
    RequestInterval = ini.readInteger(s, QStringLiteral("RequestInterval"), RequestInterval);
    DoRequest = ini.readBool(s, QStringLiteral("DoRequest"), DoRequest);
    SaveToDB = ini.readBool(s, QStringLiteral("SaveToDB"), SaveToDB);
    LastRequestTime = ini.readDateTime(s, QStringLiteral("LastRequestTime"), LastRequestTime);
    LastSaveToDB = ini.readDateTime(s, QStringLiteral("LastSaveToDB"), LastSaveToDB);
    Interval = ini.readInteger(s, QStringLiteral("Interval"), Interval);
    IntervalMeas = ini.readInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
    IniLines::LogSectionDamage(ini, s, QStringLiteral("Channel %1").arg(CHANNEL_ID));
}

ChannelRow TLChannel::Row() const
{
    ChannelRow row;
    row.CHANNEL_ID = CHANNEL_ID;
    // DEVICE_ID is 0 for a channel without a device.
    row.DEVICE_ID = Device ? Device->DEVICE_IDX : 0;
    row.NAME = NAME;
    row.NAME_SHORT = NAME_SHORT;
    row.FACTORY_NUMB = FACTORY_NUMB;
    row.DEV_CHANNEL = DEV_CHANNEL;
    row.QUERY_PERIOD = QUERY_PERIOD;
    row.ACCURACY = ACCURACY;
    row.DIGITIZATION = DIGITIZATION;
    row.MEASURE_TYPE = MEASURE_TYPE;
    row.MEASURE_UNIT = MEASURE_UNIT;
    row.MEASURE_UNIT_DSCR = MEASURE_UNIT_DSCR;
    row.WORKING_RANGE_HI = WORKING_RANGE_HI;
    row.WORKING_RANGE_LO = WORKING_RANGE_LO;
    row.DESCRIPTION = DESCRIPTION;
    row.TREE_ORDER = TREE_ORDER;
    return row;
}

void TLChannel::TakeStoredRow(const ChannelRow &row)
{
    // Takes the id and snapshot only; the visible fields are left as they are.
    CHANNEL_ID = row.CHANNEL_ID;
    *Stored = row;
}

void TLChannel::RestoreStoredRow()
{
    const ChannelRow &stored = *Stored;
    // Name and quantity go through their setters so the label and icon follow; CHANNEL_ID is not
    // restored.
    SetName(stored.NAME);
    NAME_SHORT = stored.NAME_SHORT;
    FACTORY_NUMB = stored.FACTORY_NUMB;
    DEV_CHANNEL = qint16(stored.DEV_CHANNEL);
    QUERY_PERIOD = stored.QUERY_PERIOD;
    ACCURACY = stored.ACCURACY;
    DIGITIZATION = stored.DIGITIZATION;
    MEASURE_TYPE = stored.MEASURE_TYPE;
    MEASURE_UNIT = stored.MEASURE_UNIT;
    SetQuantity(stored.MEASURE_UNIT_DSCR);
    WORKING_RANGE_HI = stored.WORKING_RANGE_HI;
    WORKING_RANGE_LO = stored.WORKING_RANGE_LO;
    DESCRIPTION = stored.DESCRIPTION;
    TREE_ORDER = stored.TREE_ORDER;
}

bool TLChannel::SaveSettings()
{
    auto saveRow = [&] {
        ChannelRow row = Row();
        // On failure the fields return to the last stored row; on success the id SaveChannel left
        // in the row is taken, which gives a new channel its id.
        if (!DB().SaveChannel(row)) {
            // What the row still holds is what the tree shows.
            RestoreStoredRow();
            return false;
        }
        CHANNEL_ID = row.CHANNEL_ID;
        *Stored = row;
        return true;
    };
    // A new channel gets its row (and so its id) first: its settings must go
    // to the section of that id, not to a shared "CHANNEL_0".
    const bool isNew = CHANNEL_ID == 0;
    bool stored = true;
    // Trace for a new channel: saveRow runs first, and if it fails CHANNEL_ID stays 0 and
    // SaveSection writes nothing. An existing channel writes its section first, then its row.
    if (isNew)
        stored = saveRow();
    SaveSection();
    if (!isNew)
        stored = saveRow();
    // Only the row's result is returned; a failed section write is logged by SaveSection.
    return stored;
}

void TLChannel::SaveSection()
{
    // A channel without an id writes no section; its row must be saved first.
    if (CHANNEL_ID == 0)
        return;
    IniFile ini(Globals::SettingsFile);
    const QString s = SettingsSection();
    ini.writeInteger(s, QStringLiteral("WaitInterval"), WaitInterval);
    ini.writeBool(s, QStringLiteral("AlarmNotificationSound"), AlarmNotificationSound);
    ini.writeBool(s, QStringLiteral("AlarmNotificationEmail"), AlarmNotificationEmail);
    ini.writeBool(s, QStringLiteral("AlarmNotificationSMS"), AlarmNotificationSMS);
    ini.writeString(s, QStringLiteral("AlarmNotificationAddrEmail"), AlarmNotificationAddrEmail);
    ini.writeString(s, QStringLiteral("AlarmNotificationAddrSMS"), AlarmNotificationAddrSMS);
    ini.writeBool(s, QStringLiteral("MonitorNet"), MonitorNet);
    ini.writeBool(s, QStringLiteral("MonitorDom"), MonitorDom);
    ini.writeBool(s, QStringLiteral("MonitorDev"), MonitorDev);
    ini.writeBool(s, QStringLiteral("MonitorCh"), MonitorCh);
    ini.writeBool(s, QStringLiteral("ChartNet"), ChartNet);
    ini.writeBool(s, QStringLiteral("ChartDom"), ChartDom);
    ini.writeBool(s, QStringLiteral("ChartDev"), ChartDev);
    ini.writeBool(s, QStringLiteral("Hide"), Hide);
    ini.writeInteger(s, QStringLiteral("RequestInterval"), RequestInterval);
    ini.writeBool(s, QStringLiteral("DoRequest"), DoRequest);
    ini.writeBool(s, QStringLiteral("SaveToDB"), SaveToDB);
    ini.writeDateTime(s, QStringLiteral("LastRequestTime"), LastRequestTime);
    ini.writeDateTime(s, QStringLiteral("LastSaveToDB"), LastSaveToDB);
    ini.writeFloat(s, QStringLiteral("LastMeasuredValue"), Value);
    ini.writeInteger(s, QStringLiteral("Interval"), Interval);
    ini.writeInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
    // A failed flush is logged and not reported to the caller.
    if (!ini.flush())
        AppLog::Write(QStringLiteral("TLChannel::SaveSettings(): ") + ini.lastError());
}

int TLChannel::ImageIndexFor(int state, const QString &quantity)
{
    // An unknown quantity takes the last group, or group 0 when there are no kinds.
    int group = TLDispatcher::QuantityKindIndex(quantity);
    if (group < 0)
        group = std::max(0, int(QuantityKinds.size()) - 1);
    int offset = 0;
    switch (state) {
    case StateWaiting:
        offset = 1;
        break;
    case StateError:
    case StateAlarm:
        offset = 2;
        break;
    case StateOff:
        offset = 3;
        break;
    default:
        offset = 0;
        break;
    }
    // Three images per group after the first seven: quantity group 2 gives 13 when ok, 14 while
    // waiting, 15 on error or alarm.
    return 7 + 3 * group + offset;
}

int TLChannel::ImageIndex() const
{
    return ImageIndexFor(State, MEASURE_UNIT_DSCR);
}

void TLChannel::RefreshImage()
{
    if (Node) {
        const int image = ImageIndex();
        Node->SetImages(image, image);
    }
}

void TLChannel::SetState(int state)
{
    // A hidden channel keeps its state and image whatever is reported.
    if (Hide)
        return;
    State = state;
    RefreshImage();
}

void TLChannel::SetNode(TreeNode *node)
{
    if (Node != node) {
        // Node is nulled before the old node is cleared, and the old node is cleared only while it
        // still names this channel.
        TreeNode *old = Node;
        Node = nullptr;
        if (old && old->Channel() == this)
            old->ClearData();
        Node = node;
        if (Node)
            Node->SetData(this);
    }
    // The image is refreshed even when the node did not change.
    RefreshImage();
}

void TLChannel::SetName(const QString &name)
{
    NAME = name;
    // The label is the name followed by StatusText.
    if (Node)
        Node->SetText(NAME + StatusText);
}

void TLChannel::SetLabel(const QString &text)
{
    if (Node)
        Node->SetText(text);
}

void TLChannel::SetStatus(const QString &text, std::function<QString()> sayAgain)
{
    // The label is not rewritten here; the next SetName or countdown tick shows the new status.
    StatusText = text;
    StatusSpoken.Set(text, std::move(sayAgain));
}

void TLChannel::RetextStatus()
{
    StatusSpoken.Retext(StatusText, Node);
    ClientStateSpoken.Retext(ClientStateText, Node);
    // The tile is said again only when a way to say it was given, a monitor exists and the channel
    // has a tile.
    if (!TileSpoken.sayAgain)
        return;
    RunContext *run = RunContext::current();
    if (!run || !run->Monitor || MonitorTile < 0)
        return;
    const auto [value, hint] = TileSpoken.sayAgain();
    // The monitor gets the old texts with the new ones, then the new ones are kept for the next
    // switch.
    run->Monitor->RetextTile(MonitorTile, TileSpoken.value, TileSpoken.hint, value, hint);
    TileSpoken.value = value;
    TileSpoken.hint = hint;
}

void TLChannel::SetTileSpoken(const QString &value, const QString &hint,
                              std::function<std::pair<QString, QString>()> sayAgain)
{
    TileSpoken.value = value;
    TileSpoken.hint = hint;
    TileSpoken.sayAgain = std::move(sayAgain);
}

void TLChannel::SetClientState(const QString &text, std::function<QString()> sayAgain)
{
    ClientStateText = text;
    ClientStateSpoken.Set(text, std::move(sayAgain));
}

void TLChannel::SetQuantity(const QString &quantity)
{
    MEASURE_UNIT_DSCR = quantity;
    RefreshImage();
}

bool TLChannel::IsOnMonitor() const
{
    RunContext *run = RunContext::current();
    // MonitorTile -1 means the channel has no tile.
    return run && run->Monitor && MonitorTile != -1;
}

void TLChannel::SetQueryText(const QString &text, const QVariantList &parameters)
{
    QueryText = text;
    QueryParams = parameters;
}

QString TLChannel::GetQueryText() const
{
    // A channel whose device is missing or has DEVICE_IDX 0 has no query.
    return Device && Device->DEVICE_IDX != 0 ? QueryText : QString();
}

void TLChannel::LoadLastDbValue()
{
    const QString text = GetQueryText();
    // With no query, the last value and row count are zeroed at once; otherwise the read is asked
    // of NewestReads and arrives later.
    if (text.isEmpty() || text == QLatin1String("0")) {
        LastRowCount = 0;
        LastValueDB = 0;
        return;
    }
    if (RunContext *run = RunContext::current())
        run->NewestReads().Ask(this, ChannelNewestReads::What::Value);
}

void TLChannel::LoadLastErrorCode()
{
    const QString text = GetQueryText();
    if (text.isEmpty() || text == QLatin1String("0"))
        return;
    if (RunContext *run = RunContext::current())
        run->NewestReads().Ask(this, ChannelNewestReads::What::Code);
}

QString TLChannel::GetErrorText(int code) const
{
    Database &db = DB();
    // The code's text in the language the settings name, from the shared ErrorCodeTexts cache.
    return ErrorCodeTexts::Shared().Text(db.MainConnection(), db.ChannelLogTransaction(), code, ErrorTextSuffix());
}

namespace {
// The suffix of the language the settings name, and the settings file (its
// path, size and time) it was read from: a reading needs it each time, and
// parsing the file for each would cost the GUI thread far more than a look
// at the file's size and time.
QMutex suffixMutex;
QString suffixKey;
QString suffixKept;

QString settingsKey()
{
    const QFileInfo f(Globals::SettingsFile);
    // The key changes whenever the file's path, size or modification time does, so an edited file
    // is read again; a missing file gives its own key.
    return f.exists() ? QStringLiteral("%1|%2|%3").arg(f.absoluteFilePath()).arg(f.size()).arg(
                            f.lastModified().toMSecsSinceEpoch())
                      : QStringLiteral("%1|none").arg(Globals::SettingsFile);
}
} // namespace

QString TLChannel::ErrorTextSuffix()
{
    const QString key = settingsKey();
    QMutexLocker lock(&suffixMutex);
    // A hit needs both a kept suffix and an unchanged key; LanguageChanged empties the suffix to
    // force a read.
    if (!suffixKept.isEmpty() && suffixKey == key)
        return suffixKept;
    IniFile ini(Globals::SettingsFile);
    const QString language =
        ini.readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
    // A missing key counts as Ukrainian; any language other than Russian and Ukrainian gives _EN.
    if (language == QStringLiteral("Русский"))
        suffixKept = QStringLiteral("_RU");
    else if (language == QStringLiteral("Український"))
        suffixKept = QStringLiteral("_UA");
    else
        suffixKept = QStringLiteral("_EN");
    suffixKey = key;
    return suffixKept;
}

void TLChannel::LanguageChanged()
{
    QMutexLocker lock(&suffixMutex);
    // Cleared so the next ErrorTextSuffix reads the file even if its size and time look the same.
    suffixKept.clear();
}

double TLChannel::PeriodDays() const
{
    return PeriodToDays(IntervalMeas, Interval);
}

void TLChannel::StartRequestTimer()
{
    RunContext *run = RunContext::current();
    // Outside polling, or on a client station, the timer is stopped; with DoRequest set, a channel
    // without a device is still started.
    if (!run || !run->DevicesPolled()) {
        RequestTimer.stop();
        return;
    }
    if (DoRequest && !(Device && Device->IsRetired())) {
        RequestTimer.setInterval(1000);
        RequestTimer.start();
    }
}

void TLChannel::StopRequestTimer()
{
    RequestTimer.stop();
}

bool TLChannel::IsRequestTimerActive() const
{
    return RequestTimer.isActive();
}

void TLChannel::EnableRequestTimer()
{
    // No polling or DoRequest check here: OnRequestTimer checks both on each tick.
    if (!(Device && Device->IsRetired()))
        RequestTimer.start();
}

void TLChannel::SetDoRequest(bool on)
{
    DoRequest = on;
    // Turning requests on starts the timer only while devices are polled.
    if (on)
        StartRequestTimer();
    else
        StopRequestTimer();
}

void TLChannel::OnRequestTimer()
{
    RunContext *run = RunContext::current();
    // Each tick first leaves retired devices and switched-off requests alone, without touching the
    // timer.
    if (!run || !Device || Device->IsRetired())
        return;
    if (!Device->DoRequest || !DoRequest)
        return;
    // Reset each tick so the countdown runs in steps of 1000.
    RequestTimer.setInterval(1000);
    const TLDevice::Kind kind = Device->GetKind();
    if (!isModbusKind(kind) && kind != TLDevice::Kind::Demo)
        return; // FTP and FILE devices are never polled channel by channel
    // A device that cannot request stops the countdown and is marked as having no description.
    if (!Device->CanRequest()) {
        StopRequestTimer();
        Device->SetState(TLDevice::StateNoDescription);
        return;
    }

    const QString sep = LabelSeparator();
    int limit = 0;
    if (isModbusKind(kind)) {
        if (Retries > 0) {
            // Retries use the shorter of the two intervals: with RequestInterval 60 and
            // IntervalReplyAnswer 10 the limit is 10, and the label shows the retry number out of
            // CountReplyAnswer.
            limit = std::min(RequestInterval, run->IntervalReplyAnswer());
            SetLabel(NAME + sep + QString::number(limit - Countdown) + StatusText + sep + run->MsgRePollText +
                     QStringLiteral(" ") + QString::number(Retries) + QStringLiteral(" ") + run->MsgFromText +
                     QStringLiteral(" ") + QString::number(run->CountReplyAnswer()));
        } else {
            limit = RequestInterval;
            SetLabel(NAME + sep + QString::number(RequestInterval - Countdown) + StatusText);
        }
    } else if (!run->DevicesPolled()) {
        StopRequestTimer();
        limit = 0;
    } else {
        SetLabel(NAME + sep + QString::number(RequestInterval - Countdown) + sep + StatusText);
        limit = RequestInterval;
    }

    // Counted after the label, so with RequestInterval 60 the label shows 60 on the first tick and
    // the request goes out on the tick that takes Countdown from 59 to 60.
    ++Countdown;
    if (Countdown < limit)
        return;
    // Checked again for the Modbus branches, which do not check polling above.
    if (!run->DevicesPolled())
        return;

    SetLabel(NAME + sep + QStringLiteral("1") + sep + run->MsgPollText);
    // Zeroed before queueing, so a refused request waits a whole limit again.
    Countdown = 0;
    if (kind == TLDevice::Kind::Com) {
        // A Modbus channel's timer stays stopped while its request is out; a demo channel keeps
        // ticking.
        StopRequestTimer();
        QueueRtuRequest();
    } else if (kind == TLDevice::Kind::Ethernet) {
        StopRequestTimer();
        QueueEthRequest();
    } else {
        RunDemo();
    }
}

void TLChannel::RunDemo()
{
    // No event processing and no pause inside the tick: the value is drawn
    // and processed at once.
    SetState(StateWaiting);
    // The first word is the drawn value and the second is 0.
    const quint16 words[2] = {TLDevice::DemoValue(), 0};
    SetState(StateOk);
    ProcessValue(words, true, QDateTime::currentDateTime());
    Device->SetState(TLDevice::StateOk);
}

namespace {

template <typename Ring>
bool queueChannel(TLChannel *channel, Ring &ring, RingOverflow &overflow, std::atomic<quint8> &pending,
                  const char *what)
{
    // Waiting is set before the push, so a refused request leaves the channel waiting.
    channel->SetState(TLChannel::StateWaiting);
    PollRequest request;
    request.kind = PollRequest::OneChannel;
    request.valueCount = 1;
    request.device = channel->Device;
    request.channel = channel;
    // A full ring counts the refusal and logs the channel id; on success overflow.Look() runs and
    // the device's pending flag is set to 1.
    if (!ring.push(request)) {
        overflow.Refused();
        AppLog::Write(QStringLiteral("%1 ring full: channel %2 not queued")
                          .arg(QLatin1String(what))
                          .arg(channel->CHANNEL_ID));
        return false;
    }
    overflow.Look();
    pending = 1;
    return true;
}

} // namespace

void TLChannel::QueueRtuRequest()
{
    RunContext *run = RunContext::current();
    // Any failed check or a full ring restarts the timer; Countdown is already 0, so the full
    // limit runs again.
    if (!run || !Device || !Device->CanRequest() || Device->IsRetired() ||
        !queueChannel(this, run->RtuRing, run->RtuOverflow, Device->RtuRequestPending, "RTU"))
        EnableRequestTimer(); // nothing went out: the countdown goes on
}

void TLChannel::QueueEthRequest()
{
    RunContext *run = RunContext::current();
    if (!run || !Device || !Device->CanRequest() || Device->IsRetired() ||
        !queueChannel(this, run->EthRing, run->EthOverflow, Device->EthRequestPending, "TCP"))
        EnableRequestTimer();
}

void TLChannel::CountFailure()
{
    RunContext *run = RunContext::current();
    if (!run || !Device || Device->IsRetired())
        return;
    // A failure is counted even while requests are off.
    ++Retries;
    if (!Device->DoRequest || !DoRequest)
        return;
    // With CountReplyAnswer 3, failures one to three restart the countdown at the retry limit; the
    // fourth resets Retries, sets NotAnswering and shows the channel in error. A negative setting
    // counts as 0, so the first failure gives up.
    if (Retries <= quint32(std::max(0, run->CountReplyAnswer()))) {
        Countdown = 0; // asks again after the retry interval
        return;
    }
    Retries = 0;
    NotAnswering = true;
    if (!Hide) {
        // A hidden channel gets no error state or grey tile, but its label is still rewritten.
        SetState(StateError);
        if (IsOnMonitor())
            run->Monitor->ShowValue(MonitorTile, QStringLiteral("----"), ViewColours::Grey,
                                    QDateTime::currentDateTime(), QString());
    }
    SetLabel(NAME + LabelSeparator() + QString::number(RequestInterval) + StatusText);
    Countdown = 1; // one tick short of a full period
}

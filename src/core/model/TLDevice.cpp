/*
 * Models one polled instrument. It builds the device's channels from the loaded type description,
 * keeps its settings section and its DEVICE row in step, and drives polling. With MassRequest on,
 * a poll timer ticks Countdown up to PERIOD_REQUEST, or to the shorter retry limit. At the limit
 * it queues one request into the current RunContext's RTU, TCP or file ring and stops itself until
 * the worker hands back through EnablePollTimer or ResumePollTimer; demo devices make values in
 * place, and with MassRequest off each channel's own request timer polls instead. CountFailure
 * retries up to the run's reply count and then marks the device and its visible channels failed.
 * Stored keeps the row as last read or stored, so a refused save can put the fields back.
 */
#include "TLDevice.h"

#include "DDevice.h"
#include "Register.h"
#include "RegistrySet.h"
#include "RunContext.h"
#include "TLChannel.h"
#include "TLDispatcher.h"
#include "TLDomain.h"
#include "TreeNode.h"
#include "ViewInterfaces.h"
#include "lCP.h"
#include "storage/Database.h"
#include "storage/TreeColumns.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "IniLines.h"
#include "LocalClock.h"
#include "fb/Error.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace {

// Gives an unstarted timer with the given period; the device owns each one and connects its
// timeout to a lambda on this, so the unique_ptr members tie the timer's life to the device's.
std::unique_ptr<QTimer> makeTimer(int intervalMs)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(intervalMs);
    return timer;
}

} // namespace

QString TLDevice::UnknownTypeName()
{
    return QStringLiteral("Неизвестный прибор( Нет описания)");
}

TLDevice::TLDevice(int DEVICE_IDX, int FACTORY_ID, quint16 RS_ADDRESS, const QString &COM_DOMAIN,
                   TLDomain *domain)
    : Domain(domain), RS_ADDRESS(RS_ADDRESS), DEVICE_IDX(DEVICE_IDX)
{
    Description = std::make_unique<DDevice>(FACTORY_ID, false);
    Description->SetDevice(this);

    PollTimer = makeTimer(1000);
    QObject::connect(PollTimer.get(), &QTimer::timeout, [this] { OnPollTimer(); });
    // Picks the port kind and the RunContext port slot; with no current RunContext, Slot stays
    // null.
    SetComDomain(COM_DOMAIN);
    DOMAIN_ID = domain ? domain->DOMAIN_IDX : 0;

    // The device's alarm notifier timers, at 5 ms, 10 s and 10 s; none is started here.
    SoundAlarmTimer = makeTimer(5);
    EmailAlarmTimer = makeTimer(10000);
    SmsAlarmTimer = makeTimer(10000);
    QObject::connect(SoundAlarmTimer.get(), &QTimer::timeout, [this] { OnSoundAlarmTimer(); });
    QObject::connect(EmailAlarmTimer.get(), &QTimer::timeout, [this] { OnEmailAlarmTimer(); });
    QObject::connect(SmsAlarmTimer.get(), &QTimer::timeout, [this] { OnSmsAlarmTimer(); });

    // The poll timer must exist before this call: a stored DoRequest of false goes through
    // SetDoRequest to Stop, which stops PollTimer. No channels exist yet, so no channel timers are
    // touched.
    LoadSettings();

    try {
        DescriptionLoaded = Description->Load(FACTORY_ID);
    } catch (const fb::Error &e) {
        // A description that cannot be read leaves the device disabled.
        DescriptionLoaded = false;
        AppLog::Write(QStringLiteral("Description of device type %1 cannot be read: %2")
                          .arg(FACTORY_ID)
                          .arg(e.message()));
    }
    // State follows the description: an unreadable or missing one gives StateNoDescription; a
    // loaded one with FACTORY_ID 0 gives StateError; any other gives StateOk.
    if (!DescriptionLoaded)
        SetState(StateNoDescription);
    else if (FACTORY_ID == 0)
        SetState(StateError);
    else
        SetState(StateOk);

    // Channels are made only from a loaded description. KeepStoredRow then records the row as it
    // stands, so even the first failed SaveRow has fields to restore.
    if (DescriptionLoaded)
        CreateChannels();
    KeepStoredRow();
}

// The node's data is cleared only while the node still points at this device, so a node already
// handed to another device is left alone. The channels go before the Description they were built
// from.
TLDevice::~TLDevice()
{
    if (PollTimer)
        PollTimer->stop();
    if (Node && Node->Device() == this)
        Node->ClearData();
    Domain = nullptr;
    Channels.clear();
    Description.reset();
}

// Makes one channel per channel set, up to GetChannelSetCount, numbered from 1, with the set's
// first register as its register address. Example: three sets and a count of 2 give channels 1 and
// 2. A set without registers ends the loop early.
void TLDevice::CreateChannels()
{
    const std::vector<RegistrySet *> sets = Description->GetSetsByType(RegistrySet::ChannelSet);
    const int count = Description->GetChannelSetCount();
    for (int i = 0; i < int(sets.size()) && i < count; ++i) {
        Register *first = sets[std::size_t(i)]->GetRegister(0);
        if (!first) {
            // The device runs with the channels made so far; its requests
            // cover only those.
            AppLog::Write(QStringLiteral("Description error: channel set %1 of device type %2 has no registers")
                              .arg(i + 1)
                              .arg(Description->GetId()));
            if (RunContext *run = RunContext::current(); run && run->Messages)
                run->Messages->ShowMessage(QStringLiteral("Description error - The program will not work correctly"));
            break;
        }
        Channels.push_back(std::make_unique<TLChannel>(qint16(i + 1), first->REG_ID, this));
        TLChannel *channel = Channels.back().get();
        // Only a channel still without a name gets one: the set's name unless it is empty or "0",
        // otherwise the language file's channel word and the number, e.g. "CH 3" with the default
        // text.
        if (channel->NAME.isEmpty()) {
            const QString setName = sets[std::size_t(i)]->GetName();
            if (!setName.isEmpty() && setName != QLatin1String("0"))
                channel->SetName(setName);
            else
                channel->SetName(LangText(QStringLiteral("Common"), QStringLiteral("MsgChannel"), QStringLiteral("CH")) +
                                 QStringLiteral(" ") + QString::number(i + 1));
        }
    }
}

// Example: DEVICE_IDX 12 reads and writes section "DEVICE_12".
QString TLDevice::SettingsSection() const
{
    return QStringLiteral("DEVICE_") + QString::number(DEVICE_IDX);
}

void TLDevice::LoadSettings()
{
    IniFile ini(Globals::SettingsFile);
    const QString s = SettingsSection();
    MassRequest = ini.readBool(s, QStringLiteral("MassRequest"), MassRequest) ? 1 : 0;
    WaitInterval = ini.readInteger(s, QStringLiteral("WaitInterval"), WaitInterval);
    // Goes through SetDoRequest, so a stored false also stops the device and shows StateOff.
    SetDoRequest(ini.readBool(s, QStringLiteral("DoRequest"), DoRequest) ? 1 : 0);
    Interval = ini.readInteger(s, QStringLiteral("Interval"), Interval);
    IntervalMeas = ini.readInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
    AlarmNotificationSound = ini.readBool(s, QStringLiteral("AlarmNotificationSound"), AlarmNotificationSound) ? 1 : 0;
    AlarmNotificationEmail = ini.readBool(s, QStringLiteral("AlarmNotificationEmail"), AlarmNotificationEmail) ? 1 : 0;
    AlarmNotificationSMS = ini.readBool(s, QStringLiteral("AlarmNotificationSMS"), AlarmNotificationSMS) ? 1 : 0;
    AlarmEmail = ini.readString(s, QStringLiteral("AlarmEmail"), AlarmEmail);
    AlarmSMS = ini.readString(s, QStringLiteral("AlarmSMS"), AlarmSMS);
    SetWorkRangeHi(ini.readInteger(s, QStringLiteral("WorkRangeHi"), WorkRangeHi));
    SetWorkRangeLo(ini.readInteger(s, QStringLiteral("WorkRangeLo"), WorkRangeLo));
    ETH_IP = ini.readString(s, QStringLiteral("ETH_IP"), QStringLiteral("192.168.0.1"));
    ETH_Port = ini.readString(s, QStringLiteral("ETH_Port"), QStringLiteral("502"));

    CheckAddressSettings(ini, {});
}

// EthDamageLine takes the line of a lost ETH_IP first, else that of a lost ETH_Port, else 0.
// otherSections is passed on to IniFile::damage unchanged.
void TLDevice::CheckAddressSettings(const IniFile &ini, const QStringList &otherSections)
{
    // What a damaged line may have held is not stood in for by a default.
    const QString s = SettingsSection();
    const IniFile::Damage ip = ini.damage(s, QStringLiteral("ETH_IP"), otherSections);
    const IniFile::Damage port = ini.damage(s, QStringLiteral("ETH_Port"), otherSections);
    EthDamageLine = ip.state == IniFile::Damage::Lost ? ip.line : port.state == IniFile::Damage::Lost ? port.line : 0;
    if (EthDamageLine) {
        // Nothing shows or stores the default as if it had been given.
        ETH_IP.clear();
        ETH_Port.clear();
    }
}

// Logs the damage of the whole section, then once more the address line that keeps the device from
// being polled.
void TLDevice::LogSettingsDamage(const IniFile &ini) const
{
    IniLines::LogSectionDamage(ini, SettingsSection(), QStringLiteral("Device %1").arg(DEVICE_IDX));
    if (AddressDamageLine())
        AppLog::WriteAlways(QStringLiteral("Device %1: its address may be in the damaged line %2 of %3; it is not "
                                           "polled until that line is mended or the address is entered again")
                                .arg(DEVICE_IDX)
                                .arg(AddressDamageLine())
                                .arg(ini.fileName()));
}

// Only for an Ethernet device whose address lines are intact. When ETH_IP or ETH_Port is absent,
// it logs that the default address is polled and why: no section at all, or the missing keys plus
// up to four other ETH_-prefixed keys found there, each cut to 40 characters.
void TLDevice::LogDefaultAddress(const IniFile &ini) const
{
    if (PortKindId != Kind::Ethernet || AddressDamageLine())
        return;
    const QString s = SettingsSection();
    const QStringList keys{QStringLiteral("ETH_IP"), QStringLiteral("ETH_Port")};
    QStringList missing;
    for (const QString &key : keys)
        if (!ini.valueExists(s, key))
            missing << key;
    if (missing.isEmpty())
        return;
    QString why;
    if (!ini.sectionExists(s)) {
        why = QStringLiteral("%1 has no section %2").arg(ini.fileName(), s);
    } else {
        why = QStringLiteral("section %1 of %2 has no %3").arg(s, ini.fileName(), missing.join(QStringLiteral(" or ")));
        // A key misspelt is the likeliest reason: name it.
        QStringList alike;
        for (const QString &key : ini.readSection(s))
            if (key.startsWith(QLatin1String("ETH_"), Qt::CaseInsensitive) &&
                !keys.contains(key, Qt::CaseInsensitive) && alike.size() < 4)
                alike << key.left(40);
        if (!alike.isEmpty())
            why += QStringLiteral(" (it has %1)").arg(alike.join(QStringLiteral(", ")));
    }
    AppLog::WriteAlways(QStringLiteral("Device %1 \"%2\" is polled at the default address %3:%4: %5")
                            .arg(DEVICE_IDX)
                            .arg(NAME_SHORT, ETH_IP, ETH_Port, why));
}

// Only a COM device whose port name gives a number above zero has a port mapping to check; every
// other device gets PortDamageLine 0.
void TLDevice::CheckPortMapping()
{
    const int n = PortKindId == Kind::Com ? TLDispatcher::PortNumberFromName(PortName) : 0;
    PortDamageLine = n > 0 ? ComPorts::MappingDamageLine(n, Globals::SettingsFile) : 0;
}

// The damage line that applies to the current port kind; 0 means the address can be used. Kinds
// other than Ethernet and COM never report damage.
int TLDevice::AddressDamageLine() const
{
    switch (PortKindId) {
    case Kind::Ethernet:
        return EthDamageLine;
    case Kind::Com:
        return PortDamageLine;
    default:
        return 0;
    }
}

// A non-blank IP clears the Ethernet damage mark, and the label is redrawn from the short name
// without the damage text. A blank IP, or no damage to begin with, only stores the values.
void TLDevice::SetEthAddress(const QString &ip, const QString &port)
{
    ETH_IP = ip;
    ETH_Port = port;
    if (!EthDamageLine || ip.trimmed().isEmpty())
        return;
    EthDamageLine = 0;
    if (Node)
        SetLabel(NAME_SHORT);
}

QString TLDevice::AddressDamageText() const
{
    return LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgAddressSettingDamaged"),
                    QStringLiteral("адрес в повреждённой строке %1 файла настроек, не опрашивается"))
        .arg(AddressDamageLine());
}

// The section is written whatever becomes of the row; the result is the row's alone.
bool TLDevice::SaveSettings()
{
    SaveSection();
    return SaveRow();
}

// Writes only the keys listed: ETH_IP, ETH_Port and the ChHide_ keys are not written here. A
// failed flush is only logged, so the caller learns nothing of it.
void TLDevice::SaveSection()
{
    {
        IniFile ini(Globals::SettingsFile);
        const QString s = SettingsSection();
        ini.writeBool(s, QStringLiteral("MassRequest"), MassRequest);
        ini.writeInteger(s, QStringLiteral("WaitInterval"), WaitInterval);
        ini.writeBool(s, QStringLiteral("DoRequest"), DoRequest);
        ini.writeInteger(s, QStringLiteral("Interval"), Interval);
        ini.writeInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
        ini.writeBool(s, QStringLiteral("AlarmNotificationSound"), AlarmNotificationSound);
        ini.writeBool(s, QStringLiteral("AlarmNotificationEmail"), AlarmNotificationEmail);
        ini.writeBool(s, QStringLiteral("AlarmNotificationSMS"), AlarmNotificationSMS);
        ini.writeString(s, QStringLiteral("AlarmEmail"), AlarmEmail);
        ini.writeString(s, QStringLiteral("AlarmSMS"), AlarmSMS);
        ini.writeInteger(s, QStringLiteral("WorkRangeHi"), WorkRangeHi);
        ini.writeInteger(s, QStringLiteral("WorkRangeLo"), WorkRangeLo);
        if (!ini.flush())
            AppLog::Write(QStringLiteral("TLDevice::SaveSettings(): ") + ini.lastError());
    }
}

// One key per channel, counted from 0: the first channel's flag goes under ChHide_0.
void TLDevice::SaveHiddenChannels() const
{
    IniFile ini(Globals::SettingsFile);
    const QString s = SettingsSection();
    for (int i = 0; i < GetChannelCount(); ++i)
        ini.writeBool(s, QStringLiteral("ChHide_") + QString::number(i), Channels[std::size_t(i)]->Hide);
}

// Builds the DEVICE row from the current fields. GetFactoryId may set StateNoDescription, which is
// why this is not const. NUMB_CHANNEL is the description's channel-set count, not the number of
// channels made.
DeviceRow TLDevice::Row()
{
    DeviceRow row;
    row.DEVICE_IDX = DEVICE_IDX;
    row.DOMAIN_ID = DOMAIN_ID;
    row.ParentDomainIdx = Domain ? Domain->DOMAIN_IDX : 0;
    row.FACTORY_ID = GetFactoryId(); // before the type name: it marks a device without description
    // A copy of the type's name from the description database, which may
    // hold a longer one than the column: the row takes what fits.
    row.NAME = GetTypeName().left(TreeColumns::DeviceTypeName);
    row.NAME_SHORT = NAME_SHORT;
    row.DESCRIPTION = DESCRIPTION;
    row.FACTORY_NUMB = FACTORY_NUMB;
    row.RS_ADDRESS = RS_ADDRESS;
    row.Kind = PortKind;
    row.PortName = PortName;
    row.LAST_SESSION = LAST_SESSION;
    row.PERIOD_REQUEST = PERIOD_REQUEST;
    row.NUMB_CHANNEL = DescriptionLoaded ? Description->GetChannelSetCount() : 0;
    row.TREE_ORDER = TREE_ORDER;
    return row;
}

// Called at construction and after LoadRow; SaveRow and InsertRow overwrite it with the row the
// database took.
void TLDevice::KeepStoredRow()
{
    Stored = std::make_unique<DeviceRow>(Row());
}

// Stored is filled in the constructor, so it is there for every device that has been constructed.
const DeviceRow &TLDevice::StoredRow() const
{
    return *Stored;
}

// The database may hand the row back with its own DEVICE_IDX, which the device adopts. On failure
// every stored field is put back, and the label with it.
bool TLDevice::SaveRow()
{
    DeviceRow row = Row();
    if (!DB().SaveDevice(row)) {
        RestoreStoredRow();
        return false;
    }
    DEVICE_IDX = row.DEVICE_IDX;
    *Stored = row;
    return true;
}

// The row keeps kind and port name apart: a COM row gives its port name, any other its kind, as
// GetComDomain does. SetComDomain runs only when these differ, which spares a slot lookup; the
// final SetState redraws the node's images.
void TLDevice::RestoreStoredRow()
{
    // What the row still holds is what the tree shows.
    const DeviceRow &stored = *Stored;
    SetShortName(stored.NAME_SHORT);
    DESCRIPTION = stored.DESCRIPTION;
    FACTORY_NUMB = stored.FACTORY_NUMB;
    RS_ADDRESS = stored.RS_ADDRESS;
    const QString comDomain = stored.Kind == QLatin1String("COM") ? stored.PortName : stored.Kind;
    if (GetComDomain() != comDomain)
        SetComDomain(comDomain);
    LAST_SESSION = stored.LAST_SESSION;
    PERIOD_REQUEST = stored.PERIOD_REQUEST;
    DOMAIN_ID = stored.DOMAIN_ID;
    TREE_ORDER = stored.TREE_ORDER;
    SetState(State);
}

// Adds the device row and its channel rows in one database call. On success the device and its
// channels take the rows as stored, channels matched by position; on failure the object is left
// unchanged.
bool TLDevice::InsertRow()
{
    DeviceRow row = Row();
    std::vector<ChannelRow> channels;
    channels.reserve(Channels.size());
    for (const auto &channel : Channels)
        channels.push_back(channel->Row());
    if (!DB().AddDevice(row, channels))
        return false;
    DEVICE_IDX = row.DEVICE_IDX;
    DOMAIN_ID = row.DOMAIN_ID;
    *Stored = row;
    for (std::size_t i = 0; i < Channels.size(); ++i)
        Channels[i]->TakeStoredRow(channels[i]);
    return true;
}

// Countdown starts at PERIOD_REQUEST, so the first counting tick after a load already reaches the
// limit and polls at once when polling is allowed.
bool TLDevice::LoadRow()
{
    DeviceRow row;
    row.DEVICE_IDX = DEVICE_IDX;
    if (!DB().LoadDevice(row))
        return false;
    DEVICE_IDX = row.DEVICE_IDX;
    SetDomainName(row.DomainName);
    SetDomainId(row.DOMAIN_ID);
    SetName(row.NAME);
    SetShortName(row.NAME_SHORT);
    SetSerialNumber(row.FACTORY_NUMB);
    SetDescription(row.DESCRIPTION);
    RS_ADDRESS = row.RS_ADDRESS;
    SetComDomain(row.Kind == QLatin1String("COM") ? row.PortName : row.Kind);
    PERIOD_REQUEST = row.PERIOD_REQUEST;
    Countdown = row.PERIOD_REQUEST;
    LAST_SESSION = row.LAST_SESSION;
    KeepStoredRow();
    return true;
}

// A name that starts with COM and gives a nonzero port number is a serial port: "COM3" sets kind
// COM, PortName "COM3" and the slot of port 3. Any other text, e.g. "ETHERNET", becomes the kind
// and gets slot 0. The port mapping is checked again, since the port may have changed.
void TLDevice::SetComDomain(const QString &comDomain)
{
    const int n = TLDispatcher::PortNumberFromName(comDomain);
    RunContext *run = RunContext::current();
    if (comDomain.startsWith(QLatin1String("COM")) && n != 0) {
        SetKindFromText(QStringLiteral("COM"));
        PortName = comDomain;
        // Outside COM1..COM255 there is no slot: such a device is never polled.
        Slot = run && n >= 1 ? run->PortSlot(n) : nullptr;
    } else {
        SetKindFromText(comDomain);
        Slot = run ? run->PortSlot(0) : nullptr;
    }
    CheckPortMapping();
}

QString TLDevice::GetComDomain() const
{
    return PortKindId == Kind::Com ? PortName : PortKind;
}

// Unknown text is kept as PortKind but maps to Kind::Other, which OnPollTimer neither counts nor
// polls.
void TLDevice::SetKindFromText(const QString &kind)
{
    PortKind = kind;
    if (kind == QLatin1String("COM"))
        PortKindId = Kind::Com;
    else if (kind == QLatin1String("ETHERNET"))
        PortKindId = Kind::Ethernet;
    else if (kind == QLatin1String("FTP"))
        PortKindId = Kind::Ftp;
    else if (kind == QLatin1String("FILE"))
        PortKindId = Kind::File;
    else if (kind == QLatin1String("DEMO"))
        PortKindId = Kind::Demo;
    else
        PortKindId = Kind::Other;
}

// Gives the first reason found, in this order, or an empty string when the device can be polled;
// Start logs it once.
QString TLDevice::RequestRefusal() const
{
    if (!Domain)
        return QStringLiteral("it belongs to no domain");
    if (!DescriptionLoaded)
        return QStringLiteral("no description of device type %1").arg(Description->GetId());
    if (Channels.empty())
        return QStringLiteral("its description (device type %1) has no channel").arg(Description->GetId());
    if (PortKindId == Kind::Com && (!Slot || Slot->GetNumber() == 0))
        return QStringLiteral("no serial port slot for \"%1\"").arg(PortName);
    if (const int line = AddressDamageLine())
        return QStringLiteral("its address may be in the damaged line %1 of %2").arg(line).arg(Globals::SettingsFile);
    return QString();
}

bool TLDevice::IsPollTimerActive() const
{
    return PollTimer && PollTimer->isActive();
}

// A retired device never starts again.
void TLDevice::EnablePollTimer()
{
    if (!Retired)
        PollTimer->start();
}

// Used at a worker's hand-back: the next tick comes after what is left of the tick since QueuedAt,
// clamped to 0..PollTickMs. Example: a 1000 ms tick queued 300 ms ago restarts with 700 ms.
// Without QueuedAt, a full tick.
void TLDevice::ResumePollTimer()
{
    if (Retired)
        return;
    const qint64 left = QueuedAt.isValid() ? PollTickMs - QueuedAt.elapsed() : PollTickMs;
    // OnPollTimer() sets the tick back.
    PollTimer->start(int(std::clamp<qint64>(left, 0, PollTickMs)));
}

void TLDevice::DisablePollTimer()
{
    PollTimer->stop();
}

void TLDevice::SetLabel(const QString &text)
{
    if (!Node)
        return;
    // A device without its address says so whatever else its label shows.
    if (AddressDamageLine())
        Node->SetText(text + LabelSeparator() + AddressDamageText());
    else
        Node->SetText(text);
}

// Stores the suffix shown after the countdown, together with the way to say it again on a language
// switch.
void TLDevice::SetLabelSuffix(const QString &text, std::function<QString()> sayAgain)
{
    LabelSuffix = text;
    LabelSuffixSpoken.Set(text, std::move(sayAgain));
}

// On a language switch, a damaged address redraws the label from the short name, so the damage
// text follows in the new language; otherwise the suffix alone is said again.
void TLDevice::RetextLabelSuffix()
{
    if (AddressDamageLine()) {
        SetLabel(NAME_SHORT);
        return;
    }
    LabelSuffixSpoken.Retext(LabelSuffix, Node);
}

void TLDevice::OnPollTimer()
{
    if (PollTimer->interval() != PollTickMs)
        PollTimer->setInterval(PollTickMs); // after a shortened first tick
    RunContext *run = RunContext::current();
    if (Retired || !run)
        return;
    if (Domain && !Domain->DoRequest)
        return; // the countdown stands still
    if (State == StateNoDescription || !CanRequest()) {
        // Shows why it is not polled instead of asking for a read it cannot make.
        Stop();
        return;
    }
    // File kinds tick once a minute, so for them PERIOD_REQUEST counts minutes; every other kind
    // counts seconds.
    const bool fileKind = PortKindId == Kind::Ftp || PortKindId == Kind::File;
    PollTickMs = fileKind ? 60000 : 1000;
    PollTimer->setInterval(PollTickMs);

    const QString sep = LabelSeparator();
    int limit = 0;
    switch (PortKindId) {
    case Kind::Com:
    case Kind::Ethernet:
    case Kind::Ftp:
    case Kind::File:
        // While retrying, the limit is the smaller of the run's retry interval and the period, and
        // the label adds the re-poll count out of CountReplyAnswer. The shown number is limit
        // minus Countdown: a limit of 60 and a Countdown of 15 show 45.
        if (Retries > 0) {
            limit = std::min(run->IntervalReplyAnswer(), PERIOD_REQUEST);
            SetLabel(NAME_SHORT + sep + QString::number(limit - Countdown) + LabelSuffix + sep + run->MsgRePollText +
                     QStringLiteral(" ") + QString::number(Retries) + QStringLiteral(" ") + run->MsgFromText +
                     QStringLiteral(" ") + QString::number(run->CountReplyAnswer()));
        } else {
            limit = PERIOD_REQUEST;
            SetLabel(NAME_SHORT + sep + QString::number(limit - Countdown) +
                     (State == StateError ? LabelSuffix : QString()));
        }
        break;
    case Kind::Demo:
        limit = PERIOD_REQUEST;
        SetLabel(NAME_SHORT + sep + QString::number(limit - Countdown));
        break;
    case Kind::Other:
        return;
    }

    // The request goes out once the incremented Countdown reaches the limit. Example: with limit
    // 60, the tick that raises Countdown from 59 to 60 polls.
    ++Countdown;
    if (Countdown < limit)
        return;
    if (!run->DevicesPolled())
        return; // keeps counting; the request goes out at the first tick after the start

    SetLabel(NAME_SHORT + sep + QStringLiteral("1") + sep + run->MsgPollText);
    Countdown = 0;
    // Real ports stop the poll timer before queuing: the queue functions restart it when nothing
    // went out, and the worker's hand-back restarts it otherwise. Demo makes its values in place
    // and keeps ticking.
    switch (PortKindId) {
    case Kind::Com:
        DisablePollTimer();
        QueueRtuRequest();
        break;
    case Kind::File:
        DisablePollTimer();
        QueueFileRequest(PollRequest::QueuedByTimer);
        break;
    case Kind::Ethernet:
        DisablePollTimer();
        QueueEthRequest();
        break;
    case Kind::Ftp:
        DisablePollTimer();
        QueueFtpRequest(PollRequest::QueuedByTimer);
        break;
    case Kind::Demo:
        RunDemo();
        break;
    case Kind::Other:
        break;
    }
}

namespace {

// Queues one whole-device request; false when it cannot be made or the ring
// is full.
template <typename Ring>
bool queueDevice(TLDevice *device, Ring &ring, RingOverflow *overflow, qint32 kind, std::atomic<quint8> &pending,
                 const char *what)
{
    // A retired device, or one that cannot request, queues nothing; the caller then restarts its
    // own countdown.
    if (!device->CanRequest() || device->IsRetired())
        return false;
    device->SetState(TLDevice::StateRequest);
    for (const auto &channel : device->Channels)
        if (!channel->Hide)
            channel->SetState(TLChannel::StateWaiting);
    PollRequest request;
    request.kind = kind;
    // The request carries the channel-set count and the first channel; the worker reads the values
    // for the whole device.
    request.valueCount = device->GetDescriptionModel()->GetChannelSetCount();
    request.device = device;
    request.channel = device->GetChannel(0);
    if (!ring.push(request)) {
        const QString line = QStringLiteral("%1 ring full: device %2 not queued").arg(QLatin1String(what)).arg(device->DEVICE_IDX);
        // The Modbus rings count them and tell them once per episode: under
        // overload they come by the thousand.
        if (overflow) {
            overflow->Refused();
            AppLog::Write(line);
        } else {
            AppLog::WriteAlways(line);
        }
        return false;
    }
    if (overflow)
        overflow->Look();
    // QueuedAt is what ResumePollTimer measures the rest of the tick from. The pending flag marks
    // the device's request in that ring; QueueFtpRequest refuses a second file request while it is
    // set.
    device->QueuedAt.start();
    pending = 1;
    return true;
}

} // namespace

// Gives 0 when queued and -1 when not; on -1 the poll timer is restarted, so the countdown goes
// on.
int TLDevice::QueueRtuRequest()
{
    RunContext *run = RunContext::current();
    if (!run || !queueDevice(this, run->RtuRing, &run->RtuOverflow, PollRequest::WholeDevice, RtuRequestPending, "RTU")) {
        EnablePollTimer(); // nothing went out: the countdown goes on
        return -1;
    }
    return 0;
}

int TLDevice::QueueEthRequest()
{
    RunContext *run = RunContext::current();
    if (!run || !queueDevice(this, run->EthRing, &run->EthOverflow, PollRequest::WholeDevice, EthRequestPending, "TCP")) {
        EnablePollTimer();
        return -1;
    }
    return 0;
}

// On refusal, only a timer-queued request restarts the poll timer; requests queued with another
// flag leave the timer as it was.
int TLDevice::QueueFtpRequest(int flag)
{
    RunContext *run = RunContext::current();
    // One request per device in the file ring: a second one would import
    // the same file again while the first is queued or in service.
    if (FileRequestPending.load() != 0) {
        AppLog::Write(QStringLiteral("File request of device %1 under way: not queued again").arg(DEVICE_IDX));
        if (flag == PollRequest::QueuedByTimer)
            EnablePollTimer();
        return -1;
    }
    if (!run || !queueDevice(this, run->FileRing, nullptr, flag, FileRequestPending, "File")) {
        if (flag == PollRequest::QueuedByTimer)
            EnablePollTimer();
        return -1;
    }
    return 0;
}

// File and FTP devices share one path and the file ring.
int TLDevice::QueueFileRequest(int flag)
{
    return QueueFtpRequest(flag);
}

quint16 TLDevice::DemoValue()
{
    // Seeded once per run (GUI thread only): a generator made per tick from
    // the clock gave every demo device of one second the same values.
    static QRandomGenerator generator(QRandomGenerator::system()->generate());
    // Values 0..999, placed in the first register word.
    return quint16(generator.bounded(1000));
}

// Only channels that exist and that the description counts get a value. Hidden channels are set to
// Waiting and stay there. The second word is 0, since a one-register type reads only the first.
void TLDevice::RunDemo()
{
    // One value per second for the whole device, like the real instruments'
    // simulation always did; no event processing, no sleeping here.
    const int count = std::min(GetChannelCount(), Description->GetChannelSetCount());
    for (int i = 0; i < count; ++i) {
        TLChannel *channel = Channels[std::size_t(i)].get();
        channel->SetState(TLChannel::StateWaiting);
        const quint16 words[2] = {DemoValue(), 0};
        if (!channel->Hide) {
            channel->SetState(TLChannel::StateOk);
            channel->ProcessValue(words, true, LocalClock::Now());
        }
    }
    SetState(StateOk);
}

// Each visible channel gets StateError, its label back to the bare name, and, when on the monitor,
// a grey "----" tile.
void TLDevice::MarkChannelsFailed()
{
    RunContext *run = RunContext::current();
    for (const auto &channel : Channels) {
        if (channel->Hide)
            continue;
        channel->SetState(TLChannel::StateError);
        channel->SetLabel(channel->NAME);
        if (run && channel->IsOnMonitor())
            run->Monitor->ShowValue(channel->MonitorTile, QStringLiteral("----"), ViewColours::Grey,
                                    QDateTime::currentDateTime(), QString());
    }
}

// A failure is not counted while the device's domain is paused. Example: with CountReplyAnswer 3,
// failures one to three set Countdown to 0 and retry after the retry limit; the fourth clears
// Retries, marks the device and its channels failed, and waits a full period.
void TLDevice::CountFailure()
{
    RunContext *run = RunContext::current();
    if (Retired || !run)
        return;
    if (Domain && !Domain->DoRequest)
        return;
    ++Retries;
    if (run->CountReplyAnswer() >= Retries) {
        Countdown = 0; // the next attempt after the retry interval
        return;
    }
    Retries = 0;
    SetState(StateError);
    MarkChannelsFailed();
    SetLabel(NAME_SHORT + LabelSeparator() + QString::number(PERIOD_REQUEST) + LabelSuffix);
    Countdown = 1; // a full period less the tick already counted
}

// Each check ends the start: a retired device does nothing, no polling run means Stop, DoRequest
// off shows StateOff, and a refusal is logged and stopped. MassRequest then polls the whole device
// through PollTimer; otherwise each visible, requested channel runs its own timer, starting from
// its RequestInterval.
void TLDevice::Start()
{
    RunContext *run = RunContext::current();
    if (Retired)
        return;
    if (!run || !run->DevicesPolled()) {
        Stop();
        return;
    }
    if (!DoRequest) {
        SetState(StateOff);
        return;
    }
    if (const QString why = RequestRefusal(); !why.isEmpty()) {
        // Once per start: the tick never queues it, so nothing else says why.
        AppLog::WriteAlways(QStringLiteral("Device %1 \"%2\" not polled: %3").arg(DEVICE_IDX).arg(NAME_SHORT, why));
        Stop();
        // Stop's SetState leaves the label alone, so the label is redrawn here to carry the damage
        // text.
        if (AddressDamageLine())
            SetLabel(NAME_SHORT);
        return;
    }
    SetState(StateOk);
    if (MassRequest) {
        for (const auto &channel : Channels)
            if (!channel->Hide)
                channel->StopRequestTimer();
        PollTimer->setInterval(1000);
        PollTimer->start();
    } else {
        for (const auto &channel : Channels) {
            if (channel->Hide || !channel->DoRequest)
                continue;
            channel->Countdown = channel->RequestInterval;
            channel->StartRequestTimer();
        }
    }
    // Started lets SetMassRequest restart a running device in the other mode.
    Started = 1;
}

void TLDevice::Stop()
{
    for (const auto &channel : Channels)
        if (!channel->Hide)
            channel->StopRequestTimer();
    // A device that cannot be polled keeps showing that.
    SetState(!DoRequest ? StateOff : CanRequest() ? StateOk : StateNoDescription);
    DisablePollTimer();
    // With Started cleared, a later SetMassRequest no longer restarts the device.
    Started = 0;
}

// Turning off stops the device before storing the flag. Turning on only stores it: Start must be
// called for polling to resume.
void TLDevice::SetDoRequest(quint8 flag)
{
    if (!flag) {
        Stop();
        SetState(StateOff);
    }
    DoRequest = flag;
}

// Switches the polling mode. On: the channel timers stop, and a started device restarts under the
// poll timer. Off: the poll timer stops, and a started device's visible, requested channels run
// their own timers.
void TLDevice::SetMassRequest(quint8 flag)
{
    MassRequest = flag;
    if (flag) {
        for (const auto &channel : Channels)
            if (!channel->Hide)
                channel->StopRequestTimer();
        if (Started)
            Start();
    } else {
        DisablePollTimer();
        if (Started)
            for (const auto &channel : Channels)
                if (!channel->Hide && channel->DoRequest)
                    channel->StartRequestTimer();
    }
}

// Both node images are the state plus 2, e.g. state 1 shows image 3; the node is shown cut while
// its domain's state is StateOff.
void TLDevice::SetState(int state)
{
    State = state;
    if (!Node)
        return;
    Node->SetImages(state + 2, state + 2);
    Node->SetCut(Domain && Domain->State == TLDomain::StateOff);
}

// The old node is released before the new one takes the device, and only if it still points here.
// SetState runs even when the node is unchanged, so the images are redrawn.
void TLDevice::SetNode(TreeNode *node)
{
    if (Node != node) {
        TreeNode *old = Node;
        Node = nullptr;
        if (old && old->Device() == this)
            old->ClearData();
        Node = node;
        if (Node)
            Node->SetData(this);
        if (Node && AddressDamageLine())
            SetLabel(NAME_SHORT);
    }
    SetState(State);
}

// Gives null for any index outside 0..count-1.
TLChannel *TLDevice::GetChannel(int index) const
{
    if (index < 0 || index >= GetChannelCount())
        return nullptr;
    return Channels[std::size_t(index)].get();
}

// A device without a description is put into StateNoDescription here, and 0 is returned.
int TLDevice::GetFactoryId()
{
    if (!DescriptionLoaded) {
        SetState(StateNoDescription);
        return 0;
    }
    return Description->GetId();
}

// Depends on State: a device in StateNoDescription reports the fixed unknown-type name rather than
// the description's.
QString TLDevice::GetTypeName()
{
    return State == StateNoDescription ? UnknownTypeName() : Description->GetDescription();
}

void TLDevice::SetDomain(TLDomain *domain)
{
    Domain = domain;
    SetState(State);
}

void TLDevice::StartNewSession()
{
    RunContext *run = RunContext::current();
    if (!run || !run->Messages)
        return; // nobody to confirm it
    if (!run->Messages->Confirm(LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgStartNewSession"),
                                         QStringLiteral("Действительно хотите начать новую сессию. Операция не "
                                                        "может быть отменена!")),
                                LangText(QStringLiteral("Common"), QStringLiteral("MsgInformation"),
                                         QStringLiteral("Информация"))))
        return;
    // The session number goes up by one and the row is saved; a refused save puts LAST_SESSION
    // back through RestoreStoredRow.
    ++LAST_SESSION;
    SaveRow();
}

double TLDevice::PeriodDays() const
{
    return PeriodToDays(IntervalMeas, Interval);
}

void TLDevice::SetDescription(const QString &text)
{
    DESCRIPTION = text;
    SetState(State);
}

void TLDevice::SetName(const QString &text)
{
    NAME = text;
    SetState(State);
}

// When the label begins with the old name, only that prefix is swapped: "Pump" followed by its
// status becomes "Boiler" followed by the same status. Any other label is redrawn from the new
// name alone.
void TLDevice::SetShortName(const QString &text)
{
    const QString old = NAME_SHORT;
    NAME_SHORT = text;
    if (Node) {
        // The label is the name and the device's status after it: the new
        // name shows at once, polled or not, and the status stays.
        const QString label = Node->Text();
        if (label.startsWith(old))
            Node->SetText(text + label.mid(old.size()));
        else
            SetLabel(text);
    }
    SetState(State);
}

void TLDevice::SetSerialNumber(const QString &text)
{
    FACTORY_NUMB = text;
    SetState(State);
}

void TLDevice::SetDomainName(const QString &text)
{
    DomainName = text;
    SetState(State);
}

void TLDevice::SetDomainId(int id)
{
    DOMAIN_ID = id;
    SetState(State);
}

// Stops the device's timers and each channel's timers, clears the device and channel nodes' data
// so the tree no longer reaches these objects, and detaches the domain. After this,
// EnablePollTimer, ResumePollTimer, OnPollTimer, CountFailure and queueDevice all return without
// acting.
void TLDevice::Retire()
{
    Retired = true;
    PollTimer->stop();
    SoundAlarmTimer->stop();
    EmailAlarmTimer->stop();
    SmsAlarmTimer->stop();
    for (const auto &channel : Channels) {
        channel->StopRequestTimer();
        channel->SoundTimer.stop();
        channel->EmailTimer.stop();
        channel->SmsTimer.stop();
        if (TreeNode *node = channel->GetNode())
            node->ClearData();
    }
    if (Node)
        Node->ClearData();
    Domain = nullptr;
    Started = 0;
}

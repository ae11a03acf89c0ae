#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "SpokenText.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class DDevice;
struct DeviceRow;
class IniFile;
class QTimer;
class TLChannel;
class TLDomain;
class TreeNode;
class lCP;

// One polled instrument: its description, one channel per channel-parameter
// set of it, the connection, the per-second poll countdown with its retry
// accounting, the state and tree-node look, the device alarm notifiers and
// section "DEVICE_" + id of Settings.ini.
//
// GUI thread only, except the fields a worker reads while it serves a
// request of the device (RS_ADDRESS, WaitInterval, Slot, PortName, PortKind,
// ETH_IP, ETH_Port, the description and the channel list); these do not
// change while polling runs. The pending flags are set here and cleared by
// the consumers.
class TLDevice
{
public:
    enum : int { StateOk = 0, StateError = 1, StateNoDescription = 2, StateRequest = 3, StateOff = 4 };
    enum class Kind { Com, Ethernet, Ftp, File, Demo, Other };

    // The type name written for a device without description.
    static QString UnknownTypeName();

    TLDevice(int DEVICE_IDX, int FACTORY_ID, quint16 RS_ADDRESS, const QString &COM_DOMAIN, TLDomain *domain);
    ~TLDevice();
    TLDevice(const TLDevice &) = delete;
    TLDevice &operator=(const TLDevice &) = delete;

    // The DEVICE row: stores it (inserting it when it has none, which gives
    // the device its DEVICE_IDX), or reads it back. A save the database does
    // not take puts the row's fields back as last stored (the tree label
    // with them) and returns false; Database::LastRowWriteError() says why.
    bool SaveRow();
    bool LoadRow();
    // A new device stored whole: its row with its type and its channels'
    // rows, in one transaction; the device and its channels get their ids.
    // False, with nothing stored and no ids given, when the database does
    // not take it.
    bool InsertRow();
    // The row as the device's fields give it now.
    DeviceRow Row();
    // The fields as they are now are what the row holds (after a load).
    void KeepStoredRow();
    // The fields of the row as last stored or read.
    const DeviceRow &StoredRow() const;
    // The row's fields (the tree label with them) put back as last stored.
    void RestoreStoredRow();

    // Settings section "DEVICE_" + DEVICE_IDX. SaveSettings also stores the
    // device row and returns whether that was taken (see SaveRow);
    // SaveSection writes the section alone.
    void LoadSettings();
    bool SaveSettings();
    void SaveSection();
    void SaveHiddenChannels() const;
    QString SettingsSection() const;

    // Poll countdown; the poll timer calls it every second (every minute for
    // FTP and FILE). Tests call it directly as the clock.
    void OnPollTimer();
    int QueueRtuRequest();
    int QueueEthRequest();
    int QueueFtpRequest(int flag);
    int QueueFileRequest(int flag);
    // Retry accounting after a failed whole-device request.
    void CountFailure();

    void Start();
    void Stop();
    void SetDoRequest(quint8 flag);
    void SetMassRequest(quint8 flag);
    void SetState(int state);
    void SetNode(TreeNode *node);
    TreeNode *GetNode() const { return Node; }
    void ForgetNode() { Node = nullptr; } // the node is going away
    // The node's label, when there is a node.
    void SetLabel(const QString &text);
    // The status part of the label (LabelSuffix), kept as the channel keeps
    // its status: said again at once on a language switch.
    void SetLabelSuffix(const QString &text, std::function<QString()> sayAgain = nullptr);
    void RetextLabelSuffix();

    int GetChannelCount() const { return int(Channels.size()); }
    TLChannel *GetChannel(int index) const;
    int GetFactoryId();
    QString GetTypeName();
    DDevice *GetDescriptionModel() const { return Description.get(); }
    TLDomain *GetDomain() const { return Domain; }
    void SetDomain(TLDomain *domain);

    // Asks for confirmation, then LAST_SESSION + 1 and stores the row.
    void StartNewSession();

    void OnSoundAlarmTimer();
    void OnEmailAlarmTimer();
    void OnSmsAlarmTimer();
    // The device has not answered past its retries: the e-mail and SMS
    // notifiers it chose start, once until it answers again
    // (EndNoAnswerAlarm), through the same outbox as the channels' alarms.
    void RaiseNoAnswerAlarm();
    void EndNoAnswerAlarm() { NoAnswerAlarmRaised = false; }
    // Polled channel by channel: every channel it polls has failed past its
    // retries since it last answered, so the device does not answer.
    bool NoPolledChannelAnswers() const;
    bool IsNoAnswerAlarmRaised() const { return NoAnswerAlarmRaised; }

    double PeriodDays() const;
    int GetWorkRangeHi() const { return WorkRangeHi; }
    void SetWorkRangeHi(int value) { WorkRangeHi = value; }
    int GetWorkRangeLo() const { return WorkRangeLo; }
    void SetWorkRangeLo(int value) { WorkRangeLo = value; }
    void SetDescription(const QString &text);
    void SetName(const QString &text);
    void SetShortName(const QString &text);
    void SetSerialNumber(const QString &text);
    void SetDomainName(const QString &text);
    void SetDomainId(int id);

    // COM_DOMAIN of the DEVICE row: "COMn" sets kind "COM" and the port name;
    // anything else is the kind itself. GetComDomain gives it back.
    void SetComDomain(const QString &comDomain);
    QString GetComDomain() const;
    Kind GetKind() const { return PortKindId; }

    // True when a request for this device can be served: it has its domain,
    // its description, at least one channel and, on a serial port, its port
    // slot. A description that broke off while the channels were made leaves
    // a device that is polled with the channels it has. A device that cannot
    // be is never queued; the tick shows state 2 instead.
    bool CanRequest() const { return RequestRefusal().isEmpty(); }
    // Why it cannot be polled (English, for the log); empty when it can.
    QString RequestRefusal() const;
    // The damaged line of Settings.ini that may have held the device's
    // address (ETH_IP or ETH_Port of an ETHERNET device, the Device key of a
    // COM device's port), or 0. Such a device is never polled: a default
    // address could be another instrument's, whose values would be stored
    // as this one's. Its tree label says so.
    int AddressDamageLine() const;
    // The address entered anew (device frame, tree editing): the device may
    // be polled at it.
    void SetEthAddress(const QString &ip, const QString &port);
    // The address keys weighed again knowing the sections of the other
    // devices of the network: a damaged header read as this device's section
    // could be one of theirs. LoadSettings weighs them alone.
    void CheckAddressSettings(const IniFile &ini, const QStringList &otherSections);
    // A log line each for a damaged section and a lost address.
    void LogSettingsDamage(const IniFile &ini) const;
    // A log line when an ETHERNET device is polled at a default address
    // (ETH_IP 192.168.0.1, ETH_Port 502) because its section or the key is
    // missing, naming the keys of its section that look like them
    // ("ETH_IPx"); nothing otherwise.
    void LogDefaultAddress(const IniFile &ini) const;
    // The poll timer's countdown is running.
    bool IsPollTimerActive() const;
    // The hand-back's restart of the countdown: the next tick comes one tick
    // after the request went out, so that the period set is kept however
    // long the answer took.
    void ResumePollTimer();
    void EnablePollTimer();
    void DisablePollTimer();

    // Set when the device has been removed from the network but a worker
    // may still hold a request of it: hand-backs must then leave it alone.
    bool IsRetired() const { return Retired; }
    void Retire();

    TLDomain *Domain = nullptr;
    std::unique_ptr<DDevice> Description;
    int TREE_ORDER = 0;
    std::unique_ptr<QTimer> SoundAlarmTimer;
    std::unique_ptr<QTimer> EmailAlarmTimer;
    std::unique_ptr<QTimer> SmsAlarmTimer;
    quint8 AlarmNotificationSound = 0;
    quint8 AlarmNotificationEmail = 0;
    quint8 AlarmNotificationSMS = 0;
    QString AlarmEmail;
    QString AlarmSMS;
    int AlarmCode = 0;
    bool NoAnswerAlarmRaised = false;
    std::vector<std::unique_ptr<TLChannel>> Channels;
    int RS_ADDRESS = 0;
    int State = StateOk;
    int WorkRangeHi = 500;
    int WorkRangeLo = -50;
    int Interval = 1;
    int IntervalMeas = 2;
    quint8 MassRequest = 1;
    quint8 DoRequest = 1;
    int WaitInterval = 500;
    int Countdown = 0;
    int PERIOD_REQUEST = 60;
    int LAST_SESSION = 1;
    QString DESCRIPTION = QStringLiteral(" ");
    QString NAME = QStringLiteral(" ");
    QString FACTORY_NUMB = QStringLiteral(" ");
    QString DomainName;
    int DOMAIN_ID = 0;
    int DEVICE_IDX = 0;
    std::unique_ptr<QTimer> PollTimer;
    quint8 Started = 0;
    std::atomic<quint8> RtuRequestPending{0};
    std::atomic<quint8> EthRequestPending{0};
    std::atomic<quint8> FileRequestPending{0};
    std::atomic<quint8> ImportCancel{0};
    // Requests of the device a worker (Modbus or file import) has taken off
    // its ring and not yet handed back (waiting for their lane, under way or
    // in a batch on its way to the GUI thread): the device is not freed
    // before it is 0.
    std::atomic<int> PollsInHand{0};
    // When the last Modbus request went into its ring; the tick of the poll
    // timer (GUI thread).
    QElapsedTimer QueuedAt;
    int PollTickMs = 1000;
    lCP *Slot = nullptr;
    QString PortKind;
    QString PortName;
    QString ETH_IP = QStringLiteral("192.168.0.1");
    QString ETH_Port = QStringLiteral("502");
    QString LabelSuffix;
    QString NAME_SHORT = QStringLiteral("Unknow");
    int Retries = 0;
    // Lines of the last data-file import, shown by the device frame.
    QStringList ImportLog;
    // One simulated raw value (0..999) from the run's generator, seeded once:
    // demo devices polled in the same second still differ.
    static quint16 DemoValue();

private:
    void SetKindFromText(const QString &kind);
    void CreateChannels();
    void RunDemo();
    void MarkChannelsFailed();
    void CheckPortMapping();
    // The label's note on a lost address, in the interface language.
    QString AddressDamageText() const;

    TreeNode *Node = nullptr;
    Kind PortKindId = Kind::Other;
    bool DescriptionLoaded = false;
    std::unique_ptr<DeviceRow> Stored;
    bool Retired = false;
    int EthDamageLine = 0;
    int PortDamageLine = 0;
    SpokenText LabelSuffixSpoken;
};

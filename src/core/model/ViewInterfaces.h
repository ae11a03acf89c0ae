#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <functional>

class TreeNode;
class TLChannel;
class TLDevice;

// What the object tree needs of the views. The core never includes a form:
// the main window implements these and hangs them on the RunContext; a null
// pointer there means "no such view", and the core then simply skips it.
// Every call comes on the GUI thread.

// Colours as 0xAARRGGBB, the value of a QRgb (the core does not link Qt Gui).
using ViewColour = quint32;
namespace ViewColours {
inline constexpr ViewColour Grey = 0xFF808080;   // no answer
inline constexpr ViewColour Maroon = 0xFF800000; // device code
inline constexpr ViewColour Red = 0xFFFF0000;    // edge alarm
} // namespace ViewColours

// The real tree view mirrors the core tree (TreeNode) through this.
class ITreeObserver
{
public:
    virtual ~ITreeObserver() = default;
    // After a child was inserted at index of parent (the child's subtree is
    // already complete).
    virtual void NodeInserted(TreeNode *parent, int index) = 0;
    // Before node (and its subtree) leaves its parent and is freed.
    virtual void NodeRemoving(TreeNode *node) = 0;
    // Text, images, bold or cut look of node changed.
    virtual void NodeChanged(TreeNode *node) = 0;
    // After node (with its subtree) moved from oldParent to its present
    // place; nothing was freed.
    virtual void NodeMoved(TreeNode *node, TreeNode *oldParent, int oldIndex) = 0;
};

// The digital monitor (tiles addressed by index).
class IMonitorView
{
public:
    virtual ~IMonitorView() = default;
    virtual void ShowValue(int tile, const QString &value, ViewColour colour, const QDateTime &time,
                           const QString &hint) = 0;
    // The monitor's colour for a valid value (section Monitor, FontValueColor).
    virtual ViewColour ValueColor() const = 0;
    // The tile texts of a channel (name, unit, quantity) changed.
    virtual void SetTileTexts(TLChannel *channel) = 0;
    // A language switch: a tile still showing shownValue and shownHint shows
    // value and hint instead; its colour and time stay.
    virtual void RetextTile(int tile, const QString &shownValue, const QString &shownHint, const QString &value,
                            const QString &hint)
    {
        Q_UNUSED(tile) Q_UNUSED(shownValue) Q_UNUSED(shownHint) Q_UNUSED(value) Q_UNUSED(hint)
    }
};

// Message boxes of the core. Each returns only when the user has answered.
class IMessageView
{
public:
    virtual ~IMessageView() = default;
    // A plain message without title or icon.
    virtual void ShowMessage(const QString &text) = 0;
    // An error box with the error icon.
    virtual void ShowError(const QString &text, const QString &title) = 0;
    // OK / Cancel box with the information icon; true for OK.
    virtual bool Confirm(const QString &text, const QString &title) = 0;
    // An information box with a title (the plain message unless overridden).
    virtual void ShowInfo(const QString &text, const QString &title)
    {
        Q_UNUSED(title);
        ShowMessage(text);
    }
    // Yes / No box with the warning icon; true for Yes.
    virtual bool AskYesNo(const QString &text, const QString &title) { return Confirm(text, title); }
};

// Alarm sounds.
class ISoundOutput
{
public:
    virtual ~ISoundOutput() = default;
    virtual void Beep(int frequencyHz, int durationMs) = 0;
    // Starts playing a wave file and returns at once; a new sound replaces
    // one still playing. A file that cannot be played is silently skipped.
    virtual void PlayWave(const QString &path) = 0;
    // Silences whatever this output is playing, wave or beep, an alarm's
    // included. An output that keeps nothing playing has nothing to stop.
    virtual void StopAll() {}
};

// How one alarm e-mail or SMS ended.
struct AlarmSendOutcome
{
    bool Sent = false;
    QString Reason; // why it was not sent, in words fit for the log; empty when sent
};
using AlarmSendReport = std::function<void(const AlarmSendOutcome &)>;

// Alarm e-mail and SMS senders. Both calls hand the message over and return
// at once, without waiting for a server or a modem: true when it was taken
// for sending, false when it was refused at once (the report says why). The
// report, when given, comes exactly once per call, on the GUI thread, after
// the call has returned. An alarm (no report) that cannot be delivered now
// is kept and tried again; a message with a report is tried once, and the
// report tells how it went.
class IAlarmSender
{
public:
    virtual ~IAlarmSender() = default;
    virtual bool SendAlarmEmail(int unused, const QString &recipients, const QString &subject,
                                const QStringList &body, AlarmSendReport report = {}) = 0;
    // One SMS per number of phone ("," or ";" between numbers).
    virtual bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport report = {}) = 0;
};

// The main chart: the channel's live series and the time window.
class IChartView
{
public:
    virtual ~IChartView() = default;
    virtual void AddPoint(TLChannel *channel, const QDateTime &x, double y) = 0;
    virtual void RefreshMainChartWindow(TLChannel *channel) = 0;
    // The channel is being freed: whatever the chart keeps for it goes.
    virtual void ChannelGone(TLChannel *channel) { (void)channel; }
};

// The channel property frame as far as value processing touches it.
class IChannelFrameView
{
public:
    virtual ~IChannelFrameView() = default;
    enum Page { OtherPage, ParamsPage, DataPage };
    // The page the frame shows for channel, OtherPage when it shows another
    // channel, is hidden, or the selected tree node is not a channel.
    virtual Page ShownPage(const TLChannel *channel) const = 0;
    virtual void SetLastRequest(const QDateTime &time) = 0;
    virtual void SetLastSaveToDB(const QDateTime &time) = 0;
    // Reload the stored-values grid of the data page.
    virtual void RefreshData(TLChannel *channel) = 0;
};

// Port activity lamps of the status bar (250 ms one-shot each).
class ILampView
{
public:
    virtual ~ILampView() = default;
    virtual void TxLamp() = 0;
    virtual void RxLamp() = 0;
};

// The device frame's FTP and FILE connection pages as the data-file import
// uses them: a message list and a progress bar on each, the import and
// cancel buttons, the FILE page's "empty the file afterwards" box and its
// data-file path.
class IImportFrameView
{
public:
    virtual ~IImportFrameView() = default;
    enum Page { FtpPage, FilePage };
    // The device the frame shows, or null.
    virtual TLDevice *ShownDevice() const = 0;
    // Replaces the whole content of the page's list (empty: cleared).
    virtual void SetImportLines(Page page, const QStringList &lines) = 0;
    // The page's bar: total parts and parts done.
    virtual void SetImportProgress(Page page, int total, int done) = 0;
    virtual void SetImportButtons(Page page, bool importEnabled, bool cancelEnabled) = 0;
    // The FILE page's check box DeleteDataFile and its edit File_PathData.
    virtual bool DeleteDataFile() const = 0;
    virtual QString File_PathData() const = 0;
};

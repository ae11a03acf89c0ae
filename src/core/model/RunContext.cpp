#include "RunContext.h"

#include "TLChannel.h"
#include "TLDevice.h"
#include "TLDispatcher.h"
#include "DDevice.h"
#include "TLDomain.h"
#include "client/ChannelNewestReads.h"
#include "storage/Database.h"
#include "storage/ErrorCodeTexts.h"
#include "storage/StoredDataDeletion.h"

#include "AppLog.h"
#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "IniLines.h"
#include "fb/Error.h"

#include <QTimer>

#include <stdexcept>

namespace {
RunContext *g_current = nullptr;
constexpr int GraveyardRetryMs = 50;
} // namespace

RunContext::RunContext(QObject *parent) : QObject(parent)
{
    for (int n = 0; n < lCP::SlotCount; ++n)
        PortSlots[std::size_t(n)].Init(n);
    ReloadTexts();
    GraveyardTimer = new QTimer(this);
    GraveyardTimer->setInterval(GraveyardRetryMs);
    connect(GraveyardTimer, &QTimer::timeout, this, [this] {
        if (CollectDisposals() == 0)
            GraveyardTimer->stop();
    });
    g_current = this;
    connect(&DB().Events(), &StoreEvents::Stored, this, &TLChannel::ApplyStored);
}

RunContext::~RunContext()
{
    ClearNetwork();
    // The workers are gone by now (the main window stops them first), so
    // nothing can still hold a request of a waiting device.
    Graveyard.clear();
    if (g_current == this)
        g_current = nullptr;
}

StoredDataDeletion &RunContext::Deletions()
{
    if (!m_deletions)
        m_deletions = std::make_unique<StoredDataDeletion>();
    return *m_deletions;
}

ChannelNewestReads &RunContext::NewestReads()
{
    if (!m_newestReads)
        m_newestReads = std::make_unique<ChannelNewestReads>();
    return *m_newestReads;
}

RunContext *RunContext::current()
{
    return g_current;
}

lCP *RunContext::PortSlot(int number)
{
    if (number < 0 || number >= lCP::SlotCount)
        return nullptr;
    return &PortSlots[std::size_t(number)];
}

bool RunContext::BuildNetwork(QString *error)
{
    ClearNetwork();
    m_serverAway = false;
    m_shutDown = false;
    // Every domain, device and channel reads its own settings section: the
    // file is parsed once for all of them.
    IniFile::SharedRead settings(Globals::SettingsFile);
    // A damaged line that may have held the sections of many objects is
    // told once for all of them.
    IniLines::GatheredDamage damageOnce;
    Database &db = DB();
    try {
        PollDispatcher = std::make_unique<TLDispatcher>();
    } catch (const std::runtime_error &e) {
        m_serverAway = db.OpenServerAway();
        m_shutDown = db.OpenShutDown();
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
    QString failure;
    bool away = false;
    bool shutDown = false;
    try {
        // Each device type is read once, and the rows in one read transaction.
        DDevice::SharedLoad types;
        Database::NetworkLoad rows(db);
        RootDomain = std::make_unique<TLDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        RootDomain->LoadDomains();
        PollDispatcher->LoadDevices(RootDomain.get());
        // The codes' texts, read now so that no reading of a silent device
        // waits for the database.
        try {
            ErrorCodeTexts::Shared().Load(db.MainConnection(), db.ChannelLogTransaction());
        } catch (const fb::Error &e) {
            if (e.isConnectionLost())
                throw;
            AppLog::WriteAlways(QStringLiteral("The texts of the device codes could not be read: %1")
                                    .arg(e.serverText().isEmpty() ? e.message() : e.serverText()));
        }
    } catch (const fb::Error &e) {
        failure = e.serverText().isEmpty() ? e.message() : e.serverText();
        away = e.isServerUnreachable();
        shutDown = e.isDatabaseShutDown();
        // A statement of the tree's own that the server left without an
        // answer: the storage learns of the loss (its ping fails at once on
        // a dropped link) and says why.
        if (away || e.isConnectionLost())
            db.CheckConnection();
    }
    // A connection lost on the way may have cost only some rows (a device
    // without its channels): the network is then not what the database holds.
    if (db.IsReconnecting()) {
        away = true;
        failure = db.LossReason();
    }
    if (failure.isEmpty() && !away && !shutDown)
        return true;

    const QString path = DatabaseSettings::Path();
    AppLog::Write(QStringLiteral("An exception occured during the network load: %1").arg(failure));
    AppLog::WriteAlways(QStringLiteral("Safe mode: the database %1 failed while the network loaded: %2").arg(path, failure));
    // Closing the database with the dispatcher: what the writer holds is kept
    // in its journal, and the next load opens everything afresh.
    ClearNetwork();
    Globals::SafeModeFlag = 1;
    m_serverAway = away;
    m_shutDown = shutDown;
    if (error)
        *error = TLDispatcher::SafeModeText(false, path, failure);
    return false;
}

void RunContext::ClearNetwork()
{
    // Devices refer to domains and nodes; they leave first.
    if (PollDispatcher)
        PollDispatcher->DeleteAllDevices();
    PollDispatcher.reset();
    DevicesList.DeleteChildren();
    RootDomain.reset();
}

int RunContext::CountReplyAnswer() const
{
    return GlobalOptions.CountReplyAnswer;
}

int RunContext::IntervalReplyAnswer() const
{
    return GlobalOptions.IntervalReplyAnswer;
}

void RunContext::ReloadTexts()
{
    MsgPollText = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос"));
    MsgRePollText =
        LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgRePoll"), QStringLiteral("Повторный опрос"));
    MsgFromText = LangText(QStringLiteral("Common"), QStringLiteral("MsgFrom"), QStringLiteral("из"));
}

void RunContext::RetextStatuses()
{
    if (!PollDispatcher)
        return;
    for (int i = 0; i < PollDispatcher->GetDeviceCount(); ++i) {
        TLDevice *device = PollDispatcher->GetDevice(i);
        if (!device || device->IsRetired())
            continue;
        device->RetextLabelSuffix();
        for (int c = 0; c < device->GetChannelCount(); ++c)
            if (TLChannel *channel = device->GetChannel(c))
                channel->RetextStatus();
    }
}

void RunContext::Dispose(std::unique_ptr<TLDevice> device)
{
    if (!device)
        return;
    device->Retire();
    Graveyard.push_back(std::move(device));
    if (CollectDisposals() > 0 && !GraveyardTimer->isActive())
        GraveyardTimer->start();
}

int RunContext::CollectDisposals()
{
    for (auto it = Graveyard.begin(); it != Graveyard.end();) {
        TLDevice *device = it->get();
        auto mine = [device](const PollRequest &request) { return request.device == device; };
        // Every ring is purged each time: a cancelled entry can never be
        // taken again, and an entry in service is reported until released.
        const bool rtu = RtuRing.purge(mine).inService;
        const bool eth = EthRing.purge(mine).inService;
        const bool file = FileRing.purge(mine).inService;
        const bool inHand = device->PollsInHand.load(std::memory_order_acquire) > 0;
        if (rtu || eth || file || inHand)
            ++it;
        else
            it = Graveyard.erase(it);
    }
    return int(Graveyard.size());
}

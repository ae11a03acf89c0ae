// The object tree on a real measurement database: loading the network with
// devices of every port kind and the broken ones (unknown type, missing
// domain, incomplete description), the countdown and retry contract driven
// tick by tick, states and icons, labels, settings, and deleting devices
// while requests of them are queued or served.

#include "DbFixture.h"
#include "DescriptionSeed.h"
#include "LogMark.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "TextCodec.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "edit/NetworkEditor.h"
#include "maintenance/ErrorCodesModel.h"
#include "model/DDevice.h"
#include "client/ChannelNewestReads.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "ModbusPeer.h"
#include "poll/TModBusETH_Thread.h"
#include "storage/Database.h"
#include "storage/ErrorCodeTexts.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

const QString Sep = QStringLiteral(" \u00A4 ");

class RecordedMessages : public IMessageView
{
public:
    void ShowMessage(const QString &text) override { shown << text; }
    void ShowError(const QString &text, const QString &title) override { shown << title + QStringLiteral(": ") + text; }
    bool Confirm(const QString &text, const QString &) override
    {
        shown << text;
        return answer;
    }
    QStringList shown;
    bool answer = true;
};

class RecordedMonitor : public IMonitorView
{
public:
    void ShowValue(int tile, const QString &value, ViewColour colour, const QDateTime &, const QString &) override
    {
        shown << QStringLiteral("%1:%2:%3").arg(tile).arg(value).arg(colour, 8, 16, QLatin1Char('0'));
    }
    ViewColour ValueColor() const override { return 0xFF000000; }
    void SetTileTexts(TLChannel *) override {}
    QStringList shown;
};

class RecordedTree : public ITreeObserver
{
public:
    void NodeInserted(TreeNode *, int) override { ++inserted; }
    void NodeRemoving(TreeNode *) override { ++removing; }
    void NodeChanged(TreeNode *) override { ++changed; }
    void NodeMoved(TreeNode *, TreeNode *, int) override { ++moved; }
    int inserted = 0, removing = 0, changed = 0, moved = 0;
};

// "Q .4 F" -> "Q....F": a character followed by how often it repeats.
QString expand(const QString &compact)
{
    QString out;
    const QStringList tokens = compact.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &t : tokens) {
        int i = 0;
        while (i < t.size()) {
            const QChar c = t.at(i++);
            int start = i;
            while (i < t.size() && t.at(i).isDigit())
                ++i;
            const int n = i > start ? t.mid(start, i - start).toInt() : 1;
            out += QString(n, c);
        }
    }
    return out;
}

void exec(fb::Connection &c, const QString &sql, const QVariantList &params = {})
{
    fb::Transaction tx(c);
    fb::Statement s(c, tx, sql);
    s.execute(tx, params);
    tx.commit();
}

// What the main window's tree fill does: network node, domains with their
// settings and state, their devices, their channels.
void fillTree(RunContext &run)
{
    TreeNode *net = run.DevicesList.AddChild(QStringLiteral("Сеть"));
    TLDomain *root = run.RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        TreeNode *dn = net->AddChild(domain->NAME);
        domain->SetNode(dn);
        domain->LoadSettings();
        domain->SetState(domain->DoRequest ? 0 : 4);
        for (int i = 0; i < run.PollDispatcher->GetDeviceCount(); ++i) {
            TLDevice *device = run.PollDispatcher->GetDevice(i);
            if (device->Domain != domain)
                continue;
            device->SetNode(dn->AddChild(device->NAME_SHORT));
            for (int c = 0; c < device->GetChannelCount(); ++c)
                device->GetChannel(c)->SetNode(device->GetNode()->AddChild(device->GetChannel(c)->NAME));
        }
    }
}

} // namespace

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void networkLoads_data();
    void networkLoads();
    void domainsAndTree();
    void brokenDevicesAreNeverQueued_data();
    void brokenDevicesAreNeverQueued();
    void countdownAndRetries_data();
    void countdownAndRetries();
    void requestsGoToTheirRings();
    void fullRingToldOncePerEpisode();
    void periodCountsFromTheRequest();
    void demoDevice();
    void demoChannel();
    void restartAndStopWalkTheTree();
    void failureMarksChannelsAndMonitor();
    void deviceStateAndIcons_data();
    void deviceStateAndIcons();
    void channelIcons_data();
    void channelIcons();
    void deviceSettingsRoundTrip();
    void damagedSettingsNeverPollADefault_data();
    void damagedSettingsNeverPollADefault();
    void defaultAddressIsToldAtTheLoad_data();
    void defaultAddressIsToldAtTheLoad();
    void damagedSectionHoldsOnlyItsDevice_data();
    void damagedSectionHoldsOnlyItsDevice();
    void channelSettingsRoundTrip();
    void newChannelSettingsGoToItsOwnSection();
    void domainSettings();
    void addAndRemoveDevices();
    void startNewSession();
    void errorTextsAndStoredValues();
    void deleteWithRequestQueued();
    void deleteWithRequestInService();
    void rebuildFreesThePreviousNetwork();
    void nodeMovesKeepTheirSubtree();
    void deleteDomainWithRequestInService();

private:
    TLDevice *device(int id) const { return m_run->PollDispatcher->FindDevice(id); }
    void resetPolling(int period, int replyInterval, int replyCount);
    // A new run context with the network built and its tree filled.
    void buildNetwork();

    TestEnv m_env;
    // Started before any database is attached: a child process made later
    // would hold the database files' locks.
    ModbusPeer m_slave;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    RecordedMessages m_messages;
    RecordedMonitor m_monitor;
};

void TestDevice::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_slave.maxSeconds = 900;
    QVERIFY2(m_slave.startTcp(ModbusMap().setFill(5, 7)), qPrintable(m_slave.errorString()));
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::LogEventsFlag = 1;

    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    DescriptionSeed::addTestTypes(m_db->descriptorsPath(), m_db->user(), m_db->password());

    // Devices of every port kind next to the demo network, and the broken
    // ones. An old database without the domain key lets a device name a
    // domain that has no row.
    fb::Connection c;
    c.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    {
        fb::Transaction tx(c);
        c.executeImmediate(tx, QStringLiteral("ALTER TABLE DEVICE DROP CONSTRAINT FK_DEVICE_DOMAIN"));
        tx.commit();
    }
    exec(c, QStringLiteral("INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (2, ?, ?, 0)"),
         {QStringLiteral("Второй"), QStringLiteral("")});
    struct Row { int id, domain; const char *kind; QVariant factoryId; const char *name; int order; };
    const Row rows[] = {
        {10, 1, "COM3", 1000, "Прибор COM", 10},
        {11, 1, "ETHERNET", 1000, "Прибор TCP", 11},
        {12, 2, "FTP", 1000, "Прибор FTP", 12},
        {13, 2, "FILE", 1000, "Прибор FILE", 13},
        {14, 1, "COM300", 1000, "Порт 300", 14},
        {15, 1, "XYZ", 1000, "Неизвестный вид", 15},
        {16, 1, "DEMO", DescriptionSeed::UnknownType, "Неизвестный тип", 16},
        {17, 77, "DEMO", 1000, "Без домена", 17},
        {18, 1, "COM4", DescriptionSeed::IncompleteType, "Неполный", 18},
        {19, 1, "DEMO", DescriptionSeed::NoChannelType, "Без каналов", 19},
        {20, 1, "DEMO", 0, "Тип 0", 20},
        {21, 1, "DEMO", QVariant(), "Тип не записан", 21},
        {22, 1, "ETHERNET", 1000, "Второй TCP", 22},
    };
    for (const Row &r : rows)
        exec(c,
             QStringLiteral("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, "
                            "FACTORY_ID, RS_ADDRESS, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
                            "VALUES (?, ?, 'Тип', ?, 'Описание', ?, ?, 5, ?, 3, 60, 4, ?)"),
             {r.id, r.domain, QString::fromUtf8(r.name), QStringLiteral("N%1").arg(r.id), r.factoryId,
              QString::fromLatin1(r.kind), r.order});
    exec(c, QStringLiteral("SET GENERATOR GEN_DEVICE_ID TO 100"));
    c.detach();

    // Where a network rebuild opens the databases again.
    ProgramSetup::useDatabases(*m_db);
    QCOMPARE(DB().Open(), 1);
}

void TestDevice::init()
{
    QFile::remove(Globals::SettingsFile);
    Globals::PollStopFlag = 0;
    GlobalOptions = AppSettings();
    m_messages.shown.clear();
    m_monitor.shown.clear();
    buildNetwork();
}

void TestDevice::buildNetwork()
{
    m_run = std::make_unique<RunContext>();
    m_run->Messages = &m_messages;
    m_run->Monitor = &m_monitor;
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    fillTree(*m_run);
}

void TestDevice::cleanup()
{
    m_run.reset();
    // The dispatcher closes the database with its network; the next test
    // opens it again.
    if (!DB().IsOpen())
        QCOMPARE(DB().Open(), 1);
}

void TestDevice::cleanupTestCase()
{
    DB().Close();
}

void TestDevice::networkLoads_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("slot"); // -1: none
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<bool>("canRequest");

    const QStringList demoNames{"Температура", "Давление", "Влажность", "Состояние"};
    QTest::newRow("demo") << 1 << "DEMO" << "" << 0 << 0 << demoNames << true;
    QTest::newRow("COM3") << 10 << "COM" << "COM3" << 3 << 0 << demoNames << true;
    QTest::newRow("ETHERNET") << 11 << "ETHERNET" << "" << 0 << 0 << demoNames << true;
    QTest::newRow("FTP") << 12 << "FTP" << "" << 0 << 0 << demoNames << true;
    QTest::newRow("FILE") << 13 << "FILE" << "" << 0 << 0 << demoNames << true;
    QTest::newRow("COM300 has no slot") << 14 << "COM" << "COM300" << -1 << 0 << demoNames << false;
    QTest::newRow("unknown kind") << 15 << "XYZ" << "" << 0 << 0 << demoNames << true;
    QTest::newRow("unknown type") << 16 << "DEMO" << "" << 0 << 2 << QStringList() << false;
    QTest::newRow("missing domain") << 17 << "DEMO" << "" << 0 << 0 << demoNames << false;
    // Polled with the channels made before the description broke off.
    QTest::newRow("incomplete description") << 18 << "COM" << "COM4" << 4 << 0 << QStringList{"CH 1"} << true;
    QTest::newRow("no channel sets") << 19 << "DEMO" << "" << 0 << 0 << QStringList() << false;
}

void TestDevice::networkLoads()
{
    QFETCH(int, id);
    QFETCH(int, slot);
    QFETCH(QStringList, channels);
    TLDevice *d = device(id);
    QVERIFY(d);
    QTEST(d->PortKind, "kind");
    QTEST(d->PortName, "portName");
    QCOMPARE(d->Slot, slot < 0 ? nullptr : m_run->PortSlot(slot));
    QTEST(d->State, "state");
    QTEST(d->CanRequest(), "canRequest");
    QStringList names;
    for (int i = 0; i < d->GetChannelCount(); ++i)
        names << d->GetChannel(i)->NAME;
    QCOMPARE(names, channels);
    QVERIFY(!d->GetChannel(d->GetChannelCount()));
    QCOMPARE(d->Countdown, d->PERIOD_REQUEST);
    QCOMPARE(d->LAST_SESSION, id >= 10 ? 3 : 1);
    QCOMPARE(d->IsPollTimerActive(), false);
    // The incomplete description was reported when the device was built.
    if (id == 18)
        QVERIFY(m_messages.shown.contains(QStringLiteral("Description error - The program will not work correctly")));
}

void TestDevice::domainsAndTree()
{
    // Two domains with the same TREE_ORDER keep the order of their keys.
    TLDomain *root = m_run->RootDomain.get();
    QCOMPARE(root->GetDomainCount(), 2);
    QCOMPARE(root->GetDomain(0)->NAME, QStringLiteral("Демо"));
    QCOMPARE(root->GetDomain(1)->NAME, QStringLiteral("Второй"));
    QVERIFY(!root->FindDomain(0));
    QCOMPARE(root->FindDomain(2), root->GetDomain(1));
    QVERIFY(!root->RemoveDomain(55));
    QCOMPARE(root->GetDomainCount(), 2);

    // Load order: TREE_ORDER; rows with type 0 or none are not devices.
    QStringList ids;
    for (int i = 0; i < m_run->PollDispatcher->GetDeviceCount(); ++i)
        ids << QString::number(m_run->PollDispatcher->GetDevice(i)->DEVICE_IDX);
    QCOMPARE(ids.join(' '), QStringLiteral("1 2 3 10 11 12 13 14 15 16 17 18 19 22"));

    // Demo channels carry their rows; the descriptions give the registers.
    TLDevice *demo = device(1);
    QCOMPARE(demo->GetChannel(0)->CHANNEL_ID, 1);
    QCOMPARE(demo->GetChannel(3)->CHANNEL_ID, 4);
    QCOMPARE(demo->GetChannel(1)->RegisterAddress, 110);
    QCOMPARE(demo->GetChannel(1)->MEASURE_UNIT, QStringLiteral("Па"));
    QCOMPARE(demo->GetChannel(0)->WORKING_RANGE_HI, 80);
    QCOMPARE(demo->GetTypeName(), QStringLiteral("Демо-прибор"));
    QCOMPARE(device(16)->GetTypeName(), TLDevice::UnknownTypeName());
    QCOMPARE(device(10)->GetChannel(0)->CHANNEL_ID, 0);
    QCOMPARE(device(10)->NAME_SHORT, QStringLiteral("Прибор COM"));

    // Tree levels and data.
    TreeNode *net = m_run->DevicesList.Child(0);
    QCOMPARE(net->Level(), 0);
    TreeNode *dn = net->Child(0);
    QCOMPARE(dn->Level(), 1);
    QCOMPARE(dn->Domain(), root->GetDomain(0));
    QCOMPARE(dn->Child(0)->Level(), 2);
    QCOMPARE(dn->Child(0)->Device(), demo);
    QCOMPARE(dn->Child(0)->Child(2)->Level(), 3);
    QCOMPARE(dn->Child(0)->Child(2)->Channel(), demo->GetChannel(2));
    QVERIFY(!dn->Child(0)->Channel());
    QVERIFY(!device(17)->GetNode()); // no domain, no place in the tree

    // A domain removed before its devices: they forget it and are never
    // polled, and its node no longer points at it.
    TLDevice *ftp = device(12);
    TreeNode *secondNode = root->GetDomain(1)->GetNode();
    QVERIFY(root->RemoveDomain(2));
    QCOMPARE(root->GetDomainCount(), 1);
    QVERIFY(!ftp->Domain);
    QVERIFY(!secondNode->Domain());
    m_run->SetPollingOn(true);
    ftp->Countdown = ftp->PERIOD_REQUEST;
    ftp->Start();
    ftp->OnPollTimer();
    QCOMPARE(ftp->State, int(TLDevice::StateNoDescription));
    QCOMPARE(m_run->FileRing.size(), std::size_t(0));
}

void TestDevice::brokenDevicesAreNeverQueued_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("state"); // after the first tick
    QTest::addColumn<QString>("why"); // the start's one log line
    QTest::newRow("COM300") << 14 << 2 << "no serial port slot for \"COM300\"";
    QTest::newRow("unknown type") << 16 << 2 << "no description of device type 9999";
    QTest::newRow("missing domain") << 17 << 2 << "it belongs to no domain";
    QTest::newRow("no channel sets") << 19 << 2 << "its description (device type 2002) has no channel";
    QTest::newRow("unknown kind") << 15 << 0 << QString();
}

void TestDevice::brokenDevicesAreNeverQueued()
{
    QFETCH(int, id);
    QFETCH(QString, why);
    TLDevice *d = device(id);
    m_run->SetPollingOn(true);
    d->PERIOD_REQUEST = 2;
    d->Countdown = 2;
    const QString line = QStringLiteral("Device %1 \"%2\" not polled: ").arg(id).arg(d->NAME_SHORT);
    const LogMark log;
    d->Start();
    for (int i = 0; i < 5; ++i)
        d->OnPollTimer();
    for (int c = 0; c < d->GetChannelCount(); ++c) {
        d->SetMassRequest(0);
        d->GetChannel(c)->RequestInterval = 1;
        for (int i = 0; i < 3; ++i)
            d->GetChannel(c)->OnRequestTimer();
    }
    QTEST(d->State, "state");
    QCOMPARE(m_run->RtuRing.size() + m_run->EthRing.size() + m_run->FileRing.size(), std::size_t(0));
    // The start says once why, the ticks say nothing.
    QCOMPARE(log.count(line), why.isEmpty() ? 0 : 1);
    if (!why.isEmpty())
        QCOMPARE(log.count(line + why), 1);
    // Asked directly, the queue refuses too.
    if (id != 15) {
        QCOMPARE(d->QueueRtuRequest(), -1);
        QCOMPARE(d->QueueEthRequest(), -1);
        QCOMPARE(d->QueueFtpRequest(1), -1);
        QCOMPARE(m_run->RtuRing.size() + m_run->EthRing.size() + m_run->FileRing.size(), std::size_t(0));
    }
}

void TestDevice::resetPolling(int period, int replyInterval, int replyCount)
{
    GlobalOptions.IntervalReplyAnswer = replyInterval;
    GlobalOptions.CountReplyAnswer = replyCount;
    TLDevice *d = device(10);
    d->PERIOD_REQUEST = period;
    for (int i = 0; i < d->GetChannelCount(); ++i)
        d->GetChannel(i)->RequestInterval = period;
}

void TestDevice::countdownAndRetries_data()
{
    QTest::addColumn<bool>("perChannel");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("replyInterval");
    QTest::addColumn<int>("replyCount");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<int>("state");    // device state (whole device) or channel state
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("label"); // node text; %S separator, %N name

    // Script: S start polling (countdown := period, Start), tN N ticks,
    // F failure hand-back, R reply hand-back, P stop polling (StopDevices),
    // p / o polling flag off / on alone, d / D domain switched off / on alone.
    // Trace: Q a tick that queued, . a tick that did not, x no tick (timer
    // off), F and R the hand-backs.
    const QString poll = QStringLiteral("%N%S1%SОпрос");

    QTest::newRow("first request at the first tick") << false << 60 << 5 << 3 << "S t" << "Q" << 3 << 0 << poll;
    QTest::newRow("no tick while the request is out") << false << 60 << 5 << 3 << "S t4" << "Q x3" << 3 << 0 << poll;
    QTest::newRow("a full period after a reply") << false << 5 << 5 << 3 << "S t R t5" << "Q R .4 Q" << 3 << 0 << poll;
    QTest::newRow("countdown label") << false << 10 << 5 << 3 << "S t R t3" << "Q R .3" << 0 << 0 << "%N%S8";
    QTest::newRow("retry label") << false << 60 << 5 << 3 << "S t F t2" << "Q F .2" << 3 << 1
                                 << "%N%S4%SПовторный опрос 1 из 3";
    QTest::newRow("retries 5 s apart") << false << 60 << 5 << 3 << "S t F t5 F t5 F t5" << "Q F .4Q F .4Q F .4Q"
                                       << 3 << 3 << poll;
    QTest::newRow("retries spent") << false << 60 << 5 << 3 << "S t F t5 F t5 F t5 F"
                                   << "Q F .4Q F .4Q F .4Q F" << 1 << 0 << "%N%S60";
    QTest::newRow("restart one tick short") << false << 60 << 5 << 3 << "S t F t5 F t5 F t5 F t59"
                                            << "Q F .4Q F .4Q F .4Q F .58Q" << 3 << 0 << poll;
    QTest::newRow("retry capped by the period") << false << 3 << 5 << 3 << "S t F t3" << "Q F ..Q" << 3 << 1 << poll;
    QTest::newRow("reply ends the retries") << false << 60 << 5 << 3 << "S t F t5 R t60" << "Q F .4Q R .59Q" << 3 << 0
                                            << poll;
    QTest::newRow("no retries allowed") << false << 10 << 5 << 0 << "S t F t9" << "Q F .8Q" << 3 << 0 << poll;
    QTest::newRow("polling flag off keeps counting") << false << 5 << 5 << 3 << "S t R p t8 o t"
                                                     << "Q R .8 Q" << 3 << 0 << poll;
    QTest::newRow("polling stopped and started") << false << 5 << 5 << 3 << "S t R P t2 S t" << "Q R x2 Q" << 3 << 0
                                                 << poll;
    QTest::newRow("domain off stands still") << false << 5 << 5 << 3 << "S t R d t10 D t5" << "Q R .10 .4Q" << 3 << 0
                                             << poll;
    QTest::newRow("failure with domain off not counted") << false << 5 << 5 << 3 << "S t d F D t5" << "Q F .4Q" << 3
                                                         << 0 << poll;

    QTest::newRow("channel: first request at the first tick") << true << 60 << 5 << 3 << "S t" << "Q" << 0 << 0 << poll;
    QTest::newRow("channel: a full period after a reply") << true << 5 << 5 << 3 << "S t R t5" << "Q R .4Q" << 0 << 0
                                                          << poll;
    QTest::newRow("channel: retry label") << true << 60 << 5 << 3 << "S t F t1" << "Q F ." << 0 << 1
                                          << "%N%S5%SПовторный опрос 1 из 3";
    QTest::newRow("channel: retries spent") << true << 60 << 5 << 3 << "S t F t5 F t5 F t5 F"
                                            << "Q F .4Q F .4Q F .4Q F" << 2 << 0 << "%N%S60";
    QTest::newRow("channel: restart one tick short") << true << 60 << 5 << 3 << "S t F t5 F t5 F t5 F t59"
                                                     << "Q F .4Q F .4Q F .4Q F .58Q" << 0 << 0 << poll;
    QTest::newRow("channel: period below the retry interval") << true << 3 << 5 << 3 << "S t F t3" << "Q F ..Q" << 0
                                                              << 1 << poll;
    QTest::newRow("channel: polling flag off keeps counting") << true << 5 << 5 << 3 << "S t R p t8 o t"
                                                              << "Q R .8 Q" << 0 << 0 << poll;
    QTest::newRow("channel: polling stopped and started") << true << 5 << 5 << 3 << "S t R P t2 S t" << "Q R x2 Q"
                                                          << 0 << 0 << poll;
}

void TestDevice::countdownAndRetries()
{
    QFETCH(bool, perChannel);
    QFETCH(int, period);
    QFETCH(int, replyInterval);
    QFETCH(int, replyCount);
    QFETCH(QString, script);
    QFETCH(QString, label);

    resetPolling(period, replyInterval, replyCount);
    TLDevice *d = device(10);
    TLChannel *ch = perChannel ? d->GetChannel(0) : nullptr;
    d->SetMassRequest(perChannel ? 0 : 1);
    ModbusPollRing &ring = m_run->RtuRing;

    QString got;
    auto active = [&] { return ch ? ch->IsRequestTimerActive() : d->IsPollTimerActive(); };
    auto tick = [&] {
        if (!active()) {
            got += QLatin1Char('x');
            return;
        }
        const std::size_t before = ring.size();
        ch ? ch->OnRequestTimer() : d->OnPollTimer();
        got += ring.size() > before ? QLatin1Char('Q') : QLatin1Char('.');
    };
    auto handBack = [&](bool ok) {
        PollRequest r;
        QVERIFY(ring.pop(r));
        QCOMPARE(r.device, d);
        QCOMPARE(r.kind, qint32(ch ? PollRequest::OneChannel : PollRequest::WholeDevice));
        QCOMPARE(r.channel, ch ? ch : d->GetChannel(0));
        QCOMPARE(r.valueCount, ch ? 1 : 4);
        ring.release();
        if (ch) {
            if (ok) {
                ch->SetState(TLChannel::StateOk);
                ch->Retries = 0;
            } else {
                ch->CountFailure();
            }
            ch->EnableRequestTimer();
        } else {
            if (ok) {
                for (int i = 0; i < d->GetChannelCount(); ++i)
                    d->GetChannel(i)->SetState(TLChannel::StateOk);
                d->Retries = 0;
                d->SetState(TLDevice::StateOk);
            } else {
                d->CountFailure();
            }
            d->EnablePollTimer();
        }
        got += ok ? QLatin1Char('R') : QLatin1Char('F');
    };

    for (const QString &step : script.split(QLatin1Char(' '))) {
        const QChar c = step.at(0);
        const int n = step.size() > 1 ? step.mid(1).toInt() : 1;
        if (c == QLatin1Char('S')) {
            m_run->SetPollingOn(true);
            if (ch)
                ch->Countdown = ch->RequestInterval;
            d->Countdown = d->PERIOD_REQUEST;
            d->Start();
        } else if (c == QLatin1Char('t')) {
            for (int i = 0; i < n; ++i)
                tick();
        } else if (c == QLatin1Char('F') || c == QLatin1Char('R')) {
            handBack(c == QLatin1Char('R'));
        } else if (c == QLatin1Char('P')) {
            m_run->SetPollingOn(false);
            TLDispatcher::StopDevices();
        } else if (c == QLatin1Char('p') || c == QLatin1Char('o')) {
            m_run->SetPollingOn(c == QLatin1Char('o'));
        } else if (c == QLatin1Char('d') || c == QLatin1Char('D')) {
            d->Domain->DoRequest = c == QLatin1Char('D');
        }
    }

    QFETCH(QString, trace);
    QCOMPARE(got, expand(trace));
    QTEST(ch ? ch->State : d->State, "state");
    QTEST(int(ch ? ch->Retries : d->Retries), "retries");
    QString expected = label;
    expected.replace(QStringLiteral("%S"), Sep).replace(QStringLiteral("%N"), ch ? ch->NAME : d->NAME_SHORT);
    QCOMPARE((ch ? ch->GetNode() : d->GetNode())->Text(), expected);
    if (!ch && d->State == TLDevice::StateError) {
        // Retries spent: the visible channels show the error, named plainly.
        QCOMPARE(d->GetChannel(0)->State, int(TLChannel::StateError));
        QCOMPARE(d->GetChannel(0)->GetNode()->Text(), d->GetChannel(0)->NAME);
    }
    // Whatever went out was taken by the hand-backs, except a last request.
    QVERIFY(ring.size() <= 1);
}

void TestDevice::requestsGoToTheirRings()
{
    m_run->SetPollingOn(true);
    struct Case { int id; FilePollRing *file; ModbusPollRing *modbus; int interval; };
    const Case cases[] = {
        {10, nullptr, &m_run->RtuRing, 1000},
        {11, nullptr, &m_run->EthRing, 1000},
        {18, nullptr, &m_run->RtuRing, 1000}, // with the one channel it has
        {12, &m_run->FileRing, nullptr, 60000},
        {13, &m_run->FileRing, nullptr, 60000},
    };
    for (const Case &c : cases) {
        TLDevice *d = device(c.id);
        d->Countdown = d->PERIOD_REQUEST;
        d->Start();
        d->OnPollTimer();
        QCOMPARE(d->PollTimer->interval(), c.interval);
        QVERIFY(!d->IsPollTimerActive());
        QCOMPARE(d->State, int(TLDevice::StateRequest));
        PollRequest r;
        QVERIFY(c.file ? c.file->pop(r) : c.modbus->pop(r));
        QCOMPARE(r.device, d);
        QCOMPARE(r.kind, c.file ? qint32(PollRequest::QueuedByTimer) : qint32(PollRequest::WholeDevice));
        if (c.modbus)
            QCOMPARE(r.channel, d->GetChannel(0));
        c.file ? c.file->release() : c.modbus->release();
    }
    QCOMPARE(int(device(10)->RtuRequestPending), 1);
    QCOMPARE(int(device(11)->EthRequestPending), 1);
    QCOMPARE(int(device(12)->FileRequestPending), 1);
    // While its request is under way a file device is not queued again;
    // once the worker has finished it (and cleared the flag) the import
    // buttons queue with flag 1.
    QCOMPARE(device(13)->QueueFileRequest(PollRequest::QueuedByImportButton), -1);
    QVERIFY(m_run->FileRing.empty());
    device(13)->FileRequestPending = 0;
    QCOMPARE(device(13)->QueueFileRequest(PollRequest::QueuedByImportButton), 0);
    PollRequest r;
    QVERIFY(m_run->FileRing.pop(r));
    QCOMPARE(r.kind, qint32(PollRequest::QueuedByImportButton));
    m_run->FileRing.release();
    // A hidden channel is left as it is by the queueing.
    TLDevice *d = device(11);
    d->GetChannel(1)->State = TLChannel::StateAlarm;
    d->GetChannel(1)->Hide = true;
    QCOMPARE(d->QueueEthRequest(), 0);
    QCOMPARE(d->GetChannel(1)->State, int(TLChannel::StateAlarm));
    QCOMPARE(d->GetChannel(0)->State, int(TLChannel::StateWaiting));
}

// A full ring under overload refuses requests by the thousand: the log gets
// one line per episode with their number, whatever the event log setting.
void TestDevice::fullRingToldOncePerEpisode()
{
    TLDevice *d = device(10);
    ModbusPollRing &ring = m_run->RtuRing;
    RingOverflow &overflow = m_run->RtuOverflow;
    overflow.Finish();
    const int events = Globals::LogEventsFlag;
    Globals::LogEventsFlag = 0;
    const LogMark log;
    PollRequest filler{PollRequest::WholeDevice, 4, d, d->GetChannel(0)};
    while (ring.push(filler)) {
    }
    constexpr int Refused = 25;
    for (int i = 0; i < Refused; ++i) {
        QCOMPARE(d->QueueRtuRequest(), -1);
        QVERIFY(d->IsPollTimerActive()); // the countdown goes on
        d->DisablePollTimer();
    }
    QVERIFY(overflow.InEpisode());
    QCOMPARE(overflow.Refusals(), quint64(Refused));
    QCOMPARE(log.count(QStringLiteral("ring full")), 0);

    // Room again: the episode lasts until the ring has been quiet a while.
    ring.clear();
    QCOMPARE(d->QueueRtuRequest(), 0);
    QVERIFY(overflow.InEpisode());
    overflow.Finish();
    QVERIFY(!overflow.InEpisode());
    QCOMPARE(log.count(QStringLiteral("ring full")), 1);
    QCOMPARE(log.count(QStringLiteral("RTU ring full: %1 requests refused").arg(Refused)), 1);
    overflow.Finish(); // nothing more to tell
    QCOMPARE(log.count(QStringLiteral("ring full")), 1);
    QCOMPARE(m_run->EthOverflow.Refusals(), quint64(0));
    ring.clear();
    d->RtuRequestPending = 0;
    Globals::LogEventsFlag = events;
}

// The hand-back starts the countdown again from the tick that sent the
// request: however long the answer took, the next request goes out one
// period after the last one, not one period after the answer.
void TestDevice::periodCountsFromTheRequest()
{
    resetPolling(1, 1, 3);
    m_run->SetPollingOn(true);
    TLDevice *d = device(10);
    d->Start();
    QVERIFY(d->IsPollTimerActive());
    const std::size_t before = m_run->RtuRing.size();
    d->OnPollTimer(); // due: queued
    QCOMPARE(m_run->RtuRing.size(), before + 1);
    QVERIFY(!d->IsPollTimerActive());

    constexpr int AnswerMs = 300;
    QTest::qWait(AnswerMs);
    d->ResumePollTimer();
    QVERIFY(d->IsPollTimerActive());
    const int left = d->PollTimer->remainingTime();
    QVERIFY2(left >= 0 && left <= d->PollTickMs - AnswerMs + 50, qPrintable(QString::number(left)));
    // Its first tick sets the timer back to the whole tick.
    QTRY_COMPARE_WITH_TIMEOUT(d->PollTimer->interval(), d->PollTickMs, 2000);

    // An answer slower than the tick: the next tick comes at once.
    d->DisablePollTimer();
    d->PollTickMs = 10;
    d->QueuedAt.start();
    QTest::qWait(20);
    d->ResumePollTimer();
    QCOMPARE(d->PollTimer->interval(), 0);
    d->Stop();
    d->PollTickMs = 1000;
    m_run->RtuRing.clear();
    d->RtuRequestPending = 0;
}

void TestDevice::demoDevice()
{
    m_run->SetPollingOn(true);
    TLDevice *d = device(1);
    d->GetChannel(3)->Hide = true;
    d->GetChannel(3)->State = TLChannel::StateAlarm;
    for (int i = 0; i < 3; ++i) { // every simulated value within the edges
        d->GetChannel(i)->WORKING_RANGE_HI = 100000;
        d->GetChannel(i)->WORKING_RANGE_LO = -100000;
    }
    d->Countdown = d->PERIOD_REQUEST;
    d->Start();
    d->OnPollTimer();
    // No ring, no port; the timer keeps running.
    QCOMPARE(m_run->RtuRing.size() + m_run->EthRing.size(), std::size_t(0));
    QVERIFY(d->IsPollTimerActive());
    QCOMPARE(d->State, int(TLDevice::StateOk));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(d->GetChannel(i)->State, int(TLChannel::StateOk));
        QVERIFY(d->GetChannel(i)->LastRequestTime.isValid());
    }
    QCOMPARE(d->GetChannel(3)->State, int(TLChannel::StateAlarm));
    QVERIFY(!d->GetChannel(3)->LastRequestTime.isValid());
    // The next value a full period later.
    d->GetChannel(0)->LastRequestTime = QDateTime();
    for (int i = 0; i < d->PERIOD_REQUEST - 1; ++i)
        d->OnPollTimer();
    QVERIFY(!d->GetChannel(0)->LastRequestTime.isValid());
    d->OnPollTimer();
    QVERIFY(d->GetChannel(0)->LastRequestTime.isValid());
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("1") + Sep + QStringLiteral("Опрос"));

    // Two demo devices polled in the same second draw different values.
    TLDevice *other = device(3);
    for (TLDevice *x : {d, other}) {
        x->Stop();
        for (int i = 0; i < 3; ++i) {
            x->GetChannel(i)->Hide = false;
            x->GetChannel(i)->WORKING_RANGE_HI = 100000;
            x->GetChannel(i)->WORKING_RANGE_LO = -100000;
        }
        x->Countdown = x->PERIOD_REQUEST;
        x->Start();
    }
    QList<double> values[2];
    for (int round = 0; round < 2; ++round) {
        d->Countdown = d->PERIOD_REQUEST;
        other->Countdown = other->PERIOD_REQUEST;
        d->OnPollTimer();
        other->OnPollTimer();
        for (int i = 0; i < 3; ++i) {
            values[0] << d->GetChannel(i)->Value;
            values[1] << other->GetChannel(i)->Value;
        }
    }
    QVERIFY2(values[0] != values[1], "demo devices of one second must not repeat each other");
}

void TestDevice::demoChannel()
{
    m_run->SetPollingOn(true);
    TLDevice *d = device(2);
    d->SetMassRequest(0);
    TLChannel *ch = d->GetChannel(0);
    ch->RequestInterval = 3;
    ch->WORKING_RANGE_HI = 100000; // every simulated value within the edges
    ch->WORKING_RANGE_LO = -100000;
    d->Start();
    QVERIFY(ch->IsRequestTimerActive());
    QVERIFY(!d->IsPollTimerActive());
    ch->OnRequestTimer(); // Countdown started at RequestInterval: a value now
    QVERIFY(ch->LastRequestTime.isValid());
    QCOMPARE(ch->State, int(TLChannel::StateOk));
    QVERIFY(ch->IsRequestTimerActive());
    ch->OnRequestTimer();
    // The label counts down from the full period again.
    QCOMPARE(ch->GetNode()->Text(), ch->NAME + Sep + QStringLiteral("3") + Sep + ch->StatusText);
    // Polling stopped: the demo channel's timer stops at its next tick.
    m_run->SetPollingOn(false);
    ch->OnRequestTimer();
    QVERIFY(!ch->IsRequestTimerActive());
    // Channels of FTP and FILE devices ignore their ticks.
    TLDevice *ftp = device(12);
    ftp->SetMassRequest(0);
    ftp->GetChannel(0)->Countdown = 7;
    ftp->GetChannel(0)->OnRequestTimer();
    QCOMPARE(ftp->GetChannel(0)->Countdown, 7);
}

void TestDevice::restartAndStopWalkTheTree()
{
    m_run->SetPollingOn(true);
    TLDomain *second = m_run->RootDomain->GetDomain(1);
    second->SetDoRequest(0);
    TLDispatcher::RestartDevices();
    QVERIFY(device(1)->IsPollTimerActive());
    QCOMPARE(device(1)->Countdown, device(1)->PERIOD_REQUEST);
    QCOMPARE(int(device(1)->Started), 1);
    QVERIFY(!device(12)->IsPollTimerActive()); // domain off: skipped
    QVERIFY(!device(17)->IsPollTimerActive()); // not in the tree

    // A device switched off shows state 4 when started.
    device(2)->SetDoRequest(0);
    QCOMPARE(device(2)->State, int(TLDevice::StateOff));
    device(2)->Start();
    QCOMPARE(device(2)->State, int(TLDevice::StateOff));
    QVERIFY(!device(2)->IsPollTimerActive());

    // Stopping a domain stops its devices, one without channel nodes too.
    TLDomain *demo = m_run->RootDomain->GetDomain(0);
    device(3)->GetNode()->DeleteChildren();
    QVERIFY(device(3)->IsPollTimerActive());
    demo->SetDoRequest(0);
    QVERIFY(!device(3)->IsPollTimerActive());
    QVERIFY(!device(1)->IsPollTimerActive());
    QCOMPARE(demo->State, int(TLDomain::StateOff));
    QVERIFY(demo->GetNode()->Cut());
    // Switching on only stores the flag.
    demo->SetDoRequest(1);
    QCOMPARE(demo->State, int(TLDomain::StateOff));
    QVERIFY(!device(1)->IsPollTimerActive());

    TLDispatcher::RestartDevices();
    QVERIFY(device(1)->IsPollTimerActive());
    m_run->SetPollingOn(false);
    TLDispatcher::StopDevices();
    QVERIFY(!device(1)->IsPollTimerActive());
    QCOMPARE(int(device(1)->Started), 0);
    // Without polling, Start stops.
    device(1)->Start();
    QVERIFY(!device(1)->IsPollTimerActive());
}

void TestDevice::failureMarksChannelsAndMonitor()
{
    m_run->SetPollingOn(true);
    GlobalOptions.CountReplyAnswer = 0;
    TLDevice *d = device(10);
    d->LabelSuffix = Sep + QStringLiteral("Нет ответа");
    d->GetChannel(0)->MonitorTile = 4;
    d->GetChannel(2)->Hide = true;
    d->GetChannel(2)->State = TLChannel::StateOk;
    d->CountFailure();
    QCOMPARE(d->State, int(TLDevice::StateError));
    QCOMPARE(m_monitor.shown, QStringList{QStringLiteral("4:----:ff808080")});
    QCOMPARE(d->GetChannel(1)->State, int(TLChannel::StateError));
    QCOMPARE(d->GetChannel(2)->State, int(TLChannel::StateOk));
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("60") + d->LabelSuffix);
    QCOMPARE(d->Countdown, 1);

    // A channel's own failure, on the monitor as well.
    m_monitor.shown.clear();
    TLChannel *ch = d->GetChannel(3);
    ch->MonitorTile = 7;
    ch->StatusText = Sep + QStringLiteral("Нет ответа");
    ch->CountFailure();
    QCOMPARE(ch->State, int(TLChannel::StateError));
    QCOMPARE(m_monitor.shown, QStringList{QStringLiteral("7:----:ff808080")});
    QCOMPARE(ch->GetNode()->Text(), ch->NAME + Sep + QStringLiteral("60") + ch->StatusText);
    // Without a monitor nothing is shown.
    m_run->Monitor = nullptr;
    QVERIFY(!ch->IsOnMonitor());
}

void TestDevice::deviceStateAndIcons_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("domainOff");
    for (int s = 0; s <= 4; ++s) {
        QTest::addRow("state %d", s) << s << false;
        QTest::addRow("state %d, domain off", s) << s << true;
    }
}

void TestDevice::deviceStateAndIcons()
{
    QFETCH(int, state);
    QFETCH(bool, domainOff);
    TLDevice *d = device(10);
    d->Domain->SetState(domainOff ? TLDomain::StateOff : TLDomain::StateNormal);
    d->SetState(state);
    QCOMPARE(d->GetNode()->ImageIndex(), state + 2);
    QCOMPARE(d->GetNode()->SelectedIndex(), state + 2);
    QCOMPARE(d->GetNode()->Cut(), domainOff);
    // The domain's own look.
    QCOMPARE(d->Domain->GetNode()->ImageIndex(), 1);
    QVERIFY(d->Domain->GetNode()->Bold());
    QCOMPARE(d->Domain->GetNode()->Cut(), domainOff);
    // A text setter refreshes the look with the current state.
    d->GetNode()->SetImages(-1, -1);
    d->SetShortName(QStringLiteral("Другое имя"));
    QCOMPARE(d->GetNode()->ImageIndex(), state + 2);
}

void TestDevice::channelIcons_data()
{
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("image");
    // 7 + 3 * the kind's position + the state's offset (ok 0, waiting 1,
    // error and alarm 2, off 3); an unknown kind takes the last group (9).
    QTest::newRow("state kind, ok") << "Состояние" << 1 << 7;
    QTest::newRow("state kind, waiting") << "Состояние" << 0 << 8;
    QTest::newRow("temperature, error") << "Температура" << 2 << 12;
    QTest::newRow("temperature, alarm") << "Температура" << 3 << 12;
    QTest::newRow("pressure, off") << "Давление" << 4 << 19;
    QTest::newRow("user kind, ok") << "Пользовательский" << 1 << 34;
    QTest::newRow("unknown kind, waiting") << "Скорость" << 0 << 35;
    QTest::newRow("empty kind, off") << "" << 4 << 37;
}

void TestDevice::channelIcons()
{
    QFETCH(QString, quantity);
    QFETCH(int, state);
    QFETCH(int, image);
    QCOMPARE(TLChannel::ImageIndexFor(state, quantity), image);
    TLChannel *ch = device(1)->GetChannel(0);
    ch->SetQuantity(quantity);
    ch->SetState(state);
    QCOMPARE(ch->GetNode()->ImageIndex(), image);
    QCOMPARE(ch->GetNode()->SelectedIndex(), image);
    // A hidden channel changes nothing, not even its stored state.
    ch->Hide = true;
    ch->SetState(state == 1 ? 2 : 1);
    QCOMPARE(ch->State, state);
    QCOMPARE(ch->GetNode()->ImageIndex(), image);
}

void TestDevice::damagedSettingsNeverPollADefault_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("id");        // the device looked at: 11 ETHERNET, 10 on COM3
    QTest::addColumn<bool>("stopped");  // else polled at its own address

    const QByteArray eth = "ETH_IP=127.0.0.1\nETH_Port=1502\n";
    const QByteArray utf8 = QStringLiteral("[TZAV_MAIN]\nLanguage=Русский\n").toUtf8();
    QTest::newRow("control byte: read past") << "[Main]\nA=1\n[DEVICE_11\x07]\n" + eth << 11 << false;
    QTest::newRow("NUL: read past") << QByteArray("[DEVICE_\0" "11]\n", 13) + eth << 11 << false;
    QTest::newRow("not UTF-8: read past") << utf8 + "[DEVICE_11\xFF]\n" + eth << 11 << false;
    // Two such bytes would read as Windows-1251 letters ("DEVICE_11яю").
    QTest::newRow("two bytes not UTF-8: read past") << "[Main]\nA=1\n[DEVICE_11\xFF\xFE]\n" + eth << 11 << false;
    QTest::newRow("Windows-1251 file, letters on the name: read past")
        << TextCodec::toCp1251(QStringLiteral("[TZAV_MAIN]\nLanguage=Русский\n")) + "[DEVICE_11\xFF\xFE]\n" + eth << 11
        << false;
    QTest::newRow("two bytes in place of a digit") << "[DEVICE_1\xFF\xFE]\n" + eth << 11 << true;
    QTest::newRow("twice after cleaning") << "[DEVICE_11]\nETH_IP=127.0.0.1\n[DEVICE_11\x07]\n" + eth << 11 << true;
    QTest::newRow("a digit overwritten") << "[DEVICE_1\x07]\n" + eth << 11 << true;
    QTest::newRow("the address key damaged") << QByteArray("[DEVICE_11]\nETH_IP=127.0.\x01.1\nETH_Port=1502\n") << 11
                                             << true;
    QTest::newRow("bytes stuck to the address key")
        << QByteArray("[DEVICE_11]\nETH_IP\xE0\xE1=127.0.0.1\nETH_Port=1502\n") << 11 << true;
    QTest::newRow("bytes stuck to the port key")
        << QByteArray("[DEVICE_11]\nETH_IP=127.0.0.1\nETH_Port\xE0\xE1=1502\n") << 11 << true;
    QTest::newRow("the address line without \"=\"") << QByteArray("[DEVICE_11]\nETH_IP 127.0.0.1\nETH_Port=1502\n")
                                                   << 11 << true;
    QTest::newRow("another line without \"=\"") << "[DEVICE_11]\n" + eth + "Interval 5\n" << 11 << false;
    // Lines an old editor ended with a lone CR: the section holds its address.
    QTest::newRow("lone CR line ends") << QByteArray(eth).replace('\n', '\r').prepend("[Main]\rA=1\r[DEVICE_11]\r")
                                       << 11 << false;
    QTest::newRow("the address key run on 100 000 characters")
        << "[DEVICE_11]\nETH_IP" + QByteArray(100000, 'x') + "=127.0.0.1\nETH_Port=1502\n" << 11 << true;
    QTest::newRow("the address key given twice: the first holds") << "[DEVICE_11]\n" + eth + "ETH_IP=192.168.0.1\n"
                                                                  << 11 << false;
    // A port whose own Device key may be lost would open /dev/ttyS2.
    QTest::newRow("COM section header") << QByteArray("[COM3\x07]\nDevice=/dev/pts/77\n") << 10 << true;
    QTest::newRow("COM Device key") << QByteArray("[COM3]\nDevice=/dev/pts/7\x07\n") << 10 << true;
    QTest::newRow("another COM port damaged") << QByteArray("[COM5]\nDevice=/dev/pts/7\x07\n") << 10 << false;
}

// A device whose address may have been in a damaged line of Settings.ini is
// never polled at a default (192.168.0.1:502, /dev/ttyS2): it stays stopped,
// says why in its label and the log, and nothing of it reaches a ring. One
// whose damaged header reads unambiguously is polled at its own address.
void TestDevice::damagedSettingsNeverPollADefault()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, id);
    QFETCH(bool, stopped);
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const LogMark log;
    m_run.reset();
    if (!DB().IsOpen())
        QCOMPARE(DB().Open(), 1);
    buildNetwork();

    TLDevice *d = device(id);
    QVERIFY(d);
    const int line = d->AddressDamageLine();
    QCOMPARE(line > 0, stopped);
    m_run->SetPollingOn(true);
    d->PERIOD_REQUEST = 2;
    d->Countdown = 2;
    d->Start();
    std::size_t queued = 0;
    for (int i = 0; i < 3 && queued == 0; ++i) {
        d->OnPollTimer();
        queued = m_run->RtuRing.size() + m_run->EthRing.size();
    }
    if (!stopped) {
        QCOMPARE(queued, std::size_t(1));
        if (id == 11) {
            QCOMPARE(d->ETH_IP, QStringLiteral("127.0.0.1"));
            QCOMPARE(d->ETH_Port, QStringLiteral("1502"));
        } else {
            QVERIFY(!ComPorts::DevicePath(3, Globals::SettingsFile).isEmpty());
        }
        return;
    }
    QCOMPARE(queued, std::size_t(0));
    QCOMPARE(d->State, int(TLDevice::StateNoDescription));
    if (id == 10)
        QVERIFY(ComPorts::DevicePath(3, Globals::SettingsFile).isEmpty());
    else
        QVERIFY(d->ETH_IP.isEmpty());
    // The line named is a damaged line of the file as it is now (the
    // program's writes may have moved it, never mended it).
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QVERIFY(line <= lines.size());
        const QByteArray named = lines.at(line - 1);
        QVERIFY2(std::any_of(named.begin(), named.end(),
                             [](char c) { return (uchar(c) < 0x20 && c != '\t' && c != '\r') || uchar(c) >= 0x80; })
                     || !named.contains('=') || named.indexOf('=') > 255,
                 named.left(80).constData());
    }
    const QString note = QStringLiteral("адрес в повреждённой строке %1 файла настроек, не опрашивается").arg(line);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + LabelSeparator() + note);
    QVERIFY2(log.count(QStringLiteral("Device %1 \"%2\" not polled: its address may be in the damaged line %3 of ")
                           .arg(id)
                           .arg(d->NAME_SHORT)
                           .arg(line)) == 1,
             qPrintable(log.text()));
    // Asked directly, the rings refuse it too.
    QCOMPARE(d->QueueEthRequest() + d->QueueRtuRequest(), -2);
    // Entered again by the operator, the address holds.
    if (id == 11) {
        d->SetEthAddress(QStringLiteral("127.0.0.1"), QStringLiteral("1502"));
        QCOMPARE(d->AddressDamageLine(), 0);
        QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT);
    }
}

void TestDevice::defaultAddressIsToldAtTheLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("ip");   // what device 11 is polled at
    QTest::addColumn<QString>("why");  // the log's reason, empty: no default taken
    const QByteArray other = "[DEVICE_22]\nETH_IP=127.0.0.1\nETH_Port=1502\n";
    QTest::newRow("whole") << "[DEVICE_11]\nETH_IP=127.0.0.1\nETH_Port=1502\n" + other << "127.0.0.1" << "";
    QTest::newRow("no ETH_IP line") << "[DEVICE_11]\nETH_Port=1502\n" + other << "192.168.0.1"
                                    << "section DEVICE_11 of %1 has no ETH_IP";
    QTest::newRow("the key misspelt") << "[DEVICE_11]\nETH_IPx=127.0.0.1\nETH_Port=1502\n" + other << "192.168.0.1"
                                      << "section DEVICE_11 of %1 has no ETH_IP (it has ETH_IPx)";
    QTest::newRow("no section") << "[Main]\nA=1\n" + other << "192.168.0.1" << "%1 has no section DEVICE_11";
    // Brackets inside the name are damage: read past them, the header gives
    // the device's own address.
    QTest::newRow("the header in double brackets") << "[[DEVICE_11]]\nETH_IP=127.0.0.1\nETH_Port=1502\n" + other
                                                   << "127.0.0.1" << "";
}

// A device polled at the default address because its section or key is
// missing says so once at the load, naming why; none otherwise.
void TestDevice::defaultAddressIsToldAtTheLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, ip);
    QFETCH(QString, why);
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const LogMark log;
    m_run.reset();
    if (!DB().IsOpen())
        QCOMPARE(DB().Open(), 1);
    buildNetwork();
    TLDevice *d = device(11);
    QVERIFY(d);
    QCOMPARE(d->AddressDamageLine(), 0);
    QCOMPARE(d->ETH_IP, ip);
    const QString said = QStringLiteral("Device 11 \"%1\" is polled at the default address ").arg(d->NAME_SHORT);
    if (why.isEmpty()) {
        QVERIFY2(log.count(said) == 0, qPrintable(log.text()));
    } else {
        QVERIFY2(log.count(said + QStringLiteral("192.168.0.1:1502: ") + why.arg(Globals::SettingsFile)) == 1 ||
                     log.count(said + QStringLiteral("192.168.0.1:502: ") + why.arg(Globals::SettingsFile)) == 1,
                 qPrintable(log.text()));
    }
    if (bytes.startsWith("[[DEVICE_11]]"))
        QVERIFY2(log.count(QStringLiteral("the header of section DEVICE_11 in line 1 of ")) == 1, qPrintable(log.text()));
}

void TestDevice::damagedSectionHoldsOnlyItsDevice_data()
{
    QTest::addColumn<QByteArray>("line");    // device 22's line it damages
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("bytes stuck to the address key") << QByteArray("ETH_IP=127.0.0.1") << QByteArray("ETH_IP\xE0\xE1=127.0.0.1");
    QTest::newRow("bytes stuck to the port key") << QByteArray("ETH_Port=") << QByteArray("ETH_Port\xE0\xE1=");
    QTest::newRow("the address line without \"=\"") << QByteArray("ETH_IP=127.0.0.1") << QByteArray("ETH_IP 127.0.0.1");
    // Device 22's header reads as device 11's, whose own section is whole.
    QTest::newRow("the header another device's name and bytes") << QByteArray("[DEVICE_22]")
                                                                << QByteArray("[DEVICE_11\xFF\xFE]");
}

// Two Modbus TCP devices on one real slave, one line of device 22's section
// damaged: device 11, whose section is whole, is polled at its address;
// device 22 is held (stopped, logged with the line) and asks no address at
// all, its own or a default. The file keeps the damaged line as it came.
void TestDevice::damagedSectionHoldsOnlyItsDevice()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, damaged);
    ModbusPeer &slave = m_slave;
    QVERIFY(slave.isRunning());
    slave.clearRequests();
    const QByteArray port = QByteArray::number(slave.port());
    QByteArray section22 = "[DEVICE_22]\nETH_IP=127.0.0.1\nETH_Port=" + port + "\n";
    section22.replace(line, damaged);
    const QByteArray bytes = QStringLiteral("[TZAV_MAIN]\nLanguage=Русский\n").toUtf8()
        + "[DEVICE_11]\nETH_IP=127.0.0.1\nETH_Port=" + port + "\n" + section22;
    {
        QFile f(Globals::SettingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The databases' settings go into the same file, past its damage.
    ProgramSetup::useDatabases(*m_db);
    const LogMark log;
    m_run.reset();
    if (!DB().IsOpen())
        QCOMPARE(DB().Open(), 1);
    buildNetwork();
    TLDevice *whole = device(11);
    TLDevice *held = device(22);
    QVERIFY(whole && held);
    QCOMPARE(whole->AddressDamageLine(), 0);
    QCOMPARE(whole->ETH_IP, QStringLiteral("127.0.0.1"));
    QCOMPARE(whole->ETH_Port, QString::fromLatin1(port));
    const int damagedLine = held->AddressDamageLine();
    QVERIFY(damagedLine > 0);
    QVERIFY(held->ETH_IP.isEmpty());

    held->RS_ADDRESS = 6; // what reaches the slave tells the two apart
    TModBusETH_Thread worker(*m_run);
    worker.start();
    m_run->SetPollingOn(true);
    for (TLDevice *d : {whole, held}) {
        d->PERIOD_REQUEST = 1;
        d->Countdown = 1;
        d->Start();
    }
    // A few rounds of both countdowns: the whole device's requests reach
    // the slave, the held one never reaches a ring.
    for (int round = 0; round < 3; ++round) {
        for (TLDevice *d : {whole, held})
            d->OnPollTimer();
        QCOMPARE(held->QueueEthRequest(), -1); // refused
        QTRY_VERIFY_WITH_TIMEOUT(!slave.requests().isEmpty() && m_run->EthRing.size() == 0, 10000);
    }
    QVERIFY2(log.count(QStringLiteral("Device 22 \"%1\" not polled: its address may be in the damaged line %2 of ")
                           .arg(held->NAME_SHORT)
                           .arg(damagedLine)) == 1,
             qPrintable(log.text()));
    m_run->SetPollingOn(false);
    QVERIFY(worker.stopAndWait(10000));
    for (const ModbusPeerRequest &r : slave.requests())
        QCOMPARE(r.unit, 5);
    QCOMPARE(held->State, int(TLDevice::StateNoDescription));

    // The program's own write of the file keeps the damaged line as it came.
    whole->SaveSettings();
    QFile f(Globals::SettingsFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    QVERIFY2(written.contains("\n" + damaged), written.toPercentEncoding().constData());
}

void TestDevice::deviceSettingsRoundTrip()
{
    TLDevice *d = device(11);
    // Alarm notifiers of a device without saved settings are off.
    QCOMPARE(int(d->AlarmNotificationSound), 0);
    QCOMPARE(int(d->AlarmNotificationEmail), 0);
    QCOMPARE(int(d->AlarmNotificationSMS), 0);
    QCOMPARE(d->ETH_IP, QStringLiteral("192.168.0.1"));
    QCOMPARE(d->ETH_Port, QStringLiteral("502"));

    d->MassRequest = 0;
    d->WaitInterval = 750;
    d->Interval = 3;
    d->IntervalMeas = 1;
    d->AlarmNotificationSound = 1;
    d->AlarmNotificationSMS = 1;
    d->AlarmEmail = QStringLiteral("a@b.c; d@e.f");
    d->AlarmSMS = QStringLiteral("+380501234567");
    d->WorkRangeHi = 90;
    d->WorkRangeLo = -10;
    d->SetDoRequest(0);
    d->GetChannel(1)->Hide = true;
    d->SaveSettings();
    d->SaveHiddenChannels();
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("DEVICE_11"), QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
        ini.writeString(QStringLiteral("DEVICE_11"), QStringLiteral("ETH_Port"), QStringLiteral("1502"));
        QCOMPARE(ini.readBool(QStringLiteral("DEVICE_11"), QStringLiteral("ChHide_1")), true);
        QCOMPARE(ini.readBool(QStringLiteral("DEVICE_11"), QStringLiteral("ChHide_0"), true), false);
    }

    TLDevice again(11, 1000, 5, QStringLiteral("ETHERNET"), d->Domain);
    QCOMPARE(int(again.MassRequest), 0);
    QCOMPARE(again.WaitInterval, 750);
    QCOMPARE(int(again.DoRequest), 0);
    QCOMPARE(again.Interval, 3);
    QCOMPARE(again.IntervalMeas, 1);
    QCOMPARE(int(again.AlarmNotificationSound), 1);
    QCOMPARE(int(again.AlarmNotificationEmail), 0);
    QCOMPARE(int(again.AlarmNotificationSMS), 1);
    QCOMPARE(again.AlarmEmail, d->AlarmEmail);
    QCOMPARE(again.AlarmSMS, d->AlarmSMS);
    QCOMPARE(again.WorkRangeHi, 90);
    QCOMPARE(again.WorkRangeLo, -10);
    QCOMPARE(again.ETH_IP, QStringLiteral("127.0.0.1"));
    QCOMPARE(again.ETH_Port, QStringLiteral("1502"));
    QCOMPARE(again.PeriodDays(), 93.0);

    // The row was stored as well: type name and type id included.
    DeviceRow row;
    row.DEVICE_IDX = 11;
    QVERIFY(DB().LoadDevice(row));
    QCOMPARE(row.NAME, QStringLiteral("Демо-прибор"));
    QCOMPARE(row.Kind, QStringLiteral("ETHERNET"));
    QCOMPARE(row.NAME_SHORT, QStringLiteral("Прибор TCP"));
}

void TestDevice::channelSettingsRoundTrip()
{
    TLChannel *ch = device(1)->GetChannel(1);
    QCOMPARE(ch->CHANNEL_ID, 2);
    ch->WaitInterval = 900;
    ch->AlarmNotificationEmail = true;
    ch->AlarmNotificationAddrEmail = QStringLiteral("ops@plant");
    ch->AlarmNotificationAddrSMS = QStringLiteral("+1");
    ch->MonitorNet = true;
    ch->MonitorCh = false;
    ch->ChartDom = true;
    ch->Hide = true;
    ch->RequestInterval = 17;
    ch->DoRequest = false;
    ch->SaveToDB = false;
    ch->LastRequestTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    ch->LastSaveToDB = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 0));
    ch->Value = 12.5;
    ch->Interval = 6;
    ch->IntervalMeas = 3;
    ch->SetName(QStringLiteral("Давление на входе"));
    ch->SetUnit(QStringLiteral("кПа"));
    ch->WORKING_RANGE_HI = 700;
    ch->SaveSettings();

    TLChannel again(2, 110, device(1));
    QCOMPARE(again.CHANNEL_ID, 2);
    QCOMPARE(again.NAME, QStringLiteral("Давление на входе"));
    QCOMPARE(again.MEASURE_UNIT, QStringLiteral("кПа"));
    QCOMPARE(again.WORKING_RANGE_HI, 700);
    QCOMPARE(again.WaitInterval, 900);
    QVERIFY(again.AlarmNotificationEmail);
    QVERIFY(!again.AlarmNotificationSound);
    QCOMPARE(again.AlarmNotificationAddrEmail, QStringLiteral("ops@plant"));
    QCOMPARE(again.AlarmNotificationAddrSMS, QStringLiteral("+1"));
    QVERIFY(again.MonitorNet);
    QVERIFY(!again.MonitorCh);
    QVERIFY(again.MonitorDev);
    QVERIFY(again.ChartDom);
    QVERIFY(again.Hide);
    QCOMPARE(again.RequestInterval, 17);
    QVERIFY(!again.DoRequest);
    QVERIFY(!again.SaveToDB);
    QCOMPARE(again.LastRequestTime, ch->LastRequestTime);
    QCOMPARE(again.LastSaveToDB, ch->LastSaveToDB);
    QCOMPARE(again.Interval, 6);
    QCOMPARE(again.IntervalMeas, 3);
    QCOMPARE(again.Value, 0.0); // the last value is written, never read back
    IniFile ini(Globals::SettingsFile);
    QCOMPARE(ini.readFloat(QStringLiteral("CHANNEL_2"), QStringLiteral("LastMeasuredValue")), 12.5);
    QCOMPARE(again.QueryText, QStringLiteral("0"));
}

void TestDevice::newChannelSettingsGoToItsOwnSection()
{
    TLChannel *ch = device(10)->GetChannel(2); // no row yet
    QCOMPARE(ch->CHANNEL_ID, 0);
    ch->RequestInterval = 33;
    ch->SaveSettings();
    QVERIFY(ch->CHANNEL_ID > 12);
    IniFile ini(Globals::SettingsFile);
    QVERIFY(!ini.sectionExists(QStringLiteral("CHANNEL_0")));
    QCOMPARE(ini.readInteger(ch->SettingsSection(), QStringLiteral("RequestInterval")), 33);
    TLChannel again(3, 120, device(10));
    QCOMPARE(again.CHANNEL_ID, ch->CHANNEL_ID);
    QCOMPARE(again.RequestInterval, 33);
    QCOMPARE(again.NAME, ch->NAME);
}

void TestDevice::domainSettings()
{
    TLDomain *domain = m_run->RootDomain->GetDomain(1);
    domain->Interval = 4;
    domain->IntervalMeas = 3;
    domain->DoRequest = 0;
    domain->SaveSettings();
    domain->DoRequest = 1;
    domain->SetState(0);
    domain->LoadSettings();
    QCOMPARE(domain->Interval, 4);
    QCOMPARE(domain->IntervalMeas, 3);
    QCOMPARE(int(domain->DoRequest), 0);
    QCOMPARE(domain->State, int(TLDomain::StateOff)); // through SetDoRequest
    QVERIFY(domain->GetNode()->Cut());
    QVERIFY(domain->GetNode()->Bold());
    QCOMPARE(domain->PeriodDays(), 4.0 / 24);
}

void TestDevice::addAndRemoveDevices()
{
    TLDispatcher *dispatcher = m_run->PollDispatcher.get();
    const int count = dispatcher->GetDeviceCount();
    TLDomain *domain = m_run->RootDomain->GetDomain(1);
    QVERIFY(!dispatcher->AddDevice(0, 0, 1, QStringLiteral("DEMO"), domain, true));
    QVERIFY(!dispatcher->AddDevice(0, INT_MAX, 1, QStringLiteral("DEMO"), domain, true));
    QCOMPARE(dispatcher->GetDeviceCount(), count);
    QVERIFY(!dispatcher->RemoveDevice(4242));
    QCOMPARE(dispatcher->GetDeviceCount(), count);

    // Added with the insert flag: stored, then updated with its type.
    TLDevice *added = dispatcher->AddDevice(0, 1000, 9, QStringLiteral("COM6"), domain, true);
    QVERIFY(added);
    QVERIFY(added->DEVICE_IDX > 100);
    QCOMPARE(added->GetKind(), TLDevice::Kind::Com);
    QCOMPARE(added->Slot, m_run->PortSlot(6));
    QCOMPARE(added->GetChannelCount(), 4);
    QCOMPARE(dispatcher->GetDeviceCount(), count + 1);
    QCOMPARE(dispatcher->GetDevice(count), added);
    fb::Transaction tx(DB().MainConnection(), {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(DB().MainConnection(), tx,
                    QStringLiteral("SELECT FACTORY_ID, COM_DOMAIN, DOMAIN_ID FROM DEVICE WHERE DEVICE_IDX=?"));
    s.execute(tx, {added->DEVICE_IDX});
    QVERIFY(s.next());
    QCOMPARE(s.value(0).toInt(), 1000);
    QCOMPARE(s.value(1).toString(), QStringLiteral("COM6"));
    QCOMPARE(s.value(2).toInt(), 2);
    s.close();
    tx.commit();

    const int id = added->DEVICE_IDX;
    QVERIFY(dispatcher->RemoveDevice(id));
    QVERIFY(!dispatcher->FindDevice(id));
    QCOMPARE(dispatcher->GetDeviceCount(), count);
    QCOMPARE(m_run->PendingDisposals(), 0);
    // The row is the caller's to delete.
    QVERIFY(DB().DeleteDevice(id));
}

void TestDevice::startNewSession()
{
    TLDevice *d = device(2);
    const int session = d->LAST_SESSION;
    m_messages.shown.clear();
    m_messages.answer = false;
    d->StartNewSession();
    QCOMPARE(d->LAST_SESSION, session);
    QCOMPARE(m_messages.shown.size(), 1);
    QVERIFY(m_messages.shown.first().startsWith(QStringLiteral("Действительно хотите начать новую сессию")));
    m_messages.answer = true;
    d->StartNewSession();
    QCOMPARE(d->LAST_SESSION, session + 1);
    DeviceRow row;
    row.DEVICE_IDX = 2;
    QVERIFY(DB().LoadDevice(row));
    QCOMPARE(row.LAST_SESSION, session + 1);
}

void TestDevice::errorTextsAndStoredValues()
{
    TLChannel *ch = device(1)->GetChannel(0);
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("Русский"));
    }
    QCOMPARE(ch->GetErrorText(32755), QStringLiteral("Ошибка прибора Err.3"));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("English"));
    }
    QCOMPARE(ch->GetErrorText(32752), QStringLiteral("Switched off"));
    QFile::remove(Globals::SettingsFile); // the default language: Ukrainian
    QCOMPARE(ch->GetErrorText(32752), QStringLiteral("Вимкнено"));
    QCOMPARE(ch->GetErrorText(1), QString());

    // The texts are kept: readings in three languages, of codes with and
    // without a row, read the table at most once (the network's load read
    // it already); an edit of a code's text is said by the next reading.
    const int loads = ErrorCodeTexts::Shared().Loads();
    const struct { const char *language; int code; QString text; } readings[] = {
        {"Русский", 32755, QStringLiteral("Ошибка прибора Err.3")},
        {"English", 32752, QStringLiteral("Switched off")},
        {"Український", 32752, QStringLiteral("Вимкнено")},
        {"English", 1, QString()},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto &r : readings) {
            {
                IniFile ini(Globals::SettingsFile);
                ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QString::fromUtf8(r.language));
            }
            TLChannel::LanguageChanged();
            QCOMPARE(ch->GetErrorText(r.code), r.text);
        }
    QVERIFY2(ErrorCodeTexts::Shared().Loads() <= loads + 1, qPrintable(QString::number(ErrorCodeTexts::Shared().Loads() - loads)));
    {
        ErrorCodesModel codes;
        QVERIFY(codes.Open(DB().MainConnection(), QStringLiteral("English")));
        const int row = codes.RowOfCode(32752);
        QVERIFY(row >= 0);
        QVERIFY(codes.setData(codes.index(row, 1), QStringLiteral("Powered off"), Qt::EditRole));
        QCOMPARE(ch->GetErrorText(32752), QStringLiteral("Powered off"));
        QVERIFY(codes.setData(codes.index(row, 1), QStringLiteral("Switched off"), Qt::EditRole));
    }
    QCOMPARE(ch->GetErrorText(32752), QStringLiteral("Switched off"));
    QFile::remove(Globals::SettingsFile);

    // A table that cannot be read (the description database has none) is
    // tried once, not again at every reading, until the codes are edited.
    {
        ErrorCodeTexts texts;
        fb::Connection &other = DB().DescriptionConnection();
        fb::Transaction tx(other);
        QVERIFY_THROWS_EXCEPTION(fb::Error, texts.Text(other, tx, 32752, QStringLiteral("_EN")));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(texts.Text(other, tx, 32752, QStringLiteral("_EN")), QString());
        QCOMPARE(texts.Loads(), 1);
        texts.Forget();
        QVERIFY_THROWS_EXCEPTION(fb::Error, texts.Text(other, tx, 32752, QStringLiteral("_EN")));
        QCOMPARE(texts.Loads(), 2);
    }

    // The views' query of the last stored value.
    const QDateTime t0(QDate(2024, 1, 2), QTime(3, 4, 5));
    QVERIFY(DB().DeleteChannelData(ch->CHANNEL_ID)); // readings of the polling tests before
    QCOMPARE(DB().AddLogValue(ch->CHANNEL_ID, t0, 1.5), 1);
    QCOMPARE(DB().AddLogValue(ch->CHANNEL_ID, t0.addSecs(60), 2.5), 1);
    QVERIFY(DB().Flush()); // the views read committed rows
    ch->LastTimeDB = t0.addDays(-1);
    ch->LoadLastDbValue(); // "0": nothing to run
    QCOMPARE(ch->LastTimeDB, t0.addDays(-1));
    QCOMPARE(ch->LastRowCount, 0.0);
    ch->SetQueryText(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME DESC"),
                     {ch->CHANNEL_ID});
    // Read off the GUI thread, set once read.
    ch->LoadLastDbValue();
    QVERIFY(m_run->NewestReads().Wait(20000));
    QCOMPARE(ch->LastTimeDB, t0.addSecs(60));
    QCOMPARE(ch->LastValueDB, 2.5);
    QCOMPARE(ch->LastRowCount, 1.0); // the newest row is read, the rest never
    // A query that cannot run leaves the time and zeroes the rest.
    ch->SetQueryText(QStringLiteral("SELECT NOPE FROM LOG"));
    ch->LoadLastDbValue();
    QVERIFY(m_run->NewestReads().Wait(20000));
    QCOMPARE(ch->LastTimeDB, t0.addSecs(60));
    QCOMPARE(ch->LastValueDB, 0.0);

    QVERIFY(DB().AddError(ch->CHANNEL_ID, 32756, t0, 0));
    QVERIFY(DB().Flush());
    ch->SetQueryText(QStringLiteral("SELECT ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID=? ORDER BY ERR_START DESC"),
                     {ch->CHANNEL_ID});
    ch->LoadLastErrorCode();
    QVERIFY(m_run->NewestReads().Wait(20000));
    QCOMPARE(ch->LastErrorCode, 32756);
    QCOMPARE(ch->LastErrorRows, 1);
}

void TestDevice::deleteWithRequestQueued()
{
    m_run->SetPollingOn(true);
    TLDevice *d = device(10);
    QCOMPARE(d->QueueRtuRequest(), 0);
    d->SetMassRequest(0);
    d->GetChannel(1)->QueueRtuRequest(); // a channel request of it as well
    QCOMPARE(m_run->RtuRing.size(), std::size_t(2));
    TreeNode *node = d->GetNode();
    QVERIFY(m_run->PollDispatcher->RemoveDevice(10));
    // Nothing of it is queued any more, and it is freed at once.
    QCOMPARE(m_run->RtuRing.size(), std::size_t(0));
    QCOMPARE(m_run->PendingDisposals(), 0);
    QVERIFY(!node->Device());
    QVERIFY(!node->Child(0)->Channel());
    PollRequest r;
    QVERIFY(!m_run->RtuRing.pop(r));
}

void TestDevice::deleteWithRequestInService()
{
    m_run->SetPollingOn(true);
    TLDevice *d = device(11);
    QCOMPARE(d->QueueEthRequest(), 0);
    PollRequest served;
    QVERIFY(m_run->EthRing.pop(served)); // a worker takes it
    QCOMPARE(served.device, d);
    QVERIFY(m_run->PollDispatcher->RemoveDevice(11));
    // Kept while in service, but out of the network: no timers, no node.
    QCOMPARE(m_run->PendingDisposals(), 1);
    QVERIFY(served.device->IsRetired());
    QVERIFY(!served.device->GetNode());
    QVERIFY(!served.device->Domain);
    // What a hand-back would do is refused.
    served.device->EnablePollTimer();
    QVERIFY(!served.device->IsPollTimerActive());
    served.device->CountFailure();
    QCOMPARE(served.device->Retries, 0);
    served.channel->EnableRequestTimer();
    QVERIFY(!served.channel->IsRequestTimerActive());
    // Released by the worker: freed by the next collection.
    m_run->EthRing.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->PendingDisposals(), 0, 2000);
}

void TestDevice::rebuildFreesThePreviousNetwork()
{
    RecordedTree observer;
    m_run->DevicesList.SetObserver(&observer);
    m_run->SetPollingOn(true);
    TLDispatcher::RestartDevices();
    // A request waiting in a ring when the network goes away.
    QCOMPARE(device(10)->QueueRtuRequest(), 0);
    const int domains = m_run->RootDomain->GetDomainCount();
    const int devices = m_run->PollDispatcher->GetDeviceCount();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    QCOMPARE(observer.removing, 1); // the network node with everything below
    QCOMPARE(m_run->DevicesList.ChildCount(), 0);
    QCOMPARE(m_run->RtuRing.size(), std::size_t(0));
    QCOMPARE(m_run->PendingDisposals(), 0);
    QCOMPARE(m_run->RootDomain->GetDomainCount(), domains);
    QCOMPARE(m_run->PollDispatcher->GetDeviceCount(), devices);
    observer.inserted = 0;
    fillTree(*m_run);
    std::function<int(const TreeNode *)> nodes = [&](const TreeNode *n) {
        int count = n->ChildCount();
        for (int i = 0; i < n->ChildCount(); ++i)
            count += nodes(n->Child(i));
        return count;
    };
    QCOMPARE(observer.inserted, nodes(&m_run->DevicesList));
    QVERIFY(observer.inserted > devices);
    m_run->DevicesList.SetObserver(nullptr);
}

void TestDevice::nodeMovesKeepTheirSubtree()
{
    RecordedTree observer;
    m_run->DevicesList.SetObserver(&observer);
    TreeNode *first = m_run->RootDomain->FindDomain(1)->GetNode();
    TreeNode *second = m_run->RootDomain->FindDomain(2)->GetNode();
    TreeNode *moved = device(10)->GetNode();
    const int channels = moved->ChildCount();
    QVERIFY(moved->MoveTo(second, 0));
    QCOMPARE(moved->Parent(), second);
    QCOMPARE(second->Child(0), moved);
    QCOMPARE(moved->ChildCount(), channels);
    QCOMPARE(moved->Device(), device(10));
    QCOMPARE(observer.moved, 1);
    QCOMPARE(observer.removing, 0);
    // Never into its own subtree, never the invisible root.
    QVERIFY(!second->MoveTo(moved, 0));
    QVERIFY(!m_run->DevicesList.MoveTo(first, 0));
    QCOMPARE(observer.moved, 1);
    m_run->DevicesList.SetObserver(nullptr);
}

void TestDevice::deleteDomainWithRequestInService()
{
    m_run->SetPollingOn(true);
    TLDevice *d = device(11);
    QCOMPARE(d->QueueEthRequest(), 0);
    PollRequest served;
    QVERIFY(m_run->EthRing.pop(served)); // a worker takes it
    QCOMPARE(served.device, d);
    QCOMPARE(device(10)->QueueRtuRequest(), 0); // another one waits in its ring

    NetworkEditor editor(*m_run);
    QVERIFY(editor.DeleteDomain(m_run->RootDomain->FindDomain(1)->GetNode()));
    QVERIFY(!m_run->RootDomain->FindDomain(1));
    // Every device of the domain left the network with it.
    for (int i = 0; i < m_run->PollDispatcher->GetDeviceCount(); ++i)
        QVERIFY(m_run->PollDispatcher->GetDevice(i)->DOMAIN_ID != 1);
    QCOMPARE(m_run->RtuRing.size(), std::size_t(0));
    QCOMPARE(m_run->PendingDisposals(), 1);
    QVERIFY(served.device->IsRetired());
    QVERIFY(!served.device->Domain);
    // What a hand-back would do is refused; freed once released.
    served.device->EnablePollTimer();
    QVERIFY(!served.device->IsPollTimerActive());
    m_run->EthRing.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->PendingDisposals(), 0, 2000);
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"

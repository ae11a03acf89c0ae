// How long the main window takes from its construction to a filled tree for
// a network of many devices, against a bare read of what that start-up has
// to read: the device, channel and description rows in one transaction and
// the settings file, read and split into lines. Both run on the same
// databases and the same Settings.ini in one run.
//
//   bench_startup [devices] [channels] [rounds]     (default 1000 16 3)
//
// The network: 10 domains, the devices spread over them, one device type
// with that many channel sets; Settings.ini holds a DEVICE_ section for
// every device and a CHANNEL_ section for every channel, with the keys the
// program writes there.

#include "AppSettings.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "Globals.h"
#include "LocalClock.h"
#include "TZAV_MAIN.h"
#include "TestEnv.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "model/TreeNode.h"
#include "storage/Database.h"
#include "DatabaseSettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Device type number used as ID_DEVICE in the descriptions database and as FACTORY_ID of every
// seeded DEVICE row, which ties all devices to the one type.
const int kType = 5000;
// Devices are dealt over these domains in turn, and the count also enters the expected tree size
// in main.
const int kDomains = 10;

// Writes the one device type into the descriptions database in a single transaction: two common
// registers in set 1, then four registers and one set per channel. ID_REGISTER runs on from 1, so
// 16 channels give 2 + 64 = 66 registers.
void seedDescriptions(const QString &path, int channels)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    tx.start();
    fb::Statement(c, tx, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (?, ?, 240, 0)"))
        .execute(tx, {kType, QStringLiteral("Прибор на %1 каналов").arg(channels)});
    fb::Statement reg(c, tx,
                      QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, "
                                     "FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                     "VALUES (?, ?, ?, ?, ?, 10, 3, 6, 0, 0, ?, ?, 1)"));
    fb::Statement set(c, tx, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (?, ?, ?, ?, ?)"));
    fb::Statement item(c, tx, QStringLiteral("INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (?, ?, ?)"));
    int id = 1;
    // REG_ORDER is the running id. The common registers take REG_ID 0 and 1, and the last value
    // goes to ACCSESS.
    reg.execute(tx, {id, kType, id, 0, 1, QStringLiteral("Тип прибора"), 1});
    ++id;
    reg.execute(tx, {id, kType, id, 1, 1, QStringLiteral("Сетевой адрес"), 0});
    ++id;
    set.execute(tx, {1, kType, QStringLiteral("Общие"), QStringLiteral("Общие настройки"), 0});
    // REGISTERSET rows name registers by their REG_ID (0 and 1 here, base + k below), not by
    // ID_REGISTER.
    item.execute(tx, {1, 1, 0});
    item.execute(tx, {1, 2, 1});
    for (int ch = 0; ch < channels; ++ch) {
        // Each channel gets its own block of REG_ID values, spaced 10 apart: channel 0 uses
        // 100..103 and channel 15 uses 250..253.
        const int base = 100 + 10 * ch;
        const char *what[] = {"Значение", "Верхняя граница", "Нижняя граница", "Режим"};
        for (int k = 0; k < 4; ++k) {
            // Only the first register of a block (k == 0) gets ACCSESS 1. The description carries
            // the 1-based channel number.
            reg.execute(tx, {id, kType, id, base + k, 2, QStringLiteral("%1 %2").arg(QString::fromUtf8(what[k])).arg(ch + 1),
                             k == 0 ? 1 : 0});
            ++id;
        }
        // Set ids 10 + ch stay clear of the common set 1. At the 64-channel limit they run 10..73.
        const int setId = 10 + ch;
        set.execute(tx, {setId, kType, QStringLiteral("Канал %1").arg(ch + 1), QStringLiteral("Канал %1").arg(ch + 1), 3});
        for (int k = 0; k < 4; ++k)
            item.execute(tx, {setId, k + 1, base + k});
    }
    tx.commit();
}

// Writes the network into the measurement database in one transaction. Channel ids run on across
// devices, so device d's channel ch gets (d - 1) * channels + ch; with 16 channels, device 3
// starts at 33.
void seedNetwork(const QString &path, int devices, int channels)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    tx.start();
    fb::Statement(c, tx, QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT_IDX, MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES (1, ?, ?)"))
        .execute(tx, {QStringLiteral("°С"), QStringLiteral("Температура")});
    fb::Statement domain(c, tx, QStringLiteral("INSERT INTO DOMAINS (DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, '', ?)"));
    for (int d = 1; d <= kDomains; ++d)
        domain.execute(tx, {d, QStringLiteral("Цех %1").arg(d), d});
    fb::Statement device(c, tx,
                         QStringLiteral("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, "
                                        "FACTORY_ID, RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, "
                                        "NUMB_CHANNEL, TREE_ORDER) VALUES (?, ?, 'Прибор', ?, '', ?, ?, 1, LOCALTIMESTAMP, "
                                        "'DEMO', 1, 60, ?, ?)"));
    fb::Statement channel(c, tx,
                          QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, "
                                         "QUERY_PERIOD, ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, "
                                         "MEASURE_UNIT_DSCR, WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER) "
                                         "VALUES (?, ?, ?, ?, ?, ?, 5, 0.5, 0, 'Аналоговый', 1, '°С', 'Температура', 80, 5, '', ?)"));
    int channelId = 1;
    for (int d = 1; d <= devices; ++d) {
        // Round-robin domain: devices 1..10 go to domains 1..10 and device 11 to domain 1 again,
        // so 1000 devices give 100 per domain. NUMB_CHANNEL is the channel count and TREE_ORDER is
        // d.
        device.execute(tx, {d, 1 + (d - 1) % kDomains, QStringLiteral("Прибор %1").arg(d), QStringLiteral("N%1").arg(d), kType,
                            channels, d});
        for (int ch = 1; ch <= channels; ++ch, ++channelId)
            channel.execute(tx, {channelId, d, QStringLiteral("Температура %1").arg(ch), QStringLiteral("Канал %1").arg(ch),
                                 QStringLiteral("N%1-%2").arg(d).arg(ch), ch, ch});
    }
    // Moves the generator past the DEVICE_IDX values 1..devices that were given explicitly above.
    fb::Statement(c, tx, QStringLiteral("SET GENERATOR GEN_DEVICE_ID TO %1").arg(devices + 1)).execute(tx);
    tx.commit();
}

// The sections the program writes for every device and channel.
void writeSettings(const QString &path, int devices, int channels)
{
    // The whole file is built in memory and written at once.
    QString text = QStringLiteral("[Main]\nFirstStart=0\n\n[Monitor]\nStartMonitor=1\n\n");
    // Numbers CHANNEL_ sections the same running way as seedNetwork numbers CHANNELS rows, so each
    // section matches a row id.
    int channelId = 1;
    for (int d = 1; d <= devices; ++d) {
        text += QStringLiteral("[DEVICE_%1]\nMassRequest=1\nWaitInterval=1000\nDoRequest=1\nInterval=1\nIntervalMeas=2\n"
                               "AlarmNotificationSound=0\nAlarmNotificationEmail=0\nAlarmNotificationSMS=0\nAlarmEmail=\n"
                               "AlarmSMS=\nWorkRangeHi=100\nWorkRangeLo=0\n\n")
                    .arg(d);
        for (int ch = 1; ch <= channels; ++ch, ++channelId)
            text += QStringLiteral("[CHANNEL_%1]\nWaitInterval=1000\nAlarmNotificationSound=0\nAlarmNotificationEmail=0\n"
                                   "AlarmNotificationSMS=0\nAlarmNotificationAddrEmail=\nAlarmNotificationAddrSMS=\n"
                                   "MonitorNet=0\nMonitorDom=1\nMonitorDev=1\nMonitorCh=1\nChartNet=0\nChartDom=0\n"
                                   "ChartDev=1\nHide=0\nRequestInterval=5\nDoRequest=1\nSaveToDB=1\n"
                                   "LastRequestTime=2026-12-01T10:00:00\nLastSaveToDB=2026-12-01T10:00:00\nInterval=1\n"
                                   "IntervalMeas=2\nLastMeasuredValue=21.5\n\n")
                        .arg(channelId);
    }
    QFile f(path);
    // Truncate replaces any earlier content. A failure throws into main's set-up catch, which
    // exits with status 1.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write Settings.ini");
    f.write(text.toUtf8());
}

// What the start-up cannot do without: every row it reads, and the
// settings file as lines.
// Every row of the tables, each value fetched.
qint64 readTables(const QString &path, std::initializer_list<const char *> queries)
{
    // Counts rows over all queries run in one transaction. Each column value is fetched and
    // dropped so its cost is paid, as a real reader would pay it.
    qint64 n = 0;
    fb::Connection c;
    c.attach(path, DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c);
    tx.start();
    for (const char *sql : queries) {
        fb::Statement s(c, tx, QString::fromLatin1(sql));
        s.execute(tx);
        while (s.next()) {
            for (int i = 0; i < s.columnCount(); ++i)
                (void)s.value(i);
            ++n;
        }
    }
    tx.commit();
    return n;
}

// Times both databases' reads plus the settings file read. If the file does not open, *lines keeps
// the caller's value.
qint64 bareRead(qint64 *rows, qint64 *lines)
{
    QElapsedTimer t;
    t.start();
    qint64 n = readTables(DatabaseSettings::Path(), {"SELECT * FROM DOMAINS", "SELECT * FROM DEVICE",
                                                  "SELECT C.*, U.MEASURE_UNIT, U.MEASURE_UNIT_DSCR FROM CHANNELS C "
                                                  "LEFT JOIN MEASURE_UNIT U ON (C.MEASURE_UNIT_ID=U.MEASURE_UNIT_IDX)"});
    n += readTables(Globals::DescriptorsPath, {"SELECT * FROM DEVICES", "SELECT * FROM REGISTERS", "SELECT * FROM SETS",
                                               "SELECT * FROM REGISTERSET", "SELECT * FROM LISTITEMS"});
    QFile f(Globals::SettingsFile);
    if (f.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(f.readAll());
        *lines = text.split(QLatin1Char('\n')).size();
    }
    *rows = n;
    return t.nsecsElapsed();
}

// Counts a node and all its descendants recursively. A leaf gives 1.
int treeSize(const TreeNode &node)
{
    int n = 1;
    for (int i = 0; i < node.ChildCount(); ++i)
        n += treeSize(*node.Child(i));
    return n;
}

// Resets the flags and options before timing, so every round's window starts from the same state
// whatever the previous one changed.
qint64 startUp(int *items)
{
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    GlobalOptions = AppSettings();
    QElapsedTimer t;
    t.start();
    // Only construction is timed. ns is read right after it, so counting the tree and closing the
    // window fall outside the measurement.
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    const qint64 ns = t.nsecsElapsed();
    // The invisible root is not a node the operator sees.
    *items = w->Run() ? treeSize(w->Run()->DevicesList) - 1 : 0;
    // An empty widget tree fails the round even if the model holds nodes.
    if (w->DevicesList->topLevelItemCount() == 0)
        *items = 0;
    w->close();
    // No event loop runs here, so posted deferred deletions are delivered now, before the next
    // round builds a new window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ns;
}

const char kUsage[] =
    "usage: bench_startup [DEVICES] [CHANNELS] [ROUNDS]\n"
    "\n"
    "The main window's start-up to a filled tree against a bare read of the rows\n"
    "and the Settings.ini it reads, on a network of 10 domains, DEVICES devices\n"
    "(1..100000, default 1000) of CHANNELS channels each (1..64, default 16),\n"
    "ROUNDS times (1..100, default 3), in a temporary folder. Setting up takes\n"
    "about half a minute for the default network, each round a few seconds.\n"
    "Prints each round and the median ratio against the goal (at most 2, MET or\n"
    "NOT MET).\n"
    "Exit status: 0 goal met, 3 goal not met, 1 a step failed, 2 wrong arguments.\n";

} // namespace

int main(int argc, char *argv[])
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    if (argc > 4)
        return bench::WrongUsage(kUsage, "too many arguments");
    // One row per argument: minimum, maximum, default.
    const qint64 limits[3][3] = {{1, 100000, 1000}, {1, 64, 16}, {1, 100, 3}};
    qint64 values[3];
    for (int i = 0; i < 3; ++i) {
        values[i] = limits[i][2];
        // Argument i is argv[i + 1]. Arguments left off keep their defaults, and a bad one exits
        // with status 2.
        if (i + 1 < argc && !bench::ReadCount(argv[i + 1], limits[i][0], limits[i][1], &values[i]))
            return bench::WrongUsage(kUsage, QByteArray("not a count in range: \"") + argv[i + 1] + '"');
    }
    const int devices = int(values[0]);
    const int channels = int(values[1]);
    const int rounds = int(values[2]);
    // The window needs a platform even without a display. A platform the caller set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program's own start does: local times then cost no look at
    // the zone file each.
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    // Line buffering shows each round's line as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TestEnv env;
    const QString data = env.programFolder() + QStringLiteral("Data/");
    try {
        // Set-up order: empty databases, then seeding, then paths, so that Globals::SettingsFile
        // points into the new folder before the file is written there. SetupPaths runs again once
        // the file exists.
        DbCreate::createPair(data, DbCreate::Kind::Empty);
        seedDescriptions(data + DbCreate::descriptorsFileName(), channels);
        seedNetwork(data + DbCreate::measurementFileName(), devices, channels);
        Globals::SetupPaths(env.programFolder());
        writeSettings(Globals::SettingsFile, devices, channels);
        Globals::SetupPaths(env.programFolder());
    } catch (const std::exception &e) {
        std::printf("FAILED: set-up: %s\n", e.what());
        return 1;
    }
    std::printf("%d devices x %d channels, Settings.ini %.1f MB\n", devices, channels,
                QFileInfo(Globals::SettingsFile).size() / 1048576.0);

    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        qint64 rows = 0;
        qint64 lines = 0;
        const qint64 bare = bareRead(&rows, &lines);
        int items = 0;
        const qint64 program = startUp(&items);
        // The tree must hold one top node, the domains, and each device with its channels. 1000
        // devices of 16 channels give 1 + 10 + 17000 = 17011.
        const int expected = 1 + kDomains + devices * (1 + channels);
        if (items != expected) {
            std::printf("FAILED: round %d: the tree holds %d nodes of %d; the run stops\n", r + 1, items, expected);
            return 1;
        }
        // Start-up time over bare-read time. For example, 900 ms against 400 ms gives 2.25, which
        // is over the goal of 2.
        const double ratio = double(program) / double(bare);
        ratios.push_back(ratio);
        std::printf("round %d: start-up to a tree of %d nodes %.0f ms, bare read of %lld rows and %lld lines %.0f ms, "
                    "ratio %.2f\n",
                    r + 1, items, program / 1e6, (long long)rows, (long long)lines, bare / 1e6, ratio);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    // The middle of the sorted ratios. For an even count this takes the upper of the two middle
    // values: 4 rounds use index 2.
    const double median = ratios[ratios.size() / 2];
    std::printf("median ratio of %d rounds %.2f (goal: at most 2: %s)\n", rounds, median, bench::Verdict(median <= 2));
    DB().Close();
    // Status 3 means the goal was missed. Set-up and tree failures returned 1 earlier, and
    // argument errors returned 2.
    return median <= 2 ? 0 : 3;
}

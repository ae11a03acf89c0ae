// The scheme's links to the live network, against a demo database: rebinding
// widgets by name (links, marked registers, display reset and hints A to D),
// the register list files with the list shipped for the demo type, and the
// channel decoding with its alarm limits.

#include "DbFixture.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "Globals.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"

#include "RegisterList.h"
#include "SchemeBinding.h"
#include "SchemeValueDecoding.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

// Registers DisplayReset with Qt's meta-type system, which QTest::addColumn and QTEST need in
// rebinding_data and rebinding to carry it as a column type.
Q_DECLARE_METATYPE(DisplayReset)

namespace {

// Runs one statement in a transaction of its own and commits it, so each insert in initTestCase is
// committed before the next one and before the connection detaches; params bind to the statement's
// ? placeholders in order.
void exec(fb::Connection &c, const QString &sql, const QVariantList &params = {})
{
    fb::Transaction tx(c);
    fb::Statement s(c, tx, sql);
    s.execute(tx, params);
    tx.commit();
}

// Makes the parent folders first, so a path under a folder that does not exist yet
// (SchemeDir/2000/) can be written; Truncate drops the earlier content, which registerListFile
// relies on when it rewrites the same path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// The slots share one demo database and one RunContext, both built in initTestCase and released in
// cleanupTestCase; QTest runs the slots in the order declared, and the helpers below read the
// network through devices().
class TestSchemeBind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rebinding_data();
    void rebinding();
    void lastMatchWinsAndMarksEveryRegister();
    void namesFromAControl();
    void hintsFollowTheLanguageFile();
    void menuBindingHints();

    void registerListFile();
    void registerListLocation();
    void shippedDemoList();

    void channelLimits();

private:
    TLDevice *device(int id) const;
    // Dereferences PollDispatcher without a check, so it holds only after BuildNetwork has
    // succeeded in initTestCase.
    const TLDispatcher &devices() const { return *m_run->PollDispatcher; }

    TestEnv m_env;
    // Held by pointer so that they are built only after the environment checks in initTestCase,
    // and so the run context can be released before the database closes.
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
};

void TestSchemeBind::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    // Scheme lists written by these tests land in the test's own settings folder; DataDir is where
    // the program's shipped lists are looked up, as registerListLocation checks.
    Globals::SchemeDir = Globals::SettingsDir + QStringLiteral("Scheme/");
    Globals::DataDir = TestEnv::binDir() + QStringLiteral("Data/");
    QVERIFY(QDir().mkpath(Globals::SchemeDir));

    // The demo network (domain "Демо", devices "Демо 1" to "Демо 3" of type
    // 1000), a second device labelled "Демо 1" loaded after the first, and a
    // device whose type has no description.
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    fb::Connection c;
    c.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    // Five parameters in order: DEVICE_IDX, NAME_SHORT (the label the scheme matches),
    // FACTORY_NUMB, FACTORY_ID (the device type) and TREE_ORDER.
    const QString insert = QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
        "RS_ADDRESS, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
        "VALUES (?, 1, 'Тип', ?, '', ?, ?, 9, 'DEMO', 1, 60, 4, ?)");
    exec(c, insert, {10, QStringLiteral("Демо 1"), QStringLiteral("N10"), 1000, 10});
    exec(c, insert, {11, QStringLiteral("Без описания"), QStringLiteral("N11"), 9999, 11});
    // Moves the device generator past the indexes 10 and 11 written by hand here.
    exec(c, QStringLiteral("SET GENERATOR GEN_DEVICE_ID TO 100"));
    c.detach();

    // A register of type 1000 with twelve named values: a widget takes a
    // button or label for every one of them.
    fb::Connection d;
    d.attach(m_db->descriptorsPath(), m_db->user(), m_db->password());
    // INDEX_DEVICE 1000 ties the register to the demo type; REG_ID 4321 is the address the "more
    // than ten labels" row asks for, and the loop adds its twelve list items with values 0 to 11
    // and texts "Режим 1" to "Режим 12".
    exec(d, QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, "
                           "FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                           "VALUES (90001, 1000, 900, 4321, 3, 1, 4, 16, 0, 0, 'Режим 12', 0, 1)"));
    for (int i = 0; i < 12; ++i)
        exec(d, QStringLiteral("INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) "
                               "VALUES (?, 90001, ?, ?)"),
             {90001 + i, i, QStringLiteral("Режим %1").arg(i + 1)});
    d.detach();

    ProgramSetup::useDatabases(*m_db);
    // Open reports success as 1; the network is built only after it, from the databases
    // useDatabases has pointed the program at.
    QCOMPARE(DB().Open(), 1);
    m_run = std::make_unique<RunContext>();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    // All five device indexes, the three demo ones and the two added above, must be found in the
    // built network before any test runs.
    QVERIFY(device(1) && device(2) && device(3) && device(10) && device(11));
}

void TestSchemeBind::cleanupTestCase()
{
    // The run context was built from the open database, so it is released before the database
    // closes.
    m_run.reset();
    DB().Close();
}

TLDevice *TestSchemeBind::device(int id) const
{
    return devices().FindDevice(id);
}

// ------------------------------------------------------------- rebinding

void TestSchemeBind::rebinding_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("dev");
    QTest::addColumn<QString>("third");
    // The six integers of each row, in this order, fill the WidgetNames fields of the same names
    // in rebinding; -1 stands for an address not given.
    QTest::addColumn<QList<int>>("ids"); // RegID, State, Stop, Start, WR, RD
    QTest::addColumn<int>("bound");      // DEVICE_IDX, 0: not bound
    QTest::addColumn<QString>("hint");
    QTest::addColumn<DisplayReset>("reset");
    QTest::addColumn<QStringList>("items");

    const QList<int> none{-1, -1, -1, -1, -1, -1};
    // reg(id) gives only RegID, which is all a single-register widget uses.
    auto reg = [](int id) { return QList<int>{id, -1, -1, -1, -1, -1}; };
    const QString notSensor = QStringLiteral("Не подключен датчик!");

    QTest::newRow("channel: form A") << "TZAV_Channel1" << "Демо 2" << "Давление" << none << 2
                                     << " Домен: Демо \n Прибор: Демо 2 \n Канал: Давление " << DisplayReset::Value65535
                                     << QStringList();
    QTest::newRow("channel not among the device's") << "TZAV_Channel1" << "Демо 2" << "Нет такого" << none << 0
                                                    << "Не подключен канал!" << DisplayReset::Value65535 << QStringList();
    QTest::newRow("sensor: form B") << "TZAV_Sensor1" << "Демо 2" << "Темп" << reg(100) << 2
                                    << " Домен: Демо\n Прибор: Демо 2\n Имя: Темп\n Регистр: 100"
                                    << DisplayReset::Value65535 << QStringList();
    // Device labels are matched with case: "демо 2" finds no device, so the sensor is left
    // unbound.
    QTest::newRow("device name in other case") << "TZAV_Sensor1" << "демо 2" << "Темп" << reg(100) << 0 << notSensor
                                               << DisplayReset::Value65535 << QStringList();
    QTest::newRow("empty register name") << "TZAV_Sensor1" << "Демо 2" << "" << reg(100) << 0 << notSensor
                                         << DisplayReset::Value65535 << QStringList();
    // Devices 1 and 10 share the label "Демо 1"; the row expects device 10, the one loaded later.
    QTest::newRow("same label twice: the later") << "TZAV_Led1" << "Демо 1" << "Сост" << reg(130) << 10
                                                 << " Домен: Демо\n Прибор: Демо 1\n Имя: Сост\n Регистр: 130"
                                                 << DisplayReset::StateMinus1 << QStringList();
    QTest::newRow("register not described") << "TZAV_Led2" << "Демо 2" << "X" << reg(999) << 0
                                            << "Не подключен светодиод!" << DisplayReset::StateMinus1 << QStringList();
    // Device 11 is of type 9999, which has no description, so no register can be found for it.
    QTest::newRow("device without description") << "TZAV_Sensor1" << "Без описания" << "X" << reg(0) << 0
                                                << notSensor << DisplayReset::Value65535 << QStringList();
    QTest::newRow("switch: buttons of the named values") << "TZAV_Switch2" << "Демо 3" << "Скорость" << reg(2) << 3
        << " Домен: Демо\n Прибор: Демо 3\n Имя: Скорость\n Регистр: 2" << DisplayReset::StateMinus1
        << QStringList{"9600", "19200", "38400", "57600", "115200"};
    QTest::newRow("lamp panel: labels") << "TZAV_Led3" << "Демо 3" << "Сост" << reg(130) << 3
                                        << " Домен: Демо\n Прибор: Демо 3\n Имя: Сост\n Регистр: 130"
                                        << DisplayReset::StateMinus1 << QStringList{"Выкл", "Вкл"};
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QStringLiteral("Режим %1").arg(i);
    // Uses register 4321 written in initTestCase: all twelve list texts come back as items, past
    // ten.
    QTest::newRow("lamp panel: more than ten labels") << "TZAV_Led3" << "Демо 3" << "Режим 12" << reg(4321) << 3
                                                      << " Домен: Демо\n Прибор: Демо 3\n Имя: Режим 12\n Регистр: 4321"
                                                      << DisplayReset::StateMinus1 << twelve;
    QTest::newRow("two-position switch") << "TZAV_Switch1" << "Демо 3" << "Режим" << reg(103) << 3
                                         << " Домен: Демо\n Прибор: Демо 3\n Имя: Режим\n Регистр: 103"
                                         << DisplayReset::StateMinus1 << QStringList();
    // A fan takes its three addresses from State, Stop and Start and names all three in its hint
    // (form C).
    QTest::newRow("fan: form C") << "TZAV_Fan1" << "Демо 3" << "Насос" << QList<int>{-1, 130, 103, 113, -1, -1} << 3
                                 << " Домен: Демо \n Прибор: Демо 3 \n Имя: Насос \n Регистры: 130,103,113 "
                                 << DisplayReset::None << QStringList();
    // One of the fan's three addresses (999) is not described, so the whole fan stays unbound.
    QTest::newRow("fan without its start register") << "TZAV_Fan1" << "Демо 3" << "Насос"
                                                    << QList<int>{-1, 130, 103, 999, -1, -1} << 0
                                                    << "Не подключен вентилятор!" << DisplayReset::None << QStringList();
    // RegID 13 is found, so the slider binds to that single register and its hint names it,
    // although WR and RD are given too.
    QTest::newRow("slider single: form D") << "TZAV_Slider1" << "Демо 3" << "Период" << QList<int>{13, -1, -1, -1, 101, 102}
                                           << 3 << " Домен: Демо \n Прибор: Демо 3 \n Имя: Период \n Регистр: 13 "
                                           << DisplayReset::PosMinus1 << QStringList();
    // RegID 999 is not described, so the pair 101 and 102 is used and the hint names both.
    QTest::newRow("slider pair: form D") << "TZAV_Slider1" << "Демо 3" << "Граница" << QList<int>{999, -1, -1, -1, 101, 102}
                                         << 3 << " Домен: Демо \n Прибор: Демо 3 \n Имя: Граница \n Регистры: 101,102 "
                                         << DisplayReset::PosMinus1 << QStringList();
    QTest::newRow("slider with half a pair") << "TZAV_Slider1" << "Демо 3" << "Граница" << QList<int>{-1, -1, -1, -1, 101, 999}
                                             << 0 << "Не подключен ползунок!" << DisplayReset::PosMinus1 << QStringList();
    // A picture is not a bindable class: no links, an empty hint and no reset.
    QTest::newRow("picture passes through") << "TImage" << "Демо 3" << "X" << reg(100) << 0 << "" << DisplayReset::None
                                            << QStringList();
}

void TestSchemeBind::rebinding()
{
    QFETCH(QString, cls);
    QFETCH(QList<int>, ids);
    QFETCH(int, bound);
    WidgetNames n;
    n.ClassName = cls;
    n.DomName = QStringLiteral("Демо");
    QFETCH(QString, dev);
    QFETCH(QString, third);
    n.DevName = dev;
    n.ThirdName = third;
    n.RegID = ids[0];
    n.RegID_State = ids[1];
    n.RegID_Stop = ids[2];
    n.RegID_Start = ids[3];
    n.RegWR = ids[4];
    n.RegRD = ids[5];

    // Resolve sets BoundDevice on the registers it binds, which the checks below depend on.
    const WidgetLinks l = SchemeRebinder::Resolve(n, devices());
    QTEST(l.Hint, "hint");
    QTEST(l.Reset, "reset");
    QTEST(l.ItemTexts, "items");
    QCOMPARE(l.Bound, bound != 0);
    QCOMPARE(l.HasItems, !l.ItemTexts.isEmpty());
    // An unbound widget must have no link at all, not even the domain.
    if (!bound) {
        QVERIFY(!l.Domain && !l.Device && !l.Channel && !l.Reg && !l.RegState && !l.RegWrite && !l.RegRead);
        return;
    }
    TLDevice *d = device(bound);
    QCOMPARE(l.Device, d);
    QCOMPARE(l.Domain, d->Domain);
    QVERIFY(l.Domain);
    const DDevice *desc = d->GetDescriptionModel();
    // Which link is checked follows the class and the addresses: the channel by name, the fan's
    // three registers, a slider pair through RegWrite, otherwise the single register.
    if (cls == QLatin1String("TZAV_Channel1")) {
        QVERIFY(l.Channel);
        QCOMPARE(l.Channel->GetName(), third);
        QCOMPARE(l.Channel->GetDevice(), d);
    } else if (cls == QLatin1String("TZAV_Fan1")) {
        QCOMPARE(l.RegState, desc->FindRegisterByRegId(ids[1]));
        QCOMPARE(l.RegStop, desc->FindRegisterByRegId(ids[2]));
        QCOMPARE(l.RegStart, desc->FindRegisterByRegId(ids[3]));
        for (Register *r : {l.RegState, l.RegStop, l.RegStart})
            QCOMPARE(r->BoundDevice, d);
    } else if (l.RegWrite) {
        QCOMPARE(l.RegWrite, desc->FindRegisterByRegId(ids[4]));
        QCOMPARE(l.RegRead, desc->FindRegisterByRegId(ids[5]));
        QVERIFY(!l.Reg);
        QCOMPARE(l.RegWrite->BoundDevice, d);
        QCOMPARE(l.RegRead->BoundDevice, d);
    } else {
        QCOMPARE(l.Reg, desc->FindRegisterByRegId(ids[0]));
        QVERIFY(!l.RegWrite);
        QCOMPARE(l.Reg->BoundDevice, d);
    }
}

void TestSchemeBind::lastMatchWinsAndMarksEveryRegister()
{
    // Both devices labelled "Демо 1" bind in turn: the later one holds the
    // widget, and the register of each keeps the device it was given.
    TLDevice *first = device(1), *later = device(10);
    Register *r1 = first->GetDescriptionModel()->FindRegisterByRegId(110);
    Register *r10 = later->GetDescriptionModel()->FindRegisterByRegId(110);
    QVERIFY(r1 && r10 && r1 != r10);
    // Cleared first, so the checks below show what this Resolve set and not what an earlier
    // rebinding row left.
    r1->BoundDevice = r10->BoundDevice = nullptr;
    // Aggregate order here and below: ClassName, DomName, DevName, ThirdName, RegID.
    WidgetNames n{QStringLiteral("TZAV_Sensor1"), QStringLiteral("Демо"), QStringLiteral("Демо 1"), QStringLiteral("P"), 110};
    const WidgetLinks l = SchemeRebinder::Resolve(n, devices());
    QCOMPARE(l.Device, later);
    QCOMPARE(l.Reg, r10);
    QCOMPARE(r1->BoundDevice, first);
    QCOMPARE(r10->BoundDevice, later);

    // A channel widget of that label binds to the later device's channel.
    WidgetNames c{QStringLiteral("TZAV_Channel1"), QStringLiteral("Демо"), QStringLiteral("Демо 1"),
                  QStringLiteral("Влажность")};
    // Channel index 2 of device 10 is the one named "Влажность".
    QCOMPARE(SchemeRebinder::Resolve(c, devices()).Channel, later->GetChannel(2));
}

void TestSchemeBind::namesFromAControl()
{
    // A loaded fan carries its names and three addresses as properties.
    QObject fan;
    fan.setProperty("DomName", QStringLiteral("Демо"));
    fan.setProperty("DevName", QStringLiteral("Демо 3"));
    fan.setProperty("RegName", QStringLiteral("Насос"));
    fan.setProperty("RegID_State", 130);
    fan.setProperty("RegID_Stop", 103);
    fan.setProperty("RegID_Start", 113);
    // A fan reads only its three addresses, so RegID stays at -1 in the names read.
    fan.setProperty("RegID", 5); // not a fan's: ignored
    const WidgetNames n = WidgetNames::FromControl(fan, QStringLiteral("TZAV_Fan1"));
    QCOMPARE(n.ThirdName, QStringLiteral("Насос"));
    QCOMPARE(n.RegID, -1);
    QCOMPARE(n.RegID_Start, 113);
    QVERIFY(SchemeRebinder::Resolve(n, devices()).Bound);

    QObject channel;
    channel.setProperty("ChnName", QStringLiteral("Давление"));
    channel.setProperty("RegName", QStringLiteral("not a channel's"));
    // A channel widget takes its third name from ChnName, not RegName, and a picture takes
    // neither.
    QCOMPARE(WidgetNames::FromControl(channel, QStringLiteral("TZAV_Channel1")).ThirdName, QStringLiteral("Давление"));
    QCOMPARE(WidgetNames::FromControl(channel, QStringLiteral("TImage")).ThirdName, QString());
}

void TestSchemeBind::hintsFollowTheLanguageFile()
{
    Globals::LangDir = TestEnv::binDir() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = QStringLiteral("English.lng");
    Globals::OpenLanguageFile();
    WidgetNames n{QStringLiteral("TZAV_Sensor1"), QStringLiteral("Демо"), QStringLiteral("Демо 2"), QStringLiteral("T"), 100};
    const QString bound = SchemeRebinder::Resolve(n, devices()).Hint;
    n.DevName = QStringLiteral("Нет");
    const QString unbound = SchemeRebinder::Resolve(n, devices()).Hint;
    // Restored before the compares, so a failing compare cannot leave the English texts loaded for
    // the tests that follow.
    Globals::LangDir = m_env.root();
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();
    QCOMPARE(bound, QStringLiteral(" Domain: Демо\n Device: Демо 2\n Name: T\n Register: 100"));
    QCOMPARE(unbound, QStringLiteral("Sensor not connected!"));
}

void TestSchemeBind::menuBindingHints()
{
    // The context menu's single-register hint puts a blank before each line
    // feed; its fan and slider hints are forms C and D.
    QCOMPARE(SchemeHints::RegisterMenu(QStringLiteral("Boiler"), QStringLiteral("TM1"), QStringLiteral("T"), 40),
             QStringLiteral(" Домен: Boiler \n Прибор: TM1 \n Имя: T \n Регистр: 40"));
    QCOMPARE(SchemeHints::Channel(QStringLiteral("Boiler"), QStringLiteral("TM1"), QStringLiteral("T out")),
             QStringLiteral(" Домен: Boiler \n Прибор: TM1 \n Канал: T out "));
    QCOMPARE(SchemeHints::NotConnected(QStringLiteral("TZAV_Led3")), QStringLiteral("Не подключен светодиод!"));
    // A class with no not-connected text gives an empty string.
    QCOMPARE(SchemeHints::NotConnected(QStringLiteral("TShape")), QString());
}

// --------------------------------------------------------- register lists

void TestSchemeBind::registerListFile()
{
    const QString path = Globals::SchemeDir + QStringLiteral("2000/scheme.dat");
    writeFile(path, "[COMMON]\nCountRegs=5\n"
                    "[REG_0]\ntype= led\t\nname=Лампа\nport=7\n"
                    "[REG_1]\ntype=LED\nname=Заглавные\nport=8\n"
                    "[REG_3]\ntype=slider\nname=Пара\nport=abc\nportWR=5\n"
                    "[reg_4]\nTYPE=led\nName=Последняя\nPort=9\n"
                    "[REG_5]\ntype=led\nname=За счётом\nport=10\n");
    // " led\t" matches after stripping, "LED" does not, REG_2 is missing and
    // reads as an empty type, sections and keys are found in any case, and
    // REG_5 lies beyond CountRegs.
    std::vector<RegisterListEntry> leds = RegisterList::Read(path, QStringLiteral("led"));
    // REG_0 (" led\t" after stripping) and reg_4 (found in any case) match; REG_1's "LED" and
    // REG_5 past CountRegs do not.
    QCOMPARE(leds.size(), std::size_t(2));
    QCOMPARE(leds[0].Section, 0);
    QCOMPARE(leds[0].Name, QStringLiteral("Лампа"));
    QCOMPARE(leds[0].Port, 7);
    QCOMPARE(leds[1].Name, QStringLiteral("Последняя"));
    const std::vector<RegisterListEntry> sliders = RegisterList::Read(path, QStringLiteral("slider"));
    QCOMPARE(sliders.size(), std::size_t(1));
    // port=abc is not an integer and reads as -1, the same as a key that is absent (portRD).
    QCOMPARE(sliders[0].Port, -1); // not an integer
    QCOMPARE(sliders[0].PortWR, 5);
    QCOMPARE(sliders[0].PortRD, -1);
    // Asking for "LED" finds only REG_1: the type is compared with case both ways.
    QVERIFY(RegisterList::Read(path, QStringLiteral("LED")).size() == 1);
    QVERIFY(RegisterList::Read(Globals::SchemeDir + QStringLiteral("nope/scheme.dat"), QStringLiteral("led")).empty());

    // A binding reads the section as the file holds it at that moment.
    writeFile(path, "[COMMON]\nCountRegs=1\n[REG_0]\ntype=led\nname=Новое\nport=70\n");
    // Reads section 0 again from disk after the rewrite, giving the new name and port.
    const std::optional<RegisterListEntry> again = RegisterList::ReadSection(path, 0);
    QVERIFY(again);
    QCOMPARE(again->Name, QStringLiteral("Новое"));
    QCOMPARE(again->Port, 70);
    QVERIFY(!RegisterList::ReadSection(Globals::SchemeDir + QStringLiteral("nope/scheme.dat"), 0));

    // A huge count reads only the sections there are.
    writeFile(path, "[COMMON]\nCountRegs=2000000000\n[REG_0]\ntype=led\nname=A\nport=1\n");
    QCOMPARE(RegisterList::Read(path, QStringLiteral("led")).size(), std::size_t(1));

    // Menu captions.
    RegisterListEntry e;
    e.Name = QStringLiteral("Насос");
    e.Type = QStringLiteral("fan");
    // Comma operators: four assignments in one statement.
    e.Port = 1, e.PortState = 130, e.PortStop = 103, e.PortStart = -1;
    // A fan's caption lists State, Stop and Start, here 130, 103 and -1; a slider shows Port while
    // it is set, else the pair WR,RD; a lamp shows Port.
    QCOMPARE(e.MenuCaption(), QStringLiteral("Насос (130,103,-1)"));
    e.Type = QStringLiteral("slider");
    QCOMPARE(e.MenuCaption(), QStringLiteral("Насос (1)"));
    e.Port = -1, e.PortWR = 101, e.PortRD = 102;
    QCOMPARE(e.MenuCaption(), QStringLiteral("Насос (101,102)"));
    e.Type = QStringLiteral("led");
    QCOMPARE(e.MenuCaption(), QStringLiteral("Насос (-1)"));

    // The kind of list a widget class reads; a channel widget has none.
    QCOMPARE(RegisterList::KindOf(QStringLiteral("TZAV_Switch2")), QStringLiteral("switch"));
    QCOMPARE(RegisterList::KindOf(QStringLiteral("TZAV_Led2")), QStringLiteral("led"));
    QCOMPARE(RegisterList::KindOf(QStringLiteral("TZAV_Channel1")), QString());
}

void TestSchemeBind::registerListLocation()
{
    // No list in the settings folder: the one shipped with the program.
    QCOMPARE(RegisterList::FilePath(1000), RegisterList::ProgramPath(1000));
    QVERIFY(RegisterList::ProgramPath(1000).endsWith(QLatin1String("/Data/Scheme/1000/scheme.dat")));
    QCOMPARE(RegisterList::FilePath(4242), QString());
    // The settings folder's own list comes first.
    writeFile(RegisterList::SettingsPath(1000), "[COMMON]\nCountRegs=0\n");
    QCOMPARE(RegisterList::FilePath(1000), Globals::SchemeDir + QStringLiteral("1000/scheme.dat"));
    // Removed so the settings folder again holds no list for type 1000.
    QVERIFY(QFile::remove(RegisterList::SettingsPath(1000)));
}

void TestSchemeBind::shippedDemoList()
{
    const QString path = RegisterList::ProgramPath(1000);
    // The shipped list for type 1000 is checked against the description of device 1, a demo device
    // of that type.
    const DDevice *desc = device(1)->GetDescriptionModel();
    int entries = 0;
    for (const char *k : {"sensor", "switch", "led", "fan", "slider"}) {
        const QString kind = QLatin1String(k);
        const std::vector<RegisterListEntry> list = RegisterList::Read(path, kind);
        QVERIFY2(!list.empty(), qPrintable(kind));
        entries += int(list.size());
        for (const RegisterListEntry &e : list) {
            QVERIFY(!e.Name.isEmpty());
            // Every address names a register of the demo type.
            const QList<int> ports = kind == QLatin1String("fan") ? QList<int>{e.PortState, e.PortStop, e.PortStart}
                                     : kind == QLatin1String("slider") && e.Port == -1 ? QList<int>{e.PortWR, e.PortRD}
                                                                                        : QList<int>{e.Port};
            for (int p : ports)
                QVERIFY2(desc->FindRegisterByRegId(p), qPrintable(QStringLiteral("%1 %2").arg(e.Name).arg(p)));
            // A fan writes named values to its stop and start registers.
            if (kind == QLatin1String("fan")) {
                // Both registers must carry at least two named values, the stop and the start
                // being written from them.
                QVERIFY(desc->FindRegisterByRegId(e.PortStop)->GetListCount() >= 2);
                QVERIFY(desc->FindRegisterByRegId(e.PortStart)->GetListCount() >= 2);
            }
        }
    }
    // List registers among the switches and lamps, and a slider pair.
    bool listSwitch = false, listLed = false, pair = false;
    // Each found address was already checked above, so dereferencing the register here does not
    // meet a null.
    for (const RegisterListEntry &e : RegisterList::Read(path, QStringLiteral("switch")))
        listSwitch |= desc->FindRegisterByRegId(e.Port)->StoredType == Register::TypeList;
    for (const RegisterListEntry &e : RegisterList::Read(path, QStringLiteral("led")))
        listLed |= desc->FindRegisterByRegId(e.Port)->StoredType == Register::TypeList;
    for (const RegisterListEntry &e : RegisterList::Read(path, QStringLiteral("slider")))
        pair |= e.Port == -1;
    QVERIFY(listSwitch && listLed && pair);
    // Eleven entries across the five kinds, so a list added to or cut from the shipped file is
    // noticed.
    QCOMPARE(entries, 11);
}

// --------------------------------------------------------------- decoding

void TestSchemeBind::channelLimits()
{
    // Channel 1 of a demo device: register 100, signed 16-bit, divider 10.
    TLChannel *ch = device(2)->GetChannel(0);
    QVERIFY(ch);
    QCOMPARE(ch->RegisterAddress, 100);
    // The working range is saved and set to 0..100 so each row's fault flag follows from its
    // value; it is restored at the end.
    const int hi = ch->WORKING_RANGE_HI, lo = ch->WORKING_RANGE_LO;
    ch->WORKING_RANGE_HI = 100;
    ch->WORKING_RANGE_LO = 0;
    struct Row { quint16 raw; const char *text; bool fault; };
    // With the divider of 10: 1000 gives 100, inside the range; 1001 gives 100.1, above 100, so a
    // fault; 0xFFFF read signed is -1, giving -0.1, below 0, so a fault; the two raw values near
    // 0x7FF0 give the texts the rows expect, with the fault set.
    const Row rows[] = {{1000, "100", false}, {1001, "100.1", true}, {0, "0", false},
                        {0xFFFF, "-0.1", true}, {0x7FF0, "Off", true}, {0x7FF3, "Err.3", true}};
    for (const Row &r : rows) {
        RegValue rv;
        rv.Regs[0] = r.raw;
        QVERIFY(DecodeChannelValue(*ch, rv));
        QCOMPARE(rv.ValueText, QLatin1String(r.text));
        QCOMPARE(rv.Fault, r.fault);
    }
    // A channel whose register is not in the description is not decoded.
    const int address = ch->RegisterAddress;
    // 999 is not a register of the description, so decoding reports failure and the RegValue is
    // left as is.
    ch->RegisterAddress = 999;
    RegValue rv;
    QVERIFY(!DecodeChannelValue(*ch, rv));
    ch->RegisterAddress = address;
    ch->WORKING_RANGE_HI = hi;
    ch->WORKING_RANGE_LO = lo;
}

QTEST_GUILESS_MAIN(TestSchemeBind)
#include "tst_schemebind.moc"

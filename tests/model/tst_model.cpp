// The device-description model loaded from a real description database, and
// the port side of the dispatcher: COM names, their device paths, the slot
// settings, refusing what a port cannot do, and a slot opening a real RTU
// context on a pseudo-terminal. Also the period and unit-list helpers.

#include "DbFixture.h"
#include "DescriptionSeed.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "Globals.h"
#include "IniFile.h"
#include "fb/Connection.h"
#include "fb/Transaction.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/ModbusExchange.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

namespace {

// Message boxes, recorded.
class RecordedMessages : public IMessageView
{
public:
    void ShowMessage(const QString &text) override { shown << text; }
    void ShowError(const QString &text, const QString &title) override { shown << title + QStringLiteral(": ") + text; }
    bool Confirm(const QString &, const QString &) override { return answer; }
    QStringList shown;
    bool answer = true;
};

// Truncates first, so each data row sees only its own text, and an empty text leaves an empty
// settings file. A failed QVERIFY here returns from this helper only, not from the calling test.
void writeIni(const QString &path, const QString &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Lists the REG_ID of each register in the set's own order, so a test can compare a whole set with
// one space-joined string.
QStringList registerAddresses(const RegistrySet *set)
{
    QStringList out;
    for (int i = 0; i < set->GetRegisterCount(); ++i)
        out << QString::number(set->GetRegister(i)->REG_ID);
    return out;
}

} // namespace

// Every case shares the one seeded description database, connection and transaction made in
// initTestCase. The full device description is loaded once through full() and reused, so a test
// that changes one of its registers must put the value back. init deletes the settings file before
// each row, so port mappings and slot keys never carry over between rows.
class TestModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registersOfEveryStoredType_data();
    void registersOfEveryStoredType();
    void registerOrderAndDrops();
    void listValues();
    void setsOfEveryType_data();
    void setsOfEveryType();
    void unknownTypeAndReload();
    void registerValueSlots();

    void portNumberFromName_data();
    void portNumberFromName();
    void typedPortNames_data();
    void typedPortNames();
    void comDevicePath_data();
    void comDevicePath();
    void assignComNames_data();
    void assignComNames();
    void slotSettings_data();
    void slotSettings();
    void unsupportedSettings_data();
    void unsupportedSettings();
    void openDevicePortRefusals_data();
    void openDevicePortRefusals();
    void slotOpensRealRtuContext();

    void periodToDays_data();
    void periodToDays();
    void unitLists_data();
    void unitLists();
    void quantityKindsOfOtherLanguages_data();
    void quantityKindsOfOtherLanguages();

private:
    DDevice *full();

    TestEnv m_env;
    // Created empty, then seeded with the test device types before the connection attaches.
    std::unique_ptr<DbFixture> m_db;
    fb::Connection m_conn;
    // One transaction serves every Load in every test; the connection must be attached before it
    // is made.
    std::unique_ptr<fb::Transaction> m_tx;
    // Cached by full(); shared by every test that calls it.
    std::unique_ptr<DDevice> m_full;
};

void TestModel::initTestCase()
{
    QVERIFY(m_env.isValid());
    // Later checks expect the built-in Russian titles and kind names, which come from this setup.
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));

    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Empty);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // Seeding comes before attaching, so the connection and transaction already see the test
    // types.
    DescriptionSeed::addTestTypes(m_db->descriptorsPath(), m_db->user(), m_db->password());
    m_conn.attach(m_db->descriptorsPath(), m_db->user(), m_db->password());
    m_tx = std::make_unique<fb::Transaction>(m_conn, QStringList{QStringLiteral("concurrency"), QStringLiteral("wait")});
}

void TestModel::init()
{
    QFile::remove(Globals::SettingsFile);
}

DDevice *TestModel::full()
{
    // Loads only on the first call. Callers QVERIFY the result, because a failed Load yields
    // nullptr.
    if (!m_full) {
        m_full = std::make_unique<DDevice>(DescriptionSeed::FullType);
        if (!m_full->Load(m_conn, *m_tx, DescriptionSeed::FullType))
            return nullptr;
    }
    return m_full.get();
}

void TestModel::registersOfEveryStoredType_data()
{
    // Each row is keyed by the register's address and lists what Load should have derived from the
    // stored description row.
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("storedType");
    QTest::addColumn<double>("divider");
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("orderHi");
    QTest::addColumn<int>("formatIntel");
    QTest::addColumn<int>("size");

    // Dividers: types 1, 3 and 4 always 1.0; the others take the stored one
    // (0 becoming 1.0).
    QTest::newRow("0 unspecified keeps divider") << 0 << 0 << 10.0 << 1 << 0 << 0 << 1;
    QTest::newRow("1 unsigned drops divider") << 1 << 1 << 1.0 << 1 << 0 << 0 << 1;
    QTest::newRow("2 signed keeps divider") << 2 << 2 << 10.0 << 1 << 0 << 0 << 1;
    QTest::newRow("3 list drops divider") << 3 << 3 << 1.0 << 0 << 0 << 0 << 1;
    QTest::newRow("4 string drops divider") << 4 << 4 << 1.0 << 1 << 0 << 0 << 8;
    // Divider stored as 0 comes back as 1.0, and this register alone has the high-word order and
    // the Intel format set.
    QTest::newRow("5 int32 divider 0 is 1") << 12 << 5 << 1.0 << 1 << 1 << 1 << 2;
    QTest::newRow("6 uint32 keeps divider") << 14 << 6 << 100.0 << 1 << 0 << 0 << 2;
    // The expected 3.0 in Divider is what the row name calls decimals for the float type.
    QTest::newRow("7 float decimals") << 16 << 7 << 3.0 << 0 << 0 << 0 << 2;
    // Address 18 is stored with type 9, which the loader turns into 0 while keeping its divider of
    // 4.0.
    QTest::newRow("9 unknown becomes 0") << 18 << 0 << 4.0 << 1 << 0 << 0 << 1;
}

void TestModel::registersOfEveryStoredType()
{
    QFETCH(int, address);
    // Each QTEST below compares one register field with the data column of the same name.
    DDevice *d = full();
    QVERIFY(d);
    const Register *r = d->FindRegisterByRegId(address);
    QVERIFY(r);
    QTEST(r->StoredType, "storedType");
    QTEST(r->Divider, "divider");
    QTEST(int(r->Access), "access");
    QTEST(int(r->OrderHi), "orderHi");
    QTEST(int(r->FormatIntel), "formatIntel");
    QTEST(r->Size, "size");
    // Function codes are kept as the description names them.
    QCOMPARE(r->FuncRD, 4);
    QCOMPARE(r->FuncWR, 16);
    // Nothing has been polled yet, so every loaded register starts in StateNeverRead.
    QCOMPARE(r->State, int(Register::StateNeverRead));
}

void TestModel::registerOrderAndDrops()
{
    DDevice *d = full();
    QVERIFY(d);
    // Header fields come from the seeded type row: id text, description, buffer size 120 and
    // manual-run value 7.
    QCOMPARE(d->GetId(), DescriptionSeed::FullType);
    QCOMPARE(d->GetIdText(), QStringLiteral("2000"));
    QCOMPARE(d->GetDescription(), QStringLiteral("Тестовый прибор"));
    QCOMPARE(d->BuffSize, 120);
    QCOMPARE(d->GetManualRun(), 7);

    // REG_ORDER, without the register at -1 and the second one at address 2.
    QStringList order;
    for (int i = 0; i < d->GetRegisterCount(); ++i)
        order << QString::number(d->GetRegister(i)->REG_ID);
    // Thirteen registers, ordered by REG_ORDER rather than by address, which is why address 20
    // comes first.
    QCOMPARE(order.join(' '), QStringLiteral("20 0 1 2 3 4 12 14 16 18 100 110 120"));
    // Where two rows share address 2, the first one read is kept, so its description is the one
    // that survives.
    QCOMPARE(d->FindRegisterByRegId(2)->Description, QStringLiteral("Знаковый"));
    QVERIFY(!d->FindRegisterByRegId(-1));

    // GetRegister clamps; a register at -1 is never added.
    QCOMPARE(d->GetRegister(-5)->REG_ID, 20);
    QCOMPARE(d->GetRegister(1000)->REG_ID, 120);
    auto bad = std::make_unique<Register>();
    // Any negative address collapses to -1, and AddRegister refuses a register at -1.
    bad->SetRegId(-5);
    QCOMPARE(bad->REG_ID, -1);
    QVERIFY(!d->AddRegister(std::move(bad)));
    // A second register at an existing address (100) is refused too, so the count stays at 13.
    auto twin = std::make_unique<Register>();
    twin->SetRegId(100);
    QVERIFY(!d->AddRegister(std::move(twin)));
    QCOMPARE(d->GetRegisterCount(), 13);
}

void TestModel::listValues()
{
    DDevice *d = full();
    QVERIFY(d);
    // Address 3 holds the list-typed register; its four items keep their stored order, and -1 is
    // one of them.
    Register *list = d->FindRegisterByRegId(3);
    QCOMPARE(list->GetListCount(), 4);
    QStringList items;
    for (int i = 0; i < list->GetListCount(); ++i)
        items << QString::number(list->GetListItem(i)->value) + QLatin1Char('=') + list->GetListItem(i)->description;
    QCOMPARE(items.join(QLatin1String(", ")), QStringLiteral("-1=Минус один, 0=Ноль, 1=Один, 2=Два"));
    // A result of -1 from IndexOfListValue means "not found", so the listed value -1 cannot be
    // told apart from a missing one.
    QCOMPARE(list->IndexOfListValue(-1), -1); // even though -1 is listed
    QCOMPARE(list->IndexOfListValue(2), 3);
    QCOMPARE(list->IndexOfListValue(7), -1);
    QCOMPARE(list->GetListValue(3), 2);
    // Past the last item, GetListValue returns -1 and GetListItem returns null.
    QCOMPARE(list->GetListValue(4), -1);
    QVERIFY(!list->GetListItem(4));
    list->SetValue(-1);
    QCOMPARE(list->GetListValue(3), -1); // a value of -1 reads no list value
    // The cached full device is shared with later tests, so the register's value goes back to 0.
    list->SetValue(0);
    // Types other than 3 hold no list.
    QCOMPARE(d->FindRegisterByRegId(1)->GetListCount(), 0);
    QCOMPARE(d->FindRegisterByRegId(1)->IndexOfListValue(0), -1);
}

void TestModel::setsOfEveryType_data()
{
    QTest::addColumn<bool>("copied");
    QTest::newRow("read") << false;
    // A network load reads a type once and gives each device a copy.
    QTest::newRow("copied") << true;
}

// The "copied" row runs every check below on a CopyFrom copy. That checks both the deep copy and
// that the copy's sets are reattached to it.
void TestModel::setsOfEveryType()
{
    QFETCH(bool, copied);
    DDevice copy(0);
    DDevice *d = full();
    QVERIFY(d);
    if (copied) {
        // Register pointers must differ while every field and list value matches, so the copy
        // shares no register with the source.
        copy.CopyFrom(*d);
        QCOMPARE(copy.GetId(), d->GetId());
        QCOMPARE(copy.GetRegisterCount(), d->GetRegisterCount());
        for (int i = 0; i < d->GetRegisterCount(); ++i) {
            const Register *a = d->GetRegister(i);
            const Register *b = copy.GetRegister(i);
            QVERIFY(a != b);
            QCOMPARE(b->REG_ID, a->REG_ID);
            QCOMPARE(b->StoredType, a->StoredType);
            QCOMPARE(b->Divider, a->Divider);
            QCOMPARE(b->Description, a->Description);
            QCOMPARE(b->GetListCount(), a->GetListCount());
            for (int k = 0; k < a->GetListCount(); ++k)
                QCOMPARE(b->GetListValue(k), a->GetListValue(k));
        }
        d = &copy;
    }
    // By key; the second general set (6) is dropped.
    QStringList sets;
    for (int i = 0; i < d->GetSetCount(); ++i) {
        const RegistrySet *s = d->GetSet(i);
        // The index equals the position, and GetDevice names the device the set is in; for the
        // copy that is the copy, not the source.
        QCOMPARE(s->GetIndex(), i);
        QCOMPARE(s->GetDevice(), d);
        sets << s->GetCaption() + QLatin1Char('/') + QString::number(s->GetSetType());
    }
    QCOMPARE(sets.join(QLatin1String(", ")),
             QStringLiteral("Общие настройки/0, Память/1, Интерфейс 1/2, Интерфейс 2/2, Канал 1/3, Канал 2/3, "
                            "Канал 3/3, Тип 9/9"));
    // One past the last set gives null, not a clamped set as GetRegister does.
    QVERIFY(!d->GetSet(d->GetSetCount()));

    // Only type-3 sets count as channel sets: three of the eight sets.
    QCOMPARE(d->GetChannelSetCount(), 3);
    const std::vector<RegistrySet *> channels = d->GetSetsByType(RegistrySet::ChannelSet);
    QCOMPARE(int(channels.size()), 3);
    QCOMPARE(channels[0]->GetName(), QStringLiteral("Первый"));
    QCOMPARE(channels[1]->GetName(), QStringLiteral("0"));
    QCOMPARE(channels[2]->GetName(), QStringLiteral("Третий"));
    // ITEM_ORDER; the address the type lacks is skipped.
    QCOMPARE(registerAddresses(channels[0]).join(' '), QStringLiteral("100 0"));
    QCOMPARE(registerAddresses(channels[1]).join(' '), QStringLiteral("110"));
    QCOMPARE(registerAddresses(d->GetSet(0)).join(' '), QStringLiteral("1 4"));
    // The first channel holds two registers, so index 2 is null.
    QVERIFY(!channels[0]->GetRegister(2));

    // Titles from the language (built-in defaults here); an unknown type
    // keeps the title it had.
    QCOMPARE(d->GetSet(0)->GetTitle(), QStringLiteral("Общие настройки прибора"));
    QCOMPARE(d->GetSet(1)->GetTitle(), QStringLiteral("Память прибора"));
    QCOMPARE(d->GetSet(2)->GetTitle(), QStringLiteral("Интерфейс обмена данными"));
    QCOMPARE(channels[0]->GetTitle(), QStringLiteral("Параметры канала"));
    QCOMPARE(d->GetSet(7)->GetTitle(), QStringLiteral("Общие настройки прибора"));

    // The dropped general set took register 0 before it went; it must not
    // stay named as its owner. Set 10 took it last.
    QCOMPARE(d->FindRegisterByRegId(0)->GetSet(), channels[0]);
    QCOMPARE(d->FindRegisterByRegId(1)->GetSet(), d->GetSet(0));

    // A set index is fixed the first time.
    channels[0]->SetIndex(99);
    QCOMPARE(channels[0]->GetIndex(), 4);
}

void TestModel::unknownTypeAndReload()
{
    // Uses its own device, so reloading and switching types here leave the cached full() device
    // untouched.
    DDevice d(DescriptionSeed::FullType);
    QVERIFY(d.Load(m_conn, *m_tx, DescriptionSeed::FullType));
    // An id without a row changes nothing.
    QVERIFY(!d.Load(m_conn, *m_tx, DescriptionSeed::UnknownType));
    QCOMPARE(d.GetId(), DescriptionSeed::FullType);
    QCOMPARE(d.GetRegisterCount(), 13);
    // Loading again replaces, never doubles.
    QVERIFY(d.Load(m_conn, *m_tx, DescriptionSeed::FullType));
    QCOMPARE(d.GetRegisterCount(), 13);
    // Eight sets again, as in setsOfEveryType, so sets are replaced as well as registers.
    QCOMPARE(d.GetSetCount(), 8);
    // Another type replaces the first.
    QVERIFY(d.Load(m_conn, *m_tx, DescriptionSeed::NoChannelType));
    QCOMPARE(d.GetId(), DescriptionSeed::NoChannelType);
    QCOMPARE(d.GetRegisterCount(), 1);
    QCOMPARE(d.GetChannelSetCount(), 0);
    // Without a description connection the error reaches the caller.
    fb::Connection closed;
    // The connection was never attached. Load lets the exception out rather than returning false.
    fb::Transaction tx(closed);
    DDevice none(1);
    QVERIFY_THROWS_EXCEPTION(std::exception, none.Load(closed, tx, 1));
}

void TestModel::registerValueSlots()
{
    Register r;
    QCOMPARE(r.State, int(Register::StateNeverRead));
    // A fresh register holds the marker that says no previous value was ever kept.
    QCOMPARE(r.PrevValue, Register::NoPreviousValue);
    r.SetValue(5);
    // PrevValue is captured only on the first change: the sequence 0→5→7 keeps 0, not 5.
    r.SetValue(7);
    QCOMPARE(r.Value, 7);
    QCOMPARE(r.PrevValue, 0); // the value before the first change
    r.SetState(Register::StateEdited);
    r.Value = 9;
    // In StateEdited, RestorePrevious puts back the saved 0 and marks the register current.
    r.RestorePrevious();
    QCOMPARE(r.Value, 0);
    QCOMPARE(r.State, int(Register::StateCurrent));
    r.Value = 11;
    r.RestorePrevious(); // current: nothing to restore
    QCOMPARE(r.Value, 11);

    // The 32-bit slot keeps its own previous value. While queued, a second write (70000→80000)
    // leaves the first value saved.
    r.SetStoredType(Register::TypeUInt32);
    r.SetUInt32Value(70000);
    r.SetState(Register::StateQueued);
    r.SetUInt32Value(80000);
    QCOMPARE(r.PrevUInt32Value, 70000u);
    r.SetStringValue(QStringLiteral("AB"));
    QCOMPARE(r.StringValue, QStringLiteral("AB"));

    DDevice d(1);
    // Four registers with states 1 to 4 feed the counting methods below.
    for (int i = 0; i < 4; ++i) {
        auto reg = std::make_unique<Register>();
        reg->SetRegId(i);
        reg->State = i + 1;
        QVERIFY(d.AddRegister(std::move(reg)));
    }
    QCOMPARE(d.CountRegistersWithValue(), 2); // states 1 and 4
    // CountRegistersWithValue also stores its result in CountWithValue.
    QCOMPARE(d.CountWithValue, 2);
    QCOMPARE(d.CountEditedRegisters(), 1);
}

void TestModel::portNumberFromName_data()
{
    // The "COM" prefix matches in any case. Blanks and a sign before the digits are accepted,
    // trailing text after the digits is ignored, and no digits give 0. The number is not
    // range-checked, and a value that overflows an int saturates at INT_MAX.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("COM7") << "COM7" << 7;
    QTest::newRow("COM12abc") << "COM12abc" << 12;
    QTest::newRow("ETHERNET") << "ETHERNET" << 0;
    QTest::newRow("bare COM") << "COM" << 0;
    QTest::newRow("COMx") << "COMx" << 0;
    QTest::newRow("COM0") << "COM0" << 0;
    QTest::newRow("lower case, as typed") << "com5" << 5;
    QTest::newRow("mixed case") << "Com12" << 12;
    QTest::newRow("blank then digits") << "COM 5" << 5;
    QTest::newRow("plus sign") << "COM+5" << 5;
    QTest::newRow("minus sign") << "COM-3" << -3;
    QTest::newRow("beyond the slots") << "COM300" << 300;
    QTest::newRow("overflow") << "COM99999999999" << INT_MAX;
    QTest::newRow("empty") << "" << 0;
}

void TestModel::portNumberFromName()
{
    QFETCH(QString, name);
    QTEST(TLDispatcher::PortNumberFromName(name), "number");
}

void TestModel::typedPortNames_data()
{
    // CanonicalName trims blanks, uppercases and drops an inner blank only when the number is a
    // slot from 1 to 255. Other text is only trimmed, so "com256" and "com0" keep their lower
    // case.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case, blanks around") << " com3 " << "COM3";
    QTest::newRow("mixed case, blank inside") << "Com 12" << "COM12";
    QTest::newRow("already a name") << "COM255" << "COM255";
    QTest::newRow("no such slot") << "com256" << "com256";
    QTest::newRow("slot zero") << "com0" << "com0";
    QTest::newRow("not a port") << " ETHERNET" << "ETHERNET";
}

void TestModel::typedPortNames()
{
    QFETCH(QString, typed);
    QTEST(ComPorts::CanonicalName(typed), "name");
}

void TestModel::comDevicePath_data()
{
    // Without a mapping, COMn opens /dev/ttyS(n-1), so COM12 opens ttyS11. A Device key under
    // [COMn] overrides that, and section and key names match in any case. Numbers 0 and 256 get an
    // empty path.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");
    QTest::newRow("default COM1") << "" << 1 << "/dev/ttyS0";
    QTest::newRow("default COM12") << "" << 12 << "/dev/ttyS11";
    QTest::newRow("mapped") << "[COM3]\nDevice=/dev/ttyUSB0\n" << 3 << "/dev/ttyUSB0";
    QTest::newRow("other port mapped") << "[COM3]\nDevice=/dev/ttyUSB0\n" << 4 << "/dev/ttyS3";
    QTest::newRow("case of the section") << "[com5]\nDEVICE=/tmp/pty5\n" << 5 << "/tmp/pty5";
    QTest::newRow("no slot 0") << "" << 0 << "";
    QTest::newRow("no slot 256") << "" << 256 << "";
}

void TestModel::comDevicePath()
{
    QFETCH(QString, settings);
    QFETCH(int, number);
    writeIni(Globals::SettingsFile, settings);
    QTEST(ComPorts::DevicePath(number, Globals::SettingsFile), "path");
}

void TestModel::assignComNames_data()
{
    // A ttyS device takes its default number unless that number is mapped elsewhere. Other devices
    // take the lowest free number in the order they are detected. Mappings in the settings file
    // are kept, and only new assignments are written.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("stored"); // "COMn=path" written by the call

    QTest::newRow("nothing present") << "" << QStringList() << QStringList() << QStringList();
    QTest::newRow("ttyS by default") << "" << QStringList{"/dev/ttyS0", "/dev/ttyS2"}
                                     << QStringList{"COM1", "COM3"} << QStringList();
    QTest::newRow("usb gets lowest free") << "" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
                                          << QStringList{"COM1", "COM2"} << QStringList{"COM2=/dev/ttyUSB0"};
    QTest::newRow("mapping kept") << "[COM7]\nDevice=/dev/ttyUSB0\n" << QStringList{"/dev/ttyUSB0"}
                                  << QStringList{"COM7"} << QStringList();
    QTest::newRow("mapped number not reused")
        << "[COM1]\nDevice=/dev/ttyACM0\n" << QStringList{"/dev/ttyUSB1"} << QStringList{"COM2"}
        << QStringList{"COM2=/dev/ttyUSB1"};
    QTest::newRow("ttyS whose number is mapped elsewhere")
        << "[COM1]\nDevice=/dev/ttyUSB0\n" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
        << QStringList{"COM1", "COM2"} << QStringList{"COM2=/dev/ttyS0"};
    // Worked case: ttyS1 takes COM2, then ttyUSB1 takes COM1 (lowest free) and ttyUSB0 takes COM3.
    // The names come back sorted.
    QTest::newRow("two new ports, sorted") << "" << QStringList{"/dev/ttyUSB1", "/dev/ttyS1", "/dev/ttyUSB0"}
                                           << QStringList{"COM1", "COM2", "COM3"}
                                           << QStringList{"COM1=/dev/ttyUSB1", "COM3=/dev/ttyUSB0"};
    // Ports the operator mapped by hand ($D: a folder holding the device
    // "usb9", the link "by-id-usb9" to it and the pseudo-terminal "pts7").
    QTest::newRow("by-id link mapped, its device detected")
        << "[COM3]\nDevice=$D/by-id-usb9\n" << QStringList{"$D/usb9"} << QStringList{"COM3"} << QStringList();
    // A link and the device it points to count as the same port, in either direction.
    QTest::newRow("device mapped, its link detected")
        << "[COM4]\nDevice=$D/usb9\n" << QStringList{"$D/by-id-usb9"} << QStringList{"COM4"} << QStringList();
    QTest::newRow("mapped pseudo-terminal beside the detected ports")
        << "[COM5]\nDevice=$D/pts7\n" << QStringList{"/dev/ttyS0"} << QStringList{"COM1", "COM5"} << QStringList();
    QTest::newRow("mapping of a device that is gone")
        << "[COM5]\nDevice=$D/gone\n" << QStringList() << QStringList() << QStringList();
    // The mapping of ttyS0 to COM3 wins over ttyS2's default of COM3, so ttyS2 is stored as COM2.
    QTest::newRow("ttyS mapped to another number keeps it")
        << "[COM3]\nDevice=/dev/ttyS0\n" << QStringList{"/dev/ttyS0", "/dev/ttyS2"} << QStringList{"COM2", "COM3"}
        << QStringList{"COM3=/dev/ttyS0", "COM2=/dev/ttyS2"};
}

void TestModel::assignComNames()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, present);
    QFETCH(QStringList, stored);
    // Plain files stand for devices here; the mapped-path rows need only that the paths exist and
    // that the link resolves.
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    for (const char *name : {"usb9", "pts7"}) {
        QFile f(devices.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(devices.filePath(QStringLiteral("usb9")), devices.filePath(QStringLiteral("by-id-usb9"))));
    // $D is replaced in both the settings text and the detected list, so mapped and detected paths
    // refer to the same folder.
    settings.replace(QStringLiteral("$D"), devices.path());
    present.replaceInStrings(QStringLiteral("$D"), devices.path());
    writeIni(Globals::SettingsFile, settings);
    QTEST(ComPorts::AssignNames(present, Globals::SettingsFile), "names");
    IniFile ini(Globals::SettingsFile);
    // Each expected "COMn=path" is checked as the Device key of section COMn, split at its single
    // '='.
    for (const QString &s : stored) {
        const QStringList kv = s.split(QLatin1Char('='));
        QCOMPARE(ini.readString(kv[0], QStringLiteral("Device")), kv[1]);
    }
    // A second enumeration gives the same names and stores nothing new.
    const QByteArray before = [] {
        QFile f(Globals::SettingsFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTEST(ComPorts::AssignNames(present, Globals::SettingsFile), "names");
    QFile f(Globals::SettingsFile);
    QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before);
}

void TestModel::slotSettings_data()
{
    // Without a section the slot uses 57600 baud, 8 data bits, 1 stop bit, no parity, port closed
    // between uses, and both delays at 10.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("keepOpen");
    QTest::addColumn<int>("asDelay");
    QTest::addColumn<int>("bsDelay");

    QTest::newRow("no section") << "" << "57600" << "1" << "8" << "None" << 0 << 10 << 10;
    // "Custom" baud and a 1.5 stop-bit setting fall back to 57600 and 1.
    QTest::newRow("custom and 1.5") << "[COM3]\nBaudRate=Custom\nStopBits=1.5\n" << "57600" << "1" << "8" << "None"
                                    << 0 << 10 << 10;
    QTest::newRow("all keys") << "[COM3]\nBaudRate=19200\nStopBits=2\nDataBits=7\nParity=Even\nKeepPortOpen=1\n"
                                 "ASDelay=25\nBSDelay=40\n"
                              << "19200" << "2" << "7" << "Even" << 1 << 25 << 40;
    // Unrecognized texts fall back per key: note that baud becomes 9600 here, not the 57600 of a
    // missing key.
    QTest::newRow("unknown texts") << "[COM3]\nBaudRate=fast\nStopBits=3\nDataBits=9\nParity=Weird\n"
                                   << "9600" << "1" << "8" << "None" << 0 << 10 << 10;
    // Texts match in any case, and parity comes back in the canonical spelling "Odd".
    QTest::newRow("case of the texts") << "[COM3]\nBaudRate=custom\nParity=odd\n" << "57600" << "1" << "8" << "Odd"
                                       << 0 << 10 << 10;
}

void TestModel::slotSettings()
{
    QFETCH(QString, settings);
    writeIni(Globals::SettingsFile, settings);
    lCP slot;
    // Init(3) names the slot COM3, and that is the section LoadSettings reads.
    slot.Init(3);
    QCOMPARE(slot.GetPortName(), QStringLiteral("COM3"));
    slot.LoadSettings(Globals::SettingsFile);
    QTEST(slot.Port.BaudRate, "baud");
    QTEST(slot.Port.StopBits, "stop");
    QTEST(slot.Port.DataBits, "bits");
    QTEST(slot.Port.Parity, "parity");
    QTEST(int(slot.KeepPortOpen), "keepOpen");
    QTEST(slot.ASDelay, "asDelay");
    QTEST(slot.BSDelay, "bsDelay");

    // Saved and read back by another slot of the same number.
    slot.SaveSettings(Globals::SettingsFile);
    lCP again;
    again.Init(3);
    // The preset of 110 must be overwritten, so LoadSettings really reads the values that
    // SaveSettings wrote.
    again.Port.BaudRate = QStringLiteral("110");
    again.LoadSettings(Globals::SettingsFile);
    QCOMPARE(again.Port.BaudRate, slot.Port.BaudRate);
    QCOMPARE(again.Port.Parity, slot.Port.Parity);
    QCOMPARE(again.KeepPortOpen, slot.KeepPortOpen);
    QCOMPARE(again.BSDelay, slot.BSDelay);
}

void TestModel::unsupportedSettings_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    // UnsupportedReason is empty for accepted settings. Otherwise the text names both the refused
    // value and the port, for example "14400" and "COM4".
    QTest::addColumn<QString>("refusal"); // a part of the message, empty when accepted
    QTest::newRow("custom") << "Custom" << "None" << "";
    QTest::newRow("115200 even") << "115200" << "Even" << "";
    QTest::newRow("230400 odd") << "230400" << "Odd" << "";
    QTest::newRow("14400") << "14400" << "None" << "14400";
    QTest::newRow("56000") << "56000" << "None" << "56000";
    QTest::newRow("128000") << "128000" << "None" << "128000";
    QTest::newRow("256000") << "256000" << "None" << "256000";
    QTest::newRow("mark parity") << "9600" << "Mark" << "Mark";
    QTest::newRow("space parity") << "9600" << "Space" << "Space";
}

void TestModel::unsupportedSettings()
{
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, refusal);
    lCP slot;
    slot.Init(4);
    slot.Port.BaudRate = baud;
    slot.Port.Parity = parity;
    const QString reason = slot.Port.UnsupportedReason();
    if (refusal.isEmpty()) {
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        return;
    }
    QVERIFY(reason.contains(refusal));
    QVERIFY(reason.contains(QStringLiteral("COM4")));
    // Refused before libmodbus is asked: no context, nothing opened.
    QString error;
    // slot.Lock is held around OpenContext, as it is around every exchange on a slot in this file.
    std::lock_guard<std::mutex> guard(slot.Lock);
    // The refusal text becomes the error and the slot stays unopened, so /dev/null is never
    // touched.
    QCOMPARE(slot.OpenContext(QStringLiteral("/dev/null"), &error), int(lCP::OpenNoContext));
    QCOMPARE(error, reason);
    QVERIFY(!slot.Context);
    QCOMPARE(int(slot.Opened), 0);
}

void TestModel::openDevicePortRefusals_data()
{
    // Result -1 is a name that is not a slot from 1 to 255. Result -2 is settings the slot refuses
    // before creating a context. Result -3 is a device that fails to open. The message column is
    // the start of the recorded box text.
    QTest::addColumn<QString>("comDomain");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");

    QTest::newRow("COM0") << "COM0" << "" << -1 << "Ошибка номера порта";
    QTest::newRow("COM300") << "COM300" << "" << -1 << "Ошибка номера порта";
    QTest::newRow("ETHERNET") << "ETHERNET" << "" << -1 << "Ошибка номера порта";
    QTest::newRow("unsupported baud") << "COM5" << "[COM5]\nBaudRate=14400\nDevice=/dev/null\n" << -2
                                      << "Ошибка контекста порта";
    QTest::newRow("no such device") << "COM5" << "[COM5]\nDevice=/nonexistent/tty\n" << -3
                                    << "Ошибка открытия порта";
}

void TestModel::openDevicePortRefusals()
{
    QFETCH(QString, comDomain);
    QFETCH(QString, settings);
    QFETCH(int, result);
    QFETCH(QString, message);
    writeIni(Globals::SettingsFile, settings);
    auto run = std::make_unique<RunContext>();
    RecordedMessages messages;
    run->Messages = &messages;
    TLDevice device(50, 1000, 1, comDomain, nullptr);

    // The same answer every time, and a box only when asked for.
    QCOMPARE(OpenDevicePort(*run, &device, false), result);
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(OpenDevicePort(*run, &device, true), result);
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY2(messages.shown.first().startsWith(QStringLiteral("Ошибка: ") + message), qPrintable(messages.shown.first()));
    if (result == -2)
        QVERIFY(messages.shown.first().contains(QStringLiteral("14400")));
    // A bad port number must not leave a context on any slot.
    if (result == -1)
        for (const lCP &slot : run->PortSlots)
            QVERIFY(!slot.Context);
    // Closing a port that never opened still returns 0.
    QCOMPARE(CloseDevicePort(*run, &device), 0);
}

void TestModel::slotOpensRealRtuContext()
{
    // PtyPair gives two linked terminal ends. The peer serves RTU on end B at 9600, with registers
    // 100 to 102 holding 11, 22 and 33.
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    ModbusPeer peer;
    ModbusMap map;
    map.setRegisters(7, 100, {11, 22, 33});
    QVERIFY2(peer.startRtu(map, pty.linkB(), 9600), qPrintable(peer.errorString()));

    // COM9 is mapped to end A with matching line settings, so the slot opens the peer's side of
    // the pair.
    writeIni(Globals::SettingsFile,
             QStringLiteral("[COM9]\nDevice=%1\nBaudRate=9600\nParity=None\n").arg(pty.linkA()));
    auto run = std::make_unique<RunContext>();
    TLDevice device(51, 1000, 7, QStringLiteral("COM9"), nullptr);
    QCOMPARE(device.GetKind(), TLDevice::Kind::Com);
    device.WaitInterval = 1500;
    QCOMPARE(device.Slot, run->PortSlot(9));

    // The open loads the slot's settings, creates the context and counts one opener.
    QCOMPARE(OpenDevicePort(*run, &device, false), 0);
    lCP *slot = run->PortSlot(9);
    QVERIFY(slot->Context);
    QCOMPARE(int(slot->Opened), 1);
    QCOMPARE(slot->Port.BaudRate, QStringLiteral("9600"));

    // The context is real: the door reads through it.
    {
        std::lock_guard<std::mutex> guard(slot->Lock);
        ModbusExchange exchange(slot->Context, ModbusExchange::Framing::Rtu, device.RS_ADDRESS);
        quint16 regs[3] = {};
        // Reads three holding registers from 100 through the slot's own context, with the device's
        // 1500 ms wait.
        const ModbusExchange::Result r = exchange.ReadHoldingRegisters(100, 3, regs, device.WaitInterval);
        QVERIFY2(r.ok(), qPrintable(r.detail));
        QCOMPARE(regs[0], quint16(11));
        QCOMPARE(regs[2], quint16(33));
    }

    // Opening again, also for another device on the same port, closes the
    // old context first: no port handle is ever left behind.
    auto openHandles = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size(); };
    const qsizetype handles = openHandles();
    TLDevice other(52, 1000, 7, QStringLiteral("COM9"), nullptr);
    for (int i = 0; i < 10; ++i) {
        // Ten opens alternate between two devices sharing COM9, and each one replaces the previous
        // context.
        QCOMPARE(OpenDevicePort(*run, i % 2 ? &device : &other, false), 0);
        QVERIFY(slot->Context);
    }
    QCOMPARE(openHandles(), handles);
    {
        std::lock_guard<std::mutex> guard(slot->Lock);
        ModbusExchange exchange(slot->Context, ModbusExchange::Framing::Rtu, device.RS_ADDRESS);
        quint16 reg = 0;
        // Register 101 still reads 22, so the context left after the reopens works.
        QVERIFY(exchange.ReadHoldingRegisters(101, 1, &reg, device.WaitInterval).ok());
        QCOMPARE(reg, quint16(22));
    }
    QCOMPARE(CloseDevicePort(*run, &device), 0);
    // Closing frees exactly one descriptor, the port's, and the slot is left without a context and
    // with no opener.
    QCOMPARE(openHandles(), handles - 1);
    QVERIFY(!slot->Context);
    QCOMPARE(int(slot->Opened), 0);
}

void TestModel::periodToDays_data()
{
    // Units by row: 0 year (365 days), 1 month (31 days, so 2 months is 62), 2 day, 3 hour
    // (count/24), 4 minute (count/1440). Unit 7 also counts as minutes. Zero and negative counts
    // give 0.
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("days");
    QTest::newRow("1 year") << 0 << 1 << 365.0;
    QTest::newRow("2 months") << 1 << 2 << 62.0;
    QTest::newRow("5 days") << 2 << 5 << 5.0;
    QTest::newRow("30 hours") << 3 << 30 << 1.25;
    QTest::newRow("24 hours") << 3 << 24 << 1.0;
    QTest::newRow("5 hours") << 3 << 5 << 5.0 / 24;
    QTest::newRow("90 minutes") << 4 << 90 << 1.5 / 24;
    QTest::newRow("59 minutes") << 4 << 59 << 59.0 / 1440;
    QTest::newRow("1440 minutes") << 4 << 1440 << 1.0;
    QTest::newRow("3000 minutes") << 7 << 3000 << 3000.0 / 1440;
    QTest::newRow("zero") << 2 << 0 << 0.0;
    QTest::newRow("negative") << 3 << -5 << 0.0;
}

void TestModel::periodToDays()
{
    QFETCH(int, unit);
    QFETCH(int, count);
    QFETCH(double, days);
    // Fractions such as 5/24 are not exact in binary, hence the tolerance instead of QCOMPARE.
    QVERIFY(qAbs(PeriodToDays(unit, count) - days) < 1e-12);
}

void TestModel::unitLists_data()
{
    // '&' separates items. An unquoted blank also ends an item, but blanks next to '&' add no
    // empty item. Quotes keep blanks and '&' inside an item, and a delimiter at either end gives
    // an empty item there.
    QTest::addColumn<QString>("kinds"); // language text, "-" when the key is absent
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("built-in kinds") << "-"
                                    << QStringList{"Состояние", "Температура", "Разн.темпер.", "Давление", "Влажность",
                                                   "Напряжение", "Ток", "Расход", "Объем", "Пользовательский"};
    QTest::newRow("plain") << "a&b&c" << QStringList{"a", "b", "c"};
    QTest::newRow("blank ends an item") << "a b&c" << QStringList{"a", "b", "c"};
    QTest::newRow("quoted item") << "\"x y&z\"&w" << QStringList{"x y&z", "w"};
    QTest::newRow("delimiter at the end") << "a&" << QStringList{"a", ""};
    QTest::newRow("leading delimiter") << "&a" << QStringList{"", "a"};
    QTest::newRow("blanks around") << "a &  b" << QStringList{"a", "b"};
}

void TestModel::unitLists()
{
    QFETCH(QString, kinds);
    const QString lang = m_env.root() + QStringLiteral("lang/");
    QDir().mkpath(lang);
    // A row with "-" writes the section without the key, so the built-in kinds are used.
    writeIni(lang + QStringLiteral("Test.lng"),
             kinds == QLatin1String("-") ? QStringLiteral("[ZavTlac]\n")
                                         : QStringLiteral("[ZavTlac]\nMsgChanUnitsDescr=%1\n").arg(kinds));
    Globals::LangDir = lang;
    Globals::LanguageFileName = QStringLiteral("Test.lng");
    Globals::OpenLanguageFile();
    // QuantityKinds and UnitNames stay filled after the language file is switched back, which is
    // why the checks come after the restore below.
    TLDispatcher::LoadUnitLists();
    Globals::LangDir = m_env.root();
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();

    QTEST(QuantityKinds, "expected");
    // The built-in units: ten, the first and the last empty, С Cyrillic then C Latin.
    QCOMPARE(UnitNames, (QStringList{"", "°С", "°C", "Па", "%", "В", "А", "л/ч", "м3", ""}));
    QVERIFY(UnitNames[1] != UnitNames[2]);
}

void TestModel::quantityKindsOfOtherLanguages_data()
{
    // Eng is the interface language, with three kinds. Matching ignores case and surrounding
    // blanks. A name from another language file in the folder takes its index there, but only if
    // the interface list has that index; "Витрата" is fourth, so it gives -1.
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<int>("index");
    QTest::newRow("the interface's own") << "Pressure" << 2;
    QTest::newRow("case and blanks") << " temperature " << 1;
    QTest::newRow("stored under another language") << "Тиск" << 2;
    QTest::newRow("another language, first kind") << "Стан" << 0;
    QTest::newRow("past the interface's list") << "Витрата" << -1;
    QTest::newRow("no language has it") << "Скорость" << -1;
    QTest::newRow("empty") << "" << -1;
}

// A kind stored while the operator worked in another language keeps its
// place, and with it the channel's icon.
void TestModel::quantityKindsOfOtherLanguages()
{
    QFETCH(QString, quantity);
    QFETCH(int, index);
    const QString lang = m_env.root() + QStringLiteral("langs/");
    QDir().mkpath(lang);
    writeIni(lang + QStringLiteral("Eng.lng"),
             QStringLiteral("[ZavTlac]\nMsgChanUnitsDescr=State&Temperature&Pressure\n"));
    writeIni(lang + QStringLiteral("Ukr.lng"),
             QStringLiteral("[ZavTlac]\nMsgChanUnitsDescr=Стан&Температура&Тиск&Витрата\n"));
    Globals::LangDir = lang;
    Globals::LanguageFileName = QStringLiteral("Eng.lng");
    Globals::OpenLanguageFile();
    TLDispatcher::LoadUnitLists();
    const int found = TLDispatcher::QuantityKindIndex(quantity);
    // Computed before the language is restored, while the Eng and Ukr files are still the ones
    // loaded.
    const int image = TLChannel::ImageIndexFor(1, quantity);
    Globals::LangDir = m_env.root();
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();
    // Reloading after the restore puts the built-in lists back for tests that run later.
    TLDispatcher::LoadUnitLists();

    QCOMPARE(found, index);
    // Unknown kinds take the last group, as before.
    QCOMPARE(image, 7 + 3 * (index >= 0 ? index : 2));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"

// The parameter editor's operations against pymodbus slaves over TCP and over
// a pseudo-terminal whose port the RTU worker polls for another device:
// reading the checked groups, editing a register of each writable type and
// writing them (checked on the slave), a write failing part-way, Cancel and
// Continue, a silent device, the regulator query, closing with and without
// edits, and polling paused for exactly the read and the write.

#include "ComMapping.h"
#include "DbFixture.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ParamFixture.h"
#include "ProgramSetup.h"
#include "SmallDisk.h"
#include "TestEnv.h"

#include "Globals.h"
#include "IniFile.h"
#include "SaveFiles.h"
#include "device/DeviceLink.h"
#include "device/ParamCodec.h"
#include "device/ParamEditor.h"
#include "device/ParamFile.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ValItem.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/PollPause.h"
#include "poll/TModBusRTU_Thread.h"
#include "service/Regulator.h"
#include "storage/Database.h"

#include <QTimer>
#include <QtTest>

#include <bit>
#include <cerrno>
#include <memory>

using Words = QList<quint16>;
using namespace ParamFixture;

namespace {

// Drives ParamEditor end to end against two slaves that serve the same register map, one over TCP
// and one in RTU mode on the far end of a pseudo-terminal whose near end is mapped to the test COM
// port. initTestCase starts the database, the pty and both slaves once. Before each test, init
// resets each slave's map and request log, reloads the port slot and builds a fresh description,
// so writes made in one test never reach the next. Tests check results both on the registers and
// on the slave, through the slave's request log or through slaveWords. cleanup then requires that
// nothing still holds polling paused.
const QString Tcp = QStringLiteral("tcp");
const QString Rtu = QStringLiteral("rtu");

} // namespace

class ParamEditorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readEditWrite_data();
    void readEditWrite();
    void writeFailsOnTheThirdOfFive();
    void cancelThenContinue();
    void silentDevice();
    void regulatorState_data();
    void regulatorState();
    void closingUndoesEdits();
    void operationsRefusedWhileBusy();
    void pollingPausedOnlyForReadAndWrite();
    void parameterFiles();
    void fileValuesOutsideTheirType_data();
    void fileValuesOutsideTheirType();
    void parameterFileOnAFullDisk();
    void parameterFileOfAnotherType();

private:
    // Builds the link target for either transport, with the RTU target going through the shared
    // port slot. The silent unit is given a last value of 100 instead of 1000.
    DeviceLink::Target target(const QString &transport, int unit) const;
    // Any transport other than Tcp selects the RTU slave.
    ModbusPeer &peer(const QString &transport) { return transport == Tcp ? m_tcp : m_rtu; }
    // Returns the port slot that the RTU links and the polling worker share. m_run must already
    // exist when this is called.
    lCP *slot() { return &m_run->PortSlots[ComNumber]; }
    Words slaveWords(const QString &transport, int address, int count);

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    PtyPair m_pty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<DDevice> m_description;
    // Receives the editor's messages, so tests can compare the texts collected in shown.
    Boxes m_boxes;
};

void ParamEditorTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLocale::setDefault(QLocale::c());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    // The polled device's type comes from the description database.
    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    // The pty must be running before the RTU slave opens its far end. The settings file then maps
    // the test COM number to the pty's near end, which is what RTU links and the worker open.
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_tcp.startTcp(deviceMap()), qPrintable(m_tcp.errorString()));
    QVERIFY2(m_rtu.startRtu(deviceMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    QVERIFY(MapComPort(Globals::SettingsFile, ComNumber, m_pty.linkA()));
    m_run = std::make_unique<RunContext>();
}

void ParamEditorTest::cleanupTestCase()
{
    // The description is released before the run context, and the slaves are stopped before the
    // pty they use.
    m_description.reset();
    m_run.reset();
    DB().Close();
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

void ParamEditorTest::init()
{
    // Reinitialising the slot and reloading its settings keeps a port state left by the previous
    // test from carrying over.
    slot()->Init(ComNumber);
    slot()->LoadSettings(Globals::SettingsFile);
    // Restoring the map undoes every write a previous test made on the slaves.
    QVERIFY(m_tcp.updateMap(deviceMap()));
    QVERIFY(m_rtu.updateMap(deviceMap()));
    m_tcp.clearRequests();
    m_rtu.clearRequests();
    // Each test edits a fresh description, so every register's state starts from the fixture.
    m_description = fixtureDescription();
    QVERIFY(m_description);
    m_boxes.shown.clear();
}

void ParamEditorTest::cleanup()
{
    {
        // The slot's context is closed under the slot's own lock, because the worker and the links
        // also use this slot.
        std::lock_guard<std::mutex> guard(slot()->Lock);
        slot()->CloseContext();
    }
    // Every operation must give back its pause. A leftover holder or flag would keep polling
    // stopped for the rest of the run.
    QCOMPARE(PollPause::Holders(), 0);
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

DeviceLink::Target ParamEditorTest::target(const QString &transport, int unit) const
{
    return linkTarget(transport == Tcp, m_tcp.port(), &m_run->PortSlots[ComNumber], unit,
                      unit == SilentUnit ? 100 : 1000);
}

// What the slave holds, read by a link of its own.
Words ParamEditorTest::slaveWords(const QString &transport, int address, int count)
{
    // A link of its own keeps these checks off the editor's link. If the read fails, the empty
    // list makes the caller's comparison fail, and Release is not called.
    DeviceLink link(target(transport, EditedUnit));
    Words words(count, 0);
    if (link.ReadRegisters(address, count, words.data()) != IModbusLink::Result::Ok)
        return {};
    link.Release();
    return words;
}

void ParamEditorTest::readEditWrite_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << Tcp;
    QTest::newRow("rtu") << Rtu;
}

void ParamEditorTest::readEditWrite()
{
    QFETCH(QString, transport);
    DeviceLink link(target(transport, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    DDevice &d = *m_description;
    QList<std::pair<int, int>> progress;
    // Each progress report gives the number of registers done and the total.
    editor.OnProgress = [&](int done, int total) { progress << std::pair{done, total}; };

    // With no group checked, the read does nothing and the user is told through exactly one
    // message box.
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Nothing); // no group checked
    QCOMPARE(m_boxes.shown.size(), 1);
    editor.SetGroupChecked(0, true);
    editor.SetGroupChecked(1, true);
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Done);
    // The expected texts are in the order of specs() and use a point as separator.
    const QStringList shown{QStringLiteral("1234"), QStringLiteral("-12.3"), QStringLiteral("Вкл"), QStringLiteral("abc"),
                            QStringLiteral("-1234.56"), QStringLiteral("4294967295"), QStringLiteral("3.14"),
                            QStringLiteral("77")};
    for (int i = 0; i < specs().size(); ++i) {
        const Register *r = d.FindRegisterByRegId(specs()[i].address);
        QCOMPARE(r->State, int(Register::StateCurrent));
        QCOMPARE(ParamCodec::Format(*r, false, QLatin1Char('.')), shown[i]);
    }
    // Shared register 10 read once: 8 registers, 8 reads.
    const QList<ModbusPeerRequest> reads = peer(transport).requests();
    QCOMPARE(reads.size(), 8);
    // The last progress report must equal the full count.
    QCOMPARE(progress.last(), (std::pair{8, 8}));
    QCOMPARE(d.FindRegisterByRegId(60)->State, int(Register::StateNeverRead)); // unchecked group

    // One edit of each writable type; the read-only register refuses.
    using E = ParamEditor::Edit;
    // Each edit tests its type's edge: 65535 is the uint16 maximum, -3276,8 with a divider of 10
    // is -32768, 21474836.47 with a divider of 100 is 2147483647, and the list takes item index 0,
    // whose value is 0.
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(10), QStringLiteral("65535")), E::Taken);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(11), QStringLiteral("-3276,8")), E::Taken);
    QCOMPARE(editor.TakeListIndex(*d.FindRegisterByRegId(12), 0), E::Taken);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(20), QStringLiteral("Пуск")), E::Taken);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(30), QStringLiteral("21474836.47")), E::Taken);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(32), QStringLiteral("70000")), E::Taken);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(34), QStringLiteral("-21.5")), E::Taken);
    // Register 40 is read-only and refuses any text. The text 65536 is past the uint16 maximum and
    // leaves the earlier edit of register 10 in place, which is why seven edits remain.
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(40), QStringLiteral("1")), E::Refused);
    QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(10), QStringLiteral("65536")), E::Invalid);
    QCOMPARE(editor.EditedCount(), 7);
    QVERIFY(editor.CanApply(false));
    QVERIFY(!editor.CanApply(true));

    // Clearing the log leaves only the write's requests to check.
    peer(transport).clearRequests();
    QCOMPARE(editor.Write(), ParamEditor::Outcome::Done);
    // A complete write clears every edited mark.
    QCOMPARE(editor.EditedCount(), 0);
    // Description order, one function-6 write per register.
    QList<int> addresses;
    for (const ModbusPeerRequest &r : peer(transport).requests()) {
        QCOMPARE(r.function, 6);
        addresses << r.address;
    }
    // Values spanning several registers are written one word at a time: the string at 20 takes
    // eight writes and each 32-bit value takes two, for 17 writes in all.
    QCOMPARE(addresses, (QList<int>{10, 11, 12, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35}));

    // -3276,8 over a divider of 10 reaches the slave as raw 0x8000, and list index 0 reaches it as
    // 0.
    QCOMPARE(slaveWords(transport, 10, 3), (Words{0xFFFF, quint16(qint16(-32768)), 0}));
    QCOMPARE(slaveWords(transport, 20, 8), (Words{0xFFCF, 0xFFF3, 0xFFF1, 0xFFEA, 0, 0, 0, 0}));
    // pairWords lays out a 32-bit value like the codec test's pair helper: register 30 puts the
    // high word first, register 32 the low word first, and register 34 the low word first with its
    // bytes swapped.
    const auto [a0, a1] = ModbusMap::pairWords(2147483647u, false, false);
    QCOMPARE(slaveWords(transport, 30, 2), (Words{a0, a1}));
    const auto [b0, b1] = ModbusMap::pairWords(70000u, true, false);
    QCOMPARE(slaveWords(transport, 32, 2), (Words{b0, b1}));
    const auto [c0, c1] = ModbusMap::pairWords(std::bit_cast<quint32>(-21.5f), true, true);
    QCOMPARE(slaveWords(transport, 34, 2), (Words{c0, c1}));
    // The read-only register still holds the slave's own value.
    QCOMPARE(slaveWords(transport, 40, 1), (Words{77}));
    QVERIFY(editor.Close());
}

void ParamEditorTest::writeFailsOnTheThirdOfFive()
{
    DeviceLink link(target(Tcp, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    DDevice &d = *m_description;
    // Each of the registers 60 to 64 is given its own number as text.
    for (int a = 60; a <= 64; ++a)
        QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(a), QString::number(a)), ParamEditor::Edit::Taken);
    // The write fails at register 62, the editor stops there, and it shows the no-answer message.
    QCOMPARE(editor.Write(), ParamEditor::Outcome::Failed);
    QCOMPARE(m_boxes.shown.last(), QStringLiteral("Не удалось записать параметры. Прибор не отвечает"));
    const QList<int> states{d.FindRegisterByRegId(60)->State, d.FindRegisterByRegId(61)->State,
                            d.FindRegisterByRegId(62)->State, d.FindRegisterByRegId(63)->State,
                            d.FindRegisterByRegId(64)->State};
    // The two registers that were written no longer count as edited. The three from 62 onward keep
    // state 4 and remain edited, which is why EditedCount is 3.
    QCOMPARE(states, (QList<int>{1, 1, 4, 4, 4}));
    QCOMPARE(editor.EditedCount(), 3);
    QCOMPARE(slaveWords(Tcp, 60, 2), (Words{60, 61}));
    // Registers 63 and 64 were never sent, so the slave keeps its own values for them.
    QCOMPARE(slaveWords(Tcp, 63, 2), (Words{1, 1}));
    int tries62 = 0;
    for (const ModbusPeerRequest &r : m_tcp.requests())
        tries62 += r.address == 62 ? 1 : 0;
    // Address 62 was tried four times in all before the editor gave up.
    QCOMPARE(tries62, 4);
}

void ParamEditorTest::cancelThenContinue()
{
    DeviceLink link(target(Rtu, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    editor.SetGroupChecked(0, true);
    int passes = 0;
    // ProcessEvents runs between exchanges, so cancelling on its second call stops the read after
    // two requests.
    editor.ProcessEvents = [&] {
        if (++passes == 2)
            editor.Cancel(); // a click taken between two exchanges
    };
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Interrupted);
    // An interrupted read still gives back the polling pause.
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
    QCOMPARE(m_rtu.requests().size(), 2);
    QCOMPARE(m_description->FindRegisterByRegId(12)->State, int(Register::StateNeverRead));
    editor.ProcessEvents = nullptr;
    // ReadParameters resumes the interrupted read instead of starting over.
    QCOMPARE(editor.ReadParameters(), ParamEditor::Outcome::Done);
    QCOMPARE(m_rtu.requests().size(), 4); // the two left, not again the first two
    QCOMPARE(m_description->FindRegisterByRegId(20)->StringValue, QStringLiteral("abc"));
}

void ParamEditorTest::silentDevice()
{
    DeviceLink link(target(Rtu, SilentUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    editor.SetGroupChecked(0, true);
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Failed);
    QCOMPARE(m_boxes.shown.last(), QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
    // The slave logs every request addressed to the silent unit, and QTRY waits until that log
    // reaches four.
    QTRY_COMPARE_WITH_TIMEOUT(m_rtu.requests().size(), 4, BoundMs);
    // The failed read also gives back the pause.
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

void ParamEditorTest::regulatorState_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("buttons");
    // The rows at 0, 1, 50 and 51 pin the edges: 0 offers only Start, 1 to 50 offer only Stop, and
    // 51 offers neither.
    QTest::newRow("stopped") << 0 << int(Regulator::Buttons::StartOnly);
    QTest::newRow("running 1") << 1 << int(Regulator::Buttons::StopOnly);
    QTest::newRow("running 50") << 50 << int(Regulator::Buttons::StopOnly);
    QTest::newRow("51") << 51 << int(Regulator::Buttons::None);
}

void ParamEditorTest::regulatorState()
{
    QFETCH(int, status);
    QFETCH(int, buttons);
    ModbusMap map = deviceMap();
    // Only the RTU slave is given the status, because it is the one this test reads.
    map.setRegister(EditedUnit, ControlRegister, quint16(status));
    QVERIFY(m_rtu.updateMap(map));
    DeviceLink link(target(Rtu, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    // Setting 0xFFFF beforehand shows that the call writes the value it read, even when that value
    // is 0.
    quint16 got = 0xFFFF;
    QVERIFY(editor.ReadRegulatorState(got));
    QCOMPARE(int(got), status);
    QCOMPARE(int(Regulator::ButtonsFor(got)), buttons);
}

void ParamEditorTest::closingUndoesEdits()
{
    DDevice &d = *m_description;
    {
        DeviceLink link(target(Rtu, EditedUnit));
        ParamEditor editor(d, &link, &m_boxes);
        editor.SetGroupChecked(1, true);
        QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Done);
        QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(30), QStringLiteral("1")), ParamEditor::Edit::Taken);
        QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(34), QStringLiteral("9.25")), ParamEditor::Edit::Taken);
        QCOMPARE(editor.TakeText(*d.FindRegisterByRegId(60), QStringLiteral("9")), ParamEditor::Edit::Taken);
        // KeepPortOpen keeps the port open after the link's read, so the test can see Close
        // release it.
        slot()->KeepPortOpen = 1;
        quint16 w = 0;
        QCOMPARE(link.ReadRegisters(10, 1, &w), IModbusLink::Result::Ok);
        QCOMPARE(int(slot()->Opened), 1);
        QVERIFY(editor.Close());
        QCOMPARE(int(slot()->Opened), 0); // the port is released
        slot()->KeepPortOpen = 0;
    }
    // Close restores each edited register to what was last read from the device: registers 30 and
    // 34 get back their read values and their current state.
    QCOMPARE(d.FindRegisterByRegId(30)->State, int(Register::StateCurrent));
    QCOMPARE(d.FindRegisterByRegId(30)->Int32Value, qint32(-123456));
    QCOMPARE(d.FindRegisterByRegId(34)->FloatValue, 3.14f);
    QCOMPARE(d.FindRegisterByRegId(60)->State, int(Register::StateNeverRead)); // never confirmed
    QCOMPARE(d.CountEditedRegisters(), 0);

    // A second editor on the same description: what was read then counts.
    DeviceLink link(target(Rtu, EditedUnit));
    ParamEditor again(d, &link, &m_boxes);
    // The second editor works from the values the first editor read, so Close undoes its edit of
    // register 32 back to 4294967295.
    QCOMPARE(again.TakeText(*d.FindRegisterByRegId(32), QStringLiteral("5")), ParamEditor::Edit::Taken);
    QVERIFY(again.Close());
    QCOMPARE(d.FindRegisterByRegId(32)->UInt32Value, 4294967295u);
    // Nothing edited: closing changes nothing.
    ParamEditor third(d, &link, &m_boxes);
    QVERIFY(third.Close());
    QCOMPARE(d.FindRegisterByRegId(32)->State, int(Register::StateCurrent));
}

void ParamEditorTest::operationsRefusedWhileBusy()
{
    DeviceLink link(target(Tcp, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    editor.SetGroupChecked(0, true);
    QList<ParamEditor::Outcome> nested;
    bool closed = true;
    ParamEditor::Edit typed = ParamEditor::Edit::Taken;
    // During the read's first exchange, every other operation is tried once. The guard on nested
    // stops later exchanges from trying them again.
    editor.ProcessEvents = [&] {
        if (!nested.isEmpty())
            return;
        nested << editor.StartRead() << editor.ReadParameters() << editor.Write();
        closed = editor.Close();
        typed = editor.TakeText(*m_description->FindRegisterByRegId(10), QStringLiteral("1"));
        // Polling stays paused while the read runs.
        QCOMPARE(int(Globals::PollPauseFlag.load()), 1);
    };
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Done);
    // StartRead, ReadParameters and Write are each refused, Close declines and typing is refused,
    // yet the outer read still completes.
    QCOMPARE(nested, (QList<ParamEditor::Outcome>(3, ParamEditor::Outcome::Refused)));
    QVERIFY(!closed);
    QCOMPARE(typed, ParamEditor::Edit::Refused);
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

void ParamEditorTest::pollingPausedOnlyForReadAndWrite()
{
    // Another device on the same port, polled by the RTU worker all along.
    TLDomain domain(1, QStringLiteral("Цех"), QString(), 0);
    TreeNode tree;
    auto polled = std::make_unique<TLDevice>(9001, DemoType, quint16(PolledUnit), QStringLiteral("COM%1").arg(ComNumber),
                                             &domain);
    polled->PERIOD_REQUEST = 3600;
    polled->WaitInterval = 1000;
    polled->Slot = slot();
    polled->SetNode(tree.AddChild(QStringLiteral("Опрос")));
    for (const auto &channel : polled->Channels) {
        channel->SetNode(polled->GetNode()->AddChild(channel->NAME));
        channel->SetSaveToDb(false);
    }
    TModBusRTU_Thread worker(*m_run);
    int handbacks = 0;
    // Counting each poll the worker hands back lets the test tell when polling has run.
    worker.SetHandbackObserver([&](const PollOutcome &) { ++handbacks; });
    m_run->SetPollingOn(true);
    worker.start();
    QTimer poller;
    poller.setInterval(5);
    // Every 5 ms the timer has the device queue a poll whenever it can take one, so the worker has
    // polls to run throughout the test.
    connect(&poller, &QTimer::timeout, this, [&] {
        if (polled->CanRequest())
            polled->QueueRtuRequest();
    });
    poller.start();
    // Three polls are required before the editor starts, to show that polling works at all.
    QTRY_VERIFY_WITH_TIMEOUT(handbacks >= 3, BoundMs);

    DeviceLink link(target(Rtu, EditedUnit));
    ParamEditor editor(*m_description, &link, &m_boxes);
    // Running the event loop between the editor's exchanges keeps the timer queuing polls, and
    // those polls must still not come between the exchanges.
    editor.ProcessEvents = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    editor.SetGroupChecked(0, true);
    QCOMPARE(editor.StartRead(), ParamEditor::Outcome::Done);
    QTest::qWait(100); // polling goes on between the operations
    QCOMPARE(editor.TakeText(*m_description->FindRegisterByRegId(10), QStringLiteral("4321")), ParamEditor::Edit::Taken);
    QCOMPARE(editor.TakeText(*m_description->FindRegisterByRegId(20), QStringLiteral("xyz")), ParamEditor::Edit::Taken);
    // The write covers register 10 and the eight registers of string 20, which makes nine
    // requests.
    QCOMPARE(editor.Write(), ParamEditor::Outcome::Done);
    const int before = handbacks;
    // Three more polls after the write show that the pause was given back.
    QTRY_VERIFY_WITH_TIMEOUT(handbacks >= before + 3, BoundMs);
    poller.stop();
    QVERIFY(worker.stopAndWait(BoundMs));
    // Polls still queued when the worker stopped are dropped before the editor closes.
    m_run->RtuRing.clear();
    QVERIFY(editor.Close());

    // The slave's log: the read's 4 requests in a row, polls after them, the
    // write's 9 requests in a row, polls after them.
    QList<int> runs; // lengths of the runs of edited-unit requests
    int polls = 0;
    bool inRun = false;
    // Requests to the edited unit that come one after another form a run. Any other request counts
    // as a poll and ends the run.
    for (const ModbusPeerRequest &r : m_rtu.requests()) {
        if (r.unit == EditedUnit) {
            if (!inRun)
                runs << 0;
            ++runs.last();
            inRun = true;
        } else {
            ++polls;
            inRun = false;
        }
    }
    // There must be exactly two runs, the read's 4 requests and the write's 9, so no poll came
    // between the editor's exchanges.
    QCOMPARE(runs, (QList<int>{4, 9}));
    // At least three polls came before the operations and three after them.
    QVERIFY(polls >= 6);
    QCOMPARE(slaveWords(Rtu, 20, 3), (Words{'x', 'y', 'z'}));
}

// Saving skips what holds no value and what is read-only; loading marks what
// changes or held no device value, checks the groups the file names, and
// round-trips Cyrillic keys with "/", "." and "," floats.
void ParamEditorTest::parameterFiles()
{
    DDevice &d = *m_description;
    // A key containing a slash checks that such keys survive the round trip through the file.
    Register *u16 = d.FindRegisterByRegId(10);
    u16->SetDescription(QStringLiteral("Ток/напряжение"));
    const quint16 w10 = 1234, w11 = 0xFF85, w40 = 77;
    const Words w34 = [] {
        const auto [a, b] = ModbusMap::pairWords(std::bit_cast<quint32>(3.14f), true, true);
        return Words{a, b};
    }();
    const auto [u0, u1] = ModbusMap::pairWords(4294967295u, true, false);
    const quint16 w32[2] = {u0, u1};
    // Decoding fills the registers as if they had been read: 10 as 1234, 11 as raw 0xFF85, 32 as
    // its maximum, 34 as 3.14 and 40 as 77.
    QVERIFY(ParamCodec::Decode(*u16, &w10));
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(11), &w11));
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(32), w32));
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(34), w34.constData()));
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(40), &w40)); // read-only
    // Register 12 holds the value 5, but its description cannot serve as a key, so it is left out
    // of the file.
    Register *bad = d.FindRegisterByRegId(12);
    bad->SetDescription(QStringLiteral("a=b")); // cannot be a key
    bad->SetValue(5);
    // Register 20 is edited rather than read, and it is still saved.
    QCOMPARE(ParamCodec::TakeText(*d.FindRegisterByRegId(20), QStringLiteral("Пуск")), ParamCodec::Parsed::Ok);

    const QString path = m_env.root() + QStringLiteral("params.ini");
    QFile::remove(path);
    {
        QFile stale(path); // saving replaces what was there
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("[9]\nold=1\n");
    }
    // Groups 0 and 1 are saved, and group 2 is not.
    QVERIFY(ParamFile::Save(path, d, {true, true, false}));
    IniFile saved(path);
    // The stale section 9 is gone, so the file was replaced rather than merged.
    QCOMPARE(saved.readSections(), (QStringList{QStringLiteral("Info"), QStringLiteral("0"), QStringLiteral("1")}));
    QCOMPARE(saved.readString(QStringLiteral("Info"), QStringLiteral("ID")), d.GetIdText());
    QCOMPARE(saved.readSection(QStringLiteral("0")),
             (QStringList{QStringLiteral("Ток/напряжение"), QStringLiteral("Параметр 11"), QStringLiteral("Параметр 20")}));
    // 30 never read, 40 read-only: not saved; 10 in both groups: in both.
    QCOMPARE(saved.readSection(QStringLiteral("1")),
             (QStringList{QStringLiteral("Параметр 32"), QStringLiteral("Параметр 34"), QStringLiteral("Ток/напряжение")}));
    // Each the number its register holds: a signed one with its sign, an
    // unsigned one never negative.
    QCOMPARE(saved.readString(QStringLiteral("0"), QStringLiteral("Параметр 11")), QStringLiteral("-123"));
    QCOMPARE(saved.readString(QStringLiteral("1"), QStringLiteral("Параметр 32")), QStringLiteral("4294967295"));
    // The file holds raw numbers rather than shown ones: register 11 shows -12.3 with its divider
    // but is saved as -123, while the float is saved as 3.14.
    QCOMPARE(saved.readString(QStringLiteral("1"), QStringLiteral("Параметр 34")), QStringLiteral("3.14"));

    // A fresh description of the same type: 10 read with the same value, the
    // rest never read; the file also names group 2, with no key of it.
    m_description = fixtureDescription();
    DDevice &e = *m_description;
    e.FindRegisterByRegId(10)->SetDescription(QStringLiteral("Ток/напряжение"));
    // Register 10 is decoded with the same 1234, so the value loaded from the file equals it.
    QVERIFY(ParamCodec::Decode(*e.FindRegisterByRegId(10), &w10));
    {
        IniFile ini(path);
        // A float written with a comma must also load.
        ini.writeString(QStringLiteral("1"), QStringLiteral("Параметр 34"), QStringLiteral("-2,5"));
        ini.writeString(QStringLiteral("1"), QStringLiteral("Параметр 40"), QStringLiteral("5"));  // read-only
        ini.writeString(QStringLiteral("1"), QStringLiteral("Параметр 30"), QStringLiteral("x1")); // no number
        ini.writeString(QStringLiteral("2"), QStringLiteral("нет такого"), QStringLiteral("1"));
        QVERIFY(ini.flush());
    }
    const ParamFile::LoadResult r = ParamFile::Load(path, e);
    // A refused line does not stop the load.
    QCOMPARE(r.status, ParamFile::LoadResult::Status::Loaded);
    // Group 2 appears in the file, even though none of its keys is known, and is reported.
    QCOMPARE(r.groupsInFile, (std::vector<int>{0, 1, 2}));
    QCOMPARE(e.FindRegisterByRegId(10)->State, int(Register::StateCurrent)); // equal to what was read
    QCOMPARE(e.FindRegisterByRegId(11)->State, int(Register::StateEdited));
    QCOMPARE(e.FindRegisterByRegId(11)->Value, 0xFF85);
    QCOMPARE(e.FindRegisterByRegId(20)->StringValue, QStringLiteral("Пуск"));
    QCOMPARE(e.FindRegisterByRegId(32)->UInt32Value, 4294967295u);
    QCOMPARE(e.FindRegisterByRegId(34)->FloatValue, -2.5f);
    QCOMPARE(e.FindRegisterByRegId(30)->State, int(Register::StateNeverRead));
    QCOMPARE(e.FindRegisterByRegId(40)->State, int(Register::StateNeverRead));
    // Registers 11, 20, 32 and 34 become edited, while 10 matches what was read and stays current.
    QCOMPARE(r.edited, 4);
    QCOMPARE(r.edited, e.CountEditedRegisters());
    // "x1" is no number: named, not loaded.
    QCOMPARE(int(r.refused.size()), 1);
    QCOMPARE(r.refused.front().key, QStringLiteral("Параметр 30"));
    QCOMPARE(r.refused.front().group, 1);
}

void ParamEditorTest::fileValuesOutsideTheirType_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<qint64>("value"); // loaded: the register's value (16-bit: raw)
    QTest::newRow("unsigned 16: -5") << 10 << "-5" << false << qint64(0);
    QTest::newRow("unsigned 16: 65535") << 10 << "65535" << true << qint64(65535);
    QTest::newRow("unsigned 16: 65536") << 10 << "65536" << false << qint64(0);
    QTest::newRow("unsigned 16: a word") << 10 << "ten" << false << qint64(0);
    // Earlier files held a signed register's raw word: one value each.
    QTest::newRow("signed 16: 65535, the raw word of -1") << 11 << "65535" << true << qint64(65535);
    QTest::newRow("signed 16: 32768, the raw word of -32768") << 11 << "32768" << true << qint64(0x8000);
    QTest::newRow("signed 16: 65536") << 11 << "65536" << false << qint64(0);
    QTest::newRow("signed 16: -32769") << 11 << "-32769" << false << qint64(0);
    QTest::newRow("signed 16: -32768") << 11 << "-32768" << true << qint64(0x8000);
    // -5 in a signed 16-bit register is stored as its raw word 65531.
    QTest::newRow("signed 16: -5") << 11 << "-5" << true << qint64(65531);
    QTest::newRow("list: -1") << 12 << "-1" << false << qint64(0);
    QTest::newRow("list: 5") << 12 << "5" << true << qint64(5);
    QTest::newRow("signed 32: 2147483648") << 30 << "2147483648" << false << qint64(0);
    QTest::newRow("signed 32: -2147483648") << 30 << "-2147483648" << true << qint64(-2147483648LL);
    // Earlier files held a value above 2147483647 as the negative number of
    // the same bits.
    QTest::newRow("unsigned 32: -1, the earlier form of 4294967295") << 32 << "-1" << true << qint64(4294967295LL);
    // -2147483649 fits neither the signed nor the earlier negative form, so it is refused.
    QTest::newRow("unsigned 32: -2147483649") << 32 << "-2147483649" << false << qint64(0);
    QTest::newRow("unsigned 32: 4294967295") << 32 << "4294967295" << true << qint64(4294967295LL);
    QTest::newRow("unsigned 32: 4294967296") << 32 << "4294967296" << false << qint64(0);
    QTest::newRow("float: 1e39") << 34 << "1e39" << false << qint64(0);
    QTest::newRow("float: nan") << 34 << "nan" << false << qint64(0);
    QTest::newRow("string: longer than its registers") << 20 << "123456789" << false << qint64(0);
}

// A file value its register cannot hold is refused and named, never
// wrapped into the register's range (-5 is not 65531 in an unsigned
// register, 65535 not -1 in a signed one): the register stays as it was.
void ParamEditorTest::fileValuesOutsideTheirType()
{
    QFETCH(int, address);
    QFETCH(QString, text);
    QFETCH(bool, loaded);
    QFETCH(qint64, value);
    DDevice &d = *m_description;
    const QString path = m_env.root() + QStringLiteral("range.ini");
    QFile::remove(path);
    const QString key = QStringLiteral("Параметр %1").arg(address);
    // The rows use only registers 10 to 34: addresses below 30 go in group 0 and the rest in group
    // 1, matching the sections that parameterFiles saves.
    const QString group = address < 30 ? QStringLiteral("0") : QStringLiteral("1");
    {
        IniFile ini(path);
        // The file names the description's own ID, so it loads as the same type.
        ini.writeString(QStringLiteral("Info"), QStringLiteral("ID"), d.GetIdText());
        ini.writeString(group, key, text);
        QVERIFY(ini.flush());
    }
    const ParamFile::LoadResult r = ParamFile::Load(path, d);
    QCOMPARE(r.status, ParamFile::LoadResult::Status::Loaded);
    const Register &reg = *d.FindRegisterByRegId(address);
    // A loaded value marks the register edited, and a refused one leaves it never read.
    QCOMPARE(reg.State, int(loaded ? Register::StateEdited : Register::StateNeverRead));
    QCOMPARE(d.CountEditedRegisters(), loaded ? 1 : 0);
    QCOMPARE(int(r.refused.size()), loaded ? 0 : 1);
    if (!loaded) {
        QCOMPARE(r.refused.front().key, key);
        QCOMPARE(r.refused.front().text, text);
        // The refusal carries the key, the text and a non-empty reason.
        QVERIFY(!r.refused.front().reason.isEmpty());
        return;
    }
    // 32-bit values are compared in their own fields, while 16-bit and list registers are compared
    // as the raw word in Value.
    switch (reg.StoredType) {
    case Register::TypeInt32:
        QCOMPARE(qint64(reg.Int32Value), value);
        break;
    case Register::TypeUInt32:
        QCOMPARE(qint64(reg.UInt32Value), value);
        break;
    default:
        QCOMPARE(qint64(reg.Value), value);
        break;
    }
}

// A save that the disk cannot take leaves the file as it was, whole, and
// says the system's reason; no part of the new one is left beside it.
void ParamEditorTest::parameterFileOnAFullDisk()
{
    // The test mounts a 256 KiB disk and is skipped when none can be mounted.
    SmallDisk disk(256 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.error()));
    DDevice &d = *m_description;
    const quint16 w10 = 1234;
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(10), &w10));
    const QString path = disk.path() + QStringLiteral("params.ini");
    // A first save of group 0 alone produces a file that the later failed save must leave intact.
    QVERIFY(ParamFile::Save(path, d, {true, false, false}));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();
    QVERIFY(before.contains("1234"));

    // The disk is filled, and register 11 is then given a new value so that the next save would
    // differ from the file on disk.
    QVERIFY(disk.fillUpTo(0));
    const quint16 w11 = 7;
    QVERIFY(ParamCodec::Decode(*d.FindRegisterByRegId(11), &w11));
    QString error;
    QVERIFY(!ParamFile::Save(path, d, {true, true, false}, &error));
    // The error must be the shown form of the system's no-space reason.
    QCOMPARE(error, SaveFiles::ShownReason(SaveFiles::SystemReason(ENOSPC)));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), before);
    saved.close();
    // No temporary or partial file is left beside the old one.
    QCOMPARE(disk.files(), QStringList{QStringLiteral("params.ini")});

    // Room again: the save goes through.
    QVERIFY(disk.makeRoom());
    QVERIFY(ParamFile::Save(path, d, {true, true, false}, &error));
    IniFile now(path);
    // The retried save carries register 11's new value.
    QCOMPARE(now.readString(QStringLiteral("0"), QStringLiteral("Параметр 11")), QStringLiteral("7"));
}

void ParamEditorTest::parameterFileOfAnotherType()
{
    const QString path = m_env.root() + QStringLiteral("other.ini");
    {
        IniFile ini(path);
        // This ID makes the file one of another type, which Load reports as WrongType.
        ini.writeString(QStringLiteral("Info"), QStringLiteral("ID"), QStringLiteral("999"));
        ini.writeString(QStringLiteral("0"), QStringLiteral("Параметр 11"), QStringLiteral("3"));
        QVERIFY(ini.flush());
    }
    const ParamFile::LoadResult r = ParamFile::Load(path, *m_description);
    QCOMPARE(r.status, ParamFile::LoadResult::Status::WrongType);
    // A file of the wrong type loads nothing and leaves every register unchanged.
    QCOMPARE(m_description->FindRegisterByRegId(11)->State, int(Register::StateNeverRead));
    QCOMPARE(m_description->CountEditedRegisters(), 0);
    // A missing file is reported as Unreadable.
    QCOMPARE(ParamFile::Load(m_env.root() + QStringLiteral("missing.ini"), *m_description).status,
             ParamFile::LoadResult::Status::Unreadable);
}

QTEST_MAIN(ParamEditorTest)
#include "tst_parameditor.moc"

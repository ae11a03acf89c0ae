// The device tools against a slave whose replies are slow or wrong on purpose
// (tests/peers/faulty_slave.py), over TCP and over a pseudo-terminal: the
// parameter editor's read and write and the add-device identification end
// within their deadlines with a clear failure, and take nothing from a reply
// that another unit sent, that drips in a byte every 450 ms or that echoes
// another value than the one written.

#include "ComMapping.h"
#include "ModbusPeer.h"
#include "ParamFixture.h"
#include "ProgramSetup.h"
#include "PtyPair.h"
#include "TestEnv.h"

#include "AppLog.h"
#include "Globals.h"
#include "LogMark.h"
#include "device/DeviceLink.h"
#include "device/ParamEditor.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/lCP.h"
#include "poll/PollPause.h"
#include "service/DeviceIdentify.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace ParamFixture;

namespace {

const QString Tcp = QStringLiteral("tcp");
const QString Rtu = QStringLiteral("rtu");

// Units of the faulty slave: register n holds n.
constexpr int GoodUnit = 1;
constexpr int OtherUnitReply = 2; // the reply names unit 3
constexpr int OtherValueEcho = 7; // a write's echo carries the value + 1
constexpr int DrippingUnit = 10;  // a correct reply, one byte every 450 ms
constexpr int RepeatingUnit = 15; // TCP: a correct reply, and again 100 ms later

constexpr int FaultyComNumber = 9;
constexpr int WaitMs = 300;
// Long enough for the first bytes of a dripping reply to come in.
constexpr int DripWaitMs = 700;
constexpr int EditorTries = 4;
// Reconnecting, the port's reopening and a loaded machine on top of the
// deadlines; a dripping reply alone would take several seconds a try.
constexpr int SlackMs = 1500;

// The rows of the editor's read and write; a write also meets an echo of
// another value than the one written.
void addEditorRows(bool write)
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("why"); // in the link's last error
    for (const QString &t : {Tcp, Rtu}) {
        QTest::addRow("%s: correct", qPrintable(t)) << t << GoodUnit << WaitMs << true << QString();
        QTest::addRow("%s: reply of another unit", qPrintable(t))
            << t << OtherUnitReply << WaitMs << false << (t == Tcp ? "unit id 3 in the reply" : "slave 3 in the reply");
        if (write)
            QTest::addRow("%s: echo of another value", qPrintable(t))
                << t << OtherValueEcho << WaitMs << false << "does not echo the request";
        // On the serial line the next tries wait for the dripping reply to
        // end, and give up within their bound without sending.
        QTest::addRow("%s: dripping reply", qPrintable(t))
            << t << DrippingUnit << DripWaitMs << false
            << (t == Tcp ? "reply not complete within" : "did not fall quiet");
    }
}

// The requests a failing row's tries put on the line: each try's, but on the
// serial line none into a reply that still drips in.
int triesSent(const QString &transport, int unit, int tries)
{
    return transport == Rtu && unit == DrippingUnit ? 1 : tries;
}

const QString ReadFailed = QStringLiteral("Не удалось считать параметры. Прибор не отвечает");
const QString WriteFailed = QStringLiteral("Не удалось записать параметры. Прибор не отвечает");

} // namespace

class ToolFaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void editorRead_data();
    void editorRead();
    void editorWrite_data();
    void editorWrite();
    void identification_data();
    void identification();
    void repeatedReplyReadAwayOnAKeptConnection();

private:
    DeviceLink::Target target(const QString &transport, int unit, int waitMs = WaitMs) const;
    ModbusPeer &peer(const QString &transport) { return transport == Tcp ? m_tcp : m_rtu; }
    lCP *slot() { return &m_run->PortSlots[FaultyComNumber]; }
    int requestsOf(const QString &transport, int unit, int function);

    TestEnv m_env;
    PtyPair m_pty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<DDevice> m_description;
    Boxes m_boxes;
};

void ToolFaultsTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_tcp.startFaultyTcp(), qPrintable(m_tcp.errorString()));
    QVERIFY2(m_rtu.startFaultyRtu(m_pty.linkB()), qPrintable(m_rtu.errorString()));
    QVERIFY(MapComPort(Globals::SettingsFile, FaultyComNumber, m_pty.linkA()));
    m_run = std::make_unique<RunContext>();
}

void ToolFaultsTest::cleanupTestCase()
{
    m_description.reset();
    m_run.reset();
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

void ToolFaultsTest::init()
{
    slot()->Init(FaultyComNumber);
    slot()->LoadSettings(Globals::SettingsFile);
    m_tcp.clearRequests();
    m_rtu.clearRequests();
    m_description = fixtureDescription();
    QVERIFY(m_description);
    m_boxes.shown.clear();
}

void ToolFaultsTest::cleanup()
{
    {
        std::lock_guard<std::mutex> guard(slot()->Lock);
        slot()->CloseContext();
    }
    QCOMPARE(PollPause::Holders(), 0);
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

DeviceLink::Target ToolFaultsTest::target(const QString &transport, int unit, int waitMs) const
{
    return linkTarget(transport == Tcp, m_tcp.port(), &m_run->PortSlots[FaultyComNumber], unit, waitMs);
}

int ToolFaultsTest::requestsOf(const QString &transport, int unit, int function)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer(transport).requests())
        n += r.unit == unit && r.function == function;
    return n;
}

void ToolFaultsTest::editorRead_data()
{
    addEditorRows(false);
}

// Group 0 holds registers 10, 11, 12 and a string at 20..27.
void ToolFaultsTest::editorRead()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(int, waitMs);
    QFETCH(bool, taken);
    QFETCH(QString, why);
    DeviceLink link(target(transport, unit, waitMs));
    ParamEditor editor(*m_description, &link, &m_boxes);
    editor.SetGroupChecked(0, true);
    QElapsedTimer clock;
    clock.start();
    const ParamEditor::Outcome outcome = editor.StartRead();
    const qint64 took = clock.elapsed();
    const Register *first = m_description->FindRegisterByRegId(10);
    if (taken) {
        QCOMPARE(outcome, ParamEditor::Outcome::Done);
        QCOMPARE(first->Value, 10);
        QCOMPARE(m_description->FindRegisterByRegId(11)->Value, 11);
        QVERIFY(m_boxes.shown.isEmpty());
        return;
    }
    QCOMPARE(outcome, ParamEditor::Outcome::Failed);
    QCOMPARE(m_boxes.shown, QStringList{ReadFailed});
    // Nothing of the wrong reply is stored; every try was made.
    QCOMPARE(first->State, int(Register::StateNeverRead));
    QCOMPARE(first->Value, 0);
    QCOMPARE(requestsOf(transport, unit, 3), triesSent(transport, unit, EditorTries));
    QVERIFY2(took < EditorTries * waitMs + SlackMs, qPrintable(QString::number(took)));
    QVERIFY2(link.LastError().contains(why), qPrintable(link.LastError()));
}

void ToolFaultsTest::editorWrite_data()
{
    addEditorRows(true);
}

void ToolFaultsTest::editorWrite()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(int, waitMs);
    QFETCH(bool, taken);
    QFETCH(QString, why);
    DeviceLink link(target(transport, unit, waitMs));
    ParamEditor editor(*m_description, &link, &m_boxes);
    Register *reg = m_description->FindRegisterByRegId(10);
    QCOMPARE(editor.TakeText(*reg, QStringLiteral("4321")), ParamEditor::Edit::Taken);
    QElapsedTimer clock;
    clock.start();
    const ParamEditor::Outcome outcome = editor.Write();
    const qint64 took = clock.elapsed();
    const QList<ModbusPeerRequest> writes = peer(transport).requests();
    QVERIFY(!writes.isEmpty());
    QCOMPARE(writes.first().address, 10);
    QCOMPARE(writes.first().values, (QList<int>{4321}));
    if (taken) {
        QCOMPARE(outcome, ParamEditor::Outcome::Done);
        QCOMPARE(reg->State, int(Register::StateCurrent));
        QCOMPARE(editor.EditedCount(), 0);
        return;
    }
    QCOMPARE(outcome, ParamEditor::Outcome::Failed);
    QCOMPARE(m_boxes.shown, QStringList{WriteFailed});
    // Not taken for written: the edit waits for the next write.
    QCOMPARE(reg->State, int(Register::StateEdited));
    QCOMPARE(editor.EditedCount(), 1);
    QCOMPARE(requestsOf(transport, unit, 6), triesSent(transport, unit, EditorTries));
    QVERIFY2(took < EditorTries * waitMs + SlackMs, qPrintable(QString::number(took)));
    QVERIFY2(link.LastError().contains(why), qPrintable(link.LastError()));
}

void ToolFaultsTest::identification_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("result");
    for (const QString &t : {Tcp, Rtu}) {
        QTest::addRow("%s: correct", qPrintable(t)) << t << GoodUnit << int(DeviceIdentify::Result::Found);
        QTest::addRow("%s: reply of another unit", qPrintable(t))
            << t << OtherUnitReply << int(DeviceIdentify::Result::NoAnswer);
        QTest::addRow("%s: dripping reply", qPrintable(t))
            << t << DrippingUnit << int(DeviceIdentify::Result::NoAnswer);
    }
}

// Four tries of 50 ms each for the whole exchange; register 0 holds 0.
void ToolFaultsTest::identification()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(int, result);
    QElapsedTimer clock;
    clock.start();
    const DeviceIdentify::Outcome outcome =
        transport == Tcp ? DeviceIdentify::OverTcp(QStringLiteral("127.0.0.1"), QString::number(m_tcp.port()), unit)
                         : DeviceIdentify::OverRtu(*slot(), Globals::SettingsFile, unit);
    const qint64 took = clock.elapsed();
    QCOMPARE(int(outcome.result), result);
    if (outcome.result == DeviceIdentify::Result::Found) {
        QCOMPARE(outcome.typeId, quint16(0));
        return;
    }
    QVERIFY(!outcome.why.isEmpty());
    QCOMPARE(requestsOf(transport, unit, 3), DeviceIdentify::Tries);
    QVERIFY2(took < DeviceIdentify::Tries * DeviceIdentify::AnswerWaitMs + SlackMs, qPrintable(QString::number(took)));
    // The port is left closed for the next user.
    QVERIFY(!slot()->Context);
}

// A slave sends each reply twice, the second 100 ms after the first. The
// tools keep their TCP connection between exchanges: the copy waits there
// when the next request goes out, and is read away and logged, never taken
// for the next answer.
void ToolFaultsTest::repeatedReplyReadAwayOnAKeptConnection()
{
    Globals::LogEventsFlag = 1;
    AppLog::Open();
    const LogMark log;
    DeviceLink link(target(Tcp, RepeatingUnit, WaitMs));
    quint16 first[4] = {};
    QCOMPARE(link.ReadRegisters(100, 4, first, 1), IModbusLink::Result::Ok);
    QCOMPARE(first[3], quint16(103));
    QTest::qWait(250); // the copy is in
    quint16 second[2] = {};
    QCOMPARE(link.ReadRegisters(110, 2, second, 1), IModbusLink::Result::Ok);
    QCOMPARE(second[0], quint16(110));
    QCOMPARE(second[1], quint16(111));
    link.Release();
    QVERIFY2(log.count(QStringLiteral("read away and not taken as an answer: 17 bytes that waited before the "
                                      "request")) == 1,
             qPrintable(log.text()));
    QCOMPARE(requestsOf(Tcp, RepeatingUnit, 3), 2);
}

QTEST_MAIN(ToolFaultsTest)
#include "tst_toolfaults.moc"

// The manual regulator of the main window against a Modbus RTU slave on a
// pseudo-terminal: the status decides the buttons, failed reads are retried
// and then given up, start and stop write the control register, all of it
// shares the port with the RTU worker while polling runs, and SIGTERM at any
// step ends the program without a question.

#include "DatabaseSettings.h"
#include "AdminKit.h"
#include "DescriptionSeed.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ShutdownSignals.h"
#include "admin/ExitController.h"
#include "admin/RegulatorController.h"
#include "admin/TFormStepStart.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>

using namespace TreeKit;

namespace {

// The COM number that init maps to link A of the pseudo-terminal; every device inserted by
// addComDevice uses it.
constexpr int ComNumber = 7;
// Device ids 10 to 14 go with units 1 to 5 in order; each id is also the device's tree order.
constexpr int TwoCodeDevice = 10;
constexpr int StepDevice = 11;
constexpr int SilentDevice = 12;
constexpr int FourStepDevice = 13;
constexpr int FromOneDevice = 14;
// The silent unit (3) never answers, for the retry and unanswered-write cases.
constexpr int TwoCodeUnit = 1;
constexpr int StepUnit = 2;
constexpr int SilentUnit = 3;
constexpr int FourStepUnit = 4;
constexpr int FromOneUnit = 5;
constexpr int ControlRegister = DescriptionSeed::RegulatorRegister;

// The QPointer becomes null once the window is destroyed, which terminationDuringAStep checks; the
// signal handler does nothing while it is null.
QPointer<TZAV_MAIN> g_window; // the window a termination signal closes

// Each regulator unit gets its type at register 0 and the given status in the control register.
// Units 1 and 2 also answer the channel register (42 and 43), which polling reads in
// sharesThePortWithPolling.
ModbusMap slaveMap(quint16 status)
{
    ModbusMap map;
    map.setRegister(TwoCodeUnit, 0, DescriptionSeed::TwoCodeRegulatorType);
    map.setRegister(TwoCodeUnit, ControlRegister, status);
    map.setRegister(TwoCodeUnit, DescriptionSeed::RegulatorChannelRegister, 42);
    map.setRegister(StepUnit, 0, DescriptionSeed::StepRegulatorType);
    map.setRegister(StepUnit, ControlRegister, status);
    map.setRegister(StepUnit, DescriptionSeed::RegulatorChannelRegister, 43);
    map.setRegister(FourStepUnit, 0, DescriptionSeed::FourStepRegulatorType);
    map.setRegister(FourStepUnit, ControlRegister, status);
    map.setRegister(FromOneUnit, 0, DescriptionSeed::FromOneRegulatorType);
    map.setRegister(FromOneUnit, ControlRegister, status);
    map.setSilent(SilentUnit);
    return map;
}

// Inserts a regulator on COM7 in domain 1, with the given period and slave address; the short name
// is "Регулятор" plus the id.
void addComDevice(int id, int type, int unit, int period)
{
    execSql(QStringLiteral(
                "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
                "RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
                "VALUES (?, 1, 'Регулятор', ?, '', 'R', ?, ?, LOCALTIMESTAMP, ?, 1, ?, 1, ?)"),
            {id, QStringLiteral("Регулятор %1").arg(id), type, unit, QStringLiteral("COM%1").arg(ComNumber), period, id});
}

// Writes of the control register the slave received, in order.
QList<int> controlWrites(const ModbusPeer &peer, int unit)
{
    // A write that carried no value is listed as -1.
    QList<int> out;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && r.function == 6 && r.address == ControlRegister)
            out << r.values.value(0, -1);
    return out;
}

// Counts requests by unit, function and address: function 3 is the status or channel read, and
// function 6 is the single-register write.
int requestsOf(const ModbusPeer &peer, int unit, int function, int address)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && r.function == function && r.address == address)
            ++n;
    return n;
}

} // namespace

class TestRegulator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void statusDecidesTheButtons_data();
    void statusDecidesTheButtons();
    void failedReadsAreRetriedThenGivenUp();
    void twoCodesStartWithOne();
    void stepDialogWritesTheStepsCode_data();
    void stepDialogWritesTheStepsCode();
    void stepDialogShowsElevenLinesAndItsCaption();
    void buttonsOffAwayFromADevice();
    void stopAsksThenWritesZero();
    void unansweredStartIsAFailure();
    void sharesThePortWithPolling();
    void terminationDuringAStep_data();
    void terminationDuringAStep();

private:
    void select(int deviceId);
    // The program window of the current test; it is rebuilt for every test in init.
    TZAV_MAIN *w() const { return m_window->get(); }

    std::unique_ptr<TestEnv> m_env;
    PtyPair m_pty;
    ModbusPeer m_peer;
    std::unique_ptr<Window> m_window;
};

// The handler runs in place of the program's entry: a termination signal closes the window without
// any question, and does nothing while no window is set.
void TestRegulator::initTestCase()
{
    // As the program's entry does: the signal closes without questions.
    ShutdownSignals::Install([] {
        if (g_window && g_window->ExitCommands)
            g_window->ExitCommands->CloseWithoutQuestions();
    });
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    // The peer starts with every regulator stopped (status 0); init resets this before each test.
    QVERIFY2(m_peer.startRtu(slaveMap(0), m_pty.linkB(), 9600), qPrintable(m_peer.errorString()));
}

void TestRegulator::cleanupTestCase()
{
    m_peer.stop();
    m_pty.stop();
}

// Environment, devices and window are rebuilt for every test, since terminationDuringAStep
// destroys the window.
void TestRegulator::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    // The flags are cleared so that a stop or pause left by an earlier test does not reach this
    // window's polling.
    Globals::PollStopFlag = 0;
    Globals::PollPauseFlag = 0;
    DescriptionSeed::addTestTypes(Globals::DescriptorsPath, DatabaseSettings::User(), DatabaseSettings::Password());
    addComDevice(TwoCodeDevice, DescriptionSeed::TwoCodeRegulatorType, TwoCodeUnit, 1);
    addComDevice(StepDevice, DescriptionSeed::StepRegulatorType, StepUnit, 1);
    // The three devices not polled in sharesThePortWithPolling get an hour's period, so only units
    // 1 and 2 are polled there.
    addComDevice(SilentDevice, DescriptionSeed::TwoCodeRegulatorType, SilentUnit, 3600);
    addComDevice(FourStepDevice, DescriptionSeed::FourStepRegulatorType, FourStepUnit, 3600);
    addComDevice(FromOneDevice, DescriptionSeed::FromOneRegulatorType, FromOneUnit, 3600);
    AdminKit::mapComPort(ComNumber, m_pty.linkA());
    // A 100 ms answer wait for the silent device keeps its failed reads short.
    writeSetting(QStringLiteral("DEVICE_%1").arg(SilentDevice), QStringLiteral("WaitInterval"), QStringLiteral("100"));
    // Tests change the status in the map, so it is reset to 0 here.
    QVERIFY(m_peer.updateMap(slaveMap(0)));
    m_peer.clearRequests();
    m_window = std::make_unique<Window>();
    QVERIFY(device(w(), TwoCodeDevice) && device(w(), StepDevice) && device(w(), SilentDevice));
}

void TestRegulator::cleanup()
{
    m_window.reset();
    m_env.reset();
}

// Selecting the network node first makes the device a new selection each time, so its status is
// read again even when it was already selected.
void TestRegulator::select(int deviceId)
{
    w()->SelectNode(networkNode(w()));
    TLDevice *d = device(w(), deviceId);
    QVERIFY(d && d->GetNode());
    w()->SelectNode(d->GetNode());
}

void TestRegulator::statusDecidesTheButtons_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    // Status 0 enables only Start, 1 to 50 enable only Stop, and 51 enables neither.
    QTest::newRow("0 stopped") << 0 << true << false;
    QTest::newRow("1 running") << 1 << false << true;
    QTest::newRow("50 running") << 50 << false << true;
    QTest::newRow("51 other") << 51 << false << false;
}

void TestRegulator::statusDecidesTheButtons()
{
    QFETCH(int, status);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    QVERIFY(m_peer.updateMap(slaveMap(quint16(status))));
    select(TwoCodeDevice);
    QCOMPARE(w()->BtnStart->isEnabled(), start);
    QCOMPARE(w()->BtnStop->isEnabled(), stop);
    // An answered status read is made once and starts no retry timer.
    QCOMPARE(requestsOf(m_peer, TwoCodeUnit, 3, ControlRegister), 1);
    QVERIFY(!w()->TimerStatusDevWithManualRun->isActive());
}

void TestRegulator::failedReadsAreRetriedThenGivenUp()
{
    select(SilentDevice);
    QVERIFY(!w()->BtnStart->isEnabled() && !w()->BtnStop->isEnabled());
    // The first read on selection already counts as try 1 and starts the retry timer.
    QCOMPARE(w()->RegulatorStatusRetries, 1);
    QVERIFY(w()->TimerStatusDevWithManualRun->isActive());
    // The timer's ticks, without waiting 5 s for each.
    for (int i = 2; i <= 5; ++i) {
        w()->RegulatorCommands->TimerStatusDevWithManualRunTimer();
        QCOMPARE(w()->RegulatorStatusRetries, i);
        QVERIFY(w()->TimerStatusDevWithManualRun->isActive());
    }
    w()->RegulatorCommands->TimerStatusDevWithManualRunTimer();
    QCOMPARE(w()->RegulatorStatusRetries, 6);
    QVERIFY(!w()->TimerStatusDevWithManualRun->isActive());
    QCOMPARE(requestsOf(m_peer, SilentUnit, 3, ControlRegister), 6);

    // A new selection ends the retries of the old one at once.
    select(SilentDevice);
    QVERIFY(w()->TimerStatusDevWithManualRun->isActive());
    // Moving off the device stops the timer at once, without a further tick.
    w()->SelectNode(networkNode(w()));
    QVERIFY(!w()->TimerStatusDevWithManualRun->isActive());
}

void TestRegulator::twoCodesStartWithOne()
{
    select(TwoCodeDevice);
    QVERIFY(w()->BtnStart->isEnabled());
    // The two-code regulator opens no step dialog: one write of 1, and the buttons flip to
    // running.
    AdminKit::Answerer answer;
    w()->BtnStart->click();
    QCOMPARE(answer.dialogs, 0);
    QCOMPARE(controlWrites(m_peer, TwoCodeUnit), QList<int>{1});
    QVERIFY(!w()->BtnStart->isEnabled());
    QVERIFY(w()->BtnStop->isEnabled());
    QVERIFY(answer.boxTexts.isEmpty());
}

void TestRegulator::stepDialogWritesTheStepsCode_data()
{
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("row"); // -1: cancel
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<bool>("noCode"); // MsgCodeNoSpecified shown
    // The entry's position counted from 1 is the step; the code written is
    // the one whose value equals the step, never the stop code.
    QTest::newRow("0-2, first entry starts step 1") << StepDevice << StepUnit << 0 << QList<int>{1} << false;
    QTest::newRow("0-2, second entry starts step 2") << StepDevice << StepUnit << 1 << QList<int>{2} << false;
    QTest::newRow("0-2, third entry has no code") << StepDevice << StepUnit << 2 << QList<int>{} << true;
    QTest::newRow("0-2, cancel writes nothing") << StepDevice << StepUnit << -1 << QList<int>{} << false;
    QTest::newRow("0-3, first entry starts step 1") << FourStepDevice << FourStepUnit << 0 << QList<int>{1} << false;
    QTest::newRow("0-3, third entry starts step 3") << FourStepDevice << FourStepUnit << 2 << QList<int>{3} << false;
    QTest::newRow("0-3, fourth entry has no code") << FourStepDevice << FourStepUnit << 3 << QList<int>{} << true;
    QTest::newRow("1-4, first entry starts step 1") << FromOneDevice << FromOneUnit << 0 << QList<int>{1} << false;
    QTest::newRow("1-4, fourth entry starts step 4") << FromOneDevice << FromOneUnit << 3 << QList<int>{4} << false;
}

void TestRegulator::stepDialogWritesTheStepsCode()
{
    QFETCH(int, deviceId);
    QFETCH(int, unit);
    QFETCH(int, row);
    QFETCH(QList<int>, writes);
    QFETCH(bool, noCode);
    select(deviceId);
    AdminKit::Answerer answer(QMessageBox::Ok);
    int entries = 0;
    answer.onDialog = [&](QDialog *d) {
        auto *step = qobject_cast<TFormStepStart *>(d);
        if (!step) {
            d->reject();
            return;
        }
        entries = step->RzComboBoxStepStart->count();
        // The step dialog opens with its first entry chosen.
        QCOMPARE(step->RzComboBoxStepStart->currentIndex(), 0);
        if (row < 0) {
            step->BtnCancel->click();
            return;
        }
        step->RzComboBoxStepStart->setCurrentIndex(row);
        step->BtnOK->click();
    };
    // StartRegulator returns true only when a code was written, so cancel and a missing code both
    // give false.
    const bool started = w()->RegulatorCommands->StartRegulator();
    QCOMPARE(started, !writes.isEmpty());
    QCOMPARE(answer.dialogs, 1);
    QVERIFY(entries > 2);
    QCOMPARE(controlWrites(m_peer, unit), writes);
    const QStringList expectedBoxes =
        noCode ? QStringList{LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgCodeNoSpecified"), QStringLiteral("x"))}
               : QStringList{};
    QCOMPARE(answer.boxTexts, expectedBoxes);
}

void TestRegulator::stepDialogShowsElevenLinesAndItsCaption()
{
    // Twenty entries are more than the popup shows, so its height is capped.
    TFormStepStart dialog;
    for (int i = 0; i < 20; ++i)
        dialog.RzComboBoxStepStart->addItem(QStringLiteral("Шаг %1").arg(i));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The caption fits beside the title bar's buttons.
    QVERIFY(dialog.width() > dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + 60);

    QComboBox *list = dialog.RzComboBoxStepStart;
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    const int rowHeight = view->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    // The popup's viewport holds eleven whole rows; for example, 198 px at 18 px a row gives 11.
    QCOMPARE(view->viewport()->height() / rowHeight, 11);
    list->hidePopup();
}

void TestRegulator::buttonsOffAwayFromADevice()
{
    select(TwoCodeDevice);
    QVERIFY(w()->BtnStart->isEnabled());
    // A domain offers neither: there is no regulator to start there.
    TreeNode *domainNode = device(w(), TwoCodeDevice)->GetNode()->Parent();
    QVERIFY(domainNode && domainNode->Level() == 1);
    w()->SelectNode(domainNode);
    QVERIFY(!w()->BtnStart->isEnabled());
    QVERIFY(!w()->BtnStop->isEnabled());
    w()->SelectNode(networkNode(w()));
    QVERIFY(!w()->BtnStart->isEnabled());
    QVERIFY(!w()->BtnStop->isEnabled());
}

void TestRegulator::stopAsksThenWritesZero()
{
    QVERIFY(m_peer.updateMap(slaveMap(1)));
    select(TwoCodeDevice);
    QVERIFY(w()->BtnStop->isEnabled());
    {
        // The No answer is scoped so that it is gone before the Yes one is made: one question, no
        // write, and Stop stays enabled.
        AdminKit::Answerer no(QMessageBox::No);
        w()->BtnStop->click();
        QCOMPARE(no.boxTexts.size(), 1);
    }
    QVERIFY(controlWrites(m_peer, TwoCodeUnit).isEmpty());
    QVERIFY(w()->BtnStop->isEnabled());

    AdminKit::Answerer yes(QMessageBox::Yes);
    w()->BtnStop->click();
    QCOMPARE(yes.boxTexts.size(), 1);
    QCOMPARE(controlWrites(m_peer, TwoCodeUnit), QList<int>{0});
    QVERIFY(w()->BtnStart->isEnabled());
    QVERIFY(!w()->BtnStop->isEnabled());
}

void TestRegulator::unansweredStartIsAFailure()
{
    select(SilentDevice);
    // As if an earlier read had found the regulator stopped.
    w()->BtnStart->setEnabled(true);
    AdminKit::Answerer answer(QMessageBox::Ok);
    w()->BtnStart->click();
    QCOMPARE(answer.boxTexts.size(), 1);
    QCOMPARE(answer.boxTexts.first(),
             LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgStartDevNotResp"), QStringLiteral("x")));
    // A single write attempt is made, with no retry, before the failure box.
    QCOMPARE(requestsOf(m_peer, SilentUnit, 6, ControlRegister), 1);
    // The buttons follow a fresh read, which got no answer either.
    QVERIFY(!w()->BtnStart->isEnabled());
    QVERIFY(!w()->BtnStop->isEnabled());
}

void TestRegulator::sharesThePortWithPolling()
{
    // While polling runs, the RTU worker uses the same COM7 port as the regulator's own reads and
    // writes.
    w()->StartPolling();
    QVERIFY(w()->IsPollingOn());
    AdminKit::Answerer answer(QMessageBox::Yes);
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    // Rounds of select, start and stop for 4 s; each round writes 1 and then 0, so, for example,
    // 30 rounds must leave 60 control writes.
    while (clock.elapsed() < 4000) {
        select(TwoCodeDevice);
        QVERIFY2(w()->BtnStart->isEnabled() || w()->BtnStop->isEnabled(), "status read failed");
        QVERIFY(w()->RegulatorCommands->StartRegulator());
        QVERIFY(w()->RegulatorCommands->StopRegulator());
        ++rounds;
        // The pause lets the worker take its turns on the port between rounds.
        QTest::qWait(50);
    }
    QVERIFY(answer.boxTexts.isEmpty());
    QCOMPARE(controlWrites(m_peer, TwoCodeUnit).size(), 2 * rounds);
    // The worker polled both devices on the same port meanwhile, each time
    // with an answer.
    QTRY_VERIFY_WITH_TIMEOUT(requestsOf(m_peer, TwoCodeUnit, 3, DescriptionSeed::RegulatorChannelRegister) >= 2, 5000);
    QVERIFY(requestsOf(m_peer, StepUnit, 3, DescriptionSeed::RegulatorChannelRegister) >= 2);
    for (int id : {TwoCodeDevice, StepDevice}) {
        TLDevice *d = device(w(), id);
        QVERIFY(d->State != TLDevice::StateError);
        QVERIFY(d->GetChannel(0)->LastRequestTime.isValid());
    }
    w()->StopPolling();
}

void TestRegulator::terminationDuringAStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("start, its write not answered in 10 s") << "start";
    QTest::newRow("the step dialog") << "dialog";
    QTest::newRow("the stop question") << "stop";
}

// SIGTERM during each step of the regulator: no question or error box
// opens, nothing more is written or read, and the program ends within its
// close bound, not after the device's answer wait.
void TestRegulator::terminationDuringAStep()
{
    QFETCH(QString, step);
    // The 10 s wait stands for the device's answer wait; the program must close well within it.
    constexpr int LongWaitMs = 10000;
    int unit = TwoCodeUnit;
    if (step == QLatin1String("start")) {
        unit = SilentUnit;
        select(SilentDevice);
        // In the start row, the silent device's write goes unanswered for the full 10 s unless the
        // signal ends it.
        device(w(), SilentDevice)->WaitInterval = LongWaitMs;
        w()->BtnStart->setEnabled(true); // as if an earlier read had found it stopped
    } else if (step == QLatin1String("dialog")) {
        unit = StepUnit;
        select(StepDevice);
    } else {
        // In the stop row, status 1 enables Stop, so the click opens the stop question.
        QVERIFY(m_peer.updateMap(slaveMap(1)));
        select(TwoCodeDevice);
        QVERIFY(w()->BtnStop->isEnabled());
    }
    // Only now is the window given to the signal handler.
    g_window = w();
    m_peer.clearRequests();
    QElapsedTimer sinceSignal;
    QStringList boxesAfter;
    bool raised = false;
    QPointer<QWidget> atSignal; // the question the signal came during
    QTimer watch;
    // Every 20 ms: before the signal, it waits until the step is under way and then raises SIGTERM
    // once, remembering the modal standing at that moment; after it, any new message box is
    // recorded and rejected so that it cannot hold the loop.
    connect(&watch, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (raised) {
            if (auto *box = qobject_cast<QMessageBox *>(modal); box && box != atSignal) {
                boxesAfter << box->text();
                // The reject is queued, so the box is closed after this timeout returns.
                QTimer::singleShot(0, box, &QMessageBox::reject);
            }
            return;
        }
        // The step is under way: its dialog or question stands, or the
        // write has gone out and waits for its answer.
        const bool underWay = step == QLatin1String("start")
                                  ? requestsOf(m_peer, unit, 6, ControlRegister) > 0
                                  : step == QLatin1String("dialog") ? qobject_cast<TFormStepStart *>(modal) != nullptr
                                                                    : qobject_cast<QMessageBox *>(modal) != nullptr;
        if (!underWay)
            return;
        raised = true;
        atSignal = modal;
        sinceSignal.start();
        ::raise(SIGTERM);
    });
    watch.start(20);
    // The click is queued so that it runs inside the loop below, where the step's own nested wait
    // belongs.
    QTimer::singleShot(0, w(), [this, step] {
        if (step == QLatin1String("stop"))
            w()->BtnStop->click();
        else
            w()->BtnStart->click();
    });
    // The application's own loop, under which a step's wait is a loop of its
    // own (the window closes only once the step has returned).
    QEventLoop application;
    // The loop ends when the window is destroyed, or after 30 s at most.
    connect(w(), &QObject::destroyed, &application, &QEventLoop::quit);
    QTimer::singleShot(LongWaitMs + 20000, &application, &QEventLoop::quit);
    application.exec();
    const qint64 took = sinceSignal.elapsed();
    watch.stop();
    QVERIFY(raised);
    // Deferred deletes are run before checking that the window is really gone.
    WindowKit::flushDeletes();
    QVERIFY(g_window.isNull());
    qInfo("closed %lld ms after SIGTERM", took);
    QVERIFY2(boxesAfter.isEmpty(), qPrintable(boxesAfter.join(QStringLiteral(" | "))));
    QVERIFY(!QApplication::activeModalWidget());
    // Well within the device's answer wait: the write was given up.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    // Only the start row's write of 1 went out before the signal; after it, nothing is written and
    // no status is read.
    QCOMPARE(controlWrites(m_peer, unit), step == QLatin1String("start") ? QList<int>{1} : QList<int>{});
    QCOMPARE(requestsOf(m_peer, unit, 3, ControlRegister), 0); // no status read after it
}

QTEST_MAIN(TestRegulator)
#include "tst_regulator.moc"

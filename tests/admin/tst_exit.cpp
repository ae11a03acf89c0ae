// Leaving the program and the tray: the close button, Ctrl+X (EndWork) and
// the tray menu's "Выход" follow ExitOnlyAdmin, the administrator mode and
// ExitCommit, each asking at most once; the program's own closes ask
// nothing, also while a window holds an unsaved edit or waits for a device
// (SIGTERM to the test process, devices on pseudo-terminals); minimising
// with CloseTray hides the window behind the icon.

#include "AdminKit.h"
#include "AdminPassword.h"
#include "AppLog.h"
#include "LogMark.h"
#include "MemoryPeer.h"
#include "MemorySeed.h"
#include "ModbusPeer.h"
#include "NumberField.h"
#include "PtyPair.h"
#include "ShutdownSignals.h"
#include "TReporter.h"
#include "TemplateEditor.h"
#include "admin/BlockedCloseWatch.h"
#include "admin/ExitController.h"
#include "device/MemoryReader.h"
#include "device/ParamEditor.h"
#include "device/TADForm.h"
#include "device/TMemoryReader.h"
#include "device/TNewDeviceSearchForm.h"
#include "maintenance/ErrorCodesModel.h"
#include "report/ReportController.h"
#include "settings/ErrorCodesNavigator.h"
#include "settings/SettingsCommands.h"
#include "settings/TAppOptions.h"
#include "treeedit/TreeEditController.h"
#include "views/ToolCommands.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <csignal>

#ifdef ZAV_HAVE_XCB
#include <xcb/xcb.h>
#endif

using namespace TreeKit;

namespace {

enum Trigger { CloseButton, CtrlX, TrayExit };

QPointer<TZAV_MAIN> g_window; // the window a termination signal closes

// Devices on pseudo-terminals for the windows that wait for a device.
constexpr int ParamCom = 7;          // a slow slave of the demo type, unit 1
constexpr int MemoryCom = 8;         // an instrument with a long archive, unit 3
constexpr int ParamDevice = 20;
constexpr int MemoryDevice = 21;
constexpr int SlowMs = 700;          // the slow slave's answers
constexpr int MemoryRecords = 400;

class StandInTray : public ITrayIcon
{
public:
    bool available = true;
    bool visible = false;
    bool IsAvailable() const override { return available; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    bool IsVisible() const override { return visible; }
};

// A client message (window, type, first word) handed to the application's
// native event filters as the X11 platform hands each event it reads.
// Offscreen there is no X server: the atoms are the test's own, and nothing
// but the filters sees the event.
void deliverClientMessage(quint32 window, quint32 type, quint32 first)
{
#ifdef ZAV_HAVE_XCB
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE | 0x80; // sent by another client: the window manager
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = first;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent(QByteArrayLiteral("xcb_generic_event_t"), &event, &result);
#else
    Q_UNUSED(window);
    Q_UNUSED(type);
    Q_UNUSED(first);
#endif
}

} // namespace

class TestExit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void exitTable_data();
    void exitTable();
    void programsOwnCloseAsksNothing();
    void terminationWhileADialogIsOpen();
    void terminationDropsWhatAWindowHolds_data();
    void terminationDropsWhatAWindowHolds();
    void operatorsCloseIsAskedOnceTheDialogIsGone_data();
    void operatorsCloseIsAskedOnceTheDialogIsGone();
    void trayHidesAndRestores_data();
    void trayHidesAndRestores();

private:
    int slaveRequests() const { return int(m_slave.requests().size()); }
    int memoryFrameRequests() const;

    std::unique_ptr<TestEnv> m_env;
    PtyPair m_paramLine;
    PtyPair m_memoryLine;
    ModbusPeer m_slave;
    MemoryPeer m_memory;
};

void TestExit::initTestCase()
{
    // As the program's entry does: the signal closes without questions.
    ShutdownSignals::Install([] {
        if (g_window && g_window->ExitCommands)
            g_window->ExitCommands->CloseWithoutQuestions();
    });
    QVERIFY2(m_paramLine.start(), qPrintable(m_paramLine.errorString()));
    QVERIFY2(m_memoryLine.start(), qPrintable(m_memoryLine.errorString()));
    ModbusMap map;
    map.setRegister(1, 0, 1000); // the demo type
    map.setFill(1, 0);
    map.setDelay(1, SlowMs);
    QVERIFY2(m_slave.startRtu(map, m_paramLine.linkB(), 9600), qPrintable(m_slave.errorString()));
}

void TestExit::cleanupTestCase()
{
    m_memory.stop();
    m_slave.stop();
    m_memoryLine.stop();
    m_paramLine.stop();
}

void TestExit::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    AppLog::Close(); // each test's log in its own settings folder
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
}

int TestExit::memoryFrameRequests() const
{
    int n = 0;
    for (const MemoryPeer::Request &r : m_memory.requests())
        n += r.function == 3 && r.address >= 300;
    return n;
}

void TestExit::cleanup()
{
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestExit::exitTable_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<bool>("onlyAdmin");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("box");     // key of section TZAV_MAIN, or empty
    QTest::addColumn<bool>("closes");
    const char *names[] = {"close button", "Ctrl+X", "tray exit"};
    for (int t : {CloseButton, CtrlX, TrayExit}) {
        auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", names[t], what); };
        row("only admin, not admin") << t << true << false << true << true << "MsgTermdOnlyAdmin" << false;
        row("only admin, admin, asked, yes") << t << true << true << true << true << "MsgQuitProgram" << true;
        row("only admin, admin, asked, no") << t << true << true << true << false << "MsgQuitProgram" << false;
        row("only admin, admin, not asked") << t << true << true << false << true << "" << true;
        row("anyone, asked, yes") << t << false << false << true << true << "MsgQuitProgram" << true;
        row("anyone, not asked") << t << false << false << false << false << "" << true;
    }
}

void TestExit::exitTable()
{
    QFETCH(int, trigger);
    QFETCH(bool, onlyAdmin);
    QFETCH(bool, admin);
    QFETCH(bool, commit);
    QFETCH(bool, yes);
    QFETCH(QString, box);
    QFETCH(bool, closes);
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    if (admin) {
        QVERIFY(AdminPassword::Set(QString()));
        w->NAdminEnterClick();
        QCOMPARE(int(Globals::AdminFlag), 1);
    }
    GlobalOptions.ExitOnlyAdmin = onlyAdmin;
    GlobalOptions.ExitCommit = commit;
    AdminKit::Answerer answer(yes ? QMessageBox::Yes : QMessageBox::No);
    switch (trigger) {
    case CloseButton:
        // What the window's close event asks when the window system sends it.
        if (w->ExitCommands->CloseButtonPressed())
            w->close();
        break;
    case CtrlX:
        QCOMPARE(w->EndWork->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
        w->EndWork->trigger();
        break;
    case TrayExit:
        w->NExitZAV->trigger();
        break;
    }
    WindowKit::flushDeletes();
    QCOMPARE(answer.boxTexts, box.isEmpty() ? QStringList() : QStringList{LangText(QStringLiteral("TZAV_MAIN"), box, {})});
    QCOMPARE(w.isNull(), closes);
    if (w) {
        GlobalOptions.ExitOnlyAdmin = false;
        w->close();
        WindowKit::flushDeletes();
    }
    Globals::AdminFlag = 0;
}

void TestExit::programsOwnCloseAsksNothing()
{
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    GlobalOptions.ExitOnlyAdmin = true;
    GlobalOptions.ExitCommit = true;
    AdminKit::Answerer answer(QMessageBox::No);
    w->ExitCommands->CloseWithoutQuestions();
    WindowKit::flushDeletes();
    QVERIFY(answer.boxTexts.isEmpty());
    QVERIFY(w.isNull());
}

void TestExit::terminationWhileADialogIsOpen()
{
    // A termination signal while a question the window owns waits on the
    // stack: the question goes first, then the window, and nothing is freed
    // twice.
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    w->show();
    bool asked = false;
    QTimer::singleShot(0, w, [&] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("ZAV"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No, w);
        QTimer::singleShot(100, w, [&] { w->ExitCommands->CloseWithoutQuestions(); });
        box.exec();
        asked = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.isNull() || !w->isVisible(), 10000);
    WindowKit::flushDeletes();
    QVERIFY(w.isNull());
}

void TestExit::terminationDropsWhatAWindowHolds_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("logged"); // what the log says became of the edit or the step
    // The two windows that asked, and every other that asked or waited.
    QTest::newRow("settings, number of copies changed") << "settings" << "the settings dialog's changes";
    QTest::newRow("settings, a new error code not posted") << "error code" << "the settings dialog's new error code";
    QTest::newRow("parameter editor, a value edited") << "parameters" << "edited device parameter(s)";
    QTest::newRow("parameter editor, a read under way") << "reading parameters" << "the device parameters' exchange";
    QTest::newRow("template editor, its text edited") << "template" << "the edited text of a new report template";
    QTest::newRow("memory reader, a read under way") << "memory" << "the device memory read";
    QTest::newRow("device search, a scan under way") << "search" << "the device search";
}

// One change in a window, SIGTERM: no question opens or stays open, the
// change is dropped (logged) and the step under way ends at its next
// request, and the program ends within its close bound.
void TestExit::terminationDropsWhatAWindowHolds()
{
    QFETCH(QString, window);
    QFETCH(QString, logged);
    const QString paramCom = QStringLiteral("COM%1").arg(ParamCom);
    if (window == QLatin1String("reading parameters") || window == QLatin1String("search")) {
        AdminKit::mapComPort(ParamCom, m_paramLine.linkA());
        execSql(QStringLiteral(
                    "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
                    "RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
                    "VALUES (?, 1, 'Прибор', 'Медленный', '', 'S1', 1000, 1, LOCALTIMESTAMP, ?, 1, 3600, 0, 9)"),
                {ParamDevice, paramCom});
        writeSetting(QStringLiteral("DEVICE_%1").arg(ParamDevice), QStringLiteral("WaitInterval"),
                     QString::number(2 * SlowMs));
    } else if (window == QLatin1String("memory")) {
        MemorySeed::addTypes(Globals::DescriptorsPath, DatabaseSettings::User(), DatabaseSettings::Password());
        AdminKit::mapComPort(MemoryCom, m_memoryLine.linkA());
        execSql(QStringLiteral(
                    "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
                    "RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
                    "VALUES (?, 1, 'Архив', 'Архив', '', 'M1', ?, 3, LOCALTIMESTAMP, ?, 1, 3600, 4, 9)"),
                {MemoryDevice, MemorySeed::FourChannelType, QStringLiteral("COM%1").arg(MemoryCom)});
        for (int i = 0; i < 4; ++i)
            execSql(QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, "
                                   "DEV_CHANNEL, QUERY_PERIOD, ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, "
                                   "MEASURE_UNIT, MEASURE_UNIT_DSCR, WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, "
                                   "TREE_ORDER) VALUES (?, ?, ?, ?, '', ?, 1, 0.5, 0, 'Аналоговый', 1, ' ', ' ', 1000, "
                                   "-1000, '', ?)"),
                    {2100 + i, MemoryDevice, QStringLiteral("Канал %1").arg(i + 1), QStringLiteral("К%1").arg(i + 1),
                     i + 1, i});
        writeSetting(QStringLiteral("DEVICE_%1").arg(MemoryDevice), QStringLiteral("WaitInterval"),
                     QStringLiteral("1000"));
        QJsonArray records;
        for (int r = 1; r <= MemoryRecords; ++r)
            records.append(MemorySeed::record(2024, 4, 1 + r / 1440, (r / 60) % 24, r % 60, 0, {r, r, r, r}));
        m_memory.stop();
        QVERIFY(m_memory.start(
            QJsonObject{{QStringLiteral("unit"), 3},
                        {QStringLiteral("registers"),
                         QJsonObject{{QStringLiteral("0"), MemorySeed::FourChannelType},
                                     {QString::number(MemorySeed::ChannelsRegister), 4},
                                     {QString::number(MemorySeed::TotalRegister), 1000},
                                     {QString::number(MemorySeed::UsedRegister), MemoryRecords}}},
                        {QStringLiteral("record_size"), 14},
                        {QStringLiteral("records"), records}},
            m_memoryLine.linkB()));
    }

    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    g_window = w;
    w->show();
    const int copiesBefore = w->CountCopiesReservationDB;
    const int copiesInFile =
        IniFile(Globals::SettingsFile).readInteger(QStringLiteral("RestoreDB"), QStringLiteral("CountCopiesReservationDB"), -1);
    if (window == QLatin1String("parameters"))
        w->SelectNode(device(w, 1)->GetNode()); // a DEMO device: nothing to read
    else if (window == QLatin1String("reading parameters"))
        w->SelectNode(device(w, ParamDevice)->GetNode());
    else if (window == QLatin1String("memory"))
        w->SelectNode(device(w, MemoryDevice)->GetNode());
    else if (window == QLatin1String("search"))
        w->SelectNode(device(w, 1)->GetNode()->Parent()); // the domain the devices found go to
    const LogMark log;

    // The window opens on the window's stack, as its command opens it.
    QTimer::singleShot(0, w, [w, window] {
        if (window == QLatin1String("settings") || window == QLatin1String("error code"))
            w->Settings->ChaneOptionsExecute();
        else if (window == QLatin1String("template"))
            w->ReporterAct->trigger();
        else if (window == QLatin1String("search"))
            w->TreeEdits->FAutoSearchClick();
        else if (window == QLatin1String("memory"))
            w->Tools->ButtonLogerImportDataClick();
        else
            w->Tools->ButtonDevParamClick();
    });

    // The operator's one change; then, once the step it starts is under
    // way, the signal. Boxes that open after it are what must not be.
    enum class Stage { Opening, Changed, Raised } stage = Stage::Opening;
    QElapsedTimer sinceSignal;
    QElapsedTimer sinceChange;
    int requestsAtSignal = -1;
    QStringList boxesAfterSignal;
    QString failure;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (stage == Stage::Raised && sinceSignal.elapsed() > 30000) {
            // Still open long after the signal: the test fails, and ends.
            failure = QStringLiteral("a window still open 30 s after SIGTERM");
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->done(QDialog::Rejected);
            return;
        }
        if (stage == Stage::Raised) {
            if (auto *box = qobject_cast<QMessageBox *>(modal); box && !boxesAfterSignal.contains(box->text())) {
                // Recorded, then given the answer that lets the close go on.
                boxesAfterSignal << box->text();
                QAbstractButton *yes = box->button(QMessageBox::Yes);
                QTimer::singleShot(0, box, [box, yes] {
                    if (yes)
                        yes->click();
                    else
                        box->reject();
                });
            }
            return;
        }
        if (stage == Stage::Changed) {
            // A step is well under way: a few of its requests have gone out
            // and it still runs.
            bool underWay = true;
            if (auto *editor = qobject_cast<TADForm *>(modal); editor && window == QLatin1String("reading parameters"))
                underWay = editor->Editor()->IsBusy() && slaveRequests() >= 2;
            else if (auto *reader = qobject_cast<TMemoryReader *>(modal))
                underWay = reader->Reader()->StopEnabled && memoryFrameRequests() >= 3;
            else if (auto *search = qobject_cast<TNewDeviceSearchForm *>(modal))
                underWay = search->Searching() && slaveRequests() >= 3;
            if (!underWay && sinceChange.elapsed() > 20000)
                failure = QStringLiteral("the step did not get under way"); // the signal ends the test
            else if (!underWay)
                return;
            requestsAtSignal = window == QLatin1String("memory") ? memoryFrameRequests() : slaveRequests();
            stage = Stage::Raised;
            sinceSignal.start();
            ::raise(SIGTERM);
            return;
        }
        if (qobject_cast<QMessageBox *>(modal)) {
            failure = QStringLiteral("a box before the change: ") + static_cast<QMessageBox *>(modal)->text();
            QTimer::singleShot(0, modal, &QWidget::close);
            return;
        }
        auto changed = [&] {
            stage = Stage::Changed;
            sinceChange.start();
        };
        if (auto *reporter = qobject_cast<TReporter *>(modal)) {
            if (window == QLatin1String("template"))
                QTimer::singleShot(0, reporter, &TReporter::BtnDesignClick);
        } else if (auto *editor = qobject_cast<TemplateEditor *>(modal)) {
            editor->Text()->appendPlainText(QStringLiteral("<!-- an edit -->"));
            changed();
        } else if (auto *options = qobject_cast<TAppOptions *>(modal); options && window == QLatin1String("error code")) {
            options->RzPageControl1->setCurrentWidget(options->TabSheetError);
            options->DBNavigator1->BtnInsert->click();
            if (!options->DataSource1->HasPending())
                failure = QStringLiteral("no new error code row");
            changed();
        } else if (auto *options = qobject_cast<TAppOptions *>(modal)) {
            options->RzPageControl1->setCurrentWidget(options->TabSheet2);
            options->EditCountCopiesReservationDB->setValue(copiesBefore == 3 ? 4 : 3);
            if (!options->BtnApply->isEnabled())
                failure = QStringLiteral("the change did not enable Apply");
            changed();
        } else if (auto *editor = qobject_cast<TADForm *>(modal)) {
            auto *tree = editor->findChild<QTreeWidget *>(QStringLiteral("RzCheckTreeDev"));
            QTreeWidgetItem *root = tree->topLevelItem(0);
            if (window == QLatin1String("parameters")) {
                tree->setCurrentItem(root->child(2)); // "Интерфейс RS-485": the network address first
                editor->findChild<QComboBox *>(QStringLiteral("DeviceParameters0"))->setEditText(QStringLiteral("7"));
                if (editor->Editor()->EditedCount() != 1)
                    failure = QStringLiteral("the edit was not taken");
            } else {
                for (int g = 0; g < root->childCount(); ++g)
                    root->child(g)->setCheckState(0, Qt::Checked);
                m_slave.clearRequests();
                QTimer::singleShot(0, editor->findChild<QPushButton *>(QStringLiteral("BtnUpdate")), &QPushButton::click);
            }
            changed();
        } else if (auto *reader = qobject_cast<TMemoryReader *>(modal)) {
            if (!reader->StartR->isEnabled()) {
                failure = QStringLiteral("the memory reader cannot start");
            } else {
                reader->RecPerFrm->setValue(1);
                QTimer::singleShot(0, reader->StartR, &QPushButton::click);
            }
            changed();
        } else if (auto *search = qobject_cast<TNewDeviceSearchForm *>(modal)) {
            search->AddressCOMport->setEditText(paramCom);
            search->StartAdrrDev->setValue(2); // nobody there answers
            search->EndAdrrDev->setValue(247);
            m_slave.clearRequests();
            search->BtnSearchDevicesClick();
            if (!search->Searching())
                failure = QStringLiteral("the search did not start");
            changed();
        }
    });
    driver.start(20);

    // The application's own loop, under which a dialog's or a step's loop is
    // one of their own (the window closes only once they have returned).
    QEventLoop application;
    connect(w, &QObject::destroyed, &application, &QEventLoop::quit);
    QTimer::singleShot(60000, &application, &QEventLoop::quit);
    application.exec();
    const qint64 took = sinceSignal.elapsed();
    driver.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stage == Stage::Raised);
    WindowKit::flushDeletes();
    QVERIFY(w.isNull());
    qInfo("closed %lld ms after SIGTERM", took);
    if (took >= 5000)
        qInfo("%s", qPrintable(log.text())); // what the close waited for
    QVERIFY2(boxesAfterSignal.isEmpty(), qPrintable(boxesAfterSignal.join(QStringLiteral(" | "))));
    QVERIFY(!QApplication::activeModalWidget());
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible() || !qobject_cast<QDialog *>(top), qPrintable(top->objectName()));
    // The writer's close bound; nothing here waits out a device's answer.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    const QString text = log.text();
    QVERIFY2(text.contains(logged), qPrintable(text));
    if (window == QLatin1String("settings")) {
        // As last applied: the change never reached the file.
        QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("RestoreDB"),
                                                            QStringLiteral("CountCopiesReservationDB"), -1),
                 copiesInFile);
    } else if (window == QLatin1String("memory")) {
        // The request under way was given up; no other followed.
        QVERIFY2(memoryFrameRequests() <= requestsAtSignal + 1,
                 qPrintable(QStringLiteral("%1 then %2").arg(requestsAtSignal).arg(memoryFrameRequests())));
        QVERIFY(requestsAtSignal > 0);
    } else if (window == QLatin1String("reading parameters") || window == QLatin1String("search")) {
        QVERIFY2(slaveRequests() <= requestsAtSignal + 1,
                 qPrintable(QStringLiteral("%1 then %2").arg(requestsAtSignal).arg(slaveRequests())));
        QVERIFY(requestsAtSignal > 0);
    }
}

void TestExit::operatorsCloseIsAskedOnceTheDialogIsGone_data()
{
    QTest::addColumn<bool>("loop"); // the dialog runs a loop of its own (exec)
    QTest::newRow("dialog with its own loop") << true;
    QTest::newRow("dialog shown modal") << false;
}

// The window manager's close of the main window while a modal dialog
// blocks it (Qt drops it: the X11 watch hands it on) is not forgotten: it is
// asked, as the close button asks, once the dialog has gone. Another
// client message, or the close of a window no dialog blocks, is left to Qt.
// The messages reach the watch through the application's native event
// filters, installed as the program installs it.
void TestExit::operatorsCloseIsAskedOnceTheDialogIsGone()
{
#ifndef ZAV_HAVE_XCB
    QSKIP("built without XCB: the program has no X11 watch");
#endif
    QFETCH(bool, loop);
    constexpr quint32 Protocols = 301, DeleteWindow = 302; // the display's atoms
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.data()));
    int handed = 0;
    BlockedCloseWatch watch(
        w,
        [w, &handed] {
            ++handed;
            w->CloseRequestedWhileBlocked();
        },
        Protocols, DeleteWindow);
    qApp->installNativeEventFilter(&watch);
    const quint32 id = quint32(w->winId());
    deliverClientMessage(id, Protocols, DeleteWindow); // not blocked: Qt's own close event
    QCOMPARE(handed, 0);
    GlobalOptions.ExitOnlyAdmin = false;
    GlobalOptions.ExitCommit = true;
    AdminKit::Answerer answer(QMessageBox::Yes);
    answer.onDialog = [](QDialog *) {}; // the dialog stays until the test closes it
    QPointer<QDialog> dialog = new QDialog(w);
    QTimer::singleShot(0, w, [&] {
        deliverClientMessage(id, Protocols, DeleteWindow + 1);
        deliverClientMessage(id + 1, Protocols, DeleteWindow);
        QCOMPARE(handed, 0);
        deliverClientMessage(id, Protocols, DeleteWindow);
        QTimer::singleShot(300, dialog, [&] {
            QVERIFY(w);
            QVERIFY(answer.boxTexts.isEmpty()); // not asked while the dialog stands
            dialog->close();
        });
    });
    if (loop) {
        dialog->exec();
    } else {
        dialog->setModal(true);
        dialog->show();
        // The window's close may follow the dialog's at once, and take the
        // dialog with it before this looks again.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }
    QCOMPARE(handed, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!w || !w->isVisible(), 5000);
    delete dialog;
    WindowKit::flushDeletes();
    QVERIFY(w.isNull());
    QCOMPARE(answer.boxTexts, QStringList{LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgQuitProgram"), {})});
    GlobalOptions.ExitCommit = false;
}

void TestExit::trayHidesAndRestores_data()
{
    QTest::addColumn<bool>("closeTray");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("trayGoes");
    QTest::newRow("CloseTray") << true << true << true << false << false;
    QTest::newRow("CloseTray, maximised") << true << true << true << true << false;
    QTest::newRow("no CloseTray") << false << true << false << false << false;
    QTest::newRow("no notification area") << true << false << false << false << false;
    // Its panel closes while the window is hidden behind the icon.
    QTest::newRow("notification area goes") << true << true << true << false << true;
    QTest::newRow("notification area goes, maximised") << true << true << true << true << true;
}

void TestExit::trayHidesAndRestores()
{
    QFETCH(bool, closeTray);
    QFETCH(bool, available);
    QFETCH(bool, inTray);
    QFETCH(bool, maximized);
    QFETCH(bool, trayGoes);
    Window w;
    StandInTray tray;
    tray.available = available;
    w->ExitCommands->SetTray(&tray);
    GlobalOptions.CloseTray = closeTray;
    // Explicitly either way: the window comes up as the last one was left.
    if (maximized)
        w->showMaximized();
    else
        w->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(tray.visible, inTray);
    QCOMPARE(w->isVisible(), !inTray);
    if (inTray) {
        QCOMPARE(w->NRestoreForm->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        if (trayGoes)
            tray.available = false;
        else
            w->NRestoreForm->trigger();
        QTRY_VERIFY(w->isVisible());
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        // A window restored from the tray comes back as it was.
        QCOMPARE(bool(w->windowState() & Qt::WindowMaximized), maximized);
        QVERIFY(!tray.visible);
    }
    w->ExitCommands->SetTray(nullptr);
    GlobalOptions.ExitOnlyAdmin = false;
}

QTEST_MAIN(TestExit)
#include "tst_exit.moc"

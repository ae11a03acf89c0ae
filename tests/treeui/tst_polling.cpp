#include "AdminPassword.h"
#include "PtyPair.h"
#include "TreeKit.h"
#include "model/lCP.h"

#include <QToolButton>
#include <QtTest>

#include <mutex>

using namespace TreeKit;

namespace {

QString lang(const QString &section, const QString &key)
{
    return LangText(section, key, QStringLiteral("<missing>"));
}

QString storedAutoStart()
{
    return IniFile(Globals::SettingsFile).readString(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"),
                                                     QStringLiteral("<none>"));
}

QList<TLDevice *> devices(TZAV_MAIN *w)
{
    QList<TLDevice *> out;
    for (int i = 0; i < w->Run()->PollDispatcher->GetDeviceCount(); ++i)
        out << w->Run()->PollDispatcher->GetDevice(i);
    return out;
}

// The time of the last reading of every channel of the network.
QList<QDateTime> readingTimes(TZAV_MAIN *w)
{
    QList<QDateTime> out;
    for (TLDevice *d : devices(w))
        for (int c = 0; c < d->GetChannelCount(); ++c)
            out << d->GetChannel(c)->LastRequestTime;
    return out;
}

QStringList labels(TZAV_MAIN *w)
{
    QStringList out;
    for (TLDevice *d : devices(w)) {
        out << w->ItemOf(d->GetNode())->text(0);
        for (int c = 0; c < d->GetNode()->ChildCount(); ++c)
            out << w->ItemOf(d->GetNode()->Child(c))->text(0);
    }
    return out;
}

QStringList plainLabels(TZAV_MAIN *w)
{
    QStringList out;
    for (TLDevice *d : devices(w)) {
        out << d->NAME_SHORT;
        for (int c = 0; c < d->GetChannelCount(); ++c)
            out << d->GetChannel(c)->GetName();
    }
    return out;
}

void beAdministrator(TZAV_MAIN *w)
{
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
}

QString sep()
{
    return LabelSeparator();
}
}

class TestPolling : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rightsForStartAndStop_data();
    void rightsForStartAndStop();
    void demoDevicesStartStopRestart();
    void stoppedPollingSendsNothing();
    void serialSlots();
    void openContextsClosedUnderTheirLock();
    void clientMode();
    void safeModeDoesNotStart();
    void automaticStart();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestPolling::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
}

void TestPolling::cleanup()
{
    WindowKit::flushDeletes();
    Globals::AdminFlag = 0;
    m_env.reset();
}

void TestPolling::rightsForStartAndStop_data()
{
    QTest::addColumn<bool>("exitOnlyAdmin");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("operator, administrator only") << true << false << false;
    QTest::newRow("administrator") << true << true << true;
    QTest::newRow("operator, anyone may") << false << false << true;
}

void TestPolling::rightsForStartAndStop()
{
    QFETCH(bool, exitOnlyAdmin);
    QFETCH(bool, admin);
    QFETCH(bool, allowed);
    writeSetting(QStringLiteral("Option"), QStringLiteral("ExitOnlyAdmin"), exitOnlyAdmin ? QStringLiteral("1") : QStringLiteral("0"));
    Window w;
    if (admin)
        beAdministrator(w.get());

    ModalDriver boxes;
    w->StartAutoRequest->trigger();
    QCOMPARE(w->IsPollingOn(), allowed);
    QCOMPARE(w->Run()->IsPollingOn(), allowed);
    QCOMPARE(storedAutoStart(), allowed ? QStringLiteral("1") : QStringLiteral("<none>"));
    if (!allowed) {
        QCOMPARE(boxes.boxTexts, QStringList{lang(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgOnlyAdmin"))});
        QCOMPARE(boxes.boxCaptions, QStringList{lang(QStringLiteral("Common"), QStringLiteral("MsgWarning"))});
        w->StartPolling();  // as another part of the program may
    } else {
        QVERIFY(boxes.boxTexts.isEmpty());
    }

    w->StopAutoRequest->trigger();
    QCOMPARE(w->IsPollingOn(), !allowed);
    QCOMPARE(boxes.boxTexts.size(), allowed ? 0 : 2);
    // Stopping lets the administrator rearrange the tree again.
    QCOMPARE(w->TreeDragAutomatic(), allowed && admin);
}

void TestPolling::demoDevicesStartStopRestart()
{
    Window w;
    beAdministrator(w.get());
    TLDevice *first = device(w.get(), 1);
    QCOMPARE(first->PERIOD_REQUEST, 10);
    for (TLDevice *d : devices(w.get()))
        QVERIFY(!d->IsPollTimerActive());

    w->StartAutoRequest->trigger();
    QVERIFY(!w->StartAutoRequest->isEnabled());
    QVERIFY(w->StopAutoRequest->isEnabled());
    QVERIFY(w->Run()->IsPollingOn());
    QCOMPARE(int(Globals::PollStopFlag), 0);
    QCOMPARE(storedAutoStart(), QStringLiteral("1"));
    QVERIFY(!w->TreeDragAutomatic());
    QVERIFY(!w->ButtonDevParam->isEnabled());
    for (TLDevice *d : devices(w.get())) {
        QVERIFY(d->IsPollTimerActive());
        QCOMPARE(d->Slot, w->Run()->PortSlot(0));  // not on a serial port
    }

    // The first tick after the start reads the demo device: every channel
    // gets a reading and the label announces the poll.
    const QDateTime before = QDateTime::currentDateTime();
    first->OnPollTimer();
    for (int c = 0; c < first->GetChannelCount(); ++c) {
        TLChannel *ch = first->GetChannel(c);
        QVERIFY(ch->LastRequestTime.isValid() && ch->LastRequestTime >= before.addSecs(-1));
        QVERIFY2(ch->State == TLChannel::StateOk || ch->State == TLChannel::StateAlarm, qPrintable(QString::number(ch->State)));
    }
    QCOMPARE(first->State, int(TLDevice::StateOk));
    // Each value is in the channel's label and stored once.
    for (int c = 0; c < first->GetChannelCount(); ++c) {
        TLChannel *ch = first->GetChannel(c);
        const QString label = w->ItemOf(ch->GetNode())->text(0);
        QVERIFY2(label.startsWith(ch->GetName()) && label != ch->GetName(), qPrintable(label));
        const QList<double> stored = logValues(ch->CHANNEL_ID);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first(), ch->Value);
    }
    // A measured quantity shows its unit (in range and beyond its edges alike).
    QVERIFY(w->ItemOf(first->GetChannel(0)->GetNode())->text(0).contains(QStringLiteral("°С")));
    QCOMPARE(w->ItemOf(first->GetNode())->text(0), QStringLiteral("Демо 1") + sep() + QStringLiteral("1") + sep() +
                                                       lang(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll")));
    // Then the countdown runs down in the label, and the next reading comes
    // a full period later.
    const QDateTime firstReading = first->GetChannel(0)->LastRequestTime;
    for (int left = 10; left >= 2; --left) {
        first->OnPollTimer();
        QCOMPARE(w->ItemOf(first->GetNode())->text(0), QStringLiteral("Демо 1") + sep() + QString::number(left));
        QCOMPARE(first->GetChannel(0)->LastRequestTime, firstReading);
    }
    QTest::qWait(5);
    first->OnPollTimer();
    QVERIFY(first->GetChannel(0)->LastRequestTime > firstReading);
    QCOMPARE(logValues(first->GetChannel(0)->CHANNEL_ID).size(), 2);

    // The devices' own timers run the countdown too.
    TLDevice *third = device(w.get(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(w->ItemOf(third->GetNode())->text(0).contains(sep()), 3000);

    w->StopAutoRequest->trigger();
    QVERIFY(w->StartAutoRequest->isEnabled());
    QVERIFY(!w->StopAutoRequest->isEnabled());
    QVERIFY(!w->Run()->IsPollingOn());
    QCOMPARE(int(Globals::PollStopFlag), 1);
    QCOMPARE(storedAutoStart(), QStringLiteral("0"));
    QVERIFY(w->TreeDragAutomatic());
    QVERIFY(w->ButtonDevParam->isEnabled());  // the administrator's again
    for (TLDevice *d : devices(w.get())) {
        QVERIFY(!d->IsPollTimerActive());
        QCOMPARE(d->State, int(TLDevice::StateOk));
    }
    // Every node shows its plain name again.
    QCOMPARE(labels(w.get()), plainLabels(w.get()));

    // Started again, polling resumes.
    w->StartAutoRequest->trigger();
    QCOMPARE(int(Globals::PollStopFlag), 0);
    for (TLDevice *d : devices(w.get()))
        QVERIFY(d->IsPollTimerActive());
    const QDateTime again = QDateTime::currentDateTime();
    QTest::qWait(5);
    first->OnPollTimer();
    QVERIFY(first->GetChannel(0)->LastRequestTime >= again);
}

void TestPolling::stoppedPollingSendsNothing()
{
    Window w;
    beAdministrator(w.get());
    w->StartAutoRequest->trigger();
    for (TLDevice *d : devices(w.get()))
        d->OnPollTimer();  // a reading each
    w->StopAutoRequest->trigger();
    const QList<QDateTime> times = readingTimes(w.get());
    const QStringList shown = labels(w.get());

    // No timer runs, and even a stray tick of a countdown asks for nothing:
    // a whole period of ticks later nothing was read.
    QTest::qWait(1500);
    QCOMPARE(labels(w.get()), shown);
    for (TLDevice *d : devices(w.get())) {
        QVERIFY(!d->IsPollTimerActive());
        for (int i = 0; i < d->PERIOD_REQUEST + 2; ++i)
            d->OnPollTimer();
    }
    QCOMPARE(readingTimes(w.get()), times);
    for (TLDevice *d : devices(w.get()))
        for (int c = 0; c < d->GetChannelCount(); ++c)
            QCOMPARE(logValues(d->GetChannel(c)->CHANNEL_ID).size(), 1);
    QVERIFY(w->Run()->RtuRing.empty());
    QVERIFY(w->Run()->EthRing.empty());
    QVERIFY(w->Run()->FileRing.empty());
}

void TestPolling::serialSlots()
{
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN = 'COM3' WHERE DEVICE_IDX IN (1, 2)"));
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN = 'COM300' WHERE DEVICE_IDX = 3"));
    writeSetting(QStringLiteral("COM3"), QStringLiteral("BaudRate"), QStringLiteral("9600"));
    writeSetting(QStringLiteral("COM3"), QStringLiteral("Parity"), QStringLiteral("Even"));
    Window w;
    TLDevice *d1 = device(w.get(), 1);
    TLDevice *d2 = device(w.get(), 2);
    TLDevice *d3 = device(w.get(), 3);
    lCP *slot3 = w->Run()->PortSlot(3);
    QCOMPARE(slot3->Port.BaudRate, QStringLiteral("Custom"));  // not loaded before the start

    w->StartPolling();
    // Two devices on one port share its slot, loaded with the port's settings.
    QCOMPARE(d1->Slot, slot3);
    QCOMPARE(d2->Slot, slot3);
    QCOMPARE(slot3->Port.BaudRate, QStringLiteral("9600"));
    QCOMPARE(slot3->Port.Parity, QStringLiteral("Even"));
    QVERIFY(d1->IsPollTimerActive());
    // A port number without a slot is refused: the device is not polled and
    // shows it cannot be.
    QCOMPARE(d3->Slot, nullptr);
    QVERIFY(!d3->IsPollTimerActive());
    QCOMPARE(d3->State, int(TLDevice::StateNoDescription));
    QCOMPARE(w->ItemOf(d3->GetNode())->data(0, Qt::UserRole + 1).toInt(), 2 + TLDevice::StateNoDescription);

    // A serial device's tick queues a request for the RTU worker.
    d1->OnPollTimer();
    QCOMPARE(w->Run()->RtuRing.size(), std::size_t(1));
    QCOMPARE(int(d1->RtuRequestPending), 1);
    QCOMPARE(d1->State, int(TLDevice::StateRequest));
    QVERIFY(!d1->IsPollTimerActive());  // until the worker hands back

    // Stopping tells the workers to drop what is queued; starting again
    // clears the device's pending marks.
    w->StopPolling();
    QCOMPARE(int(Globals::PollStopFlag), 1);
    QCOMPARE(d1->State, int(TLDevice::StateOk));
    w->StartPolling();
    QCOMPARE(int(Globals::PollStopFlag), 0);
    QCOMPARE(int(d1->RtuRequestPending), 0);
}

void TestPolling::openContextsClosedUnderTheirLock()
{
    PtyPair pty;
    if (!pty.start())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal pair: ") + pty.errorString()));
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN = 'COM3' WHERE DEVICE_IDX = 1"));
    writeSetting(QStringLiteral("COM3"), QStringLiteral("Device"), pty.linkA());
    writeSetting(QStringLiteral("COM3"), QStringLiteral("BaudRate"), QStringLiteral("9600"));
    Window w;
    lCP *slot = w->Run()->PortSlot(3);
    auto open = [&] {
        std::lock_guard<std::mutex> guard(slot->Lock);
        slot->LoadSettings(Globals::SettingsFile);
        QString error;
        const int r = slot->OpenContext(slot->DevicePath(Globals::SettingsFile), &error);
        QVERIFY2(r == lCP::OpenOk, qPrintable(error));
        QVERIFY(slot->Context);
    };

    // A context left open from before is closed when polling starts; the
    // first request opens it afresh.
    open();
    w->StartPolling();
    QCOMPARE(slot->Context, nullptr);
    QCOMPARE(int(slot->Opened), 0);

    // Stopping closes what the polling opened.
    open();
    QCOMPARE(int(slot->Opened), 1);
    w->StopPolling();
    QCOMPARE(slot->Context, nullptr);
    QCOMPARE(int(slot->Opened), 0);
    // Whoever holds the port is waited for: the lock is free again.
    QVERIFY(slot->Lock.try_lock());
    slot->Lock.unlock();
}

void TestPolling::clientMode()
{
    writeSetting(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), QStringLiteral("1"));
    Window w;
    QVERIFY(w->ClientMode);
    QVERIFY(w->Run()->ClientMode);
    w->StartPolling();
    QVERIFY(w->TimerRefreshSeries->isActive());
    QVERIFY(w->NOffLine->isChecked());
    QVERIFY(!w->StartAutoRequest->isEnabled());
    QVERIFY(w->Run()->IsPollingOn());
    // This instance only shows what another one stores: nothing is polled.
    for (TLDevice *d : devices(w.get()))
        QVERIFY(!d->IsPollTimerActive());
    w->StopPolling();
    QVERIFY(!w->TimerRefreshSeries->isActive());
    QVERIFY(!w->NOffLine->isChecked());
    QVERIFY(w->StartAutoRequest->isEnabled());
}

void TestPolling::safeModeDoesNotStart()
{
    QVERIFY(QFile::remove(m_env->programFolder() + QStringLiteral("Data/TLDBase.fdb")));
    ModalDriver boxes;
    Window w;
    QCOMPARE(int(Globals::SafeModeFlag), 1);
    QCOMPARE(boxes.boxTexts.size(), 1);
    w->StartPolling();
    QVERIFY(w->StartAutoRequest->isEnabled());
    QVERIFY(!w->Run()->IsPollingOn());
    QCOMPARE(storedAutoStart(), QStringLiteral("<none>"));
    QCOMPARE(w->Run()->PollDispatcher.get(), nullptr);
    QCOMPARE(w->DevicesList->topLevelItemCount(), 0);
}

void TestPolling::automaticStart()
{
    writeSetting(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), QStringLiteral("1"));
    Window w;
    // Polling counts as running at once; the devices start 3 s later.
    QVERIFY(!w->StartAutoRequest->isEnabled());
    QVERIFY(w->StopAutoRequest->isEnabled());
    QVERIFY(w->Run()->IsPollingOn());
    QVERIFY(w->TimerFirstStart->isActive());
    for (TLDevice *d : devices(w.get()))
        QVERIFY(!d->IsPollTimerActive());
    QTRY_VERIFY_WITH_TIMEOUT(device(w.get(), 1)->IsPollTimerActive(), 6000);
    QVERIFY(!w->TimerFirstStart->isActive());
    for (TLDevice *d : devices(w.get()))
        QVERIFY(d->IsPollTimerActive());
    // The next run starts by itself again.
    QCOMPARE(storedAutoStart(), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(w->ItemOf(device(w.get(), 1)->GetNode())->text(0).contains(sep()), 3000);
}

QTEST_MAIN(TestPolling)
#include "tst_polling.moc"

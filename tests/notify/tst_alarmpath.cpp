// A channel's e-mail and SMS alarm timers with the program's real sender:
// the handlers return at once while a slow mail server and a slow modem take
// seconds, and both receive the channel's alarm texts. A device that stops
// answering sends its e-mail and SMS alarm once per episode.

#include "AppLog.h"
#include "DbFixture.h"
#include "Globals.h"
#include "IniFile.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "ModemPeer.h"
#include "NotifyAlarmSender.h"
#include "SmtpSink.h"
#include "TGsmSms.h"
#include "ProgramSetup.h"
#include "TestEnv.h"
#include "AppSettings.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "poll/TModBusETH_Thread.h"
#include "storage/Database.h"
#include "values/AlarmCodes.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QtTest>

class TestAlarmPath : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void channelAlarmReachesBothPeers();
    void silentDeviceAlarmsOncePerEpisode_data();
    void silentDeviceAlarmsOncePerEpisode();
    void cleanupTestCase();

private:
    // A modem that takes one SMS of text to 0975318642, on port COM9.
    bool startModem(ModemPeer &modem, const QString &text);

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
};

void TestAlarmPath::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLocale::setDefault(QLocale::c());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
}

void TestAlarmPath::cleanupTestCase()
{
    DB().Close();
    AppLog::Close();
}

void TestAlarmPath::channelAlarmReachesBothPeers()
{
    SmtpSink sink;
    QVERIFY2(sink.start({QStringLiteral("--delay"), QStringLiteral("2")}), qPrintable(sink.errorString()));
    const QString text = QStringLiteral("ZAV_Error::Демо:Демо 1:Температура:90.5");
    const QString line = SmsPdu::SubmitLines(QStringLiteral("380975318642"), text, 0).value(0);
    const QJsonArray script{
        QJsonObject{{QStringLiteral("expect"), QStringLiteral("AT+CMGF=0\r")},
                    {QStringLiteral("reply"), QJsonArray{QJsonObject{{QStringLiteral("data"), QStringLiteral("\r\nOK\r\n")},
                                                                     {QStringLiteral("delay"), 1.5}}}}},
        QJsonObject{{QStringLiteral("expect"), QStringLiteral("AT+CMGS=%1\r").arg(SmsPdu::CommandLength(line))},
                    {QStringLiteral("reply"), QStringLiteral("\r\n> ")}},
        QJsonObject{{QStringLiteral("expect"), line + QChar(0x1A)}, {QStringLiteral("reply"), QStringLiteral("\r\nOK\r\n")}}};
    ModemPeer modem;
    QVERIFY2(modem.start(script), qPrintable(modem.errorString()));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("AlarmEmail"), QStringLiteral("SMTP"), QStringLiteral("127.0.0.1"));
        ini.writeInteger(QStringLiteral("AlarmEmail"), QStringLiteral("Port"), sink.port());
        ini.writeString(QStringLiteral("AlarmEmail"), QStringLiteral("EmailSender"), QStringLiteral("zav@plant.example"));
        ini.writeString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"), QStringLiteral("COM9"));
        ini.writeString(QStringLiteral("COM9"), QStringLiteral("Device"), modem.portPath());
        QVERIFY(ini.flush());
    }

    NotifyAlarmSender sender;
    RunContext run;
    run.AlarmSender = &sender;
    TLDomain domain(1, QStringLiteral("Демо"), QString(), 0);
    TLDevice device(1, 1000, 1, QStringLiteral("COM1"), &domain);
    device.NAME_SHORT = QStringLiteral("Демо 1");
    TLChannel *c = device.GetChannel(0);
    QVERIFY(c);
    QCOMPARE(c->NAME, QStringLiteral("Температура"));
    c->SetAlarmEmail(QStringLiteral("ops@plant.example"));
    c->SetAlarmSms(QStringLiteral("0975318642"));
    c->Value = 90.5;
    c->EmailAlarmCode = AlarmCodes::HighEdge;

    QElapsedTimer t;
    t.start();
    c->OnEmailAlarmTimer();
    c->OnSmsAlarmTimer();
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));

    const QJsonObject m = sink.nextMessage(15000);
    QVERIFY(!m.isEmpty());
    QVERIFY(t.elapsed() >= 2000); // the server did take its time
    const QJsonObject p = m.value(QLatin1String("parsed")).toObject();
    QCOMPARE(p.value(QLatin1String("subject")).toString(), QStringLiteral("Alarm notifiation: Dev=Температура"));
    const QStringList body = p.value(QLatin1String("body")).toString().split(QStringLiteral("\r\n"));
    QCOMPARE(body.value(0), QStringLiteral("Error started"));
    QCOMPARE(body.value(1), QStringLiteral("-").repeated(44));
    QVERIFY(body.value(3).startsWith(QStringLiteral("Work range: (")));
    QVERIFY(body.contains(QStringLiteral("Domain name: Демо")));
    QVERIFY(body.contains(QStringLiteral("Device name: Демо 1")));
    QVERIFY(body.contains(QStringLiteral("Channel Full name: Температура")));

    QString last;
    QVERIFY2(modem.finish(15000, &last), qPrintable(last));
    QCOMPARE(last, QStringLiteral("DONE"));
    // The alarm leaves the outbox once the server's 250 has reached the
    // sender, a little after the server has the message; one left behind
    // would go to the next test's server.
    QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 15000);
}

bool TestAlarmPath::startModem(ModemPeer &modem, const QString &text)
{
    const QString line = SmsPdu::SubmitLines(QStringLiteral("380975318642"), text, 0).value(0);
    const QJsonArray script{
        QJsonObject{{QStringLiteral("expect"), QStringLiteral("AT+CMGF=0\r")}, {QStringLiteral("reply"), QStringLiteral("\r\nOK\r\n")}},
        QJsonObject{{QStringLiteral("expect"), QStringLiteral("AT+CMGS=%1\r").arg(SmsPdu::CommandLength(line))},
                    {QStringLiteral("reply"), QStringLiteral("\r\n> ")}},
        QJsonObject{{QStringLiteral("expect"), line + QChar(0x1A)}, {QStringLiteral("reply"), QStringLiteral("\r\nOK\r\n")}}};
    if (!modem.start(script)) {
        qWarning("%s", qPrintable(modem.errorString()));
        return false;
    }
    IniFile ini(Globals::SettingsFile);
    ini.writeString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"), QStringLiteral("COM9"));
    ini.writeString(QStringLiteral("COM9"), QStringLiteral("Device"), modem.portPath());
    return ini.flush();
}

void TestAlarmPath::silentDeviceAlarmsOncePerEpisode_data()
{
    QTest::addColumn<bool>("whole"); // polled as a whole, else channel by channel
    QTest::newRow("whole device") << true;
    QTest::newRow("channel by channel") << false;
}

// A polled device whose slave falls silent: once it has not answered past
// its retries (polled channel by channel: once none of its channels has),
// its chosen e-mail and SMS go out through the outbox, once, however many
// requests fail after; it answers again, falls silent again, and the next
// episode sends them again.
void TestAlarmPath::silentDeviceAlarmsOncePerEpisode()
{
    QFETCH(bool, whole);
    constexpr int Unit = 3;
    ModbusMap silent;
    silent.setSilent(Unit);
    ModbusMap answering;
    answering.setFill(Unit, 7);
    ModbusPeer slave;
    QVERIFY2(slave.startTcp(silent), qPrintable(slave.errorString()));
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("AlarmEmail"), QStringLiteral("SMTP"), QStringLiteral("127.0.0.1"));
        ini.writeInteger(QStringLiteral("AlarmEmail"), QStringLiteral("Port"), sink.port());
        ini.writeString(QStringLiteral("AlarmEmail"), QStringLiteral("EmailSender"), QStringLiteral("zav@plant.example"));
        QVERIFY(ini.flush());
    }
    const int count = GlobalOptions.CountReplyAnswer;
    const int interval = GlobalOptions.IntervalReplyAnswer;
    const auto restore = qScopeGuard([count, interval] {
        GlobalOptions.CountReplyAnswer = count;
        GlobalOptions.IntervalReplyAnswer = interval;
    });
    GlobalOptions.CountReplyAnswer = 1;
    GlobalOptions.IntervalReplyAnswer = 1;

    NotifyAlarmSender sender;
    RunContext run;
    run.AlarmSender = &sender;
    run.SetPollingOn(true);
    TModBusETH_Thread worker(run);
    worker.start();
    TLDomain domain(1, QStringLiteral("Демо"), QString(), 0);
    TLDevice device(2, 1000, quint16(Unit), QStringLiteral("ETHERNET"), &domain);
    device.NAME = QStringLiteral("Насос 2");
    device.ETH_IP = QStringLiteral("127.0.0.1");
    device.ETH_Port = QString::number(slave.port());
    device.WaitInterval = 200;
    device.PERIOD_REQUEST = 1;
    device.AlarmNotificationEmail = 1;
    device.AlarmEmail = QStringLiteral("ops@plant.example");
    device.AlarmNotificationSMS = 1;
    device.AlarmSMS = QStringLiteral("0975318642");
    // The notifiers' own delay is not what is tested here.
    device.EmailAlarmTimer->setInterval(50);
    device.SmsAlarmTimer->setInterval(50);
    for (int i = 0; i < device.GetChannelCount(); ++i) {
        TLChannel *channel = device.GetChannel(i);
        channel->SetSaveToDb(false);
        channel->RequestInterval = 1;
    }
    if (!whole)
        device.SetMassRequest(0);
    // A check that fails ends the test here: the worker goes before the
    // device it may still hold a request of.
    const auto stopWorker = qScopeGuard([&worker] { worker.stopAndWait(10000); });
    const QString sms = QStringLiteral("ZAV_Error_Dev::Демо:Насос 2");

    for (int episode = 1; episode <= 2; ++episode) {
        ModemPeer modem;
        QVERIFY(startModem(modem, sms));
        device.Countdown = 1;
        device.Start();
        QTRY_VERIFY_WITH_TIMEOUT(device.IsNoAnswerAlarmRaised(), 15000);
        // The notifiers' timers fire on this thread; the outbox sends on its own.
        QTRY_VERIFY(!device.EmailAlarmTimer->isActive() && !device.SmsAlarmTimer->isActive());
        const QJsonObject m = sink.nextMessage(15000);
        QVERIFY2(!m.isEmpty(), qPrintable(QStringLiteral("episode %1").arg(episode)));
        QCOMPARE(m.value(QLatin1String("parsed")).toObject().value(QLatin1String("subject")).toString(),
                 QStringLiteral("Alarm notifiation: Dev=Насос 2"));
        QString last;
        QVERIFY2(modem.finish(15000, &last), qPrintable(last));
        QCOMPARE(last, QStringLiteral("DONE"));
        // More requests fail and are handed back: nothing more is sent, and
        // nothing waits to be (an SMS to the modem now gone would wait in the
        // outbox). A second alarm would start the notifiers in the hand-back.
        const qsizetype asked = slave.requests().size();
        const quint64 served = worker.ServedCount();
        QTRY_VERIFY_WITH_TIMEOUT(slave.requests().size() >= asked + 2 && worker.ServedCount() >= served + 2, 10000);
        QVERIFY(!device.EmailAlarmTimer->isActive() && !device.SmsAlarmTimer->isActive());
        // The first alarm leaves the outbox once the server's 250 has reached
        // the sender; a second e-mail would have reached the server by then.
        QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 5000);
        QVERIFY(sink.nextMessage(200).isEmpty());
        QVERIFY(device.IsNoAnswerAlarmRaised());

        // The slave answers: the episode ends.
        QVERIFY(slave.updateMap(answering));
        if (whole)
            QTRY_COMPARE_WITH_TIMEOUT(device.State, int(TLDevice::StateOk), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!device.IsNoAnswerAlarmRaised(), 10000);
        device.Stop();
        QVERIFY(slave.updateMap(silent));
    }
    QVERIFY(worker.stopAndWait(10000));
}

QTEST_GUILESS_MAIN(TestAlarmPath)
#include "tst_alarmpath.moc"

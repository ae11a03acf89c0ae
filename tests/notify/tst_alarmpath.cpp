// A channel's e-mail and SMS alarm timers with the program's real sender:
// the handlers return at once while a slow mail server and a slow modem take
// seconds, and both receive the channel's alarm texts.

#include "AppLog.h"
#include "DbFixture.h"
#include "Globals.h"
#include "IniFile.h"
#include "ModemPeer.h"
#include "NotifyAlarmSender.h"
#include "SmtpSink.h"
#include "TGsmSms.h"
#include "ProgramSetup.h"
#include "TestEnv.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "storage/Database.h"
#include "values/AlarmCodes.h"

#include <QElapsedTimer>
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
    void cleanupTestCase();

private:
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
}

QTEST_GUILESS_MAIN(TestAlarmPath)
#include "tst_alarmpath.moc"

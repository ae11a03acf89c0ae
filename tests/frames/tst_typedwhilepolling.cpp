// Values typed key by key into the window's frames while a Modbus TCP slave
// is polled every second: a reading taken while an alarm edge is half typed
// raises no alarm, no ERRORS_LOG row and no e-mail (the SMTP sink hears
// nothing), and a device's port or address half typed is never polled; each
// takes effect once its edit is done.

#include "AdminPassword.h"
#include "AppLog.h"
#include "ModbusPeer.h"
#include "NotifyAlarmSender.h"
#include "NumberField.h"
#include "SmtpSink.h"
#include "TreeKit.h"

#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"

#include <QJsonObject>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace TreeKit;

namespace {

constexpr int TcpDevice = 4;
constexpr int FirstChannel = 101;
constexpr int Unit = 3;
constexpr int NewUnit = 17;
constexpr int WaitMs = 15000;

// The demo type's four channels at 100, 110, 120 and 130; the first reads
// tenths: 40.
ModbusMap slaveMap()
{
    ModbusMap map;
    for (int unit : {Unit, NewUnit}) {
        map.setFill(unit, 0);
        map.setRegister(unit, 100, 400);
        map.setRegister(unit, 110, 300);
        map.setRegister(unit, 120, 555);
        map.setRegister(unit, 130, 1);
    }
    return map;
}

int readsOf(const ModbusPeer &peer, int unit)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && r.function == 3)
            ++n;
    return n;
}

// The channel's ERRORS_LOG rows as "code edge", oldest first.
QStringList errorRows(int channel)
{
    QStringList out;
    for (const QVariantList &row :
         querySql(QStringLiteral("SELECT ERR_CODE_ID, VAL_SET FROM ERRORS_LOG WHERE CHANNEL_ID = ? ORDER BY ERR_START"),
                  {channel}))
        out << row.value(0).toString() + QLatin1Char(' ') + row.value(1).toString();
    return out;
}

void beAdministrator(TZAV_MAIN *w)
{
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
}

// Types text a key at a time; after each key, waits until the poll has gone
// on with the field half typed (done() is true once it has).
template <typename Done>
void typeSlowly(NumberField *field, const QString &text, Done done)
{
    field->selectAll();
    for (const QChar c : text) {
        QTest::keyClicks(field, QString(c));
        QVERIFY2(QTest::qWaitFor(done, WaitMs), qPrintable(QStringLiteral("no poll after \"%1\"").arg(field->text())));
    }
}

} // namespace

class TestTypedWhilePolling : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void edgeTypedKeyByKeyAlarmsNothing();
    void portAndAddressTypedKeyByKeyAreNotPolled();

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ModbusPeer> m_slave;
};

void TestTypedWhilePolling::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
    m_slave = std::make_unique<ModbusPeer>();
    QVERIFY2(m_slave->startTcp(slaveMap()), qPrintable(m_slave->errorString()));
    addTcpDemoDevice(TcpDevice, Unit, FirstChannel, m_slave->port());
}

void TestTypedWhilePolling::cleanup()
{
    WindowKit::flushDeletes();
    Globals::AdminFlag = 0;
    AppLog::Close();
    m_slave.reset();
    m_env.reset();
}

// Value 40, edges -20 and 100, e-mail on: the upper edge typed "1", "15",
// "150" over three polls alarms nothing; an edge typed below the value does,
// which shows the alarm would have been seen.
void TestTypedWhilePolling::edgeTypedKeyByKeyAlarmsNothing()
{
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    execSql(QStringLiteral("UPDATE CHANNELS SET WORKING_RANGE_HI = 100, WORKING_RANGE_LO = -20 WHERE CHANNEL_IDX = ?"),
            {FirstChannel});
    const QString section = QStringLiteral("CHANNEL_%1").arg(FirstChannel);
    writeSetting(section, QStringLiteral("AlarmNotificationEmail"), QStringLiteral("1"));
    writeSetting(section, QStringLiteral("AlarmNotificationAddrEmail"), QStringLiteral("ops@plant.example"));
    writeSetting(QStringLiteral("AlarmEmail"), QStringLiteral("SMTP"), QStringLiteral("127.0.0.1"));
    writeSetting(QStringLiteral("AlarmEmail"), QStringLiteral("Port"), QString::number(sink.port()));
    writeSetting(QStringLiteral("AlarmEmail"), QStringLiteral("EmailSender"), QStringLiteral("zav@plant.example"));

    Window w;
    beAdministrator(w.get());
    TLDevice *d = device(w.get(), TcpDevice);
    QVERIFY(d);
    TLChannel *ch = d->GetChannel(0);
    QVERIFY(ch && ch->AlarmNotificationEmail);
    w->StartAutoRequest->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(ch->Value, 40.0, WaitMs);
    w->SelectNode(ch->GetNode());
    TChanOptions *frame = w->ChanOptions;
    frame->PageControl->setCurrentWidget(frame->TabSheetAlarm);
    RealField *edge = frame->WRH;
    QCOMPARE(edge->value(), 100.0);

    QDateTime seen = ch->LastRequestTime;
    typeSlowly(edge, QStringLiteral("150"), [&] {
        if (ch->LastRequestTime <= seen)
            return false;
        seen = ch->LastRequestTime;
        return true;
    });
    if (QTest::currentTestFailed())
        return;
    auto *sender = dynamic_cast<NotifyAlarmSender *>(w->Run()->AlarmSender);
    QVERIFY(sender);
    const auto nothingAlarmed = [&] {
        QCOMPARE(errorRows(FirstChannel), QStringList());
        QVERIFY(!ch->EmailTimer.isActive());
        QCOMPARE(sender->Waiting(), 0);
        QVERIFY(sink.nextMessage(500).isEmpty());
    };
    nothingAlarmed();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ch->WORKING_RANGE_HI, 100);
    QTest::keyClick(edge, Qt::Key_Return);
    QCOMPARE(ch->WORKING_RANGE_HI, 150);
    QTRY_VERIFY_WITH_TIMEOUT(ch->LastRequestTime > seen, WaitMs);
    nothingAlarmed();

    // An edge below the value, typed whole: the alarm, its row and its
    // e-mail come, with the edge as typed.
    edge->selectAll();
    QTest::keyClicks(edge, QStringLiteral("30"));
    QTest::keyClick(edge, Qt::Key_Return);
    QCOMPARE(ch->WORKING_RANGE_HI, 30);
    QTRY_COMPARE_WITH_TIMEOUT(errorRows(FirstChannel), QStringList{QStringLiteral("32764 30")}, WaitMs);
    // The notifier's timer fires on this thread; the outbox sends on its own.
    QTRY_VERIFY(!ch->EmailTimer.isActive());
    const QJsonObject mail = sink.nextMessage(WaitMs);
    QVERIFY(!mail.isEmpty());
    const QString body = mail.value(QLatin1String("parsed")).toObject().value(QLatin1String("body")).toString();
    QVERIFY2(body.startsWith(QStringLiteral("Error started")), qPrintable(body));
    QVERIFY2(body.contains(QStringLiteral("Work range: (-20;30)")), qPrintable(body));
    w->StopAutoRequest->trigger();
}

// The device polled at the slave's port, unit 3: another slave's port typed a
// digit at a time, then another unit, leave the polls where they were until
// each edit is done.
void TestTypedWhilePolling::portAndAddressTypedKeyByKeyAreNotPolled()
{
    ModbusPeer other;
    QVERIFY2(other.startTcp(slaveMap()), qPrintable(other.errorString()));
    Window w;
    beAdministrator(w.get());
    TLDevice *d = device(w.get(), TcpDevice);
    QVERIFY(d);
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_slave, Unit) >= 1, WaitMs);
    w->SelectNode(d->GetNode());
    TDeviceOptions *frame = w->DeviceOptions;
    frame->PageControlDev->setCurrentWidget(frame->sTabSheetConnect);
    QCOMPARE(frame->RzComboBoxTypeConnect->currentIndex(), int(TDeviceOptions::ConnectNet));
    IntField *port = frame->RzEdit_Eth_Port;
    QCOMPARE(port->value(), int(m_slave->port()));

    // Each key: the old slave is polled again.
    int reads = readsOf(*m_slave, Unit);
    typeSlowly(port, QString::number(other.port()), [&] {
        if (readsOf(*m_slave, Unit) <= reads)
            return false;
        reads = readsOf(*m_slave, Unit);
        return true;
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(d->ETH_Port, QString::number(m_slave->port()));
    QTest::keyClick(port, Qt::Key_Return);
    QCOMPARE(d->ETH_Port, QString::number(other.port()));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(d->SettingsSection(), QStringLiteral("ETH_Port")),
             QString::number(other.port()));
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(other, Unit) >= 1, WaitMs);

    // The unit typed "1", "17": unit 1 is never asked.
    IntField *address = frame->RzEditSpin_Eth_Net;
    reads = readsOf(other, Unit);
    typeSlowly(address, QString::number(NewUnit), [&] {
        if (readsOf(other, Unit) <= reads)
            return false;
        reads = readsOf(other, Unit);
        return true;
    });
    if (QTest::currentTestFailed())
        return;
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(d->RS_ADDRESS, NewUnit);
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(other, NewUnit) >= 1, WaitMs);
    QCOMPARE(readsOf(other, 1), 0);
    w->StopAutoRequest->trigger();
}

QTEST_MAIN(TestTypedWhilePolling)
#include "tst_typedwhilepolling.moc"

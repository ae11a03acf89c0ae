// The forms of the memory reader and the device search as the operator uses
// them: identification shown, a read with a close refused in the middle,
// erase and its boxes, a device the reader refuses, a close without
// questions during a read; the search's port list, settings button, pages, a
// scan with its summary, and a scan stopped by the operator, by a close and
// by a close without questions.

#include "AdminKit.h"
#include "ComMapping.h"
#include "MemoryPeer.h"
#include "MemorySeed.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ToolFixture.h"

#include "IniFile.h"
#include "LogMark.h"
#include "ProgramClose.h"
#include "device/DeviceSearch.h"
#include "device/MemoryReader.h"
#include "device/TMemoryReader.h"
#include "device/TNewDeviceSearchForm.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TreeNode.h"
#include "model/lCP.h"
#include "storage/Database.h"
#include "treeedit/TNDAForm.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include "NumberField.h"
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

using namespace MemorySeed;

namespace {

constexpr int MemoryCom = 5;
constexpr int SearchCom = 4;
constexpr int Slave = 3;

} // namespace

class TestDeviceToolForms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void memoryReaderForm();
    void memoryReaderRefusesADemoDevice();
    void memoryReadEndsForACloseWithoutQuestions();
    void searchForm();
    void searchStopsAtItsNextRequest_data();
    void searchStopsAtItsNextRequest();

private:
    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    PtyPair m_memoryLine;
    PtyPair m_searchLine;
    MemoryPeer m_memory;
    ModbusPeer m_slave;
};

void TestDeviceToolForms::initTestCase()
{
    const QString error = ToolFixture::startCase(m_env, m_db, m_memoryLine);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_searchLine.start());
    ModbusMap map;
    map.setRegisters(Slave, 0, {1000, 0});
    QVERIFY2(m_slave.startRtu(map, m_searchLine.linkB(), 115200), qPrintable(m_slave.errorString()));
}

void TestDeviceToolForms::init()
{
    QFile::remove(Globals::SettingsFile);
    QVERIFY(MapComPort(Globals::SettingsFile, MemoryCom, m_memoryLine.linkA()));
    QVERIFY(MapComPort(Globals::SettingsFile, SearchCom, m_searchLine.linkA()));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("COM%1").arg(SearchCom), QStringLiteral("BaudRate"), QStringLiteral("115200"));
        QVERIFY(ini.flush());
    }
    Globals::AdminFlag = 1;
    m_run = std::make_unique<RunContext>();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
}

void TestDeviceToolForms::cleanup()
{
    ProgramClose::Reset();
    m_memory.stop();
    TLDispatcher::SetPortSource({});
    TNDAForm::SetComSettingsEditor({});
    QVERIFY(ToolFixture::endTest(m_run));
}

void TestDeviceToolForms::cleanupTestCase()
{
    DB().Close();
    m_slave.stop();
    m_memoryLine.stop();
    m_searchLine.stop();
}

void TestDeviceToolForms::memoryReaderForm()
{
    TLDevice *device =
        ToolFixture::addDevice(*m_run, FourChannelType, QStringLiteral("COM%1").arg(MemoryCom), Slave, 300);
    QJsonArray records;
    for (int r = 1; r <= 6; ++r)
        records.append(record(2024, 4, 1, 8, r, 0, {r, r, r, r}));
    const QJsonObject registers{{QStringLiteral("0"), FourChannelType},
                                {QString::number(ChannelsRegister), 4},
                                {QString::number(TotalRegister), 400},
                                {QString::number(UsedRegister), 6}};
    QVERIFY(m_memory.start(QJsonObject{{QStringLiteral("unit"), Slave},
                                       {QStringLiteral("registers"), registers},
                                       {QStringLiteral("record_size"), 14},
                                       {QStringLiteral("records"), records},
                                       {QStringLiteral("erase_register"), UsedRegister}},
                           m_memoryLine.linkB()));
    // A whole reply within this bound, with room for a loaded machine.
    device->WaitInterval = 400;

    TMemoryReader form(*m_run);
    QVERIFY(form.Prepare(device));
    QVERIFY(form.id_pass->text().endsWith(QStringLiteral("OK")));
    QVERIFY(form.mu_pass->text().endsWith(QStringLiteral("400")));
    QVERIFY(form.mr_pass->text().endsWith(QStringLiteral("6")));
    QCOMPARE(form.MemUsage->value(), 1);
    QVERIFY(form.StartR->isEnabled());
    QVERIFY(form.Erase->isEnabled());
    QVERIFY(!form.StopR->isEnabled());
    QCOMPARE(form.RecPerFrm->maximum(), 17);
    QCOMPARE(form.ReadEnd->value(), 7);
    form.RecPerFrm->setValue(2);
    QCOMPARE(form.Reader()->Records, 2);

    // Closing in the middle of the read is refused with a box.
    AdminKit::Answerer answer(QMessageBox::Ok);
    bool stopShown = false;
    QTimer::singleShot(0, &form, [&] {
        stopShown = form.StopR->isEnabled() && !form.ExitR->isEnabled();
        form.close();
    });
    form.StartR->click();
    QVERIFY(stopShown);
    QCOMPARE(answer.boxTexts, QStringList{QStringLiteral("Сначала остановите чтение памяти")});
    QVERIFY(form.Errors->item(form.Errors->count() - 1)->text().endsWith(QStringLiteral("Память прибора считана")));
    QCOMPARE(form.MemReaded->value(), 100);
    QVERIFY(form.StartR->isEnabled());
    QVERIFY(form.ExitR->isEnabled());

    // Erase asks, writes and says so.
    answer.boxAnswer = QMessageBox::Yes;
    answer.boxTexts.clear();
    form.Erase->click();
    QCOMPARE(answer.boxTexts.size(), 2);
    QCOMPARE(answer.boxTexts.last(), QStringLiteral("Память очищена"));

    form.close();
    // Erased: a continued read starts at the first record again.
    QCOMPARE(IniFile(Globals::SettingsFile)
                 .readInteger(QString::number(device->DEVICE_IDX), QStringLiteral("LastRecordReaded")),
             1);
    QCOMPARE(IniFile(Globals::SettingsFile)
                 .readInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame")),
             2);
    QVERIFY(!device->Slot->Context);
}

void TestDeviceToolForms::memoryReaderRefusesADemoDevice()
{
    TLDevice *device = ToolFixture::addDevice(*m_run, FourChannelType, QStringLiteral("DEMO"), Slave, 300);
    AdminKit::Answerer answer(QMessageBox::Ok);
    TMemoryReader form(*m_run);
    QCOMPARE(form.Execute(device), 1);
    QCOMPARE(answer.boxTexts, QStringList{QStringLiteral("Чтение памяти невозможно. Ошибка открытия порта")});
    QCOMPARE(answer.dialogs, 0);
}

// SIGTERM during a read (the main window then closes the form, as this
// test does): no box, the read ends at once (the request under way is given
// up, no other goes out) and the form closes by itself once it has.
void TestDeviceToolForms::memoryReadEndsForACloseWithoutQuestions()
{
    TLDevice *device =
        ToolFixture::addDevice(*m_run, FourChannelType, QStringLiteral("COM%1").arg(MemoryCom), Slave, 1000);
    QJsonArray records;
    for (int r = 1; r <= 300; ++r)
        records.append(record(2024, 4, 2, r / 60, r % 60, 0, {r, r, r, r}));
    QVERIFY(m_memory.start(QJsonObject{{QStringLiteral("unit"), Slave},
                                       {QStringLiteral("registers"),
                                        QJsonObject{{QStringLiteral("0"), FourChannelType},
                                                    {QString::number(ChannelsRegister), 4},
                                                    {QString::number(TotalRegister), 400},
                                                    {QString::number(UsedRegister), 300}}},
                                       {QStringLiteral("record_size"), 14},
                                       {QStringLiteral("records"), records}},
                           m_memoryLine.linkB()));
    auto frames = [this] {
        int n = 0;
        for (const MemoryPeer::Request &r : m_memory.requests())
            n += r.function == 3 && r.address >= 300;
        return n;
    };
    TMemoryReader form(*m_run);
    QVERIFY(form.Prepare(device));
    form.RecPerFrm->setValue(1);
    form.show();
    AdminKit::Answerer answer(QMessageBox::Ok);
    const LogMark log;
    int framesAtClose = -1;
    QElapsedTimer sinceClose;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &form, [&] {
        // A few frames into the read: what the main window does for SIGTERM.
        if (framesAtClose >= 0 || !form.Reader()->StopEnabled || frames() < 3)
            return;
        framesAtClose = frames();
        sinceClose.start();
        ProgramClose::Ask();
        static_cast<QDialog &>(form).reject(); // as the window does
    });
    closer.start(10);
    form.StartR->click();
    closer.stop();
    const qint64 took = sinceClose.elapsed();
    QVERIFY(framesAtClose > 0);
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY2(answer.boxTexts.isEmpty(), qPrintable(answer.boxTexts.join(QStringLiteral(" | "))));
    QTest::qWait(300); // a request sent after the read had ended would be in the peer's log by now
    QVERIFY2(frames() <= framesAtClose + 1, qPrintable(QStringLiteral("%1 then %2").arg(framesAtClose).arg(frames())));
    QVERIFY(log.text().contains(QStringLiteral("the device memory read stops")));
    // The position of what was read is kept for a continued read.
    QVERIFY(IniFile(Globals::SettingsFile)
                .readInteger(QString::number(device->DEVICE_IDX), QStringLiteral("LastRecordReaded")) > 1);
}

void TestDeviceToolForms::searchForm()
{
    const QString link = m_searchLine.linkA();
    TLDispatcher::SetPortSource([link] { return QStringList{link}; });
    TreeNode *net = m_run->DevicesList.AddChild(QStringLiteral("Сеть"));
    TLDomain *domain = m_run->RootDomain->GetDomain(0);
    TreeNode *domainNode = net->AddChild(domain->GetName());
    domain->SetNode(domainNode);
    QList<TLDevice *> added;
    TNewDeviceSearchForm form(*m_run, [domainNode] { return domainNode; }, [&](TLDevice *d) { added << d; });

    QCOMPARE(form.AddressCOMport->currentText(), QStringLiteral("COM%1").arg(SearchCom));
    QVERIFY(form.TimerRefreshCOM->isActive());
    QVERIFY(!form.BtnParamCOM->isEnabled()); // no settings dialog plugged in
    QCOMPARE(form.EndAdrrDev->maximum(), 247);
    QCOMPARE(form.StartAdrrDev->maximum(), 247);
    QCOMPARE(form.EndAdrrDev->value(), 10);
    QCOMPARE(form.DevRqstInt->value(), 5);
    QCOMPARE(form.DevWtInt->value(), 1000);
    QVERIFY(form.RzFoundDev->isHidden());

    form.RzComboBoxTypeConnect->setCurrentIndex(1);
    QCOMPARE(form.RzPageControlConnect->currentIndex(), 1);
    QVERIFY(!form.TimerRefreshCOM->isActive());
    form.RzComboBoxTypeConnect->setCurrentIndex(0);
    QVERIFY(form.TimerRefreshCOM->isActive());

    // What the scan waits at each address, apart from the answer wait the
    // devices it adds get.
    QCOMPARE(form.LabelSearchTries->text(), QStringLiteral("Каждый адрес: до 4 попыток, ожидание ответа 50 мс"));
    QVERIFY(form.GroupAddedDevices->isAncestorOf(form.DevWtInt));
    QVERIFY(form.GroupAddedDevices->isAncestorOf(form.DevRqstInt));

    form.StartAdrrDev->setValue(2);
    form.EndAdrrDev->setValue(4);
    AdminKit::Answerer answer(QMessageBox::Ok);
    form.BtnSearchDevices->click();
    // The scan runs off the GUI thread: the form is live, and can stop it.
    QVERIFY(form.Searching());
    QVERIFY(!form.BtnSearchDevices->isEnabled());
    QVERIFY(form.BtnStopSearch->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 10000);
    QTRY_COMPARE(answer.boxTexts, QStringList{QStringLiteral("Добавлено приборов: 1")});
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first()->NAME_SHORT, QStringLiteral("COM4_1000_3"));
    QCOMPARE(form.RzFoundDev->text(), QStringLiteral("1"));
    QCOMPARE(form.RzProgressStatusSearch->value(), 100);
    QVERIFY(form.BtnSearchDevices->isEnabled());
    QVERIFY(!form.BtnStopSearch->isEnabled());
    QVERIFY(form.TimerRefreshCOM->isActive());
    QVERIFY(!form.Searching());

    // Again: nothing added, no summary.
    answer.boxTexts.clear();
    form.BtnSearchDevices->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 10000);
    QTest::qWait(100);
    QVERIFY(answer.boxTexts.isEmpty());
    QCOMPARE(form.RzFoundDev->text(), QStringLiteral("0"));

    // The port settings go through the serial settings dialog of the slot.
    int edited = 0;
    TNDAForm::SetComSettingsEditor([&edited](lCP &slot, QWidget *) {
        edited = slot.GetNumber();
        slot.Port.BaudRate = QStringLiteral("19200");
        return true;
    });
    TNewDeviceSearchForm second(*m_run, [domainNode] { return domainNode; }, {});
    QVERIFY(second.BtnParamCOM->isEnabled());
    second.BtnParamCOM->click();
    QCOMPARE(edited, SearchCom);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("COM%1").arg(SearchCom), QStringLiteral("BaudRate")),
             QStringLiteral("19200"));
}

void TestDeviceToolForms::searchStopsAtItsNextRequest_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the operator's Stop") << "stop";
    QTest::newRow("the form's close") << "close";
    QTest::newRow("a close without questions") << "program";
}

// A scan of the whole range where nobody answers takes most of a minute;
// stopped 0.5 s in, it ends at its next request, the GUI thread served its
// events all along, and a close closes the form once the scan has ended.
void TestDeviceToolForms::searchStopsAtItsNextRequest()
{
    QFETCH(QString, how);
    const QString link = m_searchLine.linkA();
    TLDispatcher::SetPortSource([link] { return QStringList{link}; });
    TreeNode *net = m_run->DevicesList.AddChild(QStringLiteral("Сеть"));
    TLDomain *domain = m_run->RootDomain->GetDomain(0);
    TreeNode *domainNode = net->AddChild(domain->GetName());
    domain->SetNode(domainNode);
    TNewDeviceSearchForm form(*m_run, [domainNode] { return domainNode; }, {});
    form.show();
    form.StartAdrrDev->setValue(10); // the slave answers at 3 only
    form.EndAdrrDev->setValue(DeviceSearch::LastAddress);
    AdminKit::Answerer answer(QMessageBox::Ok);
    const LogMark log;
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start(20);
    m_slave.clearRequests();
    form.BtnSearchDevices->click();
    QTest::qWait(500);
    QVERIFY(form.Searching());
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks))); // the GUI thread was free
    const int requestsAtStop = int(m_slave.requests().size());
    QVERIFY(requestsAtStop > 0);
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (how == QLatin1String("stop")) {
        form.BtnStopSearch->click();
    } else {
        if (how == QLatin1String("program"))
            ProgramClose::Ask(); // as SIGTERM does, before the window closes its dialog
        static_cast<QDialog &>(form).reject(); // as the window does
        QVERIFY(form.isVisible()); // until the scan has ended
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 5000);
    const qint64 took = sinceStop.elapsed();
    // One try: its 50 ms and the frames' time, on a loaded machine.
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    QTest::qWait(200); // a request sent after the end would be in the slave's log by now
    const int after = int(m_slave.requests().size());
    QVERIFY2(after <= requestsAtStop + 1, qPrintable(QStringLiteral("%1 then %2").arg(requestsAtStop).arg(after)));
    QCOMPARE(form.isVisible(), how == QLatin1String("stop"));
    QVERIFY2(answer.boxTexts.isEmpty(), qPrintable(answer.boxTexts.join(QStringLiteral(" | "))));
    QCOMPARE(log.text().contains(QStringLiteral("the device search stops")), how == QLatin1String("program"));
    if (how == QLatin1String("stop")) {
        QVERIFY(form.BtnSearchDevices->isEnabled());
        QVERIFY(!form.BtnStopSearch->isEnabled());
        QVERIFY(form.RzProgressStatusSearch->value() < 100);
    }
}

QTEST_MAIN(TestDeviceToolForms)
#include "tst_devicetoolforms.moc"

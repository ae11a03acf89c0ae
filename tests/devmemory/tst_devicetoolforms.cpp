// The forms of the memory reader and the device search as the operator uses
// them: identification shown, a read with a close refused in the middle,
// erase and its boxes, a device the reader refuses; the search's port list,
// settings button, pages and a scan with its summary.

#include "AdminKit.h"
#include "ComMapping.h"
#include "MemoryPeer.h"
#include "MemorySeed.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ToolFixture.h"

#include "IniFile.h"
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
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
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
    void searchForm();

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

    form.StartAdrrDev->setValue(2);
    form.EndAdrrDev->setValue(4);
    AdminKit::Answerer answer(QMessageBox::Ok);
    form.BtnSearchDevices->click();
    QCOMPARE(answer.boxTexts, QStringList{QStringLiteral("Добавлено приборов: 1")});
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first()->NAME_SHORT, QStringLiteral("COM4_1000_3"));
    QCOMPARE(form.RzFoundDev->text(), QStringLiteral("1"));
    QCOMPARE(form.RzProgressStatusSearch->value(), 100);
    QVERIFY(form.BtnSearchDevices->isEnabled());
    QVERIFY(form.TimerRefreshCOM->isActive());
    QVERIFY(!form.Searching());

    // Again: nothing added, no summary.
    answer.boxTexts.clear();
    form.BtnSearchDevices->click();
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

QTEST_MAIN(TestDeviceToolForms)
#include "tst_devicetoolforms.moc"

// The parameter editor's form on a device of the tree, against a pymodbus
// slave on a pseudo-terminal: opening by port kind (DEMO, FTP, FILE, a type
// mismatch, a silent device), the group tree and its editors, a read, typed
// edits (Return among them), a write, a parameter file saved and loaded,
// numbers in the interface language's decimal mark, and closing, also
// without questions.

#include "ComMapping.h"
#include "DbFixture.h"
#include "ModbusPeer.h"
#include "ParamFixture.h"
#include "PtyPair.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "Globals.h"
#include "IniFile.h"
#include "LogMark.h"
#include "ProgramClose.h"
#include "device/DeviceLink.h"
#include "device/ParamEditor.h"
#include "device/TADForm.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/lCP.h"
#include "poll/PollPause.h"
#include "storage/Database.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace ParamFixture;
using Words = QList<quint16>;

class TADFormTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void opening_data();
    void opening();
    void readEditWriteSaveLoadClose();
    void refusedTextIsNamedAndNotWritten();
    void returnInAValueFieldKeepsTheEdit();
    void fileValueOutsideItsTypeIsNotWritten();
    void closeWithoutQuestions_data();
    void closeWithoutQuestions();
    void closingDoesNotWaitForAnotherExchange();

private:
    TLDevice *makeDevice(const QString &comDomain, int unit);
    // Prepares form on device, checks the first groups and reads them; the
    // group tree's root.
    QTreeWidgetItem *readGroups(TADForm &form, TLDevice *device, int groups);
    Words slaveWords(int address, int count);

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    PtyPair m_pty;
    ModbusPeer m_rtu;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    std::vector<std::unique_ptr<TLDevice>> m_devices;
    Boxes m_boxes;
};

void TADFormTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLocale::setDefault(QLocale::c());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::SetParamDir = m_env.root() + QStringLiteral("params/");
    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_rtu.startRtu(deviceMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    QVERIFY(MapComPort(Globals::SettingsFile, ComNumber, m_pty.linkA()));
    m_run = std::make_unique<RunContext>();
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Цех"), QString(), 0);
}

void TADFormTest::cleanupTestCase()
{
    m_devices.clear();
    m_domain.reset();
    m_run.reset();
    DB().Close();
    m_rtu.stop();
    m_pty.stop();
}

void TADFormTest::init()
{
    ProgramClose::Reset();
    QVERIFY(m_rtu.updateMap(deviceMap()));
    m_rtu.clearRequests();
    m_boxes.shown.clear();
    m_boxes.answer = true;
}

TLDevice *TADFormTest::makeDevice(const QString &comDomain, int unit)
{
    auto device = std::make_unique<TLDevice>(int(8000 + m_devices.size()), DemoType, quint16(unit), comDomain,
                                             m_domain.get());
    TLDevice *d = device.get();
    m_devices.push_back(std::move(device));
    d->WaitInterval = unit == SilentUnit ? 100 : 1000;
    d->NAME_SHORT = QStringLiteral("Прибор %1").arg(d->DEVICE_IDX);
    d->Channels.clear();
    d->Description = fixtureDescription();
    d->Description->SetDevice(d);
    return d;
}

Words TADFormTest::slaveWords(int address, int count)
{
    DeviceLink::Target t;
    t.slot = &m_run->PortSlots[ComNumber];
    t.settingsFile = Globals::SettingsFile;
    t.slave = EditedUnit;
    DeviceLink link(t);
    Words words(count, 0);
    if (link.ReadRegisters(address, count, words.data()) != IModbusLink::Result::Ok)
        return {};
    link.Release();
    return words;
}

QTreeWidgetItem *TADFormTest::readGroups(TADForm &form, TLDevice *device, int groups)
{
    if (form.Prepare(device) != 0)
        return nullptr;
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("RzCheckTreeDev"));
    QTreeWidgetItem *root = tree->topLevelItem(0);
    for (int g = 0; g < groups; ++g)
        root->child(g)->setCheckState(0, Qt::Checked);
    form.findChild<QPushButton *>(QStringLiteral("BtnUpdate"))->click();
    return root;
}

void TADFormTest::opening_data()
{
    QTest::addColumn<QString>("comDomain");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("mapTypeId");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    const QString com = QStringLiteral("COM%1").arg(ComNumber);
    QTest::newRow("demo") << "DEMO" << 1 << DemoType << 0 << QString();
    QTest::newRow("ftp") << "FTP" << 1 << DemoType << -1 << "Ошибка открытия порта";
    QTest::newRow("file") << "FILE" << 1 << DemoType << -1 << "Ошибка открытия порта";
    QTest::newRow("type mismatch") << com << EditedUnit << 999 << -1
                                   << "Несовпадение запрошенного идентификатора с ожидаемым";
    QTest::newRow("silent opens all the same") << com << SilentUnit << DemoType << 0
                                               << "Не удалось считать параметры. Прибор не отвечает";
    QTest::newRow("identified") << com << EditedUnit << DemoType << 0 << QString();
}

void TADFormTest::opening()
{
    QFETCH(QString, comDomain);
    QFETCH(int, unit);
    QFETCH(int, mapTypeId);
    QFETCH(int, result);
    QFETCH(QString, box);
    ModbusMap map = deviceMap();
    map.setRegisters(EditedUnit, 0, {quint16(mapTypeId), 0});
    QVERIFY(m_rtu.updateMap(map));
    TLDevice *device = makeDevice(comDomain, unit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QCOMPARE(form.Prepare(device), result);
    QCOMPARE(m_boxes.shown, box.isEmpty() ? QStringList() : QStringList{box});
    if (result == 0) {
        auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("RzCheckTreeDev"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 3);
        QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("BtnUpdate"))->isEnabled(), comDomain != "DEMO");
    }
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

// The whole round: read, edit each writable type, write, save, reload,
// close.
void TADFormTest::readEditWriteSaveLoadClose()
{
    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QTreeWidgetItem *root = readGroups(form, device, 2);
    QVERIFY(root);
    auto *tree = root->treeWidget();
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("RzLabel1"))->text(), QStringLiteral("Параметры успешно считаны"));
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);

    // The prompt gives way to the chosen group's caption.
    auto *caption = form.findChild<QLabel *>(QStringLiteral("RzPanel4Caption"));
    QCOMPARE(caption->text(), QStringLiteral("Выберите категорию параметров"));
    tree->setCurrentItem(root->child(0));
    QCOMPARE(caption->text(), root->child(0)->text(0));
    QVERIFY(caption->text() != QStringLiteral("Выберите категорию параметров"));
    auto field = [&](int i) { return form.findChild<QComboBox *>(QStringLiteral("DeviceParameters%1").arg(i)); };
    QCOMPARE(field(0)->currentText(), QStringLiteral("1234"));
    QCOMPARE(field(1)->currentText(), QStringLiteral("-12.3"));
    QCOMPARE(field(2)->currentText(), QStringLiteral("Вкл"));
    QCOMPARE(field(3)->currentText(), QStringLiteral("abc"));
    // Keys: no separator in the unsigned field, no letters.
    field(0)->lineEdit()->clear();
    QTest::keyClicks(field(0)->lineEdit(), QStringLiteral("4x3.2"));
    QCOMPARE(field(0)->currentText(), QStringLiteral("432"));
    field(1)->setEditText(QStringLiteral("99999")); // out of range: refused
    QCOMPARE(field(1)->toolTip(), QStringLiteral("Допустимы значения от -3276.8 до 3276.7"));
    field(1)->setEditText(QStringLiteral("-5.5"));
    field(2)->setCurrentIndex(0);
    field(3)->setEditText(QStringLiteral("Пуск"));
    tree->setCurrentItem(root->child(1));
    field(0)->setEditText(QStringLiteral("-1.5"));
    field(1)->setEditText(QStringLiteral("4000000000"));
    field(2)->setEditText(QStringLiteral("0.25"));
    QVERIFY(!field(3)->isEnabled()); // read-only
    auto *status = form.findChild<QLabel *>(QStringLiteral("RzStatusPane1"));
    QVERIFY(status->text().endsWith(QStringLiteral(" 7")));

    auto *apply = form.findChild<QPushButton *>(QStringLiteral("BtnApply"));
    QVERIFY(apply->isEnabled());
    apply->click();
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("RzLabel1"))->text(), QStringLiteral("Параметры успешно записаны"));
    QCOMPARE(slaveWords(10, 3), (Words{432, quint16(qint16(-55)), 0}));
    QCOMPARE(slaveWords(20, 4), (Words{0xFFCF, 0xFFF3, 0xFFF1, 0xFFEA}));
    const auto [i0, i1] = ModbusMap::pairWords(quint32(-150), false, false);
    QCOMPARE(slaveWords(30, 2), (Words{i0, i1}));
    const auto [u0, u1] = ModbusMap::pairWords(4000000000u, true, false);
    QCOMPARE(slaveWords(32, 2), (Words{u0, u1}));
    const auto [f0, f1] = ModbusMap::pairWords(std::bit_cast<quint32>(0.25f), true, true);
    QCOMPARE(slaveWords(34, 2), (Words{f0, f1}));

    // Save, spoil the values, load: the file's values come back as edits.
    const QString path = Globals::SetParamDir + QStringLiteral("%1/set.ini").arg(DemoType);
    form.UseFileForTests = true;
    form.FileForTests = path;
    form.findChild<QPushButton *>(QStringLiteral("BtnSaveConfig"))->click();
    QVERIFY(QFileInfo::exists(path));
    DDevice &d = *device->Description;
    d.FindRegisterByRegId(11)->SetValue(1);
    root->child(0)->setCheckState(0, Qt::Unchecked);
    form.findChild<QPushButton *>(QStringLiteral("BtnOpenConfig"))->click();
    QCOMPARE(root->child(0)->checkState(0), Qt::Checked);
    QCOMPARE(d.FindRegisterByRegId(11)->Value, int(quint16(qint16(-55))));
    QCOMPARE(d.FindRegisterByRegId(11)->State, int(Register::StateEdited));
    QCOMPARE(d.CountEditedRegisters(), 1);
    QVERIFY(status->text().endsWith(QStringLiteral(" 1")));
    // The last write's "written" no longer describes the loaded values.
    QVERIFY(form.findChild<QLabel *>(QStringLiteral("RzLabel1"))->text().startsWith(
        QStringLiteral("Параметры загружены из файла")));
    // A cancelled dialog does nothing.
    form.FileForTests.clear();
    const int boxes = m_boxes.shown.size();
    form.findChild<QPushButton *>(QStringLiteral("BtnOpenConfig"))->click();
    QCOMPARE(m_boxes.shown.size(), boxes);

    // Closing with an edit asks; No keeps the form, Yes undoes the edit.
    form.show();
    m_boxes.answer = false;
    QVERIFY(!form.close());
    QCOMPARE(m_boxes.shown.last(), QStringLiteral("Параметры не сохранены. Выйти?"));
    m_boxes.answer = true;
    QVERIFY(form.close());
    QCOMPARE(d.FindRegisterByRegId(11)->State, int(Register::StateCurrent));
    QCOMPARE(d.FindRegisterByRegId(11)->Value, int(quint16(qint16(-55)))); // as written
    QCOMPARE(int(m_run->PortSlots[ComNumber].Opened), 0);
}

// A text the field's type cannot hold is refused with the reason in the
// interface's language, and a write names the field instead of writing the
// other values as if that one had gone too.
void TADFormTest::refusedTextIsNamedAndNotWritten()
{
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = QStringLiteral("Український.lng");
    Globals::OpenLanguageFile();
    const auto builtIn = qScopeGuard([this] {
        Globals::LangDir = m_env.root();
        Globals::LanguageFileName = QStringLiteral("none.lng");
        Globals::OpenLanguageFile();
    });
    IniFile uk(Globals::LangDir + Globals::LanguageFileName);
    auto ukText = [&](const char *key) { return uk.readString(QStringLiteral("TADForm"), QLatin1String(key)); };
    QVERIFY(!ukText("MsgValueNotNumber").isEmpty());

    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QTreeWidgetItem *root = readGroups(form, device, 1);
    QVERIFY(root);
    auto *tree = root->treeWidget();
    tree->setCurrentItem(root->child(0));
    auto field = [&](int i) { return form.findChild<QComboBox *>(QStringLiteral("DeviceParameters%1").arg(i)); };
    auto *result = form.findChild<QLabel *>(QStringLiteral("RzLabel1"));

    // One decimal mark on the screen: the interface language's, as in the
    // reasons below, whatever the system's (here '.'); the key filter takes
    // that mark.
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral("."));
    QCOMPARE(field(1)->currentText(), QStringLiteral("-12,3"));
    field(1)->lineEdit()->clear();
    QTest::keyClicks(field(1)->lineEdit(), QStringLiteral("1.5,5"));
    QCOMPARE(field(1)->currentText(), QStringLiteral("15,5"));

    // Pasted past the key filter.
    field(1)->setEditText(QStringLiteral("x1y,2,3"));
    QCOMPARE(field(1)->toolTip(), ukText("MsgValueNotNumber"));
    QCOMPARE(result->text(), ukText("MsgValueNotNumber"));
    field(0)->setEditText(QStringLiteral("7,5"));
    QCOMPARE(field(0)->toolTip(), ukText("MsgValueWhole"));
    // Finer than the field's tenths; the step in the interface's way.
    field(1)->setEditText(QStringLiteral("1,25"));
    QCOMPARE(field(1)->toolTip(), ukText("MsgValueStep").arg(QStringLiteral("0,1")));

    // The write names the first refused field on the screen, then the next
    // once that one is mended; nothing is written meanwhile.
    m_boxes.shown.clear();
    form.findChild<QPushButton *>(QStringLiteral("BtnApply"))->click();
    QCOMPARE(m_boxes.shown.size(), 1);
    QVERIFY2(m_boxes.shown.first().endsWith(QStringLiteral(": ") + ukText("MsgValueWhole")), qPrintable(m_boxes.shown.first()));
    field(0)->setEditText(QStringLiteral("7"));
    m_boxes.shown.clear();
    form.findChild<QPushButton *>(QStringLiteral("BtnApply"))->click();
    QCOMPARE(m_boxes.shown.size(), 1);
    QVERIFY2(m_boxes.shown.first().endsWith(QStringLiteral(": ") + ukText("MsgValueStep").arg(QStringLiteral("0,1"))),
             qPrintable(m_boxes.shown.first()));
    QCOMPARE(slaveWords(10, 2), (Words{1234, 0xFF85}));

    // Mended, the edit is taken and written.
    field(0)->setEditText(QStringLiteral("7"));
    field(1)->setEditText(QStringLiteral("1,2"));
    QVERIFY(field(0)->toolTip().isEmpty() && field(1)->toolTip().isEmpty());
    m_boxes.shown.clear();
    form.findChild<QPushButton *>(QStringLiteral("BtnApply"))->click();
    QCOMPARE(result->text(), ukText("MsgParamsSaved"));
    QCOMPARE(slaveWords(10, 2), (Words{7, 12}));
}

// A parameter file whose value an unsigned register cannot hold (-5): the
// load names it and does not say "loaded"; the write that follows sends the
// file's other value and leaves the device's register as it was, never
// 65531.
void TADFormTest::fileValueOutsideItsTypeIsNotWritten()
{
    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QTreeWidgetItem *root = readGroups(form, device, 1);
    QVERIFY(root);
    const QString path = Globals::SetParamDir + QStringLiteral("%1/wrapped.ini").arg(DemoType);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        IniFile ini(path);
        ini.writeString(QStringLiteral("Info"), QStringLiteral("ID"), device->Description->GetIdText());
        ini.writeString(QStringLiteral("0"), QStringLiteral("Параметр 10"), QStringLiteral("-5"));
        ini.writeString(QStringLiteral("0"), QStringLiteral("Параметр 11"), QStringLiteral("-50"));
        QVERIFY(ini.flush());
    }
    form.UseFileForTests = true;
    form.FileForTests = path;
    m_boxes.shown.clear();
    form.findChild<QPushButton *>(QStringLiteral("BtnOpenConfig"))->click();
    QCOMPARE(m_boxes.shown.size(), 1);
    QVERIFY2(m_boxes.shown.first().contains(QStringLiteral("Параметр 10")) &&
                 m_boxes.shown.first().contains(QStringLiteral("-5")) &&
                 m_boxes.shown.first().contains(QStringLiteral("Допустимы значения от 0 до 65535")),
             qPrintable(m_boxes.shown.first()));
    auto *result = form.findChild<QLabel *>(QStringLiteral("RzLabel1"));
    QVERIFY2(!result->text().startsWith(QStringLiteral("Параметры загружены из файла")), qPrintable(result->text()));
    DDevice &d = *device->Description;
    QCOMPARE(d.FindRegisterByRegId(10)->State, int(Register::StateCurrent));
    QCOMPARE(d.FindRegisterByRegId(11)->State, int(Register::StateEdited));

    m_boxes.shown.clear();
    form.findChild<QPushButton *>(QStringLiteral("BtnApply"))->click();
    QCOMPARE(result->text(), QStringLiteral("Параметры успешно записаны"));
    QCOMPARE(slaveWords(10, 2), (Words{1234, quint16(qint16(-50))}));
    // Register 10 was never written to, nor 65531 to any register.
    int writes = 0;
    for (const ModbusPeerRequest &r : m_rtu.requests()) {
        if (r.function != 6 && r.function != 16)
            continue;
        ++writes;
        QVERIFY2(r.address > 10 || r.address + int(r.values.size()) <= 10, qPrintable(QString::number(r.address)));
        QVERIFY(!r.values.contains(65531));
    }
    QVERIFY(writes > 0);
    form.close();
}

// Return in a value field keeps what was typed and sends nothing: no
// button of the form takes Return (the first, "Read", did, and read the
// device's value back over the edit).
void TADFormTest::returnInAValueFieldKeepsTheEdit()
{
    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QTreeWidgetItem *root = readGroups(form, device, 1);
    QVERIFY(root);
    root->treeWidget()->setCurrentItem(root->child(0));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *field = form.findChild<QComboBox *>(QStringLiteral("DeviceParameters0"));
    QCOMPARE(field->currentText(), QStringLiteral("1234"));
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("55"));
    m_rtu.clearRequests();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Found again: a read would have made the editors anew.
        field = form.findChild<QComboBox *>(QStringLiteral("DeviceParameters0"));
        QTest::keyClick(field->lineEdit(), key);
        QTest::qWait(300); // a read or write would have sent its request by now
        field = form.findChild<QComboBox *>(QStringLiteral("DeviceParameters0"));
        QCOMPARE(field->currentText(), QStringLiteral("55"));
    }
    QCOMPARE(form.Editor()->EditedCount(), 1);
    QVERIFY(form.findChild<QLabel *>(QStringLiteral("RzStatusPane1"))->text().endsWith(QStringLiteral(" 1")));
    QVERIFY(m_rtu.requests().isEmpty());
    QVERIFY(form.isVisible());
    for (QPushButton *b : form.findChildren<QPushButton *>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    QCOMPARE(slaveWords(10, 1), Words{1234});
    m_boxes.answer = true;
    form.close();
}

void TADFormTest::closeWithoutQuestions_data()
{
    QTest::addColumn<bool>("reading"); // else an edit waits to be written
    QTest::newRow("an edit not written") << false;
    QTest::newRow("a read under way") << true;
}

// SIGTERM while the form holds an edit or reads a slow device (the main
// window then rejects its dialog every 50 ms, as this test does): nothing is
// asked, the edit is dropped (logged), the read ends at once, and the form
// closes.
void TADFormTest::closeWithoutQuestions()
{
    QFETCH(bool, reading);
    constexpr int SlowMs = 600;
    ModbusMap map = deviceMap();
    if (reading)
        map.setDelay(EditedUnit, SlowMs);
    QVERIFY(m_rtu.updateMap(map));
    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    device->WaitInterval = 2 * SlowMs;
    TADForm form(&m_boxes, nullptr, nullptr);
    QTreeWidgetItem *root = nullptr;
    if (reading) {
        QCOMPARE(form.Prepare(device), 0);
        root = form.findChild<QTreeWidget *>(QStringLiteral("RzCheckTreeDev"))->topLevelItem(0);
        for (int g = 0; g < root->childCount(); ++g)
            root->child(g)->setCheckState(0, Qt::Checked);
    } else {
        root = readGroups(form, device, 1);
        QVERIFY(root);
        root->treeWidget()->setCurrentItem(root->child(0));
        form.findChild<QComboBox *>(QStringLiteral("DeviceParameters0"))->setEditText(QStringLiteral("99"));
        QCOMPARE(form.Editor()->EditedCount(), 1);
    }
    form.show();
    m_boxes.shown.clear();
    m_boxes.answer = false; // an operator who would keep the form
    const LogMark log;
    QElapsedTimer sinceClose;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &form, [&] {
        if (!sinceClose.isValid()) {
            m_rtu.clearRequests();
            sinceClose.start();
            ProgramClose::Ask();
        }
        static_cast<QDialog &>(form).reject(); // as the window does
    });
    QTimer::singleShot(reading ? SlowMs + SlowMs / 2 : 0, &form, [&] { closer.start(50); });
    if (reading)
        form.findChild<QPushButton *>(QStringLiteral("BtnUpdate"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), BoundMs);
    const qint64 took = sinceClose.elapsed();
    closer.stop();
    ProgramClose::Reset(); // the slave is read below
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    QVERIFY(!m_boxes.shown.contains(QStringLiteral("Параметры не сохранены. Выйти?")));
    const QString text = log.text();
    if (reading) {
        QVERIFY2(text.contains(QStringLiteral("the device parameters' exchange stops")), qPrintable(text));
        QTest::qWait(SlowMs); // a request sent after the close would be in the slave's log by now
        QVERIFY2(m_rtu.requests().size() <= 1, qPrintable(QString::number(m_rtu.requests().size())));
    } else {
        QVERIFY2(text.contains(QStringLiteral("1 edited device parameter(s) of device %1 dropped").arg(device->DEVICE_IDX)),
                 qPrintable(text));
        // Dropped: the register is back at what the device last said.
        QCOMPARE(device->Description->FindRegisterByRegId(10)->Value, 1234);
        QCOMPARE(device->Description->FindRegisterByRegId(10)->State, int(Register::StateCurrent));
        QCOMPARE(slaveWords(10, 1), Words{1234});
    }
}

QTEST_MAIN(TADFormTest)
// Another user of the port (the scheme's live read runs on a thread of its
// own) holds the slot's lock through an exchange with a slave that answers
// late. Closing the form meanwhile returns at once, the GUI thread's events
// go on being served, and the editor's port is closed once the other
// exchange lets it go (the slot would keep it open otherwise).
void TADFormTest::closingDoesNotWaitForAnotherExchange()
{
    constexpr int SlowMs = 2000;
    ModbusMap map = deviceMap();
    map.setDelay(PolledUnit, SlowMs);
    QVERIFY(m_rtu.updateMap(map));
    TLDevice *device = makeDevice(QStringLiteral("COM%1").arg(ComNumber), EditedUnit);
    TADForm form(&m_boxes, nullptr, nullptr);
    QCOMPARE(form.Prepare(device), 0);
    form.show();
    lCP *slot = &m_run->PortSlots[ComNumber];
    slot->KeepPortOpen = 1;
    auto keep = qScopeGuard([slot] { slot->KeepPortOpen = 0; });

    DeviceLink::Target other;
    other.slot = slot;
    other.settingsFile = Globals::SettingsFile;
    other.slave = PolledUnit;
    other.waitMs = 4 * SlowMs;
    std::atomic<bool> done{false};
    std::thread reader([&other, &done] {
        DeviceLink link(other);
        quint16 word = 0;
        link.ReadRegisters(100, 1, &word);
        done = true;
    });
    auto join = qScopeGuard([&reader] { reader.join(); });
    QTRY_VERIFY_WITH_TIMEOUT(!m_rtu.requests().isEmpty() && m_rtu.requests().last().unit == PolledUnit, BoundMs);
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start();

    QVERIFY(form.close());
    QVERIFY2(!done, "the other exchange was over before the form closed");
    QVERIFY(!form.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, BoundMs);
    QVERIFY(!done); // still in the exchange
    QTRY_VERIFY_WITH_TIMEOUT(done, BoundMs);
    const auto closed = [slot] {
        const std::lock_guard<std::mutex> guard(slot->Lock);
        return !slot->Context && slot->Opened == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closed(), BoundMs);
}

#include "tst_tadform.moc"

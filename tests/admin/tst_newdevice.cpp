// The add-device and add-domain dialogs: their checks, the type id and
// description kept in step, the port list and the data-file path, and the
// live identification against Modbus slaves over TCP and a pseudo-terminal.

#include "AdminKit.h"
#include "AdminPassword.h"
#include "treeedit/TreeEditController.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "treeedit/TNDAForm.h"
#include "treeedit/TNewDomainForm.h"
#include "storage/TreeColumns.h"
#include "TextLimit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include "NumberField.h"
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

using namespace TreeKit;

namespace {

// The COM number that initTestCase maps to the test's end of the pseudo-terminal, so the program
// sees "COM7" as the only present port and opens that link for it.
constexpr int ComNumber = 7;
// The three units differ only in how they answer the identify read: KnownUnit gives a type that is
// in the type list, UnknownUnit gives one that is not, and SilentUnit never answers.
constexpr int KnownUnit = 1;
constexpr int UnknownUnit = 2;
constexpr int SilentUnit = 3;
// The type id that the known unit reports and that the type list holds, which lets the description
// follow the id.
constexpr quint16 DemoType = 1000;
constexpr quint16 UnknownType = 4321;

// Both the TCP and the RTU peer are started from this map, so each unit answers the same way on
// either link; register 0 of a unit holds the type id that the identify read returns.
ModbusMap slaveMap()
{
    ModbusMap map;
    map.setRegisters(KnownUnit, 0, {DemoType, 0});
    map.setFill(KnownUnit, 0);
    map.setRegisters(UnknownUnit, 0, {UnknownType, 0});
    map.setSilent(SilentUnit);
    return map;
}

// Expected box texts are looked up in the language table rather than written out, so the
// comparisons hold whatever the wording is.
QString text(const QString &section, const QString &key)
{
    return LangText(section, key, QStringLiteral("?"));
}

// Counts the identify reads a unit received: function 3 at address 0 for 2 registers. For example,
// the silent rows expect 4, one per attempt before the dialog gives up.
int readsOf(const ModbusPeer &peer, int unit)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && r.function == 3 && r.address == 0 && r.count == 2)
            ++n;
    return n;
}

} // namespace

// Drives the add-device dialog (TNDAForm) and the add-domain dialog (TNewDomainForm) against one
// shared program window, with a Modbus peer over TCP and another over the pseudo-terminal, both
// serving slaveMap.
class TestNewDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void validation_data();
    void validation();
    void typeAndIdKeptInStep();
    void dataFilePathFollowsTheSerial();
    void connectionKindSwitchesPageAndRefresh();
    void chosenPortSurvivesTheRefresh();
    void passwordIsMasked();
    void identifyOverTcp_data();
    void identifyOverTcp();
    void identifyOverRtu_data();
    void identifyOverRtu();
    void identifyRefusedWhilePolling();
    void identifiedTcpDeviceIsAddedAndPolled();
    void domainName_data();
    void domainName();
    void fieldsStopAtTheirColumns_data();
    void fieldsStopAtTheirColumns();

private:
    // Each test gets a fresh dialog parented to the main window, with Prepare run before any field
    // is touched.
    std::unique_ptr<TNDAForm> newForm();

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<Window> m_window;
    // The pseudo-terminal pair: the RTU peer listens on link B, and the program reaches link A
    // through the COM7 mapping.
    PtyPair m_pty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
};

// The order matters: the pseudo-terminal must exist before the RTU peer can open link B, and the
// COM mapping and port source are set before the Window is built.
void TestNewDevice::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_tcp.startTcp(slaveMap()), qPrintable(m_tcp.errorString()));
    QVERIFY2(m_rtu.startRtu(slaveMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    AdminKit::mapComPort(ComNumber, m_pty.linkA());
    // The present ports: the test's end of the pseudo-terminal pair.
    const QString link = m_pty.linkA();
    // The lambda captures the link name by value and returns it as the only detected port.
    TLDispatcher::SetPortSource([link] { return QStringList{link}; });
    m_window = std::make_unique<Window>();
}

// Teardown runs in reverse: the window goes first, then the port source is cleared, and only then
// are the peers and the pseudo-terminal stopped.
void TestNewDevice::cleanupTestCase()
{
    m_window.reset();
    TLDispatcher::SetPortSource({});
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

// The request logs are cleared so that readsOf counts only this test's traffic; parity is reset
// because the "mark parity" row of identifyOverRtu writes Mark into the COM7 settings.
void TestNewDevice::init()
{
    m_tcp.clearRequests();
    m_rtu.clearRequests();
    writeSetting(QStringLiteral("COM%1").arg(ComNumber), QStringLiteral("Parity"), QStringLiteral("None"));
}

std::unique_ptr<TNDAForm> TestNewDevice::newForm()
{
    auto form = std::make_unique<TNDAForm>(m_window->get());
    form->Prepare();
    return form;
}

void TestNewDevice::validation_data()
{
    // A row with an empty keys list must be accepted; otherwise every listed message must appear,
    // in order, in a single box.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("type");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("wait");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("keys");
    // Every field is left empty here, so all five messages are expected together, in the order the
    // dialog checks them.
    QTest::newRow("all five") << "" << false << "" << 0 << 0 << ""
                              << QStringList{"MsgDeviceNameIsNull", "MsgDeviceNotSelected", "MsgNoPeriodSpecified",
                                             "MsgNoWaitingTime", "MsgTheCOMportNotSelected"};
    QTest::newRow("name only") << "" << true << "1000" << 60 << 500 << "COM7" << QStringList{"MsgDeviceNameIsNull"};
    QTest::newRow("port without number") << "A" << true << "1000" << 60 << 500 << "USB" << QStringList{"MsgTheCOMportNotSelected"};
    QTest::newRow("id not a number") << "A" << true << "10a" << 60 << 500 << "COM7" << QStringList{"MsgDeviceIdInvalid"};
    QTest::newRow("id 0") << "A" << true << "0" << 60 << 500 << "COM7" << QStringList{"MsgDeviceIdInvalid"};
    // 2147483647 is rejected as an id, just as 0 is.
    QTest::newRow("id 2147483647") << "A" << true << "2147483647" << 60 << 500 << "COM7" << QStringList{"MsgDeviceIdInvalid"};
    QTest::newRow("all given") << "A" << true << "1000" << 60 << 500 << "COM7" << QStringList{};
    // An id that is not in the type list, a port that is not detected, and period and wait of 1
    // are all accepted.
    QTest::newRow("typed id not in the list") << "A" << true << "77" << 1 << 1 << "COM12" << QStringList{};
    // A leading blank and lower case are accepted: the expected port is " com7" trimmed and
    // upper-cased, "COM7".
    QTest::newRow("port typed in lower case") << "A" << true << "1000" << 60 << 500 << " com7" << QStringList{};
}

void TestNewDevice::validation()
{
    QFETCH(QString, name);
    QFETCH(bool, type);
    QFETCH(QString, id);
    QFETCH(int, period);
    QFETCH(int, wait);
    QFETCH(QString, port);
    QFETCH(QStringList, keys);
    auto form = newForm();
    form->EditName->setText(name);
    // With type false, the description stays unselected (index -1, as a new form starts).
    if (type)
        form->DevDscr->setCurrentIndex(0);
    form->DevID->setEditText(id);
    form->DevRqstInt->setValue(period);
    form->DevWtInt->setValue(wait);
    form->AddressCOMport->setEditText(port);
    // The Answerer records the text of each message box and answers Ok, so a modal box does not
    // stop the test.
    AdminKit::Answerer answer(QMessageBox::Ok);
    // The handler of the OK button, called directly.
    form->RzBitBtn1Click();
    QStringList texts;
    for (const QString &key : keys)
        texts << text(QStringLiteral("TNDAForm"), key);
    if (keys.isEmpty()) {
        QVERIFY(answer.boxTexts.isEmpty());
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QCOMPARE(form->Params().typeId, id.toInt());
        // The port as the program names it, however it was typed.
        QCOMPARE(form->Params().comPort, port.trimmed().toUpper());
    } else {
        // The messages are joined by blank lines into one box; for example, two keys give
        // "text1\n\ntext2".
        QCOMPARE(answer.boxTexts, QStringList{texts.join(QStringLiteral("\n\n"))});
        // 0 is QDialog::Rejected, which is also the result before done() is ever called.
        QCOMPARE(form->result(), 0);
    }
}

void TestNewDevice::typeAndIdKeptInStep()
{
    auto form = newForm();
    QCOMPARE(form->DevDscr->currentIndex(), -1);
    const int demo = form->TypeIds.indexOf(QStringLiteral("1000"));
    QVERIFY(demo >= 0);
    // Choosing a description gives its id.
    form->DevDscr->setCurrentIndex(form->DevDscr->findText(form->TypeDescriptions[demo]));
    // The change handler is called by hand: a setCurrentIndex from code does not sync, as the last
    // part of this test shows.
    form->DevDscrChange();
    QCOMPARE(form->DevID->currentText(), QStringLiteral("1000"));
    // A known id typed chooses its description; an unknown one leaves it.
    form->DevDscr->setCurrentIndex(-1);
    form->DevID->setEditText(QStringLiteral("1000"));
    form->DevIDChange();
    QCOMPARE(form->DevDscr->currentText(), form->TypeDescriptions[demo]);
    form->DevID->setEditText(QStringLiteral("77"));
    form->DevIDChange();
    // The unknown id 77 leaves the old description in place, yet Params takes the typed id, not
    // the description's.
    QCOMPARE(form->DevDscr->currentText(), form->TypeDescriptions[demo]);
    QCOMPARE(form->Params().typeId, 77);
    // What the program sets is not the operator's change: no sync.
    form->DevID->setEditText(QStringLiteral("1000"));
    form->DevDscr->setCurrentIndex(-1);
    QCOMPARE(form->DevID->currentText(), QStringLiteral("1000"));
}

void TestNewDevice::dataFilePathFollowsTheSerial()
{
    auto form = newForm();
    // Trailing blanks are cut but inner ones kept: "N 12  " gives "Import/N 12.txt" under the
    // settings directory.
    form->DevSerial->setText(QStringLiteral("N 12  "));
    QCOMPARE(form->File_PathData->text(), Globals::SettingsDir + QStringLiteral("Import/N 12.txt"));
}

void TestNewDevice::connectionKindSwitchesPageAndRefresh()
{
    auto form = newForm();
    // A new form starts with the port refresh running every 3000 ms and the identify button
    // enabled.
    QVERIFY(form->TimerRefreshCOM->isActive());
    QVERIFY(form->BtnConnectToDevice->isEnabled());
    QCOMPARE(form->TimerRefreshCOM->interval(), 3000);
    // Kinds 2, 3 and 4 each show the page with the same index, stop the port refresh and disable
    // identify; kind 1 turns both back on.
    for (int kind : {2, 3, 4}) {
        form->RzComboBoxTypeConnect->setCurrentIndex(kind);
        QCOMPARE(form->RzPageControlConnect->currentIndex(), kind);
        QVERIFY(!form->TimerRefreshCOM->isActive());
        QVERIFY(!form->BtnConnectToDevice->isEnabled());
    }
    form->RzComboBoxTypeConnect->setCurrentIndex(1);
    QVERIFY(form->TimerRefreshCOM->isActive());
    QVERIFY(form->BtnConnectToDevice->isEnabled());
    // The main window plugs the serial settings dialog in.
    QVERIFY(form->BtnParamCOM->isEnabled());
    // The defaults of a new form: wait 500, period 60, slave 1, TCP port 502 and FTP folder
    // "GSM_LOGGER".
    QCOMPARE(form->DevWtInt->value(), 500);
    QCOMPARE(form->DevRqstInt->value(), 60);
    QCOMPARE(form->DevNum->value(), 1);
    QCOMPARE(form->RzEdit_Eth_Port->text(), QStringLiteral("502"));
    QCOMPARE(form->FTP_Path->text(), QStringLiteral("GSM_LOGGER"));
}

void TestNewDevice::chosenPortSurvivesTheRefresh()
{
    auto form = newForm();
    // The only port offered is the name mapped to link A.
    QCOMPARE(form->AddressCOMport->currentText(), QStringLiteral("COM%1").arg(ComNumber));
    QCOMPARE(form->AddressCOMport->count(), 1);
    // The system detects nothing: the port mapped to the pseudo-terminal is
    // still offered.
    TLDispatcher::SetPortSource([] { return QStringList(); });
    // The slot is called directly rather than waiting 3 s for the timer.
    form->TimerRefreshCOMTimer();
    QCOMPARE(form->AddressCOMport->count(), 1);
    QCOMPARE(form->AddressCOMport->currentText(), QStringLiteral("COM%1").arg(ComNumber));
    // A port typed that is not listed stays typed.
    form->AddressCOMport->setEditText(QStringLiteral("COM%1").arg(ComNumber + 1));
    form->TimerRefreshCOMTimer();
    QCOMPARE(form->AddressCOMport->currentText(), QStringLiteral("COM%1").arg(ComNumber + 1));
    const QString link = m_pty.linkA();
    TLDispatcher::SetPortSource([link] { return QStringList{link}; });
    // With link A detected again, choosing the first entry brings back COM7 after the refresh.
    form->AddressCOMport->setCurrentIndex(0);
    form->TimerRefreshCOMTimer();
    QCOMPARE(form->AddressCOMport->currentText(), QStringLiteral("COM%1").arg(ComNumber));
}

void TestNewDevice::passwordIsMasked()
{
    auto form = newForm();
    QCOMPARE(form->FTP_Password->echoMode(), QLineEdit::Password);
}

void TestNewDevice::identifyOverTcp_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("port");      // empty: the slave's
    QTest::addColumn<QString>("id");        // DevID afterwards
    QTest::addColumn<bool>("described");    // the description follows
    QTest::addColumn<QString>("box");       // key of section TComSettings, or empty
    QTest::addColumn<int>("reads");
    // A unit that answers needs one read; the silent unit is tried 4 times before MsgPacketError;
    // a bad port fails before any request, so 0 reads.
    QTest::newRow("known id") << KnownUnit << "" << "1000" << true << "" << 1;
    QTest::newRow("unknown id") << UnknownUnit << "" << "4321" << false << "" << 1;
    QTest::newRow("silent") << SilentUnit << "" << "" << false << "MsgPacketError" << 4;
    // 70000 is above the 16-bit TCP port range and, like a non-number, fails with the open error.
    QTest::newRow("port 70000") << KnownUnit << "70000" << "" << false << "MsgErrorOpenCOMport" << 0;
    QTest::newRow("port not a number") << KnownUnit << "x" << "" << false << "MsgErrorOpenCOMport" << 0;
}

void TestNewDevice::identifyOverTcp()
{
    QFETCH(int, unit);
    QFETCH(QString, port);
    QFETCH(QString, id);
    QFETCH(bool, described);
    QFETCH(QString, box);
    QFETCH(int, reads);
    auto form = newForm();
    // Kind 1 is the one with the Ethernet address, port and unit fields that are filled next.
    form->RzComboBoxTypeConnect->setCurrentIndex(1);
    form->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
    // An empty port column means the peer's actual listening port.
    form->RzEdit_Eth_Port->setText(port.isEmpty() ? QString::number(m_tcp.port()) : port);
    form->RzEditSpin_Eth_Net->setValue(unit);
    AdminKit::Answerer answer(QMessageBox::Ok);
    form->BtnConnectToDeviceClick();
    QCOMPARE(form->DevID->currentText(), id);
    // A description is chosen only when the id read back is in the type list: 1000 yes, 4321 no.
    QCOMPARE(form->DevDscr->currentIndex() >= 0, described);
    QCOMPARE(answer.boxTexts, box.isEmpty() ? QStringList() : QStringList{text(QStringLiteral("TComSettings"), box)});
    QCOMPARE(readsOf(m_tcp, unit), reads);
}

void TestNewDevice::identifyOverRtu_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("reads");
    QTest::newRow("known id") << KnownUnit << "None" << "1000" << "" << 1;
    QTest::newRow("silent") << SilentUnit << "None" << "" << "MsgPacketError" << 4;
    // Mark parity is refused before anything is sent, hence 0 reads.
    QTest::newRow("mark parity") << KnownUnit << "Mark" << "" << "MsgErrorOpenCOMport" << 0;
    // Units 0 and 248 lie outside the Modbus slave range 1 to 247, and both are refused without a
    // read.
    QTest::newRow("slave 0") << 0 << "None" << "" << "MsgErrorOpenCOMport" << 0;
    QTest::newRow("slave 248") << 248 << "None" << "" << "MsgErrorOpenCOMport" << 0;
}

void TestNewDevice::identifyOverRtu()
{
    QFETCH(int, unit);
    QFETCH(QString, parity);
    QFETCH(QString, id);
    QFETCH(QString, box);
    QFETCH(int, reads);
    // Parity is written to the COM7 settings before the form is built and the identify click opens
    // the port.
    writeSetting(QStringLiteral("COM%1").arg(ComNumber), QStringLiteral("Parity"), parity);
    auto form = newForm();
    // Typed as an operator may: in lower case, with blanks.
    form->AddressCOMport->setEditText(QStringLiteral(" com%1 ").arg(ComNumber));
    form->DevNum->setValue(unit);
    AdminKit::Answerer answer(QMessageBox::Ok);
    form->BtnConnectToDeviceClick();
    QCOMPARE(form->DevID->currentText(), id);
    QCOMPARE(answer.boxTexts, box.isEmpty() ? QStringList() : QStringList{text(QStringLiteral("TComSettings"), box)});
    QCOMPARE(readsOf(m_rtu, unit), reads);
    // The port is left closed for the next user.
    QVERIFY(!m_window->get()->Run()->PortSlot(ComNumber)->Context);
}

void TestNewDevice::identifyRefusedWhilePolling()
{
    // While polling runs, identify is refused with MsgParameter and sends nothing. Polling is
    // stopped before the checks, so a failing QCOMPARE, which returns at once, cannot leave it
    // running.
    m_window->get()->StartPolling();
    auto form = newForm();
    form->RzComboBoxTypeConnect->setCurrentIndex(1);
    form->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
    form->RzEdit_Eth_Port->setText(QString::number(m_tcp.port()));
    AdminKit::Answerer answer(QMessageBox::Ok);
    form->BtnConnectToDeviceClick();
    m_window->get()->StopPolling();
    QCOMPARE(answer.boxTexts, QStringList{text(QStringLiteral("TNDAForm"), QStringLiteral("MsgParameter"))});
    QVERIFY(m_tcp.requests().isEmpty());
    QVERIFY(form->DevID->currentText().isEmpty());
}

void TestNewDevice::identifiedTcpDeviceIsAddedAndPolled()
{
    TZAV_MAIN *w = m_window->get();
    TLDomain *demo = domain(w, 1);
    QVERIFY(demo);
    // An empty admin password is set, so entering admin mode asks for nothing before the tree can
    // be edited.
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    w->SelectNode(demo->GetNode());
    AdminKit::Answerer answer(QMessageBox::Ok);
    // The add command opens its dialogs modally, so they are filled in from here: any dialog other
    // than TNDAForm is rejected, and the form is identified and then accepted inside
    // NAddTreeNodeClick.
    answer.onDialog = [this](QDialog *d) {
        auto *form = qobject_cast<TNDAForm *>(d);
        if (!form) {
            d->reject();
            return;
        }
        form->EditName->setText(QStringLiteral("TCP живой"));
        form->RzComboBoxTypeConnect->setCurrentIndex(1);
        form->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        form->RzEdit_Eth_Port->setText(QString::number(m_tcp.port()));
        form->RzEditSpin_Eth_Net->setValue(KnownUnit);
        // A 1 s period lets polling reach the new device well within the 5 s wait below.
        form->DevRqstInt->setValue(1);
        form->BtnConnectToDevice->click();
        form->RzBitBtn1->click();
    };
    w->TreeEdits->NAddTreeNodeClick();
    // No box means both the identify and the OK checks passed.
    QVERIFY(answer.boxTexts.isEmpty());
    TLDevice *d = w->SelectedNode() ? w->SelectedNode()->Device() : nullptr;
    QVERIFY(d);
    // The factory id comes from the identify read: DemoType, 1000.
    QCOMPARE(d->GetFactoryId(), int(DemoType));
    QCOMPARE(d->GetComDomain(), QStringLiteral("ETHERNET"));
    QCOMPARE(d->ETH_Port, QString::number(m_tcp.port()));
    QCOMPARE(d->NAME_SHORT, QStringLiteral("TCP живой"));

    // Only the requests made by polling are kept for the channel check.
    m_tcp.clearRequests();
    w->StartPolling();
    QTRY_VERIFY_WITH_TIMEOUT(d->GetChannel(0)->LastRequestTime.isValid(), 5000);
    w->StopPolling();
    bool channelRead = false;
    for (const ModbusPeerRequest &r : m_tcp.requests())
        channelRead = channelRead || (r.unit == KnownUnit && r.function == 3 && r.address == 100);
    QVERIFY(channelRead);
    w->NAdminExitClick();
}

void TestNewDevice::domainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("accepted");
    // A name of blanks only is refused like an empty one; accepted names come back untrimmed,
    // whether the blanks lead or trail.
    QTest::newRow("blanks only") << "   " << "x" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("trailing blanks kept") << "Цех 1  " << "" << true;
    QTest::newRow("leading blanks") << "  Цех" << "Описание" << true;
}

void TestNewDevice::domainName()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, accepted);
    TNewDomainForm form(m_window->get());
    form.DomainName->setPlainText(name);
    form.DomainDscr->setPlainText(description);
    AdminKit::Answerer answer(QMessageBox::Ok);
    form.RzBitBtnOKClick();
    QCOMPARE(form.result() == QDialog::Accepted, accepted);
    QCOMPARE(answer.boxTexts.size(), accepted ? 0 : 1);
    if (accepted) {
        QCOMPARE(form.Name(), name);
        QCOMPARE(form.Description(), description);
    } else {
        QCOMPARE(answer.boxTexts.first(), text(QStringLiteral("TNewDomainForm"), QStringLiteral("MsgEnterNameSubnet")));
    }
    // One line of at most 50 characters.
    form.DomainName->setPlainText(QString(60, QLatin1Char('a')) + QStringLiteral("\nb"));
    QCOMPARE(form.Name(), QString(50, QLatin1Char('a')));
}

// A text one past its column, typed or pasted into the dialogs: the field
// keeps what the column holds and says the limit at once.
void TestNewDevice::fieldsStopAtTheirColumns_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("limit");
    QTest::newRow("device name") << "device" << "EditName" << TreeColumns::DeviceName;
    QTest::newRow("device serial") << "device" << "DevSerial" << TreeColumns::DeviceSerial;
    QTest::newRow("device description") << "device" << "RzEdit1" << TreeColumns::DeviceDescription;
    QTest::newRow("domain name") << "domain" << "DomainName" << TreeColumns::DomainName;
    QTest::newRow("domain description") << "domain" << "DomainDscr" << TreeColumns::DomainDescription;
}

void TestNewDevice::fieldsStopAtTheirColumns()
{
    QFETCH(QString, form);
    QFETCH(QString, field);
    QFETCH(int, limit);
    std::unique_ptr<QDialog> dialog;
    // A std::unique_ptr<QDialog> holds either dialog; only the device form goes through Prepare.
    if (form == QLatin1String("device"))
        dialog = newForm();
    else
        dialog = std::make_unique<TNewDomainForm>(m_window->get());
    // The dialog is shown and exposed before typing, since the test then checks that a tooltip is
    // visible.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Cyrillic, quotes and a semicolon, one character past the column.
    const QString part = QStringLiteral("Котёл \"№2\"; ");
    // The part is 12 characters; it is repeated until the text reaches limit + 1 and then cut
    // there. For a limit of 50: five parts give 60 characters, cut to 51.
    QString text;
    while (text.size() < limit + 1)
        text += part;
    text.truncate(limit + 1);
    // Any earlier tooltip is hidden, so isVisible below reflects this insert alone.
    QToolTip::hideText();
    QString kept;
    // Each field is found by object name and is either a single-line edit or a plain text memo.
    if (auto *line = dialog->findChild<QLineEdit *>(field)) {
        line->setFocus();
        line->insert(text);  // what a paste does
        kept = line->text();
    } else {
        auto *memo = dialog->findChild<QPlainTextEdit *>(field);
        QVERIFY(memo);
        memo->setFocus();
        memo->insertPlainText(text);
        kept = memo->toPlainText();
    }
    // The field keeps exactly the first limit characters and drops the one past the column.
    QCOMPARE(kept, text.left(limit));
    QVERIFY(QToolTip::isVisible());
    // The tooltip must be TextLimit's notice for this limit and must show the number itself.
    QCOMPARE(QToolTip::text(), TextLimit::Notice(limit));
    QVERIFY2(QToolTip::text().contains(QString::number(limit)), qPrintable(QToolTip::text()));
    QToolTip::hideText();
}

// QTEST_MAIN supplies the application and runs each private slot as a test.
QTEST_MAIN(TestNewDevice)
#include "tst_newdevice.moc"

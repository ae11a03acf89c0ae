// Tree editing of the main window on the demo databases: domains and
// devices added (stored at once, polled at once), deleted (also while a
// request of them is under way), dragged, switched and their data deleted.

#include "DatabaseSettings.h"
#include "AdminKit.h"
#include "FbServer.h"
#include "AdminPassword.h"
#include "ModbusPeer.h"
#include "edit/NetworkEditor.h"
#include "model/lCP.h"
#include "storage/Database.h"
#include "device/TNewDeviceSearchForm.h"
#include "treeedit/TNDAForm.h"
#include "treeedit/TNewDomainForm.h"
#include "storage/TreeColumns.h"
#include "treeedit/DeletionProgress.h"
#include "treeedit/TreeEditController.h"

#include <QComboBox>
#include <QLabel>
#include "NumberField.h"
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

using namespace TreeKit;

namespace {

// Id of the domain the demo database starts with; init fails if it is missing, and the tests count
// three devices in it, with device ids 1, 2 and 3.
constexpr int DemoDomain = 1;
// Factory type id given to every demo device made here; each device of this type comes with four
// channels.
constexpr int DemoType = 1000;

// One number from the measurement database (read by a connection of its own).
int countOf(const QString &sql, const QVariantList &values = {})
{
    // A connection of its own, attached with the saved settings, so the count sees what the
    // program has committed and not what its open transactions hold.
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    // A read-only, read-committed transaction with record versions: it reads the latest committed
    // version of each row.
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    // When the query yields no row the result is -1, so a missing row never matches an expected
    // count of 0 or a TREE_ORDER of 0.
    return st.next() ? st.value(0).toInt() : -1;
}

QString setting(const QString &section, const QString &key)
{
    // Opens the settings file anew on each call, so it reads what the program has written to the
    // file by then.
    return IniFile(Globals::SettingsFile).readString(section, key);
}

// The Settings.ini sections of a device and its channels, each given a key
// so that they are there whatever the load wrote.
QStringList markSections(const TLDevice *device)
{
    // The device's own section comes first, followed by one section for each channel in channel
    // order.
    QStringList sections{device->SettingsSection()};
    for (int i = 0; i < device->GetChannelCount(); ++i)
        sections << device->GetChannel(i)->SettingsSection();
    IniFile ini(Globals::SettingsFile);
    for (const QString &section : sections)
        ini.writeString(section, QStringLiteral("Marker"), QStringLiteral("1"));
    // If the file cannot be written the list is empty; every caller checks for that before relying
    // on the sections.
    if (!ini.flush())
        return {};
    return sections;
}

// Which of sections Settings.ini holds.
QStringList sectionsLeft(const QStringList &sections)
{
    // Opened anew so that sections removed by a deletion since markSections are seen as gone.
    const IniFile ini(Globals::SettingsFile);
    QStringList left;
    for (const QString &section : sections)
        if (ini.sectionExists(section))
            left << section;
    return left;
}

// Parameters for a demo device of DemoType in the given domain; period 60 unless a test needs
// faster polls.
NewDeviceParams demoSpec(const QString &name, int period = 60)
{
    NewDeviceParams params;
    params.connectType = NewDeviceParams::Demo;
    params.typeId = DemoType;
    params.name = name;
    params.period = period;
    return params;
}

} // namespace

// Tree editing tests; each test function, and each data row of one, runs on a fresh environment
// and main window built by init.
class TestTreeEdit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void domainsTakeTheNextTreeOrder();
    void deviceOfEachKindIsStored_data();
    void deviceOfEachKindIsStored();
    void deviceAddedWhilePollingIsPolledAtOnce();
    void longTextsThroughTheDialogAreStoredAsShown();
    void textsPastTheirColumnsAreRefusedWhole_data();
    void textsPastTheirColumnsAreRefusedWhole();
    void deviceNotAddedWhenTheDatabaseGoesAway();
    void notStoredTextsTakeTheReasonWithoutItsStop_data();
    void notStoredTextsTakeTheReasonWithoutItsStop();
    void refusedDropGoesBack();
    void newChannelsTakeQuantityAndUnitOfTheirSet();
    void deleteAsksTwice_data();
    void deleteAsksTwice();
    void deletedDomainLeavesNoOrphans();
    void deviceDeletedWhileItsRequestIsAnsweredLate();
    void dragRules_data();
    void dragRules();
    void droppedDeviceTakesOrderAndDomain();
    void droppedDomainsStoreTheirOrder();
    void deleteDataOfDeviceOnly();
    void failedDeletionIsSaidAndUndone();
    void pollingSwitchOfADevice();
    void autoSearch();

private:
    // The main window held by the Window fixture; each call goes through the fixture, so it
    // follows a window rebuilt by a test.
    TZAV_MAIN *w() const { return m_window->get(); }
    // The editor behind the tree actions; most tests call it directly to skip the dialogs.
    NetworkEditor *editor() const { return w()->TreeEdits->Editor(); }
    // The tree node of the domain with this id in the window's current network.
    TreeNode *domainNode(int id) const { return domain(w(), id)->GetNode(); }
    // Puts the window into administrator mode, which the drag and switch actions need.
    void beAdministrator();

    // The test environment that the window's database and settings come from; it is created first
    // and destroyed last.
    std::unique_ptr<TestEnv> m_env;
    // Destroyed before m_env in cleanup; tests that change the database settings reset it and
    // build a new window.
    std::unique_ptr<Window> m_window;
};

void TestTreeEdit::init()
{
    // A new environment for every test function and data row, so edits made by one test never
    // reach the next.
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // Sets up the program with the English interface; the texts compared below are the English
    // ones.
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    // Polling starts stopped, so devices added by a test are not polled unless the test starts
    // polling.
    Globals::PollStopFlag = 0;
    m_window = std::make_unique<Window>();
    // Every test relies on the demo domain, so a broken environment fails here and not in a later,
    // less clear check.
    QVERIFY(domain(w(), DemoDomain));
}

void TestTreeEdit::cleanup()
{
    // The window goes first, the environment after it, the reverse of the order in init.
    m_window.reset();
    m_env.reset();
}

void TestTreeEdit::beAdministrator()
{
    // An empty password is set, so entering administrator mode needs no typed password.
    QVERIFY(AdminPassword::Set(QString()));
    w()->NAdminEnterClick();
    // AdminFlag is 1 only once administrator mode is on; the test stops here if entering failed.
    QCOMPARE(int(Globals::AdminFlag), 1);
}

void TestTreeEdit::domainsTakeTheNextTreeOrder()
{
    // Through the dialog once, as the operator does it.
    w()->SelectNode(networkNode(w()));
    // Handles each dialog the action opens with onDialog, as the operator would.
    AdminKit::Answerer answer;
    answer.onDialog = [](QDialog *d) {
        auto *form = qobject_cast<TNewDomainForm *>(d);
        QVERIFY(form);
        // Typed with two trailing spaces; the check below expects the name stored with them.
        form->DomainName->setPlainText(QStringLiteral("Котельная  "));
        form->RzBitBtnOK->click();
    };
    w()->TreeEdits->NAddTreeNodeClick();
    TreeNode *net = networkNode(w());
    // The demo network has one domain, so the new one is the second child, takes TREE_ORDER 1 and
    // becomes the selected node.
    QCOMPARE(net->ChildCount(), 2);
    TLDomain *added = net->Child(1)->Domain();
    QVERIFY(added);
    QCOMPARE(added->GetName(), QStringLiteral("Котельная  "));
    QCOMPARE(added->TREE_ORDER, 1);
    QCOMPARE(w()->SelectedNode(), net->Child(1));
    QCOMPARE(countOf(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX = ?"), {added->DOMAIN_IDX}), 1);

    // With the first one gone, the others are numbered again in tree order.
    QVERIFY(editor()->AddDomain(QStringLiteral("Третий"), QString()));
    editor()->DeleteDomain(domainNode(DemoDomain));
    TLDomain *fourth = editor()->AddDomain(QStringLiteral("Четвёртый"), QString());
    QCOMPARE(fourth->TREE_ORDER, 2);
    QCOMPARE(net->Child(0)->Domain()->TREE_ORDER, 0);
    QCOMPARE(net->Child(1)->Domain()->TREE_ORDER, 1);

    // An empty network's first domain is number 0.
    while (net->ChildCount() > 0)
        editor()->DeleteDomain(net->Child(0));
    QCOMPARE(editor()->AddDomain(QStringLiteral("Первый"), QString())->TREE_ORDER, 0);
}

void TestTreeEdit::deviceOfEachKindIsStored_data()
{
    // Connection kind as a NewDeviceParams value; the test puts it into the connectType field.
    QTest::addColumn<int>("kind");
    // COM_DOMAIN expected in the row and on the device: the port name for COM, the kind's name for
    // the others.
    QTest::addColumn<QString>("comDomain");
    // Slot number expected: 7 for the COM7 port, 0 for every other kind.
    QTest::addColumn<int>("slot");
    QTest::addColumn<QStringList>("keys"); // key=value pairs of the device's section
    // The COM row expects the port and the slave address 5 set by the test.
    QTest::newRow("COM") << int(NewDeviceParams::Com) << QStringLiteral("COM7") << 7
                         << QStringList{QStringLiteral("ConnectType=0"), QStringLiteral("COM_Port=COM7"),
                                        QStringLiteral("COM_Net=5")};
    // Ethernet keeps the slave address as well, under the COM_Net key.
    QTest::newRow("ETHERNET") << int(NewDeviceParams::Ethernet) << QStringLiteral("ETHERNET") << 0
                              << QStringList{QStringLiteral("ConnectType=1"), QStringLiteral("ETH_IP=127.0.0.1"),
                                             QStringLiteral("ETH_Port=1502"), QStringLiteral("COM_Net=5")};
    // A file device stores only its data path.
    QTest::newRow("FILE") << int(NewDeviceParams::File) << QStringLiteral("FILE") << 0
                          << QStringList{QStringLiteral("ConnectType=2"), QStringLiteral("File_PathData=/tmp/N1.txt")};
    // An FTP device stores its address, login and path.
    QTest::newRow("FTP") << int(NewDeviceParams::Ftp) << QStringLiteral("FTP") << 0
                         << QStringList{QStringLiteral("ConnectType=3"), QStringLiteral("FTP_IP=127.0.0.1"),
                                        QStringLiteral("FTP_Login=user"), QStringLiteral("FTP_Path=GSM_LOGGER")};
    // A demo device stores only its connection type.
    QTest::newRow("DEMO") << int(NewDeviceParams::Demo) << QStringLiteral("DEMO") << 0
                          << QStringList{QStringLiteral("ConnectType=4")};
}

void TestTreeEdit::deviceOfEachKindIsStored()
{
    QFETCH(int, kind);
    QFETCH(QString, comDomain);
    QFETCH(int, slot);
    QFETCH(QStringList, keys);
    // Period 30, the value the query below matches in PERIOD_REQUEST.
    NewDeviceParams params = demoSpec(QStringLiteral("Новый"), 30);
    // The fields of every kind are filled in; each row checks only the keys listed for its own
    // kind.
    params.connectType = kind;
    params.comPort = QStringLiteral("COM7");
    params.slave = 5;
    params.ethIp = QStringLiteral("127.0.0.1");
    params.ethPort = QStringLiteral("1502");
    params.filePath = QStringLiteral("/tmp/N1.txt");
    params.ftpIp = QStringLiteral("127.0.0.1");
    params.ftpLogin = QStringLiteral("user");
    params.ftpPassword = QStringLiteral("secret");
    params.ftpPath = QStringLiteral("GSM_LOGGER");
    params.serial = QStringLiteral("N1");
    params.waitMs = 700;

    // Goes straight to the editor, so no dialog takes part and the device is added to the demo
    // domain.
    TLDevice *d = editor()->AddDevice(domain(w(), DemoDomain), params);
    QVERIFY(d);
    QVERIFY(d->DEVICE_IDX > 0);
    QCOMPARE(d->GetComDomain(), comDomain);
    QVERIFY(d->Slot);
    QCOMPARE(d->Slot->GetNumber(), slot);
    // Each expected key=value pair is split at '=' and compared with the value read from the
    // device's section.
    const QString section = d->SettingsSection();
    for (const QString &pair : keys) {
        const QStringList kv = pair.split(QLatin1Char('='));
        QCOMPARE(setting(section, kv[0]), kv[1]);
    }
    // Only COM and Ethernet devices keep the slave address; for the others RS_ADDRESS must be 0,
    // in the object and in the row.
    const bool addressed = kind == NewDeviceParams::Com || kind == NewDeviceParams::Ethernet;
    QCOMPARE(d->RS_ADDRESS, addressed ? 5 : 0);
    // One row must hold the id, connection domain, address, domain, period and name together, so a
    // single wrong column fails it.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = ? AND COM_DOMAIN = ? AND "
                                    "RS_ADDRESS = ? AND DOMAIN_ID = ? AND PERIOD_REQUEST = 30 AND NAME_SHORT = ?"),
                     {d->DEVICE_IDX, comDomain, addressed ? 5 : 0, DemoDomain, QStringLiteral("Новый")}),
             1);
    // Channels: rows, colours and nodes.
    QCOMPARE(d->GetChannelCount(), 4);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID = ?"), {d->DEVICE_IDX}), 4);
    for (int i = 0; i < d->GetChannelCount(); ++i) {
        TLChannel *ch = d->GetChannel(i);
        QVERIFY(ch->CHANNEL_ID > 0);
        bool ok = false;
        // The chart colour is read back from the channel's section and must be a number.
        const int colour = setting(ch->SettingsSection(), QStringLiteral("ColorChartCh")).toInt(&ok);
        QVERIFY(ok);
        // Each of the three colour bytes must be under 255 and the whole under 1 << 24; for
        // example 0x00FF0000 fails, its third byte being 255.
        QVERIFY((colour & 0xFF) < 255 && ((colour >> 8) & 0xFF) < 255 && ((colour >> 16) & 0xFF) < 255);
        QVERIFY(colour >= 0 && colour < (1 << 24));
    }
    QVERIFY(d->GetNode());
    // The device node hangs under the domain's node and has one child per channel.
    QCOMPARE(d->GetNode()->Parent(), domainNode(DemoDomain));
    QCOMPARE(d->GetNode()->ChildCount(), 4);
    // The view has an item for the node, so the device is shown and not only held in the model.
    QVERIFY(w()->ItemOf(d->GetNode()));
    QCOMPARE(d->GetNode()->Text(), QStringLiteral("Новый"));
    // Not polled: polling is stopped.
    QVERIFY(!d->IsPollTimerActive());
}

// Starts polling before the add, so the new device must join the running poll without a restart.
void TestTreeEdit::deviceAddedWhilePollingIsPolledAtOnce()
{
    w()->StartPolling();
    // Period 1, so the first poll comes soon.
    TLDevice *d = editor()->AddDevice(domain(w(), DemoDomain), demoSpec(QStringLiteral("Сразу"), 1));
    QVERIFY(d);
    QVERIFY(d->IsPollTimerActive());
    const int channel = d->GetChannel(0)->CHANNEL_ID;
    // Waits up to 5 s for the first logged value of the device's first channel.
    QTRY_VERIFY_WITH_TIMEOUT(!logValues(channel).isEmpty(), 5000);
    w()->StopPolling();
}

// A long name (Cyrillic, quotes, a semicolon) and serial through the add
// dialog: what the tree shows is what the row holds, also after a reload,
// and the period and serial typed are stored with it.
void TestTreeEdit::longTextsThroughTheDialogAreStoredAsShown()
{
    const QString name = QString(QStringLiteral("Котёл \"№2\"; ")).repeated(25);  // 300 characters
    w()->SelectNode(domainNode(DemoDomain));
    // Any message box gets Ok; the check after the click fails if one appeared and prints its
    // texts.
    AdminKit::Answerer answer(QMessageBox::Ok);
    answer.onDialog = [&name](QDialog *d) {
        auto *form = qobject_cast<TNDAForm *>(d);
        // Any other dialog the action opens is turned down.
        if (!form) {
            d->reject();
            return;
        }
        form->EditName->insert(name);
        form->DevSerial->insert(QStringLiteral("SN9") + QString(30, QLatin1Char('7')));
        form->DevDscr->setCurrentIndex(0);
        // The type id is typed into the combo's edit text, not picked from its list.
        form->DevID->setEditText(QString::number(DemoType));
        // Period 1, matched below in PERIOD_REQUEST and after the reload.
        form->DevRqstInt->setValue(1);
        // The connection combo's index stands for the NewDeviceParams kind.
        form->RzComboBoxTypeConnect->setCurrentIndex(NewDeviceParams::Demo);
        form->RzBitBtn1->click();
    };
    w()->TreeEdits->NAddTreeNodeClick();
    QVERIFY2(answer.boxTexts.isEmpty(), qPrintable(answer.boxTexts.join(QLatin1Char('\n'))));
    // The new device is taken from the selection, which the add moves to it.
    TLDevice *d = w()->SelectedNode() ? w()->SelectedNode()->Device() : nullptr;
    QVERIFY(d);
    const int id = d->DEVICE_IDX;
    // Expected texts are the typed ones cut to the column widths in TreeColumns, the same cut for
    // the tree, the object and the row.
    const QString shownName = name.left(TreeColumns::DeviceName);
    const QString shownSerial = (QStringLiteral("SN9") + QString(30, QLatin1Char('7'))).left(TreeColumns::DeviceSerial);
    QCOMPARE(d->NAME_SHORT, shownName);
    QCOMPARE(d->GetNode()->Text(), shownName);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = ? AND NAME_SHORT = ? AND "
                                    "FACTORY_NUMB = ? AND PERIOD_REQUEST = 1 AND FACTORY_ID = ?"),
                     {id, shownName, shownSerial, DemoType}),
             1);
    // Rebuilds the network from the database; the device is looked up again by id and its stored
    // values are compared.
    w()->LoadNetwork();
    TLDevice *again = device(w(), id);
    QVERIFY(again);
    QCOMPARE(again->GetNode()->Text(), shownName);
    QCOMPARE(again->FACTORY_NUMB, shownSerial);
    QCOMPARE(again->PERIOD_REQUEST, 1);
}

// A text one past its column (as a program fills NewDeviceParams, past the
// fields): nothing is stored, nothing shown, and the reason names the
// column; at the column's length all is stored in one write.
void TestTreeEdit::textsPastTheirColumnsAreRefusedWhole_data()
{
    // Length of the name handed to AddDevice.
    QTest::addColumn<int>("nameLength");
    // Length of the serial handed to AddDevice.
    QTest::addColumn<int>("serialLength");
    QTest::addColumn<QString>("refused"); // the column named, empty when stored
    // Each one-past row goes over a single column, so the reason must name that column.
    QTest::newRow("name one past") << TreeColumns::DeviceName + 1 << 3 << "DEVICE.NAME_SHORT";
    QTest::newRow("serial one past") << 5 << TreeColumns::DeviceSerial + 1 << "DEVICE.FACTORY_NUMB";
    // At exactly the column widths the whole device is stored.
    QTest::newRow("both at their columns") << TreeColumns::DeviceName << TreeColumns::DeviceSerial << "";
}

void TestTreeEdit::textsPastTheirColumnsAreRefusedWhole()
{
    QFETCH(int, nameLength);
    QFETCH(int, serialLength);
    QFETCH(QString, refused);
    // Counts and sections taken before the add, to prove afterwards that a refused add changed
    // none of them.
    const int devices = countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE"));
    const int channels = countOf(QStringLiteral("SELECT COUNT(*) FROM CHANNELS"));
    const QStringList sections = IniFile(Globals::SettingsFile).readSections();
    const int shown = domainNode(DemoDomain)->ChildCount();
    // A name made of a single non-Latin character repeated nameLength times.
    NewDeviceParams params = demoSpec(QString(nameLength, QChar(0x0416)), 1);
    params.serial = QString(serialLength, QLatin1Char('9'));
    TLDevice *d = editor()->AddDevice(domain(w(), DemoDomain), params);
    // Stored case: no write error, and one row holds the full name and serial as given.
    if (refused.isEmpty()) {
        QVERIFY(d);
        QVERIFY(editor()->LastWriteError.isEmpty());
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = ? AND NAME_SHORT = ? AND "
                                        "FACTORY_NUMB = ? AND PERIOD_REQUEST = 1"),
                         {d->DEVICE_IDX, params.name, params.serial}),
                 1);
        return;
    }
    // Refused case: no device is returned, and the error text names the column.
    QVERIFY(!d);
    QVERIFY2(editor()->LastWriteError.contains(refused), qPrintable(editor()->LastWriteError));
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE")), devices);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM CHANNELS")), channels);
    // Not even part of the device reached the settings file, and the tree shows no new node.
    QCOMPARE(IniFile(Globals::SettingsFile).readSections(), sections);
    QCOMPARE(domainNode(DemoDomain)->ChildCount(), shown);
    // The poll dispatcher still holds only the three demo devices.
    QCOMPARE(w()->Run()->PollDispatcher->GetDeviceCount(), 3);
}

// The database goes away between the add dialog's OK and the device's
// write: the operator is told, and neither the tree, the settings nor (once
// the server is back) the database holds any of it.
void TestTreeEdit::deviceNotAddedWhenTheDatabaseGoesAway()
{
    // A database server of its own, which the test can pause; the test is skipped when it cannot
    // start.
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    // The window is closed before the settings change, so the next window attaches to the copy
    // served by this server.
    m_window.reset();
    const QString file = server.dataDir() + QStringLiteral("/TLDBase.fdb");
    QVERIFY(QFile::copy(DatabaseSettings::Path(), file));
    const QFileInfo folder(server.dataDir());
    // The copy is given the data folder's owner and group and owner-only access, so the server can
    // open it.
    QVERIFY(::chown(QFile::encodeName(file).constData(), folder.ownerId(), folder.groupId()) == 0);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    // The program's database settings now point at the copy through this server.
    QVERIFY(DatabaseSettings::Save({server.remotePath(file), server.user(), server.password()}));
    m_window = std::make_unique<Window>();
    // On any way out, including a failed check, the server is started again if it is down and the
    // window is closed while it still runs.
    const auto closeFirst = qScopeGuard([this, &server] {
        if (!server.isRunning())
            server.start();
        m_window.reset();
    });
    QVERIFY(domain(w(), DemoDomain));
    const int devices = countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE"));
    // The settings of devices and channels (the window keeps others of its own).
    const auto treeSections = [] {
        // Only device and channel sections are compared, because the window writes other sections
        // of its own.
        static const QRegularExpression tree(QStringLiteral("^(DEVICE|CHANNEL)_"), QRegularExpression::CaseInsensitiveOption);
        return IniFile(Globals::SettingsFile).readSections().filter(tree);
    };
    const QStringList sections = treeSections();

    w()->SelectNode(domainNode(DemoDomain));
    AdminKit::Answerer answer(QMessageBox::Ok);
    answer.onDialog = [&server](QDialog *d) {
        auto *form = qobject_cast<TNDAForm *>(d);
        if (!form) {
            d->reject();
            return;
        }
        form->EditName->setText(QStringLiteral("Без базы"));
        form->DevDscr->setCurrentIndex(0);
        form->DevID->setEditText(QString::number(DemoType));
        form->RzComboBoxTypeConnect->setCurrentIndex(NewDeviceParams::Demo);
        // Paused after the form is filled and just before OK, so the dialog opens normally and
        // only the device's write meets no database.
        server.pause();
        form->RzBitBtn1->click();
    };
    w()->TreeEdits->NAddTreeNodeClick();
    // One dialog, and one box whose text is the editor's not-added text built from its own write
    // error.
    QCOMPARE(answer.dialogs, 1);
    QCOMPARE(answer.boxTexts.size(), 1);
    QCOMPARE(answer.boxTexts.first(), NetworkEditor::DeviceNotAddedText(editor()->LastWriteError));
    QVERIFY(!editor()->LastWriteError.isEmpty());
    // The domain still shows its three demo devices, and the poll dispatcher holds no new one.
    QCOMPARE(domainNode(DemoDomain)->ChildCount(), 3);
    QCOMPARE(w()->Run()->PollDispatcher->GetDeviceCount(), 3);
    QCOMPARE(treeSections(), sections);

    // With the server back, the count proves that nothing of the device was committed.
    QVERIFY2(server.start(), qPrintable(server.skipReason()));
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE")), devices);
}

// A drag the database does not take (a trigger refuses every change of
// DEVICE): the node and the devices go back where the rows keep them.
void TestTreeEdit::notStoredTextsTakeTheReasonWithoutItsStop_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    // The server's text ends in a full stop, which the shown text drops.
    QTest::newRow("the server's text, ending in its stop")
        << QStringLiteral("Error reading data from the connection.") << QStringLiteral("Error reading data from the connection");
    // A full stop followed by a line end: both are dropped.
    QTest::newRow("a stop and a line end") << QStringLiteral("kept by the test.\n") << QStringLiteral("kept by the test");
    // A reason without a stop is shown as it is.
    QTest::newRow("no stop") << QStringLiteral("no database connection") << QStringLiteral("no database connection");
}

// The texts that carry a write's reason put one full stop after it, not two.
void TestTreeEdit::notStoredTextsTakeTheReasonWithoutItsStop()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    // The reason sits before a single full stop of the template.
    QCOMPARE(NetworkEditor::ChangeNotStoredText(reason),
             QStringLiteral("The change was not stored in the database: %1. What the database holds is shown.").arg(shown));
    // The not-added texts put the reason in parentheses with one stop after them.
    for (const QString &text : {NetworkEditor::DeviceNotAddedText(reason), NetworkEditor::DomainNotAddedText(reason)})
        QVERIFY2(text.contains(QStringLiteral("(%1).").arg(shown)), qPrintable(text));
}

void TestTreeEdit::refusedDropGoesBack()
{
    // In place before the program attaches, so its connection knows it.
    m_window.reset();
    {
        fb::Connection c;
        c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
        // A waiting concurrency transaction for the metadata changes; each change is committed
        // before the next.
        fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
        c.executeImmediate(tx, QStringLiteral("CREATE EXCEPTION E_KEPT 'kept by the test'"));
        tx.commit();
        // Every update of DEVICE raises the exception, so any stored change of a device's order or
        // domain fails with its text.
        c.executeImmediate(tx, QStringLiteral("CREATE TRIGGER T_KEPT FOR DEVICE BEFORE UPDATE AS BEGIN"
                                              " EXCEPTION E_KEPT; END"));
        tx.commit();
    }
    m_window = std::make_unique<Window>();
    beAdministrator();
    // The order and TREE_ORDER of each device in the demo domain before the drag.
    TreeNode *node = domainNode(DemoDomain);
    QList<TLDevice *> order;
    QList<int> treeOrders;
    for (int i = 0; i < node->ChildCount(); ++i) {
        order << node->Child(i)->Device();
        treeOrders << order.last()->TREE_ORDER;
    }
    // The third device is dragged onto the first one.
    w()->SelectNode(order[2]->GetNode());
    AdminKit::Answerer answer(QMessageBox::Ok);
    w()->TreeEdits->DevicesListDragDrop(order[0]->GetNode());
    // A single box, carrying the trigger's text.
    QCOMPARE(answer.boxTexts.size(), 1);
    QVERIFY2(answer.boxTexts.first().contains(QStringLiteral("kept by the test")), qPrintable(answer.boxTexts.first()));
    // The model children, each TREE_ORDER and the view's items are all as before the drag.
    for (int i = 0; i < node->ChildCount(); ++i) {
        QCOMPARE(node->Child(i)->Device(), order[i]);
        QCOMPARE(order[i]->TREE_ORDER, treeOrders[i]);
        QCOMPARE(w()->NodeOf(w()->ItemOf(node)->child(i)), node->Child(i));
    }
}

// The demo type names its channel sets after quantity kinds; a set named
// otherwise would leave the channel blank. The sets are named in Russian and
// the interface is English: the channels take the interface's names.
void TestTreeEdit::newChannelsTakeQuantityAndUnitOfTheirSet()
{
    // Default period; only the channels are checked.
    TLDevice *d = editor()->AddDevice(domain(w(), DemoDomain), demoSpec(QStringLiteral("Единицы")));
    QVERIFY(d);
    // Expected in channel order, as the interface's English names and not the sets' Russian names.
    const QStringList quantities{QStringLiteral("Temperature"), QStringLiteral("Pressure"),
                                 QStringLiteral("Humidity"), QStringLiteral("State")};
    // The fourth channel's unit is a single space.
    const QStringList units{QStringLiteral("°C"), QStringLiteral("Pa"), QStringLiteral("%"), QStringLiteral(" ")};
    QCOMPARE(d->GetChannelCount(), quantities.size());
    for (int i = 0; i < d->GetChannelCount(); ++i) {
        TLChannel *ch = d->GetChannel(i);
        QCOMPARE(ch->GetQuantity(), quantities[i]);
        QCOMPARE(ch->GetUnit(), units[i]);
        // Stored, so that the next start shows them too.
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM CHANNELS C JOIN MEASURE_UNIT U ON "
                                        "C.MEASURE_UNIT_ID = U.MEASURE_UNIT_IDX WHERE C.CHANNEL_IDX = ? AND "
                                        "U.MEASURE_UNIT_DSCR = ? AND U.MEASURE_UNIT = ?"),
                         {ch->CHANNEL_ID, quantities[i], units[i]}),
                 1);
    }
}

void TestTreeEdit::deleteAsksTwice_data()
{
    // The answers the boxes get, one each in turn.
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<bool>("deleted");
    // A No to the first question ends the deletion with only one box shown.
    QTest::newRow("no") << QList<QMessageBox::StandardButton>{QMessageBox::No} << false;
    QTest::newRow("yes, no") << QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No} << false;
    // Only two Yes answers delete the device.
    QTest::newRow("yes, yes") << QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::Yes} << true;
}

void TestTreeEdit::deleteAsksTwice()
{
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(bool, deleted);
    // Demo device 2, whose settings sections are marked before the deletion.
    TLDevice *d = device(w(), 2);
    QVERIFY(d);
    const QStringList sections = markSections(d);
    QVERIFY(!sections.isEmpty());
    const QString name = d->NAME_SHORT;
    w()->SelectNode(d->GetNode());
    AdminKit::Answerer answer;
    answer.answers = answers;
    w()->TreeEdits->NDelTreeNodeClick();
    // One box per answer, so a No ends the questions.
    QCOMPARE(answer.boxTexts.size(), answers.size());
    // The first question names the device and what goes with it.
    QCOMPARE(answer.boxTexts.first(),
             QStringLiteral("Delete the device \"%1\" and every value and event stored for it?").arg(name));
    // The rows are deleted on the deletion's thread; wait for it before checking the database and
    // the sections.
    w()->Run()->Deletions().Wait();
    QCOMPARE(device(w(), 2) == nullptr, deleted);
    // Its settings go with its rows.
    QCOMPARE(sectionsLeft(sections), deleted ? QStringList() : sections);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = 2")), deleted ? 0 : 1);
    // Three demo devices before, two after a deletion.
    QCOMPARE(domainNode(DemoDomain)->ChildCount(), deleted ? 2 : 3);
    if (deleted)
        QCOMPARE(w()->SelectedNode()->Level() >= 0, true); // the selection moved to a node that exists
}

void TestTreeEdit::deletedDomainLeavesNoOrphans()
{
    // Polling runs during the deletion, so the domain's devices are deleted while they are being
    // polled.
    w()->StartPolling();
    // Channel id kept before the deletion for the LOG check at the end.
    const int channel = device(w(), 1)->GetChannel(0)->CHANNEL_ID;
    QStringList sections;
    // Marks the device and channel sections of all three demo devices.
    for (int id : {1, 2, 3})
        sections += markSections(device(w(), id));
    {
        IniFile ini(Globals::SettingsFile);
        // Gives the domain's section a key so that it exists and its removal can be checked.
        ini.writeString(domain(w(), DemoDomain)->SettingsSection(), QStringLiteral("DoRequest"), QStringLiteral("1"));
        // A section outside the tree, which must survive the deletion.
        ini.writeString(QStringLiteral("Option"), QStringLiteral("Marker"), QStringLiteral("1"));
        QVERIFY(ini.flush());
    }
    sections << domain(w(), DemoDomain)->SettingsSection();
    const QString domainName = domain(w(), DemoDomain)->NAME;
    w()->SelectNode(domainNode(DemoDomain));
    {
        // Yes to both questions; the box texts are checked before the answerer goes.
        AdminKit::Answerer answer(QMessageBox::Yes);
        w()->TreeEdits->NDelTreeNodeClick();
        QCOMPARE(answer.boxTexts.size(), 2);
        QCOMPARE(answer.boxTexts.first(),
                 QStringLiteral("Delete the domain \"%1\", every device in it and every value and event stored for them?")
                     .arg(domainName));
    }
    // The tree changes at once; the rows go on the deletion's own thread.
    QVERIFY(!domain(w(), DemoDomain));
    w()->Run()->Deletions().Wait();
    // No device object is left and the network node has no children.
    for (int id : {1, 2, 3})
        QVERIFY(!device(w(), id));
    QCOMPARE(networkNode(w())->ChildCount(), 0);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE")), 0);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM CHANNELS")), 0);
    // The logged values of the deleted channel are gone as well.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {channel}), 0);
    // Nor in Settings.ini; the program's other sections stay.
    QCOMPARE(sectionsLeft(sections), QStringList());
    QCOMPARE(setting(QStringLiteral("Option"), QStringLiteral("Marker")), QStringLiteral("1"));
    w()->StopPolling();
    // A reload from the database finds neither domains nor devices, so nothing was left in the
    // rows.
    w()->LoadNetwork();
    QCOMPARE(w()->Run()->PollDispatcher->GetDeviceCount(), 0);
    QCOMPARE(w()->Run()->RootDomain->GetDomainCount(), 0);
}

void TestTreeEdit::deviceDeletedWhileItsRequestIsAnsweredLate()
{
    // A Modbus slave on TCP whose answers to unit 1 are delayed, so the device's request is still
    // open when it is deleted.
    constexpr int Unit = 1;
    ModbusMap map;
    map.setFill(Unit, 1);
    map.setDelay(Unit, 600);
    ModbusPeer peer;
    QVERIFY2(peer.startTcp(map), qPrintable(peer.errorString()));
    w()->StartPolling();
    NewDeviceParams params = demoSpec(QStringLiteral("Медленный"), 1);
    params.connectType = NewDeviceParams::Ethernet;
    params.ethIp = QStringLiteral("127.0.0.1");
    params.ethPort = QString::number(peer.port());
    params.slave = Unit;
    // Wait of 2000, so the worker keeps waiting for the late answer and does not give up first.
    params.waitMs = 2000;
    TLDevice *d = editor()->AddDevice(domain(w(), DemoDomain), params);
    QVERIFY(d);
    const int id = d->DEVICE_IDX;
    // The slave has the request and answers it late: the worker is waiting.
    QTRY_VERIFY_WITH_TIMEOUT(!peer.requests().isEmpty(), 5000);
    // Removed from the tree and the lookup at once, while the worker still holds the request.
    QVERIFY(editor()->DeleteDevice(d->GetNode()));
    QVERIFY(!device(w(), id));
    // The device object is kept as one pending disposal instead of being freed under the worker.
    QCOMPARE(w()->Run()->PendingDisposals(), 1);
    // Freed once the worker is done with it; nothing touched it meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(w()->Run()->PendingDisposals(), 0, 5000);
    // The device's rows go on the deletion thread; wait for it, then check that the row is gone.
    w()->Run()->Deletions().Wait();
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = ?"), {id}), 0);
    w()->StopPolling();
}

void TestTreeEdit::dragRules_data()
{
    // Paths: "D1" or "D2" is a domain, "D1/2" its device at index 2, "D1/0/0" a channel of that
    // device.
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("domain onto domain") << "D2" << "D1" << true;
    QTest::newRow("domain onto itself") << "D1" << "D1" << false;
    // A domain dropped onto a device is refused.
    QTest::newRow("domain onto device") << "D2" << "D1/0" << false;
    QTest::newRow("device onto device, same domain") << "D1/2" << "D1/0" << true;
    QTest::newRow("device onto itself") << "D1/0" << "D1/0" << false;
    // D2's first device has the same short name as the demo domain's first device, so the move is
    // refused.
    QTest::newRow("device into a domain with its name") << "D1/0" << "D2/1" << false;
    // The second demo device's name is not in D2, so it may go there.
    QTest::newRow("device into a domain without its name") << "D1/1" << "D2/1" << true;
    QTest::newRow("device onto domain") << "D1/1" << "D2" << false;
    // Channels cannot be dragged at all.
    QTest::newRow("channel onto channel") << "D1/0/0" << "D1/0/1" << false;
}

void TestTreeEdit::dragRules()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    // D2 holds a device with the short name of the first demo device.
    TLDomain *d2 = editor()->AddDomain(QStringLiteral("D2"), QString());
    // First device in D2 takes the short name of demo device 1; the second takes a name not used
    // elsewhere.
    QVERIFY(editor()->AddDevice(d2, demoSpec(device(w(), 1)->NAME_SHORT)));
    QVERIFY(editor()->AddDevice(d2, demoSpec(QStringLiteral("Другой"))));
    // Walks the path from the named domain down by child indexes.
    auto nodeAt = [&](const QString &path) {
        const QStringList parts = path.split(QLatin1Char('/'));
        TreeNode *n = parts[0] == QLatin1String("D1") ? domainNode(DemoDomain) : d2->GetNode();
        for (int i = 1; i < parts.size(); ++i)
            n = n->Child(parts[i].toInt());
        return n;
    };
    // The editor's rule alone, whatever mode the window is in.
    QCOMPARE(editor()->CanDrop(nodeAt(dragged), nodeAt(target)), accepted);

    // The window offers it only in administrator mode with polling stopped.
    w()->SelectNode(nodeAt(dragged));
    // Outside administrator mode the window refuses every drag over, even a pair the editor
    // accepts; polling is already stopped from init.
    QVERIFY(!w()->TreeEdits->DevicesListDragOver(nodeAt(target)));
    beAdministrator();
    QCOMPARE(w()->TreeEdits->DevicesListDragOver(nodeAt(target)), accepted);
}

void TestTreeEdit::droppedDeviceTakesOrderAndDomain()
{
    // Drops are only taken in administrator mode.
    beAdministrator();
    TLDomain *d2 = editor()->AddDomain(QStringLiteral("D2"), QString());
    TLDevice *a = editor()->AddDevice(d2, demoSpec(QStringLiteral("A")));
    TLDevice *b = editor()->AddDevice(d2, demoSpec(QStringLiteral("B")));
    TLDevice *moved = device(w(), 3);
    w()->SelectNode(moved->GetNode());
    // Demo device 3 dropped onto B lands in front of B: the order becomes A, moved, B.
    w()->TreeEdits->DevicesListDragDrop(b->GetNode());
    TreeNode *target = d2->GetNode();
    QCOMPARE(target->ChildCount(), 3);
    QCOMPARE(target->Child(0)->Device(), a);
    QCOMPARE(target->Child(1)->Device(), moved);
    QCOMPARE(target->Child(2)->Device(), b);
    // The device belongs to D2 both as an object and in its DOMAIN_ID.
    QCOMPARE(moved->GetDomain(), d2);
    QCOMPARE(moved->DOMAIN_ID, d2->DOMAIN_IDX);
    // The view follows without losing the moved subtree.
    QCOMPARE(w()->NodeOf(w()->ItemOf(moved->GetNode())->parent()), target);
    // The moved item still has its four channel items.
    QCOMPARE(w()->ItemOf(moved->GetNode())->childCount(), 4);
    int i = 0;
    // Stored orders 0, 1 and 2 for A, the moved device and B, each with D2's id in DOMAIN_ID.
    for (TLDevice *d : {a, moved, b})
        QCOMPARE(countOf(QStringLiteral("SELECT TREE_ORDER FROM DEVICE WHERE DEVICE_IDX = ? AND DOMAIN_ID = ?"),
                         {d->DEVICE_IDX, d2->DOMAIN_IDX}),
                 i++);
    // The old domain keeps its numbers; a reload shows the new place.
    const int d2Id = d2->DOMAIN_IDX;
    w()->LoadNetwork();
    TreeNode *reloaded = domain(w(), d2Id)->GetNode();
    QCOMPARE(reloaded->ChildCount(), 3);
    // After the reload the moved device, id 3, is still the middle one.
    QCOMPARE(reloaded->Child(1)->Device()->DEVICE_IDX, 3);
}

void TestTreeEdit::droppedDomainsStoreTheirOrder()
{
    beAdministrator();
    TLDomain *d2 = editor()->AddDomain(QStringLiteral("D2"), QString());
    const int id2 = d2->DOMAIN_IDX;
    w()->SelectNode(d2->GetNode());
    // D2 dropped onto the demo domain goes in front of it.
    w()->TreeEdits->DevicesListDragDrop(domainNode(DemoDomain));
    QCOMPARE(networkNode(w())->Child(0)->Domain(), d2);
    QVERIFY(d2->GetNode()->Bold());
    // Stored orders swap: D2 becomes 0 and the demo domain 1, and a reload keeps D2 first.
    QCOMPARE(countOf(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX = ?"), {id2}), 0);
    QCOMPARE(countOf(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX = ?"), {DemoDomain}), 1);
    w()->LoadNetwork();
    QCOMPARE(networkNode(w())->Child(0)->Domain()->DOMAIN_IDX, id2);
}

void TestTreeEdit::deleteDataOfDeviceOnly()
{
    TLDevice *d = device(w(), 1);
    const QDateTime now = QDateTime::currentDateTime();
    // One value for each channel of device 1.
    for (int i = 0; i < d->GetChannelCount(); ++i)
        QVERIFY(DB().AddLogValue(d->GetChannel(i)->CHANNEL_ID, now, 1.0) >= 0);
    const int other = device(w(), 2)->GetChannel(0)->CHANNEL_ID;
    // One value for device 2's first channel, which must survive the deletion.
    QVERIFY(DB().AddLogValue(other, now, 2.0) >= 0);
    // Values are committed by the measurement writer; wait for them.
    QVERIFY(DB().Flush());
    const QString count = QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?");
    const int before = countOf(count, {other});

    // A domain node: both questions, then nothing.
    w()->SelectNode(domainNode(DemoDomain));
    {
        AdminKit::Answerer answer(QMessageBox::Yes);
        w()->TreeEdits->NTreeDelDataClick();
        QCOMPARE(answer.boxTexts.size(), 2);
    }
    QVERIFY(countOf(count, {d->GetChannel(0)->CHANNEL_ID}) > 0);

    w()->SelectNode(d->GetNode());
    AdminKit::Answerer answer(QMessageBox::Yes);
    // Sections marked to prove that deleting data keeps the device's settings.
    const QStringList sections = markSections(d);
    // The channels are cleared on another thread, one after another.
    QList<QThread *> threads;
    QList<int> done;
    // Direct connection, so the slot runs on the emitting thread and records which thread reported
    // each step.
    const auto watch = connect(&w()->Run()->Deletions(), &StoredDataDeletion::Progress, this,
                               [&](int, int cleared, int) {
                                   threads << QThread::currentThread();
                                   done << cleared;
                               }, Qt::DirectConnection);
    w()->TreeEdits->NTreeDelDataClick();
    w()->Run()->Deletions().Wait();
    disconnect(watch);
    QList<int> expected;
    // For four channels the reported counts are 0, 1, 2, 3 and 4: one report before the first
    // channel and one after each.
    for (int i = 0; i <= d->GetChannelCount(); ++i)
        expected << i;
    QCOMPARE(done, expected);
    // No report came from the test's own thread.
    for (QThread *t : std::as_const(threads))
        QVERIFY(t != QThread::currentThread());
    for (int i = 0; i < d->GetChannelCount(); ++i)
        QCOMPARE(countOf(count, {d->GetChannel(i)->CHANNEL_ID}), 0);
    // The other device's values are untouched.
    QCOMPARE(countOf(count, {other}), before);
    QCOMPARE(answer.boxTexts.first(),
             QStringLiteral("Delete every value and event stored for the device \"%1\"? The device itself stays.")
                 .arg(d->NAME_SHORT));
    // The device stays, and so do its settings.
    QCOMPARE(sectionsLeft(sections), sections);

    // One channel: named with its device (this answerer's No).
    TLChannel *ch = d->GetChannel(0);
    QVERIFY(ch->GetNode());
    w()->SelectNode(ch->GetNode());
    // Only boxes shown from here on are checked.
    const qsizetype asked = answer.boxTexts.size();
    // No to the first box, so nothing is deleted and no second box appears.
    answer.answers = {QMessageBox::No};
    w()->TreeEdits->NTreeDelDataClick();
    QCOMPARE(answer.boxTexts.mid(asked),
             QStringList{QStringLiteral("Delete every value and event stored for the channel \"%1\" of the device \"%2\"? "
                                        "The channel itself stays.")
                             .arg(ch->GetName(), d->NAME_SHORT)});
}

// A deletion the database refuses halfway is undone whole (the values it
// had deleted come back) and said in a box; the tree change stays.
void TestTreeEdit::failedDeletionIsSaidAndUndone()
{
    {
        fb::Connection c;
        c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
        fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
        c.executeImmediate(tx, QStringLiteral("CREATE EXCEPTION E_KEPT 'kept by the test'"));
        tx.commit();
        // Only deleting device 2's row fails; the deletion is refused halfway, after work on the
        // device's values has begun.
        c.executeImmediate(tx, QStringLiteral("CREATE TRIGGER T_KEPT FOR DEVICE BEFORE DELETE AS BEGIN"
                                              " IF (OLD.DEVICE_IDX = 2) THEN EXCEPTION E_KEPT; END"));
        tx.commit();
    }
    TLDevice *d = device(w(), 2);
    const QStringList sections = markSections(d);
    const int channel = d->GetChannel(0)->CHANNEL_ID;
    // The single value added, confirmed to be committed by the count.
    QCOMPARE(DB().AddLogValue(channel, QDateTime::currentDateTime(), 3.0), 1);
    QVERIFY(DB().Flush());
    const QString count = QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?");
    QCOMPARE(countOf(count, {channel}), 1);

    w()->SelectNode(d->GetNode());
    AdminKit::Answerer answer(QMessageBox::Yes);
    w()->TreeEdits->NDelTreeNodeClick();
    // The tree loses the device at once, before the rows are touched.
    QVERIFY(!device(w(), 2));
    w()->Run()->Deletions().Wait();
    // Three boxes: the two questions and the failure, which may come after the deletion thread
    // ends; waits up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(answer.boxTexts.size(), 3, 10000);
    // The failure box starts with the failure text's fixed part and carries the trigger's text.
    QVERIFY2(answer.boxTexts.last().startsWith(DeletionProgress::FailureText(QString())),
             qPrintable(answer.boxTexts.last()));
    QVERIFY2(answer.boxTexts.last().contains(QStringLiteral("kept by the test")), qPrintable(answer.boxTexts.last()));
    // The value is back and the device's row stays.
    QCOMPARE(countOf(count, {channel}), 1);
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = 2")), 1);
    // The other devices are untouched, and the device's settings stay for
    // the row that stays.
    QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM DEVICE")), 3);
    QCOMPARE(sectionsLeft(sections), sections);
}

void TestTreeEdit::pollingSwitchOfADevice()
{
    beAdministrator();
    TLDevice *d = device(w(), 1);
    w()->SelectNode(d->GetNode());
    // Demo device 1 starts with polling on.
    QVERIFY(d->DoRequest);
    // The switch turns it off: the settings key becomes "0", the state off, and the menu item
    // offers to turn it on again.
    w()->TreeEdits->NTreeEnableClick();
    QVERIFY(!d->DoRequest);
    QCOMPARE(setting(d->SettingsSection(), QStringLiteral("DoRequest")).toLower(), QStringLiteral("0"));
    QCOMPARE(d->State, int(TLDevice::StateOff));
    QCOMPARE(w()->NTreeEnable->text(), LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("TreeRequestOff"), {}));

    // Back on while polling runs: polled again.
    w()->StartPolling();
    w()->TreeEdits->NTreeEnableClick();
    QVERIFY(d->DoRequest);
    QVERIFY(d->IsPollTimerActive());
    QCOMPARE(w()->NTreeEnable->text(), LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("TreeRequestOn"), {}));

    // A domain switched off while polling runs stops its devices.
    w()->SelectNode(domainNode(DemoDomain));
    w()->TreeEdits->NTreeEnableClick();
    QVERIFY(!domain(w(), DemoDomain)->DoRequest);
    QVERIFY(!d->IsPollTimerActive());
    QCOMPARE(d->State, int(TLDevice::StateOff));
    w()->StopPolling();
}

void TestTreeEdit::autoSearch()
{
    w()->StartPolling();
    {
        // While polling runs the search is refused with a box and no dialog opens.
        AdminKit::Answerer answer(QMessageBox::Ok);
        w()->TreeEdits->FAutoSearchClick();
        QCOMPARE(answer.boxTexts, QStringList{LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgParameter"), {})});
        QCOMPARE(answer.dialogs, 0);
    }
    w()->StopPolling();
    // The search form opens; with the network node selected it refuses to
    // scan, as found devices need a domain.
    w()->SelectNode(networkNode(w()));
    AdminKit::Answerer answer(QMessageBox::Ok);
    // True until the form's own result clears it, so a dialog that never opens fails the check.
    bool searched = true;
    answer.onDialog = [&searched](QDialog *d) {
        auto *form = qobject_cast<TNewDeviceSearchForm *>(d);
        QVERIFY(form);
        form->BtnSearchDevicesClick();
        // The found pane's visibility is taken as the sign that a scan ran.
        searched = form->RzStatusPaneFound->isVisible();
        form->close();
    };
    w()->TreeEdits->FAutoSearchClick();
    QCOMPARE(answer.dialogs, 1);
    QVERIFY(!searched);
    // The only box is the one saying no domain is selected.
    QCOMPARE(answer.boxTexts,
             QStringList{LangText(QStringLiteral("TNewDeviceSearchForm"), QStringLiteral("MsgNoDomainSelected"), {})});
}

// Test entry point for this class; the moc file holds the code generated for its slots.
QTEST_MAIN(TestTreeEdit)
#include "tst_treeedit.moc"

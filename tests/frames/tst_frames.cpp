// The four property frames over the demo network of an embedded database,
// headless, with a host of the test's own: what a fill stores, what each
// edit stores (read back by a second connection), who may edit, and the
// behaviours of each frame.

#include "DbFixture.h"
#include "MonitorKit.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "NumberField.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "frames/ChannelDataModel.h"
#include "frames/FrameHost.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "frames/TNetOptions.h"
#include "chart/ChartSettingsPage.h"
#include "chart/ViewPeriodGroup.h"
#include "device/TDeviceImportPanel.h"
#include "device/TLoggerPage.h"
#include "edit/NetworkEditor.h"
#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "storage/Database.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QDir>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using MonitorKit::channel;
using MonitorKit::device;

namespace {

// The main window as far as the frames see it; records what they ask for.
class TestHost : public FrameHost
{
public:
    RunContext *Run = nullptr;
    bool Guard = false;
    // Holds one remembered tab index per FrameHost::Frame, indexed by int(f). With two slots, only
    // Frame values 0 and 1 can be stored; the tests use Device and Channel. init resets both slots
    // to 0.
    int Pages[2] = {0, 0};
    double Span = 0;
    // Holds the network view period that the net frame reads through NetViewPeriod and writes
    // through SetNetViewPeriod. netFrame sets the pair to 1 and 2 before showing the frame and
    // expects the frame to display those same values.
    int NetCount = 1, NetUnit = 2;
    // Counts SaveNetViewPeriod calls. netFrame expects no save from the fill and exactly one after
    // the interval spin box changes.
    int NetSaves = 0;
    // Holds "on" or "off" from the latest SetTreeEnableCaption call and stays empty until a frame
    // makes one. It is never reset in init, so each test reads it only after a switch of its own.
    QString TreeCaption;
    // Counts RebuildMonitor calls. deviceHideAndShowChannel expects exactly one more after a
    // channel is hidden.
    int MonitorRebuilds = 0;
    int Reshows = 0;
    // Counts ReloadNetwork calls. deviceMove and refusedRowWriteShowsTheStoredRow use it to tell a
    // refused move (no reload) from an empty one (one reload).
    int Reloads = 0;
    // Collects the text of each FrameWarning with its title dropped. init clears it, so the tests
    // can compare both the count and the exact text.
    QStringList Warnings;
    // The answer ChooseOpenFile gives. A test sets it before it makes a frame browse for a file.
    QString FileToChoose;
    // Records the folder the frame passed to the open-file dialog, so channelSounds can check that
    // browsing starts in the sounds folder.
    QString LastDialogDir;

    // Every frame reaches the network through this. initTestCase sets Run before any frame is
    // built in init.
    RunContext *FrameRun() const override { return Run; }
    // When true, deviceFillGuard expects ShowDevice to keep the device and fields it already
    // shows.
    bool DeviceFrameFillGuard() const override { return Guard; }
    void SetDeviceFrameFillGuard(bool on) override { Guard = on; }
    int FramePageIndex(Frame f) const override { return Pages[int(f)]; }
    void SetFramePageIndex(Frame f, int index) override { Pages[int(f)] = index; }
    void SetViewSpan(double days) override { Span = days; }
    void NetViewPeriod(int &count, int &unit) const override { count = NetCount, unit = NetUnit; }
    void SetNetViewPeriod(int count, int unit) override { NetCount = count, NetUnit = unit; }
    void LoadNetViewPeriod() override {}
    void SaveNetViewPeriod() override { ++NetSaves; }
    void SetTreeEnableCaption(bool on) override { TreeCaption = on ? QStringLiteral("on") : QStringLiteral("off"); }
    // With the chart view always off, leaving the channel data page closes the data model.
    // channelDataPage relies on this.
    bool ChartViewOn() const override { return false; }
    MainChart *FrameChart() const override { return nullptr; }
    void RebuildMonitor() override { ++MonitorRebuilds; }
    void ReshowSelection() override { ++Reshows; }
    void ReloadNetwork() override { ++Reloads; }
    // Answers from the port list that TLDispatcher::EnumComPorts returns at the moment of the
    // call. The answer therefore follows whatever port source the test has set.
    bool ComPortPresent(const QString &name) override
    {
        QStringList ports;
        TLDispatcher::EnumComPorts(ports);
        return ports.contains(name);
    }
    // Only the message text is kept, so a test can compare it with the expected wording.
    void FrameWarning(const QString &text, const QString &) override { Warnings << text; }
    // The filter, title and default file are ignored. The dialog "returns" FileToChoose whatever
    // the frame asks for.
    QString ChooseOpenFile(const QString &, const QString &dir, const QString &, const QString &) override
    {
        LastDialogDir = dir;
        return FileToChoose;
    }
};

// Every sound the frames ask for.
class RecordingSound : public ISoundOutput
{
public:
    // The calls in the order the frames made them. channelSounds compares the whole list, so the
    // order matters.
    QStringList Calls;
    // Frequency and duration are dropped, so every beep records the same entry.
    void Beep(int, int) override { Calls << QStringLiteral("beep"); }
    void PlayWave(const QString &path) override { Calls << QStringLiteral("play ") + path; }
    void StopAll() override { Calls << QStringLiteral("stop"); }
};

// Settings.ini as section/key -> value.
QMap<QString, QString> iniSnapshot()
{
    // If the file is missing or unreadable, the map stays empty and every key read afterwards
    // counts as added.
    QMap<QString, QString> out;
    QFile f(Globals::SettingsFile);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Starts empty, so a key that comes before any section header is stored as "/key".
    QString section;
    // Splitting on '\n' and then trimming also removes a trailing '\r'. For a key line, the key is
    // the text before the first '='; section(..., 1) keeps everything after it, so a value that
    // contains '=' stays whole.
    for (const QString &raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(QLatin1Char('=')))
            out.insert(section + QLatin1Char('/') + line.section(QLatin1Char('='), 0, 0),
                       line.section(QLatin1Char('='), 1));
    }
    // A key repeated within one section keeps its last value, because insert replaces the earlier
    // one.
    return out;
}

// Keys added or changed from before to after.
QStringList changedKeys(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    // Only keys in the later snapshot are checked, so a key that was erased is not reported.
    // Example: before {A/x=1, A/y=2}, after {A/x=1, A/y=3, B/z=0} gives [A/y, B/z].
    QStringList out;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            out << it.key();
    return out;
}

// Types text into a number field as the operator does, key by key over
// what it shows, and ends the edit with Return.
void typeNumber(NumberField *field, const QString &text)
{
    // Selecting everything first makes the typed text replace the whole shown value instead of
    // being inserted into it.
    field->selectAll();
    // Each character arrives as a key event, so the field's own input handling applies exactly as
    // it does for the operator.
    QTest::keyClicks(field, text);
    // Return ends the edit; the frames act on the finished value. deviceTypedAndProgrammaticPeriod
    // shows that only such a typed value reaches the device, while setValue does not.
    QTest::keyClick(field, Qt::Key_Return);
}

// Enters value into the frame's control as the operator would: typed into a
// masked edit (whose mask keeps its literal characters) or a number field,
// set elsewhere. False when the frame has no such edit.
bool enter(QWidget *frame, const QString &control, const QString &value)
{
    // The lookups run in order: QLineEdit, then QPlainTextEdit, then NumberField. The first kind
    // that has a child with that object name wins.
    if (auto *line = frame->findChild<QLineEdit *>(control)) {
        // setText does not emit editingFinished, so the signal is emitted by hand to make the
        // frame store the value as if the operator had left the field.
        if (line->inputMask().isEmpty()) {
            line->setText(value);
            emit line->editingFinished(); // as when the operator leaves the field
        } else {
            // The edit is enabled first so the typed keys are taken; SMS and e-mail fields start
            // disabled while their notification is off.
            line->setEnabled(true);
            // Clearing the edit and putting the cursor at 0 lets the typed value fill the mask
            // from its first position.
            line->clear();
            line->setCursorPosition(0);
            QTest::keyClicks(line, value);
        }
    } else if (auto *memo = frame->findChild<QPlainTextEdit *>(control)) {
        // setPlainText has no separate end of edit; the frame stores on the text change itself.
        memo->setPlainText(value);
    } else if (auto *number = frame->findChild<NumberField *>(control)) {
        typeNumber(number, value);
    } else {
        // A false result lets the caller try other kinds of control or fail the row with "no such
        // control".
        return false;
    }
    return true;
}

} // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it. Each slot
// that ends in _data supplies the rows for the slot of the same name without the suffix.
class TestFrames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fillStoresOnlyItsSteps_data();
    void fillStoresOnlyItsSteps();
    void fillSavesDeviceOnChangedWorkRange();
    void channelEditsStore_data();
    void channelEditsStore();
    void deviceEditsStore_data();
    void deviceEditsStore();
    void rights_data();
    void rights();
    void channelWholeDevicePollingLocks();
    void channelQuantities();
    void channelPollingSwitch();
    void channelDataPage();
    void channelSounds();
    void channelSmsNumbers();
    void channelNameNeverEmpty();
    void deviceTypedAndProgrammaticPeriod();
    void deviceHideAndShowChannel();
    void deviceMove();
    void devicePollingSwitch();
    void deviceKinds();
    void devicePorts();
    void deviceWithoutDescription();
    void deviceFillGuard();
    void deviceApplyAlarmsToAllChannels();
    void domainFrame();
    void refusedRowWriteShowsTheStoredRow_data();
    void refusedRowWriteShowsTheStoredRow();
    void netFrame();
    void netFrameDefaultsInTheInterfaceLanguage_data();
    void netFrameDefaultsInTheInterfaceLanguage();

private:
    // Returns the first column of the first row through m_reader, in a read-committed transaction
    // of its own. It therefore sees only what the program has committed. A database error comes
    // back as an "<error: …>" string instead of an exception, so the comparison that follows fails
    // and shows the message.
    QVariant column(const QString &sql, const QVariantList &params = {});
    // One statement of the test's own, committed.
    void execute(const QString &sql);
    // One text column of one row, without its padding.
    QString column_(const QString &name, const QString &table, const QString &key, int id);
    // The tree node of the whole network. deviceMove adds a domain under it, and the net tests
    // save its caption and put it back.
    TreeNode *netNode() { return MonitorKit::networkNode(*m_run); }

    // Supplies the folders the globals are set from, including the program folder that holds
    // Data/Lang.
    TestEnv m_env;
    // The demo database for the whole run. It is created once in initTestCase and never rebuilt,
    // so each test puts back the rows and settings it changes.
    std::unique_ptr<DbFixture> m_db;
    // The program's model of the network, built once. The frames reach it through m_host.Run and
    // tests reach it through MonitorKit::device and channel.
    std::unique_ptr<RunContext> m_run;
    // A second connection, apart from the program's, used to read back what the frames stored and
    // to change the REFUSED table.
    std::unique_ptr<fb::Connection> m_reader;
    // m_run->Sound points here, so every sound a frame asks for is recorded.
    RecordingSound m_sound;
    TestHost m_host;
    // Parent of the four frames. cleanup destroys it, so every test starts with freshly built
    // frames.
    std::unique_ptr<QWidget> m_panel;
    // These four pointers refer to children of m_panel and are valid only between init and
    // cleanup.
    TNetOptions *m_net = nullptr;
    TDomainOptions *m_domain = nullptr;
    TDeviceOptions *m_device = nullptr;
    TChanOptions *m_channel = nullptr;
};

void TestFrames::initTestCase()
{
    // All later setup relies on the test environment's folders, so an invalid environment stops
    // the whole run here.
    QVERIFY(m_env.isValid());
    MonitorKit::setupGlobals(m_env);
    // channelSounds creates this folder and expects browsing for a sound to start in it.
    Globals::SoundsDir = Globals::SettingsDir + QStringLiteral("Sounds/");
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // Points the program at the fixture's databases before the trigger setup and before any
    // connection of the program's is made.
    ProgramSetup::useDatabases(*m_db);
    {
        // Row writes the database refuses while REFUSED names the table: in
        // place before the program attaches, so its connection knows them.
        fb::Connection c;
        // A short-lived connection of the test's own, used only to create the refusal objects. It
        // is closed at the end of the block.
        c.attach(m_db->measurementPath(), m_db->user(), m_db->password());
        // Each statement is committed before the next so that the triggers find the table and the
        // exception that the earlier statements created.
        fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
        // REFUSED lists table names. E_REFUSED carries the message that
        // refusedRowWriteShowsTheStoredRow looks for in the warning.
        for (const char *sql : {"CREATE TABLE REFUSED (TABLE_NAME VARCHAR(31))",
                                "CREATE EXCEPTION E_REFUSED 'refused by the test'"}) {
            c.executeImmediate(tx, QString::fromLatin1(sql));
            tx.commit();
        }
        // One BEFORE UPDATE trigger per table. While REFUSED holds that table's name, every UPDATE
        // of the table raises E_REFUSED; inserts are not affected. Example: inserting 'DEVICE'
        // refuses every change to a device row and nothing else.
        for (const char *table : {"DOMAINS", "DEVICE", "CHANNELS"}) {
            c.executeImmediate(tx, QStringLiteral("CREATE TRIGGER T_REFUSED_%1 FOR %1 BEFORE UPDATE AS BEGIN"
                                                  " IF (EXISTS (SELECT 1 FROM REFUSED WHERE TABLE_NAME = '%1'))"
                                                  " THEN EXCEPTION E_REFUSED; END")
                                       .arg(QLatin1String(table)));
            tx.commit();
        }
    }
    // Built only after the triggers exist, matching the comment above.
    m_run = std::make_unique<RunContext>();
    QString error;
    // On failure the error text filled in by BuildNetwork becomes the failure message.
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    // Builds the tree nodes that netNode, GetNode and the frames' caption updates depend on.
    MonitorKit::fillTree(*m_run);
    m_run->Sound = &m_sound;
    m_host.Run = m_run.get();
    m_reader = std::make_unique<fb::Connection>();
    m_reader->attach(m_db->measurementPath(), m_db->user(), m_db->password());
}

void TestFrames::init()
{
    // Each test starts from default application settings, as administrator, outside client mode,
    // with polling off.
    GlobalOptions = AppSettings();
    Globals::AdminFlag = 1;
    m_run->ClientMode = false;
    m_run->SetPollingOn(false);
    m_sound.Calls.clear();
    m_host.Guard = false;
    m_host.Warnings.clear();
    m_host.Pages[0] = m_host.Pages[1] = 0;
    // With an empty port source no COM port is present unless a test installs its own, as
    // devicePorts does.
    TLDispatcher::SetPortSource([] { return QStringList(); });
    // A new parent for each test. The four frames are laid out in it and hidden, so only a Show
    // call fills and shows one.
    m_panel = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_panel.get());
    m_net = new TNetOptions(m_host, m_panel.get());
    m_domain = new TDomainOptions(m_host, m_panel.get());
    m_device = new TDeviceOptions(m_host, m_panel.get());
    m_channel = new TChanOptions(m_host, m_panel.get());
    // The initializer_list lets the four frames of different types be handled as plain widgets.
    for (QWidget *f : std::initializer_list<QWidget *>{m_net, m_domain, m_device, m_channel}) {
        layout->addWidget(f);
        f->hide();
    }
}

void TestFrames::cleanup()
{
    // Destroys the frames while the RunContext they point into still exists.
    m_panel.reset();
    // Clears the port source set in init or in a test, so nothing carries over to the next test.
    TLDispatcher::SetPortSource({});
}

void TestFrames::cleanupTestCase()
{
    // The reader connection is closed before the network is released.
    m_reader.reset();
    m_run.reset();
}

QString TestFrames::column_(const QString &name, const QString &table, const QString &key, int id)
{
    // TRIM removes the padding of fixed-width text columns. The column, table and key names are
    // pasted into the SQL; only the id is bound.
    return column(QStringLiteral("SELECT TRIM(%1) FROM %2 WHERE %3 = ?").arg(name, table, key), {id}).toString();
}

QVariant TestFrames::column(const QString &sql, const QVariantList &params)
{
    try {
        fb::Transaction tx(*m_reader, {QStringLiteral("read_committed"), QStringLiteral("read")});
        tx.start();
        // The statement is prepared on the reader within the transaction just started.
        fb::Statement st(*m_reader, tx, sql);
        st.execute(tx, params);
        // With no row the result is a null QVariant, whose toString() is empty.
        const QVariant v = st.next() ? st.value(0) : QVariant();
        tx.commit();
        return v;
    } catch (const fb::Error &e) {
        // The error is turned into the returned value, so callers never have to catch fb::Error.
        return QStringLiteral("<error: %1>").arg(QString::fromUtf8(e.what()));
    }
}

void TestFrames::execute(const QString &sql)
{
    // Unlike column, this does not catch fb::Error; a refused statement ends the test slot with an
    // exception.
    fb::Transaction tx(*m_reader, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    m_reader->executeImmediate(tx, sql);
    tx.commit();
}

// ---------------------------------------------------------------------------

void TestFrames::fillStoresOnlyItsSteps_data()
{
    // level picks the frame (0 network, 1 domain, 2 device, 3 channel); expected lists the
    // settings keys the fill may add or change.
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("expected");
    // The scale step writes ChartAxesYAuto; the device's connection step
    // writes ConnectType and the fill stores the default data-file path.
    QTest::newRow("network") << 0 << QStringList{QStringLiteral("Net/ChartAxesYAuto")};
    QTest::newRow("domain") << 1 << QStringList{QStringLiteral("DOMAIN_1/ChartAxesYAuto")};
    // The device row expects three keys because the test erases DEVICE_2 first, so its connection
    // step and data-file path are written afresh.
    QTest::newRow("device") << 2
                            << QStringList{QStringLiteral("DEVICE_2/ChartAxesYAuto"), QStringLiteral("DEVICE_2/ConnectType"),
                                           QStringLiteral("DEVICE_2/File_PathData")};
    QTest::newRow("channel") << 3 << QStringList{QStringLiteral("CHANNEL_5/ChartAxesYAuto")};
}

void TestFrames::fillStoresOnlyItsSteps()
{
    QFETCH(int, level);
    QFETCH(QStringList, expected);
    // Each query folds one whole table into a single string, so any change to one of the listed
    // columns of any row alters it. COALESCE keeps a NULL column from turning the whole
    // concatenation into NULL.
    const auto rowsOf = [this] {
        QStringList rows;
        for (const char *sql : {"SELECT LIST(NAME || '|' || DESCRIPTION, ';') FROM DOMAINS",
                                "SELECT LIST(NAME_SHORT || '|' || COALESCE(COM_DOMAIN, '') || '|' || RS_ADDRESS || '|' || "
                                "LAST_ACTIVE, ';') FROM DEVICE",
                                "SELECT LIST(NAME || '|' || WORKING_RANGE_HI || '|' || WORKING_RANGE_LO || '|' || "
                                "COALESCE(MEASURE_UNIT_ID, 0), ';') FROM CHANNELS"})
            rows << column(QString::fromLatin1(sql)).toString();
        return rows;
    };
    // Erases the device's section so the device fill has to write ConnectType and File_PathData
    // again.
    IniFile(Globals::SettingsFile).eraseSection(QStringLiteral("DEVICE_2"));
    // Both snapshots are taken before the fill, so any difference afterwards is the fill's doing.
    const QMap<QString, QString> before = iniSnapshot();
    const QStringList rowsBefore = rowsOf();
    switch (level) {
    case 0:
        m_net->ShowNet(m_panel.get());
        break;
    case 1:
        // The first domain under the root; its settings section is DOMAIN_1.
        m_domain->ShowDomain(m_panel.get(), m_run->RootDomain->GetDomain(0));
        break;
    case 2:
        m_device->ShowDevice(m_panel.get(), device(*m_run, 2));
        break;
    default:
        m_channel->ShowChannel(m_panel.get(), channel(*m_run, 5));
        break;
    }
    // Both lists are sorted, so the order in which the fill writes keys does not matter. Keys the
    // fill erased would not show up here.
    QStringList changed = changedKeys(before, iniSnapshot());
    changed.sort();
    expected.sort();
    QCOMPARE(changed, expected);
    // A fill writes only to the settings file, never to the database rows.
    QCOMPARE(rowsOf(), rowsBefore);
    if (level == 2) {
        // The stored path must equal TDeviceOptions::DefaultDataFile for this device.
        QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("DEVICE_2"), QStringLiteral("File_PathData")),
                 TDeviceOptions::DefaultDataFile(*device(*m_run, 2)));
        // A demo device stays one: no key means the device's own kind.
        QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("DEVICE_2"), QStringLiteral("ConnectType"), -1),
                 int(TDeviceOptions::ConnectDemo));
        QCOMPARE(device(*m_run, 2)->GetKind(), TLDevice::Kind::Demo);
    }
}

void TestFrames::fillSavesDeviceOnChangedWorkRange()
{
    // Device 1 is shown first, so the later ShowDevice call is a switch from one device to
    // another.
    TLDevice *d1 = device(*m_run, 1);
    TLDevice *d3 = device(*m_run, 3);
    m_device->ShowDevice(m_panel.get(), d1);
    // Adding 7 makes d3's upper edge differ from device 1's, so the change is visible.
    d3->SetWorkRangeHi(d1->GetWorkRangeHi() + 7);
    // The LAST_ACTIVE value read now is the mark the switch must change; a changed mark shows the
    // device row was written.
    const QVariant stamp = column(QStringLiteral("SELECT LAST_ACTIVE FROM DEVICE WHERE DEVICE_IDX=3"));
    // The 20 ms pause gives a row stored after it a LAST_ACTIVE that can differ from the mark.
    QTest::qWait(20);
    m_device->ShowDevice(m_panel.get(), d3);
    QVERIFY(column(QStringLiteral("SELECT LAST_ACTIVE FROM DEVICE WHERE DEVICE_IDX=3")) != stamp);
    // The switch keeps the changed edge instead of reloading it, and the upper-edge field shows
    // it.
    QCOMPARE(d3->GetWorkRangeHi(), d1->GetWorkRangeHi() + 7);
    QCOMPARE(m_device->WHi_edge_edit->value(), double(d3->GetWorkRangeHi()));
    // Puts d3's edge back to 500 and stores it, since the database is shared by all later tests.
    d3->SetWorkRangeHi(500);
    d3->SaveSettings();
}

// ---------------------------------------------------------------------------
// Edits

void TestFrames::channelEditsStore_data()
{
    // Each edit is "control=value". The control is an object name, or GroupMonitorN / GroupChartN
    // for an item of the monitor or chart list.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("where"); // "sql:<query>" or "ini:<key>"
    QTest::addColumn<QString>("expected");
    QTest::newRow("name with apostrophe") << "ChName=Т'емп" << "sql:SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=6" << "Т'емп";
    QTest::newRow("description") << "ChDescr=у печи" << "sql:SELECT DESCRIPTION FROM CHANNELS WHERE CHANNEL_IDX=6" << "у печи";
    QTest::newRow("factory name") << "FactoryNameChannel=ТС-1" << "sql:SELECT NAME_SHORT FROM CHANNELS WHERE CHANNEL_IDX=6" << "ТС-1";
    QTest::newRow("serial") << "RzEditSerialNumbCh=A-17" << "sql:SELECT FACTORY_NUMB FROM CHANNELS WHERE CHANNEL_IDX=6" << "A-17";
    // The edges are stored as whole numbers cut toward zero: 99.9 becomes 99 and -20.7 becomes
    // -20.
    QTest::newRow("upper edge") << "WRH=99.9" << "sql:SELECT WORKING_RANGE_HI FROM CHANNELS WHERE CHANNEL_IDX=6" << "99";
    QTest::newRow("lower edge") << "WRL=-20.7" << "sql:SELECT WORKING_RANGE_LO FROM CHANNELS WHERE CHANNEL_IDX=6" << "-20";
    // The state-off value is cut the same way: -1.7 becomes -1.
    QTest::newRow("state off") << "EditStateOff=-1.7" << "sql:SELECT DIGITIZATION FROM CHANNELS WHERE CHANNEL_IDX=6" << "-1";
    // The unit is checked through the MEASURE_UNIT row that the channel's MEASURE_UNIT_ID points
    // to.
    QTest::newRow("unit") << "RzEditUnit=бар" << "sql:SELECT U.MEASURE_UNIT FROM CHANNELS C JOIN MEASURE_UNIT U ON "
                                                 "U.MEASURE_UNIT_IDX = C.MEASURE_UNIT_ID WHERE C.CHANNEL_IDX=6" << "бар";
    // The stored text keeps the operator's separators and spaces exactly as typed.
    QTest::newRow("sms numbers as written") << "RzMaskEditAlarmSMSCh=0975318642, +380975318643"
                                            << "ini:AlarmNotificationAddrSMS" << "0975318642, +380975318643";
    QTest::newRow("e-mail") << "RzMaskEditAlarmEmailCh=a@b.c" << "ini:AlarmNotificationAddrEmail" << "a@b.c";
    QTest::newRow("sound file") << "SoundHigh=high.wav" << "ini:AlarmHigh" << "high.wav";
    // The test stores x.wav under AlarmLow first, so clearing the field has to overwrite an
    // existing value with an empty one.
    QTest::newRow("sound file cleared") << "SoundLow=" << "ini:AlarmLow" << "";
    // The last character of the control name is the item index: GroupMonitor1 ticks
    // MonitorItems[1], GroupChart0 ticks ChartItems[0].
    QTest::newRow("monitor of domain") << "GroupMonitor1=1" << "ini:MonitorDom" << "1";
    QTest::newRow("chart of network") << "GroupChart0=1" << "ini:ChartNet" << "1";
    QTest::newRow("sound flag") << "AlarmSoundChn=1" << "ini:AlarmNotificationSound" << "1";
    QTest::newRow("store flag") << "ChSaveToDB=0" << "ini:SaveToDB" << "0";
}

void TestFrames::channelEditsStore()
{
    QFETCH(QString, edit);
    QFETCH(QString, where);
    QFETCH(QString, expected);
    // Every row edits channel 6, the channel all the SQL queries above name.
    TLChannel *ch = channel(*m_run, 6);
    // Stored before the fill, so the frame shows a sound file and the "cleared" row has something
    // to remove.
    IniFile(Globals::SettingsFile).writeString(ch->SettingsSection(), QStringLiteral("AlarmLow"), QStringLiteral("x.wav"));
    m_channel->ShowChannel(m_panel.get(), ch);
    // Splits at the first '='. The value keeps any later '=' and commas, as the SMS row needs.
    const QString control = edit.section(QLatin1Char('='), 0, 0);
    const QString value = edit.section(QLatin1Char('='), 1);
    if (control.startsWith(QLatin1String("GroupMonitor")))
        m_channel->MonitorItems[control.right(1).toInt()]->setChecked(value == QLatin1String("1"));
    else if (control.startsWith(QLatin1String("GroupChart")))
        m_channel->ChartItems[control.right(1).toInt()]->setChecked(value == QLatin1String("1"));
    else if (enter(m_channel, control, value))
        ;
    else if (auto *box = m_channel->findChild<QCheckBox *>(control)) {
        // The box is clicked only when its state differs from the wanted one, so a click, like the
        // operator's, sets it and the frame reacts.
        if (box->isChecked() != (value == QLatin1String("1")))
            box->click();
    } else
        QFAIL("no such control");

    QString stored;
    // "sql:" and "ini:" are both four characters long, so mid(4) removes either prefix.
    if (where.startsWith(QLatin1String("sql:")))
        stored = column(where.mid(4)).toString();
    else
        stored = IniFile(Globals::SettingsFile).readString(ch->SettingsSection(), where.mid(4), QStringLiteral("<none>"));
    // Flags written to the settings file as true or false are read back as 1 or 0 so they compare
    // equal to the expected column.
    if (stored == QLatin1String("true"))
        stored = QStringLiteral("1");
    if (stored == QLatin1String("false"))
        stored = QStringLiteral("0");
    QCOMPARE(stored, expected);
}

void TestFrames::deviceEditsStore_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("expected");
    // Every row edits device 2 and reads back its row or its settings section.
    QTest::newRow("short name with apostrophe") << "ShortDevName=Печь'2" << "sql:SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=2" << "Печь'2";
    QTest::newRow("serial") << "DevSerial=77-1" << "sql:SELECT FACTORY_NUMB FROM DEVICE WHERE DEVICE_IDX=2" << "77-1";
    QTest::newRow("description") << "DevDscr=цех 3" << "sql:SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=2" << "цех 3";
    QTest::newRow("period") << "DevRqstInt=45" << "sql:SELECT PERIOD_REQUEST FROM DEVICE WHERE DEVICE_IDX=2" << "45";
    QTest::newRow("sms") << "RzMaskEditAlarmSMS=0441234567, +380975318643" << "ini:AlarmSMS"
                         << "0441234567, +380975318643";
    QTest::newRow("e-mail") << "RzMaskEditAlarmEmail=x@y.z" << "ini:AlarmEmail" << "x@y.z";
    // A comma-separated key list is read key by key and joined with commas. One edit of the port
    // must store all seven keys, the untouched ones with their defaults: the three empties between
    // commas are IP, login and password.
    QTest::newRow("ftp port stores all seven") << "FTP_Port=2121" << "ini:FTP_Port,FTP_IP,FTP_Login,FTP_Password,FTP_Path,FTP_Passive,FTP_DelData"
                                               << "2121,,,,GSM_LOGGER,1,0";
    // Storing the IP also stores the port, here 502.
    QTest::newRow("ethernet") << "RzEdit_Eth_IP=127.0.0.1" << "ini:ETH_IP,ETH_Port" << "127.0.0.1,502";
    QTest::newRow("data file") << "File_PathData=/tmp/d.txt" << "ini:File_PathData" << "/tmp/d.txt";
}

void TestFrames::deviceEditsStore()
{
    QFETCH(QString, edit);
    QFETCH(QString, where);
    QFETCH(QString, expected);
    TLDevice *dev = device(*m_run, 2);
    m_device->ShowDevice(m_panel.get(), dev);
    // Puts the device back to the "DEMO" domain and to ConnectType 4 and saves it, undoing the
    // connection kind a row switches to below.
    const auto restore = qScopeGuard([dev] {
        dev->SetComDomain(QStringLiteral("DEMO"));
        IniFile(Globals::SettingsFile).writeInteger(dev->SettingsSection(), QStringLiteral("ConnectType"), 4);
        dev->SaveSettings();
    });
    const QString control = edit.section(QLatin1Char('='), 0, 0);
    const QString value = edit.section(QLatin1Char('='), 1);
    // The connection keys belong to the kind shown.
    if (control.startsWith(QLatin1String("FTP_")))
        m_device->RzComboBoxTypeConnect->setCurrentIndex(TDeviceOptions::ConnectFtp);
    else if (control.startsWith(QLatin1String("RzEdit_Eth")))
        m_device->RzComboBoxTypeConnect->setCurrentIndex(TDeviceOptions::ConnectNet);
    else if (control == QLatin1String("File_PathData"))
        m_device->RzComboBoxTypeConnect->setCurrentIndex(TDeviceOptions::ConnectFile);
    // Only line edits, memos and number fields are expected here; a checkbox row would fail.
    if (!enter(m_device, control, value))
        QFAIL("no such control");

    QString stored;
    if (where.startsWith(QLatin1String("sql:"))) {
        stored = column(where.mid(4)).toString();
    } else {
        const IniFile ini(Globals::SettingsFile);
        QStringList values;
        for (const QString &key : where.mid(4).split(QLatin1Char(',')))
            values << ini.readString(dev->SettingsSection(), key, QStringLiteral("<none>"));
        stored = values.join(QLatin1Char(','));
    }
    QCOMPARE(stored, expected);
}

// ---------------------------------------------------------------------------
// Rights

void TestFrames::rights_data()
{
    // Eight rows, one for each level with admin off and on, plus a ninth where the device frame is
    // shown to an admin in client mode.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("client");
    for (int level = 0; level < 4; ++level)
        for (bool admin : {false, true}) {
            QTest::addRow("level %d %s", level, admin ? "admin" : "operator") << level << admin << false;
            if (level == 2 && admin)
                QTest::addRow("level 2 admin client") << level << admin << true;
        }
}

void TestFrames::rights()
{
    QFETCH(int, level);
    QFETCH(bool, admin);
    QFETCH(bool, client);
    // AdminFlag 1 means administrator, 0 means operator.
    Globals::AdminFlag = admin ? 1 : 0;
    m_run->ClientMode = client;
    QList<QWidget *> panels;
    QTabWidget *tabs = nullptr;
    switch (level) {
    case 0:
        m_net->ShowNet(m_panel.get());
        // These panels must be enabled exactly when the user is an administrator, on every page.
        panels = {m_net->RzPanelInfo, m_net->RzPanelParam, m_net->ChartPage->RzPanelGraph};
        tabs = m_net->PageControlNet;
        break;
    case 1:
        m_domain->ShowDomain(m_panel.get(), m_run->RootDomain->GetDomain(0));
        panels = {m_domain->RzPanelParam, m_domain->ChartPage->RzPanelGraph, m_domain->DomRqst,
                  m_domain->ViewPeriod->RzSpinEditlInterval};
        tabs = m_domain->PageControlDom;
        break;
    case 2:
        m_device->ShowDevice(m_panel.get(), device(*m_run, 1));
        panels = {m_device->RzPanelParam, m_device->RzPanelDopParam, m_device->ChartPage->RzPanelGraph,
                  m_device->RzPanelAlarm};
        tabs = m_device->PageControlDev;
        break;
    default:
        m_channel->ShowChannel(m_panel.get(), channel(*m_run, 2));
        panels = {m_channel->RzPanelInfo, m_channel->RzPanel2, m_channel->RzPanel3, m_channel->RzPanelAlarm,
                  m_channel->ChartPage->RzPanelGraph};
        tabs = m_channel->PageControl;
        break;
    }
    // Every page, after the fill and after each page change, and after the
    // mode is switched while the frame shows.
    for (int page = -1; page < tabs->count(); ++page) {
        if (page >= 0)
            tabs->setCurrentIndex(page);
        for (QWidget *p : panels)
            QVERIFY2(p->isEnabled() == admin, qPrintable(p->objectName()));
        // The device's connection panel also needs the program to be outside client mode.
        if (level == 2)
            QCOMPARE(m_device->RzPanelConnect->isEnabled(), admin && !client);
    }
    // The rights are flipped while the frame is still shown.
    Globals::AdminFlag = admin ? 0 : 1;
    // Going to tab 0 and then to tab 1 guarantees at least one real page change, since the loop
    // left the last tab current; this needs at least two tabs. The panels must then follow the new
    // flag.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    for (QWidget *p : panels)
        QVERIFY2(p->isEnabled() == !admin, qPrintable(p->objectName()));
    // Client mode is put back here; init resets AdminFlag for the next test.
    m_run->ClientMode = false;
}

// ---------------------------------------------------------------------------
// Channel frame

void TestFrames::channelWholeDevicePollingLocks()
{
    // Uses channel 1 and its device; the guard restores whole-device polling and the channel's own
    // flag.
    TLChannel *ch = channel(*m_run, 1);
    TLDevice *dev = ch->GetDevice();
    const auto restore = qScopeGuard([dev, ch] {
        dev->MassRequest = 1;
        ch->DoRequest = true;
    });
    // The channel's own flag is off while the device is polled as a whole. The checkbox still
    // shows checked because the device's mode decides, and all three polling controls are locked.
    ch->DoRequest = false;
    dev->MassRequest = 1;
    m_channel->ShowChannel(m_panel.get(), ch);
    QVERIFY(m_channel->ChRequest->isChecked());
    QVERIFY(!m_channel->ChRequest->isEnabled());
    QVERIFY(!m_channel->RqstPeriod->isEnabled());
    QVERIFY(!m_channel->WaitAnswer->isEnabled());
    // Typed values do not reach a channel of a device polled as a whole,
    // but the channel is stored all the same.
    const int wait = ch->WaitInterval;
    // A value set in the locked wait field must leave the channel's wait interval as it was.
    m_channel->WaitAnswer->setValue(wait + 11);
    QCOMPARE(ch->WaitInterval, wait);

    // With whole-device polling off, the refill shows the channel's own flag and unlocks its
    // polling controls.
    dev->MassRequest = 0;
    m_channel->ShowChannel(m_panel.get(), ch);
    QVERIFY(!m_channel->ChRequest->isChecked());
    QVERIFY(m_channel->ChRequest->isEnabled());
    QVERIFY(m_channel->RqstPeriod->isEnabled());
    // A new request period sets the channel's interval, restarts its countdown at the same value,
    // and stores RequestInterval, here 33 each time.
    m_channel->RqstPeriod->setValue(33);
    QCOMPARE(ch->RequestInterval, 33);
    QCOMPARE(ch->Countdown, 33);
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(ch->SettingsSection(), QStringLiteral("RequestInterval"), 0), 33);
}

void TestFrames::channelQuantities()
{
    TLChannel *ch = channel(*m_run, 3);
    // The channel's quantity and unit are saved by value so the guard can put them back and store
    // them.
    const QString quantity = ch->GetQuantity();
    const QString unit = ch->GetUnit();
    const auto restore = qScopeGuard([ch, quantity, unit] {
        ch->SetQuantity(quantity);
        ch->SetUnit(unit);
        ch->SaveSettings();
    });
    // The stored unit is shown even where it is not the standard one.
    ch->SetUnit(QStringLiteral("особая"));
    m_channel->ShowChannel(m_panel.get(), ch);
    QCOMPARE(m_channel->RzEditUnit->text(), QStringLiteral("особая"));
    QCOMPARE(ch->GetUnit(), QStringLiteral("особая"));
    // For a quantity that is not a state, the state-on field stays hidden.
    QVERIFY(m_channel->EditStateOn->isHidden());

    // The state quantity, in three spellings. Each one disables and empties the unit field, shows
    // the on and off fields, and is kept as the channel's quantity as typed.
    for (const QString &state : {QStringLiteral("Состояние"), QStringLiteral("Стан"), QStringLiteral("State")}) {
        m_channel->RzComboBoxParam->setEditText(state);
        QVERIFY(!m_channel->RzEditUnit->isEnabled());
        QVERIFY(m_channel->RzEditUnit->text().isEmpty());
        QVERIFY(!m_channel->EditStateOn->isHidden());
        QVERIFY(!m_channel->LabelOff->isHidden());
        QCOMPARE(ch->GetQuantity(), state);
    }
    // A quantity of the list proposes its unit, which is stored.
    TLDispatcher::LoadUnitLists();
    QVERIFY(!QuantityKinds.isEmpty());
    // The quantity is upper-cased, so its unit must be found whatever the letter case.
    m_channel->RzComboBoxParam->setEditText(QuantityKinds.first().toUpper());
    QCOMPARE(m_channel->RzEditUnit->text(), UnitNames.first());
    QCOMPARE(ch->GetUnit(), UnitNames.first());
    QVERIFY(m_channel->RzEditUnit->isEnabled());
    // An unknown quantity: an empty unit.
    m_channel->RzComboBoxParam->setEditText(QStringLiteral("Неведомое"));
    QVERIFY(m_channel->RzEditUnit->text().isEmpty());
    QCOMPARE(column(QStringLiteral("SELECT C.MEASURE_UNIT_DSCR FROM CHANNELS C JOIN MEASURE_UNIT U ON "
                                   "U.MEASURE_UNIT_IDX = C.MEASURE_UNIT_ID WHERE C.CHANNEL_IDX=3")).toString(),
             QStringLiteral("Неведомое"));
}

void TestFrames::channelPollingSwitch()
{
    TLChannel *ch = channel(*m_run, 4);
    TLDevice *dev = ch->GetDevice();
    const auto restore = qScopeGuard([dev, ch] {
        dev->MassRequest = 1;
        ch->SetDoRequest(true);
        ch->SaveSettings();
    });
    // The channel's own switch is used only while its device is not polled as a whole.
    dev->MassRequest = 0;
    m_channel->ShowChannel(m_panel.get(), ch);
    // An alarm state is set first so that switching polling off can be seen to bring it back to
    // StateOk.
    ch->SetState(TLChannel::StateAlarm);
    // Switching off also disables storing to the database, sets the tree caption to "off" and
    // stores DoRequest as false.
    m_channel->ChRequest->click();
    QVERIFY(!ch->DoRequest);
    QCOMPARE(ch->State, int(TLChannel::StateOk));
    QCOMPARE(m_host.TreeCaption, QStringLiteral("off"));
    QVERIFY(!m_channel->GroupBoxWriteDB->isEnabled());
    QCOMPARE(IniFile(Globals::SettingsFile).readBool(ch->SettingsSection(), QStringLiteral("DoRequest"), true), false);
    // Switching on again restores the caption and the database group.
    m_channel->ChRequest->click();
    QVERIFY(ch->DoRequest);
    QCOMPARE(m_host.TreeCaption, QStringLiteral("on"));
    QVERIFY(m_channel->GroupBoxWriteDB->isEnabled());
}

void TestFrames::channelDataPage()
{
    TLChannel *ch = channel(*m_run, 7);
    {
        // Inserts PageRows + 20 log rows for channel 7, 10 s apart going back from now, with value
        // i. The newest row, i = 0, has value 0.
        fb::Transaction tx(*m_reader);
        tx.start();
        fb::Statement ins(*m_reader, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < ChannelDataModel::PageRows + 20; ++i)
            ins.execute(tx, {7, now.addSecs(-10 * (i + 1)), double(i)});
        tx.commit();
    }
    // Filling the frame does not open the data model; only showing the data page does.
    m_channel->ShowChannel(m_panel.get(), ch);
    QVERIFY(!m_channel->DataModel->IsOpen());
    // Making the data page current records its index with the host and opens the model.
    m_channel->PageControl->setCurrentWidget(m_channel->TabSheetChData);
    QCOMPARE(m_host.Pages[int(FrameHost::Frame::Channel)], m_channel->PageControl->indexOf(m_channel->TabSheetChData));
    QVERIFY(m_channel->DataModel->IsOpen());
    QCOMPARE(m_channel->ShownPage(ch), IChannelFrameView::DataPage);
    // The first page, newest first, read off the GUI thread; the rest when
    // the grid asks for it.
    QVERIFY(m_channel->DataModel->WaitRead(20000));
    // The first read brings exactly one page. Row 0 holds the newest value, 0.0, and 20 more rows
    // remain to fetch.
    QCOMPARE(m_channel->DataModel->rowCount(), ChannelDataModel::PageRows);
    QCOMPARE(m_channel->DataModel->data(m_channel->DataModel->index(0, 1), Qt::EditRole).toDouble(), 0.0);
    QVERIFY(m_channel->DataModel->canFetchMore(QModelIndex()));
    // fetchMore reads the remaining 20 rows; after them nothing is left to fetch.
    m_channel->DataModel->fetchMore(QModelIndex());
    QVERIFY(m_channel->DataModel->WaitRead(20000));
    QCOMPARE(m_channel->DataModel->rowCount(), ChannelDataModel::PageRows + 20);
    QVERIFY(!m_channel->DataModel->canFetchMore(QModelIndex()));
    QCOMPARE(m_channel->DataModel->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата"));
    // The query binds its values.
    QVERIFY(ch->QueryParams.size() == 2);
    // Leaving the page with the chart view off closes it.
    m_channel->PageControl->setCurrentWidget(m_channel->TabSheetAlarm);
    QVERIFY(!m_channel->DataModel->IsOpen());
    QCOMPARE(m_channel->DataModel->rowCount(), 0);
    // The page is remembered for the next channel.
    m_channel->PageControl->setCurrentWidget(m_channel->TabSheetChData);
    m_channel->ShowChannel(m_panel.get(), channel(*m_run, 8));
    QCOMPARE(m_channel->PageControl->currentWidget(), m_channel->TabSheetChData);
    QCOMPARE(m_channel->ShownPage(ch), IChannelFrameView::OtherPage);
    // Brings the tab back to the first page before the frame is destroyed.
    m_channel->PageControl->setCurrentIndex(0);
}

// The SMS field shows the stored numbers as they are, stores what the
// operator typed only when every number is usable, and says which is not.
void TestFrames::channelSmsNumbers()
{
    // Channel 9, with SMS alarms turned on so the field is enabled; the guard clears the numbers
    // and the flag again.
    TLChannel *ch = channel(*m_run, 9);
    const QString stored = QStringLiteral("0975318642, +380975318643");
    const auto restore = qScopeGuard([ch] {
        ch->SetAlarmSms(QString());
        ch->AlarmNotificationSMS = false;
        ch->SaveSettings();
    });
    ch->AlarmNotificationSMS = true;
    ch->SetAlarmSms(stored);
    ch->SaveSettings();
    // Reads the stored value from the settings file at each call, so every check sees the latest
    // write.
    auto storedNow = [ch] {
        return IniFile(Globals::SettingsFile).readString(ch->SettingsSection(), QStringLiteral("AlarmNotificationAddrSMS"));
    };
    m_channel->ShowChannel(m_panel.get(), ch);
    QLineEdit *edit = m_channel->RzMaskEditAlarmSMSCh;
    auto *hint = m_channel->findChild<QLabel *>(QStringLiteral("LabelAlarmSMSChHint"));
    QVERIFY(hint);
    QCOMPARE(edit->text(), stored);
    // Leaving the field unchanged stores the same text again and keeps the hint hidden.
    emit edit->editingFinished(); // the field left untouched
    QCOMPARE(storedNow(), stored);
    QVERIFY(hint->isHidden());

    // A number a digit short: refused with a word, nothing stored.
    edit->setText(stored + QStringLiteral(", 097531864"));
    emit edit->editingFinished();
    QCOMPARE(storedNow(), stored);
    QCOMPARE(ch->AlarmNotificationAddrSMS, stored);
    QVERIFY(!hint->isHidden());
    QVERIFY2(hint->text().contains(QStringLiteral("097531864")), qPrintable(hint->text()));

    // Mended: stored as typed.
    edit->setText(stored + QStringLiteral("; 80975318644"));
    QVERIFY(hint->isHidden());
    emit edit->editingFinished();
    QCOMPARE(storedNow(), stored + QStringLiteral("; 80975318644"));
}

// A name typed over the old one passes through an empty field: the channel
// keeps its name meanwhile; a field left empty (or blank) is refused as the
// add-domain form refuses a domain without a name, and shows the name again.
void TestFrames::channelNameNeverEmpty()
{
    // Channel 10; the guard restores and stores its original name.
    TLChannel *ch = channel(*m_run, 10);
    const QString name = ch->GetName();
    const auto restore = qScopeGuard([ch, name] {
        ch->SetName(name);
        ch->SaveSettings();
    });
    // Reads the name from the channel's row, without its padding, through the test's own
    // connection.
    const auto stored = [this, ch] {
        return column_(QStringLiteral("NAME"), QStringLiteral("CHANNELS"), QStringLiteral("CHANNEL_IDX"), ch->CHANNEL_ID);
    };
    m_channel->ShowChannel(m_panel.get(), ch);
    QLineEdit *field = m_channel->ChName;
    // The refusal text comes from the language file, with the Russian text as its default.
    const QString refusal = LangText(QStringLiteral("TChanOptions"), QStringLiteral("MsgEnterChannelName"),
                                     QStringLiteral("Введите наименование канала"));
    // Tried with an empty field and with three spaces; both count as no name.
    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        m_host.Warnings.clear();
        field->selectAll();
        // Selecting all and pressing Backspace empties the field. The channel and its row keep the
        // old name while the field is empty or blank.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, blank);
        QCOMPARE(ch->GetName(), name);
        QCOMPARE(stored(), name);
        // Return on a blank field gives exactly one warning and puts the name back in the field;
        // nothing is stored.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_host.Warnings, QStringList{refusal});
        QCOMPARE(field->text(), name);
        QCOMPARE(stored(), name);
    }
    // Typed over the old name: stored once it is there.
    m_host.Warnings.clear();
    // Typing over the selection replaces the name. Return stores "T2" with no warning.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("T2"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(stored(), QStringLiteral("T2"));
    QVERIFY(m_host.Warnings.isEmpty());
}

void TestFrames::channelSounds()
{
    TLChannel *ch = channel(*m_run, 9);
    const auto restore = qScopeGuard([ch] {
        ch->AlarmNotificationSound = false;
        ch->AlarmNotificationEmail = false;
        ch->SaveSettings();
    });
    // Sound off and e-mail on: every sound control is disabled and the e-mail field is enabled.
    ch->AlarmNotificationSound = false;
    ch->AlarmNotificationEmail = true;
    m_channel->ShowChannel(m_panel.get(), ch);
    for (QWidget *w : std::initializer_list<QWidget *>{m_channel->SoundHigh, m_channel->PlaySoundLow, m_channel->btStopPlayAlarm,
                                                       m_channel->LabelSoundDamage, m_channel->SoundDamageButton})
        QVERIFY(!w->isEnabled());
    QVERIFY(m_channel->RzMaskEditAlarmEmailCh->isEnabled());
    QVERIFY(!m_channel->RzMaskEditAlarmSMSCh->isEnabled());
    // Turning the sound flag on enables the sound controls and sets the channel's flag.
    m_channel->AlarmSoundChn->click();
    QVERIFY(m_channel->PlaySoundLow->isEnabled());
    QVERIFY(ch->AlarmNotificationSound);

    // Creates the sounds folder and a four-byte file in it, so the chosen high-alarm sound exists.
    QDir().mkpath(Globals::SoundsDir);
    const QString wave = Globals::SoundsDir + QStringLiteral("high.wav");
    QFile f(wave);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    // Browsing starts in the sounds folder; the chosen file is stored.
    m_host.FileToChoose = wave;
    // The button handler browses from the sounds folder and stores the chosen path under
    // AlarmHigh.
    m_channel->SoundHighButtonClick();
    QCOMPARE(m_host.LastDialogDir, Globals::SoundsDir);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(ch->SettingsSection(), QStringLiteral("AlarmHigh")), wave);
    // The low-alarm sound names a file that does not exist.
    m_channel->SoundLow->setText(QStringLiteral("missing.wav"));
    m_channel->PlaySoundHigh->click();
    m_channel->PlaySoundLow->click();
    m_channel->btStopPlayLow->click();
    // The existing file is played, the missing one falls back to a beep, and the stop button stops
    // everything, in that order.
    QCOMPARE(m_sound.Calls, (QStringList{QStringLiteral("play ") + wave, QStringLiteral("beep"), QStringLiteral("stop")}));
}

// ---------------------------------------------------------------------------
// Device frame

void TestFrames::deviceTypedAndProgrammaticPeriod()
{
    TLDevice *dev = device(*m_run, 1);
    // The device's period is saved so the guard can put it back and store it.
    const int period = dev->PERIOD_REQUEST;
    const auto restore = qScopeGuard([dev, period] {
        dev->PERIOD_REQUEST = period;
        dev->SaveSettings();
    });
    m_device->ShowDevice(m_panel.get(), dev);
    // A value the program writes is never taken back into the device.
    m_device->DevRqstInt->setValue(period + 5);
    QCOMPARE(dev->PERIOD_REQUEST, period);
    // A countdown of 1 makes it visible that a typed period restarts the countdown.
    dev->Countdown = 1;
    // A typed period reaches the device, its countdown and its database row.
    typeNumber(m_device->DevRqstInt, QString::number(period + 6));
    QCOMPARE(dev->PERIOD_REQUEST, period + 6);
    QCOMPARE(dev->Countdown, period + 6);
    QCOMPARE(column(QStringLiteral("SELECT PERIOD_REQUEST FROM DEVICE WHERE DEVICE_IDX=1")).toInt(), period + 6);
}

void TestFrames::deviceHideAndShowChannel()
{
    TLDevice *dev = device(*m_run, 1);
    m_device->ShowDevice(m_panel.get(), dev);
    // One list item per channel, labelled "N: name" with N counted from 1.
    QCOMPARE(m_device->GroupChDisable->count(), dev->GetChannelCount());
    QCOMPARE(m_device->GroupChDisable->item(1)->text(), QStringLiteral("2: ") + dev->GetChannel(1)->GetName());
    const int rebuilds = m_host.MonitorRebuilds;
    // Unchecking item 1 hides channel index 1: its node goes, the device node has one child fewer,
    // the monitor is rebuilt once, and ChHide_1 is stored as true.
    m_device->GroupChDisable->item(1)->setCheckState(Qt::Unchecked);
    TLChannel *ch = dev->GetChannel(1);
    QVERIFY(ch->GetHide());
    QVERIFY(!ch->GetNode());
    QCOMPARE(dev->GetNode()->ChildCount(), dev->GetChannelCount() - 1);
    QCOMPARE(m_host.MonitorRebuilds, rebuilds + 1);
    QCOMPARE(IniFile(Globals::SettingsFile).readBool(dev->SettingsSection(), QStringLiteral("ChHide_1"), false), true);
    // Shown again: its node comes last.
    m_device->GroupChDisable->item(1)->setCheckState(Qt::Checked);
    QVERIFY(!ch->GetHide());
    QCOMPARE(dev->GetNode()->Child(dev->GetNode()->ChildCount() - 1), ch->GetNode());
    QCOMPARE(IniFile(Globals::SettingsFile).readBool(dev->SettingsSection(), QStringLiteral("ChHide_1"), true), false);
    // Put the tree back in channel order.
    ch->GetNode()->MoveTo(dev->GetNode(), 1);
}

void TestFrames::deviceMove()
{
    // A second domain holding a device of device 1's short name.
    TLDevice *dev = device(*m_run, 1);
    // Adds domain 77 under the root and gives it a tree node of its own.
    TLDomain *other = m_run->RootDomain->AddDomain(77, QStringLiteral("Второй"), QString(), 5);
    TreeNode *otherNode = netNode()->AddChild(other->GetName());
    other->SetNode(otherNode);
    // The twin node is named like device 1 and holds d3. d3 is renamed to the same short name, so
    // the new domain already holds a device of that name.
    TreeNode *twin = otherNode->AddChild(dev->NAME_SHORT);
    TLDevice *d3 = device(*m_run, 3);
    twin->SetData(d3);
    // Guards run in reverse order of declaration, so d3's short name is put back before the twin
    // node and domain 77 are removed.
    const auto restore = qScopeGuard([this, otherNode, twin, d3] {
        twin->ClearData();
        d3->SetNode(d3->GetNode());
        netNode()->DeleteChild(otherNode);
        m_run->RootDomain->RemoveDomain(77);
    });
    const QString shortName = d3->NAME_SHORT;
    d3->NAME_SHORT = dev->NAME_SHORT;
    const auto name = qScopeGuard([d3, shortName] { d3->NAME_SHORT = shortName; });

    m_device->ShowDevice(m_panel.get(), dev);
    // Opening the drop-down fills the domain list; device 1's own domain is left out, leaving only
    // domain 77.
    m_device->RzComboBoxDomainDropDown();
    // The device's own domain is not offered; the item carries DOMAIN_IDX.
    QCOMPARE(m_device->RzComboBoxDomain->count(), 1);
    QCOMPARE(m_device->RzComboBoxDomain->itemData(0).toInt(), 77);
    m_device->RzComboBoxDomain->setCurrentIndex(0);
    // The move into a domain that already holds that short name gives one warning and no reload.
    // The device's DOMAIN_ID stays 1, in the object and in its row.
    m_device->BtnMoveDevToNewDomain->click();
    QCOMPARE(m_host.Warnings.size(), 1);
    QCOMPARE(m_host.Reloads, 0);
    QCOMPARE(dev->DOMAIN_ID, 1);
    QCOMPARE(column(QStringLiteral("SELECT DOMAIN_ID FROM DEVICE WHERE DEVICE_IDX=1")).toInt(), 1);
    // Nothing chosen: only the reload.
    m_device->RzComboBoxDomain->setCurrentIndex(-1);
    m_device->BtnMoveDevToNewDomain->click();
    QCOMPARE(m_host.Reloads, 1);
    QCOMPARE(dev->DOMAIN_ID, 1);
}

void TestFrames::devicePollingSwitch()
{
    TLDevice *dev = device(*m_run, 2);
    // The guard turns polling off, turns the device's flag back on, stops the device and stores
    // it.
    const auto restore = qScopeGuard([this, dev] {
        m_run->SetPollingOn(false);
        dev->SetDoRequest(1);
        dev->Stop();
        dev->SaveSettings();
    });
    m_device->ShowDevice(m_panel.get(), dev);
    // Polling stopped: the flag is stored, the state is 4.
    m_device->DevRqst->click();
    QCOMPARE(int(dev->DoRequest), 0);
    QCOMPARE(dev->State, int(TLDevice::StateOff));
    QCOMPARE(m_host.TreeCaption, QStringLiteral("off"));
    QCOMPARE(IniFile(Globals::SettingsFile).readBool(dev->SettingsSection(), QStringLiteral("DoRequest"), true), false);
    // Polling runs: the device starts and stops.
    m_run->SetPollingOn(true);
    m_device->DevRqst->click();
    QVERIFY(dev->IsPollTimerActive());
    QCOMPARE(m_host.TreeCaption, QStringLiteral("on"));
    m_device->DevRqst->click();
    QVERIFY(!dev->IsPollTimerActive());
    QCOMPARE(dev->State, int(TLDevice::StateOff));
}

void TestFrames::deviceKinds()
{
    TLDevice *dev = device(*m_run, 3);
    const auto restore = qScopeGuard([dev] {
        dev->SetComDomain(QStringLiteral("DEMO"));
        dev->SetMassRequest(1);
        IniFile(Globals::SettingsFile).writeInteger(dev->SettingsSection(), QStringLiteral("ConnectType"), 4);
        dev->SaveSettings();
    });
    // Whole-device polling is off at the start, so it can be seen being forced below.
    dev->SetMassRequest(0);
    m_device->ShowDevice(m_panel.get(), dev);
    QVERIFY(!m_device->DevMassRqst->isChecked());
    // For the file and FTP kinds, the frame sets the port kind, forces whole-device polling on and
    // locks it, disables the wait interval, and words the period in minutes.
    for (int kind : {int(TDeviceOptions::ConnectFile), int(TDeviceOptions::ConnectFtp)}) {
        m_device->RzComboBoxTypeConnect->setCurrentIndex(kind);
        QCOMPARE(dev->PortKind, TDeviceOptions::PortKindOf(kind));
        QVERIFY(m_device->DevMassRqst->isChecked());
        QVERIFY(!m_device->DevMassRqst->isEnabled());
        QVERIFY(dev->MassRequest);
        QVERIFY(!m_device->DevWtInt->isEnabled());
        QVERIFY(m_device->DevRqstInt->isEnabled());
        QCOMPARE(m_device->LabelRequest->text(), QStringLiteral("Период опроса, мин"));
        {
            // A language switch words it at once, for the kind shown.
            const QString before = Globals::LanguageFileName, dir = Globals::LangDir;
            const auto back = qScopeGuard([this, before, dir] {
                Globals::LanguageFileName = before;
                Globals::LangDir = dir;
                ApplyLanguage(m_device);
            });
            // The language files are read from the program folder's Data/Lang.
            Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
            Globals::LanguageFileName = QStringLiteral("English.lng");
            ApplyLanguage(m_device);
            QCOMPARE(m_device->LabelRequest->text(), QStringLiteral("Poll period, min"));
        }
        // The connection page shown, the ConnectType stored and the COM_DOMAIN column all follow
        // the kind.
        QCOMPARE(m_device->RzPageControlConnect->currentIndex(), kind);
        QCOMPARE(IniFile(Globals::SettingsFile).readInteger(dev->SettingsSection(), QStringLiteral("ConnectType"), -1), kind);
        QCOMPARE(column(QStringLiteral("SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=3")).toString(),
                 TDeviceOptions::PortKindOf(kind));
    }
    // Whole-device polling is cleared on the object before switching to demo, so the box shows
    // unchecked and can be changed again.
    dev->MassRequest = 0;
    m_device->RzComboBoxTypeConnect->setCurrentIndex(TDeviceOptions::ConnectDemo);
    QVERIFY(!m_device->DevMassRqst->isChecked());
    QVERIFY(m_device->DevMassRqst->isEnabled());
    QVERIFY(!m_device->DevWtInt->isEnabled());
    QCOMPARE(m_device->LabelRequest->text(), QStringLiteral("Период опроса, сек"));
    // With no port present a COM device gets COM1.
    m_device->RzComboBoxTypeConnect->setCurrentIndex(TDeviceOptions::ConnectCom);
    QCOMPARE(dev->GetKind(), TLDevice::Kind::Com);
    // The COM port name is both set on the device and stored in its row.
    QCOMPARE(dev->PortName, QStringLiteral("COM1"));
    QCOMPARE(column(QStringLiteral("SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=3")).toString(), QStringLiteral("COM1"));
}

void TestFrames::devicePorts()
{
    TLDevice *dev = device(*m_run, 3);
    const auto restore = qScopeGuard([dev] {
        dev->SetComDomain(QStringLiteral("DEMO"));
        IniFile(Globals::SettingsFile).writeInteger(dev->SettingsSection(), QStringLiteral("ConnectType"), 4);
        dev->SaveSettings();
    });
    // One port is present for the rest of the test; cleanup clears the source.
    TLDispatcher::SetPortSource([] { return QStringList{QStringLiteral("/dev/ttyS2")}; });
    // Erases the COM3 section and initialises port slot 3, so the settings the frame writes for
    // that port start from nothing.
    IniFile(Globals::SettingsFile).eraseSection(QStringLiteral("COM3"));
    m_run->PortSlot(3)->Init(3);
    // A COM device on a port that is not there: shown, red, kept.
    dev->SetComDomain(QStringLiteral("COM7"));
    IniFile(Globals::SettingsFile).writeInteger(dev->SettingsSection(), QStringLiteral("ConnectType"), 0);
    m_device->ShowDevice(m_panel.get(), dev);
    QCOMPARE(m_device->AddressCOMport->currentText(), QStringLiteral("COM7"));
    QCOMPARE(m_device->PortListState(), TDeviceOptions::PortState::Missing);
    QCOMPARE(dev->PortName, QStringLiteral("COM7"));
    QVERIFY(m_device->TimerRefreshCOM->isActive());
    // The port that is there: chosen, its unusable settings put right.
    m_device->AddressCOMport->setCurrentIndex(m_device->AddressCOMport->findText(QStringLiteral("COM3")));
    QCOMPARE(m_device->PortListState(), TDeviceOptions::PortState::Present);
    QCOMPARE(dev->PortName, QStringLiteral("COM3"));
    QCOMPARE(dev->Countdown, dev->PERIOD_REQUEST);
    QCOMPARE(int(dev->Slot->Opened), 0);
    const IniFile ini(Globals::SettingsFile);
    QCOMPARE(ini.readString(QStringLiteral("COM3"), QStringLiteral("BaudRate")), QStringLiteral("57600"));
    QCOMPARE(ini.readString(QStringLiteral("COM3"), QStringLiteral("StopBits")), QStringLiteral("1"));
    QCOMPARE(column(QStringLiteral("SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=3")).toString(), QStringLiteral("COM3"));
    // In client mode the fill and the connection step leave the port alone.
    m_run->ClientMode = true;
    dev->SetComDomain(QStringLiteral("COM9"));
    m_device->ShowDevice(m_panel.get(), dev);
    QCOMPARE(dev->PortName, QStringLiteral("COM9"));
    QVERIFY(!m_device->RzPanelConnect->isEnabled());
    QVERIFY(!m_device->TimerRefreshCOM->isActive());
    m_run->ClientMode = false;
}

void TestFrames::deviceWithoutDescription()
{
    // A device of a type the descriptions do not know: no channels at all.
    TLDevice unknown(999, 987654, 1, QStringLiteral("DEMO"), m_run->RootDomain->GetDomain(0));
    m_device->ShowDevice(m_panel.get(), &unknown);
    // An unknown type shows id 0, the unknown-type name and an empty channel list.
    QCOMPARE(m_device->DevID->value(), 0);
    QCOMPARE(m_device->DevName->text(), TLDevice::UnknownTypeName());
    QCOMPARE(m_device->GroupChDisable->count(), 0);

    // The type in a field narrower than it: its start shows, the whole text
    // comes before the field's own tip; in a field wide enough the field's
    // own tip alone.
    m_panel->show();
    QLineEdit *type = m_device->DevName;
    const QString hint = type->toolTip();
    type->setToolTip(QStringLiteral("подсказка"));
    // whole is the text's width in pixels. A third of it is too narrow; 40 pixels more is wide
    // enough.
    const int whole = type->fontMetrics().horizontalAdvance(type->text());
    // Fixes the field's width, sends it a tooltip help event at (5, 5) and returns the text the
    // tooltip then shows.
    const auto tipAt = [type](int width) {
        type->setFixedWidth(width);
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), type->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(type, &help);
        return QToolTip::text();
    };
    QCOMPARE(tipAt(whole / 3), TLDevice::UnknownTypeName() + QStringLiteral("\nподсказка"));
    // In the narrow field the cursor stays at 0, so the start of the type name is what shows.
    QCOMPARE(type->cursorPosition(), 0);
    QCOMPARE(tipAt(whole + 40), QStringLiteral("подсказка"));
    // Removes the fixed width that setFixedWidth left behind, then restores the original tooltip
    // and hides the tip.
    type->setMinimumWidth(0);
    type->setMaximumWidth(QWIDGETSIZE_MAX);
    type->setToolTip(hint);
    QToolTip::hideText();
    // unknown is destroyed when the test returns, so the frame must not keep pointing at it.
    m_device->Device = nullptr;
}

void TestFrames::deviceFillGuard()
{
    m_device->ShowDevice(m_panel.get(), device(*m_run, 1));
    const QString shown = m_device->ShortDevName->text();
    // While the guard is on, showing device 2 leaves the frame on device 1 with its fields as they
    // were.
    m_host.Guard = true;
    m_device->ShowDevice(m_panel.get(), device(*m_run, 2));
    QCOMPARE(m_device->Device, device(*m_run, 1));
    QCOMPARE(m_device->ShortDevName->text(), shown);
    m_host.Guard = false;
    // The remembered page is the page shown, content included.
    m_host.Pages[int(FrameHost::Frame::Device)] = 3;
    m_device->ShowDevice(m_panel.get(), device(*m_run, 2));
    QCOMPARE(m_device->PageControlDev->currentWidget(), m_device->sTabSheetConnect);
    // The logger page gets the device and its dates, yesterday to today.
    QCOMPARE(m_device->LoggerPage->Device, device(*m_run, 2));
    QCOMPARE(m_device->LoggerPage->DateTimeEditEnd->date(), QDate::currentDate());
    QCOMPARE(m_device->LoggerPage->DateTimeEditStart->date(), QDate::currentDate().addDays(-1));
    // A remembered channel page of 4 opens the alarm sheet.
    m_host.Pages[int(FrameHost::Frame::Channel)] = 4;
    m_channel->ShowChannel(m_panel.get(), channel(*m_run, 2));
    QCOMPARE(m_channel->PageControl->currentWidget(), m_channel->TabSheetAlarm);
}

void TestFrames::deviceApplyAlarmsToAllChannels()
{
    TLDevice *dev = device(*m_run, 3);
    // The guard resets every channel of device 3 to edges 500 and -50 with no e-mail; the device
    // itself is reset at the end of the test.
    const auto restore = qScopeGuard([dev] {
        for (int i = 0; i < dev->GetChannelCount(); ++i) {
            TLChannel *c = dev->GetChannel(i);
            c->WORKING_RANGE_HI = 500;
            c->WORKING_RANGE_LO = -50;
            c->AlarmNotificationEmail = false;
            c->SetAlarmEmail(QString());
            c->SaveSettings();
        }
    });
    m_device->ShowDevice(m_panel.get(), dev);
    // "12,9" and "-3,7" are typed key by key; the stored edges below are 12 and -3.
    typeNumber(m_device->WHi_edge_edit, QStringLiteral("12,9"));
    typeNumber(m_device->WLo_edge_edit, QStringLiteral("-3,7"));
    // E-mail alarms are switched on with an address, then Apply copies the edges and the e-mail
    // settings to every channel of the device.
    m_device->AlarmEmailDev->click();
    m_device->RzMaskEditAlarmEmail->setText(QStringLiteral("ops@plant"));
    m_device->RzBitBtnApply->click();
    for (int i = 0; i < dev->GetChannelCount(); ++i) {
        const int id = dev->GetChannel(i)->CHANNEL_ID;
        // Each channel row holds the edges cut to whole numbers, and each channel's section holds
        // the address with its e-mail flag set.
        QCOMPARE(column(QStringLiteral("SELECT WORKING_RANGE_HI FROM CHANNELS WHERE CHANNEL_IDX=?"), {id}).toInt(), 12);
        QCOMPARE(column(QStringLiteral("SELECT WORKING_RANGE_LO FROM CHANNELS WHERE CHANNEL_IDX=?"), {id}).toInt(), -3);
        const IniFile ini(Globals::SettingsFile);
        QCOMPARE(ini.readString(dev->GetChannel(i)->SettingsSection(), QStringLiteral("AlarmNotificationAddrEmail")),
                 QStringLiteral("ops@plant"));
        QVERIFY(ini.readBool(dev->GetChannel(i)->SettingsSection(), QStringLiteral("AlarmNotificationEmail"), false));
    }
    // The device keeps its own edges, typed (cut to whole numbers), and its address.
    QCOMPARE(dev->GetWorkRangeHi(), 12);
    QCOMPARE(dev->GetWorkRangeLo(), -3);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(dev->SettingsSection(), QStringLiteral("AlarmEmail")),
             QStringLiteral("ops@plant"));
    // Puts the device's own edges and e-mail back and stores them; the guard covers only the
    // channels.
    dev->SetWorkRangeHi(500);
    dev->SetWorkRangeLo(-50);
    dev->AlarmNotificationEmail = 0;
    dev->AlarmEmail.clear();
    dev->SaveSettings();
}

// ---------------------------------------------------------------------------
// Domain and network frames

void TestFrames::domainFrame()
{
    TLDomain *domain = m_run->RootDomain->GetDomain(0);
    const QString name = domain->GetName();
    // The guard turns polling off and restores and stores the domain's name, node text, polling
    // flag and periods.
    const auto restore = qScopeGuard([this, domain, name] {
        m_run->SetPollingOn(false);
        domain->SetName(name);
        domain->GetNode()->SetText(name);
        NetworkEditor::StoreDomain(domain);
        domain->SetDoRequest(1);
        domain->Interval = 1;
        domain->IntervalMeas = 2;
        domain->SaveSettings();
    });
    m_domain->ShowDomain(m_panel.get(), domain);
    QCOMPARE(m_domain->DomainName->text(), name);
    // Each keystroke reaches the row and the node.
    m_domain->DomainName->setFocus();
    // The cursor goes to the end without selection, so the keys append. After both keys, the row
    // and the node both end in 'X, apostrophe included.
    m_domain->DomainName->end(false);
    QTest::keyClicks(m_domain->DomainName, QStringLiteral("'X"));
    QCOMPARE(column(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=1")).toString(), name + QStringLiteral("'X"));
    QCOMPARE(domain->GetNode()->Text(), name + QStringLiteral("'X"));
    // The description is stored as soon as the text changes.
    m_domain->DomainDscr->setPlainText(QStringLiteral("описание"));
    QCOMPARE(column(QStringLiteral("SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX=1")).toString(), QStringLiteral("описание"));
    // The period stops at 59.
    m_domain->ViewPeriod->RzSpinEditlInterval->setValue(60);
    QCOMPARE(m_domain->ViewPeriod->RzSpinEditlInterval->value(), 59);
    QCOMPARE(domain->Interval, 59);
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(domain->SettingsSection(), QStringLiteral("Interval"), 0), 59);
    // Polling stopped: switching off ghosts the devices, on draws them again.
    m_domain->DomRqst->click();
    QCOMPARE(int(domain->DoRequest), 0);
    QCOMPARE(m_host.TreeCaption, QStringLiteral("off"));
    for (int i = 0; i < domain->GetNode()->ChildCount(); ++i)
        QVERIFY(domain->GetNode()->Child(i)->Cut());
    m_domain->DomRqst->click();
    for (int i = 0; i < domain->GetNode()->ChildCount(); ++i)
        QVERIFY(!domain->GetNode()->Child(i)->Cut());
    // Polling runs: devices are stopped and started instead.
    m_run->SetPollingOn(true);
    m_domain->DomRqst->click();
    QVERIFY(!device(*m_run, 1)->IsPollTimerActive());
    m_domain->DomRqst->click();
    QVERIFY(device(*m_run, 1)->IsPollTimerActive());
    // Stops the devices the second switch started.
    TLDispatcher::StopDevices();
}

// The database refuses a row's update (a trigger of the test's): the
// operator is told why, and the field, the object and the tree show the row
// as it is stored.
void TestFrames::refusedRowWriteShowsTheStoredRow_data()
{
    QTest::addColumn<QString>("table");
    // Each row names the table to refuse and the control to edit; "move" moves device 2 to another
    // domain instead.
    QTest::addColumn<QString>("field");  // objectName, or "move"
    QTest::newRow("domain name") << "DOMAINS" << "DomainName";
    QTest::newRow("domain description") << "DOMAINS" << "DomainDscr";
    QTest::newRow("device name") << "DEVICE" << "ShortDevName";
    QTest::newRow("device serial") << "DEVICE" << "DevSerial";
    QTest::newRow("device description") << "DEVICE" << "DevDscr";
    QTest::newRow("device moved to another domain") << "DEVICE" << "move";
    QTest::newRow("channel name") << "CHANNELS" << "ChName";
    QTest::newRow("channel serial") << "CHANNELS" << "RzEditSerialNumbCh";
    QTest::newRow("channel unit") << "CHANNELS" << "RzEditUnit";
}

void TestFrames::refusedRowWriteShowsTheStoredRow()
{
    QFETCH(QString, table);
    QFETCH(QString, field);
    // Refusal starts with this row; the guard deletes every REFUSED row when the test ends, even
    // on failure.
    execute(QStringLiteral("INSERT INTO REFUSED (TABLE_NAME) VALUES ('%1')").arg(table));
    const auto allow = qScopeGuard([this] { execute(QStringLiteral("DELETE FROM REFUSED")); });

    TLDomain *domain = m_run->RootDomain->GetDomain(0);
    TLDevice *dev = device(*m_run, 2);
    TLChannel *ch = dev->GetChannel(0);
    QWidget *frame = nullptr;
    TreeNode *node = nullptr;
    // Both helpers are set for the chosen table and compared with the text read before the edit.
    std::function<QString()> stored;  // the field's text as the row holds it
    std::function<QString()> held;    // the object's
    if (table == QLatin1String("DOMAINS")) {
        m_domain->ShowDomain(m_panel.get(), domain);
        frame = m_domain;
        node = domain->GetNode();
        // The column read back follows the field: NAME for the name, DESCRIPTION otherwise.
        const QString column = field == QLatin1String("DomainName") ? QStringLiteral("NAME") : QStringLiteral("DESCRIPTION");
        stored = [this, column] { return column_(column, QStringLiteral("DOMAINS"), QStringLiteral("DOMAIN_IDX"), 1); };
        held = [domain, field] { return field == QLatin1String("DomainName") ? domain->GetName() : domain->GetDescription(); };
    } else if (table == QLatin1String("DEVICE")) {
        m_device->ShowDevice(m_panel.get(), dev);
        frame = m_device;
        node = dev->GetNode();
        const QString column = field == QLatin1String("DevSerial") ? QStringLiteral("FACTORY_NUMB")
                               : field == QLatin1String("DevDscr") ? QStringLiteral("DESCRIPTION")
                                                                   : QStringLiteral("NAME_SHORT");
        stored = [this, column] { return column_(column, QStringLiteral("DEVICE"), QStringLiteral("DEVICE_IDX"), 2); };
        held = [dev, column] {
            return column == QLatin1String("FACTORY_NUMB") ? dev->FACTORY_NUMB
                   : column == QLatin1String("DESCRIPTION") ? dev->DESCRIPTION
                                                            : dev->NAME_SHORT;
        };
    } else {
        m_channel->ShowChannel(m_panel.get(), ch);
        frame = m_channel;
        node = ch->GetNode();
        const QString column = field == QLatin1String("RzEditSerialNumbCh") ? QStringLiteral("FACTORY_NUMB")
                               : field == QLatin1String("RzEditUnit")       ? QStringLiteral("MEASURE_UNIT")
                                                                            : QStringLiteral("NAME");
        stored = [this, column, ch] {
            return column_(column, QStringLiteral("CHANNELS"), QStringLiteral("CHANNEL_IDX"), ch->CHANNEL_ID);
        };
        held = [ch, column] {
            return column == QLatin1String("FACTORY_NUMB") ? ch->FACTORY_NUMB.trimmed()
                   : column == QLatin1String("MEASURE_UNIT") ? ch->GetUnit()
                                                             : ch->GetName();
        };
    }
    // Read before the edit. It must not be empty, or an edit that changes nothing could not be
    // told apart from a refused one.
    const QString before = stored();
    QVERIFY(!before.isEmpty());
    // The node's caption before the edit, compared again at the end.
    const QString label = node ? node->Text() : QString();
    const int reloads = m_host.Reloads;

    if (field == QLatin1String("move")) {
        // Domain 78 is offered as the target. The guard removes it when this branch ends.
        TLDomain *other = m_run->RootDomain->AddDomain(78, QStringLiteral("Третий"), QString(), 6);
        const auto drop = qScopeGuard([this] { m_run->RootDomain->RemoveDomain(78); });
        Q_UNUSED(other);
        m_device->RzComboBoxDomainDropDown();
        // The target is chosen by its DOMAIN_IDX, which each item carries as its data.
        m_device->RzComboBoxDomain->setCurrentIndex(m_device->RzComboBoxDomain->findData(78));
        m_device->BtnMoveDevToNewDomain->click();
        // The refused move neither reloads nor changes DOMAIN_ID, in the object or in the row.
        QCOMPARE(m_host.Reloads, reloads);
        QCOMPARE(dev->DOMAIN_ID, 1);
        QCOMPARE(column(QStringLiteral("SELECT DOMAIN_ID FROM DEVICE WHERE DEVICE_IDX=2")).toInt(), 1);
    } else if (auto *line = frame->findChild<QLineEdit *>(field)) {
        // A "Z" typed at the end of the text triggers a write that is refused. The field then
        // shows the stored text again.
        line->setFocus();
        line->end(false);
        QTest::keyClicks(line, QStringLiteral("Z"));
        QCOMPARE(line->text().trimmed(), before);
    } else {
        auto *memo = frame->findChild<QPlainTextEdit *>(field);
        QVERIFY(memo);
        // The memo gets its "Z" at the end too, and afterwards shows the stored text again.
        memo->moveCursor(QTextCursor::End);
        memo->insertPlainText(QStringLiteral("Z"));
        QCOMPARE(memo->toPlainText().trimmed(), before);
    }
    // Exactly one warning. It carries the trigger's message and equals the text NetworkEditor
    // builds from the last row-write error.
    QCOMPARE(m_host.Warnings.size(), 1);
    QVERIFY2(m_host.Warnings.first().contains(QStringLiteral("refused by the test")), qPrintable(m_host.Warnings.first()));
    QCOMPARE(m_host.Warnings.first(), NetworkEditor::ChangeNotStoredText(DB().LastRowWriteError()));
    // The row, the object and, where one exists, the tree node all keep what was stored before the
    // edit.
    QCOMPARE(stored(), before);
    QCOMPARE(held().trimmed(), before);
    if (node)
        QCOMPARE(node->Text(), label);
}

void TestFrames::netFrame()
{
    // With the Net section erased, the frame shows its defaults: name, description, chart edges
    // -50 and 500 with the automatic scale on, and the period taken from the host.
    IniFile(Globals::SettingsFile).eraseSection(QStringLiteral("Net"));
    const QString text = netNode()->Text();
    const auto restore = qScopeGuard([this, text] { netNode()->SetText(text); });
    m_host.NetCount = 1;
    m_host.NetUnit = 2;
    m_net->ShowNet(m_panel.get());
    QCOMPARE(m_net->NetName->text(), QStringLiteral("Сеть"));
    QCOMPARE(m_net->NetDscr->toPlainText(), QStringLiteral("Глобальная сеть"));
    QCOMPARE(m_net->ViewPeriod->RzSpinEditlInterval->value(), 1);
    QCOMPARE(m_net->ViewPeriod->RzComboBoxlMeasInterval->currentIndex(), 2);
    QCOMPARE(m_net->ChartPage->ChartBoardLow->value(), -50.0);
    QCOMPARE(m_net->ChartPage->ChartBoardHigh->value(), 500.0);
    QVERIFY(m_net->ChartPage->ChartBoardAuto->isChecked());
    // The fill saves no view period.
    QCOMPARE(m_host.NetSaves, 0);
    // A new name reaches the node and the NetName key straight away, without an end of edit.
    m_net->NetName->setText(QStringLiteral("Завод"));
    QCOMPARE(netNode()->Text(), QStringLiteral("Завод"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Net"), QStringLiteral("NetName")), QStringLiteral("Завод"));
    m_net->NetDscr->setPlainText(QStringLiteral("Все цеха"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Net"), QStringLiteral("NetDscr")), QStringLiteral("Все цеха"));
    // Changing the interval hands the new count to the host and saves the period once.
    m_net->ViewPeriod->RzSpinEditlInterval->setValue(3);
    QCOMPARE(m_host.NetCount, 3);
    QCOMPARE(m_host.NetSaves, 1);
}

void TestFrames::netFrameDefaultsInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("storedName"); // "<none>": no key
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // Both a missing key and a stored "Сеть" count as the default and are shown in the interface
    // language. An own name is shown as stored. NetDscr is never written, so the description is
    // always the default.
    QTest::newRow("uk, no key") << "Український" << "<none>" << "Мережа" << "Глобальна мережа";
    QTest::newRow("uk, stored default") << "Український" << "Сеть" << "Мережа" << "Глобальна мережа";
    QTest::newRow("en, stored default") << "English" << "Сеть" << "Network" << "Global network";
    QTest::newRow("uk, own name") << "Український" << "Завод" << "Завод" << "Глобальна мережа";
}

// A default written in another language reads in the interface's one, and
// showing it stores nothing.
void TestFrames::netFrameDefaultsInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, storedName);
    QFETCH(QString, name);
    QFETCH(QString, description);
    // The init captures keep the current language folder and file, so the guard can reopen that
    // language afterwards.
    const auto restore = qScopeGuard([dir = Globals::LangDir, previous = Globals::LanguageFileName] {
        Globals::LangDir = dir;
        Globals::LanguageFileName = previous;
        Globals::OpenLanguageFile();
    });
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    // The chosen language file is opened before the frame is filled.
    Globals::OpenLanguageFile();
    {
        IniFile ini(Globals::SettingsFile);
        ini.eraseSection(QStringLiteral("Net"));
        if (storedName != QLatin1String("<none>"))
            ini.writeString(QStringLiteral("Net"), QStringLiteral("NetName"), storedName);
        // The written key must reach the file before the frame reads it.
        QVERIFY(ini.flush());
    }
    const QString text = netNode()->Text();
    const auto restoreNode = qScopeGuard([this, text] { netNode()->SetText(text); });
    m_net->ShowNet(m_panel.get());
    QCOMPARE(m_net->NetName->text(), name);
    QCOMPARE(m_net->NetDscr->toPlainText(), description);
    const IniFile ini(Globals::SettingsFile);
    // NetName keeps what the test stored, or stays absent, and NetDscr stays absent: showing the
    // frame stores nothing.
    QCOMPARE(ini.readString(QStringLiteral("Net"), QStringLiteral("NetName"), QStringLiteral("<none>")), storedName);
    QCOMPARE(ini.readString(QStringLiteral("Net"), QStringLiteral("NetDscr"), QStringLiteral("<none>")),
             QStringLiteral("<none>"));
}

// QTEST_MAIN creates the application object and runs the slots. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestFrames)
#include "tst_frames.moc"

// The README's way from the demo to a plant's own network, run as the README
// writes it: its zavdb and zav-modbus-slave command lines are read from
// README.md and run (folders mapped into the test's own), then the operator's
// steps go through the program's dialogs: administrator session with the
// default password, a domain, the example instrument identified over Modbus
// TCP and added, polling started, its values stored in the new database.

#include "AdminKit.h"
#include "AppLog.h"
#include "DatabaseSettings.h"
#include "NumberField.h"
#include "PeerProcess.h"
#include "treeedit/TNDAForm.h"
#include "treeedit/TNewDomainForm.h"
#include "treeedit/TreeEditController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace TreeKit;

namespace {

constexpr int WaitMs = 15000;  // bound of every wait for the slave
constexpr int ExampleType = 4201;
const QString kExampleScript = QStringLiteral("examples/tcp-transmitter/descriptors.sql");

// The README's command line that starts with start and holds part.
QString readmeCommand(const QString &start, const QString &part)
{
    QFile f(TestEnv::sourceDir() + QStringLiteral("README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString &raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        const int comment = line.indexOf(QStringLiteral("  #"));
        if (comment > 0)
            line = line.left(comment).trimmed();
        if (line.startsWith(start) && line.contains(part))
            return line;
    }
    return {};
}

// A README command line with its folders mapped into the test's: the build's
// program folder is the real one for executables and the test's own for
// Data, the home folder is the test's, and a fixed TCP port a free one.
QStringList mapped(const QString &line, const TestEnv &env)
{
    QStringList out;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        QString w = words[i];
        if (i > 0 && words[i - 1] == QLatin1String("--port"))
            w = QStringLiteral("0");
        else if (w.startsWith(QLatin1String("build/bin/Data/")))
            w = env.programFolder() + w.mid(int(qstrlen("build/bin/")));
        else if (w.startsWith(QLatin1String("build/bin/")))
            w = TestEnv::binDir() + w.mid(int(qstrlen("build/bin/")));
        else if (w.startsWith(QLatin1String("examples/")))
            w = TestEnv::sourceDir() + w;
        else if (w.startsWith(QLatin1String("~/")))
            w = env.root() + w.mid(2);
        out << w;
    }
    return out;
}

struct RunResult
{
    int exitCode = -1;
    QString output;
};

RunResult run(const QStringList &command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    RunResult r;
    if (!p.waitForFinished(60000)) {
        PeerProcess::stop(p);
        r.output = QStringLiteral("did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// The rows of one table of a description database, counted.
int descriptionRows(const QString &path, const QString &table, const QString &where = QString())
{
    fb::Connection c;
    c.attach(path, DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM ") + table + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where));
    st.execute(tx, {});
    return st.next() ? st.value(0).toInt() : -1;
}

} // namespace

class TestPlant : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exampleInstrumentFromReadmeToStoredValues();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestPlant::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // As ./run.sh leaves the program folder: the demo pair in Data.
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
}

void TestPlant::cleanup()
{
    WindowKit::flushDeletes();
    Globals::AdminFlag = 0;
    AppLog::Close();
    m_env.reset();
}

void TestPlant::exampleInstrumentFromReadmeToStoredValues()
{
    // The README's commands, in its order.
    const QString empty = readmeCommand(QStringLiteral("build/bin/zavdb --empty "), QStringLiteral("~/"));
    const QString script = readmeCommand(QStringLiteral("build/bin/zavdb --script "), kExampleScript);
    const QString slaveLine = readmeCommand(QStringLiteral("build/bin/zav-modbus-slave "), QStringLiteral("--set 0=4201"));
    QVERIFY2(!empty.isEmpty() && !script.isEmpty() && !slaveLine.isEmpty(),
             "README.md lost a command of the plant example");
    const QStringList emptyCommand = mapped(empty, *m_env);
    RunResult r = run(emptyCommand);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    r = run(mapped(script, *m_env));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    // Loaded beside the demo's type, in the program's own Data folder.
    const QString descriptors = Globals::DataDir + QStringLiteral("Descriptors.fdb");
    QCOMPARE(descriptionRows(descriptors, QStringLiteral("DEVICES")), 2);
    // Run twice, it is refused whole: the keys are taken.
    r = run(mapped(script, *m_env));
    QVERIFY2(r.exitCode == 1 && r.output.contains(QStringLiteral("descriptors.sql, statement 1")), qPrintable(r.output));
    QCOMPARE(descriptionRows(descriptors, QStringLiteral("REGISTERS"), QStringLiteral("INDEX_DEVICE = 4201")), 7);

    // [SysVAR] DBFilePath names the plant's measurement database; the rest
    // is what ./run.sh wrote for the demo.
    const QString plantDb = QDir(emptyCommand.last()).filePath(QStringLiteral("TLDBase.fdb"));
    writeSetting(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath"), plantDb);
    writeSetting(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), QStringLiteral("1"));
    Globals::SetupPaths(m_env->programFolder());
    QCOMPARE(DatabaseSettings::Path(), plantDb);

    QProcess slave;
    PeerProcess::bindLifetime(slave);
    const QStringList slaveCommand = mapped(slaveLine, *m_env);
    slave.start(slaveCommand.first(), slaveCommand.mid(1));
    QString error;
    const QString port = PeerProcess::waitForLine(slave, QStringLiteral("READY"), QDeadlineTimer(10000), &error);
    QVERIFY2(!port.isEmpty(), qPrintable(error));

    auto startBoxes = std::make_unique<WindowKit::BoxCatcher>();
    Window w;
    QVERIFY2(!Globals::SafeModeFlag && startBoxes->texts.isEmpty(), qPrintable(startBoxes->texts.join('\n')));
    startBoxes.reset();
    TreeNode *net = networkNode(w.get());
    QVERIFY(net);
    QCOMPARE(net->ChildCount(), 0);

    // Administrator session with the default password; the demo's settings
    // started polling, which is stopped before the instrument is asked.
    QTRY_VERIFY_WITH_TIMEOUT(w->Run()->IsPollingOn(), WaitMs);
    {
        ModalDriver passwords({QStringLiteral("9706")});
        w->NAdminEnterClick();
    }
    QCOMPARE(int(Globals::AdminFlag), 1);
    w->StopAutoRequest->trigger();
    QVERIFY(!w->Run()->IsPollingOn());

    // A domain under the network node.
    AdminKit::Answerer answer(QMessageBox::Ok);
    w->SelectNode(net);
    answer.onDialog = [](QDialog *d) {
        auto *form = qobject_cast<TNewDomainForm *>(d);
        QVERIFY(form);
        form->DomainName->setPlainText(QStringLiteral("Boiler house"));
        form->RzBitBtnOK->click();
    };
    w->TreeEdits->NAddTreeNodeClick();
    QCOMPARE(net->ChildCount(), 1);

    // The instrument under it, its type asked from the instrument itself.
    w->SelectNode(net->Child(0));
    QString chosenType;
    answer.onDialog = [&port, &chosenType](QDialog *d) {
        auto *form = qobject_cast<TNDAForm *>(d);
        QVERIFY(form);
        form->EditName->setText(QStringLiteral("TT-2 No. 1"));
        form->RzComboBoxTypeConnect->setCurrentIndex(1);  // NET
        form->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        form->RzEdit_Eth_Port->setText(port);
        form->RzEditSpin_Eth_Net->setValue(1);
        form->DevRqstInt->setValue(5);
        form->BtnConnectToDevice->click();
        chosenType = form->DevDscr->currentText();
        form->RzBitBtn1->click();
    };
    w->TreeEdits->NAddTreeNodeClick();
    QVERIFY2(answer.boxTexts.isEmpty(), qPrintable(answer.boxTexts.join('\n')));
    QCOMPARE(chosenType, QStringLiteral("TT-2 transmitter"));
    TLDevice *d = w->SelectedNode() ? w->SelectedNode()->Device() : nullptr;
    QVERIFY(d);
    QCOMPARE(d->GetFactoryId(), ExampleType);
    QCOMPARE(d->GetChannelCount(), 3);

    w->StartAutoRequest->trigger();
    QVERIFY(w->Run()->IsPollingOn());
    // Raw words from the slave's --set, decoded by the description.
    const QList<QPair<QString, double>> expected = {
        {QStringLiteral("Temperature"), 21.5}, {QStringLiteral("Pressure"), 10.13}, {QStringLiteral("Pump"), 1}};
    for (int c = 0; c < expected.size(); ++c) {
        TLChannel *ch = d->GetChannel(c);
        QCOMPARE(ch->GetName(), expected[c].first);
        QTRY_VERIFY_WITH_TIMEOUT(!logValues(ch->CHANNEL_ID).isEmpty(), WaitMs);
        QCOMPARE(logValues(ch->CHANNEL_ID).first(), expected[c].second);
        const QString label = w->ItemOf(ch->GetNode())->text(0);
        QVERIFY2(label.startsWith(expected[c].first) && label.contains(QString::number(expected[c].second)),
                 qPrintable(label));
    }
    w->StopAutoRequest->trigger();
    w.close();
    PeerProcess::stop(slave);
}

QTEST_MAIN(TestPlant)
#include "tst_plant.moc"

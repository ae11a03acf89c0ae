// The data-file import in the running program: an FTP and a FILE device of
// the demo type in the main window, imported when the poll timer's countdown
// runs out and when the device frame's import button is pressed, from the
// FTP peer and from a folder; rows, labels, the frame's list and buttons.

#include "DatabaseSettings.h"
#include "AdminPassword.h"
#include "FtpPeer.h"
#include "frames/TDeviceOptions.h"
#include "TreeKit.h"
#include "device/TDeviceImportPanel.h"

#include <QGroupBox>
#include <QListWidget>
#include <QProgressBar>
#include <QtTest>

using namespace TreeKit;

namespace {

const QString Sep = LabelSeparator();

QString ftpText(const char *key)
{
    return LangText(QStringLiteral("ModBusFTP"), QLatin1String(key), QStringLiteral("<missing>"));
}

// Two records of four values; the second one's third value a device error.
QByteArray dataFile(int first)
{
    QByteArray out;
    for (int i = first; i < first + 2; ++i)
        out += QStringLiteral("14.12.2026 10:%1:00 %2 %3,5 %4 1\r\n")
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .arg(i)
                   .arg(i)
                   .arg(i % 2 ? QStringLiteral("Er.3") : QStringLiteral("4"))
                   .toLatin1();
    return out;
}

int storedRows(TLDevice *d)
{
    int n = 0;
    for (int c = 0; c < d->GetChannelCount(); ++c)
        n += int(logValues(d->GetChannel(c)->CHANNEL_ID).size());
    return n;
}

// Error episodes of the device's channels (read by a connection of its own).
int episodes(TLDevice *d)
{
    if (!DB().Flush())
        return -2;
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID BETWEEN ? AND ?"));
    st.execute(tx, {d->GetChannel(0)->CHANNEL_ID, d->GetChannel(d->GetChannelCount() - 1)->CHANNEL_ID});
    return st.next() ? st.value(0).toInt() : -1;
}

QStringList items(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class TestImportUi : public QObject
{
    Q_OBJECT
private slots:
    void ftpAndFileDevicesEndToEnd();
};

void TestImportUi::ftpAndFileDevicesEndToEnd()
{
    TestEnv env;
    QVERIFY(env.isValid());
    WindowKit::setupProgram(env, QStringLiteral("English"));
    useImportDevices();

    FtpPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorString()));
    QVERIFY(QDir().mkpath(peer.root() + QStringLiteral("GSM_LOGGER")));
    QFile remote(peer.root() + QStringLiteral("GSM_LOGGER/17.txt"));
    QVERIFY(remote.open(QIODevice::WriteOnly));
    remote.write(dataFile(0));
    remote.close();
    const QString localFile = env.root() + QStringLiteral("18.txt");
    QFile local(localFile);
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(dataFile(0));
    local.close();
    writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("FTP_IP"), QStringLiteral("127.0.0.1"));
    writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("FTP_Port"), QString::number(peer.port()));
    writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("FTP_Login"), FtpPeer::user());
    writeSetting(QStringLiteral("DEVICE_1"), QStringLiteral("FTP_Password"), FtpPeer::password());
    writeSetting(QStringLiteral("DEVICE_2"), QStringLiteral("File_PathData"), localFile);

    Window w;
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    w->StartAutoRequest->trigger();
    QVERIFY(w->Run()->IsPollingOn());
    TLDevice *ftp = device(w.get(), 1);
    TLDevice *file = device(w.get(), 2);
    QVERIFY(ftp && file);

    // The FTP device's countdown runs out: the poll timer queues it.
    ftp->Countdown = ftp->PERIOD_REQUEST;
    ftp->OnPollTimer();
    QVERIFY(!ftp->IsPollTimerActive());
    const QString imported = ftpText("MsgImportedRecords");
    QTRY_VERIFY_WITH_TIMEOUT(ftp->IsPollTimerActive(), 20000);
    QCOMPARE(storedRows(ftp), 7);
    QCOMPARE(episodes(ftp), 1);
    QCOMPARE(w->ItemOf(ftp->GetNode())->text(0),
             ftp->NAME_SHORT + Sep + imported + QStringLiteral(": 2") + Sep + QString::number(ftp->PERIOD_REQUEST));
    QCOMPARE(ftp->ImportLog.last(), QStringLiteral("  ") + ftpText("MsgStrWithErrors") + QStringLiteral(": 0"));
    QVERIFY(ftp->ImportLog.contains(QStringLiteral(" --- ") + ftpText("MsgReceivingData") + QStringLiteral(" ---")));
    QVERIFY(QFile::exists(remote.fileName())); // FTP_DelData is off by default

    // The FILE device, selected, imported by the frame's button.
    w->SelectNode(file->GetNode());
    // The connection page shows the import's messages.
    w->DeviceOptions->PageControlDev->setCurrentWidget(w->DeviceOptions->sTabSheetConnect);
    TDeviceImportPanel *panel = w->DeviceOptions->ImportPanel;
    QVERIFY(!panel->GroupImportFile->isHidden());
    QVERIFY(panel->GroupImportFTP->isHidden());
    QCOMPARE(panel->File_PathData->text(), localFile);
    QCOMPARE(panel->BtnImportFile->text(), LangText(QStringLiteral("TDeviceOptions"), QStringLiteral("BtnImportFile.Caption"), QString()));
    panel->BtnImportFile->click();
    QVERIFY(!panel->BtnImportFile->isEnabled());
    QVERIFY(panel->BtnImportFileCancel->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(panel->BtnImportFile->isEnabled() && file->FileRequestPending == 0, 20000);
    QVERIFY(!panel->BtnImportFileCancel->isEnabled());
    QCOMPARE(storedRows(file), 7);
    QCOMPARE(episodes(file), 1);
    // Two records, seven values. The device's poll timer may relabel the
    // node on its tick meanwhile: the result is the label's suffix.
    QCOMPARE(file->LabelSuffix, Sep + imported + QStringLiteral(": 2"));
    QCOMPARE(items(panel->RzListBox_File), file->ImportLog);
    QCOMPARE(panel->RzProgressBarFILE->value(), panel->RzProgressBarFILE->maximum());

    // Again: nothing new is stored; then appended records only.
    panel->BtnImportFile->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel->BtnImportFile->isEnabled() && file->FileRequestPending == 0, 20000);
    QCOMPARE(storedRows(file), 7);
    QCOMPARE(episodes(file), 1);
    QCOMPARE(file->LabelSuffix, Sep + imported + QStringLiteral(": 0"));
    QVERIFY(local.open(QIODevice::Append));
    local.write(dataFile(2));
    local.close();
    panel->BtnImportFile->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel->BtnImportFile->isEnabled() && file->FileRequestPending == 0, 20000);
    QCOMPARE(storedRows(file), 14);

    w->StopAutoRequest->trigger();
    w.close();
}

QTEST_MAIN(TestImportUi)
#include "tst_importui.moc"

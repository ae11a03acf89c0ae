// The connection keys of an FTP device and of the proxy as an administrator
// edits them in the running program: typed into the device frame's
// connection page and the settings dialog's proxy page, and used by the very
// next import from the FTP peer, directly and then through a proxy peer.

#include "AdminPassword.h"
#include "FtpPeer.h"
#include "FtpProxyPeer.h"
#include "TreeKit.h"
#include "device/TDeviceImportPanel.h"
#include "frames/TDeviceOptions.h"
#include "import/FtpSettings.h"
#include "settings/TAppOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include "NumberField.h"
#include <QtTest>

using namespace TreeKit;

class TestConnectionKeys : public QObject
{
    Q_OBJECT
private slots:
    void editedKeysServeTheNextImport();
};

void TestConnectionKeys::editedKeysServeTheNextImport()
{
    TestEnv env;
    QVERIFY(env.isValid());
    WindowKit::setupProgram(env, QStringLiteral("English"));
    useImportDevices();

    FtpPeer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(QDir().mkpath(server.root() + QStringLiteral("GSM_LOGGER")));
    const QString remote = server.root() + QStringLiteral("GSM_LOGGER/17.txt");
    auto putFile = [&] {
        QFile f(remote);
        return f.open(QIODevice::WriteOnly) && f.write("14.12.2026 10:00:00 1 2,5 3 1\r\n") > 0;
    };
    QVERIFY(putFile());

    Window w;
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    w->StartAutoRequest->trigger();
    TLDevice *ftp = device(w.get(), 1);
    QVERIFY(ftp);
    w->SelectNode(ftp->GetNode());
    TDeviceOptions *frame = w->DeviceOptions;
    frame->PageControlDev->setCurrentWidget(frame->sTabSheetConnect);
    TDeviceImportPanel *panel = frame->ImportPanel;
    QCOMPARE(frame->RzComboBoxTypeConnect->currentIndex(), int(TDeviceOptions::ConnectFtp));

    // Every key of the page can be edited by the administrator...
    for (QWidget *edit : std::initializer_list<QWidget *>{frame->FTP_IP, frame->FTP_Port, frame->FTP_Login,
                                                          frame->FTP_Password, frame->FTP_Path, frame->FTP_Passive,
                                                          frame->CheckBoxDelDataOnSrvr, panel->BtnImportFTP})
        QVERIFY2(edit->isEnabled(), qPrintable(edit->objectName()));
    // Each field as the operator leaves it: its key is written then.
    const auto typeInto = [](QLineEdit *field, const QString &text) {
        field->setText(text);
        emit field->editingFinished();
    };
    typeInto(frame->FTP_IP, QStringLiteral("127.0.0.1"));
    frame->FTP_Port->setValue(server.port());
    typeInto(frame->FTP_Login, FtpPeer::user());
    typeInto(frame->FTP_Password, FtpPeer::password());
    typeInto(frame->FTP_Path, QStringLiteral("GSM_LOGGER"));
    frame->FTP_Passive->click(); // active mode
    frame->CheckBoxDelDataOnSrvr->click();
    QVERIFY(!frame->FTP_Passive->isChecked());
    QVERIFY(frame->CheckBoxDelDataOnSrvr->isChecked());

    // ...and the next import, without a restart, goes by them.
    const auto importOnce = [&] {
        panel->BtnImportFTP->click();
        return QTest::qWaitFor([&] { return panel->BtnImportFTP->isEnabled() && ftp->FileRequestPending == 0; }, 20000);
    };
    QVERIFY(importOnce());
    const QString imported = LangText(QStringLiteral("ModBusFTP"), QStringLiteral("MsgImportedRecords"), QString());
    QVERIFY2(ftp->ImportLog.filter(imported).size() == 1, qPrintable(ftp->ImportLog.join(QLatin1Char('|'))));
    QStringList log = server.log();
    QVERIFY(log.contains(QStringLiteral("USER ") + FtpPeer::user()));
    QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &l) { return l.startsWith(QLatin1String("EPRT")) || l.startsWith(QLatin1String("PORT")); }));
    QVERIFY(!QFile::exists(remote)); // deleted after the import

    // The proxy page of the settings dialog, applied: the next import logs
    // in through the proxy.
    QVERIFY(putFile());
    server.clearLog();
    FtpProxyPeer proxy;
    QVERIFY2(proxy.start({QStringLiteral("UserSite"), server.port(), FtpPeer::user(), FtpPeer::password(),
                          QStringLiteral("gate"), QStringLiteral("g4te")}),
             qPrintable(proxy.errorString()));
    bool applied = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TAppOptions *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->ProxyType->setCurrentIndex(ProxySettings::UserSite);
        for (QWidget *edit : std::initializer_list<QWidget *>{dialog->ProxyHost, dialog->ProxyPort,
                                                              dialog->ProxyUserName, dialog->ProxyPassword,
                                                              dialog->TransferTimeout, dialog->ReadTimeout,
                                                              dialog->ConnectTimeout})
            if (!edit->isEnabled())
                return;
        dialog->ProxyHost->setText(QStringLiteral("127.0.0.1"));
        dialog->ProxyPort->setValue(proxy.port());
        dialog->ProxyUserName->setText(QStringLiteral("gate"));
        dialog->ProxyPassword->setText(QStringLiteral("g4te"));
        dialog->BtnApply->click();
        applied = !dialog->BtnApply->isEnabled();
        dialog->done(0);
    });
    w->ChaneOptions->trigger();
    QVERIFY(applied);
    QVERIFY(importOnce());
    QVERIFY2(ftp->ImportLog.filter(imported).size() == 1, qPrintable(ftp->ImportLog.join(QLatin1Char('|'))));
    QCOMPARE(proxy.log().value(0), QStringLiteral("CONNECT"));
    QVERIFY2(proxy.log().contains(QStringLiteral("LOGIN")), qPrintable(proxy.log().join(QLatin1Char('|'))));
    QVERIFY(!QFile::exists(remote));

    // The FILE device: the data file typed on its page is the one the next
    // import reads. Polling stops first: a polled import of the file named
    // before would otherwise take the button's turn on a slow machine.
    TLDevice *file = device(w.get(), 2);
    QVERIFY(file);
    w->StopAutoRequest->trigger();
    QVERIFY(QTest::qWaitFor([&] { return file->FileRequestPending == 0 && ftp->FileRequestPending == 0; }, 20000));
    w->SelectNode(file->GetNode());
    QCOMPARE(frame->RzComboBoxTypeConnect->currentIndex(), int(TDeviceOptions::ConnectFile));
    QVERIFY(panel->File_PathData->isEnabled() && !panel->File_PathData->isReadOnly());
    QVERIFY(panel->DeleteDataFile->isEnabled());
    const QString local = env.root() + QStringLiteral("typed.txt");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("14.12.2026 11:00:00 1 2,5 3 1\r\n");
    }
    panel->File_PathData->setText(local);
    panel->BtnImportFile->click();
    QVERIFY(QTest::qWaitFor([&] { return panel->BtnImportFile->isEnabled() && file->FileRequestPending == 0; }, 20000));
    QVERIFY2(file->ImportLog.filter(imported).size() == 1, qPrintable(file->ImportLog.join(QLatin1Char('|'))));
    int stored = 0;
    for (int c = 0; c < file->GetChannelCount(); ++c)
        stored += int(logValues(file->GetChannel(c)->CHANNEL_ID).size());
    QVERIFY(stored > 0);

    w.close();
}

QTEST_MAIN(TestConnectionKeys)
#include "tst_connectionkeys.moc"

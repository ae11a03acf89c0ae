#include "settings/TAppOptions.h"

#include "OptionsHost.h"

#include "AdminKit.h"
#include "AdminPassword.h"
#include "AppSettings.h"
#include "DbFixture.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "NumberField.h"
#include "PluralForms.h"
#include "RegistryStore.h"
#include "SilentPort.h"
#include "TestEnv.h"

#include <QLabel>
#include "model/RunContext.h"
#include "model/ViewInterfaces.h"
#include "storage/MeasurementWriter.h"
#include "values/LoggingAlarmSender.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

namespace {

// A control's value as text: numbers, "1"/"0" for boxes, the text of edits.
QString valueOf(QWidget *w)
{
    if (auto *c = qobject_cast<ColourBox *>(w))
        return QString::number(c->Value());
    if (auto *s = qobject_cast<IntField *>(w))
        return QString::number(s->value());
    if (auto *c = qobject_cast<QCheckBox *>(w))
        return c->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *f = qobject_cast<QFontComboBox *>(w))
        return f->currentFont().family();
    if (auto *b = qobject_cast<QComboBox *>(w))
        return QString::number(b->currentIndex());
    return QStringLiteral("?");
}

void setValue(QWidget *w, const QString &v)
{
    if (auto *c = qobject_cast<ColourBox *>(w))
        c->SetValue(v.toInt());
    else if (auto *s = qobject_cast<IntField *>(w))
        s->setValue(v.toInt());
    else if (auto *c = qobject_cast<QCheckBox *>(w))
        c->setChecked(v == QLatin1String("1"));
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(v);
    else if (auto *b = qobject_cast<QComboBox *>(w))
        b->setCurrentIndex(v.toInt());
}

// Records what is handed over and reports the outcome it was given, after
// the call has returned; with report false it never reports.
class RecordingSender : public IAlarmSender
{
public:
    AlarmSendOutcome outcome{true, QString()};
    bool report = true;
    QStringList emails;  // recipients|subject|body lines|SMTP in Settings.ini at the call
    QStringList sms;     // phone|text|modem port in Settings.ini at the call

    bool SendAlarmEmail(int, const QString &recipients, const QString &subject, const QStringList &body,
                        AlarmSendReport r) override
    {
        IniFile ini(Globals::SettingsFile);
        emails << QStringList{recipients, subject, body.join(QLatin1Char('/')),
                              ini.readString(QStringLiteral("AlarmEmail"), QStringLiteral("SMTP"))}
                      .join(QLatin1Char('|'));
        finish(r);
        return true;
    }
    bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport r) override
    {
        IniFile ini(Globals::SettingsFile);
        sms << QStringList{phone, text, ini.readString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"))}
                   .join(QLatin1Char('|'));
        finish(r);
        return true;
    }

private:
    void finish(const AlarmSendReport &r)
    {
        if (report && r)
            QTimer::singleShot(0, [r, o = outcome] { r(o); });
    }
};

} // namespace

class TestAppOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        Globals::SetupPaths(m_env.programFolder());
    }

    void init()
    {
        QFile::remove(Globals::SettingsFile);
        QFile::remove(RegistryStore::fileName());
        QFile::remove(RegistryStore::autoStartFile());
        GlobalOptions = AppSettings();
        Globals::LogEventsFlag = 0;
        Globals::SafeModeFlag = 0;
    }

    // Every stored control: the default it shows without a stored value, and
    // the section and key its value is saved to.
    void loadAndSave_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("changed");
        auto row = [](const char *c, const char *s, const char *k, const char *d, const char *v) {
            QTest::newRow(c) << QString::fromLatin1(c) << QString::fromLatin1(s) << QString::fromLatin1(k)
                             << QString::fromLatin1(d) << QString::fromLatin1(v);
        };
        row("ProxyType", "Proxy", "Type", "0", "3");
        row("ProxyHost", "Proxy", "Host", "", "proxy.example");
        row("ProxyPort", "Proxy", "Port", "3128", "8080");
        row("ProxyUserName", "Proxy", "UserName", "", "ivan");
        row("ProxyPassword", "Proxy", "Password", "", "s3cret");
        row("ReadTimeout", "Proxy", "ReadTimeout", "1000", "1500");
        row("TransferTimeout", "Proxy", "TransferTimeout", "1000", "2500");
        row("ConnectTimeout", "Proxy", "ConnectTimeout", "1000", "3500");
        row("NAutoStart", "Main", "AutoStart", "0", "1");
        row("ClientRegimeCheckBox", "Monitor", "AutoRefresh", "0", "1");
        row("eSMTP", "AlarmEmail", "SMTP", "", "smtp.example");
        row("ePort", "AlarmEmail", "Port", "25", "465");
        row("eSender", "AlarmEmail", "EmailSender", "", "zav@example.org");
        row("eUser", "AlarmEmail", "UserName", "", "mailer");
        row("ePassword", "AlarmEmail", "Password", "", "pw");
        row("eSSL", "AlarmEmail", "SSL", "0", "1");
        row("TimeOutCOMportSMS", "AlarmSMS", "TimeOut", "100", "2500");
        row("EditPeriodReservationDB", "RestoreDB", "PeriodReservationDB", "24", "0");
        row("EditCountCopiesReservationDB", "RestoreDB", "CountCopiesReservationDB", "5", "9");
        row("CheckBoxRestorePointOnStart", "RestoreDB", "RestorePointOnStart", "1", "0");
        row("RzGlobalCountReplyAnswer", "Option", "CountReplyAnswer", "3", "7");
        row("RzGlobalIntervalReplyAnswer", "Option", "IntervalReplyAnswer", "5", "12");
        row("RzCountColMonitor", "Option", "CountColMonitor", "3", "5");
        row("Logging", "Option", "LogEvents", "0", "1");
        row("CheckBoxExitCommit", "Option", "ExitCommit", "1", "0");
        row("CheckBoxExitOnlyAdmin", "Option", "ExitOnlyAdmin", "1", "0");
        row("CheckBoxCloseTray", "Main", "CloseTray", "0", "1");
        row("EditRefreshDB", "Monitor", "RefreshDB", "10", "30");
        row("EditRefreshScheme", "Monitor", "RefreshScheme", "10", "4");
        row("MonitorFontSizeDev", "Monitor", "FontSizeDev", "11", "20");
        row("MonitorFontSizeParam", "Monitor", "FontSizeParam", "9", "14");
        row("MonitorColorParam", "Monitor", "FontColorParam", "0", "255");
        row("MonitorColorChn", "Monitor", "FontTitleColor", "16711680", "65280");
        row("MonitorActiveMeasTime", "Monitor", "ActiveMeasTime", "1", "0");
        row("ChMonitorDigit", "Monitor", "MonitorDigit", "1", "3");
        row("ChMonitorShowSecond", "Monitor", "MonitorShowSecond", "1", "0");
        row("ChMonitorGradient", "Monitor", "MonitorGradient", "1", "0");
        row("ChMonitorEndColor", "Monitor", "MonitorEndColor", "8563370", "123");
    }
    void loadAndSave()
    {
        QFETCH(QString, control);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QFETCH(QString, changed);
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        auto *w = dialog.findChild<QWidget *>(control);
        QVERIFY(w);
        QCOMPARE(valueOf(w), shown);
        QVERIFY(!dialog.BtnApply->isEnabled());

        setValue(w, changed);
        dialog.SaveSettings();
        IniFile ini(Globals::SettingsFile);
        QCOMPARE(ini.readString(section, key, QStringLiteral("<missing>")), changed);

        // The next opening shows what was saved.
        TAppOptions again(host);
        again.Fill(nullptr);
        QCOMPARE(valueOf(again.findChild<QWidget *>(control)), changed);
    }

    // Without [Proxy]: type None, port 3128, time-outs 1000, the address
    // fields off until a type is chosen (which marks the dialog changed).
    void proxyWithoutSection()
    {
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(dialog.ProxyType->currentText(), QStringLiteral("None"));
        for (QWidget *w : std::initializer_list<QWidget *>{dialog.ProxyHost, dialog.ProxyPort, dialog.ProxyUserName,
                                                           dialog.ProxyPassword})
            QVERIFY(!w->isEnabled());
        QVERIFY(dialog.ProxyPassword->echoMode() == QLineEdit::Password);
        QVERIFY(dialog.ePassword->echoMode() == QLineEdit::Password);
        dialog.ProxyType->setCurrentIndex(4);
        QVERIFY(dialog.ProxyHost->isEnabled());
        QVERIFY(dialog.BtnApply->isEnabled());
    }

    // The test message's multi-line fields come back whole, backslashes and
    // line breaks included; editing them does not mark the dialog.
    void multiLineFieldsRoundTrip()
    {
        const QString letter = QStringLiteral("  Line one\nC:\\data\\n\r\nlast  ");
        OptionsHost host;
        {
            TAppOptions dialog(host);
            dialog.Fill(nullptr);
            dialog.eLetter->setPlainText(letter);
            dialog.eRecipient->setPlainText(QStringLiteral("a@example.org\nb@example.org"));
            QVERIFY(!dialog.BtnApply->isEnabled());
            dialog.SaveSettings();
        }
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(dialog.eLetter->toPlainText(), QString(letter).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(dialog.eRecipient->toPlainText(), QStringLiteral("a@example.org\nb@example.org"));
    }

    // Opening with [Main] AutoStart set neither rewrites the autostart entry
    // nor marks the dialog; clicking the box does both at once.
    void fillingRunsNoHandlers()
    {
        {
            IniFile ini(Globals::SettingsFile);
            ini.writeBool(QStringLiteral("Main"), QStringLiteral("AutoStart"), true);
        }
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QVERIFY(dialog.NAutoStart->isChecked());
        QVERIFY(!QFile::exists(RegistryStore::autoStartFile()));
        QVERIFY(!dialog.BtnApply->isEnabled());
        QVERIFY(host.calls.isEmpty());
        dialog.NAutoStart->click();  // off
        dialog.NAutoStart->click();  // on again: the entry is written
        QVERIFY(QFile::exists(RegistryStore::autoStartFile()));
        QVERIFY(dialog.BtnApply->isEnabled());
    }

    // Auto-start that cannot be written: the box goes back and says so.
    void autoStartFailure()
    {
        const QString folder = QFileInfo(RegistryStore::autoStartFile()).absolutePath();
        QDir(folder).removeRecursively();
        QDir().mkpath(QFileInfo(folder).absolutePath());
        {
            QFile blocker(folder);  // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        AdminKit::Answerer answer(QMessageBox::Ok);
        dialog.NAutoStart->click();
        QFile::remove(folder);
        QCOMPARE(answer.boxTexts.size(), 1);
        QVERIFY(!dialog.NAutoStart->isChecked());
        dialog.SaveSettings();
        QVERIFY(!IniFile(Globals::SettingsFile).readBool(QStringLiteral("Main"), QStringLiteral("AutoStart"), true));
    }

    // Closing with unsaved changes asks; "No" keeps the dialog and its
    // edits, "Yes" closes without saving. After Apply it closes at once.
    // Safe mode is left as it was.
    void closeGuard()
    {
        Globals::SafeModeFlag = 1;
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.show();
        dialog.eSMTP->setText(QStringLiteral("smtp.example"));
        dialog.ProxyPort->setValue(9999);
        QVERIFY(dialog.BtnApply->isEnabled());
        {
            AdminKit::Answerer answer(QMessageBox::No);
            dialog.close();
            QCOMPARE(answer.boxTexts.size(), 1);
            QCOMPARE(answer.boxTexts.first(),
                     LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgTADFormClose"), QString()));
        }
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.ProxyPort->value(), 9999);
        {
            AdminKit::Answerer answer(QMessageBox::Yes);
            dialog.close();
            QCOMPARE(answer.boxTexts.size(), 1);
        }
        QVERIFY(!dialog.isVisible());
        QVERIFY(!IniFile(Globals::SettingsFile).valueExists(QStringLiteral("Proxy"), QStringLiteral("Port")));

        dialog.show();
        dialog.ProxyPort->setValue(1234);
        dialog.SaveSettings();
        dialog.BtnApply->setEnabled(false);
        {
            AdminKit::Answerer answer(QMessageBox::No);
            dialog.close();
            QVERIFY(answer.boxTexts.isEmpty());
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(Globals::SafeModeFlag.load(), uint8_t(1));
    }

    // The path's "check" button against a server that takes the connection
    // and never answers: the dialog says the database is not found within
    // the attach bound, instead of holding the window for minutes.
    void connectionCheckAgainstASilentServer()
    {
        const SilentPort silent;
        QVERIFY(silent.port() != 0);
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.RzEditPathDB->setText(QStringLiteral("127.0.0.1/%1:/nowhere/TLDBase.fdb").arg(silent.port()));
        QElapsedTimer clock;
        clock.start();
        dialog.RzBitBtn2->click();
        const qint64 took = clock.elapsed();
        QVERIFY2(took < kAttachBoundMs + 2000, qPrintable(QString::number(took)));
        QVERIFY(!dialog.ConnectionTestPassed);
        QCOMPARE(dialog.StatusDB->text(),
                 LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgDbNotFound"), QString()));
    }

    // Apply with a new database path warns, saves it, tests it, and after a
    // start without database loads the network now that it connects.
    void applyNewPathInSafeMode()
    {
        DbFixture db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QVERIFY(DatabaseSettings::Save({m_env.root() + QStringLiteral("missing.fdb"), db.user(), db.password()}));
        Globals::SafeModeFlag = 1;
        OptionsHost host;
        host.networkLoaded = false;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.RzEditPathDB->setText(db.measurementPath());
        AdminKit::Answerer answer(QMessageBox::Ok);
        dialog.BtnApplyClick();
        QCOMPARE(answer.boxTexts,
                 QStringList{LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgOnlyAfterRestarted"), QString())});
        QCOMPARE(DatabaseSettings::Path(), db.measurementPath());
        QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("SysVAR"), QStringLiteral("DBFilePath")),
                 db.measurementPath());
        QVERIFY(dialog.ConnectionTestPassed);
        QVERIFY(!dialog.BtnApply->isEnabled());
        QCOMPARE(host.calls, (QStringList{QStringLiteral("save"), QStringLiteral("copy"), QStringLiteral("load network"),
                                          QStringLiteral("refresh")}));

        // A path that does not connect: saved all the same, nothing loaded.
        host.calls.clear();
        host.networkLoaded = false;
        dialog.RzEditPathDB->setText(m_env.root() + QStringLiteral("other-missing.fdb"));
        dialog.BtnApplyClick();
        QVERIFY(!dialog.ConnectionTestPassed);
        QVERIFY(!host.calls.contains(QStringLiteral("load network")));
        QCOMPARE(DatabaseSettings::Path(), m_env.root() + QStringLiteral("other-missing.fdb"));
    }

    // The e-mail page says when the SMTP password would go in clear text:
    // set, with neither SSL nor STARTTLS; ticking SSL takes it back at once.
    void cleartextMailPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<bool>("startTls");
        QTest::addColumn<bool>("warned");
        QTest::newRow("password, plain TCP") << QStringLiteral("pw") << false << false << true;
        QTest::newRow("password over SSL") << QStringLiteral("pw") << true << false << false;
        QTest::newRow("password after STARTTLS") << QStringLiteral("pw") << false << true << false;
        QTest::newRow("no password") << QString() << false << false << false;
    }
    void cleartextMailPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, ssl);
        QFETCH(bool, startTls);
        QFETCH(bool, warned);
        {
            IniFile ini(Globals::SettingsFile);
            ini.writeString(QStringLiteral("AlarmEmail"), QStringLiteral("Password"), password);
            ini.writeBool(QStringLiteral("AlarmEmail"), QStringLiteral("SSL"), ssl);
            ini.writeBool(QStringLiteral("AlarmEmail"), QStringLiteral("StartTLS"), startTls);
        }
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(!dialog.eCleartext->isHidden(), warned);
        QCOMPARE(dialog.eCleartext->text().isEmpty(), !warned);
        if (warned) {
            dialog.eSSL->setChecked(true);
            QVERIFY(dialog.eCleartext->isHidden());
        } else if (!ssl && !startTls) {
            dialog.ePassword->setText(QStringLiteral("typed"));
            QVERIFY(!dialog.eCleartext->isHidden());
        }
    }

    // The password field starts empty; untouched, the stored value stays; a
    // typed text is stored as its hash; "Без пароля" stores the empty value.
    void password()
    {
        QVERIFY(AdminPassword::Set(QStringLiteral("first")));
        const QString stored = RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName);
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QVERIFY(dialog.iPwdInp->text().isEmpty());
        QVERIFY(!dialog.NoPassword->isChecked());

        dialog.SaveSettings();
        QCOMPARE(RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName), stored);

        dialog.iPwdInp->setText(QStringLiteral("Second-2"));
        dialog.SaveSettings();
        const QString hashed = RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName);
        QVERIFY(AdminPassword::IsHash(hashed));
        QVERIFY(!hashed.contains(QStringLiteral("Second-2")));
        QVERIFY(AdminPassword::Verify(QStringLiteral("Second-2")));
        QVERIFY(dialog.iPwdInp->text().isEmpty());

        dialog.NoPassword->setChecked(true);
        dialog.SaveSettings();
        QVERIFY(RegistryStore::valueExists(AdminPassword::KeyPath, AdminPassword::ValueName));
        QVERIFY(!AdminPassword::IsSet());

        TAppOptions again(host);
        again.Fill(nullptr);
        QVERIFY(again.NoPassword->isChecked());
        again.SaveSettings();
        QVERIFY(!AdminPassword::IsSet());
    }

    // A period of 0 turns the periodic copies off; "Копия при запуске" makes
    // a copy with pruning at every save; the count reaches the main window
    // as soon as it changes.
    void copySettings()
    {
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(host.copyCount, -1);  // filling sets nothing
        dialog.EditCountCopiesReservationDB->setValue(3);
        QCOMPARE(host.copyCount, 3);
        dialog.EditPeriodReservationDB->setValue(0);
        dialog.CheckBoxRestorePointOnStart->setChecked(true);
        dialog.SaveSettings();
        dialog.SaveSettings();
        QCOMPARE(host.copyPeriod, 0);
        QCOMPARE(host.calls.count(QStringLiteral("copy")), 2);
        dialog.EditPeriodReservationDB->setValue(1000);
        dialog.CheckBoxRestorePointOnStart->setChecked(false);
        dialog.SaveSettings();
        QCOMPARE(host.copyPeriod, 1000);
        QCOMPARE(host.calls.count(QStringLiteral("copy")), 2);
    }

    // Restoring needs exactly one copy selected; otherwise the button only
    // turns off. The prune question names the count.
    void copyListCommands()
    {
        OptionsHost host;
        host.copiesFolder = m_env.root() + QStringLiteral("copies/");
        QDir().mkpath(host.copiesFolder);
        for (const char *name : {"20260101_010101.fbk", "20260102_010101.fbk"}) {
            QFile f(host.copiesFolder + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(dialog.RzShellBackupList->count(), 2);
        QVERIFY(!dialog.BtnRestoreBackup->isEnabled());
        AdminKit::Answerer answer(QMessageBox::No);
        dialog.BtnRestoreBackupClick();
        dialog.RzShellBackupList->item(0)->setSelected(true);
        QVERIFY(dialog.BtnRestoreBackup->isEnabled());
        dialog.RzShellBackupList->item(1)->setSelected(true);
        QVERIFY(!dialog.BtnRestoreBackup->isEnabled());
        dialog.BtnRestoreBackupClick();
        QVERIFY(answer.boxTexts.isEmpty());
        QCOMPARE(dialog.RzShellBackupList->count(), 2);

        // The copies the pruning leaves, in their plural form ("1 copy",
        // "2 копии"): with 2 copies present, keeping 5 leaves 2, not 5, and
        // keeping 0 leaves the newest, not none.
        dialog.EditCountCopiesReservationDB->setValue(1);
        dialog.BtnDelOldFilesClick();
        dialog.EditCountCopiesReservationDB->setValue(5);
        dialog.BtnDelOldFilesClick();
        dialog.EditCountCopiesReservationDB->setValue(0);
        QCOMPARE(dialog.EditCountCopiesReservationDB->value(), 0);
        dialog.BtnDelOldFilesClick();
        const QString forms = LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgCopiesLeft"), QString());
        const QStringList questions{PluralForms::Choose(forms, 1, InterfaceLocale()),
                                    PluralForms::Choose(forms, 2, InterfaceLocale()),
                                    PluralForms::Choose(forms, 1, InterfaceLocale())};
        QCOMPARE(answer.boxTexts, questions);
        QVERIFY2(questions.at(0) != questions.at(1) && questions.at(1).contains(QLatin1String(" 2 ")), qPrintable(questions.join('\n')));
        QVERIFY(!host.calls.contains(QStringLiteral("prune")));
        answer.boxAnswer = QMessageBox::Yes;
        dialog.BtnDelOldFilesClick();
        QVERIFY(host.calls.contains(QStringLiteral("prune")));
    }

    // "Delete data before" writes its date as every other date on the screen:
    // the interface language's way, whatever the system's locale.
    void cleanBeforeDateFollowsLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ru") << QStringLiteral("Русский") << QStringLiteral("30.10.2002");
        QTest::newRow("uk") << QStringLiteral("Український") << QStringLiteral("30.10.2002");
        QTest::newRow("en") << QStringLiteral("English") << QStringLiteral("30/10/2002");
    }
    void cleanBeforeDateFollowsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        const QString wasLanguage = Globals::LanguageFileName;
        const QLocale wasLocale;
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(wasLocale);
            Globals::LanguageFileName = wasLanguage;
            Globals::OpenLanguageFile();
        });
        // A system whose own short date differs from every language's.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Globals::LanguageFileName = language + QStringLiteral(".lng");
        Globals::OpenLanguageFile();
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.RzDateTimeEditDiap->setDate(QDate(2002, 10, 30));
        QCOMPARE(dialog.RzDateTimeEditDiap->text(), shown);
    }

    // "No" to the deletion question cancels the deletion only: nothing is
    // stopped or closed, the dialog stays with its edits.
    void noToDeletionKeepsTheDialog()
    {
        OptionsHost host;
        host.polling = true;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.show();
        dialog.ProxyPort->setValue(4321);
        AdminKit::Answerer answer(QMessageBox::No);
        dialog.BtnCleanDataClick();
        dialog.BtnClearAllClick();
        QVERIFY2(answer.boxTexts.size() == 2, qPrintable(answer.boxTexts.join(QStringLiteral(" | "))));
        QVERIFY(host.calls.isEmpty());
        QVERIFY(host.polling);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.ProxyPort->value(), 4321);
        QVERIFY(dialog.BtnApply->isEnabled());
    }

    // The e-mail test saves first, so the sender reads the account just
    // typed; its box follows the sender's real outcome.
    void emailTest_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("reports");
        QTest::addColumn<QString>("box");
        QTest::newRow("sent") << true << true << "The test message was sent";
        QTest::newRow("refused") << false << true << "The test message was not sent\nconnection refused";
        QTest::newRow("no report") << false << false << "The test message was not sent\nno answer within 1 s";
    }
    void emailTest()
    {
        QFETCH(bool, sent);
        QFETCH(bool, reports);
        QFETCH(QString, box);
        RunContext run;
        RecordingSender sender;
        sender.outcome = {sent, sent ? QString() : QStringLiteral("connection refused")};
        sender.report = reports;
        run.AlarmSender = &sender;
        OptionsHost host;
        host.run = &run;
        TAppOptions dialog(host);
        dialog.TestSendBoundMs = 300;
        dialog.Fill(nullptr);
        dialog.eSMTP->setText(QStringLiteral("smtp.new.example"));
        dialog.eRecipient->setPlainText(QStringLiteral("ops@example.org"));
        dialog.eSubjects->setPlainText(QStringLiteral("Test"));
        dialog.eLetter->setPlainText(QStringLiteral("one\ntwo"));
        AdminKit::Answerer answer(QMessageBox::Ok);
        dialog.btnSenTestEmailClick();
        QCOMPARE(sender.emails, QStringList{QStringLiteral("ops@example.org|Test|one/two|smtp.new.example")});
        QCOMPARE(answer.boxTexts, QStringList{box});
    }

    // The SMS test saves nothing: the modem port is the stored one, the
    // number goes as typed, mask characters included.
    void smsTest()
    {
        {
            IniFile ini(Globals::SettingsFile);
            ini.writeString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"), QStringLiteral("COM3"));
        }
        RunContext run;
        RecordingSender sender;
        run.AlarmSender = &sender;
        OptionsHost host;
        host.run = &run;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        QCOMPARE(dialog.AddressCOMportSMS->currentText(), QStringLiteral("COM3"));  // kept though absent
        dialog.AddressCOMportSMS->addItem(QStringLiteral("COM9"));
        dialog.AddressCOMportSMS->setCurrentIndex(dialog.AddressCOMportSMS->findText(QStringLiteral("COM9")));
        dialog.EditAlarmSMS->setText(QStringLiteral("380501234567"));
        dialog.BodySMS->setText(QStringLiteral("hello"));
        AdminKit::Answerer answer(QMessageBox::Ok);
        dialog.RzBitBtnTestSMSClick();
        QCOMPARE(sender.sms, QStringList{QStringLiteral("+38(050)123-4567|hello|COM3")});
        QCOMPARE(answer.boxTexts, QStringList{QStringLiteral("The test message was sent")});
    }

    // Until real senders are plugged in, the logging one says "not sent".
    void loggingSenderReportsNotSent()
    {
        RunContext run;
        LoggingAlarmSender sender;
        run.AlarmSender = &sender;
        OptionsHost host;
        host.run = &run;
        TAppOptions dialog(host);
        dialog.TestSendBoundMs = 2000;
        dialog.Fill(nullptr);
        AdminKit::Answerer answer(QMessageBox::Ok);
        dialog.RzBitBtnTestSMSClick();
        QCOMPARE(answer.boxTexts.size(), 1);
        QVERIFY(answer.boxTexts.first().startsWith(QStringLiteral("The test message was not sent")));
    }

    // The database path's "..." and its file dialog: a file chosen takes the
    // field and marks the dialog changed; Cancel, wherever the dialog had
    // gone, changes nothing.
    void databasePathChooser_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("cancelled in another folder") << false;
        QTest::newRow("a file chosen there") << true;
    }
    void databasePathChooser()
    {
        QFETCH(bool, accepted);
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.setWindowModality(Qt::NonModal); // the file dialog is the one modal window answered
        dialog.show();
        const QString path = dialog.RzEditPathDB->text();
        QVERIFY(!dialog.BtnApply->isEnabled());
        const QString other = m_env.programFolder() + QStringLiteral("Elsewhere/");
        QVERIFY(QDir().mkpath(other));
        QFile chosen(other + QStringLiteral("TLDBase.fdb"));
        QVERIFY(chosen.open(QIODevice::WriteOnly));
        chosen.close();
        AdminKit::Answerer answer(QMessageBox::Ok);
        answer.onDialog = [&](QDialog *d) {
            auto *files = qobject_cast<QFileDialog *>(d);
            QVERIFY(files);
            files->setDirectory(other);
            // The name typed in its field, then its Open, or its Cancel.
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QStringLiteral("TLDBase.fdb"));
            QMetaObject::invokeMethod(files, accepted ? "accept" : "reject");
        };
        dialog.RzBitBtn1->click();
        QCOMPARE(answer.dialogs, 1);
        QCOMPARE(dialog.RzEditPathDB->text(), accepted ? other + QStringLiteral("TLDBase.fdb") : path);
        QCOMPARE(dialog.BtnApply->isEnabled(), accepted);
    }

    // The E-mail and Dispatcher pages' fields, like every other, are named by
    // their captions for a screen reader.
    void fieldsHaveAccessibleNames()
    {
        OptionsHost host;
        TAppOptions dialog(host);
        dialog.Fill(nullptr);
        dialog.show();
        const QList<QWidget *> fields{dialog.RzGlobalCountReplyAnswer, dialog.RzGlobalIntervalReplyAnswer,
                                      dialog.EditRefreshDB, dialog.EditRefreshScheme, dialog.eSMTP, dialog.ePort,
                                      dialog.eSender, dialog.eUser, dialog.ePassword, dialog.eRecipient,
                                      dialog.eSubjects, dialog.eLetter, dialog.RzEditPathDB, dialog.ProxyPort,
                                      dialog.TimeOutCOMportSMS};
        for (QWidget *f : fields) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(f);
            QVERIFY2(a, qPrintable(f->objectName()));
            const QString name = a->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(f->objectName()));
            // The caption the field shows beside it.
            bool captioned = false;
            for (QLabel *l : dialog.findChildren<QLabel *>())
                captioned = captioned || (l->buddy() == f && l->text() == name);
            QVERIFY2(captioned, qPrintable(f->objectName() + QStringLiteral(": ") + name));
        }
    }

private:
    TestEnv m_env;
};

QTEST_MAIN(TestAppOptions)
#include "tst_appoptions.moc"

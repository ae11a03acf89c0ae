/*
 * Exercises the COM port settings dialog through the same entry point the program uses. Each case
 * starts from port slot 4 and a COM4 section in the settings file with known values. It opens the
 * dialog through TNDAForm::EditPortSettings, drives the widgets from the Answerer's onDialog hook,
 * and then checks the dialog, the slot in the RunContext and the file. initTestCase must run
 * first: it sets the paths, registers TCOMSettings::Run as the editor and creates the RunContext
 * that init and every case use.
 */
#include "settings/TCOMSettings.h"

#include "AdminKit.h"
#include "Globals.h"
#include "IniFile.h"
#include "NumberField.h"
#include "TestEnv.h"
#include "maintenance/ComSettingsRules.h"
#include "model/RunContext.h"
#include "model/lCP.h"
#include "treeedit/TNDAForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Reads the whole settings file as raw bytes so a case can prove it was not rewritten; an
// unreadable or missing file yields an empty array.
QByteArray settingsBytes()
{
    QFile f(Globals::SettingsFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The callers' protocol for COM4 (load, dialog, store) with act applied to
// the open dialog; true when it was accepted.
bool editWith(std::function<void(TCOMSettings *)> act, AdminKit::Answerer &answerer)
{
    // The hook is set before the call because EditPortSettings only returns after the modal dialog
    // closes, so the act can reach the dialog only from here. A failing QVERIFY returns from this
    // lambda alone, skipping act.
    answerer.onDialog = [act](QDialog *d) {
        auto *dialog = qobject_cast<TCOMSettings *>(d);
        QVERIFY(dialog);
        act(dialog);
    };
    // The result is the accepted flag the callers check; the dialog gets no parent.
    return TNDAForm::EditPortSettings(QStringLiteral("COM4"), nullptr);
}

} // namespace

class TestComSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        // Paths must be set before anything reads Globals::SettingsFile, including init.
        Globals::SetupPaths(m_env.programFolder());
        // As the main window plugs it in.
        TNDAForm::SetComSettingsEditor(&TCOMSettings::Run);
        // One RunContext is shared by all cases; init resets slot 4 before each case.
        m_run = std::make_unique<RunContext>();
    }

    void init()
    {
        // Re-initialising the slot keeps rates and delays stored by an earlier case out of the
        // next one.
        m_run->PortSlot(4)->Init(4);
        // Removing the file first leaves COM4 with only these five keys: 9600, one stop bit, even
        // parity, after-send delay 7 and before-send delay 9.
        QFile::remove(Globals::SettingsFile);
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("COM4"), QStringLiteral("BaudRate"), QStringLiteral("9600"));
        ini.writeString(QStringLiteral("COM4"), QStringLiteral("StopBits"), QStringLiteral("1"));
        ini.writeString(QStringLiteral("COM4"), QStringLiteral("Parity"), QStringLiteral("Even"));
        ini.writeInteger(QStringLiteral("COM4"), QStringLiteral("ASDelay"), 7);
        ini.writeInteger(QStringLiteral("COM4"), QStringLiteral("BSDelay"), 9);
    }

    void offeredBaudRates()
    {
        const QStringList offered = ComSettingsRules::OfferedBaudRates();
        QVERIFY(offered.contains(QStringLiteral("9600")));
        QVERIFY(offered.contains(QStringLiteral("115200")));
        QVERIFY(!offered.contains(QStringLiteral("14400")));   // no termios speed
        QVERIFY(!offered.contains(QStringLiteral("Custom")));
    }

    // The dialog offers one or two stop bits and no, odd or even parity;
    // any change enables "Принять".
    void changeRules_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("stopShown");
        QTest::addColumn<QString>("parityShown");
        // Each row gives the combo box to change by object name, the entry picked, and the stop
        // bits and parity expected on screen, in the slot and in the file. Fields left alone keep
        // init's 1 and Even, so picking 1.5 stop bits must show 2 with parity still Even.
        QTest::newRow("stop 1.5 becomes 2") << "COMStop" << "1.5" << "2" << "Even";
        QTest::newRow("stop 2 stays") << "COMStop" << "2" << "2" << "Even";
        QTest::newRow("mark becomes none") << "COMParity" << "Mark" << "1" << "None";
        QTest::newRow("space becomes none") << "COMParity" << "Space" << "1" << "None";
        QTest::newRow("odd stays") << "COMParity" << "Odd" << "1" << "Odd";
        QTest::newRow("baud") << "COMBaud" << "19200" << "1" << "Even";
    }
    void changeRules()
    {
        QFETCH(QString, list);
        QFETCH(QString, chosen);
        QFETCH(QString, stopShown);
        QFETCH(QString, parityShown);
        lCP &slot = *m_run->PortSlot(4);
        AdminKit::Answerer answerer;
        // Seeded opposite to the expected results, so a hook that never runs fails both checks.
        bool applyBefore = true;
        bool applyAfter = false;
        QString stop, parity;
        const bool stored = editWith([&](TCOMSettings *d) {
            applyBefore = d->RzBitBtn_Apply->isEnabled();
            // The box is found by the object name in the row; findText gives -1 for a missing
            // entry, which would clear the selection instead of choosing it.
            auto *box = d->findChild<QComboBox *>(list);
            box->setCurrentIndex(box->findText(chosen));
            applyAfter = d->RzBitBtn_Apply->isEnabled();
            // The shown texts are captured inside the hook, while the dialog is still open.
            stop = d->COMStop->currentText();
            parity = d->COMParity->currentText();
            d->RzBitBtn_Apply->click();
        }, answerer);
        QVERIFY(!applyBefore);
        QVERIFY(applyAfter);
        QCOMPARE(stop, stopShown);
        QCOMPARE(parity, parityShown);
        // Dialog text, slot fields and the keys in the file must all agree after accepting.
        QVERIFY(stored);
        QCOMPARE(slot.Port.StopBits, stopShown);
        QCOMPARE(slot.Port.Parity, parityShown);
        IniFile ini(Globals::SettingsFile);
        QCOMPARE(ini.readString(QStringLiteral("COM4"), QStringLiteral("StopBits")), stopShown);
        QCOMPARE(ini.readString(QStringLiteral("COM4"), QStringLiteral("Parity")), parityShown);
    }

    // Accepting stores the delays and keep-open; the caller's protocol then
    // writes them to the port's section.
    void acceptStoresDelays()
    {
        lCP &slot = *m_run->PortSlot(4);
        AdminKit::Answerer answerer;
        QVERIFY(editWith([](TCOMSettings *d) {
            // The caller fixes the port name, so its field is disabled; the delay fields start
            // from init's 7 and 9.
            QVERIFY(!d->COMPort->isEnabled());
            QCOMPARE(d->AfterSendDelay->value(), 7);
            QCOMPARE(d->BeforeSendDelay->value(), 9);
            d->AfterSendDelay->setValue(25);
            d->BeforeSendDelay->setValue(40);
            d->RzCheckBox_Opened->setChecked(true);
            d->RzBitBtn_Apply->click();
        }, answerer));
        IniFile ini(Globals::SettingsFile);
        QCOMPARE(ini.readInteger(QStringLiteral("COM4"), QStringLiteral("ASDelay")), 25);
        QCOMPARE(ini.readInteger(QStringLiteral("COM4"), QStringLiteral("BSDelay")), 40);
        QVERIFY(ini.readBool(QStringLiteral("COM4"), QStringLiteral("KeepPortOpen")));
        // Checking keep-open writes KeepPortOpen but leaves the slot's Opened value at 0.
        QCOMPARE(slot.Opened, quint8(0));
    }

    // "Отменить" after changes: neither the slot nor Settings.ini move.
    void discardChangesNothing()
    {
        lCP &slot = *m_run->PortSlot(4);
        // Byte snapshot taken before the dialog opens, compared after it closes.
        const QByteArray before = settingsBytes();
        AdminKit::Answerer answerer;
        QVERIFY(!editWith([](TCOMSettings *d) {
            d->COMBaud->setCurrentIndex(d->COMBaud->findText(QStringLiteral("115200")));
            d->AfterSendDelay->setValue(300);
            // Both a list and a delay are changed first, so the discard is tested against edits of
            // both kinds.
            d->RzBitBtn_Discard->click();
        }, answerer));
        // Byte equality rules out any rewrite of the file, even one writing the same values.
        QCOMPARE(settingsBytes(), before);
        QCOMPARE(slot.Port.BaudRate, QStringLiteral("9600"));
        QCOMPARE(slot.ASDelay, 7);
    }

    // A stored rate Linux cannot set shows, and "Принять" refuses it with the
    // port error; the dialog stays open until a usable rate is chosen.
    void unsupportedBaudRefused()
    {
        {
            // Scoped so this IniFile is gone before the dialog opens the same file.
            IniFile ini(Globals::SettingsFile);
            ini.writeString(QStringLiteral("COM4"), QStringLiteral("BaudRate"), QStringLiteral("14400"));
        }
        lCP &slot = *m_run->PortSlot(4);
        // Built with QMessageBox::Ok so the refusal box raised by the first Apply is answered and
        // control returns to the dialog.
        AdminKit::Answerer answerer(QMessageBox::Ok);
        QString shown;
        bool stillOpen = false;
        // QPointer reads null rather than dangling if the dialog is deleted; its being set also
        // marks the first handover.
        QPointer<TCOMSettings> dialog;
        answerer.onDialog = [&](QDialog *d) {
            // The dialog is handed over again each time a box above it closes.
            if (dialog)
                return;
            dialog = qobject_cast<TCOMSettings *>(d);
            shown = dialog->COMBaud->currentText();
            dialog->AfterSendDelay->setValue(50);
            dialog->RzBitBtn_Apply->click();  // the refusal box shows and is answered
            // The second step runs from a 300 ms timer owned by the dialog, so it fires in the
            // dialog's own loop after the refusal box has closed. It checks that the dialog is
            // still visible and that ASDelay is still 7, then picks 9600 and applies again.
            QTimer::singleShot(300, d, [&, d] {
                stillOpen = d->isVisible();
                QCOMPARE(slot.ASDelay, 7);  // nothing reached the slot
                dialog->COMBaud->setCurrentIndex(dialog->COMBaud->findText(QStringLiteral("9600")));
                dialog->RzBitBtn_Apply->click();
            });
        };
        // Accepted only by the second Apply, so the slot ends with 9600 and the delay of 50 that
        // was entered before the refusal.
        QVERIFY(TNDAForm::EditPortSettings(QStringLiteral("COM4"), nullptr));
        QCOMPARE(shown, QStringLiteral("14400"));
        QVERIFY(stillOpen);
        // Exactly one box, the refusal; the second Apply raises none.
        QCOMPARE(answerer.boxTexts.size(), 1);
        QVERIFY(answerer.boxTexts.first().startsWith(
            LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgErrorOpenCOMport"), QString())));
        QCOMPARE(slot.Port.BaudRate, QStringLiteral("9600"));
        QCOMPARE(slot.ASDelay, 50);
    }

    void executeWithoutSlot()
    {
        // Built directly rather than through EditPortSettings; with a null slot Execute returns
        // false and the dialog never shows.
        TCOMSettings dialog;
        QVERIFY(!dialog.Execute(nullptr));
        QVERIFY(!dialog.isVisible());
    }

private:
    TestEnv m_env;
    std::unique_ptr<RunContext> m_run;
};

// QTEST_MAIN creates the application object the dialogs and message boxes need.
QTEST_MAIN(TestComSettings)
#include "tst_comsettings.moc"

// The main window's settings commands: "Настройки" opens the settings
// dialog filled from the run, the add-device dialog's "Параметры" and the
// ports page open the serial-port dialog on the port's slot.

#include "settings/TAppOptions.h"
#include "settings/TCOMSettings.h"

#include "AdminKit.h"
#include "ComMapping.h"
#include "PtyPair.h"
#include "TreeKit.h"
#include "maintenance/PortList.h"
#include "treeedit/TNDAForm.h"

#include <QColor>
#include <QComboBox>
#include <QStyle>
#include <QTableView>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace TreeKit;

class TestSettingsWiring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        QVERIFY(m_env->isValid());
        WindowKit::setupProgram(*m_env, QStringLiteral("English"));
        QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
        QVERIFY(MapComPort(Globals::SettingsFile, 5, m_pty.linkA()));
        const QString link = m_pty.linkA();
        TLDispatcher::SetPortSource([link] { return QStringList{link}; });
        m_window = std::make_unique<Window>();
    }
    void cleanupTestCase()
    {
        m_window.reset();
        TLDispatcher::SetPortSource({});
    }

    void settingsCommandOpensTheDialog()
    {
        TZAV_MAIN *w = m_window->get();
        w->Run()->PollDispatcher->WaitInterval = 345;
        AdminKit::Answerer answer(QMessageBox::Ok);
        QString shown;
        int wait = 0;
        answer.onDialog = [&](QDialog *d) {
            auto *dialog = qobject_cast<TAppOptions *>(d);
            if (dialog) {
                shown = dialog->RzEditPathDB->text();
                wait = dialog->RzNumericEdit1->value();
            }
            d->reject();
        };
        w->ChaneOptions->trigger();
        QCOMPARE(answer.dialogs, 1);
        QCOMPARE(shown, Globals::DatabasePath);
        QCOMPARE(wait, 345);
    }

    void addDeviceParametersOpenComDialog()
    {
        TZAV_MAIN *w = m_window->get();
        TNDAForm form(w);
        form.Prepare();
        form.AddressCOMport->setEditText(QStringLiteral("COM5"));
        QVERIFY(form.BtnParamCOM->isEnabled());
        AdminKit::Answerer answer(QMessageBox::Ok);
        QString caption;
        bool portFixed = false;
        answer.onDialog = [&](QDialog *d) {
            auto *dialog = qobject_cast<TCOMSettings *>(d);
            QVERIFY(dialog);
            caption = dialog->windowTitle();
            portFixed = !dialog->COMPort->isEnabled();
            dialog->AfterSendDelay->setValue(33);
            dialog->RzBitBtn_Apply->click();
        };
        form.BtnParamCOM->click();
        QCOMPARE(caption, LangText(QStringLiteral("TCOMSettings"), QStringLiteral("TCOMSettings.Caption"), QString()));
        QVERIFY(portFixed);
        QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("COM5"), QStringLiteral("ASDelay")), 33);
    }

    // The ports page lists the present ports while it is shown; a double
    // click edits the port's slot.
    void portsPage()
    {
        TZAV_MAIN *w = m_window->get();
        // "Параметры" marks the dialog changed: its closing asks, and is let go.
        AdminKit::Answerer answer(QMessageBox::Yes);
        QStringList listed;
        bool timerRuns = false;
        int comDialogs = 0;
        answer.onDialog = [&](QDialog *d) {
            if (auto *com = qobject_cast<TCOMSettings *>(d)) {
                ++comDialogs;
                com->RzBitBtn_Discard->click();
                return;
            }
            auto *dialog = qobject_cast<TAppOptions *>(d);
            if (!dialog) {
                d->reject();
                return;
            }
            if (listed.isEmpty()) {
                dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetPorts);
                timerRuns = dialog->TimerRefreshCOM->isActive();
                for (int i = 0; i < dialog->PortListBox->count(); ++i)
                    listed << dialog->PortListBox->item(i)->text() +
                                  (dialog->PortListBox->item(i)->checkState() == Qt::Unchecked ? QString() : QStringLiteral("*"));
                dialog->PortListBox->setCurrentRow(0);
                dialog->BtnParamCOM->click();
            }
            if (comDialogs == 1 && !dialog->TimerRefreshCOM->isActive())
                return;
            d->reject();
        };
        w->ChaneOptions->trigger();
        QCOMPARE(listed, QStringList{QStringLiteral("COM5")});
        QVERIFY(timerRuns);
        QCOMPARE(comDialogs, 1);
    }

    // The error-code page reads the table through the program's connection
    // in the interface language ([TZAV_MAIN] Language is English here).
    void errorCodesPage()
    {
        AdminKit::Answerer answer(QMessageBox::Yes);
        QString title;
        QString description;
        QColor codeBackground;
        answer.onDialog = [&](QDialog *d) {
            auto *dialog = qobject_cast<TAppOptions *>(d);
            if (dialog && title.isEmpty()) {
                dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetError);
                QAbstractItemModel *m = dialog->DBGridErrorCode->model();
                title = m->headerData(1, Qt::Horizontal).toString();
                for (int r = 0; r < m->rowCount(); ++r)
                    if (m->index(r, 0).data().toInt() == 32765) {
                        description = m->index(r, 1).data().toString();
                        codeBackground = m->index(r, 0).data(Qt::BackgroundRole).value<QColor>();
                    }
            }
            d->reject();
        };
        m_window->get()->ChaneOptions->trigger();
        QVERIFY(answer.boxTexts.isEmpty());
        QCOMPARE(title, LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgDescription"), QString()));
        QCOMPARE(description, QStringLiteral("No answer from the device"));
        QCOMPARE(codeBackground, QColor(0xC0, 0xC0, 0xC0));
    }

    // A style chosen on the first page applies at once and is kept as the
    // skin ([Skin] Enable, Name) by the main window's save.
    void skinChoice()
    {
        TZAV_MAIN *w = m_window->get();
        AdminKit::Answerer answer(QMessageBox::Yes);
        answer.onDialog = [&](QDialog *d) {
            if (auto *dialog = qobject_cast<TAppOptions *>(d)) {
                const int fusion = dialog->sSkinSelector->findText(QStringLiteral("Fusion"), Qt::MatchFixedString);
                QVERIFY(fusion > 0);
                dialog->sSkinSelector->setCurrentIndex(fusion);
            }
            d->reject();
        };
        w->ChaneOptions->trigger();
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        QVERIFY(w->SkinEnabled());
        w->SaveSettings();
        IniFile ini(Globals::SettingsFile);
        QVERIFY(ini.readBool(QStringLiteral("Skin"), QStringLiteral("Enable")));
        QCOMPARE(ini.readString(QStringLiteral("Skin"), QStringLiteral("Name")).toLower(), QStringLiteral("fusion"));
    }

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<Window> m_window;
    PtyPair m_pty;
};

QTEST_MAIN(TestSettingsWiring)
#include "tst_settingswiring.moc"

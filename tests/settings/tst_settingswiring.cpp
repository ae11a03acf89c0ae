// The main window's settings commands: "Настройки" opens the settings
// dialog filled from the run, the add-device dialog's "Параметры" and the
// ports page open the serial-port dialog on the port's slot.

#include "DatabaseSettings.h"
#include "settings/TAppOptions.h"
#include "settings/ErrorCodesNavigator.h"
#include "settings/TCOMSettings.h"

#include "Skin.h"

#include "AdminKit.h"
#include "ComMapping.h"
#include "LayoutCheck.h"
#include "NumberField.h"
#include "PtyPair.h"
#include "TreeKit.h"
#include "maintenance/ErrorCodesModel.h"
#include "maintenance/PortList.h"
#include "treeedit/TNDAForm.h"

#include <QColor>
#include <QComboBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace TreeKit;

// The codes of ERR_CODES among codes, in order.
QStringList storedCodes(const QList<int> &codes)
{
    QStringList in, out;
    for (int code : codes)
        in << QString::number(code);
    for (const QVariantList &row : TreeKit::querySql(
             QStringLiteral("SELECT ERR_CODE FROM ERR_CODES WHERE ERR_CODE IN (%1) ORDER BY ERR_CODE").arg(in.join(QLatin1Char(',')))))
        out << row.value(0).toString();
    return out;
}

// Opens the settings dialog through the window and runs steps once in it on
// the error-code page (the boxes the steps open run loops of their own, in
// which the answerer finds the dialog again); what the steps found wrong.
QStringList onErrorCodePage(TZAV_MAIN *w, AdminKit::Answerer &answer,
                            const std::function<void(TAppOptions *, const std::function<void(bool, const char *)> &)> &steps)
{
    QStringList wrong;
    bool inside = false;
    answer.onDialog = [&](QDialog *d) {
        auto *dialog = qobject_cast<TAppOptions *>(d);
        if (inside || !dialog) {
            if (!inside)
                d->reject();
            return;
        }
        inside = true;
        dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetError);
        steps(dialog, [&](bool ok, const char *what) {
            if (!ok)
                wrong << QLatin1String(what);
        });
        if (dialog->isVisible())
            d->reject();
    };
    w->ChaneOptions->trigger();
    return wrong;
}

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
        QCOMPARE(shown, DatabaseSettings::Path());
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
        QStringList glyphs, hints;
        answer.onDialog = [&](QDialog *d) {
            auto *dialog = qobject_cast<TAppOptions *>(d);
            if (dialog && title.isEmpty()) {
                dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetError);
                ErrorCodesNavigator *nav = dialog->DBNavigator1;
                for (QToolButton *b : {nav->BtnInsert, nav->BtnDelete, nav->BtnPost, nav->BtnCancel}) {
                    glyphs << b->text();
                    hints << b->toolTip();
                }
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
        // The navigator's buttons keep their glyphs through the language
        // pass and say what they do in the interface language.
        QCOMPARE(glyphs, (QStringList{QStringLiteral("+"), QStringLiteral("−"), QStringLiteral("✓"), QStringLiteral("✕")}));
        QStringList said;
        for (const char *key : {"NavInsertHint", "NavDeleteHint", "NavPostHint", "NavCancelHint"})
            said << LangText(QStringLiteral("TAppOptions"), QString::fromLatin1(key), QString());
        QCOMPARE(hints, said);
        QCOMPARE(said.first(), QStringLiteral("Add a record"));
    }

    // The navigator under the grid: a new code is posted into its place, a
    // code already there is refused with a message, a cancelled row leaves
    // nothing, and a code that stored error events use is deleted only after
    // a question that says so.
    void errorCodesNavigator()
    {
        execSql(QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE IN (500, 501)"));
        execSql(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) "
                               "VALUES (1, LOCALTIMESTAMP, NULL, 32752, 0)"));
        AdminKit::Answerer answer(QMessageBox::Yes);
        QStringList codes;
        QStringList steps;
        auto check = [&](bool ok, const char *what) {
            if (!ok)
                steps << QLatin1String(what);
        };
        bool inside = false;
        answer.onDialog = [&](QDialog *d) {
            // The boxes the steps open run event loops of their own, in which
            // the answerer may find the dialog again: the steps run once.
            if (inside)
                return;
            auto *dialog = qobject_cast<TAppOptions *>(d);
            if (!dialog || !codes.isEmpty()) {
                d->reject();
                return;
            }
            inside = true;
            dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetError);
            ErrorCodesNavigator *nav = dialog->DBNavigator1;
            QAbstractItemModel *m = dialog->DBGridErrorCode->model();
            const int stored = m->rowCount();
            auto rowOf = [m](int code) {
                for (int r = 0; r < m->rowCount(); ++r)
                    if (m->index(r, 0).data().toInt() == code)
                        return r;
                return -1;
            };
            check(nav->BtnInsert->isEnabled() && !nav->BtnPost->isEnabled(), "buttons at rest");
            // A code typed as the operator types it: into the editor the new
            // row opens, when it is still open (a box shown meanwhile may
            // have closed it), so posting commits what was typed.
            auto typeCode = [&](const QModelIndex &at, int value) {
                m->setData(at, value);
                for (QWidget *e : dialog->DBGridErrorCode->viewport()->findChildren<QWidget *>()) {
                    if (!e->isVisible())
                        continue;
                    if (auto *box = qobject_cast<QSpinBox *>(e))
                        box->setValue(value);
                    else if (auto *line = qobject_cast<QLineEdit *>(e))
                        line->setText(QString::number(value));
                }
            };

            // A code already in the table.
            nav->BtnInsert->click();
            check(m->rowCount() == stored + 1 && nav->BtnPost->isEnabled(), "new row");
            check(!nav->BtnInsert->isEnabled(), "one new row at a time");
            const QModelIndex code = m->index(stored, 0);
            check(m->flags(code) & Qt::ItemIsEditable, "new code editable");
            typeCode(code, 32765);
            m->setData(m->index(stored, 1), QStringLiteral("Новый"));
            answer.answers = {QMessageBox::Ok};
            nav->BtnPost->click();
            check(m->rowCount() == stored + 1 && nav->BtnPost->isEnabled(), "duplicate stays pending");

            // Another code: stored, in order, and no longer editable.
            typeCode(code, 500);
            nav->BtnPost->click();
            check(m->rowCount() == stored + 1 && !nav->BtnPost->isEnabled(), "posted");
            check(rowOf(500) >= 0 && rowOf(500) < rowOf(32752), "in code order");
            check(!(m->flags(m->index(rowOf(500), 0)) & Qt::ItemIsEditable), "stored code fixed");

            // Cancelled: nothing.
            nav->BtnInsert->click();
            typeCode(m->index(m->rowCount() - 1, 0), 501);
            nav->BtnCancel->click();
            check(m->rowCount() == stored + 1 && rowOf(501) < 0, "cancelled");

            // Whether stored events use a code is found off the GUI thread:
            // the question comes once that is known, and the button waits.
            auto deleteAsked = [&] {
                nav->BtnDelete->click();
                check(!nav->BtnDelete->isEnabled(), "delete waits for the check");
                check(QTest::qWaitFor([&] { return !dialog->DataSource1->IsAskingInUse(); }, 10000),
                      "the check answers");
            };
            // A code in use: the question says so; No keeps it.
            dialog->DBGridErrorCode->setCurrentIndex(m->index(rowOf(32752), 1));
            answer.answers = {QMessageBox::No};
            deleteAsked();
            check(rowOf(32752) >= 0, "used code kept on No");

            // An unused code goes after the plain question.
            dialog->DBGridErrorCode->setCurrentIndex(m->index(rowOf(500), 1));
            deleteAsked();
            check(rowOf(500) < 0, "unused code deleted");
            for (int r = 0; r < m->rowCount(); ++r)
                codes << m->index(r, 0).data().toString();
            d->reject();
        };
        m_window->get()->ChaneOptions->trigger();
        QVERIFY2(steps.isEmpty(), qPrintable(steps.join(QStringLiteral("; "))));
        const QString lang = QStringLiteral("TAppOptions");
        QCOMPARE(answer.boxTexts,
                 (QStringList{LangText(lang, QStringLiteral("MsgErrorCodeExists"), QString()).arg(32765),
                              LangText(lang, QStringLiteral("MsgErrorCodeInUse"), QString()).arg(32752),
                              LangText(lang, QStringLiteral("MsgErrorCodeDelete"), QString()).arg(500)}));
        QVERIFY(codes.contains(QStringLiteral("32752")));
        QVERIFY(!codes.contains(QStringLiteral("500")));
        // What another attachment sees: 500 came and went, 501 never came.
        QCOMPARE(storedCodes({500, 501, 32752}), QStringList{QStringLiteral("32752")});
    }

    // A new code added with "+" and not posted with its check mark is work
    // not saved: leaving the page, Escape and the close box ask first; "No"
    // keeps the row and the dialog, "Yes" lets both go and stores nothing.
    void unpostedErrorCodeIsAsked_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("question"); // the key of section TAppOptions
        QTest::newRow("another page") << "page" << "MsgErrorCodeNotPosted";
        QTest::newRow("Escape") << "escape" << "MsgTADFormClose";
        QTest::newRow("close box") << "close" << "MsgTADFormClose";
    }
    void unpostedErrorCodeIsAsked()
    {
        QFETCH(QString, how);
        QFETCH(QString, question);
        execSql(QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE = 502"));
        AdminKit::Answerer answer(QMessageBox::No);
        const QStringList wrong = onErrorCodePage(m_window->get(), answer, [&](TAppOptions *dialog, const auto &check) {
            QAbstractItemModel *m = dialog->DBGridErrorCode->model();
            dialog->DBNavigator1->BtnInsert->click();
            m->setData(m->index(m->rowCount() - 1, 0), 502);
            check(dialog->DataSource1->HasPending() && !dialog->BtnApply->isEnabled(), "a new row, Apply off");
            const auto leave = [&] {
                if (how == QLatin1String("page"))
                    dialog->RzPageControl1->setCurrentWidget(dialog->TabSheetMain);
                else if (how == QLatin1String("escape"))
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    dialog->close();
            };
            leave();
            check(answer.boxTexts.size() == 1, "asked");
            check(dialog->isVisible() && dialog->DataSource1->HasPending(), "kept on No");
            check(dialog->RzPageControl1->currentWidget() == dialog->TabSheetError, "the page stays");
            answer.boxAnswer = QMessageBox::Yes;
            leave();
            check(!dialog->DataSource1->HasPending(), "dropped on Yes");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        QCOMPARE(answer.boxTexts.size(), 2);
        QString asked = LangText(QStringLiteral("TAppOptions"), question, QString());
        if (asked.contains(QLatin1String("%1")))
            asked = asked.arg(502);
        QCOMPARE(answer.boxTexts.first(), asked);
        QCOMPARE(answer.boxTexts.last(), answer.boxTexts.first());
        QCOMPARE(storedCodes({502}), QStringList());
    }

    // A new row's code is typed into the program's number field: "1e3" is
    // refused and named (Return keeps the editor on it, the check mark posts
    // nothing), a code typed whole is posted.
    void errorCodeTypedIsRefusedOrPosted()
    {
        execSql(QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE IN (13, 503, 1000)"));
        AdminKit::Answerer answer(QMessageBox::Ok);
        QString refusal;
        const QStringList wrong = onErrorCodePage(m_window->get(), answer, [&](TAppOptions *dialog, const auto &check) {
            ErrorCodesNavigator *nav = dialog->DBNavigator1;
            QTableView *grid = dialog->DBGridErrorCode;
            nav->BtnInsert->click();
            const QModelIndex at = grid->model()->index(grid->model()->rowCount() - 1, 0);
            const int proposed = at.data().toInt();
            QPointer<IntField> editor = qobject_cast<IntField *>(grid->indexWidget(at));
            check(editor, "the code's editor is a number field");
            if (!editor)
                return;
            editor->selectAll();
            QTest::keyClicks(editor, QStringLiteral("1e3"));
            QTest::keyClick(editor, Qt::Key_Return);
            check(grid->indexWidget(at) == editor && editor->Refused(), "Return keeps the refused code");
            refusal = editor->RefusalText();
            nav->BtnPost->click();
            check(dialog->DataSource1->HasPending() && at.data().toInt() == proposed, "nothing posted");
            check(editor && grid->indexWidget(at) == editor && editor->text() == QLatin1String("1e3"), "the code stays typed");
            if (!editor)
                return;
            editor->selectAll();
            QTest::keyClicks(editor, QStringLiteral("503"));
            nav->BtnPost->click();
            check(!dialog->DataSource1->HasPending(), "posted");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        QVERIFY2(refusal.contains(QStringLiteral("65535")), qPrintable(refusal));
        QCOMPARE(answer.boxTexts, QStringList{refusal});
        QCOMPARE(storedCodes({13, 503, 1000}), QStringList{QStringLiteral("503")});
        execSql(QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE = 503"));
    }

    // The selector lists the program's own look first, by name, then Qt's
    // styles here; a style chosen applies at once and is kept as the skin
    // ([Skin] Enable, Name) by the main window's save; the first item takes
    // the program back to its own look with skinning off.
    void skinChoice_data()
    {
        QTest::addColumn<QString>("style");  // empty: the program's own
        QTest::addColumn<bool>("enabled");
        for (const QString &key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key << true;
        QTest::newRow("the program's own") << QString() << false;
    }
    void skinChoice()
    {
        QFETCH(QString, style);
        QFETCH(bool, enabled);
        TZAV_MAIN *w = m_window->get();
        AdminKit::Answerer answer(QMessageBox::Yes);
        QStringList items;
        answer.onDialog = [&](QDialog *d) {
            if (auto *dialog = qobject_cast<TAppOptions *>(d)) {
                for (int i = 0; i < dialog->sSkinSelector->count(); ++i)
                    items << dialog->sSkinSelector->itemText(i);
                dialog->sSkinSelector->setCurrentIndex(
                    style.isEmpty() ? 0 : dialog->sSkinSelector->findText(style, Qt::MatchFixedString));
            }
            d->reject();
        };
        w->ChaneOptions->trigger();
        QString own = Skin::OwnStyle();
        for (const QString &key : QStyleFactory::keys())
            if (key.compare(own, Qt::CaseInsensitive) == 0)
                own = key;
        QCOMPARE(items, QStringList{LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgSkinOwn"), QString()).arg(own)}
                            + QStyleFactory::keys());
        QVERIFY(!items.first().contains(QLatin1String("%1")) && items.first().contains(own));
        QCOMPARE(QApplication::style()->name().toLower(), (style.isEmpty() ? Skin::OwnStyle() : style).toLower());
        QCOMPARE(w->SkinEnabled(), enabled);
        w->SaveSettings();
        IniFile ini(Globals::SettingsFile);
        QCOMPARE(ini.readBool(QStringLiteral("Skin"), QStringLiteral("Enable")), enabled);
        if (enabled)
            QCOMPARE(ini.readString(QStringLiteral("Skin"), QStringLiteral("Name")), style);
    }

    // On a large screen (this test's is 1920×1080) the dialog opens wide
    // enough to show its whole row of tabs, none behind the tab arrows, and
    // no wider than the screen; a small screen is tst_layout's.
    void openingWidth()
    {
        AdminKit::Answerer answer(QMessageBox::Yes);
        int width = 0, tabsNeed = 0, tabsHave = 0;
        answer.onDialog = [&](QDialog *d) {
            if (auto *dialog = qobject_cast<TAppOptions *>(d)) {
                width = dialog->width();
                tabsNeed = dialog->RzPageControl1->tabBar()->sizeHint().width();
                tabsHave = dialog->RzPageControl1->tabBar()->width();
            }
            d->reject();
        };
        m_window->get()->ChaneOptions->trigger();
        QVERIFY(width > 0);
        QVERIFY2(width <= QGuiApplication::primaryScreen()->availableGeometry().width(), qPrintable(QString::number(width)));
        QVERIFY2(tabsHave >= tabsNeed, qPrintable(QStringLiteral("tabs need %1 px, have %2").arg(tabsNeed).arg(tabsHave)));
    }

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<Window> m_window;
    PtyPair m_pty;
};

int main(int argc, char *argv[])
{
    // An offscreen screen of 1920×1080, where a dialog may open wide.
    QTemporaryDir dir;
    if (!dir.isValid() || !LayoutCheck::UseOffscreenScreen(QSize(1920, 1080), dir.path()))
        return 1;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSettingsWiring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingswiring.moc"

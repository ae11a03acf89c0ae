// Leaving the program and the tray: the close button, Ctrl+X (EndWork) and
// the tray menu's "Выход" follow ExitOnlyAdmin, the administrator mode and
// ExitCommit, each asking at most once; the program's own closes ask
// nothing; minimising with CloseTray hides the window behind the icon.

#include "AdminKit.h"
#include "AdminPassword.h"
#include "admin/ExitController.h"

#include <QtTest>

using namespace TreeKit;

namespace {

enum Trigger { CloseButton, CtrlX, TrayExit };

class StandInTray : public ITrayIcon
{
public:
    bool available = true;
    bool visible = false;
    bool IsAvailable() const override { return available; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    bool IsVisible() const override { return visible; }
};

} // namespace

class TestExit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exitTable_data();
    void exitTable();
    void programsOwnCloseAsksNothing();
    void terminationWhileADialogIsOpen();
    void trayHidesAndRestores_data();
    void trayHidesAndRestores();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestExit::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
}

void TestExit::cleanup()
{
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestExit::exitTable_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<bool>("onlyAdmin");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("box");     // key of section TZAV_MAIN, or empty
    QTest::addColumn<bool>("closes");
    const char *names[] = {"close button", "Ctrl+X", "tray exit"};
    for (int t : {CloseButton, CtrlX, TrayExit}) {
        auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", names[t], what); };
        row("only admin, not admin") << t << true << false << true << true << "MsgTermdOnlyAdmin" << false;
        row("only admin, admin, asked, yes") << t << true << true << true << true << "MsgQuitProgram" << true;
        row("only admin, admin, asked, no") << t << true << true << true << false << "MsgQuitProgram" << false;
        row("only admin, admin, not asked") << t << true << true << false << true << "" << true;
        row("anyone, asked, yes") << t << false << false << true << true << "MsgQuitProgram" << true;
        row("anyone, not asked") << t << false << false << false << false << "" << true;
    }
}

void TestExit::exitTable()
{
    QFETCH(int, trigger);
    QFETCH(bool, onlyAdmin);
    QFETCH(bool, admin);
    QFETCH(bool, commit);
    QFETCH(bool, yes);
    QFETCH(QString, box);
    QFETCH(bool, closes);
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    if (admin) {
        QVERIFY(AdminPassword::Set(QString()));
        w->NAdminEnterClick();
        QCOMPARE(int(Globals::AdminFlag), 1);
    }
    GlobalOptions.ExitOnlyAdmin = onlyAdmin;
    GlobalOptions.ExitCommit = commit;
    AdminKit::Answerer answer(yes ? QMessageBox::Yes : QMessageBox::No);
    switch (trigger) {
    case CloseButton:
        // What the window's close event asks when the window system sends it.
        if (w->ExitCommands->CloseButtonPressed())
            w->close();
        break;
    case CtrlX:
        QCOMPARE(w->EndWork->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
        w->EndWork->trigger();
        break;
    case TrayExit:
        w->NExitZAV->trigger();
        break;
    }
    WindowKit::flushDeletes();
    QCOMPARE(answer.boxTexts, box.isEmpty() ? QStringList() : QStringList{LangText(QStringLiteral("TZAV_MAIN"), box, {})});
    QCOMPARE(w.isNull(), closes);
    if (w) {
        GlobalOptions.ExitOnlyAdmin = false;
        w->close();
        WindowKit::flushDeletes();
    }
    Globals::AdminFlag = 0;
}

void TestExit::programsOwnCloseAsksNothing()
{
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    GlobalOptions.ExitOnlyAdmin = true;
    GlobalOptions.ExitCommit = true;
    AdminKit::Answerer answer(QMessageBox::No);
    w->ExitCommands->CloseWithoutQuestions();
    WindowKit::flushDeletes();
    QVERIFY(answer.boxTexts.isEmpty());
    QVERIFY(w.isNull());
}

void TestExit::terminationWhileADialogIsOpen()
{
    // A termination signal while a question the window owns waits on the
    // stack: the question goes first, then the window, and nothing is freed
    // twice.
    QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
    w->show();
    bool asked = false;
    QTimer::singleShot(0, w, [&] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("ZAV"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No, w);
        QTimer::singleShot(100, w, [&] { w->ExitCommands->CloseWithoutQuestions(); });
        box.exec();
        asked = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.isNull() || !w->isVisible(), 10000);
    WindowKit::flushDeletes();
    QVERIFY(w.isNull());
}

void TestExit::trayHidesAndRestores_data()
{
    QTest::addColumn<bool>("closeTray");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("trayGoes");
    QTest::newRow("CloseTray") << true << true << true << false << false;
    QTest::newRow("CloseTray, maximised") << true << true << true << true << false;
    QTest::newRow("no CloseTray") << false << true << false << false << false;
    QTest::newRow("no notification area") << true << false << false << false << false;
    // Its panel closes while the window is hidden behind the icon.
    QTest::newRow("notification area goes") << true << true << true << false << true;
    QTest::newRow("notification area goes, maximised") << true << true << true << true << true;
}

void TestExit::trayHidesAndRestores()
{
    QFETCH(bool, closeTray);
    QFETCH(bool, available);
    QFETCH(bool, inTray);
    QFETCH(bool, maximized);
    QFETCH(bool, trayGoes);
    Window w;
    StandInTray tray;
    tray.available = available;
    w->ExitCommands->SetTray(&tray);
    GlobalOptions.CloseTray = closeTray;
    // Explicitly either way: the window comes up as the last one was left.
    if (maximized)
        w->showMaximized();
    else
        w->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(tray.visible, inTray);
    QCOMPARE(w->isVisible(), !inTray);
    if (inTray) {
        QCOMPARE(w->NRestoreForm->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        if (trayGoes)
            tray.available = false;
        else
            w->NRestoreForm->trigger();
        QTRY_VERIFY(w->isVisible());
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        // A window restored from the tray comes back as it was.
        QCOMPARE(bool(w->windowState() & Qt::WindowMaximized), maximized);
        QVERIFY(!tray.visible);
    }
    w->ExitCommands->SetTray(nullptr);
    GlobalOptions.ExitOnlyAdmin = false;
}

QTEST_MAIN(TestExit)
#include "tst_exit.moc"

// The main window with the demo databases started, shown and closed, built
// with its own code and the scheme frame's under UndefinedBehaviorSanitizer
// (halt_on_error): any report ends the run, so the test fails. On the way
// the operator's views are switched and the scheme palette's splitter
// dragged, so the frame's and the window's event filters see every kind of
// event, and the close deletes the widgets they watch.

#include "TestEnv.h"
#include "WindowKit.h"

#include "SchemeSheet.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QToolButton>
#include <QtTest>

using WindowKit::Window;

class TestWindowUbsan : public QObject
{
    Q_OBJECT
private slots:
    void startShowClose();
};

void TestWindowUbsan::startShowClose()
{
    TestEnv env;
    QVERIFY(env.isValid());
    WindowKit::setupProgram(env);
    qApp->setQuitOnLastWindowClosed(false); // as the program runs: only the main window ends it
    QPointer<TZAV_MAIN> closed;
    {
        Window w;
        closed = w.get();
        QTRY_VERIFY(w->isVisible());
        TSchemeFrame *frame = w->SchemeFrame;
        w->BtnViewScheme->click();
        QVERIFY(frame->isVisible());
        WindowKit::enterAdjusterMode(w.get());
        QTRY_VERIFY(frame->Splitter_SchemePalette->isVisible());
        const int before = frame->Panel_SchemePalette->width();
        QFrame *splitter = frame->Splitter_SchemePalette;
        QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(2, 10));
        QTest::mouseMove(splitter, QPoint(-30, 10));
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(-30, 10));
        QVERIFY(frame->Panel_SchemePalette->width() > before);
        w->AdjusterScheme->trigger();
        w->BtnViewScheme->click();
        w->BtnViewChart->click();
        w->BtnViewMonitor->click();
        QTest::qWait(50);
    }
    WindowKit::flushDeletes();
    QVERIFY(closed.isNull());
    QVERIFY(!TZAV_MAIN::instance());
    Globals::AdminFlag = 0;
    Globals::OperatorControlFlag = 0;
}

QTEST_MAIN(TestWindowUbsan)
#include "tst_window_ubsan.moc"

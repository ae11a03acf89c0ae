// The scheme frame in the main window on the demo network: the view button
// and the adjuster mode, drawing and binding a widget, the undo key, saving,
// and the scheme found again after a restart.

#include "Globals.h"
#include "IniFile.h"
#include "SchemeEditing.h"
#include "SchemeSheet.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"
#include "TZAV_Sensor1.h"
#include "TestEnv.h"
#include "WindowKit.h"
#include "model/Register.h"
#include "model/TLDevice.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using WindowKit::Window;

namespace {

QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Selects a control as a left click in adjuster mode does.
void selectControl(TSchemeFrame *frame, SchemeControl *control)
{
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(frame->SelectedControl.data(), control);
}

} // namespace

class TestSchemeWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void drawBindSaveRestart();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestSchemeWindow::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env);
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
}

void TestSchemeWindow::cleanup()
{
    Globals::AdminFlag = 0;
    Globals::AdjusterSessionFlag = 0;
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestSchemeWindow::drawBindSaveRestart()
{
    const QString path = Globals::SchemeDir + QStringLiteral("demo.ini");
    QString pageName;
    // The register list of the demo type, as the settings folder may hold it.
    QVERIFY(QDir().mkpath(Globals::SchemeDir + QStringLiteral("1000")));
    QVERIFY(QFile::copy(TestEnv::binDir() + QStringLiteral("Data/Scheme/1000/scheme.dat"),
                        Globals::SchemeDir + QStringLiteral("1000/scheme.dat")));
    {
        Window w;
        QTRY_VERIFY(w->isVisible());
        TSchemeFrame *frame = w->SchemeFrame;
        QCOMPARE(frame->PageCount(), 0);
        w->BtnViewScheme->click();
        QVERIFY(frame->isVisible());
        // The administrator draws: adjuster mode shows the palette.
        Globals::AdminFlag = 1;
        Globals::OperatorControlFlag = 1;
        w->AdjusterScheme->setEnabled(true);
        w->AdjusterScheme->trigger();
        QVERIFY(!frame->Panel_SchemePalette->isHidden());
        frame->Button_SchemeTabAdd->click();
        QCOMPARE(frame->PageCount(), 1);
        pageName = frame->RzPageControl_Scheme->tabText(0);
        QVERIFY(!pageName.isEmpty());
        frame->PaletteButton(SchemeEditing::ToolSensor1)->click();
        QTest::mouseClick(frame->ActivePage()->Surface(), Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(frame->ActivePage()->Controls().size(), std::size_t(1));
        // The undo key of the window takes the placement back, redo brings it again.
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(frame->ActivePage()->Controls().empty());
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(frame->ActivePage()->Controls().size(), std::size_t(1));
        auto *sensor = qobject_cast<TZAV_Sensor1 *>(frame->ActivePage()->Controls().front());
        QVERIFY(sensor);

        // Bound to the demo network through the menu.
        QVERIFY(frame->pmPopup(sensor));
        QAction *domain = actionNamed(frame->pm, QStringLiteral("Демо"));
        QVERIFY(domain && domain->menu());
        QAction *device = actionNamed(domain->menu(), QStringLiteral("Демо 1 (1000)"));
        QVERIFY(device && device->menu());
        actionNamed(device->menu(), QStringLiteral("Давление (110)"))->trigger();
        QVERIFY(sensor->Reg);
        QCOMPARE(sensor->Device->NAME_SHORT, QStringLiteral("Демо 1"));

        // A text field keeps the keys for itself.
        selectControl(frame, sensor);
        frame->LEdit_NameTabSheet->setFocus();
        QTest::keyClick(frame->LEdit_NameTabSheet, Qt::Key_Delete);
        QCOMPARE(frame->ActivePage()->Controls().size(), std::size_t(1));

        frame->AskSavePath = [path] { return path; };
        frame->Button_SchemeSave->click();
        QVERIFY(QFile::exists(path));
        QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()),
                 path);
        // Leaving administrator mode: the keys no longer edit.
        w->AdjusterScheme->trigger();
        QTest::keyClick(w.get(), Qt::Key_Delete);
        QCOMPARE(frame->ActivePage()->Controls().size(), std::size_t(1));
    }
    Globals::AdminFlag = 0;
    Globals::AdjusterSessionFlag = 0;
    WindowKit::flushDeletes();
    {
        // A restart finds the scheme again, bound by name.
        Window w;
        QTRY_VERIFY(w->isVisible());
        TSchemeFrame *frame = w->SchemeFrame;
        QCOMPARE(frame->PageCount(), 1);
        QCOMPARE(frame->RzPageControl_Scheme->tabText(0), pageName);
        QCOMPARE(frame->ActivePage()->Controls().size(), std::size_t(1));
        auto *sensor = qobject_cast<TZAV_Sensor1 *>(frame->ActivePage()->Controls().front());
        QVERIFY(sensor);
        QCOMPARE(sensor->RegName, QStringLiteral("Давление"));
        QVERIFY(sensor->Reg);
        QCOMPARE(sensor->Reg->BoundDevice, sensor->Device);
    }
}

QTEST_MAIN(TestSchemeWindow)
#include "tst_schemewin.moc"

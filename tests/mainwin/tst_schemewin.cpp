// The scheme frame in the main window on the demo network: the view button
// and the adjuster mode, drawing and binding a widget, the undo key, saving,
// and the scheme found again after a restart.

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "LogMark.h"
#include "SchemeDocument.h"
#include "SchemePageKit.h"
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
    void damagedStartupSchemeIsNamed();
    void pageReadInPartSurvivesASave();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestSchemeWindow::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env);
    AppLog::Close(); // each test's log in its own settings folder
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
        WindowKit::enterAdjusterMode(w.get());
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

// A scheme index whose page count is two billion, named as the start-up
// scheme: the program comes up with the pages present and says which file
// is damaged and how.
void TestSchemeWindow::damagedStartupSchemeIsNamed()
{
    const QString path = Globals::SchemeDir + QStringLiteral("damaged.ini");
    QVERIFY(QDir().mkpath(Globals::SchemeDir + QStringLiteral("damaged")));
    {
        QFile index(path);
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Pages]\nCount=2000000000\nIndex=0\n[Page0]\nName=Uno\n");
        QFile page(Globals::SchemeDir + QStringLiteral("damaged/Page0.sch"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(QByteArray("\x09TZAV_Led1\x00\x00\x00", 13));
    }
    IniFile(Globals::SettingsFile).writeString(QStringLiteral("Scheme"), QStringLiteral("File"), path);
    WindowKit::BoxCatcher boxes;
    Window w;
    QTRY_VERIFY(w->isVisible());
    QCOMPARE(w->SchemeFrame->PageCount(), 1);
    QCOMPARE(w->SchemeFrame->Page(0)->Controls().size(), std::size_t(1));
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(path)) &&
                 boxes.texts.first().contains(QStringLiteral("2000000000")),
             qPrintable(boxes.texts.first()));
}

// The start-up scheme's page of four controls, the second with an unknown
// value tag in its caption: the window comes up with all four, says which
// file, page and control it could not read, and logs it; the administrator's
// Save in adjuster mode without an edit leaves the page as it was.
void TestSchemeWindow::pageReadInPartSurvivesASave()
{
    const SchemePageKit::PumpPage parts;
    const QByteArray &first = parts.slider;
    const QByteArray page = first + parts.UnknownTagPump() + parts.valve + parts.fan;
    const QString path = SchemePageKit::WriteOnePage(Globals::SchemeDir, QStringLiteral("plant"), QStringLiteral("Boilers"), page);
    QVERIFY(!path.isEmpty());
    const QString pageFile = Globals::SchemeDir + QStringLiteral("plant/Page0.sch");
    IniFile(Globals::SettingsFile).writeString(QStringLiteral("Scheme"), QStringLiteral("File"), path);
    const LogMark log;
    WindowKit::BoxCatcher boxes;
    Window w;
    QTRY_VERIFY(w->isVisible());
    TSchemeFrame *frame = w->SchemeFrame;
    QCOMPARE(frame->PageCount(), 1);
    QCOMPARE(frame->Page(0)->Controls().size(), std::size_t(4));
    QTRY_COMPARE(boxes.texts.size(), 1);
    // In the interface language: the names and the byte the control starts at.
    const QString where = QStringLiteral(" %1)").arg(first.size());
    for (const QString &part : {QDir::toNativeSeparators(path), QStringLiteral("\"Boilers\""),
                                QDir::toNativeSeparators(pageFile), QStringLiteral("TZAV_Switch1"), where})
        QVERIFY2(boxes.texts.first().contains(part), qPrintable(boxes.texts.first() + QStringLiteral(" / ") + part));
    QVERIFY2(log.text().contains(QDir::toNativeSeparators(pageFile)) && log.text().contains(where),
             qPrintable(log.text()));

    w->BtnViewScheme->click();
    WindowKit::enterAdjusterMode(w.get());
    QVERIFY(!frame->Panel_SchemePalette->isHidden());
    frame->AskSavePath = [path] { return path; };
    frame->Button_SchemeSave->click();
    QCOMPARE(boxes.texts.size(), 1);
    QFile f(pageFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().toHex(' '), page.toHex(' '));
}

QTEST_MAIN(TestSchemeWindow)
#include "tst_schemewin.moc"

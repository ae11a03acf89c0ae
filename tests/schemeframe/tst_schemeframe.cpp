// The scheme frame without devices: its editing rules as tables (palette,
// corner zones, drags, page names), pages, placement, clicks by mode, the
// undo journal, duplicates, keys, the context menu over the demo network,
// the inspector, and a save and load round trip with rebinding.

#include "DbFixture.h"
#include "ProgramSetup.h"
#include "SchemePageKit.h"
#include "TestEnv.h"

#include "Globals.h"
#include "LogMark.h"
#include "ProgramClose.h"
#include "OperatorNotices.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"

#include "RecordMapper.h"
#include "SchemeClasses.h"
#include "SchemeDocument.h"
#include "SchemeEditing.h"
#include "SchemeInspector.h"
#include "SchemeJournal.h"
#include "SchemeSheet.h"
#include "TSchemeFrame.h"
#include "TImage.h"
#include "TZAV_Channel1.h"
#include "TZAV_Led3.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Switch1.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QScopeGuard>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>
#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace {

// Flattens a menu's top-level actions into their texts, writing each separator as "-", so a whole
// menu layout can be checked against one literal list in a single QCOMPARE. Submenus are not
// descended; only the action that carries a submenu appears, with its own text.
QStringList actionTexts(const QMenu *menu)
{
    // Stays empty for a menu with no actions, which compares equal to an empty QStringList.
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Returns the first top-level action whose text matches exactly, or nullptr when none does.
// Callers dereference the result at once (trigger(), menu()), so the text they pass must be on the
// menu.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in declaration order: initTestCase once, then init before each
// test function. One demo database and one built network serve the whole run, while every test
// function gets a fresh frame holding one page.
class TestSchemeFrame : public QObject
{
    Q_OBJECT

private slots:
    // Sets up settings, the scheme folder and the demo database and network that all later
    // functions share.
    void initTestCase();
    void cleanupTestCase();
    // Replaces the frame, so no test sees another's pages, journal or selection.
    void init();

    void cornerZones_data();
    void cornerZones();
    void drags_data();
    void drags();
    void paletteCoupling();
    void paletteSplitterWidensThePanel();
    void paletteButtonsShowTheirControls();

    void pageNames();
    void renameMarksDuplicates();
    void deleteAndMovePages();
    void clearKeepsTheTab();

    void placementOfALabel();
    void newControlsSpeakTheInterfaceLanguage_data();
    void newControlsSpeakTheInterfaceLanguage();
    void placedSensorSaysWhatItIs();
    void clickOnEmptyPageClearsSelection();
    void clicksByMode_data();
    void clicksByMode();
    void dragResizesFromACorner();
    void selectionMarker();
    void leavingAdminDropsTheTool();

    void undoScripts();
    void deleteUndoRedo();
    void fullJournalDropsItsOldest();
    void duplicateIsUnbound();
    void keysOnlyInAdjusterMode();

    void figureMenu();
    void widgetMenuAndBinding();

    void inspectorWhitelistAndClearing();
    void inspectorShowsValuesWhole_data();
    void inspectorShowsValuesWhole();
    void inspectorSetsShowTheirNames();
    void inspectorCheckBoxKeepsTheGridInPlace();
    void pictureOutlinedWhileEditing();

    void saveLoadRoundTrip();
    void saveLoadSaveKeepsBytesAndLook();
    void unreadablePictureSurvivesASave_data();
    void unreadablePictureSurvivesASave();
    void unreadPageFileSurvivesASave();
    void recordsKeepTheirOwnBytes();
    void pageReadInPartSurvivesASave_data();
    void pageReadInPartSurvivesASave();
    void noBoxOnceTheCloseWithoutQuestionsBegan();
    void hintsOfAnotherLanguageStayAsRead();
    void bigPageLoadsInSlices();

private:
    // Picks a palette tool and clicks the active page at a local point; yields the new control, or
    // nullptr when the tool has no button or the click made no control.
    SchemeControl *place(int tool, QPoint at);
    // Null once every tab has been deleted; callers that use it expect at least one page.
    SchemeSheet *page() const { return m_frame->ActivePage(); }
    // The shipped language file of that name until the guard goes.
    std::shared_ptr<void> useLanguage(const QString &language);

    // Test environment: program folder, settings and the binary folder that the paths below are
    // built from.
    TestEnv m_env;
    // Demo database: one domain "Демо" with devices "Демо 1" to "Демо 3", which the binding menus
    // and round trips use by name.
    std::unique_ptr<DbFixture> m_db;
    // Built network of the demo database; the frame's binding and rebinding resolve names against
    // it.
    std::unique_ptr<RunContext> m_run;
    // Recreated by init for every test function; reset first in cleanup, before the network and
    // database it was bound against.
    std::unique_ptr<TSchemeFrame> m_frame;
};

void TestSchemeFrame::initTestCase()
{
    // Everything below writes into the environment's folders, so an invalid environment stops the
    // run here.
    QVERIFY(m_env.isValid());
    // Settings come first: SchemeDir below is built from SettingsDir, which this call fills in.
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    // Save and load tests write their index files and page folders here, inside the test's
    // settings.
    Globals::SchemeDir = Globals::SettingsDir + QStringLiteral("Scheme/");
    QVERIFY(QDir().mkpath(Globals::SchemeDir));
    // The binary's Data folder, where the program's data files are looked up during the run.
    Globals::DataDir = TestEnv::binDir() + QStringLiteral("Data/");

    // The demo kind supplies the domain, devices, registers and channels that the menu and
    // rebinding tests refer to by name.
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    ProgramSetup::useDatabases(*m_db);
    // Open reports success as 1; the network below is built from the open database.
    QCOMPARE(DB().Open(), 1);
    m_run = std::make_unique<RunContext>();
    QString error;
    // The error text is filled only on failure and then shown as the failure message.
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
}

void TestSchemeFrame::cleanupTestCase()
{
    // Teardown runs in reverse of setup: the frame whose widgets hold pointers from the network
    // goes first, then the run context, and the database closes last.
    m_frame.reset();
    m_run.reset();
    DB().Close();
}

void TestSchemeFrame::init()
{
    // A new frame per test function, so controls, tabs, journal and tool state start empty.
    m_frame = std::make_unique<TSchemeFrame>();
    // Reports the frame as visible; HotKey does nothing while this returns false, as
    // keysOnlyInAdjusterMode shows.
    m_frame->IsShown = [] { return true; };
    // Silenced so that no modal box stops an unattended run; tests that check boxes install their
    // own.
    m_frame->ErrorBox = [](const QString &, const QString &) {};
    // Large enough for the placements used below, up to x 812 in the twelve-control grids.
    m_frame->resize(900, 600);
    m_frame->show();
    // Administrator, operator control and adjuster session all on: the editing mode in which
    // palette clicks place controls and clicks select rather than command.
    Globals::AdminFlag = 1;
    Globals::OperatorControlFlag = 1;
    Globals::AdjusterSessionFlag = 1;
    // Cleared so a test can read a command raised by its own click, as clicksByMode does.
    Globals::SchemeCommandFlag = 0;
    // Every test starts with one page named "Вкладка 1", active, so page() is never null at first.
    m_frame->Button_SchemeTabAddClick();
}

SchemeControl *TestSchemeFrame::place(int tool, QPoint at)
{
    // PaletteButton yields nullptr for a tool that has no button; the caller then gets nullptr
    // too.
    QToolButton *b = m_frame->PaletteButton(tool);
    if (!b)
        return nullptr;
    // A placement releases the tool (see placementOfALabel), so every call clicks the button again
    // to arm it.
    b->click();
    // The count before the click tells a real placement from a click that selected or did nothing.
    const int before = int(page()->Controls().size());
    QTest::mouseClick(page()->Surface(), Qt::LeftButton, {}, at);
    const auto controls = page()->Controls();
    // Exactly one new control counts as placed; it is taken as the last in Controls(), the order
    // in which placements are appended.
    return int(controls.size()) == before + 1 ? controls.back() : nullptr;
}

// Points the language folder at the program's shipped files and opens the named file, then returns
// a guard whose deleter restores the previous folder and file name and reopens them.
std::shared_ptr<void> TestSchemeFrame::useLanguage(const QString &language)
{
    // Copied before the change so the deleter can bring back exactly what was active.
    const QString dir = Globals::LangDir;
    const QString file = Globals::LanguageFileName;
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    Globals::OpenLanguageFile();
    // A shared_ptr built from nullptr with a deleter still owns a control block and calls the
    // deleter when the last copy goes, so the null pointer is only a handle for the restore.
    return std::shared_ptr<void>(nullptr, [dir, file](void *) {
        Globals::LangDir = dir;
        Globals::LanguageFileName = file;
        Globals::OpenLanguageFile();
    });
}

// ------------------------------------------------------------- tables

void TestSchemeFrame::cornerZones_data()
{
    // Corner codes as the table uses them: 0 none, 1 top-left, 2 top-right, 3 bottom-right, 4
    // bottom-left.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("corner");
    // A 100 x 50 control: 3..7 px from an edge is near it.
    QTest::newRow("2 px from top-left") << QPoint(2, 2) << 0;
    // A corner needs both coordinates in the band: 3 px from the left and 3 px from the top.
    QTest::newRow("3 px top-left") << QPoint(3, 3) << 1;
    QTest::newRow("7 px top-left") << QPoint(7, 7) << 1;
    QTest::newRow("8 px top-left") << QPoint(8, 8) << 0;
    // x 97 on a 100 px width is 3 px from the right edge and y 3 is 3 px from the top, so
    // top-right.
    QTest::newRow("3 px top-right") << QPoint(97, 3) << 2;
    QTest::newRow("2 px from right") << QPoint(98, 3) << 0;
    // 100 - 93 = 7 px from the right and 50 - 43 = 7 px from the bottom, the far end of the band.
    QTest::newRow("7 px bottom-right") << QPoint(93, 43) << 3;
    QTest::newRow("3 px bottom-left") << QPoint(3, 47) << 4;
    // Near the left edge but 25 px from both the top and the bottom, so no corner, and a drag here
    // moves the control.
    QTest::newRow("left edge, middle") << QPoint(5, 25) << 0;
}

void TestSchemeFrame::cornerZones()
{
    QFETCH(QPoint, at);
    QFETCH(int, corner);
    // Local point within the control, then its width and height.
    QCOMPARE(SchemeEditing::CornerAt(at.x(), at.y(), 100, 50), corner);
}

void TestSchemeFrame::drags_data()
{
    // Every row starts from (10, 20, 100, 50) dragged by dx 5 and dy -3; the corner chooses which
    // edges follow the pointer while the opposite edges stay.
    QTest::addColumn<int>("corner");
    QTest::addColumn<QRect>("after");
    const QRect g(10, 20, 100, 50); // dragged by (+5, -3)
    // A move shifts the origin by the delta and keeps the size: (15, 17).
    QTest::newRow("move") << 0 << QRect(15, 17, 100, 50);
    // Left edge +5 and top edge -3 while right and bottom stay: width 100 - 5 = 95, height 50 + 3
    // = 53.
    QTest::newRow("top-left") << 1 << QRect(15, 17, 95, 53);
    // Right edge +5 and top edge -3: width 105, height 53, x unchanged at 10.
    QTest::newRow("top-right") << 2 << QRect(10, 17, 105, 53);
    // Only the right and bottom edges move: width 105 and height 50 - 3 = 47, origin unchanged.
    QTest::newRow("bottom-right") << 3 << QRect(10, 20, 105, 47);
    // Left edge +5 and bottom edge -3: x 15, width 95, height 47, top unchanged at 20.
    QTest::newRow("bottom-left") << 4 << QRect(15, 20, 95, 47);
}

void TestSchemeFrame::drags()
{
    QFETCH(int, corner);
    QFETCH(QRect, after);
    // The start rectangle, the corner code, then the pointer's travel.
    QCOMPARE(SchemeEditing::Drag(QRect(10, 20, 100, 50), corner, 5, -3), after);
}

// The label and the sensor sit in separate button groups that still share one current tool; the
// sensor and the fan share one group, so only one of them can be down.
void TestSchemeFrame::paletteCoupling()
{
    QToolButton *label = m_frame->PaletteButton(SchemeEditing::ToolLabel);
    QToolButton *sensor = m_frame->PaletteButton(SchemeEditing::ToolSensor1);
    QToolButton *fan = m_frame->PaletteButton(SchemeEditing::ToolFan1);
    label->click();
    // The current tool holds the tool's code; -1 means no tool.
    QCOMPARE(m_frame->CurrentTool, int(SchemeEditing::ToolLabel));
    sensor->click(); // the other group releases the label
    QVERIFY(!label->isChecked());
    QVERIFY(sensor->isChecked());
    QCOMPARE(m_frame->CurrentTool, int(SchemeEditing::ToolSensor1));
    // In the same group, the fan takes the checked state from the sensor.
    fan->click(); // the same group: one button down
    QVERIFY(!sensor->isChecked());
    // A second click on the checked button releases it, leaving no tool.
    fan->click(); // released: no tool
    QCOMPARE(m_frame->CurrentTool, -1);
    QVERIFY(!fan->isChecked());
}

void TestSchemeFrame::paletteSplitterWidensThePanel()
{
    // Both widgets are shown explicitly, so their geometry is laid out before it is measured.
    m_frame->Panel_SchemePalette->show();
    m_frame->Splitter_SchemePalette->show();
    // At least its classic width; wider when the inspector needs it.
    const int before = m_frame->Panel_SchemePalette->width();
    // The width the palette panel must keep at least, whatever the inspector's content.
    QVERIFY(before >= 210);
    QWidget *handle = m_frame->Splitter_SchemePalette;
    // The handle is grabbed 2 px in from its left and later released 38 px to its left: 40 px of
    // travel.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 50));
    // Built by hand so the handle receives a move with the left button held, the state a drag has.
    QMouseEvent move(QEvent::MouseMove, QPointF(-38, 50), handle->mapToGlobal(QPointF(-38, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-38, 50));
    // Dragging the handle 40 px left widens the panel by 40, so the panel lies to the handle's
    // right.
    QCOMPARE(m_frame->Panel_SchemePalette->width(), before + 40);
}

void TestSchemeFrame::paletteButtonsShowTheirControls()
{
    // One button for each of the twelve tools that saveLoadSaveKeepsBytesAndLook places.
    QCOMPARE(m_frame->PaletteButtons.size(), 12);
    for (QToolButton *b : m_frame->PaletteButtons) {
        // The button's object name labels each failure, so the message points to the bad icon.
        QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
        // A picture, not a blank square: several colours, a fair part drawn.
        const QImage image = b->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        QSet<QRgb> colours;
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                // Fully transparent pixels are background and count toward neither the colours nor
                // the drawn area.
                if (qAlpha(c) == 0)
                    continue;
                ++drawn;
                colours.insert(c);
            }
        QVERIFY2(colours.size() >= 3, qPrintable(b->objectName()));
        // At least a tenth of the icon must be drawn: 32 x 32 / 10 = 102 pixels in integer
        // division.
        QVERIFY2(drawn >= image.width() * image.height() / 10, qPrintable(b->objectName()));
    }
}

// ------------------------------------------------------------- pages

void TestSchemeFrame::pageNames()
{
    // The page from init is "Вкладка 1"; two more adds give "Вкладка 2" and "Вкладка 3".
    QTabWidget *tabs = m_frame->RzPageControl_Scheme;
    m_frame->Button_SchemeTabAddClick();
    m_frame->Button_SchemeTabAddClick();
    QCOMPARE(tabs->tabText(0), QStringLiteral("Вкладка 1"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Вкладка 2"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Вкладка 3"));
    tabs->setCurrentIndex(0);
    // Typing into the name field renames the current tab at once, which frees the name "Вкладка
    // 1".
    m_frame->LEdit_NameTabSheet->setText(QStringLiteral("Котельная"));
    m_frame->Button_SchemeTabAddClick();
    // The fourth tab reuses the freed number 1 rather than taking 4, and it lands at the end.
    QCOMPARE(tabs->tabText(3), QStringLiteral("Вкладка 1"));
    QCOMPARE(tabs->currentIndex(), 3);
    // A new tab becomes current and its name is loaded into the name field.
    QCOMPARE(m_frame->LEdit_NameTabSheet->text(), QStringLiteral("Вкладка 1"));
}

void TestSchemeFrame::renameMarksDuplicates()
{
    m_frame->Button_SchemeTabAddClick();
    QLineEdit *edit = m_frame->LEdit_NameTabSheet;
    // The second tab is renamed to the first one's name: the rename is applied anyway, and only
    // the field's colour warns.
    edit->setText(QStringLiteral("Вкладка 1"));
    QCOMPARE(m_frame->RzPageControl_Scheme->tabText(1), QStringLiteral("Вкладка 1"));
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(Qt::red));
    edit->setText(QStringLiteral("Насосная"));
    // A unique name returns the field's text to black, so the mark follows every edit, not only
    // the first.
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(Qt::black));
}

void TestSchemeFrame::deleteAndMovePages()
{
    QTabWidget *tabs = m_frame->RzPageControl_Scheme;
    m_frame->Button_SchemeTabAddClick();
    // Three tabs, with the last one active after the adds.
    m_frame->Button_SchemeTabAddClick(); // 1 2 3, the last active
    // Moves at either end leave the order unchanged instead of wrapping around.
    m_frame->Button_SchemeTabRightClick(); // the last cannot go right
    QCOMPARE(tabs->tabText(2), QStringLiteral("Вкладка 3"));
    tabs->setCurrentIndex(0);
    m_frame->Button_SchemeTabLeftClick(); // the first cannot go left
    QCOMPARE(tabs->tabText(0), QStringLiteral("Вкладка 1"));
    // Moving the first tab right swaps it with the second, and the current index follows the moved
    // tab to 1.
    m_frame->Button_SchemeTabRightClick();
    QCOMPARE(tabs->tabText(1), QStringLiteral("Вкладка 1"));
    QCOMPARE(tabs->currentIndex(), 1);

    tabs->setCurrentIndex(2);
    // Order is now "Вкладка 2", "Вкладка 1", "Вкладка 3"; deleting index 2 leaves two tabs with
    // the new last one, index 1, current.
    m_frame->Button_SchemeTabDelClick(); // the last: the new last one is active
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 1);
    m_frame->Button_SchemeTabDelClick();
    m_frame->Button_SchemeTabDelClick();
    QCOMPARE(tabs->count(), 0);
    // With no tab left, the name field is emptied and disabled, so nothing can be renamed.
    QVERIFY(!m_frame->LEdit_NameTabSheet->isEnabled());
    QVERIFY(m_frame->LEdit_NameTabSheet->text().isEmpty());
    // A delete with no tab must return quietly; reaching the end of the function is the check.
    m_frame->Button_SchemeTabDelClick(); // no tab: nothing
}

void TestSchemeFrame::clearKeepsTheTab()
{
    // Placing one figure and one widget gives two journal entries to show that clearing drops
    // them.
    QVERIFY(place(SchemeEditing::ToolLabel, QPoint(10, 10)));
    QVERIFY(place(SchemeEditing::ToolSensor1, QPoint(100, 10)));
    QCOMPARE(m_frame->Journal()->Count(), 2);
    // Clearing removes the controls and resets the tabs to one fresh page, not to zero pages.
    m_frame->Button_SchemeClearClick();
    QCOMPARE(m_frame->PageCount(), 1);
    QCOMPARE(m_frame->RzPageControl_Scheme->tabText(0), QStringLiteral("Вкладка 1"));
    QVERIFY(page()->Controls().empty());
    // The journal is emptied with the page, so a later Undo cannot recreate the cleared controls.
    QCOMPARE(m_frame->Journal()->Count(), 0); // undo cannot bring them back
}

// ------------------------------------------------------------- editing

void TestSchemeFrame::placementOfALabel()
{
    // The label's top-left lands on the clicked point with a default size of 100 x 30.
    SchemeControl *c = place(SchemeEditing::ToolLabel, QPoint(40, 60));
    QVERIFY(c);
    // The class name is the one written to page files, so it is checked as text.
    QCOMPARE(QString::fromLatin1(c->metaObject()->className()), QStringLiteral("TRzLabel"));
    QCOMPARE(c->geometry(), QRect(40, 60, 100, 30));
    // With the built-in texts loaded by initTestCase, the default caption is "Label"; other
    // languages give other words (see newControlsSpeakTheInterfaceLanguage).
    QCOMPARE(c->property("Caption").toString(), QStringLiteral("Label"));
    QCOMPARE(c->property("Font_Height").toInt(), -24);
    QCOMPARE(c->property("Alignment").toInt(), 2);
    QCOMPARE(c->property("Layout").toInt(), 1);
    // Placing releases the tool and its button, so a second click on the page selects or clears
    // instead of placing again.
    QVERIFY(!m_frame->PaletteButton(SchemeEditing::ToolLabel)->isChecked());
    QCOMPARE(m_frame->CurrentTool, -1);
    // The new control is selected and shown in the inspector at once, ready to be edited.
    QCOMPARE(m_frame->SelectedControl.data(), c);
    QCOMPARE(m_frame->cxRTTIInspectorScheme->Object(), c);
    // One placement is one journal entry; edits made in the inspector add none (see
    // inspectorWhitelistAndClearing).
    QCOMPARE(m_frame->Journal()->Count(), 1);

    // A widget gets the not-connected hint.
    SchemeControl *s = place(SchemeEditing::ToolSensor1, QPoint(200, 60));
    QVERIFY(s);
    QCOMPARE(s->Hint(), QStringLiteral("Не подключен датчик!"));
    // A register id of -1 marks an unbound sensor, the same value a disconnect leaves behind.
    QCOMPARE(qobject_cast<TZAV_Sensor1 *>(s)->RegID, -1);
}

void TestSchemeFrame::newControlsSpeakTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("tool");
    // Not a property name: the test reads the lamp panel's first label directly for these rows.
    QTest::addColumn<QString>("property"); // "label 1": the lamp panel's first label
    QTest::addColumn<QString>("text");
    namespace E = SchemeEditing;
    QTest::newRow("ru switch caption") << "Русский" << int(E::ToolSwitch1) << "CaptionText" << "Заголовок";
    QTest::newRow("ru switch off") << "Русский" << int(E::ToolSwitch1) << "ButtonCaptionOff" << "ВЫКЛ";
    QTest::newRow("ru switch on") << "Русский" << int(E::ToolSwitch1) << "ButtonCaptionOn" << "ВКЛ";
    QTest::newRow("ru label") << "Русский" << int(E::ToolLabel) << "Caption" << "Метка";
    // The lamp panel's labels are numbered; only the first is compared.
    QTest::newRow("ru lamp panel's label") << "Русский" << int(E::ToolLed3) << "label 1" << "позиция 1";
    QTest::newRow("uk fan state") << "Український" << int(E::ToolFan1) << "StateCaption" << "стан";
    QTest::newRow("uk fan start") << "Український" << int(E::ToolFan1) << "StartCaption" << "пуск";
    QTest::newRow("uk slider") << "Український" << int(E::ToolSlider1) << "CaptionText" << "Заголовок";
    QTest::newRow("uk multi-position switch") << "Український" << int(E::ToolSwitch2) << "CaptionText"
                                              << "Заголовок";
    QTest::newRow("uk channel caption") << "Український" << int(E::ToolChannel1) << "CaptionText" << "Ім'я";
    QTest::newRow("uk lamp") << "Український" << int(E::ToolLed1) << "Caption" << "Лампа";
    QTest::newRow("en switch off") << "English" << int(E::ToolSwitch1) << "ButtonCaptionOff" << "OFF";
    // The English file keeps the same "label 1" as the column name, so this row shows no change.
    QTest::newRow("en lamp panel's label") << "English" << int(E::ToolLed3) << "label 1" << "label 1";
}

// A widget placed from the palette shows its texts in the interface
// language; a two-position switch stays off and unchanged.
void TestSchemeFrame::newControlsSpeakTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(int, tool);
    QFETCH(QString, property);
    QFETCH(QString, text);
    // The language stays in force until the function returns, the round trip included.
    const auto guard = useLanguage(language);
    SchemeControl *c = place(tool, QPoint(30, 30));
    QVERIFY(c);
    // A lamp panel has no text property of its own to read, so its three labels are checked and
    // the round trip below is skipped for it.
    if (auto *lamps = qobject_cast<TZAV_Led3 *>(c)) {
        QCOMPARE(lamps->Labels().size(), std::size_t(3));
        QCOMPARE(lamps->Labels().front()->Caption(), text);
        return;
    }
    QCOMPARE(c->property(property.toLatin1().constData()).toString(), text);
    // A two-position switch is placed off and unchanged, and its button shows the off caption in
    // the chosen language.
    if (auto *sw = qobject_cast<TZAV_Switch1 *>(c)) {
        QCOMPARE(sw->State, 0);
        QVERIFY(!sw->Changed);
        QCOMPARE(sw->ButtonLabel->Caption(), sw->property("ButtonCaptionOff").toString());
    }
    // Saved and loaded in another language, the page keeps its own words.
    const QString index = Globals::SchemeDir + QStringLiteral("words.ini");
    QVERIFY(m_frame->SaveScheme(index));
    // The second guard is destroyed before the first, so on return the languages unwind back to
    // the original.
    const auto english = useLanguage(QStringLiteral("English"));
    // Loading replaces the pages, and the loaded control is the only one on the active page, so
    // back() is it.
    m_frame->LoadAndRebind(index);
    QVERIFY(m_frame->ActivePage() && !m_frame->ActivePage()->Controls().empty());
    // The loaded text is the language of the placement, not English: stored words are not
    // retranslated on load.
    QCOMPARE(m_frame->ActivePage()->Controls().back()->property(property.toLatin1().constData()).toString(), text);
}

// A new sensor has no value: it shows the word for what it is, dimmed, until
// it is bound; bound, an empty value is empty again.
void TestSchemeFrame::placedSensorSaysWhatItIs()
{
    // The Ukrainian and the Russian files both give "Датчик", so the same word is expected after
    // the switch below.
    const auto guard = useLanguage(QStringLiteral("Український"));
    auto *s = qobject_cast<TZAV_Sensor1 *>(place(SchemeEditing::ToolSensor1, QPoint(30, 30)));
    QVERIFY(s);
    QCOMPARE(s->Placeholder(), QStringLiteral("Датчик"));
    // Shown while the sensor has neither a binding name nor a value.
    QVERIFY(s->ShowsPlaceholder());
    // Something is drawn inside the frame, not one flat grey.
    const QImage shown = s->grab().toImage();
    // Sampled inside the frame: the client inset plus 2 px on each side, so the border's own
    // colours do not count.
    const QRect inside = s->rect().adjusted(s->ClientInset() + 2, s->ClientInset() + 2, -s->ClientInset() - 2,
                                            -s->ClientInset() - 2);
    QSet<QRgb> colours;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            colours.insert(shown.pixel(x, y));
    QVERIFY2(colours.size() > 1, "a blank box");

    s->RegName = QStringLiteral("T1");
    // With a register name set, an empty value hides the placeholder: a bound sensor shows its
    // value even when empty.
    s->SetValue(QString(), -2);
    QVERIFY(!s->ShowsPlaceholder());
    s->RegName.clear();
    // Without a binding, a value still replaces the placeholder.
    s->SetValue(QStringLiteral("12"), 1);
    QVERIFY(!s->ShowsPlaceholder()); // a value is shown as it is
    s->SetValue(QString(), -2);
    // Back to no binding and an empty value, with the same -2 as before, the placeholder returns.
    QVERIFY(s->ShowsPlaceholder());

    // The placeholder follows a language switch; a stored page never holds it.
    const auto russian = useLanguage(QStringLiteral("Русский"));
    // The placeholder is reread only when the frame is told that the language was applied.
    m_frame->LanguageApplied();
    QCOMPARE(s->Placeholder(), QStringLiteral("Датчик"));
    const auto english = useLanguage(QStringLiteral("English"));
    m_frame->LanguageApplied();
    QCOMPARE(s->Placeholder(), QStringLiteral("Sensor"));
    // The document is built from the controls as they stand, so any placeholder text would appear
    // among its entries.
    const SchemeDocument doc = m_frame->Document();
    QVERIFY(!doc.pages.empty() && !doc.pages.front().records.empty());
    // The sensor is the only control on the page, so it is the page's last record.
    for (const RecordEntry &e : doc.pages.front().records.back().entries)
        QVERIFY2(e.value.text != s->Placeholder(), qPrintable(e.path));
}

void TestSchemeFrame::clickOnEmptyPageClearsSelection()
{
    QVERIFY(place(SchemeEditing::ToolLabel, QPoint(10, 10)));
    // The point lies outside the label placed at (10, 10), on bare surface.
    QTest::mouseClick(page()->Surface(), Qt::LeftButton, {}, QPoint(300, 300));
    QVERIFY(!m_frame->SelectedControl);
    QVERIFY(!m_frame->cxRTTIInspectorScheme->Object());
    // Clearing the selection is not an edit: the journal keeps only the placement.
    QCOMPARE(m_frame->Journal()->Count(), 1);
    QCOMPARE(page()->Controls().size(), std::size_t(1));
}

void TestSchemeFrame::clicksByMode_data()
{
    // Written to OperatorControlFlag, not to AdminFlag, which init leaves on.
    QTest::addColumn<int>("admin");
    QTest::addColumn<int>("adjuster");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("selected");
    // Run mode: operator control on and adjuster off. A click toggles the switch from 0 to 1,
    // raises the command flag and marks the switch changed.
    QTest::newRow("run mode, off") << 1 << 0 << 0 << 1 << 1 << false;
    QTest::newRow("run mode, on") << 1 << 0 << 1 << 0 << 1 << false;
    // A switch in state -1 ignores the click: no toggle and no command.
    QTest::newRow("run mode, grey") << 1 << 0 << -1 << -1 << 0 << false;
    // In adjuster mode a click selects the switch for editing and sends no command.
    QTest::newRow("adjuster mode") << 1 << 1 << 0 << 0 << 0 << true;
    // Without operator control a click does nothing in either mode, and it does not even select.
    QTest::newRow("no administrator, run") << 0 << 0 << 0 << 0 << 0 << false;
    QTest::newRow("no administrator, adjuster") << 0 << 1 << 0 << 0 << 0 << false;
}

void TestSchemeFrame::clicksByMode()
{
    QFETCH(int, admin);
    QFETCH(int, adjuster);
    QFETCH(int, state);
    QFETCH(int, stateAfter);
    QFETCH(int, flag);
    QFETCH(bool, selected);
    auto *sw = qobject_cast<TZAV_Switch1 *>(place(SchemeEditing::ToolSwitch1, QPoint(20, 20)));
    QVERIFY(sw);
    // Cleared because placing selected the switch; only the click under test may select it again.
    m_frame->SelectedControl = nullptr;
    sw->SetState(state);
    // Reset so that the check below sees only what the click itself changed.
    sw->Changed = false;
    Globals::OperatorControlFlag = quint8(admin);
    Globals::AdjusterSessionFlag = quint8(adjuster);
    Globals::SchemeCommandFlag = 0;
    // The click goes to the switch's button label, the part that takes commands.
    QTest::mouseClick(sw->ButtonLabel, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(sw->State, stateAfter);
    // The command flag is read through load(), as an atomic.
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), flag);
    // The changed mark is set exactly when a command was raised.
    QCOMPARE(sw->Changed, flag == 1);
    QCOMPARE(m_frame->SelectedControl.data() == sw, selected);
}

void TestSchemeFrame::dragResizesFromACorner()
{
    SchemeControl *c = place(SchemeEditing::ToolSensor1, QPoint(50, 50));
    QVERIFY(c);
    // A known size so the corner zone and the drag can be traced: 100 x 60 at (50, 50).
    c->setGeometry(50, 50, 100, 60);
    // Hover 5 px from the right and the bottom edge: the NW-SE corner.
    QTest::mouseMove(c, QPoint(95, 55));
    // The hovered corner is kept on the frame, so the press that follows resizes rather than
    // moves.
    QCOMPARE(m_frame->ResizeCorner, 3);
    QCOMPARE(c->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(95, 55));
    // The travel from (95, 55) to (105, 62) is (+10, +7), sent with the left button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(105, 62), c->mapToGlobal(QPointF(105, 62)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &move);
    // The bottom-right corner grows the size by the travel and keeps the origin: 110 x 67.
    QCOMPARE(c->geometry(), QRect(50, 50, 110, 67));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(105, 62));
    // 2 px from an edge: the arrow, and a drag moves.
    QTest::mouseMove(c, QPoint(108, 30));
    QCOMPARE(m_frame->ResizeCorner, 0);
    QCOMPARE(c->cursor().shape(), Qt::ArrowCursor);
}

void TestSchemeFrame::selectionMarker()
{
    SchemeControl *c = place(SchemeEditing::ToolShape, QPoint(30, 40));
    QVERIFY(c);
    // The blink timer's handler is called directly, so each call is one tick and the test need not
    // wait.
    m_frame->TimerSelectTimer();
    SchemeShape *marker = m_frame->SelectionMarker.data();
    QVERIFY(marker && marker->isVisible());
    // The marker is drawn on the page's surface, beside the controls rather than inside the one it
    // frames.
    QCOMPARE(marker->parentWidget(), page()->Surface());
    // It frames the selection 1 px outside on every side.
    QCOMPARE(marker->geometry(), c->geometry().adjusted(-1, -1, 1, 1));
    const QColor first = marker->PenColor();
    // A second tick gives a different pen colour, so two ticks are enough to see it blink.
    m_frame->TimerSelectTimer();
    QVERIFY(marker->PenColor() != first); // it blinks
    const std::vector<SchemeControl *> controls = page()->Controls();
    // The marker is absent from Controls(), so it is neither saved with the page nor handled as an
    // editable control.
    QVERIFY(std::find(controls.begin(), controls.end(), marker) == controls.end());
    // A picture is inspected but never framed.
    SchemeControl *picture = place(SchemeEditing::ToolImage, QPoint(200, 40));
    // A click on a picture shows it in the inspector but leaves the selection empty, so the next
    // tick hides the marker.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!m_frame->SelectedControl);
    QCOMPARE(m_frame->cxRTTIInspectorScheme->Object(), picture);
    m_frame->TimerSelectTimer();
    QVERIFY(!marker->isVisible());
    // When hidden, the marker is also taken off the surface, leaving no parent.
    QVERIFY(!marker->parentWidget());
}

void TestSchemeFrame::leavingAdminDropsTheTool()
{
    // The label tool is armed; its button is checked and the current tool is set.
    m_frame->PaletteButton(SchemeEditing::ToolLabel)->click();
    Globals::AdjusterSessionFlag = 0; // leaving adjuster mode keeps it
    QCOMPARE(m_frame->CurrentTool, int(SchemeEditing::ToolLabel));
    // Leaving administrator mode goes through DropTool, which releases the button and clears the
    // tool.
    m_frame->DropTool(); // leaving administrator mode drops it
    QCOMPARE(m_frame->CurrentTool, -1);
    QVERIFY(!m_frame->PaletteButton(SchemeEditing::ToolLabel)->isChecked());
    // With no tool armed, this click on bare surface places nothing.
    QTest::mouseClick(page()->Surface(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(page()->Controls().empty());
}

// ------------------------------------------------------------- undo

void TestSchemeFrame::undoScripts()
{
    // Three labels give three journal entries; the first caption is changed in a way that adds no
    // entry.
    SchemeControl *first = place(SchemeEditing::ToolLabel, QPoint(10, 10));
    QVERIFY(first);
    first->setProperty("Caption", QStringLiteral("первая"));
    QVERIFY(place(SchemeEditing::ToolLabel, QPoint(10, 50)));
    QVERIFY(place(SchemeEditing::ToolLabel, QPoint(10, 90)));
    m_frame->Undo();
    // The second and third placements are undone, leaving only the first.
    m_frame->Undo();
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    // A new edit after undoing drops the undone entries.
    SchemeControl *fourth = place(SchemeEditing::ToolLabel, QPoint(10, 130));
    QVERIFY(fourth);
    // With nothing ahead in the journal, Redo does nothing: the first label and the fourth remain.
    m_frame->Redo(); // the undone ones are gone for good
    QCOMPARE(page()->Controls().size(), std::size_t(2));
    m_frame->Undo();
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    // Undoing the fourth leaves the first label, as the same object.
    QCOMPARE(page()->Controls().front(), first);
    m_frame->Undo();
    QVERIFY(page()->Controls().empty());
    // Redo brings the first back as it was placed (caption "Label"), where it was put.
    m_frame->Redo();
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    QCOMPARE(page()->Controls().front()->geometry(), QRect(10, 10, 100, 30));
    QCOMPARE(page()->Controls().front()->property("Caption").toString(), QStringLiteral("Label"));
}

void TestSchemeFrame::deleteUndoRedo()
{
    SchemeControl *c = place(SchemeEditing::ToolSensor1, QPoint(30, 30));
    QVERIFY(c);
    // Moved after placement and before deletion, so the restore below shows which state the delete
    // recorded.
    c->move(70, 80);
    m_frame->DeleteWidget(c);
    QVERIFY(page()->Controls().empty());
    // The delete recorded the control as it was at that moment, so Undo brings it back at (70,
    // 80), not at (30, 30).
    m_frame->Undo(); // back as it was deleted
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    QCOMPARE(page()->Controls().front()->pos(), QPoint(70, 80));
    m_frame->Redo(); // gone again
    QVERIFY(page()->Controls().empty());
    m_frame->Undo();
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    // The next undo reverses the placement itself, removing the recreated control.
    m_frame->Undo(); // the add of the re-created control
    QVERIFY(page()->Controls().empty());
    m_frame->Redo();
    // Redo replays the add and then the delete, in that order.
    m_frame->Redo();
    QVERIFY(page()->Controls().empty());
    // Two entries, the placement and the deletion, and the position stands after both.
    QCOMPARE(m_frame->Journal()->Pos(), 2);
}

void TestSchemeFrame::fullJournalDropsItsOldest()
{
    // 105 squares at x = 0, 3, 6 ... 312, each adding one entry while the journal holds at most
    // Capacity.
    for (int i = 0; i < 105; ++i)
        QVERIFY(place(SchemeEditing::ToolShape, QPoint(i * 3, 10)));
    // The count stops at the capacity instead of growing with each placement.
    QCOMPARE(m_frame->Journal()->Count(), SchemeJournal::Capacity);
    // Every undo acts on a control that is there, the last placed first.
    for (int i = 0; i < SchemeJournal::Capacity; ++i)
        m_frame->Undo();
    // Five controls remain after Capacity undos, so the capacity is 105 - 5 = 100 and the five
    // oldest entries were dropped.
    QCOMPARE(page()->Controls().size(), std::size_t(5));
    // The survivors are the squares of i = 0 to 4, so the last one sits at 4 x 3 = 12.
    QCOMPARE(page()->Controls().back()->x(), 12);
    m_frame->Undo(); // nothing left to undo
    // With the journal used up, a further Undo leaves the page as it is.
    QCOMPARE(page()->Controls().size(), std::size_t(5));
    // The journal is kept in a file under the settings folder, and ResetUndo removes that file.
    QVERIFY(QFile::exists(SchemeJournal::JournalFile(Globals::SettingsDir)));
    m_frame->ResetUndo();
    QVERIFY(!QFile::exists(SchemeJournal::JournalFile(Globals::SettingsDir)));
}

void TestSchemeFrame::duplicateIsUnbound()
{
    auto *ch = qobject_cast<TZAV_Channel1 *>(place(SchemeEditing::ToolChannel1, QPoint(20, 20)));
    QVERIFY(ch);
    ch->DomName = QStringLiteral("Демо");
    ch->DevName = QStringLiteral("Демо 2");
    ch->ChnName = QStringLiteral("Давление");
    // Binding is resolved from the three names; the channel pointer being set shows that the names
    // exist in the demo network.
    m_frame->RebindWidget(ch);
    QVERIFY(ch->Channel);
    // The copy lands 20 px right and down from the original at (20, 20).
    auto *copy = qobject_cast<TZAV_Channel1 *>(m_frame->DuplicateWidget(ch));
    QVERIFY(copy);
    QCOMPARE(copy->pos(), QPoint(40, 40));
    QCOMPARE(copy->DevName, QStringLiteral("Демо 2"));
    QCOMPARE(copy->ChnName, QStringLiteral("Давление"));
    // The copy keeps the binding names but none of the resolved pointers, so it stays unbound
    // until rebound.
    QVERIFY(!copy->Channel && !copy->Device && !copy->Domain);
    // Duplication leaves a scratch file under the settings folder.
    QVERIFY(QFile::exists(SchemeJournal::ScratchFile(Globals::SettingsDir)));
    // The duplication is one journal entry; undoing it removes the copy and leaves the original.
    m_frame->Undo(); // the copy goes
    QCOMPARE(page()->Controls().size(), std::size_t(1));
}

void TestSchemeFrame::keysOnlyInAdjusterMode()
{
    SchemeControl *c = place(SchemeEditing::ToolLabel, QPoint(10, 10));
    QVERIFY(c);
    QCOMPARE(m_frame->SelectedControl.data(), c);
    Globals::AdjusterSessionFlag = 0;
    // By the comments below, 130 deletes the selection and 128 undoes; with the adjuster session
    // off, both are ignored.
    m_frame->HotKey(130);
    m_frame->HotKey(128);
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    Globals::AdjusterSessionFlag = 1;
    // A frame that reports itself hidden ignores keys even in adjuster mode.
    m_frame->IsShown = [] { return false; };
    m_frame->HotKey(128);
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    m_frame->IsShown = [] { return true; };
    // Shown and in adjuster mode, the key deletes the selected label.
    m_frame->HotKey(130); // delete the selected
    QVERIFY(page()->Controls().empty());
    m_frame->HotKey(128); // undo
    QCOMPARE(page()->Controls().size(), std::size_t(1));
    // The deletion also cleared the selection, so the delete key has nothing to act on.
    m_frame->HotKey(130); // nothing selected: nothing
    QCOMPARE(page()->Controls().size(), std::size_t(1));
}

// ------------------------------------------------------------- menu

void TestSchemeFrame::figureMenu()
{
    SchemeControl *shape = place(SchemeEditing::ToolShape, QPoint(10, 10));
    QVERIFY(shape);
    Globals::AdjusterSessionFlag = 0;
    // Outside adjuster mode the popup refuses and leaves the menu empty, so it shows nothing.
    QVERIFY(!m_frame->pmPopup(shape)); // outside adjuster mode: unchanged
    QVERIFY(m_frame->pm->actions().isEmpty());
    Globals::AdjusterSessionFlag = 1;
    QVERIFY(m_frame->pmPopup(shape));
    // A figure's menu has no binding entries: remove, duplicate, a separator, then the two
    // ordering entries.
    QCOMPARE(actionTexts(m_frame->pm), (QStringList{"Удалить", "Дублировать", "-", "На передний план", "На задний план"}));
    // The menu model lists its items in the menu's order, separators included, so index 2 is the
    // separator and is not checked.
    const auto &items = m_frame->MenuModel().items;
    QCOMPARE(items.size(), std::size_t(5));
    QCOMPARE(items[0].code, int(SchemeMenu::Remove));
    QCOMPARE(items[1].code, int(SchemeMenu::Duplicate));
    QCOMPARE(items[3].code, int(SchemeMenu::BringToFront));
    QCOMPARE(items[4].code, int(SchemeMenu::SendToBack));
    // Both entries are taken from the same menu; the duplicate adds a second control.
    actionNamed(m_frame->pm, QStringLiteral("Дублировать"))->trigger();
    QCOMPARE(page()->Controls().size(), std::size_t(2));
    // Remove acts on the control the menu was opened for, leaving one control.
    actionNamed(m_frame->pm, QStringLiteral("Удалить"))->trigger();
    QCOMPARE(page()->Controls().size(), std::size_t(1));
}

void TestSchemeFrame::widgetMenuAndBinding()
{
    auto *sensor = qobject_cast<TZAV_Sensor1 *>(place(SchemeEditing::ToolSensor1, QPoint(10, 10)));
    QVERIFY(sensor);
    // Adjuster mode from init lets the popup open.
    QVERIFY(m_frame->pmPopup(sensor));
    QStringList top = actionTexts(m_frame->pm);
    // A widget's menu puts "Отсоединить" first and ends its own entries with a separator, followed
    // by one entry per domain.
    QCOMPARE(top.mid(0, 7), (QStringList{"Отсоединить", "Удалить", "Дублировать", "-", "На передний план",
                                         "На задний план", "-"}));
    // The demo network has one domain, so exactly one domain entry follows.
    QCOMPARE(top.mid(7), QStringList{QStringLiteral("Демо")});
    // Демо → Демо 2 (1000) → the sensor entries of the shipped list.
    QMenu *domain = actionNamed(m_frame->pm, QStringLiteral("Демо"))->menu();
    QVERIFY(domain);
    // Device entries show the short name followed by a number in brackets.
    QMenu *device = actionNamed(domain, QStringLiteral("Демо 2 (1000)"))->menu();
    QVERIFY(device);
    QCOMPARE(actionTexts(device), (QStringList{"Температура (100)", "Давление (110)", "Влажность (120)",
                                               "Коэффициент давления (111)"}));
    // Codes count entries over domains, devices and sections.
    const auto &points = m_frame->MenuModel().points;
    // Four sensor entries for each of the three demo devices: 12 points.
    QCOMPARE(points.size(), std::size_t(4 * 3));
    // Points run device by device: entries 0 to 3 belong to the first device, so index 5 is "Демо
    // 2" at register index 1, its second entry.
    QCOMPARE(points[5].Device->NAME_SHORT, QStringLiteral("Демо 2"));
    QCOMPARE(points[5].RegIndex, 1);

    // Choosing an entry binds the sensor at once: names, register id and pointers.
    actionNamed(device, QStringLiteral("Давление (110)"))->trigger();
    QCOMPARE(sensor->DomName, QStringLiteral("Демо"));
    QCOMPARE(sensor->DevName, QStringLiteral("Демо 2"));
    QCOMPARE(sensor->RegName, QStringLiteral("Давление"));
    QCOMPARE(sensor->RegID, 110);
    QVERIFY(sensor->Reg);
    // The register is bound to the same device object that the sensor holds.
    QCOMPARE(sensor->Reg->BoundDevice, sensor->Device);
    // A bound widget's hint lists its domain, device, name and register, one per line.
    QCOMPARE(sensor->Hint(), QStringLiteral(" Домен: Демо \n Прибор: Демо 2 \n Имя: Давление \n Регистр: 110"));

    // Opened again: domain, device and entry checked.
    QVERIFY(m_frame->pmPopup(sensor));
    QAction *d = actionNamed(m_frame->pm, QStringLiteral("Демо"));
    QVERIFY(d->isChecked());
    QAction *v = actionNamed(d->menu(), QStringLiteral("Демо 2 (1000)"));
    QVERIFY(v->isChecked());
    QVERIFY(!actionNamed(d->menu(), QStringLiteral("Демо 1 (1000)"))->isChecked());
    QVERIFY(actionNamed(v->menu(), QStringLiteral("Давление (110)"))->isChecked());
    QVERIFY(!actionNamed(v->menu(), QStringLiteral("Температура (100)"))->isChecked());

    // Disconnect.
    actionNamed(m_frame->pm, QStringLiteral("Отсоединить"))->trigger();
    QVERIFY(!sensor->Reg && !sensor->Device);
    QVERIFY(sensor->RegName.isEmpty());
    QCOMPARE(sensor->RegID, -1);
    QCOMPARE(sensor->Hint(), QStringLiteral("Не подключен датчик!"));

    // A channel widget lists the device's channels.
    auto *ch = qobject_cast<TZAV_Channel1 *>(place(SchemeEditing::ToolChannel1, QPoint(10, 200)));
    QVERIFY(m_frame->pmPopup(ch));
    QMenu *chDevice = actionNamed(actionNamed(m_frame->pm, QStringLiteral("Демо"))->menu(),
                                  QStringLiteral("Демо 3 (1000)"))->menu();
    QVERIFY(chDevice);
    QVERIFY(!chDevice->actions().isEmpty());
    // The first channel listed under "Демо 3" is taken, whatever its name.
    chDevice->actions().first()->trigger();
    QVERIFY(ch->Channel);
    QCOMPARE(ch->DevName, QStringLiteral("Демо 3"));
    // The device's database id is stored with the names.
    QCOMPARE(ch->DBID_DEV, 3);
    // Only the start of the hint is fixed, because the channel name depends on the demo data.
    QVERIFY(ch->Hint().startsWith(QStringLiteral(" Домен: Демо \n Прибор: Демо 3 \n Канал: ")));
}

// ------------------------------------------------------------- inspector

void TestSchemeFrame::inspectorWhitelistAndClearing()
{
    SchemeControl *label = place(SchemeEditing::ToolLabel, QPoint(10, 10));
    QVERIFY(label);
    SchemeInspector *inspector = m_frame->cxRTTIInspectorScheme;
    // The inspector lists only the paths that the class's whitelist accepts; the loop checks every
    // shown path against it.
    const QStringList paths = inspector->Paths();
    QVERIFY(paths.contains(QStringLiteral("Caption")));
    QVERIFY(paths.contains(QStringLiteral("Font.Height")));
    for (const QString &p : paths)
        QVERIFY2(SchemeClasses::InspectorAccepts(QStringLiteral("TRzLabel"), p), qPrintable(p));
    // An edit acts at once and is not journalled.
    QWidget *captionRow = inspector->Editor(QStringLiteral("Caption"));
    QVERIFY(captionRow);
    // The caption row's editor holds a line edit, which takes the typed keys.
    auto *caption = captionRow->findChild<QLineEdit *>();
    QVERIFY(caption);
    caption->setFocus();
    // The key is typed after the existing text, so "Label" becomes "Label!".
    QTest::keyClicks(caption, QStringLiteral("!"));
    // The property changes as the key is typed, with no confirm step.
    QCOMPARE(label->property("Caption").toString(), QStringLiteral("Label!"));
    // Inspector edits are not journalled: still only the placement.
    QCOMPARE(m_frame->Journal()->Count(), 1);
    QVERIFY(paths.contains(QStringLiteral("Font.Color")));
    // A channel widget: its colours and panel, never its binding.
    SchemeControl *channel = place(SchemeEditing::ToolChannel1, QPoint(10, 100));
    const QStringList channelPaths = inspector->Paths();
    QVERIFY(channelPaths.contains(QStringLiteral("ValueBackColorAccident")));
    QVERIFY(channelPaths.contains(QStringLiteral("BorderWidth")));
    // Binding names and ids never appear, so the inspector cannot change a binding.
    QVERIFY(!channelPaths.contains(QStringLiteral("DomName")));
    QVERIFY(!channelPaths.contains(QStringLiteral("DBID_CHN")));
    // A picture can be loaded through it.
    place(SchemeEditing::ToolImage, QPoint(10, 200));
    // A picture offers its data path, edited through a push button rather than a text field.
    QVERIFY(inspector->Paths().contains(QStringLiteral("Picture.Data")));
    QVERIFY(qobject_cast<QPushButton *>(inspector->Editor(QStringLiteral("Picture.Data"))));
    // A click on an existing widget in adjuster mode brings it back into the inspector.
    QTest::mouseClick(channel, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(inspector->Object(), channel);
    inspector->SetObject(label);
    // The inspector notices the inspected object's destruction and drops it, clearing every row.
    delete label; // the inspector lets go
    QVERIFY(!inspector->Object());
    QCOMPARE(inspector->rowCount(), 0);
}

void TestSchemeFrame::inspectorShowsValuesWhole_data()
{
    QTest::addColumn<int>("tool");
    // One row per palette tool, named after the class each tool makes.
    for (int tool : {SchemeEditing::ToolImage, SchemeEditing::ToolShape, SchemeEditing::ToolLabel,
                     SchemeEditing::ToolChannel1, SchemeEditing::ToolSensor1, SchemeEditing::ToolSwitch1,
                     SchemeEditing::ToolSwitch2, SchemeEditing::ToolLed1, SchemeEditing::ToolLed2,
                     SchemeEditing::ToolLed3, SchemeEditing::ToolFan1, SchemeEditing::ToolSlider1})
        QTest::newRow(qPrintable(SchemeEditing::ClassOfTool(tool))) << tool;
}

// At the palette's own width every name and every value the inspector lists
// shows whole: names in their column, editors at least as wide as they ask,
// no sideways scrolling.
void TestSchemeFrame::inspectorShowsValuesWhole()
{
    QFETCH(int, tool);
    // A fixed frame size with the palette shown, so the inspector gets the palette's own width.
    m_frame->resize(1024, 700);
    m_frame->Panel_SchemePalette->show();
    m_frame->Splitter_SchemePalette->show();
    SchemeControl *c = place(tool, QPoint(10, 10));
    QVERIFY(c);
    SchemeInspector *inspector = m_frame->cxRTTIInspectorScheme;
    QCOMPARE(inspector->Object(), c);
    QVERIFY(inspector->rowCount() > 0);
    // Layout is settled by pending events before any width is measured.
    QApplication::processEvents();
    // A maximum of 0 means the grid never scrolls sideways.
    QCOMPARE(inspector->horizontalScrollBar()->maximum(), 0);
    const int nameWidth = inspector->columnWidth(0);
    for (int r = 0; r < inspector->rowCount(); ++r) {
        const QString name = inspector->item(r, 0)->text();
        // Each name must fit strictly inside the name column.
        QVERIFY2(inspector->fontMetrics().horizontalAdvance(name) < nameWidth, qPrintable(name));
        QWidget *e = inspector->cellWidget(r, 1);
        QVERIFY(e);
        // Text fields are left out, because long text may scroll inside its own edit.
        if (qobject_cast<QLineEdit *>(e) || e->findChild<QLineEdit *>())
            continue; // a text scrolls in its edit
        // Other editors get at least the width they ask for, and the message gives the name and
        // both widths.
        QVERIFY2(e->width() >= e->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(name).arg(e->width()).arg(e->sizeHint().width())));
        // The editor's right edge must fall inside the visible part of the viewport.
        QVERIFY2(e->geometry().right() < inspector->viewport()->width() + inspector->horizontalScrollBar()->value(),
                 qPrintable(name));
    }
}

void TestSchemeFrame::inspectorSetsShowTheirNames()
{
    SchemeControl *label = place(SchemeEditing::ToolLabel, QPoint(10, 10));
    QVERIFY(label);
    // 1 is bold and 2 is italic, as the line says; the check below shows that 4 is underline.
    label->setProperty("Font_Style", 1 | 2); // bold, italic
    SchemeInspector *inspector = m_frame->cxRTTIInspectorScheme;
    // Setting null and then the label again rebuilds the rows, so they show the style just set.
    inspector->SetObject(nullptr);
    inspector->SetObject(label);
    auto *text = qobject_cast<QLabel *>(inspector->Editor(QStringLiteral("Font.Style")));
    QVERIFY(text);
    // A set is shown as its member names in brackets, separated by commas.
    QCOMPARE(text->text(), QStringLiteral("[fsBold,fsItalic]"));
    // Each name is switched in its own row; the set's text follows.
    auto *underline = qobject_cast<QCheckBox *>(inspector->Editor(QStringLiteral("Font.Style.fsUnderline")));
    auto *bold = qobject_cast<QCheckBox *>(inspector->Editor(QStringLiteral("Font.Style.fsBold")));
    QVERIFY(underline && bold);
    QVERIFY(bold->isChecked());
    QVERIFY(!underline->isChecked());
    underline->click();
    bold->click();
    // From 1 | 2 = 3, underline adds 4 to make 7 and removing bold leaves 6, which is italic and
    // underline.
    QCOMPARE(label->property("Font_Style").toInt(), 2 | 4);
    // The set's text row follows the member rows as they change.
    QCOMPARE(text->text(), QStringLiteral("[fsItalic,fsUnderline]"));
    // The names' rows are no properties of their own.
    QVERIFY(inspector->Paths().contains(QStringLiteral("Font.Style")));
    QVERIFY(!inspector->Paths().contains(QStringLiteral("Font.Style.fsBold")));
    // An empty set shows as "[]".
    QCOMPARE(SchemeInspector::SetText(*SchemeClasses::Find(QStringLiteral("TRzLabel"))->find(QStringLiteral("Font.Style")), 0),
             QStringLiteral("[]"));
}

void TestSchemeFrame::inspectorCheckBoxKeepsTheGridInPlace()
{
    // Narrowed by its splitter the grid scrolls sideways; a click on a check
    // box, its own or a set's name, leaves it where the operator put it.
    m_frame->Panel_SchemePalette->show();
    m_frame->Splitter_SchemePalette->show();
    SchemeControl *channel = place(SchemeEditing::ToolChannel1, QPoint(10, 10));
    QVERIFY(channel);
    SchemeInspector *inspector = m_frame->cxRTTIInspectorScheme;
    QScrollBar *sideways = inspector->horizontalScrollBar();
    int clicks = 0;
    // Narrows the panel from 150 to 300 px in 10 px steps and skips the widths at which the grid
    // does not scroll sideways.
    for (int width = 150; width <= 300; width += 10) {
        m_frame->Panel_SchemePalette->setFixedWidth(width);
        QApplication::processEvents();
        if (sideways->maximum() == 0)
            continue;
        // One check box for a plain property and one for a member of a set, so both kinds of row
        // are covered.
        for (const char *path : {"CaptionShow", "BorderSides.sdTop"}) {
            auto *box = qobject_cast<QCheckBox *>(inspector->Editor(QLatin1String(path)));
            QVERIFY(box);
            for (int r = 0; r < inspector->rowCount(); ++r)
                if (inspector->cellWidget(r, 1) == box)
                    inspector->scrollToItem(inspector->item(r, 0), QAbstractItemView::PositionAtTop);
            sideways->setValue(0);
            // Moving the current cell away means the click also changes the current cell, which is
            // when a grid would scroll sideways to it.
            inspector->setCurrentCell(0, 0);
            // A box that is still out of view at this width is skipped rather than clicked blind.
            if (box->visibleRegion().isEmpty())
                continue;
            const bool was = box->isChecked();
            // The click lands 5 px in, on the box itself.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QCOMPARE(box->isChecked(), !was);
            // The message names the path and the width at which the grid moved.
            QVERIFY2(sideways->value() == 0, qPrintable(QStringLiteral("%1 at %2 px").arg(path).arg(width)));
            ++clicks;
        }
    }
    // At least one width must have scrolled with a box in view, or nothing was checked.
    QVERIFY(clicks > 0);
}

void TestSchemeFrame::pictureOutlinedWhileEditing()
{
    // The palette is shown for exactly the adjuster mode.
    m_frame->Panel_SchemePalette->show();
    // Shown before placing, so the picture is made in editing mode.
    auto *picture = qobject_cast<TImage *>(place(SchemeEditing::ToolImage, QPoint(10, 10)));
    QVERIFY(picture);
    QVERIFY(picture->EditFrame());
    // An outline is present when some pixel of the left column differs from the centre pixel of
    // the empty picture.
    auto outlined = [picture] {
        const QImage shot = picture->grab().toImage();
        const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(0, y) != middle)
                return true;
        return false;
    };
    QVERIFY(outlined());
    // Hiding the palette leaves editing mode and takes the outline away.
    m_frame->Panel_SchemePalette->hide();
    QVERIFY(!picture->EditFrame());
    QVERIFY(!outlined());
    // Pictures made while the scheme runs (a load) start without it, and get
    // it on the way into editing.
    auto *loaded = qobject_cast<TImage *>(m_frame->MakeControl(page(), QStringLiteral("TImage")));
    QVERIFY(loaded && !loaded->EditFrame());
    // Showing the palette gives the outline to every picture, including the one made during the
    // load.
    m_frame->Panel_SchemePalette->show();
    QVERIFY(loaded->EditFrame() && picture->EditFrame());
}

// ------------------------------------------------------------- files

void TestSchemeFrame::saveLoadRoundTrip()
{
    QVERIFY(place(SchemeEditing::ToolLabel, QPoint(10, 10)));
    auto *sensor = qobject_cast<TZAV_Sensor1 *>(place(SchemeEditing::ToolSensor1, QPoint(150, 40)));
    QVERIFY(sensor);
    // Names without a resolved register: the rebind below must find them by name.
    sensor->DomName = QStringLiteral("Демо");
    sensor->DevName = QStringLiteral("Демо 1");
    sensor->RegName = QStringLiteral("Давление");
    sensor->RegID = 110;
    m_frame->Button_SchemeTabAddClick();
    m_frame->LEdit_NameTabSheet->setText(QStringLiteral("Насосы"));
    QVERIFY(place(SchemeEditing::ToolFan1, QPoint(30, 30)));
    m_frame->RzPageControl_Scheme->setCurrentIndex(0);
    // Rebinding resolves the sensor and fills in the hints, so the snapshot includes them.
    m_frame->RebindAll(); // the hints are saved too
    QVERIFY(sensor->Reg);
    // The snapshot is taken after rebinding, with page 0 active.
    const SchemeDocument before = m_frame->Document();

    const QString path = Globals::SchemeDir + QStringLiteral("plant.ini");
    m_frame->AskSavePath = [path] { return path; };
    // The save writes the index and one folder named after it, holding one file per page counted
    // from 0, so the second page is Page1.sch.
    m_frame->Button_SchemeSaveClick();
    QVERIFY(QFile::exists(path));
    QVERIFY(QFile::exists(Globals::SchemeDir + QStringLiteral("plant/Page1.sch")));

    // All pages are removed so the load starts from nothing.
    m_frame->ClearPages();
    QCOMPARE(m_frame->PageCount(), 0);
    m_frame->AskLoadPath = [path] { return path; };
    m_frame->Button_SchemeLoadClick();
    QCOMPARE(m_frame->PageCount(), 2);
    QCOMPARE(m_frame->RzPageControl_Scheme->tabText(1), QStringLiteral("Насосы"));
    const SchemeDocument after = m_frame->Document();
    // The active page is stored and restored as well.
    QCOMPARE(after.activeIndex, before.activeIndex);
    QCOMPARE(after.pages.size(), before.pages.size());
    for (std::size_t p = 0; p < before.pages.size(); ++p) {
        QCOMPARE(after.pages[p].name, before.pages[p].name);
        QCOMPARE(after.pages[p].records.size(), before.pages[p].records.size());
        // Records are compared in order and entry by entry; entries that the loaded record has
        // beyond the snapshot's are not compared.
        for (std::size_t r = 0; r < before.pages[p].records.size(); ++r) {
            const ComponentRecord &a = after.pages[p].records[r], &b = before.pages[p].records[r];
            QCOMPARE(a.className, b.className);
            for (std::size_t e = 0; e < b.entries.size(); ++e) {
                // A loaded fan paints its panel in PanelBackColor, which a
                // placed one keeps unapplied until it is set.
                if (b.className == QLatin1String("TZAV_Fan1") && b.entries[e].path == QLatin1String("Color"))
                    continue;
                QVERIFY2(e < a.entries.size() && a.entries[e] == b.entries[e],
                         qPrintable(b.className + QLatin1Char(' ') + b.entries[e].path));
            }
        }
    }
    // The label was placed first, so the sensor is the second control on page 0.
    auto *loaded = qobject_cast<TZAV_Sensor1 *>(m_frame->Page(0)->Controls().at(1));
    QVERIFY(loaded);
    // The load found the register again from the stored names, not from a pointer.
    QVERIFY(loaded->Reg); // rebound by name
    QCOMPARE(loaded->Device->NAME_SHORT, QStringLiteral("Демо 1"));
}

namespace {

// Reads a whole file; a file that cannot be opened reads as an empty array.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The entries in which two page files differ, record by record.
QString pageDifferences(const QByteArray &a, const QByteArray &b)
{
    // Pages are parsed with the same reader the program uses, so unreadable records simply do not
    // appear.
    const auto ra = SchemeFiles::ReadPage(a).records, rb = SchemeFiles::ReadPage(b).records;
    QStringList out;
    if (ra.size() != rb.size())
        out << QStringLiteral("%1 records against %2").arg(ra.size()).arg(rb.size());
    for (std::size_t r = 0; r < std::min(ra.size(), rb.size()); ++r) {
        auto paths = [](const ComponentRecord &rec) {
            QStringList p;
            for (const RecordEntry &e : rec.entries)
                p << e.path + QLatin1Char('=') + QString::fromLatin1(ComponentRecord{QString(), QString(), {e}}.Write().toHex());
            return p;
        };
        const QStringList pa = paths(ra[r]), pb = paths(rb[r]);
        // Matching ignores order within a record: an entry counts as present anywhere in the other
        // record.
        for (const QString &e : pa)
            if (!pb.contains(e))
                out << ra[r].className + QLatin1Char(' ') + e.section(QLatin1Char('='), 0, 0);
    }
    return out.join(QStringLiteral(", "));
}

// A record's bytes with every integer in a 16- or 32-bit tag and every text
// in UTF-16, as another writer may have stored them: not what the rules
// here would write.
QByteArray wideRecord(const ComponentRecord &r)
{
    // Encodes with the writer's own name rules and only the chosen tags overridden, so the page
    // still reads back.
    QByteArray b;
    RecordWriter w(b);
    w.writeShortName(r.className);
    w.writeShortName(r.name);
    for (const RecordEntry &e : r.entries) {
        w.writeShortName(e.path);
        char le[4];
        // Integers from -32768 to 32767 take the 2-byte tag even when a narrower one would do, and
        // larger ones take the 4-byte tag.
        if (e.value.isInteger() && e.value.integer >= -32768 && e.value.integer <= 32767) {
            b.append(char(ValueTag::Int16));
            qToLittleEndian<qint16>(qint16(e.value.integer), le);
            b.append(le, 2);
        } else if (e.value.isInteger()) {
            b.append(char(ValueTag::Int32));
            qToLittleEndian<qint32>(qint32(e.value.integer), le);
            b.append(le, 4);
        } else if (e.value.isText()) {
            // Length in UTF-16 units, written as 4 bytes little-endian, followed by each unit as 2
            // bytes little-endian.
            b.append(char(ValueTag::WString));
            // QString size counts UTF-16 units, the same units the loop below writes, so length
            // and data agree.
            qToLittleEndian<quint32>(quint32(e.value.text.size()), le);
            b.append(le, 4);
            for (QChar c : e.value.text) {
                qToLittleEndian<quint16>(c.unicode(), le);
                b.append(le, 2);
            }
        } else {
            // Every other kind of value is written just as the program writes it.
            w.writeValue(e.value);
        }
    }
    // The record closes with two zero bytes; callers concatenate records into one page.
    w.writeByte(0);
    w.writeByte(0);
    return b;
}

// The message boxes opened while it lives, each closed as it opens.
class BoxWatch
{
public:
    BoxWatch()
    {
        // Every 10 ms the active modal widget is checked; a message box has its text recorded and
        // is rejected, so the exec that opened it returns and the test goes on.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Ticks come from the event loop that a modal box runs, so a box opened in the middle
            // of a call is still caught.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->reject();
            }
        });
        // The timer stops when the watch is destroyed, since it is a member.
        m_timer.start(10);
    }
    // Texts in the order the boxes opened.
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

// Every class placed, a few values changed: saved, loaded and saved again,
// the page files are the same bytes, and loaded again the page looks the
// same.
void TestSchemeFrame::saveLoadSaveKeepsBytesAndLook()
{
    // All twelve classes, figures first, so the first control is the picture.
    const QList<int> tools = SchemeEditing::FigureTools() + SchemeEditing::WidgetTools();
    QCOMPARE(tools.size(), 12);
    // Four per row, 200 px apart, in rows 160 px apart; for example i = 5 lands at (220, 180).
    for (int i = 0; i < tools.size(); ++i)
        QVERIFY2(place(tools[i], QPoint(20 + (i % 4) * 200, 20 + (i / 4) * 160)),
                 qPrintable(SchemeEditing::ClassOfTool(tools[i])));
    // A small solid picture whose pixels can be compared exactly after the round trip.
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    for (SchemeControl *c : page()->Controls()) {
        const QString cls = QString::fromLatin1(c->metaObject()->className());
        if (cls == QLatin1String("TImage"))
            c->setProperty("Picture_Data", picture);
        if (cls == QLatin1String("TRzLabel"))
            c->setProperty("Caption", QStringLiteral("Насос 1"));
    }
    // A second, empty page, so the files of two pages are compared.
    m_frame->Button_SchemeTabAddClick();
    m_frame->RzPageControl_Scheme->setCurrentIndex(0);
    // Unbound as a loaded page is: the display state they show is stored.
    m_frame->RebindAll();

    const QString first = Globals::SchemeDir + QStringLiteral("look.ini");
    QString error;
    // Fails with the writer's own error text.
    QVERIFY2(m_frame->SaveScheme(first, &error), qPrintable(error));
    // A placed fan's panel colour and a slider's empty caption are at their
    // declared defaults: left out, so a reload neither paints the panel
    // black nor clears the caption the slider shows.
    const SchemeDocument written = m_frame->Document();
    for (const ComponentRecord &r : written.pages[0].records) {
        if (r.className == QLatin1String("TZAV_Fan1"))
            QVERIFY(!r.find(QStringLiteral("PanelBackColor")));
        if (r.className == QLatin1String("TZAV_Slider1"))
            QVERIFY(!r.find(QStringLiteral("CaptionText")));
    }

    // Loads, makes page 0 active, lets pending events run for a moment so paint is current, and
    // grabs the surface.
    auto loadAndGrab = [this](const QString &path) {
        m_frame->LoadAndRebind(path);
        m_frame->RzPageControl_Scheme->setCurrentIndex(0);
        QTest::qWait(1);
        return page()->Surface()->grab().toImage();
    };
    const QImage once = loadAndGrab(first);
    QCOMPARE(m_frame->PageCount(), 2);
    QCOMPARE(int(page()->Controls().size()), tools.size());
    // The picture survives in its pixels once converted back to the format it was made in.
    QCOMPARE(page()->Controls().front()->property("Picture_Data").value<QImage>().convertToFormat(QImage::Format_RGB32),
             picture);

    // A load followed by a save writes every record as it was read.
    const QString second = Globals::SchemeDir + QStringLiteral("again.ini");
    // The second save follows a load, so every record is written as it was read.
    QVERIFY2(m_frame->SaveScheme(second, &error), qPrintable(error));
    const QImage twice = loadAndGrab(second);
    const QString third = Globals::SchemeDir + QStringLiteral("third.ini");
    QVERIFY2(m_frame->SaveScheme(third, &error), qPrintable(error));
    // Pages saved after the second and after the third load are the same bytes.
    for (const char *f : {"Page0.sch", "Page1.sch"}) {
        const QByteArray a = fileBytes(Globals::SchemeDir + QStringLiteral("third/") + QLatin1String(f));
        const QByteArray b = fileBytes(Globals::SchemeDir + QStringLiteral("again/") + QLatin1String(f));
        QVERIFY2(a == b, qPrintable(pageDifferences(a, b)));
    }
    // The index files are equal although their page folders differ, so an index holds nothing tied
    // to its own file name.
    QCOMPARE(fileBytes(third), fileBytes(first));
    // The pages of the first save, made from placed controls, equal those written after a load.
    for (const char *f : {"Page0.sch", "Page1.sch"}) {
        const QByteArray a = fileBytes(Globals::SchemeDir + QStringLiteral("again/") + QLatin1String(f));
        const QByteArray b = fileBytes(Globals::SchemeDir + QStringLiteral("look/") + QLatin1String(f));
        QVERIFY2(a == b, qPrintable(pageDifferences(a, b)));
    }
    QVERIFY(!once.isNull());
    // The second load paints exactly as the first did.
    QVERIFY2(twice == once, "the page looks different after a second save and load");
}

// A page holding a picture the program cannot show (over its picture limit,
// or damaged): the load names it, and the page's Save keeps it, byte for byte
// when nothing was edited, and as it was read beside an edit.
void TestSchemeFrame::unreadablePictureSurvivesASave_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("limitMb"); // the picture limit while it is loaded; 0: the program's own
    QTest::addColumn<QString>("edit");

    QImage big(600, 600, QImage::Format_RGB32);
    big.fill(QColor(200, 60, 20));
    // A 600 x 600 RGB32 picture takes 600 x 600 x 4 = 1 440 000 bytes decoded.
    const QByteArray png = RecordMapper::PicturePayload(big);
    QByteArray damaged = png;
    // 64 bytes are cut from the middle of the encoded data, so the decoder fails on it.
    damaged.remove(damaged.size() / 2, 64);
    // Decoded it takes 1.4 MB: past a limit of 1 MB as a 20 000 x 20 000
    // picture is past the program's 128 MB.
    QTest::newRow("over the limit, no edit") << png << 1 << "none";
    QTest::newRow("over the limit, the picture moved") << png << 1 << "move";
    QTest::newRow("damaged, no edit") << damaged << 0 << "none";
    QTest::newRow("damaged, a label placed beside") << damaged << 0 << "place";
}

void TestSchemeFrame::unreadablePictureSurvivesASave()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, limitMb);
    QFETCH(QString, edit);
    // The page is built as records and saved without the frame, so it holds exactly the bytes
    // under test.
    ComponentRecord image;
    image.className = QStringLiteral("TImage");
    image.entries = {{QStringLiteral("Left"), RecordValue::Integer(20)},
                     {QStringLiteral("Top"), RecordValue::Integer(30)},
                     {QStringLiteral("Width"), RecordValue::Integer(200)},
                     {QStringLiteral("Height"), RecordValue::Integer(100)},
                     {QStringLiteral("Picture.Data"), RecordValue::Binary(payload)},
                     {QStringLiteral("Stretch"), RecordValue::Bool(true)}};
    ComponentRecord label;
    label.className = QStringLiteral("TRzLabel");
    label.entries = {{QStringLiteral("Left"), RecordValue::Integer(300)},
                     {QStringLiteral("Caption"), RecordValue::Text(QStringLiteral("Насос"))}};
    SchemeDocument doc;
    doc.pages.push_back(SchemePage{QStringLiteral("Котельная"), {image, label}});
    doc.activeIndex = 0;
    const QString index = Globals::SchemeDir + QStringLiteral("pictures.ini");
    QVERIFY(SchemeFiles::Save(doc, index));
    const QString page0 = Globals::SchemeDir + QStringLiteral("pictures/Page0.sch");
    const QByteArray before = fileBytes(page0);
    // The page file must hold the whole payload, larger than it.
    QVERIFY(before.size() > payload.size());

    // Clears the notices so that only this load's are counted.
    OperatorNotices::Reset();
    {
        const int limit = QImageReader::allocationLimit();
        // The image reader's limit is process-wide; the guard puts it back as the block ends,
        // before the save below.
        const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
        // The limit is set in megabytes; 0 keeps the current one.
        if (limitMb > 0)
            QImageReader::setAllocationLimit(limitMb);
        m_frame->LoadAndRebind(index);
    }
    const QStringList told = OperatorNotices::Take();
    // One notice naming the page and the class it could not show.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("Котельная")) && told.first().contains(QStringLiteral("TImage")),
             qPrintable(told.first()));
    QCOMPARE(int(page()->Controls().size()), 2);
    SchemeControl *picture = page()->Controls().front();
    // The picture control is still made, holding no image.
    QVERIFY(picture->property("Picture_Data").value<QImage>().isNull());

    if (edit == QLatin1String("move"))
        picture->move(picture->x() + 10, picture->y());
    else if (edit == QLatin1String("place"))
        QVERIFY(place(SchemeEditing::ToolLabel, QPoint(500, 300)));
    m_frame->AskSavePath = [index] { return index; };
    // Saves through the frame to the same index, overwriting the page just read.
    m_frame->Button_SchemeSaveClick();

    const QByteArray after = fileBytes(page0);
    // Nothing edited: the page is written back byte for byte.
    if (edit == QLatin1String("none")) {
        QVERIFY2(after == before, qPrintable(pageDifferences(after, before)));
        return;
    }
    const std::vector<ComponentRecord> saved = SchemeFiles::ReadPage(after).records;
    // The record count is kept, with one more when a label was placed.
    QCOMPARE(saved.size(), std::size_t(edit == QLatin1String("place") ? 3 : 2));
    const RecordEntry *kept = saved.front().find(QStringLiteral("Picture.Data"));
    QVERIFY(kept);
    // The picture's stored bytes are kept, although the control itself holds no image.
    QVERIFY(kept->value.bytes == payload);
    // Moving the picture 10 px right changes only its position: 20 becomes 30.
    QCOMPARE(saved.front().find(QStringLiteral("Left"))->value.integer, edit == QLatin1String("move") ? 30 : 20);
    // The label is written back just as it was read.
    QCOMPARE(saved[1], label);
}

// Hints follow the binding and the interface language; a page saved in
// one language and loaded in another is written back as it was read.
// A page whose file could not be read shows empty; the frame's save leaves
// that file as it stands.
void TestSchemeFrame::unreadPageFileSurvivesASave()
{
    ComponentRecord label;
    label.className = QStringLiteral("TRzLabel");
    label.entries = {{QStringLiteral("Left"), RecordValue::Integer(300)},
                     {QStringLiteral("Caption"), RecordValue::Text(QStringLiteral("Насос"))}};
    SchemeDocument doc;
    doc.pages.push_back(SchemePage{QStringLiteral("Котельная"), {label}});
    doc.pages.push_back(SchemePage{QStringLiteral("Насосная"), {label}});
    doc.activeIndex = 0;
    const QString index = Globals::SchemeDir + QStringLiteral("unread.ini");
    QVERIFY(SchemeFiles::Save(doc, index));
    const QString page1 = Globals::SchemeDir + QStringLiteral("unread/Page1.sch");
    QVERIFY(QFile::remove(page1));
    // The second page file is replaced by a link to a file that does not exist, so opening it
    // fails.
    QVERIFY(QFile::link(Globals::SchemeDir + QStringLiteral("nowhere.sch"), page1));

    OperatorNotices::Reset();
    m_frame->LoadAndRebind(index);
    const QStringList told = OperatorNotices::Take();
    // One notice, naming the page file that could not be read.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("Page1.sch")), qPrintable(told.first()));
    // The unread page still gets its tab, so page numbering stays as stored.
    QCOMPARE(m_frame->PageCount(), 2);

    m_frame->AskSavePath = [index] { return index; };
    m_frame->Button_SchemeSaveClick();
    // The save leaves the unread file alone: it is still the link rather than a rewritten file.
    QVERIFY(QFileInfo(page1).isSymLink());
    // The index still lists both pages.
    QCOMPARE(SchemeFiles::Read(index).pages.size(), std::size_t(2));
}

// Records of every class as another writer stored them, each integer in a
// wider tag than it needs and each text in UTF-16: loaded, bound and saved
// without an edit, the page is the same bytes.
void TestSchemeFrame::recordsKeepTheirOwnBytes()
{
    const QList<int> tools = SchemeEditing::FigureTools() + SchemeEditing::WidgetTools();
    for (int i = 0; i < tools.size(); ++i)
        QVERIFY(place(tools[i], QPoint(20 + (i % 4) * 200, 20 + (i / 4) * 160)));
    QByteArray wide;
    const SchemeDocument placed = m_frame->Document();
    // Records are copied, so the snapshot they come from stays as it was.
    for (ComponentRecord r : placed.pages[0].records) {
        // A caption where the class has one, else the hint, ASCII and not.
        const ClassSpec *cls = SchemeClasses::Find(r.className);
        for (const char *path : {"CaptionText", "Caption", "StateCaption", "Hint"})
            if (cls->find(QLatin1String(path))) {
                r.entries.push_back({QLatin1String(path), RecordValue::Text(QStringLiteral("Насос P1"))});
                break;
            }
        r.entries.push_back({QStringLiteral("Hint"), RecordValue::Text(QStringLiteral("Pump"))});
        wide += wideRecord(r);
    }
    // Writes one index and one page folder holding these bytes, and returns the index path, empty
    // on failure.
    const QString index = SchemePageKit::WriteOnePage(Globals::SchemeDir, QStringLiteral("wide"), QStringLiteral("Wide"), wide);
    QVERIFY(!index.isEmpty());
    const QString page0 = Globals::SchemeDir + QStringLiteral("wide/Page0.sch");
    m_frame->LoadAndRebind(index);
    QCOMPARE(int(page()->Controls().size()), tools.size());
    QVERIFY(m_frame->SaveScheme(index));
    const QByteArray after = fileBytes(page0);
    // Loaded, rebound and saved without an edit, the page is byte-identical to the wide original.
    QVERIFY2(after == wide, qPrintable(pageDifferences(after, wide)));
}

// The page of four controls whose second could not be read whole (an unknown
// value tag in its caption, or the file cut inside it): the load names the
// file, the page and the control, to the operator and the log, the controls
// after it load, and the page's Save keeps what was not read.
void TestSchemeFrame::pageReadInPartSurvivesASave_data()
{
    QTest::addColumn<QString>("damage"); // "unknown tag" or "cut"
    QTest::addColumn<QString>("edit");   // "none", "move the fan", "move the damaged", "delete and undo the damaged"
    QTest::addColumn<int>("controls");   // made at the load
    QTest::addColumn<QString>("outcome"); // "same bytes", "kept", "refused"
    QTest::newRow("unknown tag, no edit") << "unknown tag" << "none" << 4 << "same bytes";
    QTest::newRow("cut, no edit") << "cut" << "none" << 2 << "same bytes";
    QTest::newRow("unknown tag, the fan moved") << "unknown tag" << "move the fan" << 4 << "kept";
    QTest::newRow("cut, the slider moved") << "cut" << "move the slider" << 2 << "kept";
    QTest::newRow("unknown tag, the damaged one deleted and brought back")
        << "unknown tag" << "delete and undo the damaged" << 4 << "kept";
    QTest::newRow("unknown tag, the damaged one moved") << "unknown tag" << "move the damaged" << 4 << "refused";
}

void TestSchemeFrame::pageReadInPartSurvivesASave()
{
    QFETCH(QString, damage);
    QFETCH(QString, edit);
    QFETCH(int, controls);
    QFETCH(QString, outcome);
    // Parts of one page: a slider, a two-position switch, a valve and a fan, each as the bytes of
    // one record.
    const SchemePageKit::PumpPage parts;
    const QByteArray &slider = parts.slider;
    // Cut inside its caption, or under a value tag that does not exist.
    const QByteArray second = damage == QLatin1String("cut") ? parts.pump.left(parts.pump.size() - 9)
                                                             : parts.UnknownTagPump();
    // A cut page ends inside the switch, so nothing follows it; the other form keeps all four
    // records.
    const QByteArray bytes = damage == QLatin1String("cut") ? slider + second
                                                            : slider + second + parts.valve + parts.fan;
    const QString index = SchemePageKit::WriteOnePage(Globals::SchemeDir, QStringLiteral("part"),
                                                      QStringLiteral("Котельная"), bytes);
    QVERIFY(!index.isEmpty());
    const QString page0 = Globals::SchemeDir + QStringLiteral("part/Page0.sch");

    QStringList boxes;
    // Collects box texts in place of the no-op box from init, so the messages can be checked.
    m_frame->ErrorBox = [&boxes](const QString &text, const QString &) { boxes << text; };
    // Marks the log here, so what the load writes can be read back.
    const LogMark log;
    m_frame->LoadAndRebind(index);
    // A cut page gives two controls, the slider and the damaged switch; the other form gives all
    // four.
    QCOMPARE(int(page()->Controls().size()), controls);
    QCOMPARE(boxes.size(), 1);
    // The message names the class, the index and the page file in native separators, the page name
    // in quotes, the control's number with the byte it starts at (the slider's length), and what
    // happened to the controls after it.
    for (const QString &part : {QStringLiteral("Component download failed - TZAV_Switch1\n"), QDir::toNativeSeparators(index),
                                QStringLiteral("\"Котельная\""), QDir::toNativeSeparators(page0),
                                QStringLiteral("TZAV_Switch1 № 2 (с байта %1)").arg(slider.size()),
                                damage == QLatin1String("cut") ? QStringLiteral("не найден ни один элемент")
                                                               : QStringLiteral("элементы после него загружены")})
        QVERIFY2(boxes.first().contains(part), qPrintable(boxes.first() + QStringLiteral(" / ") + part));
    QVERIFY2(log.text().contains(QStringLiteral("TZAV_Switch1 № 2")), qPrintable(log.text()));
    // The fan was read after the damaged record, with its stored left edge of 600.
    if (controls == 4)
        QCOMPARE(page()->Controls().back()->property("Left").toInt(), 600);

    // The damaged switch is the second control in both forms.
    SchemeControl *damaged = page()->Controls().at(1);
    if (edit == QLatin1String("move the fan"))
        page()->Controls().back()->move(650, 20);
    else if (edit == QLatin1String("move the slider"))
        page()->Controls().front()->move(50, 20);
    else if (edit == QLatin1String("move the damaged"))
        damaged->move(250, 20);
    else if (edit == QLatin1String("delete and undo the damaged")) {
        m_frame->DeleteWidget(damaged);
        // Deleting and undoing recreates the control from its journal entry; the test checks that
        // its unread part is still kept.
        m_frame->Undo();
        QCOMPARE(int(page()->Controls().size()), controls);
    }
    boxes.clear();
    m_frame->AskSavePath = [index] { return index; };
    // The save goes through the frame, with boxes collected again.
    m_frame->Button_SchemeSaveClick();
    const QByteArray after = fileBytes(page0);
    if (outcome == QLatin1String("same bytes")) {
        QVERIFY(boxes.isEmpty());
        // Compared as spaced hex, so a failure shows where the bytes differ.
        QCOMPARE(after.toHex(' '), bytes.toHex(' '));
    } else if (outcome == QLatin1String("kept")) {
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        // The damaged record's bytes, whole, and every control.
        const qsizetype end = damage == QLatin1String("cut") ? bytes.size() : slider.size() + second.size();
        QVERIFY(after.contains(bytes.mid(slider.size(), end - slider.size())));
        const SchemeFiles::PageContents read = SchemeFiles::ReadPage(after);
        // Reading the saved page gives the same number of records and one broken record, the
        // damaged switch kept as it was read.
        QCOMPARE(int(read.records.size()), controls);
        QCOMPARE(read.broken.size(), std::size_t(1));
    } else {
        // Moving the damaged control is refused: one box names the page and the control, and the
        // file is left untouched.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(QStringLiteral("\"Котельная\"")) &&
                     boxes.first().contains(QStringLiteral("TZAV_Switch1 № 2")),
                 qPrintable(boxes.first()));
        QCOMPARE(after, bytes);
    }
}

// Once a close without questions has begun, the frame's boxes open no more:
// what they would have said goes to the log. Before it, the same box opens.
void TestSchemeFrame::noBoxOnceTheCloseWithoutQuestionsBegan()
{
    // A frame of its own, with the default error boxes, so real message boxes open and are closed
    // by the watch.
    TSchemeFrame frame; // its own boxes, not the test's
    frame.IsShown = [] { return true; };
    // A one-page index whose single record carries an unknown tag, so every load reports it.
    const QString index = SchemePageKit::WriteOnePage(Globals::SchemeDir, QStringLiteral("closing"), QStringLiteral("A"),
                                                      SchemePageKit::PumpPage().UnknownTagPump());
    QVERIFY(!index.isEmpty());
    // A save into a folder that is a file fails.
    const QString blocked = Globals::SchemeDir + QStringLiteral("blocked");
    {
        // A file where the save's folder would go, so any save into it fails.
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    frame.AskSavePath = [blocked] { return blocked + QStringLiteral("/x.ini"); };
    // Undoes the close state when the function returns, so the tests that follow see a normal
    // program.
    const auto reset = qScopeGuard([] { ProgramClose::Reset(); });

    // The same load and failed save run twice, first before the close without questions and then
    // after it begins.
    for (const bool closing : {false, true}) {
        if (closing)
            ProgramClose::Ask();
        const LogMark log;
        BoxWatch watch;
        frame.LoadAndRebind(index);
        frame.Button_SchemeSaveClick();
        // The load still happens after the close has begun; only its box is suppressed.
        QCOMPARE(frame.PageCount(), 1);
        if (!closing) {
            // Before the close, two boxes open: one for the damaged record and one for the failed
            // save.
            QCOMPARE(watch.texts.size(), 2);
            continue;
        }
        QVERIFY2(watch.texts.isEmpty(), qPrintable(watch.texts.join(QStringLiteral(" | "))));
        // After it, both messages go to the log under that prefix instead.
        QCOMPARE(log.count(QStringLiteral("Closing without questions, not shown: ")), 2);
        QVERIFY2(log.text().contains(QStringLiteral("TZAV_Switch1")), qPrintable(log.text()));
    }
}

void TestSchemeFrame::hintsOfAnotherLanguageStayAsRead()
{
    const QList<int> &tools = SchemeEditing::WidgetTools();
    // Widgets in rows of five, 160 px apart.
    for (int i = 0; i < tools.size(); ++i)
        QVERIFY(place(tools[i], QPoint(20 + 160 * (i % 5), 20 + 160 * (i / 5))));
    const QString first = Globals::SchemeDir + QStringLiteral("russian.ini");
    QVERIFY(m_frame->SaveScheme(first));
    // The first widget's hint, taken in the language of the placement.
    const QString savedHint = page()->Controls().front()->Hint();
    const auto english = useLanguage(QStringLiteral("English"));
    m_frame->LoadAndRebind(first);
    // After loading in English, the widget shows a hint in the new language.
    QVERIFY(page()->Controls().front()->Hint() != savedHint);
    const QString second = Globals::SchemeDir + QStringLiteral("english.ini");
    QVERIFY(m_frame->SaveScheme(second));
    const QByteArray a = fileBytes(Globals::SchemeDir + QStringLiteral("russian/Page0.sch"));
    const QByteArray b = fileBytes(Globals::SchemeDir + QStringLiteral("english/Page0.sch"));
    // The English save writes the hints that were read, so the page files match byte for byte.
    QVERIFY2(a == b, qPrintable(pageDifferences(b, a)));
}

// A page of thousands of controls is made a slice at a time: timers run
// between the slices and the progress shows, and the page is whole at the
// end.
void TestSchemeFrame::bigPageLoadsInSlices()
{
    constexpr int Labels = 3000;
    SchemeDocument doc;
    SchemePage big{QStringLiteral("Большая"), {}};
    for (int i = 0; i < Labels; ++i) {
        ComponentRecord r;
        r.className = QStringLiteral("TRzLabel");
        // Fifty labels per row, 40 px apart in rows 20 px high; the last one, i = 2999, sits at
        // (1960, 1180).
        r.entries = {{QStringLiteral("Left"), RecordValue::Integer((i % 50) * 40)},
                     {QStringLiteral("Top"), RecordValue::Integer((i / 50) * 20)},
                     {QStringLiteral("Caption"), RecordValue::Text(QString::number(i))}};
        big.records.push_back(std::move(r));
    }
    doc.pages.push_back(std::move(big));
    doc.activeIndex = 0;
    const QString index = Globals::SchemeDir + QStringLiteral("big.ini");
    // Saved directly, so the frame has only to load it.
    QVERIFY(SchemeFiles::Save(doc, index));

    // The frame starts empty, so every control counted below comes from the load.
    m_frame->ClearPages();
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A zero-interval timer fires only when the event loop runs; more than one tick during the
    // call shows that the load returns to the loop between slices.
    ticker.start(0);
    int progressShown = 0;
    connect(m_frame->LoadProgress, &QProgressBar::valueChanged, [&] {
        // A progress step counts only while the bar is visible and the load is still running.
        if (m_frame->LoadProgress->isVisible() && m_frame->IsLoading())
            ++progressShown;
    });
    // Returns only after the whole page is made, and reports how many controls it created.
    const SchemeLoader::Result r = m_frame->LoadScheme(index);
    ticker.stop();
    QCOMPARE(r.controls, Labels);
    QCOMPARE(int(m_frame->Page(0)->Controls().size()), Labels);
    // The last label carries caption "2999", so the records are made in stored order.
    QCOMPARE(m_frame->Page(0)->Controls().back()->property("Caption").toString(), QString::number(Labels - 1));
    QVERIFY2(ticks > 1, "no timer ran while the page was made");
    QVERIFY(progressShown > 0);
    // The bar is hidden again once the load ends.
    QVERIFY(!m_frame->LoadProgress->isVisible());
    QVERIFY(!m_frame->IsLoading());
}

// Creates the application the widgets need and runs the test object's slots.
QTEST_MAIN(TestSchemeFrame)
#include "tst_schemeframe.moc"

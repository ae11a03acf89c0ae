// The operator's screen at 1024×700 in each language: in the main window
// (with each property frame, the monitor's tiles and the scheme) and in
// every dialog, no two visible labels, buttons or fields cover each other
// and no label or button is too small for its text; every menu fits the
// screen, shows its items whole and gives no key to two commands.

#include "Globals.h"
#include "LayoutCheck.h"
#include "ReportPreview.h"
#include "ReportTemplate.h"
#include "TemplateEditor.h"
#include "TZAV_MAIN.h"
#include "admin/TFormStepStart.h"
#include "device/TADForm.h"
#include "device/TMemoryReader.h"
#include "device/TNewDeviceSearchForm.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TreeNode.h"
#include "monitor/TChViz.h"
#include "monitor/TMonitorFrm.h"
#include "storage/Database.h"
#include "views/HelpFile.h"
#include "views/HelpViewer.h"
#include "settings/TCOMSettings.h"
#include "TFormPwdAdmin.h"
#include "TSchemeFrame.h"
#include "TestEnv.h"
#include "treeedit/TNDAForm.h"
#include "treeedit/TNewDomainForm.h"
#include "WindowKit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include "NumberField.h"
#include <QStackedWidget>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <functional>

using WindowKit::Window;

namespace {

// Runs a Qt Test class whose checkSeesFaults rows first prove LayoutCheck against small hand-built
// forms, and whose forms rows then open each window part, dialog and menu of the program once per
// language and gather LayoutCheck's problem lines. The namespace helpers that collect problems
// each return a QStringList: dialogProblems sizes a dialog to the screen before checking it,
// modalProblems catches a modal window from a zero-interval timer while the opening call blocks,
// and menuProblems and tileOverlaps walk the menus and the monitor tiles. openIn keeps one TestEnv
// and one Window across consecutive rows of a language, so those rows share the program's state,
// and rows such as the scheme and larger-screen ones undo what they change. main sets up an
// offscreen screen of Screen's size before QApplication is constructed.
const QSize Screen(1024, 700);

// A dialog as it opens on a 1024×700 screen: at its wish, no larger than
// the screen. A dialog that cannot shrink to the screen is a problem itself.
QStringList dialogProblems(QDialog *d)
{
    QStringList out;
    // The size it opens at: its own when it sets one.
    const QSize opens = d->testAttribute(Qt::WA_Resized) ? d->size() : d->sizeHint();
    if (opens.width() > Screen.width() || opens.height() > Screen.height())
        out << QStringLiteral("opens at %1×%2, more than the screen").arg(opens.width()).arg(opens.height());
    // The dialog is shown and settled before minimumSizeHint is read, so the minimum is taken from
    // the dialog as it is laid out on screen.
    d->show();
    LayoutCheck::Settle();
    if (d->minimumSizeHint().width() > Screen.width() || d->minimumSizeHint().height() > Screen.height())
        out << QStringLiteral("needs %1×%2, more than the screen")
                   .arg(d->minimumSizeHint().width())
                   .arg(d->minimumSizeHint().height());
    // The opening size is clipped to the screen but never made smaller than the minimum. For
    // example, opening at 1100×500 with a minimum of 600×400 gives 1024×500; a minimum wider than
    // 1024 wins over the screen, and that case has already been reported above.
    d->resize(opens.boundedTo(Screen).expandedTo(d->minimumSizeHint()));
    // The layout checks run only after the resize, so they see the dialog at the size an operator
    // on this screen would get.
    out << LayoutCheck::ProblemsOnEveryPage(d);
    return out;
}

// Runs open (which shows a dialog modally), checks the dialog once it is
// up and closes it. A message box in its place is a problem.
QStringList modalProblems(const std::function<void()> &open, QString *boxText = nullptr)
{
    QStringList out;
    bool seen = false;
    // The timer is the only way to reach the dialog. open() blocks inside the modal loop until the
    // dialog closes, and a zero-interval timer fires from within that loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        // seen makes the timer act on the first modal widget only. Later timeouts, which keep
        // arriving while the timer runs, return at once.
        if (!modal || seen)
            return;
        seen = true;
        // When boxText is given, the message box is the expected result: its text is handed back
        // and its layout is checked. Otherwise the box appearing is itself the problem and is
        // reported with its text.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (boxText) {
                // The box is what was asked for.
                *boxText = box->text();
                box->show();
                LayoutCheck::Settle();
                out << LayoutCheck::Problems(box);
            } else {
                out << QStringLiteral("a message box instead: ") + box->text();
            }
            // Rejecting ends the modal loop so that open() can return; the dialog branch below
            // does the same.
            box->reject();
        } else if (auto *d = qobject_cast<QDialog *>(modal)) {
            out << dialogProblems(d);
            d->reject();
        }
    });
    // The timer is started before open() so that its first timeout is already pending when the
    // modal loop begins.
    watch.start(0);
    open();
    // seen stays false when open() returns without any modal widget having been active during it,
    // for example when the command showed nothing or showed a non-modal window.
    if (!seen)
        out << QStringLiteral("no dialog opened");
    return out;
}

// Starts at the first node of DevicesList and takes the first child once per level, returning null
// as soon as a node has no children. The forms rows use level 0 for the network, 1 for the domain,
// 2 for the device and 3 for the channel, so a tree only two levels deep gives null for level 3.
TreeNode *firstAt(TZAV_MAIN *w, int level)
{
    TreeNode *node = w->Run()->DevicesList.ChildCount() ? w->Run()->DevicesList.Child(0) : nullptr;
    for (int l = 0; node && l < level; ++l)
        node = node->ChildCount() ? node->Child(0) : nullptr;
    return node;
}

// The report's source: the database the window works with.
ReportSource source()
{
    // The connection details are read from DB() on every call, so they follow the connection that
    // is current at that moment.
    return {DB().ConnectedPath(), DB().ConnectedUser(), DB().ConnectedPassword()};
}

// The menus of the window as the operator opens them: the main menu's
// drop-downs, the tree's menu on each level (its captions follow the node),
// the tray's, the chart's and the tiles' menus, and the scheme's menu that
// binds a control to the network's channels.
QStringList menuProblems(TZAV_MAIN *w)
{
    // The menu bar gets its own checks first; then each drop-down of the main menu is checked as a
    // whole menu against the screen.
    QStringList out = LayoutCheck::MenuBarProblems(w->MainMenu);
    for (QAction *a : w->MainMenu->actions())
        if (a->menu())
            out << LayoutCheck::MenuProblems(a->menu(), Screen);
    // The tree's menu is checked with the first node of each level 0–3 selected. Each line is
    // prefixed with its level, so the same fault on two levels stays as two lines after
    // removeDuplicates.
    for (int level = 0; level <= 3; ++level) {
        w->SelectNode(firstAt(w, level));
        for (const QString &p : LayoutCheck::MenuProblems(w->PopupMenuTree, Screen))
            out << QStringLiteral("level %1: ").arg(level) + p;
    }
    for (QMenu *m : {w->PopupMenuExit, w->PopupMenuChart, w->PopupMenuAutoSearchDev, w->PopupMenuPrintGraf})
        out << LayoutCheck::MenuProblems(m, Screen);
    // A device node is selected so that the monitor has tiles. Only the first tile's menu is
    // checked, after aboutToShow is emitted by hand so that whatever listens to it can prepare the
    // menu as a real opening would.
    w->SelectNode(firstAt(w, 2));
    LayoutCheck::Settle();
    const QList<TChViz *> tiles = w->MonitorFrame->findChildren<TChViz *>();
    if (tiles.isEmpty())
        out << QStringLiteral("no tiles");
    else {
        emit tiles.first()->PopupMenuMonitor->aboutToShow();
        out << LayoutCheck::MenuProblems(tiles.first()->PopupMenuMonitor, Screen);
    }
    // Getting the binding menu requires the scheme to be shown, AdjusterScheme toggled, a tab
    // added and a TZAV_Channel1 control placed; pmPopup's result says whether the menu is ready.
    // The tab, the toggle and the view are then undone in reverse order so that later rows see the
    // window as before.
    TSchemeFrame *scheme = w->SchemeFrame;
    w->BtnViewScheme->click();
    w->AdjusterScheme->trigger();
    scheme->Button_SchemeTabAddClick();
    SchemeControl *channel = scheme->MakeControl(scheme->ActivePage(), QStringLiteral("TZAV_Channel1"));
    if (channel && scheme->pmPopup(channel))
        out << LayoutCheck::MenuProblems(scheme->pm, Screen);
    else
        out << QStringLiteral("no scheme menu");
    scheme->Button_SchemeTabDelClick();
    w->AdjusterScheme->trigger();
    w->BtnViewScheme->click();
    // The keys that answer in the window: its widgets' actions and the main
    // menu's. A context menu's keys answer only while it is open (checked
    // with the menu): the tray's "Выход" shares Ctrl+X with the window's.
    QList<QAction *> keys = w->actions();
    // QMenu children are skipped so that context menus' actions are not counted as window keys;
    // the main menu's drop-downs are added by walk below instead.
    for (QWidget *c : w->findChildren<QWidget *>())
        if (!qobject_cast<QMenu *>(c))
            keys << c->actions();
    // walk adds every action of a menu and recurses into its submenus. The a->menu() != m test
    // keeps a menu that lists itself from recursing forever.
    const std::function<void(QMenu *)> walk = [&](QMenu *m) {
        for (QAction *a : m->actions()) {
            keys << a;
            if (a->menu() && a->menu() != m)
                walk(a->menu());
        }
    };
    for (QAction *a : w->MainMenu->actions())
        if (a->menu())
            walk(a->menu());
    out << LayoutCheck::ShortcutClashes(keys);
    // Identical problem lines are reported only once.
    out.removeDuplicates();
    return out;
}

// The tiles' painted texts, each box apart from the others.
QStringList tileOverlaps(TZAV_MAIN *w)
{
    QStringList out;
    // Each pair of marker boxes within a tile is compared once, since o < m; with 4 boxes that is
    // 6 comparisons per tile. Boxes in different tiles are never compared. A problem line names
    // the tile by its Name marker text and gives the two box indices.
    for (const TChViz *tile : w->MonitorFrame->findChildren<TChViz *>()) {
        const TMonitorFace::Arrangement &a = tile->ChartMonitor->Arranged();
        for (int m = 0; m < TMonitorFace::MarkerCount; ++m)
            for (int o = 0; o < m; ++o)
                if (a[std::size_t(m)].Box.intersects(a[std::size_t(o)].Box))
                    out << QStringLiteral("tile %1: texts %2 and %3 overlap")
                               .arg(tile->MarkerText(TMonitorFace::Name))
                               .arg(o)
                               .arg(m);
    }
    return out;
}

// Selects the first node of the given level, lets the window settle and checks every page of it.
// The selection is left in place afterwards.
QStringList windowProblems(TZAV_MAIN *w, int level)
{
    w->SelectNode(firstAt(w, level));
    LayoutCheck::Settle();
    return LayoutCheck::ProblemsOnEveryPage(w);
}

} // namespace

// Two data-driven slots run here: checkSeesFaults tests the checker on fixtures, and forms opens
// each part in each language. Rows run in data order, so the forms rows of one language are
// consecutive and openIn rebuilds the program only when the language changes; cleanupTestCase
// tears it down at the end.
class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void checkSeesFaults_data();
    void checkSeesFaults();
    void forms_data();
    void forms();
    void cleanupTestCase();

private:
    // One program per language, kept while rows of that language run.
    void openIn(const QString &language);
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<Window> m_window;
    // m_language is the language m_window was opened in; it is only meaningful while m_window is
    // set.
    QString m_language;
};

void TestLayout::openIn(const QString &language)
{
    // When a window is already open in the same language it is reused, keeping whatever state
    // earlier rows left in it.
    if (m_window && m_language == language)
        return;
    // The old window is destroyed and its pending deletions are flushed before the environment it
    // used is replaced; cleanupTestCase keeps the same order.
    m_window.reset();
    WindowKit::flushDeletes();
    m_env = std::make_unique<TestEnv>();
    // QVERIFY here fails the current row and returns from openIn when the environment did not come
    // up.
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, language);
    m_window = std::make_unique<Window>();
    m_language = language;
    TZAV_MAIN *w = m_window->get();
    Globals::AdminFlag = 1;  // every command and page there is
    // The window is un-maximised so that it takes the size given to it, the operator's 1024×700.
    w->setWindowState(Qt::WindowNoState);
    w->resize(Screen);
    LayoutCheck::Settle();
}

void TestLayout::cleanupTestCase()
{
    m_window.reset();
    WindowKit::flushDeletes();
    m_env.reset();
}

// fault tells whether LayoutCheck must report at least one problem for that fixture. Every fixture
// whose name contains "menu" goes to the menu branch of checkSeesFaults.
void TestLayout::checkSeesFaults_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("fault");
    QTest::newRow("label narrower than its text") << "cut label" << true;
    QTest::newRow("wrapped label too low") << "low wrapped label" << true;
    QTest::newRow("button narrower than its text") << "cut button" << true;
    QTest::newRow("button without text or icon") << "blank button" << true;
    QTest::newRow("tool button without text or icon") << "blank tool button" << true;
    QTest::newRow("tool button with an icon alone") << "icon button" << false;
    QTest::newRow("colour swatch") << "swatch" << false;
    QTest::newRow("two buttons on one spot") << "overlap" << true;
    QTest::newRow("date field narrower than its date") << "cut date" << true;
    QTest::newRow("date field at its own width") << "whole date" << false;
    QTest::newRow("labels side by side") << "apart" << false;
    QTest::newRow("hidden label over a button") << "hidden" << false;
    QTest::newRow("label scrolled out of sight") << "scrolled" << false;
    QTest::newRow("eliding label with its tip") << "eliding" << false;
    QTest::newRow("tool bar narrower than its buttons") << "narrow tool bar" << true;
    QTest::newRow("menu wider than the screen") << "wide menu" << true;
    QTest::newRow("two menu items on one key") << "menu keys" << true;
    QTest::newRow("two menu items on one letter") << "menu letters" << true;
    QTest::newRow("menu that fits") << "menu" << false;
}

// The check itself on small forms: it finds what it should and passes over
// what an operator cannot see or is meant to see shortened.
void TestLayout::checkSeesFaults()
{
    QFETCH(QString, fixture);
    QFETCH(bool, fault);
    const QString text = QStringLiteral("Время ожидания ответа от прибора");
    // The menu fixtures share one base menu: &Выход on Ctrl+X and Параметры on F10. "menu keys"
    // adds a second F10 item, "menu letters" adds a second item whose & letter is В, the same as
    // Выход's, and "wide menu" adds an item made of eight copies of text.
    if (fixture.contains(QLatin1String("menu"))) {
        QMenu menu;
        QAction *exit = menu.addAction(QStringLiteral("&Выход"));
        exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
        menu.addAction(QStringLiteral("Параметры"))->setShortcut(QKeySequence(Qt::Key_F10));
        if (fixture == QLatin1String("wide menu"))
            menu.addAction(QStringList(8, text).join(QLatin1Char(' ')));
        else if (fixture == QLatin1String("menu keys"))
            menu.addAction(QStringLiteral("Справка"))->setShortcut(QKeySequence(Qt::Key_F10));
        else if (fixture == QLatin1String("menu letters"))
            menu.addAction(QStringLiteral("&Восстановить"));
        const QStringList problems = LayoutCheck::MenuProblems(&menu, Screen);
        // The check passes when a fault row found something or a clean row found nothing; on
        // failure, the problem list is the message.
        QVERIFY2(problems.isEmpty() != fault, qPrintable(problems.join(QLatin1Char('\n'))));
        return;
    }
    // The remaining fixtures start from a 400×200 form whose label shows text at 10,10 with a size
    // of 360×30. In the overlap fixture, the two buttons share the area x 60–110, y 70–90.
    QWidget form;
    form.resize(400, 200);
    auto *label = new QLabel(text, &form);
    label->setGeometry(10, 10, 360, 30);
    if (fixture == QLatin1String("cut label")) {
        // The label is set to half the text's advance, so it is at most half as wide as its text
        // needs.
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(text) / 2);
    } else if (fixture == QLatin1String("low wrapped label")) {
        label->setWordWrap(true);
        // Eight copies of text, wrapped in a 360-wide box, need more lines than a height of 30
        // allows.
        label->setText(QStringList(8, text).join(QLatin1Char(' ')));
    } else if (fixture == QLatin1String("cut button")) {
        (new QPushButton(text, &form))->setGeometry(10, 60, 60, 30);
    } else if (fixture == QLatin1String("blank button")) {
        (new QPushButton(&form))->setGeometry(10, 60, 60, 30);
    } else if (fixture == QLatin1String("blank tool button") || fixture == QLatin1String("icon button") ||
               fixture == QLatin1String("swatch")) {
        // The tool buttons are 30×30. The blank one has neither text nor icon, and the icon one
        // gets a standard icon. The swatch is marked only by its colour style sheet and the
        // "swatch" property, yet its row expects no fault.
        auto *tool = new QToolButton(&form);
        tool->setGeometry(10, 60, 30, 30);
        if (fixture == QLatin1String("icon button"))
            tool->setIcon(form.style()->standardIcon(QStyle::SP_DialogApplyButton));
        if (fixture == QLatin1String("swatch")) {
            tool->setStyleSheet(QStringLiteral("background-color: #ff0000;"));
            tool->setProperty("swatch", true);
        }
    } else if (fixture == QLatin1String("overlap")) {
        (new QPushButton(QStringLiteral("OK"), &form))->setGeometry(10, 60, 100, 30);
        (new QPushButton(QStringLiteral("Да"), &form))->setGeometry(60, 70, 100, 30);
    } else if (fixture == QLatin1String("cut date") || fixture == QLatin1String("whole date")) {
        auto *date = new QDateEdit(QDate(2002, 10, 30), &form);
        date->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
        date->setCalendarPopup(true);
        // Both dates use a day–month name–year format with a calendar popup. The cut one gets only
        // 70 px, while the whole one gets exactly its sizeHint width.
        date->setGeometry(10, 60, fixture == QLatin1String("cut date") ? 70 : date->sizeHint().width(), 30);
    } else if (fixture == QLatin1String("apart")) {
        (new QLabel(QStringLiteral("Порт"), &form))->setGeometry(10, 60, 100, 30);
    } else if (fixture == QLatin1String("hidden")) {
        // This second label, identical and on the same spot as the first, is hidden, so the row
        // expects no overlap.
        auto *over = new QLabel(text, &form);
        over->setGeometry(label->geometry());
        over->hide();
    } else if (fixture == QLatin1String("scrolled")) {
        // The area shows y 60–120 of the form. The inner OK button at y 100 would sit near form y
        // 160–190, over the Нет button, so only clipping to the visible part keeps it from
        // counting as an overlap.
        auto *area = new QScrollArea(&form);
        area->setGeometry(10, 60, 200, 60);
        auto *inside = new QWidget;
        inside->resize(200, 400);
        // Below the area's visible part: where the button beside the area is.
        (new QPushButton(QStringLiteral("OK"), inside))->setGeometry(10, 100, 100, 30);
        (new QPushButton(QStringLiteral("Нет"), &form))->setGeometry(10, 160, 100, 30);
        area->setWidget(inside);
    } else if (fixture == QLatin1String("eliding")) {
        // The label is held to 80 px with already-elided text, the full text as its tip and the
        // "elides" property set, and the row expects no fault.
        label->setFixedWidth(80);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 80));
        label->setToolTip(text);
        label->setProperty("elides", true);
    } else if (fixture == QLatin1String("narrow tool bar")) {
        auto *bar = new QToolBar(&form);
        // Four actions with long captions are placed in a bar only 150 px wide.
        for (const char *caption : {"Печать", "Параметры страницы", "Страница целиком", "Закрыть"})
            bar->addAction(QString::fromUtf8(caption));
        bar->setGeometry(10, 60, 150, 30);
    }
    // The form is shown and settled before it is checked, since geometry is only final once it is
    // on screen.
    form.show();
    LayoutCheck::Settle();
    const QStringList problems = LayoutCheck::Problems(&form);
    QVERIFY2(problems.isEmpty() != fault, qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestLayout::forms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("form");
    const QStringList forms{QStringLiteral("network"), QStringLiteral("domain frame"),
                            QStringLiteral("device frame and tiles"),      QStringLiteral("channel frame"),
                            QStringLiteral("scheme"),            QStringLiteral("settings"),
                            QStringLiteral("add device"),        QStringLiteral("add device's errors"),
                            QStringLiteral("add domain"),
                            QStringLiteral("administrator"),     QStringLiteral("serial port"),
                            QStringLiteral("regulator start"),   QStringLiteral("parameter editor"),
                            QStringLiteral("memory reader"),     QStringLiteral("device search"),
                            QStringLiteral("reports"),           QStringLiteral("report preview"),
                            QStringLiteral("template editor"),   QStringLiteral("help viewer"),
                            QStringLiteral("chart editor"),      QStringLiteral("menus"),
                            QStringLiteral("device frame at 1366×768"), QStringLiteral("device frame at 1920×1080")};
    // The language is the outer loop and the form the inner one, giving 3 × 23 = 69 rows, with
    // each language's rows together.
    for (const char *language : {"English", "Русский", "Український"})
        for (const QString &form : forms)
            QTest::newRow(qPrintable(QString::fromUtf8(language) + QStringLiteral(": ") + form))
                << QString::fromUtf8(language) << form;
}

void TestLayout::forms()
{
    QFETCH(QString, language);
    QFETCH(QString, form);
    openIn(language);
    TZAV_MAIN *w = m_window->get();
    QVERIFY(w);
    // Every row needs a polled device; the first device is handed to the parameter editor, and
    // having none fails the row.
    TLDevice *device = w->Run()->PollDispatcher->GetDeviceCount() ? w->Run()->PollDispatcher->GetDevice(0) : nullptr;
    QVERIFY(device);
    QStringList problems;
    if (form == QLatin1String("network")) {
        problems = windowProblems(w, 0);
    } else if (form == QLatin1String("domain frame")) {
        problems = windowProblems(w, 1);
    } else if (form == QLatin1String("device frame and tiles")) {
        problems = windowProblems(w, 2);
        QVERIFY(w->MonitorFrame && !w->MonitorFrame->findChildren<TChViz *>().isEmpty());
        problems << tileOverlaps(w);
    } else if (form.startsWith(QLatin1String("device frame at "))) {
        // The larger screens: the window as a maximised one there.
        const QStringList wh = form.mid(16).split(QChar(0x00D7));
        w->resize(wh.value(0).toInt(), wh.value(1).toInt());
        problems = windowProblems(w, 2);
        problems << tileOverlaps(w);
        // The window goes back to the operator's size so that later rows of this language see it
        // at 1024×700.
        w->resize(Screen);
        LayoutCheck::Settle();
    } else if (form == QLatin1String("channel frame")) {
        problems = windowProblems(w, 3);
    } else if (form == QLatin1String("scheme")) {
        // The first click shows the scheme, which is then checked at network level; the second
        // click hides it again.
        w->BtnViewScheme->click();
        problems = windowProblems(w, 0);
        w->BtnViewScheme->click();
    } else if (form == QLatin1String("settings")) {
        problems = modalProblems([w] { w->ChaneOptions->trigger(); });
    } else if (form == QLatin1String("add device")) {
        TNDAForm d(w);
        d.Prepare();
        // Each connection's page in turn.
        for (int i = 0; i < d.RzComboBoxTypeConnect->count(); ++i) {
            d.RzComboBoxTypeConnect->setCurrentIndex(i);
            for (const QString &p : dialogProblems(&d))
                problems << d.RzComboBoxTypeConnect->currentText() + QStringLiteral(": ") + p;
        }
        problems.removeDuplicates();
    } else if (form == QLatin1String("add device's errors")) {
        // Every check fails: one box, each message on its own lines, all of
        // it readable.
        TNDAForm d(w);
        d.Prepare();
        d.show();
        // Zero request and wait times and an empty port make the checks fail. The box text must
        // then hold at least three blank-line breaks, that is, at least four separate paragraphs.
        d.DevRqstInt->setValue(0);
        d.DevWtInt->setValue(0);
        d.AddressCOMport->setEditText(QString());
        QString text;
        // Passing text makes the message box the expected result, whose layout is checked, rather
        // than a problem in itself.
        problems = modalProblems([&] { d.RzBitBtn1Click(); }, &text);
        QVERIFY2(text.count(QStringLiteral("\n\n")) >= 3, qPrintable(text));
    } else if (form == QLatin1String("add domain")) {
        TNewDomainForm d(w);
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("administrator")) {
        TFormPwdAdmin d(w);
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("serial port")) {
        // Execute runs inside the lambda so that the port dialog it shows is caught by
        // modalProblems.
        lCP *slot = w->Run()->PortSlot(1);
        QVERIFY(slot);
        problems = modalProblems([w, slot] {
            TCOMSettings d(w);
            d.Execute(slot);
        });
    } else if (form == QLatin1String("regulator start")) {
        TFormStepStart d(w);
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("parameter editor")) {
        TADForm d(w, w, w->RegulatorCommands, w);
        d.Prepare(device);
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("memory reader")) {
        // As it opens before its port answers.
        TMemoryReader d(*w->Run(), w);
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("device search")) {
        TreeNode *domain = firstAt(w, 1);
        // The form is given a provider that always returns the first domain node.
        TNewDeviceSearchForm d(*w->Run(), [domain] { return domain; }, {});
        problems = dialogProblems(&d);
    } else if (form == QLatin1String("reports")) {
        problems = modalProblems([w] { w->ReporterAct->trigger(); });
    } else if (form == QLatin1String("report preview")) {
        // As it opens, its job mostly still reading (status, progress,
        // Cancel), and again with its pages.
        ReportPreview d(w);
        ReportRequest request;
        // One dataset, V, reads from LOG, and the body prints its row count.
        request.Template = ReportTemplate::Parse(
            "<report><dataset name=\"V\">SELECT LOG_TIME, LOG_VALUE FROM LOG</dataset>"
            "<body>[COUNT(V)]</body></report>");
        // The spy exists before Run, so a finish that happens during Run is still counted. The
        // dialog is checked first while the job runs, then once Done with its pages.
        QSignalSpy finished(&d, &ReportPreview::jobFinished);
        d.Run(source(), request);
        problems = dialogProblems(&d);
        QVERIFY(finished.count() || finished.wait(20000));
        QCOMPARE(d.Outcome(), ReportJob::Done);
        problems << LayoutCheck::ProblemsOnEveryPage(&d);
        problems.removeDuplicates();
    } else if (form == QLatin1String("template editor")) {
        // With its check's findings (the datasets' columns, or the server's
        // words on a faulty query in the status) and its preview.
        TemplateEditor d(QString(), ReportVariables(), source(), w);
        // %1 is filled in with a column name. CHANNEL_ID is expected to pass the check and
        // NO_SUCH_COLUMN to fail it, as read from the first argument of checked.
        const QString tpl = QStringLiteral("<report><description>Значения</description>"
                                           "<dataset name=\"V\">SELECT LOG_TIME, LOG_VALUE, %1 FROM LOG</dataset>"
                                           "<body>[COUNT(V)]</body></report>");
        problems = dialogProblems(&d);
        QSignalSpy checked(&d, &TemplateEditor::checked);
        for (const char *column : {"CHANNEL_ID", "NO_SUCH_COLUMN"}) {
            d.Text()->setPlainText(tpl.arg(QString::fromLatin1(column)));
            // The spy is cleared before each Check so that first() holds this check's signal.
            checked.clear();
            d.Check();
            QVERIFY(checked.count() || checked.wait(20000));
            QCOMPARE(checked.first().first().toBool(), column == std::string("CHANNEL_ID"));
            LayoutCheck::Settle();
            problems << LayoutCheck::ProblemsOnEveryPage(&d);
        }
        // The text is set back to the valid query so that the preview has data to show; any
        // problems from the preview dialog are prefixed.
        d.Text()->setPlainText(tpl.arg(QStringLiteral("CHANNEL_ID")));
        for (const QString &p : modalProblems([&d] { d.Preview(); }))
            problems << QStringLiteral("preview: ") + p;
        problems.removeDuplicates();
    } else if (form == QLatin1String("help viewer")) {
        // The manual is resolved from ZAV_SOURCE_DIR's resources/help/ folder with the language
        // name plus ".lng"; an empty result fails the row.
        const QString manual = HelpFile::Resolve(qEnvironmentVariable("ZAV_SOURCE_DIR") + QStringLiteral("/resources/help/"),
                                                 language + QStringLiteral(".lng"));
        QVERIFY(!manual.isEmpty());
        HelpViewer *viewer = HelpViewer::Show(w, manual);
        LayoutCheck::Settle();
        // The viewer is not sent through dialogProblems, so its opening size is compared with the
        // screen here.
        if (viewer->width() > Screen.width() || viewer->height() > Screen.height())
            problems << QStringLiteral("opens at %1×%2, more than the screen").arg(viewer->width()).arg(viewer->height());
        problems << LayoutCheck::ProblemsOnEveryPage(viewer);
        viewer->close();
    } else if (form == QLatin1String("chart editor")) {
        w->SelectNode(firstAt(w, 2));
        w->NChartSetting->trigger();
        // The chart editor is looked up by its object name once NChartSetting has opened it for
        // the selected device.
        QDialog *d = w->findChild<QDialog *>(QStringLiteral("ChartEditor1"));
        QVERIFY(d);
        problems = dialogProblems(d);
        d->close();
    } else if (form == QLatin1String("menus")) {
        problems = menuProblems(w);
    }
    // Each row fails with all of its problem lines, one per line.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// Exits with 1, running no tests, when either the temporary directory or the offscreen screen
// cannot be set up. That setup comes before QApplication, which picks its platform when it is
// constructed.
int main(int argc, char *argv[])
{
    // The offscreen screen of the operator's size, 1024×700.
    QTemporaryDir dir;
    if (!dir.isValid() || !LayoutCheck::UseOffscreenScreen(Screen, dir.path()))
        return 1;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_layout.moc"

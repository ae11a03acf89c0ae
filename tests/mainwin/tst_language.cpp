/*
 * Checks how ApplyLanguage puts a language file's texts and hints on each kind of component, and
 * checks the language files shipped in the source tree. Each form test writes a small language
 * file into Globals::LangDir after WindowKit::setupProgram. It names that file in
 * Globals::LanguageFileName, tags the test form with a langSection, and calls ApplyLanguage. It
 * then reads every component back through textOf and hintOf. The file checks compare every shipped
 * file's keys with the Russian file's, require valid UTF-8 with no key given twice in a section,
 * and require a Caption key for each splash component.
 */
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "TSplashScreen.h"
#include "TestEnv.h"
#include "WindowKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTextEdit>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A form with one component of each kind the language file texts, and some
// it must leave alone.
class TTestForm : public QWidget
{
public:
    TTestForm()
    {
        auto *lay = new QVBoxLayout(this);
        // Sets the object name, which the language file's keys start with (Label1.Caption,
        // Label1.Hint). It returns a plain QWidget*, so callers cast to the concrete type.
        auto add = [&](QWidget *w, const char *name) {
            w->setObjectName(QString::fromLatin1(name));
            lay->addWidget(w);
            return w;
        };
        add(new QLabel(QStringLiteral("design")), "Label1");
        add(new QLabel(QStringLiteral("design")), "Label2");
        // Keep1 has a Keep1.Caption key, yet the keepText property means the test expects it to
        // still read "clock".
        auto *keep = add(new QLabel(QStringLiteral("clock")), "Keep1");
        keep->setProperty("keepText", true);
        add(new QPushButton(QStringLiteral("design")), "Button1");
        add(new QCheckBox(QStringLiteral("design")), "Check1");
        // Created without text, so any text it shows comes from the Tool1.Caption key.
        add(new QToolButton, "Tool1");

        auto *tabs = add(new QTabWidget, "Tabs");
        auto *tabsW = static_cast<QTabWidget *>(tabs);
        auto *p1 = new QWidget;
        p1->setObjectName(QStringLiteral("Page1"));
        tabsW->addTab(p1, QStringLiteral("design"));
        auto *p2 = new QWidget;
        p2->setObjectName(QStringLiteral("Page2"));
        // Page2 has no keys in the file, and the test expects its caption and tip to come out
        // empty.
        tabsW->addTab(p2, QStringLiteral("design"));

        auto *box = static_cast<QToolBox *>(add(new QToolBox, "Categories"));
        auto *c1 = new QWidget;
        c1->setObjectName(QStringLiteral("Category1"));
        box->addItem(c1, QStringLiteral("design"));

        // Group1 has no key and must keep "keep me", while Group2 has one. Together they show
        // which way an absent key goes for a group box.
        add(new QGroupBox(QStringLiteral("keep me")), "Group1");
        add(new QGroupBox(QStringLiteral("design")), "Group2");

        auto *checks = static_cast<QGroupBox *>(add(new QGroupBox(QStringLiteral("checks")), "CheckGroup1"));
        // A check group: the file gives only Items0, so groupItems expects the second box to end
        // up empty, and the caption to stay "checks".
        checks->setProperty("itemGroup", true);
        new QCheckBox(QStringLiteral("a"), checks);
        new QCheckBox(QStringLiteral("b"), checks);
        auto *radios = static_cast<QGroupBox *>(add(new QGroupBox(QStringLiteral("radios")), "RadioGroup1"));
        // The "radio" group variant: both items have keys, and the test expects the group's
        // caption to be cleared.
        radios->setProperty("itemGroup", QStringLiteral("radio"));
        new QRadioButton(QStringLiteral("a"), radios);
        new QRadioButton(QStringLiteral("b"), radios);

        // A plain edit takes only its hint, and its typed text survives the Edit1.Caption key.
        auto *edit = static_cast<QLineEdit *>(add(new QLineEdit(QStringLiteral("typed")), "Edit1"));
        Q_UNUSED(edit);
        auto *labeled = add(new QLineEdit(QStringLiteral("typed")), "LEdit1");
        // For a labeled edit, its Caption goes to the buddy label's text and its Hint to that
        // label's tool tip. textOf and hintOf read them there.
        labeled->setProperty("labeled", true);
        auto *buddy = new QLabel(QStringLiteral("design"), this);
        buddy->setBuddy(labeled);
        // The spin box only has a Hint key, and the test expects its hint to be set.
        add(new QSpinBox, "Spin1");
        static_cast<QTextEdit *>(add(new QTextEdit, "Memo1"))->setPlainText(QStringLiteral("memo"));
        static_cast<QComboBox *>(add(new QComboBox, "Combo1"))->addItem(QStringLiteral("item"));

        auto *menu = new QMenu(QStringLiteral("design"), this);
        menu->setObjectName(QStringLiteral("Menu1"));
        // Menu1 carries menuItem and takes its caption. Popup1 lacks the property, so it must keep
        // "popup" despite its key.
        menu->setProperty("menuItem", true);
        auto *popup = new QMenu(QStringLiteral("popup"), this);
        popup->setObjectName(QStringLiteral("Popup1"));
        for (const char *n : {"Item1", "Item2"}) {
            auto *a = new QAction(QStringLiteral("design"), menu);
            a->setObjectName(QString::fromLatin1(n));
            // Item1 has no key and is expected to turn into a separator, while Item2 is texted.
            a->setProperty("menuItem", true);
            menu->addAction(a);
        }
        // Act1 has a Hint key but no Caption key. The test expects empty text and the hint in its
        // status tip.
        auto *act = new QAction(QStringLiteral("design"), this);
        act->setObjectName(QStringLiteral("Act1"));

        // A frame of its own: its label shares a name with the form's.
        auto *nested = new QFrame(this);
        // This frame has its own section, and its Label1 shares a name with the form's.
        // applyByKind expects ApplyLanguage on the form to leave it at "nested" rather than
        // "Nested label".
        nested->setProperty("langSection", QStringLiteral("TNested"));
        auto *inner = new QLabel(QStringLiteral("nested"), nested);
        inner->setObjectName(QStringLiteral("Label1"));
        m_nested = inner;
    }
    // Kept so applyByKind can check the nested label directly, without a name lookup.
    QLabel *m_nested;
};

// The sections match the langSection values set on the form and the frame. Keys read "not for ..."
// where the components are expected to ignore them.
const char *kTestLanguage = R"([LANG]
Name=Test

[TTestForm]
Label1.Caption=Label one
Label1.Hint=Label hint
Keep1.Caption=not for the clock
Button1.Caption=Button one
Button1.Hint=Button hint
Check1.Caption=Check one
Tool1.Caption=Tool one
Page1.Caption=Page one
Page1.Hint=Page hint
Category1.Caption=Category one
Group2.Caption=Group two
CheckGroup1.Items0=first check
RadioGroup1.Items0=first radio
RadioGroup1.Items1=second radio
Edit1.Caption=not for a plain edit
Edit1.Hint=Edit hint
LEdit1.Caption=Labelled one
LEdit1.Hint=Label of edit hint
Spin1.Hint=Spin hint
Memo1.Caption=not for a memo
Combo1.Caption=not for a combo
Menu1.Caption=Menu one
Popup1.Caption=not for a popup
Item2.Caption=Item two
Act1.Hint=Action hint

[TNested]
Label1.Caption=Nested label

[TZAV_MAIN]
)";

// Reads back what the test counts as a component's text for each kind. The casts are tried in a
// fixed order, and the fallbacks reach toolbox items and tab captions. A name not found yields
// "<no Name>", so the comparison fails with the name in it.
QString textOf(QWidget *form, const QString &name)
{
    QObject *o = form->findChild<QObject *>(name);
    if (!o)
        return QStringLiteral("<no %1>").arg(name);
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->title();
    if (auto *l = qobject_cast<QLabel *>(o))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->text();
    // A separator reads as "<separator>", which lets a row expect that an item without a key
    // became one.
    if (auto *a = qobject_cast<QAction *>(o))
        return a->isSeparator() ? QStringLiteral("<separator>") : a->text();
    if (auto *m = qobject_cast<QMenu *>(o))
        return m->title();
    if (auto *e = qobject_cast<QLineEdit *>(o)) {
        if (e->property("labeled").toBool())
            for (QLabel *l : form->findChildren<QLabel *>())
                if (l->buddy() == e)
                    return l->text();
        return e->text();
    }
    if (auto *t = qobject_cast<QTextEdit *>(o))
        return t->toPlainText();
    if (auto *c = qobject_cast<QComboBox *>(o))
        return c->currentText();
    auto *w = qobject_cast<QWidget *>(o);
    // A toolbox page keeps its text in the toolbox, not in the page, so it is read through the
    // toolbox's index of the page.
    if (auto *box = qobject_cast<QToolBox *>(form->findChild<QToolBox *>()); box && box->indexOf(w) >= 0)
        return box->itemText(box->indexOf(w));
    return WindowKit::tabCaption(w);
}

// The hint counterpart of textOf. It reads an action's status tip, a labeled edit's buddy tool
// tip, or a tab's tool tip, else the widget's own tool tip. A missing object gives an empty
// string.
QString hintOf(QWidget *form, const QString &name)
{
    QObject *o = form->findChild<QObject *>(name);
    if (auto *a = qobject_cast<QAction *>(o))
        return a->statusTip();  // toolTip() falls back to the text
    if (auto *e = qobject_cast<QLineEdit *>(o); e && e->property("labeled").toBool())
        for (QLabel *l : form->findChildren<QLabel *>())
            if (l->buddy() == e)
                return l->toolTip();
    auto *w = qobject_cast<QWidget *>(o);
    if (auto *tabs = form->findChild<QTabWidget *>(); tabs && tabs->indexOf(w) >= 0)
        return tabs->tabToolTip(tabs->indexOf(w));
    return w ? w->toolTip() : QString();
}

// Builds a set of "section/key" entries, lowercased so case differences do not count. For example,
// [TTestForm] Label1.Caption becomes "ttestform/label1.caption".
QSet<QString> keySet(const QString &file)
{
    IniFile ini(file);
    QSet<QString> keys;
    for (const QString &section : ini.readSections())
        for (const QString &key : ini.readSection(section))
            keys.insert(section.toLower() + QLatin1Char('/') + key.toLower());
    return keys;
}

// Lists the .lng files of resources/lang in the source tree, sorted by name.
QStringList sourceLanguageFiles()
{
    const QDir dir(TestEnv::sourceDir() + QStringLiteral("resources/lang"));
    QStringList out;
    for (const QString &f : dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name))
        out << dir.filePath(f);
    return out;
}
}

class TestLanguage : public QObject
{
    Q_OBJECT
private slots:
    void applyByKind_data();
    void applyByKind();
    void groupItems();
    void missingFileGivesTableDefaults();
    void filesHaveTheSameKeys();
    void filesAreCleanUtf8();
    void splashComponentsHaveKeys();
};

void TestLanguage::applyByKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::newRow("label") << "Label1" << "Label one" << "Label hint";
    QTest::newRow("label without keys") << "Label2" << "" << "";
    QTest::newRow("kept label") << "Keep1" << "clock" << "";
    QTest::newRow("button") << "Button1" << "Button one" << "Button hint";
    QTest::newRow("check box") << "Check1" << "Check one" << "";
    QTest::newRow("tool button") << "Tool1" << "Tool one" << "";
    QTest::newRow("tab page") << "Page1" << "Page one" << "Page hint";
    QTest::newRow("tab page without keys") << "Page2" << "" << "";
    QTest::newRow("category page") << "Category1" << "Category one" << "";
    QTest::newRow("group box keeps its text") << "Group1" << "keep me" << "";
    QTest::newRow("group box") << "Group2" << "Group two" << "";
    QTest::newRow("check group keeps its caption") << "CheckGroup1" << "checks" << "";
    QTest::newRow("radio group loses its caption") << "RadioGroup1" << "" << "";
    QTest::newRow("edit: hint only") << "Edit1" << "typed" << "Edit hint";
    QTest::newRow("labelled edit: its label") << "LEdit1" << "Labelled one" << "Label of edit hint";
    QTest::newRow("number edit: hint only") << "Spin1" << "" << "Spin hint";
    QTest::newRow("memo keeps its text") << "Memo1" << "memo" << "";
    QTest::newRow("combo keeps its text") << "Combo1" << "item" << "";
    QTest::newRow("sub menu") << "Menu1" << "Menu one" << "";
    QTest::newRow("popup menu keeps its title") << "Popup1" << "popup" << "";
    QTest::newRow("menu item without key: separator") << "Item1" << "<separator>" << "";
    QTest::newRow("menu item") << "Item2" << "Item two" << "";
    QTest::newRow("action without caption: empty") << "Act1" << "" << "Action hint";
}

void TestLanguage::applyByKind()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    // Each row gets a fresh environment. The language file goes into Globals::LangDir only after
    // setupProgram, and LanguageFileName is set before ApplyLanguage reads it.
    TestEnv env;
    WindowKit::setupProgram(env);
    {
        QFile f(Globals::LangDir + QStringLiteral("Test.lng"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kTestLanguage);
    }
    Globals::LanguageFileName = QStringLiteral("Test.lng");
    TTestForm form;
    // This property names the section, TTestForm, that ApplyLanguage reads for this form.
    form.setProperty("langSection", QStringLiteral("TTestForm"));
    ApplyLanguage(&form);
    QCOMPARE(textOf(&form, name), text);
    QCOMPARE(hintOf(&form, name), hint);
    QCOMPARE(form.m_nested->text(), QStringLiteral("nested"));  // its own call texts it
}

void TestLanguage::groupItems()
{
    TestEnv env;
    WindowKit::setupProgram(env);
    {
        QFile f(Globals::LangDir + QStringLiteral("Test.lng"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kTestLanguage);
    }
    Globals::LanguageFileName = QStringLiteral("Test.lng");
    TTestForm form;
    form.setProperty("langSection", QStringLiteral("TTestForm"));
    ApplyLanguage(&form);
    // Only the group's direct buttons, in creation order, so the list follows Items0, Items1.
    auto items = [&](const char *group) {
        QStringList t;
        for (QAbstractButton *b : form.findChild<QGroupBox *>(QString::fromLatin1(group))
                                      ->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
            t << b->text();
        return t;
    };
    // Only Items0 exists for the check group, so the second box is expected empty, not left at
    // "b".
    QCOMPARE(items("CheckGroup1"), QStringList({QStringLiteral("first check"), QString()}));
    QCOMPARE(items("RadioGroup1"), QStringList({QStringLiteral("first radio"), QStringLiteral("second radio")}));

    // A key that appears later brings the separator back to an item.
    {
        IniFile ini(Globals::LangDir + QStringLiteral("Test.lng"));
        ini.writeString(QStringLiteral("TTestForm"), QStringLiteral("Item1.Caption"), QStringLiteral("Item one"));
    }
    ApplyLanguage(&form);
    QCOMPARE(textOf(&form, QStringLiteral("Item1")), QStringLiteral("Item one"));
}

void TestLanguage::missingFileGivesTableDefaults()
{
    TestEnv env;
    WindowKit::setupProgram(env);
    // This file does not exist. The expected results are what ApplyLanguage yields without one:
    // Label1 empty, Menu1 "-", Item2 a separator, and the kept texts unchanged.
    Globals::LanguageFileName = QStringLiteral("Nowhere.lng");
    TTestForm form;
    form.setProperty("langSection", QStringLiteral("TTestForm"));
    ApplyLanguage(&form);
    QCOMPARE(textOf(&form, QStringLiteral("Label1")), QString());
    QCOMPARE(textOf(&form, QStringLiteral("Item2")), QStringLiteral("<separator>"));
    QCOMPARE(textOf(&form, QStringLiteral("Menu1")), QStringLiteral("-"));
    QCOMPARE(textOf(&form, QStringLiteral("Group1")), QStringLiteral("keep me"));
    QCOMPARE(textOf(&form, QStringLiteral("Edit1")), QStringLiteral("typed"));
}

// The shipped files must offer the same keys, or a switch leaves holes and
// separators in the other languages. Read from the source tree, so every
// form added later is checked as well.
void TestLanguage::filesHaveTheSameKeys()
{
    const QStringList files = sourceLanguageFiles();
    // At least three files must be found, so an empty or wrong directory cannot pass.
    QVERIFY2(files.size() >= 3, qPrintable(files.join(QLatin1Char(' '))));
    const QString reference = TestEnv::sourceDir() + QStringLiteral("resources/lang/Русский.lng");
    QVERIFY(files.contains(reference));
    const QSet<QString> ref = keySet(reference);
    QStringList problems;
    for (const QString &f : files) {
        const QSet<QString> keys = keySet(f);
        // Both set differences are taken against the Russian file, then sorted so the message is
        // the same on every run.
        QStringList missing = QStringList(ref.begin(), ref.end());
        missing.removeIf([&](const QString &k) { return keys.contains(k); });
        QStringList extra = QStringList(keys.begin(), keys.end());
        extra.removeIf([&](const QString &k) { return ref.contains(k); });
        missing.sort();
        extra.sort();
        if (!missing.isEmpty())
            problems << QFileInfo(f).fileName() + QStringLiteral(" lacks: ") + missing.join(QStringLiteral(", "));
        if (!extra.isEmpty())
            problems << QFileInfo(f).fileName() + QStringLiteral(" has beyond the Russian file: ") + extra.join(QStringLiteral(", "));
        // The menu shows [LANG] Name; the splash and the settings key use the base name.
        if (IniFile(f).readString(QStringLiteral("LANG"), QStringLiteral("Name")) != QFileInfo(f).completeBaseName())
            problems << QFileInfo(f).fileName() + QStringLiteral(": [LANG] Name is not the file's base name");
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestLanguage::filesAreCleanUtf8()
{
    for (const QString &f : sourceLanguageFiles()) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder keeps its error state, so hasError after decode reports any invalid byte
        // sequence in the file.
        const QString text = utf8.decode(bytes);
        QVERIFY2(!utf8.hasError(), qPrintable(f));
        // A key given twice in a section: the second is silently ignored.
        QSet<QString> seen;
        QString section;
        // A line starting with '[' switches the section, brackets included. Lines without '=', or
        // starting with it, are skipped. For example, "Label1.Caption=x" under [TTestForm] gives
        // "[ttestform]label1.caption".
        for (QString line : text.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                section = line.toLower();
                continue;
            }
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString k = section + line.left(eq).trimmed().toLower();
            QVERIFY2(!seen.contains(k), qPrintable(QFileInfo(f).fileName() + QStringLiteral(": twice ") + k));
            seen.insert(k);
        }
    }
}

void TestLanguage::splashComponentsHaveKeys()
{
    TestEnv env;
    WindowKit::setupProgram(env);
    TSplashScreen splash(nullptr, env.programFolder());
    // The splash's timer is stopped so it does not fire while its components are listed.
    splash.findChild<QTimer *>(QStringLiteral("TimerWaitBD"))->stop();
    const auto names = WindowKit::captions(&splash).keys();
    // NRus must be among the names, so an empty list of captions cannot pass the loop below.
    QVERIFY(names.contains(QStringLiteral("NRus")));
    for (const QString &f : sourceLanguageFiles()) {
        IniFile lang(f);
        for (const QString &name : names) {
            // These two are excluded from the check.
            if (name == QLatin1String("ZAV_name_full") || name == QLatin1String("Logo"))
                continue;  // set by the splash itself after the language
            QVERIFY2(lang.valueExists(QStringLiteral("TSplashScreen"), name + QStringLiteral(".Caption")),
                     qPrintable(QFileInfo(f).fileName() + QStringLiteral(": ") + name));
        }
    }
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"

/*
 * Sets the visible texts of a form's widgets, actions and menus from the current language file,
 * and turns the chosen file's name into a locale. ApplyLanguage reopens the file, takes the
 * section from the form, and walks the object tree depth-first, handing each named object to
 * applyOne. applyOne dispatches on the object's type: actions and menu items, group boxes and
 * their item buttons, labels, buttons, labelled line edits through their buddy label, and pages
 * through their tab widget or tool box. Subtrees that carry their own "langSection" are skipped
 * and left to their own call.
 */
#include "LanguageApply.h"

#include "Globals.h"
#include "IniFile.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolBox>
#include <QWidget>

namespace {

// The "langSection" property wins over the class name, so a frame can name its section explicitly.
QString sectionOf(const QObject *form)
{
    const QVariant s = form->property("langSection");
    return s.isValid() ? s.toString() : QString::fromLatin1(form->metaObject()->className());
}

// Binds one object's keys: for the name "RzBitBtn_Ok" in section "TFormPwdAdmin", caption() reads
// "RzBitBtn_Ok.Caption" there. A missing key gives the passed default, or an empty string if none
// is passed.
class Texts
{
public:
    Texts(IniFile *lang, const QString &section, const QString &name) : m_lang(lang), m_section(section), m_name(name) {}
    QString caption(const QString &def = QString()) const { return read(QStringLiteral(".Caption"), def); }
    QString hint(const QString &def = QString()) const { return read(QStringLiteral(".Hint"), def); }
    // Keys "<name>.Items0", "<name>.Items1", ...; a missing item always yields an empty text.
    QString item(int i) const { return read(QStringLiteral(".Items") + QString::number(i), QString()); }

private:
    QString read(const QString &suffix, const QString &def) const { return m_lang->readString(m_section, m_name + suffix, def); }
    IniFile *m_lang;
    QString m_section;
    QString m_name;
};

// A menu caption equal to this, or a missing one (it is the default), turns the entry into a
// separator.
const QString kSeparator = QStringLiteral("-");

void applyItems(const Texts &t, QGroupBox *group)
{
    // The group's own buttons, in order, are its items.
    int i = 0;
    // Only direct child buttons count, in the parent's child order: button i gets item i.
    for (QAbstractButton *b : group->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->setText(t.item(i++));
}

// A page of a tab widget or tool box takes its caption as the tab's text.
bool applyPage(const Texts &t, QWidget *w)
{
    // Climbs the ancestors because a page is usually not a direct child of its QTabWidget or
    // QToolBox but of the container's inner stack.
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
            const int idx = tabs->indexOf(w);
            // A widget that sits inside a page, rather than being the page itself, is not found
            // here and gets no text.
            if (idx < 0)
                return false;
            tabs->setTabText(idx, t.caption());
            tabs->setTabToolTip(idx, t.hint());
            return true;
        }
        if (auto *box = qobject_cast<QToolBox *>(p)) {
            const int idx = box->indexOf(w);
            if (idx < 0)
                return false;
            box->setItemText(idx, t.caption());
            box->setItemToolTip(idx, t.hint());
            return true;
        }
        // The climb stops at another form's boundary or at a window, so a page is never texted
        // from an enclosing form's section.
        if (p->property("langSection").isValid() || p->isWindow())
            return false;
    }
    return false;
}

// Searches the whole window and returns the first label whose buddy is this edit, or nullptr if
// there is none.
QLabel *buddyLabel(QWidget *edit)
{
    QWidget *scope = edit->window();
    for (QLabel *l : scope->findChildren<QLabel *>())
        if (l->buddy() == edit)
            return l;
    return nullptr;
}

void applyOne(IniFile *lang, const QString &section, QObject *o)
{
    const QString name = o->objectName();
    // Nameless objects have no keys, and "keepText" marks objects whose text is set elsewhere.
    if (name.isEmpty() || o->property("keepText").toBool())
        return;
    const Texts t(lang, section, name);

    if (auto *a = qobject_cast<QAction *>(o)) {
        if (a->property("menuItem").toBool()) {
            const QString text = t.caption(kSeparator);
            a->setSeparator(text == kSeparator);
            a->setText(text);
        } else {
            // An action outside a menu gets an empty text when its caption key is missing.
            a->setText(t.caption());
        }
        a->setToolTip(t.hint());
        a->setStatusTip(t.hint());
        return;
    }
    if (auto *m = qobject_cast<QMenu *>(o)) {
        // Popup menus are skipped here, but walk still visits their actions.
        if (!m->property("menuItem").toBool())
            return;  // popup menus have no texts of their own
        const QString text = t.caption(kSeparator);
        m->menuAction()->setSeparator(text == kSeparator);
        m->setTitle(text);
        m->menuAction()->setToolTip(t.hint());
        m->menuAction()->setStatusTip(t.hint());
        return;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return;
    if (auto *g = qobject_cast<QGroupBox *>(w)) {
        const QVariant kind = g->property("itemGroup");
        const bool radio = kind.toString() == QLatin1String("radio");
        // A "radio" group gets empty defaults; other groups keep their current title and tooltip
        // when the keys are missing.
        g->setTitle(t.caption(radio ? QString() : g->title()));
        g->setToolTip(t.hint(radio ? QString() : g->toolTip()));
        // QVariant converts a string such as "radio" to true, so radio groups also get their item
        // buttons texted.
        if (kind.toBool())
            applyItems(t, g);
        return;
    }
    if (auto *l = qobject_cast<QLabel *>(w)) {
        l->setText(t.caption());
        l->setToolTip(t.hint());
        return;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        b->setText(t.caption());
        b->setToolTip(t.hint());
        return;
    }
    // The caption and hint go to the buddy label; the edit itself is left unchanged, and nothing
    // happens if no label is found.
    if (qobject_cast<QLineEdit *>(w) && w->property("labeled").toBool()) {
        if (QLabel *label = buddyLabel(w)) {
            label->setText(t.caption());
            label->setToolTip(t.hint());
        }
        return;
    }
    // Other edits and spin boxes hold user data, so only their tooltip is replaced.
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)) {
        w->setToolTip(t.hint());
        return;
    }
    // Any other widget is texted only if it is a page; the result is not needed here.
    applyPage(t, w);
}

void walk(IniFile *lang, const QString &section, QObject *parent)
{
    for (QObject *child : parent->children()) {
        // Skipping such a child also skips its whole subtree.
        if (child->property("langSection").isValid())
            continue;  // a nested frame: texted by its own call
        applyOne(lang, section, child);
        walk(lang, section, child);
    }
}
}

void ApplyLanguage(QWidget *form)
{
    if (!form)
        return;
    // The file is reopened on each call so that a language switch applies at once.
    Globals::OpenLanguageFile();
    IniFile *lang = Globals::LanguageFile();
    // Without a language file every text stays as it is.
    if (!lang)
        return;
    const QString section = sectionOf(form);
    // Only descendants are visited: the form itself gets no text. The loop below covers actions
    // added to the form whose owner lies outside its tree, which the walk cannot reach.
    walk(lang, section, form);
    // Actions may live on the form while parented elsewhere.
    for (QAction *a : form->actions())
        if (a->parent() != form && !form->isAncestorOf(qobject_cast<QWidget *>(a->parent())))
            applyOne(lang, section, a);
}

QString LanguageBaseName()
{
    QString name = Globals::LanguageFileName;
    // Case-insensitive: "English.LNG" becomes "English"; a name with any other extension is kept
    // whole.
    if (name.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

QLocale InterfaceLocale()
{
    const QString name = LanguageBaseName();
    // Only exact base names match; every other name gives US English.
    if (name == QStringLiteral("Русский"))
        return QLocale(QLocale::Russian, QLocale::Russia);
    if (name == QStringLiteral("Український"))
        return QLocale(QLocale::Ukrainian, QLocale::Ukraine);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

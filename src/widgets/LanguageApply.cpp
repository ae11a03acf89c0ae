#include "LanguageApply.h"

#include "AppLog.h"
#include "DisplayFormat.h"
#include "FileDialogTexts.h"
#include "Globals.h"
#include "IniFile.h"
#include "NumberField.h"
#include "OperatorNotices.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolBox>
#include <QWidget>

namespace {

QString sectionOf(const QObject *form)
{
    const QVariant s = form->property("langSection");
    return s.isValid() ? s.toString() : QString::fromLatin1(form->metaObject()->className());
}

// Where a component's texts come from: the language file, or the texts it
// was built with when the file is damaged. Values are indexed as the keys
// are suffixed: 0 ".Caption", 1 ".Hint", 2 + i ".Items" i.
class Texts
{
public:
    Texts(IniFile *lang, const QString &section, const QString &name) : m_lang(lang), m_section(section), m_name(name) {}
    explicit Texts(const QStringList &builtIn) : m_builtIn(builtIn) {}
    QString caption(const QString &def = QString()) const { return read(0, QStringLiteral(".Caption"), def); }
    QString hint(const QString &def = QString()) const { return read(1, QStringLiteral(".Hint"), def); }
    QString item(int i) const { return read(2 + i, QStringLiteral(".Items") + QString::number(i), QString()); }

private:
    QString read(int index, const QString &suffix, const QString &def) const
    {
        if (!m_lang)
            return m_builtIn.value(index, def);
        return m_lang->readString(m_section, m_name + suffix, def);
    }
    IniFile *m_lang = nullptr;
    QString m_section;
    QString m_name;
    QStringList m_builtIn;
};

const QString kSeparator = QStringLiteral("-");

void applyItems(const Texts &t, QGroupBox *group)
{
    // The group's own buttons, in order, are its items.
    int i = 0;
    for (QAbstractButton *b : group->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->setText(t.item(i++));
}

// A page of a tab widget or tool box takes its caption as the tab's text.
bool applyPage(const Texts &t, QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
            const int idx = tabs->indexOf(w);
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
        if (p->property("langSection").isValid() || p->isWindow())
            return false;
    }
    return false;
}

QLabel *buddyLabel(QWidget *edit)
{
    QWidget *scope = edit->window();
    for (QLabel *l : scope->findChildren<QLabel *>())
        if (l->buddy() == edit)
            return l;
    return nullptr;
}

// The page's tab or tool-box item: caption and hint, or nothing.
QStringList pageTexts(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
            const int idx = tabs->indexOf(w);
            return idx < 0 ? QStringList() : QStringList{tabs->tabText(idx), tabs->tabToolTip(idx)};
        }
        if (auto *box = qobject_cast<QToolBox *>(p)) {
            const int idx = box->indexOf(w);
            return idx < 0 ? QStringList() : QStringList{box->itemText(idx), box->itemToolTip(idx)};
        }
        if (p->property("langSection").isValid() || p->isWindow())
            return {};
    }
    return {};
}

// The texts a component shows now, in the order Texts reads them; taken
// before the first language file reaches it, they are its built-in texts.
QStringList currentTexts(QObject *o)
{
    if (auto *a = qobject_cast<QAction *>(o))
        return {a->isSeparator() ? kSeparator : a->text(), a->statusTip()};
    if (auto *m = qobject_cast<QMenu *>(o))
        return {m->title(), m->menuAction()->statusTip()};
    if (auto *g = qobject_cast<QGroupBox *>(o)) {
        QStringList t{g->title(), g->toolTip()};
        for (QAbstractButton *b : g->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
            t << b->text();
        return t;
    }
    if (auto *l = qobject_cast<QLabel *>(o))
        return {l->text(), l->toolTip()};
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return {b->text(), b->toolTip()};
    if (auto *e = qobject_cast<QLineEdit *>(o); e && e->property("labeled").toBool()) {
        if (QLabel *label = buddyLabel(e))
            return {label->text(), label->toolTip()};
        return {};
    }
    if (qobject_cast<QLineEdit *>(o) || qobject_cast<QAbstractSpinBox *>(o))
        return {QString(), static_cast<QWidget *>(o)->toolTip()};
    if (auto *w = qobject_cast<QWidget *>(o))
        return pageTexts(w);
    return {};
}

const char *const kBuiltIn = "builtInTexts";

// lang none: the file is damaged, the component gets its built-in texts.
void applyOne(IniFile *lang, const QString &section, QObject *o)
{
    const QString name = o->objectName();
    if (name.isEmpty() || o->property("keepText").toBool())
        return;
    if (!o->property(kBuiltIn).isValid())
        o->setProperty(kBuiltIn, currentTexts(o));
    const Texts t = lang ? Texts(lang, section, name) : Texts(o->property(kBuiltIn).toStringList());

    if (auto *a = qobject_cast<QAction *>(o)) {
        if (a->property("menuItem").toBool()) {
            const QString text = t.caption(kSeparator);
            a->setSeparator(text == kSeparator);
            a->setText(text);
        } else {
            a->setText(t.caption());
        }
        a->setToolTip(t.hint());
        a->setStatusTip(t.hint());
        return;
    }
    if (auto *m = qobject_cast<QMenu *>(o)) {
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
        g->setTitle(t.caption(radio ? QString() : g->title()));
        g->setToolTip(t.hint(radio ? QString() : g->toolTip()));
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
    if (qobject_cast<QLineEdit *>(w) && w->property("labeled").toBool()) {
        if (QLabel *label = buddyLabel(w)) {
            label->setText(t.caption());
            label->setToolTip(t.hint());
        }
        return;
    }
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)) {
        w->setToolTip(t.hint());
        return;
    }
    applyPage(t, w);
}

void walk(IniFile *lang, const QString &section, QObject *parent)
{
    for (QObject *child : parent->children()) {
        if (child->property("langSection").isValid())
            continue;  // a nested frame: texted by its own call
        // Date fields and calendars name months and days in the interface
        // language, not the system's, and a date field writes its date as
        // every other date on the screen (its format is fixed when it is made,
        // by the system's locale).
        if (qobject_cast<QDateTimeEdit *>(child) || qobject_cast<QCalendarWidget *>(child))
            static_cast<QWidget *>(child)->setLocale(InterfaceLocale());
        if (auto *date = qobject_cast<QDateEdit *>(child))
            date->setDisplayFormat(DisplayFormat::DatePattern(InterfaceLocale()));
        // Number fields write their numbers in the language's way too.
        if (auto *number = qobject_cast<NumberField *>(child))
            number->LanguageChanged();
        applyOne(lang, section, child);
        walk(lang, section, child);
    }
}

// A file without the main window's section is no language file of this
// program (cut short, or some other ini): applying it would leave menus and
// tool bars without a word. Told once per file.
bool damaged(IniFile *lang)
{
    const QString main = QStringLiteral("TZAV_MAIN");
    if (lang->sectionExists(main) || !QFileInfo::exists(lang->fileName()))
        return false;
    const QString path = lang->fileName();
    if (OperatorNotices::Post(QStringLiteral("language-damaged:") + path,
                              LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgLanguageDamaged"),
                                       QStringLiteral("Языковой файл %1 повреждён (нет раздела %2). Показаны "
                                                      "встроенные тексты."))
                                  .arg(path, main)))
        AppLog::WriteAlways(QStringLiteral("The language file %1 has no section [%2]: the built-in texts are shown")
                                .arg(path, main));
    return true;
}
}

void FollowLanguageInQt()
{
    // Qt's own texts (standard buttons, file, print, colour and font dialogs)
    // come from Debian's Qt translations; English needs none.
    FileDialogTexts::Install();
    static QTranslator *installed = nullptr;
    static QString installedFor;
    // The default QLocale stays the system's: data files are read by it,
    // whatever language the interface speaks (typed numbers are not:
    // NumberField).
    const QLocale locale = InterfaceLocale();
    const QString name = locale.name();
    if (name == installedFor)
        return;
    installedFor = name;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (locale.language() == QLocale::English)
        return;
    auto *translator = new QTranslator;
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed = translator;
    } else {
        AppLog::Write(QStringLiteral("Qt's own texts stay in English: no Qt translation for %1 in %2 (package qt6-translations-l10n)")
                          .arg(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        delete translator;
    }
}

void ApplyLanguage(QWidget *form)
{
    if (!form)
        return;
    FollowLanguageInQt();
    Globals::OpenLanguageFile();
    IniFile *lang = Globals::LanguageFile();
    if (!lang)
        return;
    if (damaged(lang))
        lang = nullptr;
    const QString section = sectionOf(form);
    walk(lang, section, form);
    // Actions may live on the form while parented elsewhere.
    for (QAction *a : form->actions())
        if (a->parent() != form && !form->isAncestorOf(qobject_cast<QWidget *>(a->parent())))
            applyOne(lang, section, a);
    // Texts that depend on the form's state are its own to say again.
    if (form->metaObject()->indexOfMethod("LanguageApplied()") >= 0)
        QMetaObject::invokeMethod(form, "LanguageApplied", Qt::DirectConnection);
}

QString LanguageBaseName()
{
    return Globals::LanguageBaseName();
}

QLocale InterfaceLocale()
{
    return DisplayFormat::LocaleOf(LanguageBaseName());
}

#include "LanguageApply.h"

#include "Globals.h"
#include "IniFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

namespace {

QString sectionOf(const QObject *form)
{
    const QVariant s = form->property("langSection");
    return s.isValid() ? s.toString() : QString::fromLatin1(form->metaObject()->className());
}

void applyItems(IniFile *lang, const QString &section, QWidget *group)
{
    // Check and radio groups: their buttons in order, keyed ".Items0", ".Items1"...
    int i = 0;
    for (QAbstractButton *b : group->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->setText(lang->readString(section, group->objectName() + QStringLiteral(".Items") + QString::number(i++)));
}

void applyOne(IniFile *lang, const QString &section, QObject *o)
{
    const QString name = o->objectName();
    if (name.isEmpty())
        return;
    const QString capKey = name + QStringLiteral(".Caption");
    const QString hintKey = name + QStringLiteral(".Hint");

    if (auto *a = qobject_cast<QAction *>(o)) {
        if (a->menu())
            a->setText(lang->readString(section, capKey));
        else if (a->property("menuItem").toBool()) {
            const QString text = lang->readString(section, capKey, QStringLiteral("-"));
            a->setSeparator(text == QLatin1String("-"));
            a->setText(text);
        } else {
            a->setText(lang->readString(section, capKey));
        }
        a->setToolTip(lang->readString(section, hintKey));
        a->setStatusTip(a->toolTip());
        return;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || w->property("keepText").toBool())
        return;  // widgets of kinds without language keys keep their texts
    if (auto *g = qobject_cast<QGroupBox *>(w)) {
        g->setTitle(lang->readString(section, capKey, g->title()));
        g->setToolTip(lang->readString(section, hintKey, g->toolTip()));
        if (g->property("itemGroup").toBool())
            applyItems(lang, section, g);
        return;
    }
    if (auto *l = qobject_cast<QLabel *>(w)) {
        l->setText(lang->readString(section, capKey));
        l->setToolTip(lang->readString(section, hintKey));
        return;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        b->setText(lang->readString(section, capKey));
        b->setToolTip(lang->readString(section, hintKey));
        return;
    }
    if (qobject_cast<QLineEdit *>(w)) {
        w->setToolTip(lang->readString(section, hintKey));
        return;
    }
    // A page of a tab widget takes its caption as the tab's text.
    if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget())) {
        if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget())) {
            const int idx = tabs->indexOf(w);
            if (idx >= 0) {
                tabs->setTabText(idx, lang->readString(section, capKey));
                tabs->setTabToolTip(idx, lang->readString(section, hintKey));
            }
        }
    }
}

void walk(IniFile *lang, const QString &section, QObject *parent, QObject *form)
{
    for (QObject *child : parent->children()) {
        if (child != form && child->property("langSection").isValid())
            continue;  // a nested frame: texted by its own call
        applyOne(lang, section, child);
        walk(lang, section, child, form);
    }
}
}

void ApplyLanguage(QWidget *form)
{
    if (!form)
        return;
    Globals::OpenLanguageFile();
    IniFile *lang = Globals::LanguageFile();
    if (!lang)
        return;
    const QString section = sectionOf(form);
    walk(lang, section, form, form);
    // Actions live on the form but may be added to menus and tool bars.
    for (QAction *a : form->actions())
        if (a->parent() != form)
            applyOne(lang, section, a);
}

#pragma once

// Shared by the main-window tests: a program set up as the splash leaves it,
// and the list of components that take texts from a language file.

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>

#include <functional>

namespace WindowKit {

// Paths and flags as a fresh run has them; language: a base name recorded
// as the splash records it (empty: no key).
inline void setupProgram(const TestEnv &env, const QString &language = QString())
{
    Globals::SetupPaths(env.programFolder());
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    Globals::AdjusterSessionFlag = 0;
    Globals::LogEventsFlag = 0;
    GlobalOptions = AppSettings();
    if (!language.isEmpty()) {
        Globals::LanguageFileName = language + QStringLiteral(".lng");
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), language);
    }
}

// Lets windows that closed themselves be deleted.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QString tabCaption(QWidget *w)
{
    auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget());
    auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    const int idx = tabs ? tabs->indexOf(w) : -1;
    return idx >= 0 ? tabs->tabText(idx) : QString();
}

// Components of a form (not of its nested frames) that show a caption from
// the language file, with the caption they show now. Intentional separators
// and components without a caption are left out.
inline QMap<QString, QString> captions(QWidget *form)
{
    QMap<QString, QString> out;
    const std::function<void(QObject *)> walk = [&](QObject *parent) {
        for (QObject *o : parent->children()) {
            if (o->property("langSection").isValid())
                continue;
            walk(o);
            const QString name = o->objectName();
            if (name.isEmpty() || o->property("keepText").toBool())
                continue;
            QString text;
            if (auto *a = qobject_cast<QAction *>(o)) {
                if (a->isSeparator())
                    continue;
                text = a->text();
            } else if (auto *m = qobject_cast<QMenu *>(o)) {
                if (!m->property("menuItem").toBool())
                    continue;
                text = m->title();
            } else if (auto *g = qobject_cast<QGroupBox *>(o)) {
                text = g->title();
            } else if (auto *l = qobject_cast<QLabel *>(o)) {
                text = l->text();
            } else if (auto *b = qobject_cast<QAbstractButton *>(o)) {
                text = b->text();
            } else if (auto *w = qobject_cast<QWidget *>(o)) {
                text = tabCaption(w);
            }
            if (!text.isEmpty())
                out.insert(name, text);
        }
    };
    walk(form);
    return out;
}

inline QString langFileValue(const QString &file, const QString &section, const QString &key)
{
    return IniFile(file).readString(section, key);
}

} // namespace WindowKit

#pragma once

// Shared by the main-window tests: a program set up as the splash leaves it,
// and the list of components that take texts from a language file.

#include "AppSettings.h"
#include "DbFixture.h"
#include "Globals.h"
#include "IniFile.h"
#include "ProgramClose.h"
#include "TestEnv.h"

#include "TZAV_MAIN.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>

#include <functional>

namespace WindowKit {

// The demo databases in the program's Data folder, where a run finds them:
// copies of one pair made for the whole test program.
inline bool installDemoDatabases(const TestEnv &env)
{
    static DbFixture demo;
    if (!demo.isValid())
        return false;
    const QString data = env.programFolder() + QStringLiteral("Data/");
    QFile::remove(data + QStringLiteral("TLDBase.fdb"));
    QFile::remove(data + QStringLiteral("Descriptors.fdb"));
    return QFile::copy(demo.measurementPath(), data + QStringLiteral("TLDBase.fdb")) &&
           QFile::copy(demo.descriptorsPath(), data + QStringLiteral("Descriptors.fdb"));
}

// Paths and flags as a fresh run has them, with the demo databases;
// language: a base name recorded as the splash records it (empty: no key).
inline void setupProgram(const TestEnv &env, const QString &language = QString())
{
    installDemoDatabases(env);
    Globals::SetupPaths(env.programFolder());
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    ProgramClose::Reset();
    Globals::AdjusterSessionFlag = 0;
    Globals::LogEventsFlag = 0;
    GlobalOptions = AppSettings();
    if (!language.isEmpty()) {
        Globals::LanguageFileName = language + QStringLiteral(".lng");
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), language);
    }
}

// The administrator with operator control enters the scheme's adjuster
// mode, as the menu item does.
inline void enterAdjusterMode(TZAV_MAIN *w)
{
    Globals::AdminFlag = 1;
    Globals::OperatorControlFlag = 1;
    w->AdjusterScheme->setEnabled(true);
    w->AdjusterScheme->trigger();
}

// Lets windows that closed themselves be deleted.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window of the test: closed (which saves its settings) at the end.
class Window
{
public:
    Window() : m_w(new TZAV_MAIN(nullptr)) {}
    ~Window() { close(); }
    TZAV_MAIN *operator->() const { return m_w; }
    TZAV_MAIN *get() const { return m_w; }
    void close()
    {
        if (m_w)
            m_w->close();
        WindowKit::flushDeletes();
    }

private:
    QPointer<TZAV_MAIN> m_w;
};

// Collects message boxes shown while it lives and closes them.
class BoxCatcher
{
public:
    BoxCatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                captions << box->windowTitle();
                box->reject();
            }
        });
        m_timer.start(20);
    }
    QStringList texts;
    QStringList captions;

private:
    QTimer m_timer;
};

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

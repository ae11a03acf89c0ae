#pragma once

#include <QString>
#include <QTemporaryDir>

// A private world for one test: XDG_DATA_HOME and XDG_CONFIG_HOME point into a
// temporary folder (so the settings folder is fresh), and a program folder
// with Data/Lang holding the built language files.
class TestEnv
{
public:
    TestEnv();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path() + QLatin1Char('/'); }
    QString programFolder() const { return root() + QStringLiteral("prog/"); }
    QString dataHome() const { return root() + QStringLiteral("data/"); }
    QString settingsDir() const { return dataHome() + QStringLiteral("ZAV/"); }
    // The build's program folder (the real executable and its Data folder).
    static QString binDir();
    static QString sourceDir();

private:
    QTemporaryDir m_dir;
};

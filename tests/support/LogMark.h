#pragma once

#include "Globals.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

// What the application log (Log.txt in Globals::SettingsDir) received since
// the mark was made.
class LogMark
{
public:
    LogMark() : m_offset(QFileInfo(path()).size()) {}
    QString text() const
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(m_offset);
        return QString::fromUtf8(f.readAll());
    }
    int count(const QString &what) const { return int(text().count(what)); }

    static QString path() { return Globals::SettingsDir + QStringLiteral("Log.txt"); }

private:
    qint64 m_offset;
};

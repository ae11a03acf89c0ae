#pragma once

// Scheme files for the diagram's tests (include it only where the scheme's
// core is linked): a scheme of one page written as files, and the page of a
// slider, two switches and a fan whose first switch a test damages.

#include "ComponentRecord.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace SchemePageKit {

// folder/baseName.ini holding one page named pageName, and its page file
// folder/baseName/Page0.sch holding page; the index's path, empty when a
// file could not be written.
inline QString WriteOnePage(const QString &folder, const QString &baseName, const QString &pageName,
                            const QByteArray &page)
{
    const QString index = folder + baseName + QStringLiteral(".ini");
    QFile f(index);
    QFile p(folder + baseName + QStringLiteral("/Page0.sch"));
    const bool written =
        QDir().mkpath(folder + baseName) && f.open(QIODevice::WriteOnly) &&
        f.write(QStringLiteral("[Pages]\nCount=1\nIndex=0\n[Page0]\nName=%1\n").arg(pageName).toUtf8()) > 0 &&
        p.open(QIODevice::WriteOnly) && p.write(page) == page.size();
    return written ? index : QString();
}

// A control's record: Left, Top 20 and its caption.
inline QByteArray Control(const char *className, int left, const QString &caption)
{
    ComponentRecord r;
    r.className = QLatin1String(className);
    r.entries = {{QStringLiteral("Left"), RecordValue::Integer(left)},
                 {QStringLiteral("Top"), RecordValue::Integer(20)},
                 {QStringLiteral("CaptionText"), RecordValue::Text(caption)}};
    return r.Write();
}

struct PumpPage
{
    QByteArray slider = Control("TZAV_Slider1", 10, QStringLiteral("Level"));
    QByteArray pump = Control("TZAV_Switch1", 200, QStringLiteral("Pump1"));
    QByteArray valve = Control("TZAV_Switch1", 400, QStringLiteral("Pump2"));
    QByteArray fan = Control("TZAV_Fan1", 600, QString());

    // The pump's caption under a value tag no value has (99): its record
    // cannot be read whole.
    QByteArray UnknownTagPump() const
    {
        QByteArray r = pump;
        r[r.indexOf("Pump1") - 2] = char(0x63);
        return r;
    }
};

} // namespace SchemePageKit

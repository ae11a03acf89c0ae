/*
 * Resolves, on each call, the sound output and alarm sender of the current run, delivers send
 * reports through the event loop, and locates wave files.
 */
#include "AlarmNotifiers.h"

#include "LoggingAlarmSender.h"

#include "Globals.h"
#include "model/RunContext.h"
#include "model/ViewInterfaces.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AlarmNotifiers {

ISoundOutput *Sound()
{
    RunContext *ctx = RunContext::current();
    return ctx ? ctx->Sound : nullptr;
}

IAlarmSender &Sender()
{
    // Used when the run has no sender; one instance serves the whole process.
    static LoggingAlarmSender fallback;
    RunContext *ctx = RunContext::current();
    if (ctx && ctx->AlarmSender)
        return *ctx->AlarmSender;
    return fallback;
}

void PostReport(QObject *context, const AlarmSendReport &report, const AlarmSendOutcome &outcome)
{
    if (!report)
        return;
    QObject *target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, [report, outcome] { report(outcome); }, Qt::QueuedConnection);
}

QString WavePath(const QString &file)
{
    // With the sounds folder /snd, "high.wav" becomes "/snd/high.wav"; empty or absolute names
    // come back unchanged.
    if (file.isEmpty() || QFileInfo(file).isAbsolute() || Globals::SoundsDir.isEmpty())
        return file;
    return QDir(Globals::SoundsDir).filePath(file);
}

} // namespace AlarmNotifiers

/*
 * Lets worker threads run a function on the GUI thread and block until it ran or was dropped, and
 * lets the GUI thread wait for a worker while still serving the posted events such a blocked
 * worker needs.
 */
#include "GuiCall.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace {

// Slice of the wait between two rounds of event processing.
constexpr int WaitSliceMs = 5;

} // namespace

GuiCallRelease::~GuiCallRelease()
{
    Done.release();
}

bool BlockingGuiCall(QObject *context, std::function<void()> f)
{
    Q_ASSERT(QThread::currentThread() != context->thread());
    QSemaphore done;
    bool ran = false;
    auto release = std::make_shared<GuiCallRelease>(done);
    QMetaObject::invokeMethod(
        context,
        [&f, &ran, release] {
            f();
            ran = true;
        },
        Qt::QueuedConnection);
    // Without this reset, the local reference would keep the release object alive until this
    // function returns, so acquire below would block forever.
    release.reset(); // from now on only the posted call holds it
    done.acquire();
    return ran;
}

bool WaitServingEvents(QThread &thread, int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
    while (!thread.wait(QDeadlineTimer(qint64(WaitSliceMs)))) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (deadline.hasExpired())
            return thread.wait(QDeadlineTimer(qint64(0)));
    }
    return true;
}

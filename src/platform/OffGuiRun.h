#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <type_traits>
#include <utility>

// Runs work (a port exchange, a file read) on a thread of its own and returns
// its result. The GUI thread meanwhile keeps painting and serving the poll
// workers' hand-backs, so it never stalls on a device or a disk; user input
// waits until the work is over, so no command can start inside another.
template <typename Work>
auto RunOffGui(Work work) -> decltype(work())
{
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        RunOffGui([&] {
            work();
            return true;
        });
    } else {
        Result result{};
        QEventLoop loop;
        QThread *thread = QThread::create([&] { result = work(); });
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        thread->start();
        if (!thread->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        thread->wait();
        delete thread;
        return result;
    }
}

// RunOffGui on the GUI thread; on any other thread work runs where it is.
template <typename Work>
auto RunAwayFromGui(Work work) -> decltype(work())
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return RunOffGui(std::move(work));
    return work();
}

#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QTimer;

// A timer whose QTimer is made on its first start. A network of thousands
// of channels carries four timers a channel, most of which never run: made
// on demand, they cost nothing at start-up. Use it on the thread that owns
// the object it belongs to, as a QTimer.
class LazyTimer
{
public:
    LazyTimer(int intervalMs, std::function<void()> onTimeout);
    ~LazyTimer();
    LazyTimer(const LazyTimer &) = delete;
    LazyTimer &operator=(const LazyTimer &) = delete;

    void start();
    void stop();
    bool isActive() const;
    int interval() const { return m_interval; }
    void setInterval(int ms);

private:
    int m_interval;
    std::function<void()> m_onTimeout;
    std::unique_ptr<QTimer> m_timer;
};

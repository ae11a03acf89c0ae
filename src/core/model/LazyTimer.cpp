/*
 * Wraps a QTimer that is made only on the first start. The interval is stored until then; stop and
 * isActive work before any start.
 */
#include "LazyTimer.h"

#include <QTimer>

LazyTimer::LazyTimer(int intervalMs, std::function<void()> onTimeout)
    : m_interval(intervalMs), m_onTimeout(std::move(onTimeout))
{
}

LazyTimer::~LazyTimer() = default;

void LazyTimer::start()
{
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(m_interval);
        // The QTimer is owned here, so the connection ends when the LazyTimer is destroyed.
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { m_onTimeout(); });
    }
    m_timer->start();
}

void LazyTimer::stop()
{
    if (m_timer)
        m_timer->stop();
}

bool LazyTimer::isActive() const
{
    return m_timer && m_timer->isActive();
}

void LazyTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_timer)
        m_timer->setInterval(ms);
}

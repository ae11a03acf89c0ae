#pragma once

#include "model/TLDevice.h"
#include "poll/TModBusWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace bench {

// Keeps a worker busy with a set of devices for a slice of time: each device
// is queued once, and each hand-back queues its device again, so the ring
// never runs dry. The worker's hand-back observer is this object's.
class KeptBusy
{
public:
    // queue: TLDevice::QueueEthRequest or TLDevice::QueueRtuRequest.
    KeptBusy(TModBusWorker &worker, int (TLDevice::*queue)()) : m_worker(worker), m_queue(queue)
    {
        worker.SetHandbackObserver([this](const PollOutcome &outcome) {
            --m_outstanding;
            if (!outcome.ok())
                ++m_failures;
            if (m_running && (outcome.request.device->*m_queue)() == 0)
                ++m_outstanding;
        });
    }

    // Requests served per second while the devices were kept busy for ms;
    // returns once the requests still out have come back.
    double Rate(const std::vector<TLDevice *> &devices, int ms)
    {
        QElapsedTimer t;
        m_running = true;
        t.start();
        const quint64 before = m_worker.ServedCount();
        for (TLDevice *d : devices)
            if ((d->*m_queue)() == 0)
                ++m_outstanding;
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double rate = double(m_worker.ServedCount() - before) * 1000.0 / double(t.elapsed());
        m_running = false;
        QElapsedTimer drain;
        drain.start();
        while (m_outstanding > 0 && drain.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return rate;
    }

    long Failures() const { return m_failures; }

private:
    TModBusWorker &m_worker;
    int (TLDevice::*m_queue)();
    bool m_running = false;
    int m_outstanding = 0; // devices with a request out
    long m_failures = 0;
};

// The raw pointers of owned devices.
inline std::vector<TLDevice *> Raw(const std::vector<std::unique_ptr<TLDevice>> &devices)
{
    std::vector<TLDevice *> out;
    for (const auto &d : devices)
        out.push_back(d.get());
    return out;
}

} // namespace bench

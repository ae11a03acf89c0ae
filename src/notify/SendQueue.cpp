/*
 * Runs pushed jobs one at a time, in order, on a worker thread that the first accepted Push
 * starts. Push and the worker share the deque and the stop flag under the mutex. The destructor
 * sets stop, takes the queued jobs, joins, then calls each one's dropped.
 */
#include "SendQueue.h"

#include <pthread.h>

SendQueue::SendQueue(QString name, int capacity) : m_name(std::move(name)), m_capacity(capacity) {}

SendQueue::~SendQueue()
{
    // Queued jobs are moved out under the lock, so their dropped callbacks run after the join and
    // outside it.
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        left.swap(m_jobs);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (Job &job : left) {
        if (job.dropped)
            job.dropped();
    }
}

bool SendQueue::Push(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || int(m_jobs.size()) >= m_capacity)
            return false;
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { loop(); });
            // pthread names hold at most 15 characters plus the terminator, hence left(15).
            pthread_setname_np(m_thread.native_handle(), m_name.left(15).toUtf8().constData());
        }
    }
    m_wake.notify_one();
    return true;
}

void SendQueue::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs without the lock, so Push is not held up while a job sends.
        job.run(m_stop);
    }
}

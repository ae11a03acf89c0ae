#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs jobs one at a time, in order, from a bounded
// queue. The thread starts with the first job. Destruction asks the running
// job to stop (the flag it is given), drops what is still queued (each
// dropped job hears of it) and joins the thread.
class SendQueue
{
public:
    struct Job
    {
        // Runs on the worker thread; should return soon once stop is set.
        std::function<void(const std::atomic<bool> &stop)> run;
        // Called instead of run for a job dropped at destruction.
        std::function<void()> dropped;
    };

    SendQueue(QString name, int capacity);
    ~SendQueue();
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // False, and the job is not kept, when capacity jobs are already waiting.
    bool Push(Job job);
    int Capacity() const { return m_capacity; }

private:
    void loop();

    const QString m_name;
    const int m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

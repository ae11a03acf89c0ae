#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// A fixed-size ring of poll requests between exactly one producer thread (the
// GUI thread, where the poll timers queue requests) and exactly one consumer
// thread (the worker of one transport). No lock: the two counters are the
// synchronisation, published with release and read with acquire.
//
// Counters. tail_ (written only by the producer) and head_ (written only by
// the consumer) count entries since construction; an entry lives in slot
// counter % Capacity. They are 64-bit, so they never wrap in practice, and
// tail_ - head_ is the number of slots in use. push() refuses when all
// Capacity slots are in use; nothing is ever overwritten.
//
// Dropping requests of an object that is about to be freed. Entries carry
// raw pointers to devices and channels, so the GUI thread must not free an
// object while a request for it is queued or being served. Each slot
// therefore has a small atomic state, and an entry leaves the Queued state by
// compare-exchange, so exactly one side wins it:
//   - pop() (consumer): Queued -> Taken, the entry goes into service;
//   - purge() (producer): Queued -> Cancelled, pop() skips the entry.
// The entry in service keeps its slot (head_ stays on it) until the consumer
// calls release(), pop() or clear() again; purge() can thus see it and
// reports it as inService. Only when purge() returns inService == false is
// nothing of the object queued or in service any more, and it may be freed.
// When it returns true the caller must try again later (from a timer, say)
// rather than block: the worker may be waiting for the GUI thread in a
// blocking hand-back at that very moment.
//
// Because the entry in service holds its slot, the ring holds at most
// Capacity entries including that one. Cancelled entries also hold their
// slots until the consumer passes them.
template <typename T, std::size_t Capacity>
class PollRing
{
    static_assert(Capacity > 0, "a ring needs at least one slot");

public:
    struct PurgeResult
    {
        std::size_t cancelled = 0; // queued entries that will never be served
        bool inService = false;    // a matching entry is being served right now
    };

    PollRing() = default;
    PollRing(const PollRing &) = delete;
    PollRing &operator=(const PollRing &) = delete;

    static constexpr std::size_t capacity() { return Capacity; }

    // Producer. False when the ring is full; the entry is then not queued.
    bool push(const T &entry)
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        // Acquire: the consumer is done with every slot before head_.
        if (tail - head_.load(std::memory_order_acquire) >= Capacity)
            return false;
        Slot &slot = slots_[tail % Capacity];
        slot.entry = entry;
        slot.state.store(Queued, std::memory_order_relaxed);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Producer. Cancels every queued entry for which match(entry) is true and
    // tells whether a matching entry is in service (see above).
    template <typename Match>
    PurgeResult purge(Match &&match)
    {
        PurgeResult result;
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        for (std::uint64_t i = head_.load(std::memory_order_acquire); i < tail; ++i) {
            Slot &slot = slots_[i % Capacity];
            // The entry was written by this thread and nobody else writes it.
            if (!match(std::as_const(slot.entry)))
                continue;
            std::uint8_t state = Queued;
            if (slot.state.compare_exchange_strong(state, Cancelled, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
                ++result.cancelled;
            } else if (state == Taken && head_.load(std::memory_order_acquire) <= i) {
                // Still held by the consumer. Once head_ has moved past it,
                // the acquire above orders the consumer's last use before us.
                result.inService = true;
            }
        }
        return result;
    }

    // Consumer. Releases the entry taken by the previous call, skips cancelled
    // entries and takes the oldest queued one into service. False when
    // nothing is queued.
    bool pop(T &out)
    {
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (holding_) {
            holding_ = false;
            ++head;
        }
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        bool taken = false;
        for (; head != tail; ++head) {
            Slot &slot = slots_[head % Capacity];
            std::uint8_t state = Queued;
            if (slot.state.compare_exchange_strong(state, Taken, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
                out = slot.entry;
                holding_ = taken = true;
                break;
            }
        }
        head_.store(head, std::memory_order_release);
        return taken;
    }

    // Consumer. The entry taken by pop() has been served completely (its
    // hand-back included); its object may be freed from now on.
    void release()
    {
        if (!holding_)
            return;
        holding_ = false;
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Consumer. Drops everything queued (polling stopped) and releases the
    // entry in service.
    void clear()
    {
        holding_ = false;
        head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
    }

    // Either side. Entries queued and not cancelled, not counting the one in
    // service. Exact when the other side is idle, a snapshot otherwise.
    std::size_t size() const
    {
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        std::size_t queued = 0;
        for (std::uint64_t i = head; i < tail; ++i)
            if (slots_[i % Capacity].state.load(std::memory_order_acquire) == Queued)
                ++queued;
        return queued;
    }

    bool empty() const { return size() == 0; }

private:
    enum : std::uint8_t { Queued, Taken, Cancelled };

    struct Slot
    {
        T entry{};
        std::atomic<std::uint8_t> state{Cancelled};
    };

    Slot slots_[Capacity];
    // Apart, so that the two threads do not fight over one cache line.
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    bool holding_ = false; // consumer only: the slot at head_ is in service
};

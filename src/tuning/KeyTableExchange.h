#pragma once

#include "tuning/NotePitch.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Hands a key table from the threads that load scales to the audio thread without a lock on the
// audio side and without allocating: a sequence word around atomic copies of the 128 values.
// The reader takes a table only when a complete one was published since its last copy; a copy
// that overlapped a publication is dropped and taken on a later call.
namespace virelune::tuning
{
class KeyTableExchange
{
public:
    KeyTableExchange() noexcept
    {
        for (auto& value : frequencies)
            value.store (0.0, std::memory_order_relaxed);
    }

    /** From any thread but the audio thread; publications are serialised among themselves. */
    void publish (const KeyTable& table)
    {
        const std::lock_guard<std::mutex> writing (writerLock);
        sequence.fetch_add (1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        for (std::size_t key = 0; key < frequencies.size(); ++key)
            frequencies[key].store (table.frequency[key], std::memory_order_relaxed);

        sequence.fetch_add (1, std::memory_order_release);
    }

    /** For the audio thread: copies the latest table into `table` when one was published after
        the version in `seen` (which it updates) and returns true; else leaves both and returns
        false. Never blocks. */
    bool takeIfNewer (KeyTable& table, std::uint32_t& seen) const noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0 || before == seen)
            return false;

        KeyTable copy;

        for (std::size_t key = 0; key < frequencies.size(); ++key)
            copy.frequency[key] = frequencies[key].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) != before)
            return false;

        table = copy;
        seen = before;
        return true;
    }

private:
    std::mutex writerLock;
    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<double>, keyCount> frequencies;
};
} // namespace virelune::tuning

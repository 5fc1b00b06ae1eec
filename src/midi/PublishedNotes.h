#pragma once

#include "NoteSet.h"

#include <atomic>
#include <cstdint>

namespace virelune::midi
{
/** A note set written by one thread (the audio thread) and read by others, without a lock or an
    allocation: the writer bumps a sequence number around its two word stores, and a reader takes
    the words again when the number moved or was odd while it read (a sequence lock). */
class PublishedNotes
{
public:
    /** The one writer. Wait-free. */
    void store (const virelune::midi::NoteSet& notes) noexcept
    {
        if (notes == written)
            return;

        written = notes;
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        low.store (notes.low, std::memory_order_relaxed);
        high.store (notes.high, std::memory_order_relaxed);
        sequence.store (s + 2, std::memory_order_release);
    }

    /** Any reader. */
    virelune::midi::NoteSet load() const noexcept
    {
        virelune::midi::NoteSet notes;

        // The writer holds the odd state for two stores; a reader that keeps meeting it (the
        // writer preempted there) takes what it read last rather than spin on.
        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            notes.low = low.load (std::memory_order_relaxed);
            notes.high = high.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);

            if ((before & 1u) == 0 && sequence.load (std::memory_order_relaxed) == before)
                break;
        }

        return notes;
    }

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint64_t> low { 0 }, high { 0 };
    virelune::midi::NoteSet written; // the writer's own copy
};
} // namespace virelune::midi

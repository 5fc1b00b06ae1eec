/*
 * Carries the strings' state from the audio thread to the editor through atomics. Publishing folds
 * a block into the slots of the strings that played, then raises their played flags; a take clears
 * the flags, reads those slots and restarts the peaks from 0. Held notes and the mode are simply
 * overwritten, so a take gets the latest.
 */
#include "LiveStrings.h"

#include <algorithm>

namespace virelune::editor
{
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free
                   && std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
               "the live values cross threads without a lock");

void LiveStrings::publishBlock (const virelune::dsp::BankStats& stats, const std::vector<int>& stringNotes, bool midiMode) noexcept
{
    for (size_t i = 0; i < strings.size(); ++i)
    {
        const auto& s = stats[i];

        // The slot is left as it is, so a string that fell silent between two takes still reaches
        // the next one.
        if (! s.playing)
            continue;

        auto& out = strings[i];

        // One writer: a take between the load and the store only keeps an old peak for one more
        // take, which a meter cannot tell from a new one.
        out.peak.store (std::max (out.peak.load (std::memory_order_relaxed), s.peak), std::memory_order_relaxed);
        out.frequency.store (s.frequency, std::memory_order_relaxed);
        out.target.store (s.target, std::memory_order_relaxed);
        // Stored last, with release: the exchange in take() that sees true also sees the frequency
        // and target written before it.
        out.played.store (true, std::memory_order_release);
    }

    virelune::midi::NoteSet held;

    for (const auto note : stringNotes)
        held.set (note, true);

    publishedStringNotes.store (held);
    publishedKeyboard.store (keyboard);
    publishedMidiMode.store (midiMode, std::memory_order_relaxed);
}

LiveStrings::Snapshot LiveStrings::take() noexcept
{
    Snapshot snapshot;

    for (size_t i = 0; i < strings.size(); ++i)
    {
        auto& in = strings[i];
        auto& out = snapshot.strings[i];

        if (! in.played.exchange (false, std::memory_order_acquire))
            continue;

        out.level = in.peak.exchange (0.0f, std::memory_order_relaxed);
        out.frequency = in.frequency.load (std::memory_order_relaxed);
        out.target = in.target.load (std::memory_order_relaxed);
        // A string can have played without sounding: a peak of 0.00005 is below the limit of
        // 0.0001, yet its frequency and target are handed over.
        out.sounding = out.level >= soundingLevel;
    }

    snapshot.midiMode = publishedMidiMode.load (std::memory_order_relaxed);
    snapshot.gainReductionDb = gainReduction.exchange (0.0f, std::memory_order_relaxed);
    snapshot.heldNotes = snapshot.midiMode ? publishedStringNotes.load() : publishedKeyboard.load();
    snapshot.pedalDown = publishedPedalDown.load (std::memory_order_relaxed);
    snapshot.pedalHeld = snapshot.midiMode ? publishedPedalHeld.load() : virelune::midi::NoteSet {};
    return snapshot;
}
} // namespace virelune::editor

#pragma once

#include "midi/PublishedNotes.h"
#include "dsp/StringBank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace virelune::editor
{
/** What the strings do, handed from the audio thread to the editor: per string whether it sounds,
    its peak level and the frequency its loop gives, and the notes held. The audio thread stores a
    few values per string per block (no lock, no allocation); the editor takes them about 30 times
    a second, each take covering the blocks since the last one. Also follows the notes held on the
    MIDI keyboard, in either mode, for the chord capture. */
class LiveStrings
{
public:
    static constexpr int numStrings = virelune::dsp::numBankStrings;

    /** A peak below this (-80 dB) does not count as sounding. */
    static constexpr float soundingLevel = 1.0e-4f;

    struct StringState
    {
        bool sounding = false;  // played since the last take, and loud enough to hear
        float level = 0.0f;     // linear peak of its share of the output since the last take
        double frequency = 0.0; // Hz, when it played since the last take; else 0
        double target = 0.0;    // Hz: the tuning's pitch of its key, when it played; else 0
    };

    struct Snapshot
    {
        std::array<StringState, numStrings> strings {};
        /** In MIDI mode the notes the strings take (see HeldNotes.h), otherwise those held on
            the keyboard. */
        virelune::midi::NoteSet heldNotes;
        bool midiMode = false;
        bool pedalDown = false;            // the sustain pedal, as MIDI mode follows it
        virelune::midi::NoteSet pedalHeld; // notes that sound only because the pedal holds them
        /** The output limiter's largest reduction since the last take, in dB (0: none). */
        float gainReductionDb = 0.0f;
    };

    //==============================================================================
    // Any thread.

    /** An editor starts or stops showing the strings (balanced calls; several may watch). While
        none does, the audio thread does not measure the strings at all: a closed editor costs
        the block nothing. */
    void watch() noexcept { watchers.fetch_add (1, std::memory_order_relaxed); }
    void unwatch() noexcept { watchers.fetch_sub (1, std::memory_order_relaxed); }
    bool isWatched() const noexcept { return watchers.load (std::memory_order_relaxed) > 0; }

    //==============================================================================
    // Audio thread.

    /** Follows one MIDI event of the block (any mode): see applyKeyboardEvent. */
    void keyboardEvent (const std::uint8_t* data, int numBytes) noexcept { virelune::midi::applyKeyboardEvent (keyboard, data, numBytes); }

    /** The keyboard's notes as the audio thread has them now. */
    const virelune::midi::NoteSet& keyboardNotes() const noexcept { return keyboard; }

    /** After the block: the strings' stats and the notes MIDI mode holds. */
    void publishBlock (const virelune::dsp::BankStats& stats, const std::vector<int>& stringNotes, bool midiMode) noexcept;

    /** After the block: the sustain pedal and the notes it alone holds (MIDI mode). */
    void publishPedal (bool down, const virelune::midi::NoteSet& held) noexcept
    {
        publishedPedalHeld.store (held);
        publishedPedalDown.store (down, std::memory_order_relaxed);
    }

    /** After the block: the output limiter's reduction over it, in dB. */
    void publishGainReduction (float decibels) noexcept
    {
        if (decibels > gainReduction.load (std::memory_order_relaxed))
            gainReduction.store (decibels, std::memory_order_relaxed);
    }

    //==============================================================================
    // Message thread (one taker).

    /** The state since the last take; levels and "sounding" start again from nothing. */
    Snapshot take() noexcept;

    /** The notes held on the keyboard, as of the last block. */
    virelune::midi::NoteSet heldOnKeyboard() const noexcept { return publishedKeyboard.load(); }

private:
    struct PerString
    {
        std::atomic<float> peak { 0.0f };
        std::atomic<double> frequency { 0.0 };
        std::atomic<double> target { 0.0 };
        std::atomic<bool> played { false };
    };

    std::array<PerString, numStrings> strings;
    virelune::midi::PublishedNotes publishedKeyboard, publishedStringNotes, publishedPedalHeld;
    std::atomic<bool> publishedMidiMode { false }, publishedPedalDown { false };
    std::atomic<float> gainReduction { 0.0f };
    std::atomic<int> watchers { 0 };

    virelune::midi::NoteSet keyboard; // audio thread only
};
} // namespace virelune::editor

/*
 * Hands a capture from the audio thread to the message thread through published notes and a
 * request counter. The timer compares the counter with the last handled count and runs one capture
 * when they differ, so several requests between two ticks become one, with the latest notes.
 */
#include "ChordCapture.h"

namespace virelune::state
{
namespace
{
constexpr int pollIntervalMs = 30;
} // namespace

bool ChordCapture::isTrigger (const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 3)
        return false;

    // The mask drops the channel: 0x93 becomes 0x90.
    const auto status = data[0] & 0xf0;
    return (status == 0x90 && data[1] == triggerNote && data[2] > 0 && data[2] < 128)
        || (status == 0xb0 && data[1] == triggerController && data[2] >= 64 && data[2] < 128);
}

ChordCapture::ChordCapture (ChordMemory& chordMemory, const juce::AudioProcessorValueTreeState& parameters)
    : memory (chordMemory),
      chordValue (*parameters.getRawParameterValue (virelune::params::id::chord))
{
    // Nothing is looked at before a request is noted, so the timer may run while the owner is
    // still being built.
    startTimer (pollIntervalMs);
}

ChordCapture::~ChordCapture()
{
    stopTimer();
}

void ChordCapture::request (const virelune::midi::NoteSet& held) noexcept
{
    // The notes go first: a timer that sees the new count then finds these notes or later ones.
    requestedNotes.store (held);
    requests.fetch_add (1, std::memory_order_release);
}

void ChordCapture::timerCallback()
{
    const auto noted = requests.load (std::memory_order_acquire);

    if (noted == handled)
        return;

    // A busy result leaves the request pending for the next tick. Storing the count read earlier
    // matters too: if it was 5 and a request makes it 6 meanwhile, the next tick captures again.
    if (! capture (selectedSlot(), requestedNotes.load()).busy)
        handled = noted;
}

int ChordCapture::selectedSlot() const
{
    return juce::jlimit (ChordMemory::firstSelectableChord, ChordMemory::lastSelectableChord, static_cast<int> (chordValue.load()));
}

ChordCapture::Result ChordCapture::capture (int slotNumber, const virelune::midi::NoteSet& held)
{
    Result result;
    result.chord = virelune::midi::captureChord (held);

    if (result.chord.count == 0 || ! ChordMemory::isSelectable (slotNumber))
        return result;

    const juce::ScopedTryLock sl (memory.getLock());

    if (! sl.isLocked())
    {
        result.busy = true;
        return result;
    }

    if (memory.storeCaptured (slotNumber, result.chord))
        result.slot = slotNumber;

    return result;
}
} // namespace virelune::state

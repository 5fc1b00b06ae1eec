#include "ChordCapture.h"

#include "PluginProcessor.h"

namespace virelune::state
{
namespace
{
namespace id = virelune::params::id;

constexpr int firstSlot = 1;
constexpr int lastSlot = 8;
constexpr int pollIntervalMs = 30;

void setPlain (juce::AudioProcessorValueTreeState& apvts, const juce::String& paramID, float value)
{
    if (auto* parameter = apvts.getParameter (paramID))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

bool ChordCapture::isTrigger (const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 3)
        return false;

    const auto status = data[0] & 0xf0;
    return (status == 0x90 && data[1] == triggerNote && data[2] > 0 && data[2] < 128)
           || (status == 0xb0 && data[1] == triggerController && data[2] >= 64 && data[2] < 128);
}

ChordCapture::ChordCapture (OrlindelAudioProcessor& owner) : processor (owner)
{
    // Nothing is looked at before a request is noted, so the timer may run while the processor
    // is still being built.
    startTimer (pollIntervalMs);
}

ChordCapture::~ChordCapture()
{
    stopTimer();
}

void ChordCapture::request (const virelune::midi::NoteSet& held) noexcept
{
    requestedNotes.store (held);
    requests.fetch_add (1, std::memory_order_release);
}

void ChordCapture::timerCallback()
{
    const auto noted = requests.load (std::memory_order_acquire);

    if (noted == handled)
        return;

    if (! capture (selectedSlot(), requestedNotes.load()).busy)
        handled = noted;
}

int ChordCapture::selectedSlot() const
{
    const auto chord = processor.apvts.getRawParameterValue (id::chord)->load();
    return juce::jlimit (firstSlot, lastSlot, static_cast<int> (chord));
}

ChordCapture::Result ChordCapture::capture (int slotNumber, const virelune::midi::NoteSet& held)
{
    Result result;
    result.chord = virelune::midi::captureChord (held);

    if (result.chord.count == 0 || slotNumber < firstSlot || slotNumber > lastSlot)
        return result;

    const juce::ScopedTryLock sl (processor.getStateLock());

    if (! sl.isLocked())
    {
        result.busy = true;
        return result;
    }

    auto slot = processor.chordStates.getChildWithName ("Chord" + juce::String (slotNumber));

    if (! slot.isValid())
        return result;

    result.slot = slotNumber;
    const auto& chord = result.chord;
    auto& apvts = processor.apvts;
    const bool midiMode = apvts.getRawParameterValue (id::midiMode)->load() == 1.0f;

    if (! midiMode && slotNumber == processor.currentChord)
    {
        // The slot on show: the parameters take the chord, then the slot takes the parameters.
        setPlain (apvts, id::noteNumber, static_cast<float> (chord.baseNote));

        for (int n = 1; n <= id::numStrings; ++n)
        {
            const auto i = static_cast<size_t> (n - 1);
            setPlain (apvts, id::forString (id::enabled, n), chord.enabled[i] ? 1.0f : 0.0f);

            if (chord.enabled[i])
            {
                setPlain (apvts, id::forString (id::pitch, n), static_cast<float> (chord.offsets[i]));
                setPlain (apvts, id::forString (id::fine, n), 0.0f);
            }
        }

        processor.storeChordValues (slotNumber);
        return result;
    }

    // A slot not on show: written as a store writes it (whole numbers as int, switches as bool).
    slot.setProperty (id::noteNumber, chord.baseNote, nullptr);

    for (int n = 1; n <= id::numStrings; ++n)
    {
        const auto i = static_cast<size_t> (n - 1);
        slot.setProperty (id::forString (id::enabled, n), chord.enabled[i], nullptr);

        if (chord.enabled[i])
        {
            slot.setProperty (id::forString (id::pitch, n), chord.offsets[i], nullptr);
            slot.setProperty (id::forString (id::fine, n), 0, nullptr);
        }
    }

    return result;
}
} // namespace virelune::state

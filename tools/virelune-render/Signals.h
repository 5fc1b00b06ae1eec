#pragma once

#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** What the renderer feeds the plug-in: a generated excitation and MIDI events on a timeline. */
namespace render
{
/** Writes the excitation for samples [start, start + numSamples) of the render into the first
    numSamples samples of every channel of the buffer. Deterministic for a given seed. */
class ExcitationGenerator
{
public:
    ExcitationGenerator (Excitation kind, float levelDb, double burstSeconds, double everySeconds,
                         unsigned seed, double sampleRate);

    void fill (juce::AudioBuffer<float>& buffer, std::int64_t start, int numSamples);

    /** The default length of a burst: 20 ms for a noise burst, 6 ms for each pluck. */
    static double defaultBurstSeconds (Excitation kind);

private:
    float next (int channel);

    Excitation kind;
    float level;
    std::int64_t burst, every;
    std::uint32_t state[2];
};

/** A MIDI event at an absolute sample position of the render. */
struct TimedEvent
{
    std::int64_t sample = 0;
    juce::MidiMessage message;
};

/** Note-ons for the notes, all at sample 0. */
std::vector<TimedEvent> heldNotes (const std::vector<int>& notes);

/** The events of every track of a MIDI file in time order (meta events left out). False, with a
    reason in error, when the file cannot be read as a standard MIDI file. */
bool readMidiFile (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events, juce::String& error);
} // namespace render

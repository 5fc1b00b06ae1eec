/*
 * Generates the excitation samples and builds the list of timed MIDI events for a render. fill
 * works from absolute sample positions, so bursts and plucks continue across block borders, but
 * the noise state advances with each noisy sample. The same output therefore needs the same blocks
 * in order from sample 0. The event lists come out in time order, so a renderer can walk them with
 * one advancing index.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace render
{
// Times become whole samples, at least 1, because fill divides by both lengths: 6 ms at 48000 Hz
// is 288. The two noise states start from different constants, so the channels differ for one
// seed.
ExcitationGenerator::ExcitationGenerator (Excitation k, float levelDb, double burstSeconds, double everySeconds,
                                          unsigned seed, double sampleRate)
    : kind (k),
      level (juce::Decibels::decibelsToGain (levelDb, -200.0f)),
      burst (std::max<std::int64_t> (1, static_cast<std::int64_t> (std::llround (burstSeconds * sampleRate)))),
      every (std::max<std::int64_t> (1, static_cast<std::int64_t> (std::llround (everySeconds * sampleRate)))),
      state { 2463534242u ^ (seed * 2654435761u), 88675123u ^ (seed * 40503u) }
{
    // A xorshift state of 0 stays 0 for good and would give silence.
    for (auto& s : state)
        if (s == 0)
            s = 1;
}

double ExcitationGenerator::defaultBurstSeconds (Excitation k)
{
    return k == Excitation::noise ? 0.020 : 0.006;
}

float ExcitationGenerator::next (int channel)
{
    // xorshift32: white noise in -1..1, one generator per channel.
    auto& s = state[channel & 1];
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Read as signed and divided by 2^31, a state of 1073741824 becomes 0.5.
    return static_cast<float> (static_cast<std::int32_t> (s)) * (1.0f / 2147483648.0f);
}

void ExcitationGenerator::fill (juce::AudioBuffer<float>& buffer, std::int64_t start, int numSamples)
{
    const int channels = buffer.getNumChannels();

    for (int i = 0; i < numSamples; ++i)
    {
        const std::int64_t t = start + i;

        for (int ch = 0; ch < channels; ++ch)
        {
            float v = 0.0f;

            switch (kind)
            {
                case Excitation::impulse:
                    v = t == 0 ? level : 0.0f;
                    break;

                case Excitation::noise:
                    v = t < burst ? level * next (ch) : 0.0f;
                    break;

                case Excitation::pluck:
                {
                    // A short noise burst with a fast exponential decay at the start of each period.
                    const auto phase = t % every;
                    // The decay runs from 1 to about 0.018 over the burst; halfway, at 144 of 288
                    // samples, it is about 0.135.
                    if (phase < burst)
                        v = level * next (ch) * std::exp (-4.0f * static_cast<float> (phase) / static_cast<float> (burst));
                    break;
                }
            }

            buffer.setSample (ch, i, v);
        }
    }
}

// No note-offs are added, so the notes sound until the render ends.
std::vector<TimedEvent> heldNotes (const std::vector<int>& notes)
{
    std::vector<TimedEvent> events;
    for (int n : notes)
        events.push_back ({ 0, juce::MidiMessage::noteOn (1, n, static_cast<juce::uint8> (100)) });
    return events;
}

bool readMidiFile (const juce::File& file, double sampleRate, std::vector<TimedEvent>& events, juce::String& error)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    juce::MidiFile midi;
    if (! midi.readFrom (in, true))
    {
        error = file.getFullPathName() + " is not a standard MIDI file";
        return false;
    }

    // This must run while the tempo meta events are still in the tracks; the loop below drops
    // them.
    midi.convertTimestampTicksToSeconds();

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
        {
            const auto& m = e->message;
            if (m.isMetaEvent())
                continue;

            const auto seconds = std::max (0.0, m.getTimeStamp());
            events.push_back ({ static_cast<std::int64_t> (std::llround (seconds * sampleRate)), m });
        }

    // Tracks were appended one after another. The stable sort keeps that order for events on the
    // same sample, such as a note-off followed by a new note-on.
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
    return true;
}
} // namespace render

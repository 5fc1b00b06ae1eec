#include "RingStrings.h"

#include "dsp/Tuning.h"

#include <cmath>

namespace virelune::midi
{
void RingStrings::prepare (double sampleRate) noexcept
{
    blend.prepare (sampleRate);
}

double RingStrings::loopFrequency (double pitch, bool squareMode) noexcept
{
    return 440.0 * std::pow (2.0, ((squareMode ? pitch + 12.0 : pitch) - 69.0) / 12.0);
}

void RingStrings::update (const Instrument& instrument, const RingStringSettings& settings,
                          std::array<engine::RefinedString, numRings>& strings,
                          std::array<engine::StringOutput, numRings>& outputs) noexcept
{
    for (int i = 0; i < numRings; ++i)
    {
        const auto index = static_cast<std::size_t> (i);
        const auto voice = instrument.voice (i);
        auto& string = strings[index];

        if (! voice.active || voice.rank < 0 || voice.rank >= numRings)
        {
            if (string.isPlaying())
                string.stop();

            seenStarts[index] = voice.starts;
            continue;
        }

        const bool started = voice.starts != seenStarts[index];
        seenStarts[index] = voice.starts;

        blend.follow (i, settings.strings[static_cast<std::size_t> (voice.rank)], started);
        const auto now = blend.current (i);

        // A ring that takes a new note while its string still sounds the last one lets that
        // release first (the string then starts from silence by itself).
        if (started && string.isPlaying())
            string.stop();

        string.setTarget (loopFrequency (voice.pitch + now.fine / 100.0, settings.squareMode),
                          settings.colour, settings.coefficient, settings.squareMode);

        if (! string.isPlaying())
            string.start();

        outputs[index] = engine::stringOutput (engine::decibelsToGain (now.gainDb) * voice.gain, now.pan, settings.wetGain);
    }
}
} // namespace virelune::midi

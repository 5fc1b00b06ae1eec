/*
 * Gives each ring that holds a note a string from the pool and keeps that string in step with the
 * ring's voice. For each ring, update() stops its string, swaps it for a silent one, or retunes
 * and starts it, then stores its output. Outputs are stored per string, not per ring, so a string
 * left to release keeps its last one. prepare() comes first: it sizes the lines and detaches every
 * ring.
 */
#include "RingStrings.h"

#include "dsp/StringMath.h"

#include <cmath>

namespace virelune::midi
{
void RingStrings::prepare (int lineLength, double sampleRate)
{
    for (auto& string : pool)
        string.prepare (lineLength, sampleRate);

    // seenStarts is kept, so a note held across this call does not count as started; it sounds
    // again because update() attaches a string that is not playing.
    attached.fill (-1);
    blend.prepare (sampleRate);
}

double RingStrings::loopFrequency (double pitch, bool squareMode) noexcept
{
    // Pitch 69 gives 440 Hz, or 880 Hz in square mode.
    return 440.0 * std::pow (2.0, ((squareMode ? pitch + 12.0 : pitch) - 69.0) / 12.0);
}

bool RingStrings::isSounding() const noexcept
{
    for (const auto& string : pool)
        if (string.isSounding())
            return true;

    return false;
}

int RingStrings::freeString (int ring) const noexcept
{
    const auto taken = [this] (int s) {
        for (const int a : attached)
            if (a == s)
                return true;
        return false;
    };

    // Strings attached to idle rings are passed over too. With all seven rings attached, four of
    // the eleven strings are spare, so a fifth restart while the others still release falls
    // through to the ring's own.
    for (int s = 0; s < poolSize; ++s)
        if (! pool[static_cast<std::size_t> (s)].isSounding() && ! taken (s))
            return s;

    // Every string sounds: the ring's own, which starts once its release is over.
    const int own = attached[static_cast<std::size_t> (ring)];
    if (own >= 0)
        return own;

    for (int s = 0; s < poolSize; ++s)
        if (! taken (s))
            return s;

    return -1; // cannot happen: the pool has more strings than there are rings
}

void RingStrings::update (const Instrument& instrument, const RingStringSettings& settings, bool release,
                          RingSource* source) noexcept
{
    for (int i = 0; i < numRings; ++i)
    {
        const auto index = static_cast<std::size_t> (i);
        const auto voice = instrument.voice (i);
        int s = attached[index];

        if (release || ! voice.active || voice.rank < 0 || voice.rank >= numRings)
        {
            if (s >= 0 && pool[static_cast<std::size_t> (s)].isPlaying())
                pool[static_cast<std::size_t> (s)].stop();

            // Under `release` the count stays unseen, so a note taken meanwhile still counts as
            // started afterwards.
            if (! release)
                seenStarts[index] = voice.starts;
            continue;
        }

        const bool started = voice.starts != seenStarts[index];
        seenStarts[index] = voice.starts;

        // The voice's pitch has its key's offset from equal temperament in it already (the
        // instrument's, so that a glide starts from the pitch that sounded); here the key is
        // only asked whether it sounds.
        const auto key = virelune::tuning::keyPitch (settings.tuning, settings.tonicPitchClass, settings.scala, voice.note);

        if (! key.sounds())
        {
            if (s >= 0 && pool[static_cast<std::size_t> (s)].isPlaying())
                pool[static_cast<std::size_t> (s)].stop();

            continue;
        }

        if (started && s >= 0 && pool[static_cast<std::size_t> (s)].isSounding())
        {
            // The last note's string releases on its own; the new note takes a silent one.
            if (pool[static_cast<std::size_t> (s)].isPlaying())
                pool[static_cast<std::size_t> (s)].stop();

            // Asked before the ring is detached, since freeString() may fall back on the string
            // attached here.
            const int fresh = freeString (i);
            attached[index] = -1;
            s = fresh;
        }

        if (s < 0)
            s = freeString (i);

        if (s < 0)
            continue;

        attached[index] = s;
        auto& string = pool[static_cast<std::size_t> (s)];

        const auto& own = settings.strings[static_cast<std::size_t> (voice.rank)];
        if (started && voice.glideSource >= 0 && voice.glideSource < numRings)
            blend.glideIn (i, own, blend.current (voice.glideSource).fine, voice.glideSamples);
        else
            blend.follow (i, own, started);
        const auto now = blend.current (i);

        // Fine counts hundredths of a semitone: pitch 60 with Fine 50 gives 60.5. The target is
        // set before the start because startOn() requires it.
        string.setTarget (loopFrequency (voice.pitch + now.fine / 100.0, settings.squareMode), settings.colour,
                          settings.coefficient, settings.squareMode, settings.decaySeconds);

        if (! string.isPlaying())
        {
            // After `later` the string stays attached but not playing, so the next update() asks
            // its source again, or starts from silence without one.
            const auto from = source != nullptr && ! string.isSounding() ? source->startOn (voice.note, string) : RingSource::Start::none;
            if (from == RingSource::Start::none)
                string.start();
        }

        outputs[static_cast<std::size_t> (s)] = virelune::dsp::stringOutput (virelune::dsp::decibelsToGain (now.gainDb) * voice.gain, now.pan, settings.wetGain);
    }
}
} // namespace virelune::midi

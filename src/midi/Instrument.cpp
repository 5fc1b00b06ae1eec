/*
 * Turns MIDI events into a pitch and level per ring. An event updates the keyboard state first;
 * wheel and pressure messages then only retarget their channel's ramp, while notes and controllers
 * go on to followRings, which reassigns the rings and starts glides. Nothing audible is stored:
 * voice computes pitch and gain on demand from the rings, the keyboard, the tuning and the ramps.
 * The ramps move only in advance, so a voice read after handle and before advance shows the start
 * of a change.
 */
#include "Instrument.h"

#include "Curves.h"

#include <algorithm>
#include <cmath>

namespace virelune::midi
{
namespace
{
std::size_t at (int index) noexcept { return static_cast<std::size_t> (index); }

float heldTo (float value, float low, float high, float fallback) noexcept
{
    // Tests for a finite value first because clamp would let a NaN through.
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}
} // namespace

Instrument::Instrument() noexcept
{
    // Full pressure is 0 dB, so a member channel that has sent no pressure loses no level.
    for (auto& p : pressures)
        p.reset (127.0);
}

void Instrument::prepare (double sampleRate) noexcept
{
    rate = std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1.0e6 ? sampleRate : 44100.0;
    smoothingSamples = std::max (1, static_cast<int> (std::lround (rate * wheelSmoothingSeconds)));

    // Ramp lengths are counted in samples of the old rate, so running moves are ended here rather
    // than carried over; a gliding note lands on its own pitch.
    for (auto& ramp : wheels)
        ramp.reset (ramp.targetValue());
    for (auto& ramp : pressures)
        ramp.reset (ramp.targetValue());
    for (auto& ramp : glides)
        ramp.reset (0.0);
}

void Instrument::setControls (const Controls& newControls) noexcept
{
    current.velocity = heldTo (newControls.velocity, 0.0f, 1.0f, 0.0f);
    current.bendRange = std::round (heldTo (newControls.bendRange, 0.0f, 24.0f, 2.0f));
    current.glideSeconds = heldTo (newControls.glideSeconds, 0.0f, 2.0f, 0.0f);
}

void Instrument::setTuning (virelune::tuning::TuningKind kind, int tonicPitchClass, const virelune::tuning::KeyTable* scala) noexcept
{
    tuningKind = kind;
    tonic = tonicPitchClass;
    // Only the pointer is kept. Sounding notes follow the new tuning at the next voice call, while
    // a running glide keeps its offset in semitones.
    scalaKeys = scala;
}

double Instrument::tunedPitch (int key) const noexcept
{
    if (tuningKind == virelune::tuning::TuningKind::equal)
        return key;

    const auto pitch = virelune::tuning::keyPitch (tuningKind, tonic, scalaKeys, key);
    // A key 14 cents above equal temperament gives 60 + 0.14 = 60.14.
    return pitch.sounds() ? key + pitch.centsFromEqual / 100.0 : key;
}

void Instrument::handle (const std::uint8_t* data, int numBytes) noexcept
{
    handle (decodeEvent (data, numBytes));
}

void Instrument::handle (const Event& event) noexcept
{
    if (event.kind == EventKind::none || event.channel < 0 || event.channel >= numMidiChannels)
        return;

    // This count and the glide's starting point must be read before keys.apply, which replaces the
    // last struck note and its strike count.
    const auto strikesBefore = keys.strikeCount();

    // A glide starts where the previous note is heard now, as tuned (mid-glide, if it still
    // glides).
    const int last = keys.lastStruckNote();
    const bool canGlide = last >= 0;
    // If 64 was struck last and its glide still stands at -2, the new glide starts from 62.
    double glideFrom = canGlide ? tunedPitch (last) : 0.0;
    if (const int previous = rings.ringOf (last); previous >= 0)
        glideFrom += glides[at (previous)].value();

    // The ring it sounded on (released, it keeps its note), whose string's Fine the glide starts
    // from as well.
    int glideSource = rings.ringOf (last);
    if (glideSource < 0 && lastStruckRing >= 0 && rings.ring (lastStruckRing).note == last)
        glideSource = lastStruckRing;

    keys.apply (event);

    const auto c = at (event.channel);

    switch (event.kind)
    {
        case EventKind::pitchBend:
            wheels[c].moveTo (keys.bend (event.channel), smoothingSamples);
            return;

        case EventKind::channelPressure:
            pressures[c].moveTo (keys.pressure (event.channel), smoothingSamples);
            return;

        case EventKind::noteOn:
            // An unchanged count means the note-on was not taken as a strike, so the channel's
            // ramps are left alone.
            if (keys.strikeCount() != strikesBefore && keys.isMember (event.channel))
            {
                // A member channel's wheel and pressure belong to the note just struck: it starts
                // where they stand, not gliding from its predecessor's, and at full pressure until
                // the channel sends its own.
                wheels[c].reset (keys.bend (event.channel));
                pressures[c].reset (127.0);
            }
            break;

        case EventKind::controller:
            if (event.number == 121)
            {
                for (auto& ramp : wheels)
                    ramp.moveTo (0.0, smoothingSamples);
                for (auto& ramp : pressures)
                    ramp.moveTo (127.0, smoothingSamples);
            }
            break;

        default:
            break;
    }

    followRings (strikesBefore, canGlide, glideFrom, glideSource);
}

void Instrument::followRings (std::uint32_t strikesBefore, bool canGlide, double glideFrom, int glideSource) noexcept
{
    rings.update (keys);

    const bool struck = keys.strikeCount() != strikesBefore;
    // Read when the event is handled, so changing glideSeconds later leaves running glides at
    // their length. The time does not depend on the interval: 0.5 s at 44.1 kHz is 22050 samples
    // for a semitone or an octave.
    const int glideSamples = static_cast<int> (std::lround (current.glideSeconds * rate));

    for (int i = 0; i < numRings; ++i)
    {
        const auto& ring = rings.ring (i);

        // The same start count means the ring kept its note; going on would cut off its running
        // glide.
        if (ring.starts == seenStarts[at (i)])
            continue;

        seenStarts[at (i)] = ring.starts;
        auto& glide = glides[at (i)];
        // Clears what the ring's previous note left behind, so a note that does not glide starts
        // exactly on pitch.
        glide.reset (0.0);
        glideSources[at (i)] = -1;

        if (struck && ring.note == keys.lastStruckNote() && ring.strike == keys.strikeCount())
            lastStruckRing = i;

        // Only a strike glides; a note that comes back in under the seventh starts at its pitch.
        const bool glidesIn = struck && ring.note == keys.lastStruckNote()
            && ring.strike == keys.strikeCount() && canGlide && glideSamples > 0;

        if (glidesIn)
        {
            // The ramp holds the distance from the new key: from 60 to 64 it starts at -4 and runs
            // to 0, so the pitch starts at 60 and ends at 64.
            glide.reset (glideFrom - tunedPitch (ring.note));
            glide.moveTo (0.0, glideSamples);
            glideSources[at (i)] = glideSource;
        }
    }
}

void Instrument::advance (int numSamples) noexcept
{
    for (auto& ramp : wheels)
        ramp.advance (numSamples);
    for (auto& ramp : pressures)
        ramp.advance (numSamples);
    for (auto& ramp : glides)
        ramp.advance (numSamples);
}

bool Instrument::isMoving() const noexcept
{
    for (const auto& ramp : wheels)
        if (ramp.isMoving())
            return true;

    for (const auto& ramp : pressures)
        if (ramp.isMoving())
            return true;

    // Glides on inactive rings are left out, so they alone do not keep the owner working in short
    // steps.
    for (int i = 0; i < numRings; ++i)
        if (rings.ring (i).active && glides[at (i)].isMoving())
            return true;

    return false;
}

double Instrument::bendSemitones (int channel) const noexcept
{
    if (channel < 0 || channel >= numMidiChannels)
        return 0.0;

    // BendRange 0 turns the wheel off, on the member channels too (what a project saved before
    // the wheel was followed loads as, so that it sounds as it did).
    const double range = current.bendRange;
    if (range <= 0.0)
        return 0.0;

    // Without member channels there is no master bend to add, and channel 0 counts as a plain
    // channel below.
    const double master = keys.memberChannels() > 0 ? wheels[0].value() * range : 0.0;

    // Returns early so that the master's wheel is not added a second time as its own.
    if (keys.isMaster (channel))
        return master;

    // With bendRange 2 and a member range of 48, a master wheel at 0.5 and a member wheel at 0.25
    // give 1 + 12 = 13 semitones.
    const double own = wheels[at (channel)].value() * (keys.isMember (channel) ? keys.memberBendRange() : range);
    return master + own;
}

int Instrument::ringOfRank (int rank) const noexcept
{
    for (int i = 0; i < numRings; ++i)
        if (rings.ring (i).active && rings.ring (i).rank == rank)
            return i;

    return -1;
}

Voice Instrument::voice (int ring) const noexcept
{
    Voice v;

    if (ring < 0 || ring >= numRings)
        return v;

    const auto& r = rings.ring (ring);
    v.active = r.active;
    v.note = r.note;
    v.rank = r.rank;
    v.starts = r.starts;

    if (glides[at (ring)].isMoving())
    {
        v.glideSource = glideSources[at (ring)];
        v.glideSamples = glides[at (ring)].samplesLeft();
    }

    // Tests the note rather than active, so a released ring that keeps its note still gets a pitch
    // and a level.
    if (r.note < 0)
        return v;

    const auto& note = keys.note (r.note);
    v.pitch = tunedPitch (r.note) + glides[at (ring)].value() + bendSemitones (note.channel);

    float db = velocityDb (note.velocity, current.velocity);

    // Adding decibels multiplies the gains. At velocity control 1, velocity 64 gives -20 dB, and
    // full pressure leaves the gain at 0.1.
    if (keys.isMember (note.channel))
        db += pressureDb (pressures[at (note.channel)].value(), current.velocity);

    v.gain = gainFromDb (db);
    return v;
}
} // namespace virelune::midi

#pragma once

#include "Ramp.h"
#include "Rings.h"

#include <array>

// The per-string settings that apply to a ring: those of the string whose number is the ring's
// rank (the lowest ringing note takes string 1's). When a note is added or released below a
// ringing one, its rank changes, and the ring moves over to the new string's settings smoothly
// instead of jumping; so does a ring whose string's settings change.
namespace virelune::midi
{
/** One string's settings, in their own units. */
struct StringSettings
{
    float fine = 0.0f;   // cents
    float pan = 0.0f;    // -1..1
    float gainDb = 0.0f; // the string's own gain
};

/** Seconds a ring takes to move to new settings. */
inline constexpr double ringBlendSeconds = 0.02;

class RingBlend
{
public:
    void prepare (double sampleRate) noexcept;

    /** Follows the settings a ring should have now: a ring that has just started takes them at
        once; otherwise a change starts a move to them (a move under way is redirected). */
    void follow (int ring, const StringSettings& target, bool justStarted) noexcept;

    /** A ring that has just started with a glide: it takes the pan and gain at once, and its Fine
        moves from fromFine (what the note it glides from sounded with) to the target's over the
        glide's samples, so that the pitch it starts on is the one that sounded. */
    void glideIn (int ring, const StringSettings& target, float fromFine, int samples) noexcept;

    void advance (int numSamples) noexcept;
    bool isMoving() const noexcept;

    /** The settings ring 0..numRings - 1 has now. */
    StringSettings current (int ring) const noexcept;

private:
    struct Blend
    {
        Ramp fine, pan, gainDb;
        StringSettings target;
    };

    std::array<Blend, numRings> blends {};
    int blendSamples = 882;
};
} // namespace virelune::midi

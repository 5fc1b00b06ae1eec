/*
 * Keeps three ramps per ring, for fine, pan and gain, and the target they are heading for. follow
 * and glideIn set the targets, advance moves the ramps on by samples, and current reads where they
 * are. prepare sets the length of an ordinary move and should come first, since that length
 * depends on the sample rate.
 */
#include "RingBlend.h"

#include <algorithm>
#include <cmath>

namespace virelune::midi
{
namespace
{
StringSettings usable (const StringSettings& s) noexcept
{
    // std::clamp passes NaN through, and NaN differs from itself, so follow would restart its move
    // at every call. Infinities become 0 too, not the nearest limit.
    const auto finite = [] (float v, float fallback) { return std::isfinite (v) ? v : fallback; };
    return { std::clamp (finite (s.fine, 0.0f), -100.0f, 100.0f), std::clamp (finite (s.pan, 0.0f), -1.0f, 1.0f),
             std::clamp (finite (s.gainDb, 0.0f), -60.0f, 24.0f) };
}
} // namespace

void RingBlend::prepare (double sampleRate) noexcept
{
    const double rate = std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1.0e6 ? sampleRate : 44100.0;
    // 20 ms is 882 samples at 44100 Hz and 960 at 48000 Hz.
    blendSamples = std::max (1, static_cast<int> (std::lround (rate * ringBlendSeconds)));

    // A move under way was counted in samples of the old rate, so it ends on its target here.
    for (auto& b : blends)
    {
        b.fine.reset (b.target.fine);
        b.pan.reset (b.target.pan);
        b.gainDb.reset (b.target.gainDb);
    }
}

void RingBlend::follow (int ring, const StringSettings& wanted, bool justStarted) noexcept
{
    if (ring < 0 || ring >= numRings)
        return;

    auto& b = blends[static_cast<std::size_t> (ring)];
    const auto target = usable (wanted);

    if (justStarted)
    {
        b.fine.reset (target.fine);
        b.pan.reset (target.pan);
        b.gainDb.reset (target.gainDb);
    }
    else
    {
        // The comparison is with the last target, not the present value: repeated calls with the
        // same settings let a move run on to its end. Each setting moves on its own.
        if (target.fine != b.target.fine)
            b.fine.moveTo (target.fine, blendSamples);
        if (target.pan != b.target.pan)
            b.pan.moveTo (target.pan, blendSamples);
        if (target.gainDb != b.target.gainDb)
            b.gainDb.moveTo (target.gainDb, blendSamples);
    }

    b.target = target;
}

void RingBlend::glideIn (int ring, const StringSettings& wanted, float fromFine, int samples) noexcept
{
    if (ring < 0 || ring >= numRings)
        return;

    // This comes first because it sets b.target, which the glide below heads for. Later calls to
    // follow with the same fine leave the glide alone; another fine redirects it over
    // blendSamples.
    follow (ring, wanted, true);
    auto& b = blends[static_cast<std::size_t> (ring)];
    b.fine.reset (usable ({ fromFine, 0.0f, 0.0f }).fine);
    b.fine.moveTo (b.target.fine, samples);
}

void RingBlend::advance (int numSamples) noexcept
{
    for (auto& b : blends)
    {
        b.fine.advance (numSamples);
        b.pan.advance (numSamples);
        b.gainDb.advance (numSamples);
    }
}

bool RingBlend::isMoving() const noexcept
{
    for (const auto& b : blends)
        if (b.fine.isMoving() || b.pan.isMoving() || b.gainDb.isMoving())
            return true;

    return false;
}

StringSettings RingBlend::current (int ring) const noexcept
{
    if (ring < 0 || ring >= numRings)
        return {};

    const auto& b = blends[static_cast<std::size_t> (ring)];
    return { static_cast<float> (b.fine.value()), static_cast<float> (b.pan.value()), static_cast<float> (b.gainDb.value()) };
}
} // namespace virelune::midi

#include "OutputLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace virelune::dsp
{
void OutputLimiter::prepare (double sampleRate) noexcept
{
    const double rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 44100.0;
    holdSamples = std::max (1, static_cast<int> (std::lround (holdSeconds * rate)));
    releaseFactor = static_cast<float> (std::exp (-1.0 / (releaseSeconds * rate)));
    mixStep = static_cast<float> (1.0 / std::max (1.0, switchSeconds * rate));
    offBlockSize = 0;
    reset();
}

void OutputLimiter::reset() noexcept
{
    envelope = 0.0f;
    stretchPeak = previousStretchPeak = 0.0f;
    stretchLeft = holdSamples;
    mix = enabled ? 1.0f : 0.0f;
    reductionDb = 0.0f;
}

void OutputLimiter::setEnabled (bool shouldLimit) noexcept
{
    enabled = shouldLimit;
}

float OutputLimiter::gainFor (float env) noexcept
{
    if (! (env > knee))
        return 1.0f;

    constexpr float span = ceiling - knee;
    const float out = ceiling - span * std::exp (-(env - knee) / span);

    // out < ceiling and env >= the frame's peak; the product is held to the ceiling below, so a
    // rounding step of the division cannot carry a sample over it.
    return out / env;
}

void OutputLimiter::followWhileOff (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = channels[ch];
        int i = 0;

#if defined(__SSE2__)
        const __m128 largest = _mm_set1_ps (3.0e38f), signBit = _mm_set1_ps (-0.0f);
        __m128 most = _mm_setzero_ps();

        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 magnitude = _mm_andnot_ps (signBit, _mm_loadu_ps (x + i));
            most = _mm_max_ps (most, _mm_and_ps (magnitude, _mm_cmple_ps (magnitude, largest))); // NaN and infinities count as 0
        }

        float lanes[4];
        _mm_storeu_ps (lanes, most);
        peak = std::max ({ peak, lanes[0], lanes[1], lanes[2], lanes[3] });
#endif

        for (; i < numSamples; ++i)
        {
            const float magnitude = std::fabs (x[i]);
            peak = std::max (peak, magnitude <= 3.0e38f ? magnitude : 0.0f);
        }
    }

    // The block's peak in the stretch it ends in (and in the one before, when it crosses into a
    // new one), then the envelope's release over the block's length.
    stretchPeak = std::max (stretchPeak, peak);
    stretchLeft -= numSamples;

    if (stretchLeft <= 0)
    {
        previousStretchPeak = stretchPeak;
        stretchPeak = stretchLeft < 0 ? peak : 0.0f;
        stretchLeft = holdSamples + stretchLeft % holdSamples;
    }

    if (numSamples != offBlockSize) // (hosts keep a block size: worked out once)
    {
        offBlockSize = numSamples;
        offRelease = std::pow (releaseFactor, static_cast<float> (numSamples));
    }

    envelope = std::max (envelope * offRelease, std::max (stretchPeak, previousStretchPeak));
}

void OutputLimiter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
    {
        reductionDb = 0.0f;
        return;
    }

    // Switched off and faded out: every sample passes untouched. The envelope still follows the
    // peaks, a block at a time, so that switched on while a loud signal plays (an engine switch
    // in mid-song) the limiter takes it as if it had run all along, and not from rest at the
    // next peak, a sudden reduction there that clicks.
    if (! enabled && mix == 0.0f)
    {
        followWhileOff (channels, numChannels, numSamples);
        reductionDb = 0.0f;
        return;
    }

    const float mixTarget = enabled ? 1.0f : 0.0f;
    float smallestGain = 1.0f;
    float env = envelope;
    float current = stretchPeak, previous = previousStretchPeak;
    int left = stretchLeft;
    float g = gainFor (env);

    // A chunk at a time, in three passes: the frames' peaks (non-finite samples replaced by 0 on
    // the way), the envelope and gain frame by frame, and the gains applied. The first and the
    // last run over whole arrays without a branch; the last is skipped when nothing is reduced.
    constexpr int chunk = 64;
    float peaks[chunk];
    float gains[chunk];
    float holds[chunk]; // what a frame's samples are held to once scaled

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        std::fill (peaks, peaks + n, 0.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* x = channels[ch] + start;
            int i = 0;

#if defined(__SSE2__)
            const __m128 largest = _mm_set1_ps (3.0e38f), signBit = _mm_set1_ps (-0.0f);

            for (; i + 4 <= n; i += 4)
            {
                const __m128 v = _mm_loadu_ps (x + i);
                const __m128 magnitude = _mm_andnot_ps (signBit, v);
                const __m128 finite = _mm_cmple_ps (magnitude, largest); // false for NaN or infinite
                _mm_storeu_ps (x + i, _mm_and_ps (v, finite));
                _mm_storeu_ps (peaks + i, _mm_max_ps (_mm_loadu_ps (peaks + i), _mm_and_ps (magnitude, finite)));
            }
#endif

            for (; i < n; ++i)
            {
                const float magnitude = std::fabs (x[i]);
                const bool finite = magnitude <= 3.0e38f; // false for NaN or infinite
                x[i] = finite ? x[i] : 0.0f;
                peaks[i] = std::max (peaks[i], finite ? magnitude : 0.0f);
            }
        }

        // How the chunk's frames leave: untouched (gain 1, no hold), scaled and held to the
        // ceiling (limited), or scaled only (crossfading while switched on or off).
        constexpr float noHold = std::numeric_limits<float>::max();
        bool touched = false;

        // The envelope takes a level that reaches it at once and falls toward a lower one
        // (env releaseFactor <= env, so one max does both); the gain is solved only when the
        // envelope moves.
        const auto follow = [&] (float peak) noexcept {
            current = std::max (current, peak);

            if (--left <= 0)
            {
                previous = current;
                current = 0.0f;
                left = holdSamples;
            }

            const float moved = std::max (env * releaseFactor, std::max (current, previous));

            if (moved != env)
            {
                env = moved;
                g = gainFor (env);
            }
        };

        if (mix == 1.0f && mixTarget == 1.0f)
        {
            // Switched on and no switch under way, the usual case: every frame scaled by its
            // gain and held to the ceiling. A frame whose gain is 1 lies under the knee, so that
            // changes nothing of it, to the bit.
            float smallest = 1.0f;

            for (int i = 0; i < n; ++i)
            {
                follow (peaks[i]);
                gains[i] = g;
                holds[i] = ceiling;
                smallest = std::min (smallest, g);
            }

            smallestGain = std::min (smallestGain, smallest);
            touched = smallest < 1.0f;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                follow (peaks[i]);

                if (mix != mixTarget)
                    mix = mixTarget > mix ? std::min (mixTarget, mix + mixStep) : std::max (mixTarget, mix - mixStep);

                const bool untouched = g == 1.0f || mix == 0.0f; // to the bit: x 1 is x
                const float gain = untouched ? 1.0f : (mix == 1.0f ? g : 1.0f + mix * (g - 1.0f));
                smallestGain = std::min (smallestGain, gain);
                gains[i] = gain;
                holds[i] = untouched || mix != 1.0f ? noHold : ceiling;
                touched = touched || ! untouched;
            }
        }

        if (! touched)
            continue;

        // Limited: x g held to the ceiling; crossfading: the blend of the limited and the
        // untouched sample; untouched: x itself (x 1, held to the largest float).
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* x = channels[ch] + start;

#pragma omp simd
            for (int i = 0; i < n; ++i)
                x[i] = std::clamp (x[i] * gains[i], -holds[i], holds[i]);
        }
    }

    envelope = env;
    stretchPeak = current;
    previousStretchPeak = previous;
    stretchLeft = left;
    reductionDb = smallestGain < 1.0f ? -20.0f * std::log10 (smallestGain) : 0.0f;
}
} // namespace virelune::dsp

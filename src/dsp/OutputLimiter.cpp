#include "OutputLimiter.h"

#include <algorithm>
#include <cmath>

namespace virelune::dsp
{
void OutputLimiter::prepare (double sampleRate) noexcept
{
    const double rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 44100.0;
    holdSamples = std::max (1, static_cast<int> (std::lround (holdSeconds * rate)));
    releaseFactor = static_cast<float> (std::exp (-1.0 / (releaseSeconds * rate)));
    mixStep = static_cast<float> (1.0 / std::max (1.0, switchSeconds * rate));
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

void OutputLimiter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
    {
        reductionDb = 0.0f;
        return;
    }

    // Switched off and faded out: nothing to do (the envelope starts afresh when switched on,
    // its attack as immediate as ever).
    if (! enabled && mix == 0.0f)
    {
        envelope = stretchPeak = previousStretchPeak = 0.0f;
        reductionDb = 0.0f;
        return;
    }

    const float mixTarget = enabled ? 1.0f : 0.0f;
    float smallestGain = 1.0f;
    float env = envelope;
    float current = stretchPeak, previous = previousStretchPeak;
    int left = stretchLeft;
    float g = gainFor (env);

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float& x = channels[ch][i];

            if (! (std::fabs (x) <= 3.0e38f)) // NaN or infinite
                x = 0.0f;

            peak = std::max (peak, std::fabs (x));
        }

        current = std::max (current, peak);

        if (--left <= 0)
        {
            previous = current;
            current = 0.0f;
            left = holdSamples;
        }

        const float level = std::max (current, previous);

        if (level >= env)
        {
            if (level > env)
            {
                env = level;
                g = gainFor (env);
            }
        }
        else
        {
            env = std::max (env * releaseFactor, level);
            g = gainFor (env);
        }

        if (mix != mixTarget)
            mix = mixTarget > mix ? std::min (mixTarget, mix + mixStep) : std::max (mixTarget, mix - mixStep);

        if (g == 1.0f || mix == 0.0f)
            continue; // untouched, to the bit

        // Limited: x g held to the ceiling. Crossfading while switched on or off: the blend of
        // the limited and the untouched sample.
        const float gain = mix == 1.0f ? g : 1.0f + mix * (g - 1.0f);
        smallestGain = std::min (smallestGain, gain);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float& x = channels[ch][i];
            const float y = x * gain;
            x = mix == 1.0f ? std::clamp (y, -ceiling, ceiling) : y;
        }
    }

    envelope = env;
    stretchPeak = current;
    previousStretchPeak = previous;
    stretchLeft = left;
    reductionDb = smallestGain < 1.0f ? -20.0f * std::log10 (smallestGain) : 0.0f;
}
} // namespace virelune::dsp

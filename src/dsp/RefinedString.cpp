#include "RefinedString.h"

#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace engine
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** Samples of line history that bring a new tap's allpass up to date before a crossfade. Its
    memory fades as |eta|^n with |eta| < 0.42, so after this many samples what it started from
    is below 1e-12 of the signal. */
constexpr int warmUpSamples = 32;

/** Shortest loop delay in samples: keeps the sounding fundamental at or below a quarter of the
    rate (an eighth in square mode), where the allpass's coefficient stays well inside |eta| < 0.5. */
constexpr double shortestLoop = 4.0;

/** Holds a sample to +-lineLimit. Written so that a NaN comes out as -lineLimit, never as NaN. */
inline float holdToLine (float v) noexcept
{
    v = v > -lineLimit ? v : -lineLimit;
    return v < lineLimit ? v : lineLimit;
}

/** 0 at t = 0 and 1 at t = 1 with its first two derivatives 0 at both ends: a fade shaped by it
    has no corner, so it spreads a low-passed signal's spectrum far less than a straight ramp,
    whose corners alone leave a tick above 6 kHz over a quiet string. */
inline float smoothStep (float t) noexcept
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

struct TapWeights
{
    float newer, older;
};

/** The weights of the two taps with the loop gain and the DC blocker's scale folded in: the
    allpass and the blocker are linear, so g k (c a + (1 - c) b) through them is the same loop with
    two multiplies fewer per sample. */
TapWeights tapWeights (const RefinedTuning& t, const DcBlocker& dc) noexcept
{
    const float scale = t.gain * dc.scale;
    return { scale * t.colour, scale * (1.0f - t.colour) };
}

int samplesFor (double seconds, double sampleRate) noexcept
{
    return std::max (1, static_cast<int> (std::lround (seconds * sampleRate)));
}

/** Largest whole-sample tap on a line of maxLength samples: the older tap and the warm-up
    history behind it must still be older than the sample being written. */
int longestTap (int maxLength) noexcept
{
    return maxLength - 2 - warmUpSamples;
}
} // namespace

DcBlocker refinedDcBlocker (double sampleRate) noexcept
{
    DcBlocker d;

    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate))
        return d;

    d.pole = static_cast<float> (std::exp (-2.0 * pi * refinedDcCutoff / sampleRate));

    // The gain at the top of the band is 2k / (1 + R): k is rounded down so that it never
    // exceeds 1 by a rounding step.
    const double halfSum = (1.0 + static_cast<double> (d.pole)) * 0.5;
    d.scale = static_cast<float> (halfSum);

    if (static_cast<double> (d.scale) > halfSum)
        d.scale = std::nextafter (d.scale, 0.0f);

    return d;
}

double loopFilterPhaseDelay (double colour, double omega) noexcept
{
    return std::atan2 ((1.0 - colour) * std::sin (omega), colour + (1.0 - colour) * std::cos (omega)) / omega;
}

double allpassPhaseDelay (double eta, double omega) noexcept
{
    return 1.0 - 2.0 * std::atan2 (eta * std::sin (omega), 1.0 + eta * std::cos (omega)) / omega;
}

double dcBlockerPhaseDelay (const DcBlocker& dc, double omega) noexcept
{
    const double r = dc.pole;
    const double phase = (pi - omega) * 0.5 - std::atan2 (r * std::sin (omega), 1.0 - r * std::cos (omega));
    return -phase / omega;
}

RefinedTuning refinedTuning (double sampleRate, int maxLength, double frequency, float colour,
                             float coefficient, bool squareMode) noexcept
{
    RefinedTuning t;

    const float c = std::isnan (colour) ? 0.5f : std::clamp (colour, 0.5f, 1.0f);
    const float magnitude = std::isnan (coefficient) ? 0.0f : std::min (std::fabs (coefficient), refinedMaxLoopGain);
    t.colour = c;
    t.gain = squareMode ? -magnitude : magnitude;

    const int maxTap = longestTap (maxLength);

    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate) || maxTap < 1 || ! (frequency > 0.0))
        return t;

    // With a positive gain the loop rings where its phase is a whole turn, so the loop delay at
    // the fundamental f is rate / f; a negative gain adds half a turn, and the same delay rings
    // at f / 2 (odd harmonics only). The delays of the filters are taken at that fundamental.
    const double longest = static_cast<double> (maxTap);
    const double loop = std::clamp (sampleRate / frequency, shortestLoop, longest);
    const double turns = squareMode ? 0.5 : 1.0;
    const double omega = 2.0 * pi * turns / loop;

    const DcBlocker dc = refinedDcBlocker (sampleRate);
    const double filters = loopFilterPhaseDelay (c, omega) + dcBlockerPhaseDelay (dc, omega);

    // The allpass takes the fraction, kept within 0.5 .. 1.5 samples, where its pole is small.
    const double rest = loop - filters;
    double tap = std::floor (rest - 0.5);
    double fraction = rest - tap;

    if (tap < 1.0)
    {
        tap = 1.0;
        fraction = std::max (0.5, rest - tap);
    }
    else if (tap > longest)
    {
        tap = longest;
        fraction = 1.0;
    }

    t.tap = static_cast<int> (tap);
    t.allpass = static_cast<float> (std::sin ((1.0 - fraction) * omega * 0.5) / std::sin ((1.0 + fraction) * omega * 0.5));
    t.loopDelay = tap + allpassPhaseDelay (t.allpass, omega) + filters;
    t.fundamental = turns * sampleRate / t.loopDelay;
    return t;
}

void RefinedString::prepare (int maxLength, double sampleRate)
{
    length = 0;
    rate = sampleRate;

    if (longestTap (maxLength) >= 1 && sampleRate > 0.0 && sampleRate <= maxSampleRate)
    {
        int size = 1;
        while (size < maxLength)
            size *= 2;

        for (auto& line : lines)
            line.assign (static_cast<size_t> (size), 0.0f);

        length = maxLength;
        mask = size - 1;
    }
    else
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);
    }

    dc = refinedDcBlocker (sampleRate);
    startSamples = samplesFor (refinedStartSeconds, sampleRate);
    releaseSamples = samplesFor (refinedReleaseSeconds, sampleRate);
    crossfadeSamples = samplesFor (refinedCrossfadeSeconds, sampleRate);

    writePosition = 0;
    state = State::silent;
    pendingStart = false;
    hasTarget = false;
    fading = hasPending = false;
    lastFrequency = -1.0;
    whole = 0;
    silence();
}

void RefinedString::setTarget (double frequency, float colour, float coefficient, bool squareMode) noexcept
{
    if (! (frequency > 0.0 && std::isfinite (frequency)))
        return;

    if (hasTarget && frequency == lastFrequency && colour == lastColour && coefficient == lastCoefficient
        && squareMode == lastSquare)
        return;

    lastFrequency = frequency;
    lastColour = colour;
    lastCoefficient = coefficient;
    lastSquare = squareMode;

    const double delay = std::floor (rate / frequency);
    whole = delay < 1.0 ? 1 : delay < 1.0e9 ? static_cast<int> (delay) : 1'000'000'000;

    const RefinedTuning t = refinedTuning (rate, length, frequency, colour, coefficient, squareMode);

    if (! hasTarget || state == State::silent || length == 0)
    {
        current = t;
        currentPath = Path {};
        fading = hasPending = false;
        hasTarget = true;
        return;
    }

    if (fading)
    {
        pending = t;
        hasPending = true;
        return;
    }

    beginCrossfade (t);
}

void RefinedString::beginCrossfade (const RefinedTuning& target) noexcept
{
    next = target;
    warmUp (nextPath, next);
    fadeTotal = crossfadeSamples;
    fadeLeft = crossfadeSamples;
    fading = true;
}

void RefinedString::warmUp (Path& path, const RefinedTuning& t) noexcept
{
    const auto weights = tapWeights (t, dc);
    const float c = weights.newer;
    const float older = weights.older;
    const float eta = t.allpass;

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* line = lines[ch].data();
        float x1 = 0.0f, y1 = 0.0f;

        for (int j = warmUpSamples; j >= 1; --j)
        {
            const int r = (writePosition - j - t.tap) & mask;
            const float p = c * line[r] + older * line[(r - 1) & mask];
            const float y = eta * (p - y1) + x1;
            x1 = p;
            y1 = y;
        }

        path.x1[ch] = x1;
        path.y1[ch] = y1;
    }
}

void RefinedString::beginEnvelope (float target, int samples) noexcept
{
    envelopeFrom = envelope;
    envelopeTarget = target;
    envelopeTotal = envelopeLeft = samples;
}

void RefinedString::start() noexcept
{
    if (length == 0)
        return;

    if (state == State::silent)
    {
        state = State::playing;
        envelope = 0.0f;
        beginEnvelope (1.0f, startSamples);
        return;
    }

    // A string still releasing finishes its release first: cutting the fade short would bend
    // it (a change of slope is a tick above 6 kHz on a quiet string), and what it held must be
    // gone before the new note starts. That delays the start by at most the release.
    if (state == State::releasing)
        pendingStart = true;
}

void RefinedString::stop() noexcept
{
    if (state == State::releasing)
    {
        pendingStart = false;
        return;
    }

    if (state != State::playing)
        return;

    state = State::releasing;
    beginEnvelope (0.0f, std::max (1, static_cast<int> (std::ceil (envelope * static_cast<float> (releaseSamples)))));
}

void RefinedString::silence() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        dcX1[ch] = dcY1[ch] = 0.0f;

    if (hasPending)
        current = pending;
    else if (fading)
        current = next;

    fading = hasPending = false;
    currentPath = nextPath = Path {};
    envelope = 0.0f;
    envelopeFrom = envelopeTarget = 0.0f;
    envelopeLeft = envelopeTotal = 0;
}

template <int numChannels, bool crossfading, bool ramping>
void RefinedString::runSegment (const StringOutput& output, const float* const* input, float* const* wet,
                                int offset, int count) noexcept
{
    // The wet share (v - x) gain wetGain (1 + weight) of each channel, as one factor.
    const float shares[2] = { output.gain * (output.wetGain * (1.0f + output.leftWeight)),
                              output.gain * (output.wetGain * (1.0f + output.rightWeight)) };

    const auto weights = tapWeights (current, dc), weights2 = tapWeights (next, dc);
    const float c = weights.newer, older = weights.older, eta = current.allpass;
    const int tap = current.tap;
    const float c2 = weights2.newer, older2 = weights2.older, eta2 = next.allpass;
    const int tap2 = next.tap;
    const float pole = dc.pole;

    float* line[2] = { lines[0].data(), lines[1].data() };

    // Ramps are computed from the samples left to their end, not summed step by step, so a ramp
    // lands on its end value exactly and hands over to what follows without a step of its own.
    const float eFrom = envelopeFrom, eRise = envelopeTarget - envelopeFrom;
    const float eScale = envelopeTotal > 0 ? 1.0f / static_cast<float> (envelopeTotal) : 0.0f;
    const int eLeft = envelopeLeft;
    const float aScale = 1.0f / static_cast<float> (std::max (1, fadeTotal));
    const int aLeft = crossfading ? fadeLeft : 0;
    float e = envelope, a = 0.0f;
    int w = writePosition;

    float x1[2], y1[2], nx1[2], ny1[2], dx1[2], dy1[2];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        x1[ch] = currentPath.x1[ch];
        y1[ch] = currentPath.y1[ch];
        nx1[ch] = nextPath.x1[ch];
        ny1[ch] = nextPath.y1[ch];
        dx1[ch] = dcX1[ch];
        dy1[ch] = dcY1[ch];
    }

    for (int j = offset; j < offset + count; ++j)
    {
        if constexpr (ramping)
            e = eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (eLeft - (j - offset)));

        if constexpr (crossfading)
            a = smoothStep (1.0f - aScale * static_cast<float> (aLeft - (j - offset)));

        const int r = (w - tap) & mask;
        const int q = (r - 1) & mask;
        const int r2 = (w - tap2) & mask;
        const int q2 = (r2 - 1) & mask;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* l = line[ch];
            const float p = c * l[r] + older * l[q];
            const float y = eta * (p - y1[ch]) + x1[ch];
            x1[ch] = p;
            y1[ch] = y;
            float fb = y;

            if constexpr (crossfading)
            {
                const float p2 = c2 * l[r2] + older2 * l[q2];
                const float y2 = eta2 * (p2 - ny1[ch]) + nx1[ch];
                nx1[ch] = p2;
                ny1[ch] = y2;
                fb += a * (y2 - fb);
            }

            const float h = (fb - dx1[ch]) + pole * dy1[ch];
            dx1[ch] = fb;
            dy1[ch] = h;

            const float x = input[ch][j];
            const float xe = ramping ? e * x : x; // the envelope is 1 whenever it is not moving
            const float v = holdToLine (ramping ? xe + e * h : x + h);
            line[ch][w] = v;

            wet[ch][j] += (v - xe) * shares[ch];
        }

        w = (w + 1) & mask;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        currentPath.x1[ch] = x1[ch];
        currentPath.y1[ch] = y1[ch];
        nextPath.x1[ch] = nx1[ch];
        nextPath.y1[ch] = ny1[ch];
        dcX1[ch] = dx1[ch];
        dcY1[ch] = dy1[ch];
    }

    writePosition = w;

    if (ramping)
        envelope = eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (eLeft - count));
}

void RefinedString::run (int numChannels, const StringOutput& output, const float* const* input,
                         float* const* wet, int numSamples) noexcept
{
    if (length == 0 || numChannels < 1)
        return;

    const int channels = std::min (numChannels, 2);

    for (int done = 0; done < numSamples && state != State::silent;)
    {
        const bool ramping = envelopeLeft > 0;
        int count = numSamples - done;

        if (ramping)
            count = std::min (count, envelopeLeft);

        if (fading)
            count = std::min (count, fadeLeft);

        if (channels == 2)
        {
            if (fading)
                ramping ? runSegment<2, true, true> (output, input, wet, done, count)
                        : runSegment<2, true, false> (output, input, wet, done, count);
            else
                ramping ? runSegment<2, false, true> (output, input, wet, done, count)
                        : runSegment<2, false, false> (output, input, wet, done, count);
        }
        else
        {
            if (fading)
                ramping ? runSegment<1, true, true> (output, input, wet, done, count)
                        : runSegment<1, true, false> (output, input, wet, done, count);
            else
                ramping ? runSegment<1, false, true> (output, input, wet, done, count)
                        : runSegment<1, false, false> (output, input, wet, done, count);
        }

        done += count;

        if (fading)
        {
            fadeLeft -= count;

            if (fadeLeft == 0)
            {
                current = next;
                currentPath = nextPath;
                fading = false;

                if (hasPending)
                {
                    hasPending = false;
                    beginCrossfade (pending);
                }
            }
        }

        if (ramping)
        {
            envelopeLeft -= count;

            if (envelopeLeft == 0)
            {
                if (envelopeTarget > 0.0f)
                {
                    envelope = 1.0f;
                }
                else
                {
                    silence();

                    if (pendingStart)
                    {
                        pendingStart = false;
                        state = State::playing;
                        beginEnvelope (1.0f, startSamples);
                    }
                    else
                    {
                        state = State::silent;
                    }
                }
            }
        }
    }
}
} // namespace engine

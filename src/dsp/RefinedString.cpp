#include "RefinedString.h"

#include "RefinedGroup.h"
#include "StringMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace virelune::dsp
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
    float newer, older, oldest;
};

/** The weights of the three taps with the loop gain folded in: the allpass is linear, so
    g (c a + (1 - c) ((1 - mu) b + mu d)) through it is the same loop with a multiply fewer per
    sample. At mu = 0 the oldest weight is 0 and the loop is the two-tap one. */
TapWeights tapWeights (const RefinedTuning& t) noexcept
{
    const float scale = t.gain;
    const float rest = scale * (1.0f - t.colour);
    return { scale * t.colour, rest * (1.0f - t.olderFraction), rest * t.olderFraction };
}

int samplesFor (double seconds, double sampleRate) noexcept
{
    return std::max (1, static_cast<int> (std::lround (seconds * sampleRate)));
}

/** Largest whole-sample tap on a line of maxLength samples with the oldest tap spacing + 1
    behind it: that tap and the warm-up history behind it must still be older than the sample
    being written. */
int longestTap (int maxLength, int spacing) noexcept
{
    return maxLength - 2 - spacing - warmUpSamples;
}

constexpr double referenceRate = 44100.0;
} // namespace

float refinedInputPole (double fundamental, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate && fundamental > 0.0 && std::isfinite (fundamental)))
        return 0.0f;

    return static_cast<float> (std::exp (-2.0 * pi * refinedInputCutoff * fundamental / sampleRate));
}

double loopFilterPhaseDelay (double colour, double omega) noexcept
{
    return std::atan2 ((1.0 - colour) * std::sin (omega), colour + (1.0 - colour) * std::cos (omega)) / omega;
}

namespace
{
/** c + (1 - c) ((1 - mu) e^-jSw + mu e^-j(S+1)w) as its real and imaginary parts. */
void loopFilterResponse (double c, int spacing, double mu, double omega, double& re, double& im) noexcept
{
    const double a = (1.0 - c) * (1.0 - mu), b = (1.0 - c) * mu;
    const double w1 = spacing * omega, w2 = (spacing + 1) * omega;
    re = c + a * std::cos (w1) + b * std::cos (w2);
    im = -(a * std::sin (w1) + b * std::sin (w2));
}
} // namespace

double loopFilterPhaseDelay (double colour, int spacing, double olderFraction, double omega) noexcept
{
    double re, im;
    loopFilterResponse (colour, spacing, olderFraction, omega, re, im);
    return -std::atan2 (im, re) / omega;
}

double loopFilterMagnitude (double colour, int spacing, double olderFraction, double omega) noexcept
{
    double re, im;
    loopFilterResponse (colour, spacing, olderFraction, omega, re, im);
    return std::sqrt (re * re + im * im);
}

LoopFilter refinedLoopFilter (float colour, double sampleRate) noexcept
{
    LoopFilter f;
    const float given = std::isnan (colour) ? 0.5f : std::clamp (colour, 0.5f, 1.0f);
    f.colour = given;

    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate) || sampleRate == referenceRate)
        return f;

    const double r = sampleRate / referenceRate;
    const double target = static_cast<double> (given) * (1.0 - static_cast<double> (given)) * r * r;
    double m = 0.0;

    if (r > 1.0)
    {
        f.spacing = static_cast<int> (std::floor (r));
        const double mu = r - f.spacing;
        f.olderFraction = static_cast<float> (mu);
        m = static_cast<double> (f.olderFraction) * (1.0 - static_cast<double> (f.olderFraction));
    }

    // The larger root of -r^2 c^2 + (r^2 - m) c + (m - target) = 0 (below 44.1 kHz, with mu = 0,
    // r^2 stands for the spread of one sample, which is the most a two-tap filter has: r is 1).
    const double rr = r > 1.0 ? r * r : 1.0;
    const double bq = rr - m;
    const double root = (bq + std::sqrt (std::max (0.0, bq * bq + 4.0 * rr * (m - target)))) / (2.0 * rr);
    f.colour = static_cast<float> (std::clamp (root, 0.5, 1.0));
    return f;
}

double allpassPhaseDelay (double eta, double omega) noexcept
{
    return 1.0 - 2.0 * std::atan2 (eta * std::sin (omega), 1.0 + eta * std::cos (omega)) / omega;
}

double decayPerPass (double sampleRate, double loopDelay, double seconds) noexcept
{
    return std::pow (10.0, -3.0 * loopDelay / (sampleRate * seconds));
}

RefinedTuning refinedTuning (double sampleRate, int maxLength, double frequency, float colour,
                             float coefficient, bool squareMode, double decaySeconds) noexcept
{
    RefinedTuning t;

    const LoopFilter filter = refinedLoopFilter (colour, sampleRate);
    float c = filter.colour;
    const int spacing = filter.spacing;
    const double mu = filter.olderFraction;
    const float magnitude = std::isnan (coefficient) ? 0.0f : std::min (std::fabs (coefficient), refinedMaxLoopGain);
    t.colour = c;
    t.spacing = spacing;
    t.olderFraction = filter.olderFraction;
    t.gain = squareMode ? -magnitude : magnitude;

    const int maxTap = longestTap (maxLength, spacing);

    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate) || maxTap < 1 || ! (frequency > 0.0))
        return t;

    // With a positive gain the loop rings where its phase is a whole turn, so the loop delay at
    // the fundamental f is rate / f; a negative gain adds half a turn, and the same delay rings
    // at f / 2 (odd harmonics only). The delays of the filters are taken at that fundamental.
    const double longest = static_cast<double> (maxTap);
    const double loop = std::clamp (sampleRate / frequency, shortestLoop, longest);
    const double turns = squareMode ? 0.5 : 1.0;
    const double omega = 2.0 * pi * turns / loop;

    const bool inSeconds = decaySeconds > 0.0 || std::isnan (decaySeconds);
    double perPass = 1.0;

    if (inSeconds)
    {
        // The gain that rings the fundamental decaySeconds: what the loop may lose per pass, less
        // what the filter loses there. When the filter alone loses more, it is lightened: the
        // newer tap's weight c is raised until the filter loses what may be lost at the largest
        // gain (its magnitude at the fundamental grows with c).
        const double seconds = std::isnan (decaySeconds) ? longestDecaySeconds
                                                         : std::clamp (decaySeconds, shortestDecaySeconds, longestDecaySeconds);
        perPass = decayPerPass (sampleRate, loop, seconds);
        const double allowed = perPass / static_cast<double> (refinedMaxLoopGain);

        if (loopFilterMagnitude (c, spacing, mu, omega) < allowed)
        {
            if (allowed >= 1.0)
            {
                c = 1.0f;
            }
            else
            {
                double low = c, high = 1.0;
                for (int i = 0; i < 60; ++i)
                {
                    const double mid = 0.5 * (low + high);
                    (loopFilterMagnitude (mid, spacing, mu, omega) < allowed ? low : high) = mid;
                }
                c = static_cast<float> (high);
            }

            // Rounded to a float, c must not lose more than allowed: nudged toward 1 until it does not.
            while (c < 1.0f && loopFilterMagnitude (c, spacing, mu, omega) < allowed)
                c = std::nextafter (c, 2.0f);
        }

        t.colour = c;
    }

    const double filters = loopFilterPhaseDelay (c, spacing, mu, omega);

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
    t.inputPole = refinedInputPole (t.fundamental, sampleRate);

    if (inSeconds)
    {
        const double g = std::min (perPass / loopFilterMagnitude (c, spacing, mu, omega), static_cast<double> (refinedMaxLoopGain));
        const auto held = std::min (static_cast<float> (g), refinedMaxLoopGain);
        t.gain = squareMode ? -held : held;
    }

    return t;
}

void RefinedString::prepare (int maxLength, double sampleRate)
{
    length = 0;
    rate = sampleRate;

    if (longestTap (maxLength, refinedLoopFilter (0.5f, sampleRate).spacing) >= 1 && sampleRate > 0.0
        && sampleRate <= maxSampleRate)
    {
        int size = 1;
        while (size < maxLength)
            size *= 2;

        frames.assign (2 * static_cast<size_t> (size), 0.0f);

        length = maxLength;
        mask = size - 1;
    }
    else
    {
        std::fill (frames.begin(), frames.end(), 0.0f);
    }

    written = 0;
    releaseSamples = samplesFor (refinedReleaseSeconds, sampleRate);
    crossfadeSamples = samplesFor (refinedCrossfadeSeconds, sampleRate);
    outputRampSamples = samplesFor (refinedOutputRampSeconds, sampleRate);

    writePosition = 0;
    state = State::silent;
    pendingStart = false;
    hasTarget = false;
    fading = hasPending = false;
    lastFrequency = -1.0;
    whole = 0;
    silence();
}

void RefinedString::setTarget (double frequency, float colour, float coefficient, bool squareMode,
                               double decaySeconds) noexcept
{
    if (! (frequency > 0.0 && std::isfinite (frequency)))
        return;

    if (hasTarget && frequency == lastFrequency && colour == lastColour && coefficient == lastCoefficient
        && squareMode == lastSquare && (decaySeconds == lastDecay || (std::isnan (decaySeconds) && std::isnan (lastDecay))))
        return;

    lastFrequency = frequency;
    lastColour = colour;
    lastCoefficient = coefficient;
    lastSquare = squareMode;
    lastDecay = decaySeconds;

    const double delay = std::floor (rate / frequency);
    whole = delay < 1.0 ? 1 : (delay < 1.0e9 ? static_cast<int> (delay) : 1'000'000'000);

    const RefinedTuning t = refinedTuning (rate, length, frequency, colour, coefficient, squareMode, decaySeconds);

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
    const auto weights = tapWeights (t);
    const float c = weights.newer;
    const float older = weights.older, oldest = weights.oldest;
    const float eta = t.allpass;

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* line = frames.data() + ch;
        float x1 = 0.0f, y1 = 0.0f;

        for (int j = warmUpSamples; j >= 1; --j)
        {
            const int r = (writePosition - j - t.tap) & mask;
            const int q = (r - t.spacing) & mask;
            const float p = c * line[2 * r] + older * line[2 * q] + oldest * line[2 * ((q - 1) & mask)];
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

void RefinedString::start (bool fadeIn) noexcept
{
    if (length == 0)
        return;

    // A silent string's lines hold nothing (they are cleared when a release ends), so there is
    // nothing to fade in: it plays at once, and a hit on its first sample comes through whole.
    // Switched on in the middle of a sounding input, it would take that input in with a step (and
    // give the step back one loop later): then the envelope rises from 0, fading the input in.
    if (state == State::silent)
    {
        state = State::playing;
        envelope = fadeIn ? 0.0f : 1.0f;
        envelopeFrom = envelopeTarget = envelope;
        envelopeLeft = envelopeTotal = 0;

        if (fadeIn)
            beginEnvelope (1.0f, crossfadeSamples);

        return;
    }

    // A string still releasing finishes its release first: cutting the fade short would bend
    // it (a change of slope is a tick above 6 kHz on a quiet string), and what it held must be
    // gone before the new note starts. That delays the start by at most the release.
    if (state == State::releasing)
    {
        pendingStart = true;
        pendingFadeIn = fadeIn;
    }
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

namespace
{
/** The weights of six-point Lagrange interpolation on the points -2 .. 3 at t (0 .. 1, between
    the points 0 and 1): w[i] is the product of (t - j) over the other points j over the same
    product at i. */
inline void lagrangeSix (double t, double* w) noexcept
{
    const double d0 = t + 2.0, d1 = t + 1.0, d2 = t, d3 = t - 1.0, d4 = t - 2.0, d5 = t - 3.0;
    const double d01 = d0 * d1, d23 = d2 * d3, d45 = d4 * d5;
    w[0] = d1 * d23 * d45 * (-1.0 / 120.0);
    w[1] = d0 * d23 * d45 * (1.0 / 24.0);
    w[2] = d01 * d3 * d45 * (-1.0 / 12.0);
    w[3] = d01 * d2 * d45 * (1.0 / 12.0);
    w[4] = d01 * d23 * d5 * (-1.0 / 24.0);
    w[5] = d01 * d23 * d4 * (1.0 / 120.0);
}

inline float heldSample (double v) noexcept
{
    const auto f = static_cast<float> (v);
    return std::isfinite (f) ? std::clamp (f, -lineLimit, lineLimit) : 0.0f;
}

/** Reads both channels of a circular line of `size` samples at the ages k stretch (k = 1 ..
    count) before its next write, by six-point Lagrange interpolation (its error stays some 120 dB
    under a partial at a twentieth of the rate; ages past the line are held to its ends), and
    hands each to put (k, left, right). `at (i, ch)` is the sample at index i of channel ch. The
    weights are worked out once for both channels, and the points' indices step down from the
    newest without a division. */
template <typename At, typename Put>
void readByAge (const At& at, int size, int nextWrite, double stretch, int count, const Put& put) noexcept
{
    nextWrite = ((nextWrite % size) + size) % size;

    for (int k = 1; k <= count; ++k)
    {
        const double age = static_cast<double> (k) * stretch; // above 0: truncation is the floor
        const int whole = static_cast<int> (age);
        double w[6];
        lagrangeSix (age - whole, w);
        double sum[2] {};

        if (whole - 2 >= 1 && whole + 3 <= size)
        {
            int index = nextWrite - (whole - 2); // the point at age whole - 2, then older ones
            if (index < 0)
                index += size;

            for (int i = 0; i < 6; ++i)
            {
                sum[0] += w[i] * static_cast<double> (at (index, 0));
                sum[1] += w[i] * static_cast<double> (at (index, 1));
                index = index > 0 ? index - 1 : size - 1;
            }
        }
        else
        {
            for (int i = 0; i < 6; ++i)
            {
                const int a = std::clamp (whole - 2 + i, 1, size);
                const int index = nextWrite - a < 0 ? nextWrite - a + size : nextWrite - a;
                sum[0] += w[i] * static_cast<double> (at (index, 0));
                sum[1] += w[i] * static_cast<double> (at (index, 1));
            }
        }

        put (k, heldSample (sum[0]), heldSample (sum[1]));
    }
}

/** How many of the newest samples (at most `count`) a line takes from a history of `size`
    samples read `stretch` times as fast. */
int stretchedCount (int count, int size, double stretch) noexcept
{
    return std::clamp (static_cast<int> (static_cast<double> (size - 4) / stretch), 0, count);
}

bool usableStretch (double stretch) noexcept { return stretch > 0.25 && stretch < 4.0; }
} // namespace

void RefinedString::startFrom (const float* const* history, int historyLength, int nextWrite, double stretch,
                               int count) noexcept
{
    if (length == 0 || state != State::silent || ! hasTarget || history == nullptr || historyLength < 8)
    {
        start();
        return;
    }

    start();
    stretch = usableStretch (stretch) ? stretch : 1.0;
    count = stretchedCount (std::min (count, length), historyLength, stretch);

    const float* from[2] { history[0], history[1] };
    readByAge ([from] (int i, int ch) { return from[ch][i]; }, historyLength, nextWrite, stretch, count, [this] (int k, float left, float right) {
        const auto at = static_cast<size_t> (2 * ((writePosition - k) & mask));
        frames[at] = left;
        frames[at + 1] = right; });

    written = std::max (written, count);

    warmUp (currentPath, current);
}

void RefinedString::copyHistory (float* const* history, int historyLength, int nextWrite, double stretch, int count) const noexcept
{
    if (history == nullptr || historyLength <= 0 || length == 0)
        return;

    stretch = usableStretch (stretch) ? stretch : 1.0;
    const int size = mask + 1;
    count = stretchedCount (std::min ({ count, historyLength, length }), size, stretch);
    const int newest = ((nextWrite % historyLength) + historyLength) % historyLength;

    int to = newest; // where sample k goes, stepping down
    float* into[2] { history[0], history[1] };
    readByAge ([this] (int i, int ch) { return frames[static_cast<size_t> (2 * i + ch)]; }, size, writePosition, stretch, count,
               [&to, into, historyLength] (int, float left, float right) {
                   to = to > 0 ? to - 1 : historyLength - 1;
                   into[0][to] = left;
                   into[1][to] = right;
               });
}

void RefinedString::highPassInput (const float* const* input, int size, float* const* output) const noexcept
{
    if (input == nullptr || output == nullptr || size < 2)
        return;

    const double pole = static_cast<double> (current.inputPole);

    // As the string's own two stages (runSegment), in double; the two channels side by side, two
    // samples a step (each stage's output two samples on worked out from the one before them), so
    // that a stage waits on its last output only once in two samples.
    const float* in[2] { input[0], input[1] };
    float* out[2] { output[0], output[1] };
    double previous[2] { in[0][size - 1], in[1][size - 1] }, first[2] {}, second[2] {};
    const double pole2 = pole * pole;
    int a = size - 1;

    for (; a >= 2; a -= 2)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x1 = in[ch][a], x2 = in[ch][a - 1];
            const double dx1 = x1 - previous[ch], dx2 = x2 - x1;
            const double first1 = pole * (first[ch] + dx1);
            const double first2 = pole2 * first[ch] + (pole2 * dx1 + pole * dx2);
            const double df1 = first1 - first[ch], df2 = first2 - first1;
            const double second1 = pole * (second[ch] + df1);
            const double second2 = pole2 * second[ch] + (pole2 * df1 + pole * df2);
            out[ch][a] = static_cast<float> (second1);
            out[ch][a - 1] = static_cast<float> (second2);
            first[ch] = first2;
            second[ch] = second2;
            previous[ch] = x2;
        }
    }

    for (; a >= 1; --a)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = in[ch][a];
            const double nextFirst = pole * (first[ch] + (x - previous[ch]));
            second[ch] = pole * (second[ch] + (nextFirst - first[ch]));
            first[ch] = nextFirst;
            previous[ch] = x;
            out[ch][a] = static_cast<float> (second[ch]);
        }
    }

    out[0][0] = 0.0f;
    out[1][0] = 0.0f;
}

void RefinedString::cut() noexcept
{
    silence();
    state = State::silent;
    pendingStart = false;
}

bool RefinedString::holdsRing() const noexcept
{
    return state != State::silent && std::any_of (frames.begin(), frames.end(), [] (float v) { return v != 0.0f; });
}

void RefinedString::silence() noexcept
{
    // Only what was written since the last clear can hold anything: a string that rang briefly
    // clears a few frames, not its whole lines.
    const int size = mask + 1;
    if (written >= size || 2 * static_cast<size_t> (size) > frames.size())
    {
        std::fill (frames.begin(), frames.end(), 0.0f);
    }
    else if (written > 0)
    {
        const int first = (writePosition - written) & mask;
        const int upToEnd = std::min (written, size - first);
        std::fill (frames.begin() + 2 * first, frames.begin() + 2 * (first + upToEnd), 0.0f);
        std::fill (frames.begin(), frames.begin() + 2 * (written - upToEnd), 0.0f);
    }
    written = 0;

    for (int ch = 0; ch < 2; ++ch)
        inX1[ch] = inY1[ch] = inZ1[ch] = 0.0f;

    if (hasPending)
        current = pending;
    else if (fading)
        current = next;

    fading = hasPending = false;
    currentPath = nextPath = Path {};
    envelope = 0.0f;
    envelopeFrom = envelopeTarget = 0.0f;
    envelopeLeft = envelopeTotal = 0;
    shareLeft = 0;
    sharesSet = false;
}

void RefinedString::takeOutput (const StringOutput& output) noexcept
{
    const float shares[2] = { output.gain * (output.wetGain * (1.0f + output.leftWeight)),
                              output.gain * (output.wetGain * (1.0f + output.rightWeight)) };

    if (! sharesSet)
    {
        for (int ch = 0; ch < 2; ++ch)
            shareFrom[ch] = shareTarget[ch] = shares[ch];
        shareLeft = 0;
        sharesSet = true;
        return;
    }

    if (shares[0] == shareTarget[0] && shares[1] == shareTarget[1])
        return;

    for (int ch = 0; ch < 2; ++ch)
    {
        shareFrom[ch] = shareAt (ch, 0);
        shareTarget[ch] = shares[ch];
    }

    shareLeft = shareTotal = outputRampSamples;
}

float RefinedString::shareAt (int ch, int k) const noexcept
{
    if (shareLeft <= 0)
        return shareTarget[ch];

    const float t = smoothStep (1.0f - static_cast<float> (shareLeft - k) / static_cast<float> (shareTotal));
    return shareFrom[ch] + (shareTarget[ch] - shareFrom[ch]) * t;
}

template <int numChannels, bool crossfading, bool ramping>
void RefinedString::runSegment (const StringOutput& output, const float* const* input, float* const* wet,
                                int offset, int count) noexcept
{
    // The wet share (v - x) gain wetGain (1 + weight) of each channel, as one factor (ramped per
    // sample while it moves to a new output).
    (void) output;
    float shares[2] = { shareTarget[0], shareTarget[1] };
    const bool sharing = shareLeft > 0;

    const auto weights = tapWeights (current), weights2 = tapWeights (next);
    const float c = weights.newer, older = weights.older, oldest = weights.oldest, eta = current.allpass;
    const int tap = current.tap, spacing = current.spacing;
    const float c2 = weights2.newer, older2 = weights2.older, oldest2 = weights2.oldest, eta2 = next.allpass;
    const int tap2 = next.tap, spacing2 = next.spacing;
    const float pole = current.inputPole;

    float* const line = frames.data();

    // Ramps are computed from the samples left to their end, not summed step by step, so a ramp
    // lands on its end value exactly and hands over to what follows without a step of its own.
    const float eFrom = envelopeFrom, eRise = envelopeTarget - envelopeFrom;
    const float eScale = envelopeTotal > 0 ? 1.0f / static_cast<float> (envelopeTotal) : 0.0f;
    const int eLeft = envelopeLeft;
    const float aScale = 1.0f / static_cast<float> (std::max (1, fadeTotal));
    const int aLeft = crossfading ? fadeLeft : 0;
    float e = envelope, a = 0.0f;
    int w = writePosition;

    float x1[2], y1[2], nx1[2], ny1[2], dx1[2], dy1[2], dz1[2];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        x1[ch] = currentPath.x1[ch];
        y1[ch] = currentPath.y1[ch];
        nx1[ch] = nextPath.x1[ch];
        ny1[ch] = nextPath.y1[ch];
        dx1[ch] = inX1[ch];
        dy1[ch] = inY1[ch];
        dz1[ch] = inZ1[ch];
    }

    for (int j = offset; j < offset + count; ++j)
    {
        if constexpr (ramping)
            e = eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (eLeft - (j - offset)));

        if constexpr (crossfading)
            a = smoothStep (1.0f - aScale * static_cast<float> (aLeft - (j - offset)));

        if (sharing)
            for (int ch = 0; ch < numChannels; ++ch)
                shares[ch] = shareAt (ch, j - offset);

        const int r = (w - tap) & mask;
        const int q = (r - spacing) & mask;
        const int o = (q - 1) & mask;
        const int r2 = (w - tap2) & mask;
        const int q2 = (r2 - spacing2) & mask;
        const int o2 = (q2 - 1) & mask;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* l = line + ch;
            const float p = c * l[2 * r] + older * l[2 * q] + oldest * l[2 * o];
            const float y = eta * (p - y1[ch]) + x1[ch];
            x1[ch] = p;
            y1[ch] = y;
            float fb = y;

            if constexpr (crossfading)
            {
                const float p2 = c2 * l[2 * r2] + older2 * l[2 * q2] + oldest2 * l[2 * o2];
                const float y2 = eta2 * (p2 - ny1[ch]) + nx1[ch];
                nx1[ch] = p2;
                ny1[ch] = y2;
                fb += a * (y2 - fb);
            }

            const float h = fb;

            // The input, high-passed; each stage held as the line is (only an input far beyond
            // full scale reaches that), so that the memories stay finite whatever comes in.
            const float raw = input[ch][j];
            const float first = holdToLine (pole * (dy1[ch] + (raw - dx1[ch])));
            const float x = holdToLine (pole * (dz1[ch] + (first - dy1[ch])));
            dx1[ch] = raw;
            dy1[ch] = first;
            dz1[ch] = x;
            const float xe = ramping ? e * x : x; // the envelope is 1 whenever it is not moving
            const float v = holdToLine (ramping ? xe + e * h : x + h);
            line[2 * w + ch] = v;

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
        inX1[ch] = dx1[ch];
        inY1[ch] = dy1[ch];
        inZ1[ch] = dz1[ch];
    }

    writePosition = w;
    wrote (count);

    if (ramping)
        envelope = eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (eLeft - count));
}

#if defined(__SSE2__)
namespace
{
using group::GroupString;

static_assert (group::lineBound == lineLimit && group::maxStrings == RefinedString::maxTogether);

/** Frame n (two floats) of an interleaved line, as the pair loads and stores take it. */
inline __m64* frame (float* frames, int n) noexcept
{
    return reinterpret_cast<__m64*> (frames + 2 * n);
}

/** The loop of a group of 2 vectors strings, each vector holding channels 0 and 1 of two of
    them. Per lane it does exactly what runSegment does for a steady string. */
/** The bridge of a coupled group run: per output vector k and string j, the coefficient vector
    (S[2k][j], S[2k][j], S[2k + 1][j], S[2k + 1][j]), for the strings 0 .. size - 1. */
struct GroupBridge
{
    int size = 0;
    float rows[RefinedString::maxTogether / 2][RefinedString::maxTogether][4] {};
};

template <int vectors, bool coupled, bool enveloped = false>
void runGroup (const GroupString* strings, float* const* state, const float* const* coefficients,
               const float* const* input, float* const* wet, float* lanePeaks, int numSamples,
               const GroupBridge* bridge = nullptr, const float* envelopes = nullptr) noexcept
{
    constexpr auto numVectors = static_cast<std::size_t> (vectors);

    // state rows: the allpass's last input and output, the input high-pass's last input, its
    // first stage's and its second stage's last outputs; coefficient rows: newer, older and
    // oldest tap weights, eta, the high-pass's pole, share. Four lanes a vector.
    __m128 x1[numVectors], y1[numVectors], dx1[numVectors], dy1[numVectors], dz1[numVectors];
    __m128 newer[numVectors], older[numVectors], oldest[numVectors], eta[numVectors], pole[numVectors], share[numVectors],
        peak[numVectors];

    for (int k = 0; k < vectors; ++k)
    {
        x1[k] = _mm_loadu_ps (state[0] + 4 * k);
        y1[k] = _mm_loadu_ps (state[1] + 4 * k);
        dx1[k] = _mm_loadu_ps (state[2] + 4 * k);
        dy1[k] = _mm_loadu_ps (state[3] + 4 * k);
        dz1[k] = _mm_loadu_ps (state[4] + 4 * k);
        newer[k] = _mm_loadu_ps (coefficients[0] + 4 * k);
        older[k] = _mm_loadu_ps (coefficients[1] + 4 * k);
        oldest[k] = _mm_loadu_ps (coefficients[5] + 4 * k);
        eta[k] = _mm_loadu_ps (coefficients[2] + 4 * k);
        pole[k] = _mm_loadu_ps (coefficients[3] + 4 * k);
        share[k] = _mm_loadu_ps (coefficients[4] + 4 * k);
        peak[k] = _mm_setzero_ps();
    }

    const __m128 upper = _mm_set1_ps (lineLimit), lower = _mm_set1_ps (-lineLimit);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 zero = _mm_setzero_ps();
    constexpr int numStrings = 2 * vectors;
    constexpr auto numSlots = static_cast<std::size_t> (numStrings);

    // The loop runs in stretches over which no read or write position of any string wraps round
    // its line, so that each position is a pointer stepped by a frame a sample. A lane with no
    // string (frames == nullptr) reads and writes a scratch line of its own, which a stretch
    // never outruns.
    constexpr int longestStretch = 256;
    float spare[2 * longestStretch] {};

    for (int done = 0; done < numSamples;)
    {
        int stretch = std::min (numSamples - done, longestStretch);
        float* reads[numSlots];
        float* olders[numSlots];
        float* oldests[numSlots];
        float* writes[numSlots];

        for (int s = 0; s < numStrings; ++s)
        {
            const auto& g = strings[s];

            if (g.frames == nullptr)
            {
                reads[s] = olders[s] = oldests[s] = writes[s] = spare;
                continue;
            }

            const int size = g.mask + 1;
            const int r = (g.readBase + done) & g.mask;
            const int q = (r - g.spacing) & g.mask;
            const int o = (q - 1) & g.mask;
            const int w = (g.writeBase + done) & g.mask;
            stretch = std::min ({ stretch, size - r, size - q, size - o, size - w });
            reads[s] = g.frames + 2 * r;
            olders[s] = g.frames + 2 * q;
            oldests[s] = g.frames + 2 * o;
            writes[s] = g.frames + 2 * w;
        }

        const float* in0 = input[0] + done;
        const float* in1 = input[1] + done;
        float* wet0 = wet[0] + done;
        float* wet1 = wet[1] + done;

        for (int j = 0; j < stretch; ++j)
        {
            const __m128 x = _mm_setr_ps (in0[j], in1[j], in0[j], in1[j]);
            __m128 sum = _mm_setzero_ps();

            // The loops' returns first (with a bridge, all of them are needed before any is used).
            __m128 returns[numVectors];

 #pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                const int s = 2 * k;
                // A frame of the interleaved line holds both channels: one load fills two lanes.
                const __m128 ta = _mm_loadh_pi (_mm_loadl_pi (zero, frame (reads[s], j)), frame (reads[s + 1], j));
                const __m128 tb = _mm_loadh_pi (_mm_loadl_pi (zero, frame (olders[s], j)), frame (olders[s + 1], j));
                const __m128 td = _mm_loadh_pi (_mm_loadl_pi (zero, frame (oldests[s], j)), frame (oldests[s + 1], j));
                const __m128 p = _mm_add_ps (_mm_add_ps (_mm_mul_ps (newer[k], ta), _mm_mul_ps (older[k], tb)),
                                             _mm_mul_ps (oldest[k], td));
                const __m128 h = _mm_add_ps (_mm_mul_ps (eta[k], _mm_sub_ps (p, y1[k])), x1[k]);
                x1[k] = p;
                y1[k] = h;
                returns[k] = h;
            }

            if constexpr (coupled)
            {
                // The bridge, as BridgeCoupling::scatter sums it: string i's return is the sum
                // over j of S[i][j] times string j's, per channel, as a tree of eight terms.
                __m128 mixed[numVectors];

                for (int k = 0; k < vectors; ++k)
                {
                    __m128 terms[BridgeCoupling::maxStrings];
                    for (int jj = 0; jj < BridgeCoupling::maxStrings; ++jj)
                    {
                        if (jj >= bridge->size)
                        {
                            terms[jj] = _mm_setzero_ps();
                            continue;
                        }

                        const __m128 h = returns[jj / 2];
                        const __m128 pairOfJ = (jj & 1) != 0 ? _mm_shuffle_ps (h, h, _MM_SHUFFLE (3, 2, 3, 2))
                                                             : _mm_shuffle_ps (h, h, _MM_SHUFFLE (1, 0, 1, 0));
                        terms[jj] = _mm_mul_ps (_mm_loadu_ps (bridge->rows[k][jj]), pairOfJ);
                    }
                    mixed[k] = _mm_add_ps (_mm_add_ps (_mm_add_ps (terms[0], terms[1]), _mm_add_ps (terms[2], terms[3])),
                                           _mm_add_ps (_mm_add_ps (terms[4], terms[5]), _mm_add_ps (terms[6], terms[7])));
                }

                for (int k = 0; k < vectors; ++k)
                    returns[k] = mixed[k];
            }

 #pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                const int s = 2 * k;
                const __m128 h = returns[k];

                // The input's high-pass, each stage held as holdToLine holds it (runSegment).
                const __m128 first = _mm_min_ps (_mm_max_ps (_mm_mul_ps (pole[k], _mm_add_ps (dy1[k], _mm_sub_ps (x, dx1[k]))), lower), upper);
                const __m128 u = _mm_min_ps (_mm_max_ps (_mm_mul_ps (pole[k], _mm_add_ps (dz1[k], _mm_sub_ps (first, dy1[k]))), lower), upper);
                dx1[k] = x;
                dy1[k] = first;
                dz1[k] = u;

                // Held as holdToLine holds it: max keeps its second operand for a NaN. With
                // envelopes, each lane's scales the input and the return as runSegment's does
                // (1 on a steady lane, which leaves both as they are).
                __m128 ue = u, he = h;
                if constexpr (enveloped)
                {
                    const __m128 e = _mm_loadu_ps (envelopes + group::envelopeLanes * (done + j) + 4 * k);
                    ue = _mm_mul_ps (e, u);
                    he = _mm_mul_ps (e, h);
                }

                const __m128 v = _mm_min_ps (_mm_max_ps (_mm_add_ps (ue, he), lower), upper);
                _mm_storel_pi (frame (writes[s], j), v);
                _mm_storeh_pi (frame (writes[s + 1], j), v);

                const __m128 sh = _mm_mul_ps (_mm_sub_ps (v, ue), share[k]);
                sum = _mm_add_ps (sum, sh);
                peak[k] = _mm_max_ps (peak[k], _mm_andnot_ps (signBit, sh));
            }

            const __m128 pair = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
            wet0[j] += _mm_cvtss_f32 (pair);
            wet1[j] += _mm_cvtss_f32 (_mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        done += stretch;
    }

    for (int k = 0; k < vectors; ++k)
    {
        _mm_storeu_ps (state[0] + 4 * k, x1[k]);
        _mm_storeu_ps (state[1] + 4 * k, y1[k]);
        _mm_storeu_ps (state[2] + 4 * k, dx1[k]);
        _mm_storeu_ps (state[3] + 4 * k, dy1[k]);
        _mm_storeu_ps (state[4] + 4 * k, dz1[k]);
        _mm_storeu_ps (lanePeaks + 4 * k, peak[k]);
    }
}
} // namespace
#endif

void RefinedString::runTogether (RefinedString* const* given, const StringOutput* givenOutputs, int numGiven,
                                 const float* const* input, float* const* wet, float* peaks, int numSamples,
                                 VectorPath path) noexcept
{
#if defined(__SSE2__)
    numGiven = std::clamp (numGiven, 0, maxTogether);

    if (numGiven == 0 || numSamples <= 0)
        return;

    // A string whose output changes with this block ramps to it, one sample at a time, on its own.
    RefinedString* strings[maxTogether];
    StringOutput outputs[maxTogether];
    int indexOf[maxTogether];
    int numStrings = 0;

    for (int i = 0; i < numGiven; ++i)
    {
        auto& string = *given[i];
        string.takeOutput (givenOutputs[i]);

        if (peaks != nullptr)
            peaks[i] = 0.0f;

        if (! string.canRunInGroup (numSamples))
        {
            string.run (2, givenOutputs[i], input, wet, numSamples);
            continue;
        }

        strings[numStrings] = &string;
        outputs[numStrings] = givenOutputs[i];
        indexOf[numStrings++] = i;
    }

    runSteady (strings, outputs, numStrings, nullptr, input, wet, peaks, numSamples, path);

    if (peaks != nullptr)
        for (int i = numStrings - 1; i >= 0; --i)
        {
            const float peak = peaks[i];
            peaks[i] = 0.0f;
            peaks[indexOf[i]] = peak;
        }
#else
    (void) given;
    (void) givenOutputs;
    (void) numGiven;
    (void) input;
    (void) wet;
    (void) peaks;
    (void) numSamples;
    (void) path;
#endif
}

void RefinedString::runSteady (RefinedString* const* strings, const StringOutput* outputs, int numStrings,
                               const group::Mix* mix, const float* const* input, float* const* wet,
                               float* peaks, int numSamples, VectorPath path) noexcept
{
#if defined(__SSE2__)
    if (numStrings <= 0)
        return;

    constexpr int lanes = 2 * maxTogether;
    GroupString group[maxTogether];
    float state[5][lanes] {};
    float coefficients[6][lanes] {};
    float lanePeaks[lanes] {};

    const int vectors = (numStrings + 1) / 2;

    for (int i = 0; i < maxTogether; ++i)
    {
        if (i >= numStrings)
        {
            group[i] = GroupString { nullptr, 0, 0, 0, 1 }; // a lane with no string: it adds nothing
            continue;
        }

        auto& string = *strings[i];
        const auto weights = tapWeights (string.current);
        const auto& output = outputs[i];
        group[i] = GroupString { string.frames.data(), string.writePosition - string.current.tap, string.writePosition,
                                 string.mask, string.current.spacing };

        const float shares[2] = { output.gain * (output.wetGain * (1.0f + output.leftWeight)),
                                  output.gain * (output.wetGain * (1.0f + output.rightWeight)) };

        for (int ch = 0; ch < 2; ++ch)
        {
            const int lane = 2 * i + ch;
            state[0][lane] = string.currentPath.x1[ch];
            state[1][lane] = string.currentPath.y1[ch];
            state[2][lane] = string.inX1[ch];
            state[3][lane] = string.inY1[ch];
            state[4][lane] = string.inZ1[ch];
            coefficients[0][lane] = weights.newer;
            coefficients[1][lane] = weights.older;
            coefficients[2][lane] = string.current.allpass;
            coefficients[3][lane] = string.current.inputPole;
            coefficients[4][lane] = shares[ch];
            coefficients[5][lane] = weights.oldest;
        }
    }

    float* stateRows[5] { state[0], state[1], state[2], state[3], state[4] };
    const float* coefficientRows[6] { coefficients[0], coefficients[1], coefficients[2], coefficients[3], coefficients[4],
                                      coefficients[5] };

    const bool coupled = mix != nullptr && mix->size > 0;

    // Strings whose envelope ramps (fading in, releasing) run in the group with an envelope per
    // lane, worked out here sample by sample as runSegment works it out.
    bool enveloped = false;
    for (int i = 0; i < numStrings; ++i)
        enveloped = enveloped || strings[i]->envelopeLeft > 0;
    enveloped = enveloped && numSamples <= groupRampSamples; // canRunInGroup keeps to it

    const bool wide = VIRELUNE_HAVE_GROUP_AVX2 && path == VectorPath::avx2 && hasVectorPath (VectorPath::avx2);

 #if VIRELUNE_HAVE_GROUP_AVX2
    // Eight lanes to a vector where the processor has them: half the operations a sample; the
    // ramps worked out in the run, from each lane's ramp.
    if (wide)
    {
        group::Ramps ramps;

        if (enveloped)
        {
            for (int lane = 0; lane < group::envelopeLanes; ++lane)
            {
                ramps.from[lane] = 1.0f;
                ramps.rise[lane] = ramps.scale[lane] = ramps.left[lane] = 0.0f;
            }

            for (auto& ramping : ramps.ramping)
                ramping = false;

            for (int i = 0; i < numStrings; ++i)
            {
                const auto& string = *strings[i];

                if (string.envelopeLeft <= 0)
                    continue;

                for (int lane = 2 * i; lane < 2 * i + 2; ++lane)
                {
                    ramps.from[lane] = string.envelopeFrom;
                    ramps.rise[lane] = string.envelopeTarget - string.envelopeFrom;
                    ramps.scale[lane] = string.envelopeTotal > 0 ? 1.0f / static_cast<float> (string.envelopeTotal) : 0.0f;
                    ramps.left[lane] = static_cast<float> (string.envelopeLeft);
                }

                ramps.ramping[i / 4] = true;
            }
        }

        group::runGroupAvx2 (group, numStrings, stateRows, coefficientRows, input, wet, peaks != nullptr ? lanePeaks : nullptr,
                             numSamples, coupled ? mix : nullptr, enveloped ? &ramps : nullptr);
    }
 #endif

    float envelopes[group::envelopeLanes * groupRampSamples];

    if (enveloped && ! wide)
    {
        // 1 on every lane that a kernel reads but those that ramp (steady strings, and lanes
        // past the strings up to a whole vector of eight).
        const int readLanes = std::min (group::envelopeLanes, 8 * ((numStrings + 3) / 4));
        const __m128 one = _mm_set1_ps (1.0f);

        for (int j = 0; j < numSamples; ++j)
            for (int lane = 0; lane < readLanes; lane += 4)
                _mm_storeu_ps (envelopes + group::envelopeLanes * j + lane, one);

        for (int i = 0; i < numStrings; ++i)
        {
            const auto& string = *strings[i];
            const int eLeft = string.envelopeLeft;

            if (eLeft <= 0)
                continue;

            const float eFrom = string.envelopeFrom, eRise = string.envelopeTarget - string.envelopeFrom;
            const float eScale = string.envelopeTotal > 0 ? 1.0f / static_cast<float> (string.envelopeTotal) : 0.0f;
            float* pair = envelopes + 2 * i;
            int j = 0;

            // Four samples at a time, each value as smoothStep computes it: to the bit the same.
            const __m128 from = _mm_set1_ps (eFrom), rise = _mm_set1_ps (eRise), scale = _mm_set1_ps (eScale);
            const __m128 unit = _mm_set1_ps (1.0f), six = _mm_set1_ps (6.0f), fifteen = _mm_set1_ps (15.0f),
                         ten = _mm_set1_ps (10.0f);

            for (; j + 4 <= numSamples; j += 4)
            {
                const __m128i left = _mm_sub_epi32 (_mm_set1_epi32 (eLeft), _mm_setr_epi32 (j, j + 1, j + 2, j + 3));
                const __m128 t = _mm_sub_ps (unit, _mm_mul_ps (scale, _mm_cvtepi32_ps (left)));
                const __m128 cube = _mm_mul_ps (_mm_mul_ps (t, t), t);
                const __m128 shape = _mm_add_ps (_mm_mul_ps (t, _mm_sub_ps (_mm_mul_ps (t, six), fifteen)), ten);
                const __m128 e = _mm_add_ps (from, _mm_mul_ps (rise, _mm_mul_ps (cube, shape)));
                const __m128 low = _mm_unpacklo_ps (e, e), high = _mm_unpackhi_ps (e, e); // (e0 e0 e1 e1), (e2 e2 e3 e3)
                _mm_storel_pi (reinterpret_cast<__m64*> (pair + group::envelopeLanes * j), low);
                _mm_storeh_pi (reinterpret_cast<__m64*> (pair + group::envelopeLanes * (j + 1)), low);
                _mm_storel_pi (reinterpret_cast<__m64*> (pair + group::envelopeLanes * (j + 2)), high);
                _mm_storeh_pi (reinterpret_cast<__m64*> (pair + group::envelopeLanes * (j + 3)), high);
            }

            for (; j < numSamples; ++j)
                pair[group::envelopeLanes * j] = pair[group::envelopeLanes * j + 1] =
                    eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (eLeft - j));
        }
    }

    // Four lanes to a vector otherwise (and for tests), the envelopes from the table.
    if (! wide && coupled)
    {
        GroupBridge rows;
        rows.size = std::min (mix->size, numStrings);

        for (int k = 0; k < vectors; ++k)
            for (int j = 0; j < rows.size; ++j)
            {
                const float upper = 2 * k < rows.size ? mix->matrix[2 * k][j] : 0.0f;
                const float lower = 2 * k + 1 < rows.size ? mix->matrix[2 * k + 1][j] : 0.0f;
                rows.rows[k][j][0] = rows.rows[k][j][1] = upper;
                rows.rows[k][j][2] = rows.rows[k][j][3] = lower;
            }

        if (enveloped)
        {
            switch (vectors)
            {
                case 1: runGroup<1, true, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows, envelopes); break;
                case 2: runGroup<2, true, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows, envelopes); break;
                case 3: runGroup<3, true, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows, envelopes); break;
                default: runGroup<4, true, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows, envelopes); break;
            }
        }
        else
        {
            switch (vectors)
            {
                case 1: runGroup<1, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows); break;
                case 2: runGroup<2, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows); break;
                case 3: runGroup<3, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows); break;
                default: runGroup<4, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, &rows); break;
            }
        }
    }
    else if (! wide && enveloped)
    {
        switch (vectors)
        {
            case 1: runGroup<1, false, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, nullptr, envelopes); break;
            case 2: runGroup<2, false, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, nullptr, envelopes); break;
            case 3: runGroup<3, false, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, nullptr, envelopes); break;
            default: runGroup<4, false, true> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples, nullptr, envelopes); break;
        }
    }
    else if (! wide)
    {
        switch (vectors)
        {
            case 1: runGroup<1, false> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples); break;
            case 2: runGroup<2, false> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples); break;
            case 3: runGroup<3, false> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples); break;
            default: runGroup<4, false> (group, stateRows, coefficientRows, input, wet, lanePeaks, numSamples); break;
        }
    }

    for (int i = 0; i < numStrings; ++i)
    {
        auto& string = *strings[i];

        for (int ch = 0; ch < 2; ++ch)
        {
            const int lane = 2 * i + ch;
            string.currentPath.x1[ch] = state[0][lane];
            string.currentPath.y1[ch] = state[1][lane];
            string.inX1[ch] = state[2][lane];
            string.inY1[ch] = state[3][lane];
            string.inZ1[ch] = state[4][lane];
        }

        string.writePosition = static_cast<int> ((static_cast<long long> (string.writePosition) + numSamples) & string.mask);
        string.wrote (numSamples);

        if (peaks != nullptr)
            peaks[i] = std::max (lanePeaks[2 * i], lanePeaks[2 * i + 1]);

        if (string.envelopeLeft > 0)
        {
            const float eFrom = string.envelopeFrom, eRise = string.envelopeTarget - string.envelopeFrom;
            const float eScale = string.envelopeTotal > 0 ? 1.0f / static_cast<float> (string.envelopeTotal) : 0.0f;
            string.envelope = eFrom + eRise * smoothStep (1.0f - eScale * static_cast<float> (string.envelopeLeft - numSamples));
            string.finishSegment (numSamples, true);
        }
    }
#else
    (void) strings;
    (void) outputs;
    (void) numStrings;
    (void) mix;
    (void) input;
    (void) wet;
    (void) peaks;
    (void) numSamples;
    (void) path;
#endif
}

void RefinedString::run (int numChannels, const StringOutput& output, const float* const* input,
                         float* const* wet, int numSamples) noexcept
{
    if (length == 0 || numChannels < 1)
        return;

    const int channels = std::min (numChannels, 2);

    if (state != State::silent)
        takeOutput (output);

    for (int done = 0; done < numSamples && state != State::silent;)
    {
        const bool ramping = envelopeLeft > 0;
        const int count = samplesUntilChange (numSamples - done);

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
        finishSegment (count, ramping);
    }
}

int RefinedString::samplesUntilChange (int limit) const noexcept
{
    int count = limit;

    if (envelopeLeft > 0)
        count = std::min (count, envelopeLeft);

    if (fading)
        count = std::min (count, fadeLeft);

    if (shareLeft > 0)
        count = std::min (count, shareLeft);

    return count;
}

void RefinedString::finishSegment (int count, bool ramping) noexcept
{
    if (shareLeft > 0)
        shareLeft -= count;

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

    if (! ramping)
        return;

    envelopeLeft -= count;

    if (envelopeLeft > 0)
        return;

    if (envelopeTarget > 0.0f)
    {
        envelope = 1.0f;
        return;
    }

    silence();

    if (pendingStart)
    {
        // The release has cleared the lines: the new note plays at once (or fades in, as start).
        pendingStart = false;
        state = State::silent;
        start (pendingFadeIn);
    }
    else
    {
        state = State::silent;
    }
}

double RefinedString::storedEnergy() const noexcept
{
    if (length == 0 || state == State::silent)
        return 0.0;

    // What the loop will read again: the samples up to the newer tap at full weight, those after
    // it up to the older tap by 1 - c, the one at the oldest tap by (1 - c) mu; and what the
    // allpass holds, (x1 - eta y1)^2 / (1 - eta^2) in its one-state form. (While a crossfade
    // runs, both tunings' reach counts at full weight.)
    const int newer = fading ? std::max (current.tap, next.tap) : current.tap;
    const int spacing = current.spacing;
    const double rest = fading ? 1.0 : 1.0 - static_cast<double> (current.colour);
    const double mu = fading ? 1.0 : static_cast<double> (current.olderFraction);
    const double eta = current.allpass;
    double sum = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int n = 1; n <= newer + spacing + 1; ++n)
        {
            const double v = frames[static_cast<size_t> (2 * ((writePosition - n) & mask) + ch)];
            sum += (n <= newer ? 1.0 : (n <= newer + spacing ? rest : rest * mu)) * v * v;
        }

        const double allpassState = static_cast<double> (currentPath.x1[ch]) - eta * static_cast<double> (currentPath.y1[ch]);
        sum += allpassState * allpassState / (1.0 - eta * eta);
    }

    return sum;
}

void RefinedString::runCoupled (RefinedString* const* strings, const StringOutput* outputs, int numStrings,
                                const virelune::dsp::BridgeCoupling& bridge, int numChannels,
                                const float* const* input, float* const* wet, float* peaks, int numSamples,
                                VectorPath path) noexcept
{
    constexpr int most = virelune::dsp::BridgeCoupling::maxStrings;
    numStrings = std::clamp (numStrings, 0, std::min (most, bridge.size()));
    const int channels = std::clamp (numChannels, 1, 2);

    if (peaks != nullptr)
        std::fill (peaks, peaks + numStrings, 0.0f);

    // Per string, what one sample needs: taps, weights, the paths' and the high-pass's memories,
    // the envelope and crossfade of the present segment.
    struct Lane
    {
        bool active;
        bool ramping, crossfading;
        int tap, tap2, w;
        int spacing, spacing2;
        float c, older, oldest, eta, c2, older2, oldest2, eta2, pole;
        bool sharing;
        float shares[2];
        float eFrom, eRise, eScale;
        int eLeft;
        float aScale;
        int aLeft;
    };

    for (int i = 0; i < numStrings; ++i)
        if (strings[i]->length > 0 && strings[i]->state != State::silent)
            strings[i]->takeOutput (outputs[i]);

    for (int done = 0; done < numSamples;)
    {
        int count = numSamples - done;
        bool any = false, ramps = false;

        for (int i = 0; i < numStrings; ++i)
        {
            const auto& s = *strings[i];
            if (s.length > 0 && s.state != State::silent)
            {
                count = s.samplesUntilChange (count);
                ramps = ramps || s.envelopeLeft > 0;
                any = true;
            }
        }

        if (! any)
            return;

        // Up to the next change of any string, every sounding one steady or ramping its envelope
        // (no retune, no new output under way): side by side, four channels of two strings to a
        // vector (eight on AVX2), with the bridge between the loops' returns and what is written
        // back. The bridge's rows and columns of the strings that are silent take no part, as
        // below, where their returns are 0.
        if (canRunTogether && channels == 2)
        {
            if (ramps)
                count = std::min (count, groupRampSamples);

            RefinedString* members[most];
            StringOutput memberOutputs[most];
            int indexOf[most];
            int m = 0;
            bool together = true;

            for (int i = 0; i < numStrings && together; ++i)
            {
                auto& s = *strings[i];
                if (s.length == 0 || s.state == State::silent)
                    continue;

                together = s.canRunInGroup (count);
                members[m] = &s;
                memberOutputs[m] = outputs[i];
                indexOf[m++] = i;
            }

            if (together)
            {
                group::Mix mix;
                mix.size = bridge.isIdentity() ? 0 : m;

                for (int a = 0; a < mix.size; ++a)
                    for (int b = 0; b < mix.size; ++b)
                        mix.matrix[a][b] = bridge.at (indexOf[a], indexOf[b]);

                const float* in[2] { input[0] + done, input[1] + done };
                float* out[2] { wet[0] + done, wet[1] + done };
                float memberPeaks[most] {};
                runSteady (members, memberOutputs, m, mix.size > 0 ? &mix : nullptr, in, out, peaks != nullptr ? memberPeaks : nullptr,
                           count, path);

                if (peaks != nullptr)
                    for (int a = 0; a < m; ++a)
                        peaks[indexOf[a]] = std::max (peaks[indexOf[a]], memberPeaks[a]);

                done += count;
                continue;
            }
        }

        Lane lanes[most];

        for (int i = 0; i < numStrings; ++i)
        {
            auto& s = *strings[i];
            auto& l = lanes[i];
            l.active = s.length > 0 && s.state != State::silent;

            if (! l.active)
                continue;

            const auto weights = tapWeights (s.current), weights2 = tapWeights (s.next);
            l.ramping = s.envelopeLeft > 0;
            l.crossfading = s.fading;
            l.tap = s.current.tap;
            l.tap2 = s.next.tap;
            l.w = s.writePosition;
            l.c = weights.newer;
            l.older = weights.older;
            l.oldest = weights.oldest;
            l.spacing = s.current.spacing;
            l.spacing2 = s.next.spacing;
            l.eta = s.current.allpass;
            l.c2 = weights2.newer;
            l.older2 = weights2.older;
            l.oldest2 = weights2.oldest;
            l.eta2 = s.next.allpass;
            l.pole = s.current.inputPole;
            l.sharing = s.shareLeft > 0;
            l.shares[0] = s.shareTarget[0];
            l.shares[1] = s.shareTarget[1];
            l.eFrom = s.envelopeFrom;
            l.eRise = s.envelopeTarget - s.envelopeFrom;
            l.eScale = s.envelopeTotal > 0 ? 1.0f / static_cast<float> (s.envelopeTotal) : 0.0f;
            l.eLeft = s.envelopeLeft;
            l.aScale = 1.0f / static_cast<float> (std::max (1, s.fadeTotal));
            l.aLeft = s.fading ? s.fadeLeft : 0;
        }

        for (int j = 0; j < count; ++j)
        {
            float returns[2][most] {};
            float envelopes[most];

            // Each string's loop return, per channel, as runSegment computes it.
            for (int i = 0; i < numStrings; ++i)
            {
                auto& l = lanes[i];
                if (! l.active)
                    continue;

                auto& s = *strings[i];
                envelopes[i] = l.ramping ? l.eFrom + l.eRise * smoothStep (1.0f - l.eScale * static_cast<float> (l.eLeft - j))
                                         : s.envelope;
                const float a = l.crossfading ? smoothStep (1.0f - l.aScale * static_cast<float> (l.aLeft - j)) : 0.0f;

                const int r = (l.w - l.tap) & s.mask;
                const int q = (r - l.spacing) & s.mask;
                const int o = (q - 1) & s.mask;
                const int r2 = (l.w - l.tap2) & s.mask;
                const int q2 = (r2 - l.spacing2) & s.mask;
                const int o2 = (q2 - 1) & s.mask;
                const float* line = s.frames.data();

                for (int ch = 0; ch < channels; ++ch)
                {
                    const float* lc = line + ch;
                    const float p = l.c * lc[2 * r] + l.older * lc[2 * q] + l.oldest * lc[2 * o];
                    const float y = l.eta * (p - s.currentPath.y1[ch]) + s.currentPath.x1[ch];
                    s.currentPath.x1[ch] = p;
                    s.currentPath.y1[ch] = y;
                    float fb = y;

                    if (l.crossfading)
                    {
                        const float p2 = l.c2 * lc[2 * r2] + l.older2 * lc[2 * q2] + l.oldest2 * lc[2 * o2];
                        const float y2 = l.eta2 * (p2 - s.nextPath.y1[ch]) + s.nextPath.x1[ch];
                        s.nextPath.x1[ch] = p2;
                        s.nextPath.y1[ch] = y2;
                        fb += a * (y2 - fb);
                    }

                    returns[ch][i] = fb;
                }
            }

            for (int ch = 0; ch < channels; ++ch)
                bridge.scatter (returns[ch]);

            for (int i = 0; i < numStrings; ++i)
            {
                auto& l = lanes[i];
                if (! l.active)
                    continue;

                auto& s = *strings[i];
                const float e = envelopes[i];
                float* line = s.frames.data();

                for (int ch = 0; ch < channels; ++ch)
                {
                    const float raw = input[ch][done + j];
                    const float first = holdToLine (l.pole * (s.inY1[ch] + (raw - s.inX1[ch])));
                    const float x = holdToLine (l.pole * (s.inZ1[ch] + (first - s.inY1[ch]))); // as runSegment
                    s.inX1[ch] = raw;
                    s.inY1[ch] = first;
                    s.inZ1[ch] = x;
                    const float xe = l.ramping ? e * x : x;
                    const float v = holdToLine (l.ramping ? xe + e * returns[ch][i] : x + returns[ch][i]);
                    line[2 * l.w + ch] = v;
                    const float share = (v - xe) * (l.sharing ? s.shareAt (ch, j) : l.shares[ch]);
                    wet[ch][done + j] += share;

                    if (peaks != nullptr)
                        peaks[i] = std::max (peaks[i], std::fabs (share));
                }

                l.w = (l.w + 1) & s.mask;
            }
        }

        for (int i = 0; i < numStrings; ++i)
        {
            auto& l = lanes[i];
            if (! l.active)
                continue;

            auto& s = *strings[i];
            s.writePosition = l.w;
            s.wrote (count);

            if (l.ramping)
                s.envelope = l.eFrom + l.eRise * smoothStep (1.0f - l.eScale * static_cast<float> (l.eLeft - count));

            s.finishSegment (count, l.ramping);
        }

        done += count;
    }
}
} // namespace virelune::dsp

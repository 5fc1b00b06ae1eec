#pragma once

// Measuring code shared by the string tests: the frequency of a partial, cents, a steep
// Butterworth filter, levels, the high-band energy around an event (the click measure), and a
// noise burst to excite strings with.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace measure
{
inline constexpr double pi = 3.14159265358979323846;

/** Cents from reference to frequency. */
inline double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

/** In-place radix-2 FFT of a power-of-two size. */
inline void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * pi / static_cast<double> (len);
        const std::complex<double> step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

/** 4-term Blackman-Harris window (side lobes below -92 dB). */
inline std::vector<double> blackmanHarris (size_t n)
{
    std::vector<double> w (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * pi * static_cast<double> (i) / static_cast<double> (n - 1);
        w[i] = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
    }
    return w;
}

/** Power of the windowed signal at one frequency (a direct DTFT, any frequency). */
inline double powerAt (const std::vector<double>& windowed, double frequency, double rate)
{
    const double w = 2.0 * pi * frequency / rate;
    const std::complex<double> step (std::cos (w), -std::sin (w));
    std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);

    for (size_t i = 0; i < windowed.size(); ++i)
    {
        sum += windowed[i] * phasor;
        phasor *= step;

        if ((i & 1023) == 1023) // keep the phasor on the unit circle
            phasor /= std::abs (phasor);
    }

    return std::norm (sum);
}

/** Amplitude of the partial at frequency in count samples of signal from a start, through the
    given window (its length is count): a decaying partial's amplitude in two windows of the same
    length is in the ratio of its decay between their starts. */
inline double windowedAmplitude (const std::vector<float>& signal, size_t from, const std::vector<double>& window,
                                 double frequency, double rate)
{
    std::vector<double> w (window.size());
    for (size_t i = 0; i < window.size(); ++i)
        w[i] = window[i] * signal[from + i];
    return std::sqrt (powerAt (w, frequency, rate));
}

/** Frequency in Hz of the strongest partial within +-searchCents of expected, in
    samples[from .. from + count): Blackman-Harris window, an FFT four times zero-padded for the
    peak bin, then the maximum of the windowed spectrum by golden-section search on the direct
    transform. For one partial the window's symmetry puts the maximum on its frequency also when
    it decays; the other partials must lie several main-lobe widths away (a few dozen periods in
    the window are plenty). */
inline double partialFrequency (const std::vector<float>& samples, size_t from, size_t count, double rate,
                                double expected, double searchCents = 60.0)
{
    const auto window = blackmanHarris (count);
    std::vector<double> windowed (count);
    for (size_t i = 0; i < count; ++i)
        windowed[i] = window[i] * samples[from + i];

    size_t n = 1;
    while (n < 4 * count)
        n <<= 1;

    std::vector<std::complex<double>> spectrum (n);
    for (size_t i = 0; i < count; ++i)
        spectrum[i] = windowed[i];
    fft (spectrum);

    const double binHz = rate / static_cast<double> (n);
    const double factor = std::pow (2.0, searchCents / 1200.0);
    const auto low = static_cast<size_t> (std::max (1.0, std::floor (expected / factor / binHz)));
    const auto high = std::min (n / 2 - 1, static_cast<size_t> (std::ceil (expected * factor / binHz)));

    size_t peak = low;
    for (size_t k = low; k <= high; ++k)
        if (std::norm (spectrum[k]) > std::norm (spectrum[peak]))
            peak = k;

    double a = (static_cast<double> (peak) - 1.0) * binHz, b = (static_cast<double> (peak) + 1.0) * binHz;
    const double ratio = (std::sqrt (5.0) - 1.0) * 0.5;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
    double f1 = powerAt (windowed, x1, rate), f2 = powerAt (windowed, x2, rate);

    while (b - a > 1.0e-7 * expected)
    {
        if (f1 < f2)
        {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + ratio * (b - a);
            f2 = powerAt (windowed, x2, rate);
        }
        else
        {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - ratio * (b - a);
            f1 = powerAt (windowed, x1, rate);
        }
    }

    return 0.5 * (a + b);
}

/** One biquad section in direct form I, double precision. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** An eighth-order Butterworth low-pass or high-pass (four bilinear-transform sections). */
class Butterworth8
{
public:
    Butterworth8 (double cutoff, double rate, bool highPass)
    {
        const double w0 = 2.0 * pi * cutoff / rate;
        const double cosW = std::cos (w0), sinW = std::sin (w0);

        for (int k = 0; k < 4; ++k)
        {
            const double q = 1.0 / (2.0 * std::cos (pi * (2.0 * k + 1.0) / 16.0));
            const double alpha = sinW / (2.0 * q);
            const double a0 = 1.0 + alpha;
            Biquad& s = sections[k];
            s.b1 = (highPass ? -(1.0 + cosW) : (1.0 - cosW)) / a0;
            s.b0 = s.b2 = (highPass ? (1.0 + cosW) : (1.0 - cosW)) * 0.5 / a0;
            s.a1 = -2.0 * cosW / a0;
            s.a2 = (1.0 - alpha) / a0;
        }
    }

    double process (double x)
    {
        for (auto& s : sections)
            x = s.process (x);
        return x;
    }

    std::vector<double> process (const std::vector<float>& in)
    {
        std::vector<double> out (in.size());
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = process (static_cast<double> (in[i]));
        return out;
    }

private:
    Biquad sections[4];
};

/** Mean square of samples[from .. to). */
inline double meanPower (const std::vector<double>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += samples[i] * samples[i];
    return sum / static_cast<double> (std::max<size_t> (1, to - from));
}

/** The level of x[from .. to) in dB (mean square, -3000 dB for digital silence). */
inline double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return 10.0 * std::log10 (sum / static_cast<double> (to - from) + 1.0e-300);
}

/** seconds of samples at rate: uniform noise of the given level for the first burstSeconds,
    then silence. The same seed gives the same burst. */
inline std::vector<float> burst (double rate, double seconds, double burstSeconds, unsigned seed, float level = 0.5f)
{
    std::vector<float> x (static_cast<size_t> (seconds * rate), 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (size_t i = 0; i < static_cast<size_t> (burstSeconds * rate) && i < x.size(); ++i)
        x[i] = dist (random);
    return x;
}

/** The click measure: the signal's power above 6 kHz over the 5 ms centred on an event, in dB
    relative to its power over the 50 ms before that. */
inline double highBandRise (const std::vector<float>& signal, double rate, size_t eventSample)
{
    Butterworth8 highPass (6000.0, rate, true);
    const auto high = highPass.process (signal);

    const auto half = static_cast<size_t> (std::lround (0.0025 * rate));
    const auto before = static_cast<size_t> (std::lround (0.05 * rate));
    const double around = meanPower (high, eventSample - half, eventSample + half);
    const double earlier = meanPower (high, eventSample - half - before, eventSample - half);
    return 10.0 * std::log10 (around / earlier);
}
} // namespace measure

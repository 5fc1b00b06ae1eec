#pragma once

// The strings' maths: delay lengths, pitch to delay, the loop gain, gains and pan, as plain
// functions of plain values (the scales the strings can be tuned to are in src/tuning).
namespace virelune::dsp
{
/** Highest sample rate the string bank accepts; above it (or at a rate that is not a positive
    number) prepareToPlay leaves the strings unprepared and silent. */
inline constexpr double maxSampleRate = 10'000'000.0;

/** Length of every delay line in samples: seconds (widened to double) times the sample rate,
    truncated toward zero. 0 for a rate that is not usable. */
int delayBufferLength (float seconds, double sampleRate) noexcept;

/** Frequency in Hz of a note number with a semitone and a cents offset, in double precision:
    440 x 2^((note - 69) / 12) x 2^((cents / 100 + semitones) / 12). */
double noteFrequency (int note, int semitones, int cents) noexcept;

/** The whole-sample loop delay before clamping: sampleRate / frequency - 0.5, truncated toward
    zero. Values that cannot be a delay (not finite, below 0) give 0. */
int delayForFrequency (double sampleRate, double frequency) noexcept;

/** The delay the string pass uses, from the value read back from the delay parameter: truncated
    and held to 1..bufferLength so that both read taps stay inside the delay line. */
int boundDelay (float readBack, int bufferLength) noexcept;

/** The loop gain: (1 - e^(-4.8 feedback)) / 0.9917f in double, rounded to float, negated in
    square mode. Not clamped: at feedback 1 it is 1.0000708. */
float feedbackCoefficient (float feedback, bool squareMode) noexcept;

/** Decibels to a linear factor with -60 dB as silence: exactly 0 at or below -60 dB (and for a
    value that is not a number), else 10^(dB x 0.05) in float. */
float decibelsToGain (float decibels) noexcept;

/** The two channels' weights of a string at a pan position -1..1: with p = (pan + 1) x 0.5, a
    string adds s x panA + s x panB to a channel, so every channel keeps an unpanned copy. */
struct PanWeights
{
    float panA = 1.0f;
    float panB = 1.0f;
};

/** The weights of channel 0 (sqrt (1 - p), 1) or channel 1 (1, sqrt (p)). */
PanWeights panWeights (float pan, int channel) noexcept;

/** A parameter value read as an integer: truncated toward zero and held to low..high; a value
    that is not finite reads as fallback. (Inline: the block reads several per string.) */
inline int wholeValue (float value, int low, int high, int fallback) noexcept
{
    if (! __builtin_isfinite (value))
        return fallback;

    if (value <= static_cast<float> (low))
        return low;

    if (value >= static_cast<float> (high))
        return high;

    return static_cast<int> (value);
}

/** value when it is finite, else fallback. */
inline float finiteOr (float value, float fallback) noexcept
{
    return __builtin_isfinite (value) ? value : fallback;
}
} // namespace virelune::dsp

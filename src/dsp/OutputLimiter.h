#pragma once

// The limiter on the plug-in's output: a peak limiter without look-ahead, so it adds no latency.
// Plain values in, plain arrays out.
//
// Per frame, with m the larger |sample| of the channels (the channels share one gain, so the
// stereo image stays where it is):
//   level = the largest m of the present stretch of holdSeconds and of the one before it (so
//   every peak counts for at least holdSeconds);
//   envelope = m when m reaches it, else falling toward the level by releaseSeconds;
//   the envelope above the knee (3 dB under the ceiling) is mapped onto a level that approaches
//   the ceiling and never reaches it, out = ceiling - (ceiling - knee) e^(-(env - knee) / (ceiling - knee)),
//   whose slope is 1 at the knee (no corner where limiting begins);
//   gain = out / envelope, 1 exactly at or below the knee.
// The envelope is never below the frame's own peak, so no sample leaves above the ceiling. Below
// the knee the gain is exactly 1 and every sample passes untouched, to the bit. On a steady
// signal the level of every stretch is the same (a stretch outlasts half a period of 20 Hz), so
// the envelope stands still and so does the gain: nothing pumps; on a decaying ring it follows
// the ring down smoothly.
namespace virelune::dsp
{
class OutputLimiter
{
public:
    /** The ceiling: -0.3 dBFS. */
    static constexpr float ceiling = 0.96605088f;

    /** Where limiting begins: 3 dB under the ceiling. */
    static constexpr float knee = 0.68391165f;

    /** How long a peak holds the gain down before it recovers, and the time constant of the
        recovery. */
    static constexpr double holdSeconds = 0.05;
    static constexpr double releaseSeconds = 0.15;

    /** Time over which switching the limiter on or off crossfades. */
    static constexpr double switchSeconds = 0.01;

    /** Sets the rate and clears the envelope. Allocates nothing. A rate that is not a positive
        number reads as 44.1 kHz. */
    void prepare (double sampleRate) noexcept;

    /** Clears the envelope (no reduction under way) and lands any switch. */
    void reset() noexcept;

    /** Switches the limiting on or off. The change crossfades over switchSeconds; once off, the
        limiter touches nothing (its envelope only follows the peaks, a block at a time, so that
        switched on again it limits as if it had run all along). */
    void setEnabled (bool shouldLimit) noexcept;

    bool isEnabled() const noexcept { return enabled; }

    /** Limits channels 0 .. numChannels - 1 of a block in place. While on, a sample that is not
        finite leaves as 0 and does not move the envelope. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The largest reduction of the last processed block, in dB (0 when nothing was reduced, or
        while switched off). */
    float gainReductionDb() const noexcept { return reductionDb; }

    /** The gain for an envelope value (1 at or below the knee). */
    static float gainFor (float envelope) noexcept;

private:
    /** Off: the peaks of a block, read only, into the stretches and the envelope. */
    void followWhileOff (const float* const* channels, int numChannels, int numSamples) noexcept;

    float envelope = 0.0f;
    float stretchPeak = 0.0f, previousStretchPeak = 0.0f;
    int stretchLeft = 0;
    int holdSamples = 1;
    float releaseFactor = 0.0f;
    int offBlockSize = 0;    // the block size offRelease is for
    float offRelease = 1.0f; // releaseFactor to the power of offBlockSize

    bool enabled = true;
    float mix = 1.0f; // 1: limited, 0: untouched
    float mixStep = 1.0f;

    float reductionDb = 0.0f;
};
} // namespace virelune::dsp

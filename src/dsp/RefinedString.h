#pragma once

#include "BridgeCoupling.h"
#include "StringLoop.h"

#include <algorithm>
#include <vector>

// The in-tune string: the same loop as runString (delay line, two-tap loop filter, signed loop
// gain) plus what keeps it in tune and clean. Plain values in, plain arrays out.
//
// Per sample and channel, with p the loop filter's output at the whole-sample tap:
//   u = highPass (x)           two first-order high-passes at a sixth of the fundamental, outside the loop
//   p = c line[n - T] + (1 - c) ((1 - mu) line[n - T - S] + mu line[n - T - S - 1])
//   h = allpass (g p)          first-order allpass, the fractional part of the delay
//   v = e (u + h)              e: the release envelope, 1 while the string plays
//   line[n] = v (held to +-lineLimit); the wet share is (v - e u) gain, panned as in runString.
// (The gain g is folded into the tap weights; the wet share's gains into one factor per
// channel, so it equals runString's to within rounding, not to the bit.)
//
// The loop filter's older tap lies 1 / 44100 s behind the newer one (S + mu samples, mu by linear
// interpolation; S = 1, mu = 0 at 44.1 kHz, where the loop is the two-tap one), and its weight c
// is solved from Color so that the filter's spread in time, and with it the loss per pass of a
// partial at a given frequency, is what Color gives at 44.1 kHz: a string damps its partials
// alike at every rate (a tap a sample behind would damp twice as little at twice the rate).
//
// The fractional delay is a first-order allpass: its magnitude is exactly 1 at every frequency,
// so a string keeps the same brightness and decay whatever the fraction (a short Lagrange
// interpolator low-passes by an amount that changes with the fraction, so two strings a few cents
// apart would ring differently), and it costs one multiply and two adds. Its delay depends on
// frequency, so the tuning solves its coefficient exactly at the string's fundamental, in double
// precision, once per change of tuning. A retune does not swap coefficients under a running
// filter: the new tap gets a filter of its own, brought up to date on the line's recent history,
// and the two are crossfaded over a few milliseconds.
//
// A loop with a positive gain has a mode at 0 Hz (its gain there, 1 / (1 - g), grows without
// bound as g nears 1), and the only input that reaches it is what lies well below the
// fundamental, where no other mode is. So the string's input is high-passed before it enters the
// loop: an offset never gets in (the high-pass has a double zero at 0 Hz, so even what a step of
// the input leaves behind sums to nothing), and below a sixth of the fundamental the high-pass
// falls faster than the loop's response rises, so the string adds nothing to the input's
// sub-audio content. Nothing in the loop has a phase lead, so every
// partial sits where the delay puts it, also on the lowest notes. (A high-pass inside the loop
// would stop an offset too, but its phase lead falls with frequency, flattening the low notes'
// upper partials, and with the loop it makes a slow mode of its own below 20 Hz.)
namespace virelune::dsp::group
{
struct Mix;
}

namespace virelune::dsp
{
/** Largest loop gain the string uses: the Classic coefficient is 1.0000708 at full feedback. */
inline constexpr float refinedMaxLoopGain = 0.99999f;

/** The input high-pass's cutoff as a share of the string's fundamental. */
inline constexpr double refinedInputCutoff = 1.0 / 6.0;

/** Fades, in seconds: the release after stop and the crossfade of a retune. Each is shaped so
    that it has no corner. A start has none: it begins on cleared lines, which hold nothing that
    could click. */
inline constexpr double refinedReleaseSeconds = 0.03;
inline constexpr double refinedCrossfadeSeconds = 0.005;

/** Time over which a change of a string's output (its gain, pan or the wet gain) ramps, shaped
    as the fades are. */
inline constexpr double refinedOutputRampSeconds = 0.01;

/** The coefficients of one tuning of the loop, and the delay they make. */
struct RefinedTuning
{
    int tap = 1;                // T: whole samples to the newer tap of the loop filter
    float colour = 1.0f;        // c, the newer tap's weight at this rate (Color's at 44.1 kHz)
    int spacing = 1;            // S: whole samples from the newer tap to the older one
    float olderFraction = 0.0f; // mu: the older tap's fraction of a sample beyond S
    float allpass = 0.0f;       // eta of the allpass (eta + z^-1) / (1 + eta z^-1)
    float gain = 0.0f;          // signed loop gain, |g| <= refinedMaxLoopGain
    double loopDelay = 1.0;     // the whole loop's phase delay at the fundamental, in samples
    double fundamental = 0.0;   // the frequency the loop sounds at, in Hz
    float inputPole = 0.0f;     // a of the input high-pass (a (1 - z^-1) / (1 - a z^-1))^2
};

/** The pole of the input high-pass for a string sounding at fundamental Hz: e^(-2 pi fc / rate)
    with fc = refinedInputCutoff fundamental. 0 (the high-pass lets through only the change of
    the input from one sample to the next) for values that cannot be used. */
float refinedInputPole (double fundamental, double sampleRate) noexcept;

/** The loop filter at a rate: the older tap's distance (1 / 44100 s in samples, split into S and
    mu) and the newer tap's weight c for a Color (0.5 .. 1, the weight it has at 44.1 kHz), with
    c (1 - c) r^2 + (1 - c) mu (1 - mu) = Color (1 - Color) r^2, r = rate / 44100: the filter's
    taps spread as far in time as Color's do at 44.1 kHz. At 44.1 kHz, c = Color, S = 1, mu = 0.
    Below 44.1 kHz the older tap stays one sample behind. */
struct LoopFilter
{
    float colour = 1.0f;
    int spacing = 1;
    float olderFraction = 0.0f;
};

LoopFilter refinedLoopFilter (float colour, double sampleRate) noexcept;

/** Phase delays in samples at the angular frequency omega (radians per sample), for the
    coefficients as they are used (floats widened to double). The two-tap form is the loop
    filter at S = 1, mu = 0. */
double loopFilterPhaseDelay (double colour, double omega) noexcept;
double loopFilterPhaseDelay (double colour, int spacing, double olderFraction, double omega) noexcept;
double loopFilterMagnitude (double colour, int spacing, double olderFraction, double omega) noexcept;
double allpassPhaseDelay (double eta, double omega) noexcept;

/** The tuning of a string on a line of maxLength samples. frequency is the loop frequency the
    Classic tuning computes (in square mode an octave above the pitch, which the negative gain
    brings down again); coefficient is the Classic loop gain, whose magnitude is held to
    refinedMaxLoopGain and whose sign follows squareMode. The loop's total delay at the sounding
    fundamental is sampleRate / frequency, held to what the line can hold.

    With decaySeconds > 0 the coefficient is not used: the loop gain is the one that makes the
    fundamental fall by 60 dB in decaySeconds, whatever the pitch and the rate (see
    decayLoopGain). Where the loop filter alone would lose more at the fundamental than that
    decay allows (a high note held long at a dark colour), the filter is lightened until it does
    not, and the gain is the largest one. */
RefinedTuning refinedTuning (double sampleRate, int maxLength, double frequency, float colour,
                             float coefficient, bool squareMode, double decaySeconds = 0.0) noexcept;

/** The loop's magnitude per pass that makes a loop of loopDelay samples fall by 60 dB in
    seconds at sampleRate: 10^(-3 loopDelay / (sampleRate seconds)). */
double decayPerPass (double sampleRate, double loopDelay, double seconds) noexcept;

/** Shortest and longest decay (seconds to -60 dB) that Seconds mode takes; a value outside is
    held to them, one that is not a number reads as the longest. */
inline constexpr double shortestDecaySeconds = 0.05;
inline constexpr double longestDecaySeconds = 60.0;

/** One in-tune string: its delay lines (two channels), filters, envelope and crossfade. */
class RefinedString
{
public:
    /** Sizes the lines for maxLength samples (the only allocation) and silences the string. A
        length or rate that cannot hold a string leaves it silent: run then adds nothing. */
    void prepare (int maxLength, double sampleRate);

    /** The target of the next run: loop frequency in Hz (as the Classic tuning computes it),
        colour c, the Classic loop gain and square mode; with decaySeconds > 0 the loop gain
        is the one that rings the fundamental that long instead (refinedTuning). A target equal to the last costs
        nothing; a new one is solved once. A ringing string glides to it by a crossfade; a
        silent one takes it at once. A frequency that is not a positive number is ignored. */
    void setTarget (double frequency, float colour, float coefficient, bool squareMode,
                    double decaySeconds = 0.0) noexcept;

    /** Starts the string on its cleared lines, at once: the input of the very next sample goes
        in whole. A string still releasing finishes its release first (which clears its lines),
        then starts. With fadeIn (for a string switched on while its input sounds, which it would
        otherwise take in cut off in mid-course) it fades in over refinedCrossfadeSeconds
        instead, its input with it. */
    void start (bool fadeIn = false) noexcept;

    /** Releases the string: it fades to silence over refinedReleaseSeconds, then its lines are
        cleared. */
    void stop() noexcept;

    /** Starts a silent string that has its target on lines that hold another loop's ring, at
        once: history[ch] is a circular line of historyLength samples whose next write is at
        nextWrite. The string's lines take its `count` newest samples (what the loop reads
        again: a period and a few dozen samples), read `stretch` times as fast (the other loop's
        period over this one's: sample k before now becomes what the history held k stretch
        samples before, interpolated), so the ring goes on at this string's period without a
        seam where its first pass meets what it took (its allpass is brought up to date on them,
        its input high-pass is at rest). A string that is not silent, or has no target, starts
        as start(). */
    void startFrom (const float* const* history, int historyLength, int nextWrite, double stretch, int count) noexcept;

    /** The other way round: writes the `count` newest samples of the string's lines, read
        `stretch` times as fast, into history[ch], circular lines of historyLength samples whose
        next write is at nextWrite, for a loop of another kind that takes over from this string. */
    void copyHistory (float* const* history, int historyLength, int nextWrite, double stretch, int count) const noexcept;

    /** The string's input high-pass over a stretch of input, by age: input[ch][a] is the
        sample a samples old (1 .. size - 1), and output[ch][a] receives what the high-pass gives
        for it ([0] is 0), run from rest at the oldest. It forgets that start within a few
        periods of the string. */
    void highPassInput (const float* const* input, int size, float* const* output) const noexcept;

    /** Silences the string at once (lines cleared, no release): for a string whose share has
        already been faded out by the caller. */
    void cut() noexcept;

    /** True when the string's lines hold anything but zeros. */
    bool holdsRing() const noexcept;

    /** Runs channels 0 .. numChannels - 1 (1 or 2) over numSamples samples, adding the string's
        share to wet[ch] as runString does. An output that differs from the last one the string
        played with is ramped to over refinedOutputRampSeconds (a string that starts takes it at
        once: it has nothing to say yet). A silent string (not started, or released) adds
        nothing and costs nothing. The input must be finite (the processor replaces anything
        else by 0); even so nothing but a finite value is written into a line. */
    void run (int numChannels, const StringOutput& output, const float* const* input,
              float* const* wet, int numSamples) noexcept;

    /** True when the string is playing at full level with no retune under way: the case that
        runTogether handles. */
    bool isSteady() const noexcept
    {
        return state == State::playing && envelopeLeft == 0 && ! fading && shareLeft == 0 && length > 0;
    }

    /** Most samples over which a string whose envelope ramps runs in a group (runTogether). */
    static constexpr int groupRampSamples = 256;

    /** True when runTogether can run the string in its group over numSamples: a steady string,
        or one at its output whose envelope ramps (fading in or releasing) and does not end its
        ramp before numSamples (at most groupRampSamples), with no retune under way. */
    bool canRunInGroup (int numSamples) const noexcept
    {
        return isSteady()
            || (state != State::silent && envelopeLeft >= numSamples && numSamples <= groupRampSamples && ! fading && shareLeft == 0
                && length > 0);
    }

    /** Whether runTogether is available on this build (it needs SSE2). */
    static constexpr bool canRunTogether =
#if defined(__SSE2__)
        true;
#else
        false;
#endif

    /** Most strings runTogether takes at once. */
    static constexpr int maxTogether = 8;

    /** Runs up to maxTogether strings (canRunInGroup) over numSamples stereo samples at once:
        each string's line, filters and share are computed exactly as run computes them, but the
        strings' recursions run side by side, four channels of two strings to a vector, so they
        overlap instead of waiting for each other. The shares of all of them are added to wet[0]
        and wet[1] (so only their sum's rounding differs from running them one by one), and
        peaks[i] receives the largest |share| of strings[i] over both channels. A string whose
        output changes with this block runs on its own (run), its peak left at 0. Needs
        canRunTogether. Where the processor has AVX2 the strings run eight channels (four
        strings) to a vector, to the bit the same; path sse2 keeps them at four (for tests). */
    static void runTogether (RefinedString* const* strings, const StringOutput* outputs, int numStrings,
                             const float* const* input, float* const* wet, float* peaks, int numSamples,
                             VectorPath path = VectorPath::avx2) noexcept;

    /** Runs strings coupled at a shared bridge over numSamples samples of channels 0 ..
        numChannels - 1 (1 or 2): each string runs as run does, except that at every sample, per
        channel, what the strings' loops return (before the input is added)
        is mixed by bridge (whose size() must be numStrings; strings past it, and silent ones,
        take no part). Their shares are added to wet; peaks[i], when peaks is given, receives the
        largest |share| of strings[i]. With the bridge the identity this is run for each string,
        to within the order of the sums. In stereo, up to the next point where a string's ramp,
        retune or output change ends, strings that are steady or only ramp their envelope run
        side by side on path as runTogether runs them; a stretch in which any string retunes or
        ramps to a new output runs one sample at a time. */
    static void runCoupled (RefinedString* const* strings, const StringOutput* outputs, int numStrings,
                            const virelune::dsp::BridgeCoupling& bridge, int numChannels,
                            const float* const* input, float* const* wet, float* peaks, int numSamples,
                            VectorPath path = VectorPath::avx2) noexcept;

    /** The energy the string holds, both channels: the squares of the samples its loop will read
        again (the oldest by the weight the loop filter gives it) and what its allpass holds. With
        the input silent and no crossfade under way, no sample of a steady loop can raise it
        (see the README's account of the coupled strings). For tests. */
    double storedEnergy() const noexcept;

    /** True while the string can add anything: playing or still releasing. */
    bool isSounding() const noexcept { return state != State::silent; }

    /** True between start and stop. */
    bool isPlaying() const noexcept { return state == State::playing || pendingStart; }

    /** The whole-sample part of the loop's delay (sampleRate / frequency, truncated), for the
        published delay read-out. 0 before the first target. */
    int wholeDelay() const noexcept { return whole; }

    /** The tuning the string plays (the newest, when a crossfade is under way). */
    const RefinedTuning& tuning() const noexcept { return hasPending ? pending : (fading ? next : current); }

private:
    enum class State
    {
        silent,
        playing,
        releasing
    };

    struct Path
    {
        float x1[2] {}; // the allpass's last input, per channel
        float y1[2] {}; // and its last output
    };

    void beginCrossfade (const RefinedTuning& target) noexcept;
    void warmUp (Path& path, const RefinedTuning& t) noexcept;
    void silence() noexcept;
    void beginEnvelope (float target, int samples) noexcept;

    /** After count samples ran with the envelope ramping or not: lands a crossfade or an
        envelope that reached its end, and what follows (a pending retune, the end of a release,
        a pending start). */
    void finishSegment (int count, bool ramping) noexcept;

    /** Samples the string can run before its fade, envelope or output ramp next changes course. */
    int samplesUntilChange (int limit) const noexcept;

    /** Takes the output of the block: its shares, ramped to when they change. */
    void takeOutput (const StringOutput& output) noexcept;

    /** The share of channel ch k samples into the present segment. */
    float shareAt (int ch, int k) const noexcept;

    /** runTogether's group run of strings that canRunInGroup (numSamples), with the bridge mix
        between their returns when one is given (mix->size == numStrings; nullptr: none). */
    static void runSteady (RefinedString* const* strings, const StringOutput* outputs, int numStrings,
                           const group::Mix* mix, const float* const* input, float* const* wet,
                           float* peaks, int numSamples, VectorPath path) noexcept;

    template <int numChannels, bool crossfading, bool ramping>
    void runSegment (const StringOutput& output, const float* const* input, float* const* wet,
                     int offset, int count) noexcept;

    /** Counts numSamples more samples written behind the write position. */
    void wrote (int numSamples) noexcept { written = std::min (mask + 1, written + std::max (0, numSamples)); }

    std::vector<float> frames; // the two channels' lines interleaved: sample n of channel ch at 2 n + ch
    // Frames written since the lines were last cleared, the newest behind the write position
    // (at most the lines' size): the rest of the lines holds zeros, and a clear leaves it be.
    int written = 0;
    int mask = 0;
    int length = 0;
    int writePosition = 0;
    double rate = 0.0;
    // The input high-pass's memories per channel: the last input, the first stage's last output
    // (the second stage's last input) and the second stage's last output.
    float inX1[2] {}, inY1[2] {}, inZ1[2] {};

    State state = State::silent;
    bool pendingStart = false, pendingFadeIn = false;
    float envelope = 0.0f;
    float envelopeFrom = 0.0f, envelopeTarget = 0.0f;
    int envelopeLeft = 0; // samples until the envelope reaches its target; 0 while it holds
    int envelopeTotal = 0;

    RefinedTuning current, next, pending;
    Path currentPath, nextPath;
    bool fading = false, hasPending = false, hasTarget = false;
    int fadeLeft = 0, fadeTotal = 1;

    double lastFrequency = -1.0;
    float lastColour = -1.0f, lastCoefficient = 0.0f;
    double lastDecay = 0.0;
    bool lastSquare = false;
    int whole = 0;

    int releaseSamples = 1, crossfadeSamples = 1;

    // The wet share per channel, gain wetGain (1 + weight): where it ramps from and to, and the
    // samples left of the ramp (0 while it holds).
    float shareFrom[2] {}, shareTarget[2] {};
    int shareLeft = 0, shareTotal = 1, outputRampSamples = 1;
    bool sharesSet = false;
};
} // namespace virelune::dsp

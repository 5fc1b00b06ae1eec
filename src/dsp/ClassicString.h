#pragma once

#include "Memo.h"
#include "StringLoop.h"

#include <vector>

// One string of the Classic engine: its two-channel delay line and write position, run by the
// Classic loop (StringLoop.h), and what it remembers of the previous block's tuning. The bank
// owns seven of them beside the Refined strings; the sound is exactly the loop's.
namespace virelune::dsp
{
class ClassicString
{
public:
    static constexpr int channels = 2;

    /** Sizes and silences the line (write position 0). The only call that allocates. */
    void prepare (int lineLength);

    /** Silences the line; the write position stays. */
    void clear() noexcept;

    /** The delay for a note at a rate (delayForFrequency of its frequency), kept while the same
        values come again. */
    int delayFor (double sampleRate, int note, int semitones, int cents);

    /** The fundamental the loop gives at this delay and colour (classicLoopFrequency), kept while
        the same values come again. */
    double frequency (double sampleRate, int delay, float colour, bool squareMode);

    /** Runs the loop over a run of samples, adding the string's share to `destination`. */
    void run (const LoopSettings& loop, const StringOutput& output, const float* const* input, int numChannels,
              int numSamples, float* const* destination) noexcept;

    /** `a` and then `b` over the same run, side by side (runStringPair): the same result. Both
        lines have the same length. */
    static void runPair (ClassicString& a, const LoopSettings& loopA, const StringOutput& outputA,
                         ClassicString& b, const LoopSettings& loopB, const StringOutput& outputB,
                         const float* const* input, int numChannels, int numSamples, float* const* destination) noexcept;

    /** Moves the write position on by a run that was not processed. */
    void advance (int numSamples) noexcept;

    /** Largest magnitude of the share of the wet sum that the last run added, read back from what
        it wrote into the line from `startPosition` on, without touching the sound. */
    float lastPeak (int startPosition, const StringOutput& output, const float* const* input, int numChannels,
                    int numSamples) const noexcept;

    int lineLength() const noexcept { return length; }
    int writePosition() const noexcept { return position; }

    /** Channel 0 or 1 of the line (lineLength() samples). */
    const float* line (int channel) const noexcept { return storage.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (length); }

    /** The same, to be written: a loop of another kind hands its ring over into it. */
    float* lineToWrite (int channel) noexcept { return storage.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (length); }

    /** True when the line holds anything but zeros. */
    bool holdsRing() const noexcept;

private:
    std::vector<float> storage; // channel 0, then channel 1
    int length = 0;
    int position = 0;
    Memo<int, double, int, int, int> delayMemo;
    Memo<double, double, int, float, bool> frequencyMemo;
};

/** The fundamental of the Classic loop in Hz, w = x + g (c line[n - D] + (1 - c) line[n - D - 1]):
    the frequency f at which the loop's phase is a whole turn (g > 0) or half a turn (g < 0, square
    mode, an octave below), with the loop filter's phase delay at f. At c = 0.5 the filter delays
    every frequency by exactly half a sample and f = rate / (D + 0.5); at c = 1 it is rate / D.
    0 for a delay or rate that cannot sound. */
double classicLoopFrequency (double sampleRate, int delay, float colour, bool negativeLoopGain) noexcept;
} // namespace virelune::dsp

#pragma once

#include "BlockSplitter.h"
#include "Instrument.h"
#include "RingStrings.h"

#include <array>
#include <vector>

// MIDI mode on the in-tune strings, a block at a time: the block is cut at its events, each takes
// effect at its own sample, and the strings run between them. While a pitch or a level moves
// (the wheel, glide, pressure, a ring moving to another string's settings) the strings are
// brought up to date every stepSamples samples, on a grid of the samples played since prepare, so
// that the sound does not depend on how the host cuts its blocks.
namespace virelune::midi
{
class RingPlayer
{
public:
    static constexpr int stepSamples = 32;

    /** Sizes the scratch buffer for runs of up to maxRunLength samples (the only allocation) and
        sets the instrument's times for the rate. Keeps the notes. */
    void prepare (double sampleRate, int maxRunLength);

    Instrument& instrument() noexcept { return player; }
    const Instrument& instrument() const noexcept { return player; }

    /** Starts a block of numSamples with these events (in the host's order, at their positions)
        and these settings. */
    void beginBlock (EventSource& events, int numSamples, const RingStringSettings& settings) noexcept;

    /** Plays samples start .. start + count - 1 of the block (count at most maxRunLength, runs
        in order): every event due in them at its sample, every sounding string over them from
        input into wet (both pointing at the run's first sample), the largest magnitude of each
        string's share into peaks[0..6] (when given; a running maximum). */
    void run (int start, int count, const float* const* input, float* const* wet, int numChannels,
              std::array<engine::RefinedString, numRings>& strings, std::array<engine::StringOutput, numRings>& outputs,
              float* peaks) noexcept;

    /** Takes every event of the block not taken yet (a block with no samples, or one cut short). */
    void finishBlock (std::array<engine::RefinedString, numRings>& strings,
                      std::array<engine::StringOutput, numRings>& outputs) noexcept;

private:
    void runStrings (int offset, int count, const float* const* input, float* const* wet, int numChannels,
                     std::array<engine::RefinedString, numRings>& strings,
                     const std::array<engine::StringOutput, numRings>& outputs, float* peaks) noexcept;

    Instrument player;
    RingStrings rings;
    BlockSplitter splitter;
    RingStringSettings blockSettings;
    int blockLength = 0;
    int eventAt = -1;             // the block's sample at which events were last taken
    bool settingsChanged = true;
    unsigned long long played = 0;
    std::array<std::vector<float>, 2> scratch;
};
} // namespace virelune::midi

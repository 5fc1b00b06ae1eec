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
/** What the string of one rank did in a block, for meters. */
struct RankStats
{
    bool playing = false;
    float peak = 0.0f;
    double frequency = 0.0;
    double target = 0.0; // the tuning's own pitch of the rank's note (without Fine), in Hz
};

class RingPlayer
{
public:
    static constexpr int stepSamples = 32;

    /** Sizes the strings' lines (lineLength samples) and the scratch buffer for runs of up to
        maxRunLength samples (the only allocations), and sets the instrument's times for the
        rate. Keeps the notes. */
    void prepare (double sampleRate, int lineLength, int maxRunLength);

    Instrument& instrument() noexcept { return player; }
    const Instrument& instrument() const noexcept { return player; }

    /** Starts a block of numSamples with these events (in the host's order, at their positions)
        and these settings. With `release`, the events are not looked at and every string
        releases: the owner has stopped playing the instrument. With `measure`, the strings'
        peaks are followed for rankStats. */
    void beginBlock (EventSource& events, int numSamples, const RingStringSettings& settings, bool release, bool measure) noexcept;

    /** Plays samples start .. start + count - 1 of the block (count at most maxRunLength, runs
        in order): every event due in them at its sample, every sounding string over them from
        input into wet (both pointing at the run's first sample). */
    void run (int start, int count, const float* const* input, float* const* wet, int numChannels) noexcept;

    /** The strings next brought up to date (at the next run's first sample, or at finishBlock)
        that start from silence begin on the rings `source` holds for their notes instead (see
        RingStrings::update); after that the source is forgotten. It must outlive the block. */
    void takeRingsFrom (RingSource* source) noexcept
    {
        takeOver = source;
        settingsChanged = true;
    }

    /** Takes every event of the block not taken yet (a block with no samples, or one cut short). */
    void finishBlock() noexcept;

    /** Silences the strings at once, for an owner that has faded their share out. */
    void cutStrings() noexcept { rings.cut(); }

    /** True while any string sounds (a releasing one too). */
    bool isSounding() const noexcept { return rings.isSounding(); }

    /** The string of the note of rank 0..6 (0 the lowest) in the last block. */
    RankStats rankStats (int rank) const noexcept;

    /** The string the note of a rank plays on, also while it releases because the owner has
        stopped playing the instrument (another engine takes its ring over), or nullptr. */
    const virelune::dsp::RefinedString* stringOfRank (int rank) const noexcept;

    /** The whole-sample delay of the string of a rank, or 0 when no note has that rank. */
    int rankDelay (int rank) const noexcept;

    /** The strings the rings play on, for tests. */
    const RingStrings& strings() const noexcept { return rings; }

private:
    void runStrings (int offset, int count, const float* const* input, float* const* wet, int numChannels) noexcept;

    /** With the block's coupling above 0, runs the sounding strings coupled at the bridge, marking
        them done; returns whether it ran any. */
    bool runCoupledStrings (const float* const* input, float* const* wet, int numChannels, int count,
                            std::array<bool, RingStrings::poolSize>& done) noexcept;
    int ringOfRank (int rank) const noexcept;

    Instrument player;
    RingStrings rings;
    virelune::dsp::BridgeCoupling bridge;
    BlockSplitter splitter;
    EventArray noEvents { nullptr, 0 };
    RingStringSettings blockSettings;
    bool releasing = false, measuring = false;
    int eventAt = -1; // the block's sample at which events were last taken
    bool settingsChanged = true;
    RingSource* takeOver = nullptr;
    bool following = false; // the strings were last brought up to date while something moved
    unsigned long long played = 0;
    std::array<float, RingStrings::poolSize> peaks {};
    std::array<std::vector<float>, 2> scratch;
};
} // namespace virelune::midi

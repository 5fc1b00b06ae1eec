/*
 * Plays a block of timed events on a pool of strings, cutting the time into segments so that
 * changes land on the right sample. A block takes beginBlock, then run for its successive
 * stretches, then finishBlock for events no run reached. In each segment the events reach player,
 * rings.update carries its state to the strings, runStrings makes the sound, and only then do
 * player and rings advance. settingsChanged and following carry updates still owed from one
 * segment or block to the next.
 */
#include "RingPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace virelune::midi
{
namespace
{
// Compares exactly, so the smallest change counts. A new scalaVersion counts as a change even
// where scala itself compares equal. A NaN differs from itself and so asks for an update at every
// block.
bool sameSettings (const RingStringSettings& a, const RingStringSettings& b) noexcept
{
    if (a.colour != b.colour || a.coefficient != b.coefficient || a.decaySeconds != b.decaySeconds
        || a.squareMode != b.squareMode || a.coupling != b.coupling || a.wetGain != b.wetGain
        || a.tuning != b.tuning || a.tonicPitchClass != b.tonicPitchClass || a.scala != b.scala || a.scalaVersion != b.scalaVersion)
        return false;

    for (std::size_t i = 0; i < a.strings.size(); ++i)
        if (a.strings[i].fine != b.strings[i].fine || a.strings[i].pan != b.strings[i].pan
            || a.strings[i].gainDb != b.strings[i].gainDb)
            return false;

    return true;
}
} // namespace

// Sizes the scratch buffers, which may allocate, so it belongs outside the audio thread.
// maxRunLength is also the longest stretch one call of run plays.
void RingPlayer::prepare (double sampleRate, int lineLength, int maxRunLength)
{
    player.prepare (sampleRate);
    rings.prepare (lineLength, sampleRate);

    for (auto& channel : scratch)
        channel.assign (static_cast<std::size_t> (std::max (1, maxRunLength)), 0.0f);

    played = 0;
    // Makes the first segment update the strings even if the settings equal those kept from
    // before.
    settingsChanged = true;
}

void RingPlayer::beginBlock (EventSource& events, int numSamples, const RingStringSettings& settings, bool release, bool measure) noexcept
{
    // This must come before the two assignments below, which overwrite what it compares with. The
    // old flag is kept, so a change not yet carried to the strings is not lost.
    settingsChanged = settingsChanged || ! sameSettings (settings, blockSettings) || release != releasing;
    blockSettings = settings;
    releasing = release;
    measuring = measure;
    player.setTuning (settings.tuning, settings.tonicPitchClass, settings.scala);
    // No segment starts at -1, so an event position left from the last block cannot match one in
    // this block.
    eventAt = -1;
    peaks.fill (0.0f);
    // While releasing, the splitter is given noEvents, so the caller's events do not reach player.
    splitter.begin (release ? noEvents : events, std::max (0, numSamples));
}

void RingPlayer::run (int start, int count, const float* const* input, float* const* wet, int numChannels) noexcept
{
    // Notes where the event fell, so that the segment starting there updates the strings before it
    // sounds.
    const auto apply = [this] (const TimedEvent& e) {
        player.handle (e.data, e.numBytes);
        eventAt = splitter.position();
    };
    // The cap keeps runStrings within the scratch buffers when it measures.
    const int end = start + std::min (count, static_cast<int> (scratch[0].size()));

    while (splitter.position() < end)
    {
        // Events due now go first, so the movement test below sees the state they leave.
        splitter.applyDue (apply);

        int longest = end - splitter.position();
        // The grid is counted in samples played since prepare, not from the block's start, so
        // block sizes do not shift it. With played 5 past a grid point, the segment may last
        // stepSamples - 5 at most.
        if (player.isMoving() || rings.isMoving())
            longest = std::min (longest, stepSamples - static_cast<int> (played % stepSamples));

        Segment segment;
        // An empty segment would leave the position where it is and the loop would not end. next
        // may apply events as well, which is why movement is tested again below.
        if (! splitter.next (segment, longest, apply) || segment.length <= 0)
            break;

        // The strings follow the instrument where something may have changed: at an event, on
        // the grid while anything moves (and once more after it stopped, to land on its end),
        // and when the block's settings differ from the last. Notes held still cost nothing here.
        const bool moving = player.isMoving() || rings.isMoving();
        if (segment.start == eventAt || settingsChanged || (played % stepSamples == 0 && (moving || following)))
        {
            // takeOver is handed on once: the exchange clears it, and later updates get nullptr.
            rings.update (player, blockSettings, releasing, std::exchange (takeOver, nullptr));
            settingsChanged = false;
            following = moving;
        }

        // Segments count from the block's start, but input and wet begin at this run's start,
        // hence the subtraction.
        runStrings (segment.start - start, segment.length, input, wet, numChannels);

        // The segment sounded with the values at its start. All three move on by the same length,
        // or the ramps and the grid would drift apart.
        player.advance (segment.length);
        rings.advance (segment.length);
        played += static_cast<unsigned long long> (segment.length);
    }
}

// Takes in what is left of the block without making sound or advancing player, rings or played.
void RingPlayer::finishBlock() noexcept
{
    Segment segment;
    bool taken = false;
    const auto apply = [this, &taken] (const TimedEvent& e) {
        player.handle (e.data, e.numBytes);
        taken = true;
    };

    // With no limit on length, the remaining time is split only where the splitter itself needs
    // it; the segments are dropped and apply does the work.
    while (splitter.next (segment, std::numeric_limits<int>::max(), apply))
        ;

    // settingsChanged matters here for a block in which run played nothing.
    if (taken || settingsChanged)
    {
        rings.update (player, blockSettings, releasing, std::exchange (takeOver, nullptr));
        settingsChanged = false;
        // Only ever raises following: a last update still owed to a finished move must stay owed
        // until run reaches the grid.
        following = following || player.isMoving() || rings.isMoving();
    }
}

int RingPlayer::ringOfRank (int rank) const noexcept
{
    return player.ringOfRank (rank);
}

RankStats RingPlayer::rankStats (int rank) const noexcept
{
    RankStats stats;
    const int ring = releasing ? -1 : ringOfRank (rank);
    // A negative string index means the ring has no string, and the stats keep their defaults.
    const int s = rings.stringOf (ring);

    if (s < 0)
        return stats;

    const auto& string = rings.strings()[static_cast<std::size_t> (s)];
    stats.playing = string.isSounding();
    // The peak covers the block since beginBlock, and is 0 when the block is not measured.
    stats.peak = peaks[static_cast<std::size_t> (s)];
    stats.frequency = string.isSounding() ? string.tuning().fundamental : 0.0;
    // Worked out from the note and the tuning settings alone. The strings' fine settings do not
    // enter it, so it can differ from frequency.
    stats.target = virelune::tuning::keyPitch (blockSettings.tuning, blockSettings.tonicPitchClass, blockSettings.scala,
                                               player.voice (ring).note)
                       .frequency;
    return stats;
}

// The pointer is into the pool that rings owns, and is null when the rank has no string.
const virelune::dsp::RefinedString* RingPlayer::stringOfRank (int rank) const noexcept
{
    const int s = rings.stringOf (ringOfRank (rank));
    return s >= 0 ? &rings.strings()[static_cast<std::size_t> (s)] : nullptr;
}

int RingPlayer::rankDelay (int rank) const noexcept
{
    const int ring = releasing ? -1 : ringOfRank (rank);
    const int s = rings.stringOf (ring);
    return s >= 0 ? rings.strings()[static_cast<std::size_t> (s)].wholeDelay() : 0;
}

// Runs each sounding string once, by the first of three ways that takes it: coupled at the bridge,
// in a group, or alone. done carries that from one way to the next; a string missed there would
// sound twice.
void RingPlayer::runStrings (int offset, int count, const float* const* input, float* const* wet, int numChannels) noexcept
{
    auto& strings = rings.strings();
    // In mono the second pointers are null, and input[1] and wet[1] are not touched.
    const float* in[2] { input[0] + offset, numChannels > 1 ? input[1] + offset : nullptr };
    float* out[2] { wet[0] + offset, numChannels > 1 ? wet[1] + offset : nullptr };
    std::array<bool, RingStrings::poolSize> done {};
    runCoupledStrings (in, out, numChannels, count, done);

    // Steady and releasing strings run side by side in stereo, as the bank runs them: in groups
    // of as many as a group takes (the pool holds more), and beside the bridge those it left.
    if constexpr (virelune::dsp::RefinedString::canRunTogether)
    {
        // from is not reset between groups, so each group goes on where the last one stopped. If a
        // group took 4, nine eligible strings would run as 4 and 4, with the ninth left to the
        // loop below.
        for (int from = 0; numChannels == 2 && from < RingStrings::poolSize;)
        {
            virelune::dsp::RefinedString* together[virelune::dsp::RefinedString::maxTogether];
            virelune::dsp::StringOutput togetherOutputs[virelune::dsp::RefinedString::maxTogether];
            int which[virelune::dsp::RefinedString::maxTogether];
            int numTogether = 0;

            for (; from < RingStrings::poolSize && numTogether < virelune::dsp::RefinedString::maxTogether; ++from)
            {
                const int i = from;
                auto& string = strings[static_cast<std::size_t> (i)];
                if (done[static_cast<std::size_t> (i)] || ! string.canRunInGroup (count))
                    continue;

                together[numTogether] = &string;
                togetherOutputs[numTogether] = rings.output (i);
                which[numTogether++] = i;
            }

            // A group of one is not marked done, so the last loop runs it alone.
            if (numTogether > 1)
            {
                // Starts at zero, so the merge below leaves peaks unchanged when nothing is
                // measured.
                float togetherPeaks[virelune::dsp::RefinedString::maxTogether] {};
                virelune::dsp::RefinedString::runTogether (together, togetherOutputs, numTogether, in, out,
                                                           measuring ? togetherPeaks : nullptr, count);

                for (int k = 0; k < numTogether; ++k)
                {
                    const auto s = static_cast<std::size_t> (which[k]);
                    done[s] = true;
                    peaks[s] = std::max (peaks[s], togetherPeaks[k]);
                }
            }
        }
    }

    for (int i = 0; i < RingStrings::poolSize; ++i)
    {
        const auto s = static_cast<std::size_t> (i);
        auto& string = strings[s];

        if (done[s] || ! string.isSounding())
            continue;

        if (! measuring)
        {
            string.run (numChannels, rings.output (i), in, out, count);
            continue;
        }

        // Through the scratch buffer, to measure its share.
        float* share[2] { scratch[0].data(), scratch[1].data() };
        // The buffers still hold the last string's share, which would otherwise be added to the
        // output again.
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (share[ch], share[ch] + count, 0.0f);

        string.run (numChannels, rings.output (i), in, share, count);

        // Starting from the peak so far makes the result span all segments of the block.
        // Magnitudes are compared, so -0.8 beats 0.5.
        float largest = peaks[s];
        for (int ch = 0; ch < numChannels; ++ch)
            for (int j = 0; j < count; ++j)
            {
                out[ch][j] += share[ch][j];
                largest = std::max (largest, std::abs (share[ch][j]));
            }
        peaks[s] = largest;
    }
}

// Fills done for the strings it ran and returns whether it ran any; input and wet are already
// offset to the segment.
bool RingPlayer::runCoupledStrings (const float* const* input, float* const* wet, int numChannels, int count,
                                    std::array<bool, RingStrings::poolSize>& done) noexcept
{
    // Written as a negated comparison so that a NaN coupling also counts as no coupling.
    if (! (blockSettings.coupling > 0.0f))
        return false;

    // The sounding strings share the bridge, as the chord's strings do: the playing ones first,
    // then those still releasing, as many as it takes (the rest, releases only, run on their own).
    constexpr int most = virelune::dsp::BridgeCoupling::maxStrings;
    auto& strings = rings.strings();
    virelune::dsp::RefinedString* coupled[most];
    virelune::dsp::StringOutput outputs[most];
    int which[most];
    int n = 0;

    // Two passes over the pool put playing strings ahead of releasing ones whatever their index.
    // If the bridge took 6, four playing and three releasing strings would fill it with 4 and 2,
    // leaving one release to run outside it.
    for (const bool playing : { true, false })
        for (int i = 0; i < RingStrings::poolSize && n < most; ++i)
        {
            auto& string = strings[static_cast<std::size_t> (i)];

            if (! string.isSounding() || string.isPlaying() != playing)
                continue;

            coupled[n] = &string;
            outputs[n] = rings.output (i);
            which[n++] = i;
        }

    if (n == 0)
        return false;

    // The bridge is set for this segment's number of strings before they run, since that number
    // can change from one segment to the next.
    bridge.set (n, blockSettings.coupling);
    float coupledPeaks[most] {};
    virelune::dsp::RefinedString::runCoupled (coupled, outputs, n, bridge, numChannels, input, wet,
                                              measuring ? coupledPeaks : nullptr, count);

    for (int k = 0; k < n; ++k)
    {
        // coupledPeaks is in the order the strings were gathered; which leads back to their places
        // in the pool.
        const auto s = static_cast<std::size_t> (which[k]);
        done[s] = true;
        peaks[s] = std::max (peaks[s], coupledPeaks[k]);
    }

    return true;
}
} // namespace virelune::midi

#include "RingPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace virelune::midi
{
namespace
{
bool sameSettings (const RingStringSettings& a, const RingStringSettings& b) noexcept
{
    if (a.colour != b.colour || a.coefficient != b.coefficient || a.squareMode != b.squareMode || a.wetGain != b.wetGain)
        return false;

    for (std::size_t i = 0; i < a.strings.size(); ++i)
        if (a.strings[i].fine != b.strings[i].fine || a.strings[i].pan != b.strings[i].pan
            || a.strings[i].gainDb != b.strings[i].gainDb)
            return false;

    return true;
}
} // namespace

void RingPlayer::prepare (double sampleRate, int maxRunLength)
{
    player.prepare (sampleRate);
    rings.prepare (sampleRate);

    for (auto& channel : scratch)
        channel.assign (static_cast<std::size_t> (std::max (1, maxRunLength)), 0.0f);

    played = 0;
    settingsChanged = true;
}

void RingPlayer::beginBlock (EventSource& events, int numSamples, const RingStringSettings& settings) noexcept
{
    settingsChanged = settingsChanged || ! sameSettings (settings, blockSettings);
    blockSettings = settings;
    eventAt = -1;
    blockLength = std::max (0, numSamples);
    splitter.begin (events, blockLength);
}

void RingPlayer::run (int start, int count, const float* const* input, float* const* wet, int numChannels,
                      std::array<engine::RefinedString, numRings>& strings, std::array<engine::StringOutput, numRings>& outputs,
                      float* peaks) noexcept
{
    const auto apply = [this] (const TimedEvent& e) {
        player.handle (e.data, e.numBytes);
        eventAt = splitter.position();
    };
    const int end = start + std::min (count, static_cast<int> (scratch[0].size()));

    while (splitter.position() < end)
    {
        splitter.applyDue (apply);

        int longest = end - splitter.position();
        if (player.isMoving() || rings.isMoving())
            longest = std::min (longest, stepSamples - static_cast<int> (played % stepSamples));

        Segment segment;
        if (! splitter.next (segment, longest, apply) || segment.length <= 0)
            break;

        // The strings follow the instrument where something may have changed: at an event, on
        // the grid while anything moves, and when the block's settings differ from the last.
        if (segment.start == eventAt || played % stepSamples == 0 || settingsChanged)
        {
            rings.update (player, blockSettings, strings, outputs);
            settingsChanged = false;
        }
        runStrings (segment.start - start, segment.length, input, wet, numChannels, strings, outputs, peaks);

        player.advance (segment.length);
        rings.advance (segment.length);
        played += static_cast<unsigned long long> (segment.length);
    }
}

void RingPlayer::finishBlock (std::array<engine::RefinedString, numRings>& strings,
                              std::array<engine::StringOutput, numRings>& outputs) noexcept
{
    Segment segment;
    bool taken = false;
    const auto apply = [this, &taken] (const TimedEvent& e) {
        player.handle (e.data, e.numBytes);
        taken = true;
    };

    while (splitter.next (segment, std::numeric_limits<int>::max(), apply))
        ;

    if (taken || settingsChanged)
    {
        rings.update (player, blockSettings, strings, outputs);
        settingsChanged = false;
    }
}

void RingPlayer::runStrings (int offset, int count, const float* const* input, float* const* wet, int numChannels,
                             std::array<engine::RefinedString, numRings>& strings,
                             const std::array<engine::StringOutput, numRings>& outputs, float* peaks) noexcept
{
    const float* in[2] { input[0] + offset, numChannels > 1 ? input[1] + offset : nullptr };
    float* out[2] { wet[0] + offset, numChannels > 1 ? wet[1] + offset : nullptr };
    std::array<bool, numRings> done {};

    // Steady strings run side by side in stereo, as the bank runs them.
    if constexpr (engine::RefinedString::canRunTogether)
    {
        if (numChannels == 2)
        {
            engine::RefinedString* together[engine::RefinedString::maxTogether];
            engine::StringOutput togetherOutputs[engine::RefinedString::maxTogether];
            int which[engine::RefinedString::maxTogether];
            int numTogether = 0;

            for (int i = 0; i < numRings; ++i)
            {
                auto& string = strings[static_cast<std::size_t> (i)];
                if (! string.isSteady())
                    continue;

                together[numTogether] = &string;
                togetherOutputs[numTogether] = outputs[static_cast<std::size_t> (i)];
                which[numTogether++] = i;
            }

            if (numTogether > 1)
            {
                float togetherPeaks[engine::RefinedString::maxTogether] {};
                engine::RefinedString::runTogether (together, togetherOutputs, numTogether, in, out, togetherPeaks, count);

                for (int k = 0; k < numTogether; ++k)
                {
                    done[static_cast<std::size_t> (which[k])] = true;
                    if (peaks != nullptr)
                        peaks[which[k]] = std::max (peaks[which[k]], togetherPeaks[k]);
                }
            }
        }
    }

    for (int i = 0; i < numRings; ++i)
    {
        auto& string = strings[static_cast<std::size_t> (i)];

        if (done[static_cast<std::size_t> (i)] || ! string.isSounding())
            continue;

        if (peaks == nullptr)
        {
            string.run (numChannels, outputs[static_cast<std::size_t> (i)], in, out, count);
            continue;
        }

        // Through the scratch buffer, to measure its share.
        float* share[2] { scratch[0].data(), scratch[1].data() };
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (share[ch], share[ch] + count, 0.0f);

        string.run (numChannels, outputs[static_cast<std::size_t> (i)], in, share, count);

        float largest = peaks[i];
        for (int ch = 0; ch < numChannels; ++ch)
            for (int j = 0; j < count; ++j)
            {
                out[ch][j] += share[ch][j];
                largest = std::max (largest, std::abs (share[ch][j]));
            }
        peaks[i] = largest;
    }
}
} // namespace virelune::midi

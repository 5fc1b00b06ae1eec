// MIDI mode on the in-tune strings, block by block: events take effect at their own sample,
// whatever the block size, and the sound does not depend on how the blocks are cut.
#include "midi/RingPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace virelune::midi;

namespace
{
constexpr double rate = 48000.0;

struct Note
{
    int sample;
    std::vector<std::uint8_t> bytes;
};

/** Plays the performance over numSamples of steady noise in host blocks of blockSize, each
    block in runs of at most 4096 (as the bank runs them), and returns channel 0 + channel 1. */
std::vector<float> play (const std::vector<Note>& performance, int numSamples, int blockSize, Controls controls = {})
{
    RingPlayer player;
    player.prepare (rate, 14400, 4096);
    player.instrument().setControls (controls);

    RingStringSettings settings;
    settings.coefficient = 0.98f;

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> in (static_cast<size_t> (numSamples));
    for (auto& x : in)
        x = noise (random);

    std::vector<float> left (in.size()), right (in.size());
    size_t next = 0;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int count = std::min (blockSize, numSamples - done);
        std::vector<TimedEvent> events;
        while (next < performance.size() && performance[next].sample < done + count)
        {
            const auto& n = performance[next++];
            events.push_back ({ n.bytes.data(), static_cast<int> (n.bytes.size()), n.sample - done });
        }

        EventArray source (events.data(), static_cast<int> (events.size()));
        player.beginBlock (source, count, settings, false, blockSize % 2 == 0);

        for (int start = 0; start < count; start += 4096)
        {
            const int length = std::min (4096, count - start);
            const float* input[2] { in.data() + done + start, in.data() + done + start };
            float* wet[2] { left.data() + done + start, right.data() + done + start };
            player.run (start, length, input, wet, 2);
        }

        player.finishBlock();
    }

    for (size_t i = 0; i < left.size(); ++i)
        left[i] += right[i];
    return left;
}

std::vector<std::uint8_t> on (int note, int channel = 0) { return { static_cast<std::uint8_t> (0x90 | channel), static_cast<std::uint8_t> (note), 100 }; }
std::vector<std::uint8_t> off (int note) { return { 0x80, static_cast<std::uint8_t> (note), 0 }; }
std::vector<std::uint8_t> wheel (int value, int channel = 0)
{
    return { static_cast<std::uint8_t> (0xe0 | channel), static_cast<std::uint8_t> (value & 0x7f), static_cast<std::uint8_t> (value >> 7) };
}

TEST (RingPlayer, ANoteSoundsFromItsOwnSampleAtEveryBlockSize)
{
    const auto firstSound = [] (const std::vector<float>& out) {
        return static_cast<int> (std::find_if (out.begin(), out.end(), [] (float x) { return x != 0.0f; }) - out.begin());
    };

    // What the string adds comes back from its loop one period after it starts: a note struck
    // at sample 0 first sounds here.
    const int lag = firstSound (play ({ { 0, on (60) } }, 12000, 4096));
    EXPECT_GT (lag, 150);
    EXPECT_LT (lag, 200);

    for (const int blockSize : { 1, 16, 100, 256, 1024, 4096, 8192 })
        for (const int sample : { 0, 1, 15, 16, 17, 255, 1001, 4095, 4096, 4097, 9999 })
            EXPECT_EQ (firstSound (play ({ { sample, on (60) } }, 12000, blockSize)) - lag, sample)
                << "block " << blockSize << ", note at " << sample;
}

TEST (RingPlayer, TheSoundDoesNotDependOnTheBlocks)
{
    // Chords, a legato line, a wheel sweep with glide on, an MPE bend: the same at every block
    // size, to rounding.
    std::vector<Note> performance { { 100, on (48) }, { 100, on (55) }, { 3000, on (60) }, { 3001, off (48) }, { 7000, on (64) }, { 7000, off (60) }, { 9000, on (52, 3) } };
    for (int i = 0; i < 60; ++i)
        performance.push_back ({ 10000 + i * 97, wheel (8192 + i * 130) });
    performance.push_back ({ 16000, wheel (16000, 3) });
    std::stable_sort (performance.begin(), performance.end(), [] (const Note& a, const Note& b) { return a.sample < b.sample; });

    const Controls controls { 0.0f, 2.0f, 0.05f };
    const auto reference = play (performance, 20000, 4096, controls);

    for (const int blockSize : { 1, 16, 256, 333, 1024 })
    {
        const auto out = play (performance, 20000, blockSize, controls);
        float largest = 0.0f;
        size_t firstDifference = out.size();
        for (size_t i = 0; i < out.size(); ++i)
        {
            largest = std::max (largest, std::abs (out[i] - reference[i]));
            if (firstDifference == out.size() && std::abs (out[i] - reference[i]) > 1.0e-6f)
                firstDifference = i;
        }
        SCOPED_TRACE ("first difference at " + std::to_string (firstDifference));
        EXPECT_LT (largest, 1.0e-6f) << "block " << blockSize;
    }
}
} // namespace

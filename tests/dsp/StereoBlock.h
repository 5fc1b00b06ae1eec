#pragma once

// A stereo block for the bank's tests: two channels of seeded noise (or silence) and the channel
// pointers that a process call takes, which a copy points at its own samples.
#include <random>
#include <vector>

struct StereoBlock
{
    std::vector<float> left, right;
    float* channels[2];

    explicit StereoBlock (int numSamples, unsigned seed = 0, float level = 0.0f)
        : left (static_cast<size_t> (numSamples)),
          right (static_cast<size_t> (numSamples))
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> dist (-level, level);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = level > 0.0f ? dist (random) : 0.0f;
            right[i] = level > 0.0f ? dist (random) : 0.0f;
        }
        channels[0] = left.data();
        channels[1] = right.data();
    }

    StereoBlock (const StereoBlock& o) : left (o.left),
                                         right (o.right),
                                         channels { left.data(), right.data() } {}

    StereoBlock& operator= (const StereoBlock&) = delete;

    int size() const { return static_cast<int> (left.size()); }
};

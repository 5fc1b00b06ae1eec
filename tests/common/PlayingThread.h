#pragma once

// A host's audio thread for tests that load the built plug-in: blocks through the instances on a
// thread of their own for as long as it runs, while the test restores states or opens editors.
#include "AudioChecks.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace testing_audio
{
/** Plays blocks of `blockSize` through each instance in turn, a round after another with `pause`
    between rounds; `input` writes each block's input before it is processed (given the number of
    the round, and called on the thread only). Counts the rounds, the blocks whose output was not
    finite, and the loudest finite output. */
class PlayingThread
{
public:
    using Input = std::function<void (juce::AudioBuffer<float>&, int round)>;

    PlayingThread (std::vector<juce::AudioPluginInstance*> pluginsToPlay, int blockSize, std::chrono::microseconds pauseBetweenRounds,
                   Input inputToPlay)
        : plugins (std::move (pluginsToPlay)),
          size (blockSize),
          pause (pauseBetweenRounds),
          input (std::move (inputToPlay))
    {
        thread = std::thread ([this] { run(); });
    }

    ~PlayingThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    int rounds() const { return roundCount.load(); }
    int nonFiniteBlocks() const { return badBlocks.load(); }
    float loudest() const { return peakLevel.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;

        while (running)
        {
            for (auto* plugin : plugins)
            {
                input (buffer, roundCount.load());
                midi.clear();
                plugin->processBlock (buffer, midi);

                if (! allFinite (buffer))
                    badBlocks.fetch_add (1);
                else
                    peakLevel = juce::jmax (peakLevel.load(), peak (buffer));
            }

            roundCount.fetch_add (1);
            std::this_thread::sleep_for (pause);
        }
    }

    const std::vector<juce::AudioPluginInstance*> plugins;
    const int size;
    const std::chrono::microseconds pause;
    const Input input;
    std::atomic<bool> running { true };
    std::atomic<int> roundCount { 0 }, badBlocks { 0 };
    std::atomic<float> peakLevel { 0.0f };
    std::thread thread;
};
} // namespace testing_audio

// A host's audio thread for the editor tests: the processor runs on a thread of its own while the
// message loop runs, as in a host.

#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace editortest
{
/** A host's audio thread: a block of 256 samples about every 5 ms (real time at 48 kHz), with
    noise at the input while `input` is on, silence otherwise, and the MIDI handed to it. */
class AudioThread
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    explicit AudioThread (OrlindelAudioProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    ~AudioThread()
    {
        stop();
        processor.releaseResources();
    }

    void start()
    {
        if (thread.joinable())
            return;

        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    void send (const juce::MidiMessage& m)
    {
        const std::lock_guard<std::mutex> lock (midiLock);
        pending.addEvent (m, 0);
    }

    std::atomic<bool> input { true };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, input ? noise (random) : 0.0f);

            {
                const std::lock_guard<std::mutex> lock (midiLock);
                midi.swapWith (pending);
                pending.clear();
            }

            processor.processBlock (buffer, midi);
            midi.clear();

            next += std::chrono::microseconds (5333);
            std::this_thread::sleep_until (next);
        }
    }

    OrlindelAudioProcessor& processor;
    std::thread thread;
    std::atomic<bool> running { false };
    std::mutex midiLock;
    juce::MidiBuffer pending;
};
} // namespace editortest

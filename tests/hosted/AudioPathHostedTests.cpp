// The sound engine through the built VST3, loaded by JUCE's hosting: a string tuned to A4 rings
// at its period, and MIDI sent through the host retunes the strings.
#include "AllocationCounter.h"
#include "HostedPlugin.h"
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

struct Hosted
{
    hosting::LoadResult loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);

    Hosted()
    {
        // Loading leaves the instance inactive (it passes audio through untouched); a host
        // prepares it before playing.
        if (loaded.instance != nullptr)
            loaded.instance->prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float value)
    {
        auto* p = hosting::findParameter (*loaded.instance, id);
        ASSERT_NE (p, nullptr) << id;
        ASSERT_TRUE (hosting::setPlainValue (*p, value)) << id;
    }

    /** Processes blocks of silence (an impulse at the very first sample when asked), with these
        MIDI events in the first block, and returns channel 0 of the output. */
    std::vector<float> run (int numSamples, bool impulse, const std::vector<juce::MidiMessage>& events = {})
    {
        std::vector<float> out;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::AudioBuffer<float> b (2, blockSize);
            b.clear();
            juce::MidiBuffer midi;

            if (done == 0)
            {
                if (impulse)
                    for (int ch = 0; ch < 2; ++ch)
                        b.setSample (ch, 0, 1.0f);
                for (const auto& e : events)
                    midi.addEvent (e, 0);
            }

            loaded.instance->processBlock (b, midi);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
        }
        return out;
    }
};

/** The period of a ringing signal in samples, to a fraction of a sample: the lag of the largest
    autocorrelation between lo and hi, refined by a parabola through its neighbours. */
double period (const std::vector<float>& y, size_t from, int lo, int hi)
{
    auto correlation = [&] (int lag) {
        double sum = 0.0;
        for (size_t n = from; n + static_cast<size_t> (lag) < y.size(); ++n)
            sum += static_cast<double> (y[n]) * y[n + static_cast<size_t> (lag)];
        return sum;
    };

    int best = lo;
    double bestValue = -1.0e300;
    for (int lag = lo; lag <= hi; ++lag)
        if (const double r = correlation (lag); r > bestValue)
        {
            bestValue = r;
            best = lag;
        }

    const double left = correlation (best - 1), right = correlation (best + 1);
    return best + 0.5 * (left - right) / (left - 2.0 * bestValue + right);
}

void ringOnly (Hosted& h)
{
    h.set ("Engine", 0.0f); // the Classic strings' whole-sample periods
    h.set ("Color", 0.5f);
    h.set ("Feedback", 0.999f);
    h.set ("DryGain", -60.0f);
    h.set ("WetGain", 0.0f);
}
} // namespace

TEST (AudioPathHosted, ImpulseIntoAFourRingsWithPeriodNinetyNineAndAHalf)
{
    Hosted h;
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    ringOnly (h);
    h.set ("NoteNumber", 69);
    h.set ("Enabled1", 1);

    const auto out = h.run (static_cast<int> (sampleRate), true);

    // A delay of 99 samples plus half a sample from the two-tap average: 44100 / 99.5 = 443.2 Hz.
    EXPECT_NEAR (period (out, 2000, 60, 140), 99.5, 0.05);
    EXPECT_EQ (out[98], 0.0f);
    EXPECT_NE (out[99], 0.0f);
}

TEST (AudioPathHosted, MidiThroughTheHostRetunesTheStrings)
{
    Hosted h;
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    h.set ("MidiMode", 1);
    ringOnly (h);

    // Nothing held: nothing rings.
    const auto silent = h.run (4 * blockSize, true);
    EXPECT_EQ (*std::max_element (silent.begin(), silent.end()), 0.0f);

    const auto a4 = h.run (static_cast<int> (0.5 * sampleRate), true, { juce::MidiMessage::noteOn (3, 69, 0.8f) });
    EXPECT_NEAR (period (a4, 2000, 60, 140), 99.5, 0.05);

    // Releasing A4 and pressing C4 retunes string 1: its ring carries on at C4's period (168.5).
    const auto c4 = h.run (static_cast<int> (0.5 * sampleRate), false,
                           { juce::MidiMessage::noteOff (3, 69), juce::MidiMessage::noteOn (10, 60, 0.5f) });
    EXPECT_NEAR (period (c4, 400, 120, 220), 168.5, 0.05);
    EXPECT_GT (*std::max_element (c4.end() - 2000, c4.end()), 0.001f);
}

namespace
{
/** Allocations on the thread that runs 400 blocks through a loaded plug-in: the host's side, the
    wrapper (its buffer mapping, the host's parameter changes, MIDI, the delay publications
    reported back) and processBlock. Blocks of several sizes, both modes and both engines, notes,
    the wheel, pressure and the pedal, and parameters moved by the host between blocks, after a
    few blocks to settle. The longest block is `longest` samples, the host's prepared size. */
size_t allocationsInBlocks (juce::AudioPluginInstance& instance, int longest = blockSize, int rounds = 400)
{
    for (int n = 1; n <= 7; ++n)
        if (auto* enabled = hosting::findParameter (instance, "Enabled" + juce::String (n)))
            hosting::setPlainValue (*enabled, 1.0f);

    auto* feedback = hosting::findParameter (instance, "Feedback");
    auto* pitch3 = hosting::findParameter (instance, "Pitch3");
    auto* midiMode = hosting::findParameter (instance, "MidiMode");
    auto* engine = hosting::findParameter (instance, "Engine");
    EXPECT_TRUE (feedback != nullptr && pitch3 != nullptr && midiMode != nullptr && engine != nullptr);
    if (feedback == nullptr || pitch3 == nullptr || midiMode == nullptr || engine == nullptr)
        return 0;

    juce::AudioBuffer<float> audio (2, longest);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    auto block = [&] (int round, int numSamples) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                audio.setSample (ch, i, 0.2f * std::sin (0.01f * static_cast<float> (i + round * 7 + ch)));

        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + round % 24, 0.7f), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (round + 12) % 24), numSamples / 2);
        // The wheel, pressure and the pedal, on the master and a member channel (through the
        // VST3 they arrive as changes of the wrapper's controller parameters).
        midi.addEvent (juce::MidiMessage::pitchWheel (1 + round % 2, (round * 997) % 16384), numSamples / 3);
        midi.addEvent (juce::MidiMessage::channelPressureChange (2, (round * 7) % 128), numSamples / 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, round % 3 == 0 ? 127 : 0), numSamples / 4);

        feedback->setValue (0.5f + 0.4f * static_cast<float> (round % 5) / 5.0f);
        pitch3->setValue (static_cast<float> (round % 9) / 8.0f);
        midiMode->setValue (round % 40 < 20 ? 0.0f : 1.0f);
        engine->setValue (round % 80 < 40 ? 0.0f : 1.0f);

        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, numSamples);
        instance.processBlock (view, midi);
    };

    // One pass of the same blocks first, so that the host's own buffers have grown to what these
    // blocks need: JUCE's LV2 host queues every event the plug-in sends (the delay publications)
    // in a vector for its UI, which its message thread empties 60 times a second.
    const int sizes[] = { longest, 64, 1, 300, longest };
    for (int round = 0; round < rounds; ++round)
        block (round, sizes[round % 5]);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    size_t counted = 0;
    for (int round = 0; round < rounds; ++round)
    {
        allocations::Scope scope;
        block (round, sizes[round % 5]);
        counted += scope.count();
    }

    return counted;
}
} // namespace

TEST (AudioPathHosted, BlocksThroughTheVst3AndTheLv2AllocateNothing)
{
    {
        Hosted h;
        ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
        EXPECT_EQ (allocationsInBlocks (*h.loaded.instance), 0u) << "VST3: allocations on the audio thread in 400 blocks";
    }

    const auto installed = hostedtest::installBuiltLv2();
    ASSERT_TRUE (installed.isDirectory());

    auto loaded = hosting::load (installed, hosting::Format::lv2, sampleRate, blockSize);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    loaded.instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (allocationsInBlocks (*loaded.instance), 0u) << "LV2: allocations on the audio thread in 400 blocks";
}

// A host whose blocks are longer than the most the LV2 prepares for (65536 samples): each such
// block is processed in pieces, which allocates nothing either.
TEST (EngineHosted, BlocksLongerThanTheLv2PreparesForAllocateNothing)
{
    const auto installed = hostedtest::installBuiltLv2();
    ASSERT_TRUE (installed.isDirectory());

    constexpr int longBlock = 100000;
    auto loaded = hosting::load (installed, hosting::Format::lv2, sampleRate, longBlock);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    loaded.instance->prepareToPlay (sampleRate, longBlock);
    EXPECT_EQ (allocationsInBlocks (*loaded.instance, longBlock, 20), 0u) << "LV2: allocations on the audio thread in 20 blocks up to 100000 samples";
}

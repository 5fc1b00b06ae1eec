/*
 * Checks what a processor is like outside audio processing: its state right after construction,
 * its destruction, its bus rule and the fixed answers it gives a host. Each test builds its own
 * instances and never prepares or plays them, so the values seen come from the constructor or from
 * the test's own calls. The checks read public members, the parameter tree and the string bank
 * directly, without an editor or a host.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorLifecycle, StateTreeAfterConstruction)
{
    OrlindelAudioProcessor processor;
    const auto& state = processor.apvts.state;

    EXPECT_EQ (state.getType().toString(), "Parameters");
    // Reading a missing property from a ValueTree gives a void var instead of an error, so
    // presence is asserted first and a failure ends the test here.
    ASSERT_TRUE (state.hasProperty ("presetName"));
    EXPECT_EQ (state["presetName"].toString(), "");
    EXPECT_EQ (state["version"].toString(), "1.0.0");
    EXPECT_EQ (processor.currentChord, 1);
    EXPECT_TRUE (processor.stringBank().heldNotes().empty());
    EXPECT_EQ (processor.editorSize.getType().toString(), "EditorSize");
    EXPECT_EQ (processor.editorSize.getNumProperties(), 0);
}

TEST (ProcessorLifecycle, DestroyedWithoutPreparingHoldsNoDelayMemory)
{
    // Held by pointer so that the test can destroy it at a chosen point; the reference to its bank
    // below must not be used after that reset.
    auto processor = std::make_unique<OrlindelAudioProcessor>();

    const auto& bank = processor->stringBank();
    EXPECT_EQ (bank.lineLength(), 0);
    EXPECT_EQ (bank.lineChannelCount(), 0);
    // Asks for channel 0 although the channel count is 0, so the lookup has to answer with null
    // before any memory exists.
    for (int s = 0; s < virelune::params::id::numStrings; ++s)
        EXPECT_EQ (bank.line (s, 0), nullptr) << "string " << s + 1;

    // The leak detectors of JUCE's classes (and ASan in the sanitizer build) report anything left.
    processor.reset();
}

TEST (ProcessorLifecycle, ManyInstancesComeAndGo)
{
    // Hosts create and destroy instances in any order; each is independent.
    std::vector<std::unique_ptr<OrlindelAudioProcessor>> instances;

    for (int i = 0; i < 8; ++i)
        instances.push_back (std::make_unique<OrlindelAudioProcessor>());

    // The setter takes a normalised value, so 1.0 means the top of the range, which reads back as
    // 24 below; the neighbouring instance must stay at 0.
    instances[3]->apvts.getParameter ("Pitch2")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (instances[2]->apvts.getRawParameterValue ("Pitch2")->load(), 0.0f);
    EXPECT_EQ (instances[3]->apvts.getRawParameterValue ("Pitch2")->load(), 24.0f);

    // Destroys the second instance while the other seven live on, then the rest go.
    instances.erase (instances.begin() + 1);
    instances.clear();
}

TEST (ProcessorLifecycle, BusLayoutRule)
{
    using Set = juce::AudioChannelSet;
    OrlindelAudioProcessor processor;

    struct Case
    {
        const char* label;
        Set in, out;
        bool accepted;
    };

    // Equal sets on both sides are not enough: LCR, quadraphonic and disabled pairs match too, yet
    // only mono and stereo pass.
    const Case cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
        { "both disabled", Set::disabled(), Set::disabled(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.label;
    }

    // No bus at all on one side counts as disabled.
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());
    // Asks the rule directly, because checkBusesLayoutSupported first compares bus counts and
    // would refuse this layout before reaching it.
    EXPECT_FALSE (processor.isBusesLayoutSupported (outputOnly));
}

TEST (ProcessorLifecycle, IdentityAndPrograms)
{
    OrlindelAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Virelune");
    // A new instance plays Refined with no string on: only a string that has just stopped
    // could still sound, for its release.
    EXPECT_EQ (processor.getTailLengthSeconds(), virelune::dsp::refinedReleaseSeconds);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Index 3 is past the single program, so the selection must stay at 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
    processor.changeProgramName (0, "x");
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

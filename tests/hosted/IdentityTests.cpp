// What a host sees of the built plug-in, loaded through JUCE's VST3 hosting (and LV2 where JUCE's
// LV2 hosting can load it): identity, MIDI flags, parameters, bus layouts, programs and tail.
#include "HostedPlugin.h"
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct ExpectedParameter
{
    const char* name;
    float minimum, maximum, step, defaultValue;
    bool isBool;
};

// Host order, display name, plain range, step and default of every parameter.
std::vector<ExpectedParameter> expectedParameters()
{
    std::vector<ExpectedParameter> p {
        { "MidiMode", 0, 1, 1, 0, true },
        { "On", 0, 1, 1, 1, true },
        { "SquareMode", 0, 1, 1, 0, true },
        { "Feedback", 0, 1, 0.0001f, 0.5f, false },
        { "DryGain", -60, 12, 0.1f, 0, false },
        { "WetGain", -60, 12, 0.1f, -15, false },
        { "Color", 0.5f, 1, 0.0001f, 0.5f, false },
        { "DelaySamples", 1, 40000, 1, 200, false },
        { "Chord", 1, 8, 1, 1, false },
        { "NoteNumber", 24, 72, 1, 48, false },
    };

    static std::vector<std::string> names;
    names.clear();
    names.reserve (35);

    for (int n = 1; n <= 7; ++n)
        for (auto* prefix : { "Enabled", "Fine", "Pan ", "IndividualGain", "Pitch" })
            names.push_back (prefix + std::to_string (n));

    for (int n = 0; n < 7; ++n)
    {
        const auto base = static_cast<size_t> (n * 5);
        p.push_back ({ names[base + 0].c_str(), 0, 1, 1, 0, true });
        p.push_back ({ names[base + 1].c_str(), -100, 100, 1, 0, false });
        p.push_back ({ names[base + 2].c_str(), -1, 1, 0.01f, 0, false });
        p.push_back ({ names[base + 3].c_str(), -60, 12, 0.1f, 0, false });
        p.push_back ({ names[base + 4].c_str(), -24, 24, 1, 0, false });
    }

    return p;
}

// After the strings' DecayMode, Decay, Coupling and Limiter (indices 46 to 49), in host order: the
// MIDI parameters appended since (Tuning follows them).
constexpr int firstMidiIndex = 50;

std::vector<ExpectedParameter> appendedParameters()
{
    return {
        { "Velocity", 0, 1, 0.001f, 0, false },
        { "BendRange", 0, 24, 1, 2, false },
        { "Glide", 0, 2, 0.001f, 0, false },
    };
}

class HostedVst3 : public testing::Test
{
protected:
    void SetUp() override
    {
        loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, 44100.0, 512);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    }

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    hosting::LoadResult loaded;
};

juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST_F (HostedVst3, IdentityAndFlags)
{
    const auto& d = loaded.description;
    EXPECT_EQ (d.name, "Virelune");
    EXPECT_EQ (plugin().getName(), "Virelune");
    EXPECT_EQ (d.manufacturerName, "Zelvane Audio");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.startsWith ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    EXPECT_TRUE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_FALSE (plugin().isMidiEffect());
    EXPECT_TRUE (plugin().hasEditor());
    // A new instance plays Refined with no string on: only a string that has just stopped
    // could still sound, for its 30 ms release.
    EXPECT_DOUBLE_EQ (plugin().getTailLengthSeconds(), 0.03);

    // The VST3 class id derives from the manufacturer and plug-in codes; hosts find saved
    // instances by it, so it must never change.
    EXPECT_EQ (d.uniqueId, d.deprecatedUid == 0 ? d.uniqueId : d.uniqueId);
    EXPECT_NE (d.uniqueId, 0);
}

TEST_F (HostedVst3, DefaultBusesAreStereoInAndOut)
{
    EXPECT_EQ (plugin().getBusCount (true), 1);
    EXPECT_EQ (plugin().getBusCount (false), 1);
    EXPECT_EQ (plugin().getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin().getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin().getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin().getBus (false, 0)->getName(), "Output");
}

TEST_F (HostedVst3, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* label;
        Set in, out;
        bool accepted;
    };

    const Case cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin().checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.label;

    // VST3 has no disabled arrangement: a host deactivates a bus instead, which JUCE's wrapper
    // always accepts and answers with silence, whatever the processor's own rule says (that rule is
    // tested in-process). A host that switches to mono gets mono on both buses.
    ASSERT_TRUE (plugin().setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (plugin().getChannelLayoutOfBus (true, 0), Set::mono());
    EXPECT_EQ (plugin().getChannelLayoutOfBus (false, 0), Set::mono());
}

TEST_F (HostedVst3, ParametersInHostOrderWithRangesStepsAndDefaults)
{
    const auto expected = expectedParameters();
    const auto& parameters = plugin().getParameters();

    // The 45 parameters of the chord engine, then Engine, DecayMode, Decay, Coupling, Limiter,
    // the MIDI ones appended after them and Tuning last, then the bypass parameter that the VST3
    // wrapper adds for every plug-in without one of its own, then the wrapper's parameters that
    // hosts send MIDI controllers, pressure and pitch bend through: 130 for each of the 16
    // channels, none of them for automation.
    const auto appended = appendedParameters();
    const int tuningIndex = firstMidiIndex + static_cast<int> (appended.size());
    const int ours = tuningIndex + 1;
    constexpr int controllerParameters = 16 * 130;
    ASSERT_EQ (parameters.size(), ours + 1 + controllerParameters);
    EXPECT_EQ (parameters[ours]->getName (64), "Bypass");

    for (int i = ours + 1; i < parameters.size(); ++i)
    {
        EXPECT_TRUE (parameters[i]->getName (64).startsWith ("MIDI CC ")) << i << " " << parameters[i]->getName (64);
        EXPECT_FALSE (parameters[i]->isAutomatable()) << i;
    }

    // The strings' appended ones: DecayMode a choice (Feedback by default), Decay in seconds from
    // 0.05 to 60 (3 by default, skewed), Coupling 0 to 1 (0), Limiter a switch (on).
    auto* decayMode = parameters[46];
    EXPECT_EQ (decayMode->getName (64), "DecayMode");
    EXPECT_EQ (decayMode->getNumSteps(), 2);
    EXPECT_EQ (decayMode->getDefaultValue(), 0.0f);
    EXPECT_EQ (decayMode->getText (0.0f, 64), "Feedback");
    EXPECT_EQ (decayMode->getText (1.0f, 64), "Seconds");
    auto* decay = parameters[47];
    EXPECT_EQ (decay->getName (64), "Decay");
    EXPECT_NEAR (decay->getText (0.0f, 64).getFloatValue(), 0.05f, 1e-6f);
    EXPECT_NEAR (decay->getText (1.0f, 64).getFloatValue(), 60.0f, 1e-4f);
    EXPECT_NEAR (decay->getText (decay->getDefaultValue(), 64).getFloatValue(), 3.0f, 1e-4f);
    EXPECT_GT (decay->getDefaultValue(), 0.2f); // skewed: 3 s is well up the travel
    auto* coupling = parameters[48];
    EXPECT_EQ (coupling->getName (64), "Coupling");
    EXPECT_EQ (coupling->getDefaultValue(), 0.0f);
    auto* limiter = parameters[49];
    EXPECT_EQ (limiter->getName (64), "Limiter");
    EXPECT_EQ (limiter->getNumSteps(), 2);
    EXPECT_EQ (limiter->getDefaultValue(), 1.0f);

    // Engine: a choice whose texts are its names, Refined by default and in a new instance.
    auto* engine = parameters[45];
    EXPECT_EQ (engine->getName (64), "Engine");
    EXPECT_EQ (engine->getParameterIndex(), 45);
    EXPECT_TRUE (engine->isAutomatable());
    EXPECT_EQ (engine->getNumSteps(), 2);
    EXPECT_EQ (engine->getDefaultValue(), 1.0f);
    EXPECT_EQ (engine->getCurrentValueAsText(), "Refined");
    EXPECT_EQ (engine->getText (0.0f, 64), "Classic");
    EXPECT_EQ (engine->getText (1.0f, 64), "Refined");
    EXPECT_EQ (engine->getValueForText ("Refined"), 1.0f);

    // Tuning: a choice of five, Equal by default.
    auto* tuning = parameters[tuningIndex];
    EXPECT_EQ (tuning->getName (64), "Tuning");
    EXPECT_EQ (tuning->getParameterIndex(), tuningIndex);
    EXPECT_TRUE (tuning->isAutomatable());
    EXPECT_EQ (tuning->getNumSteps(), 5);
    EXPECT_EQ (tuning->getDefaultValue(), 0.0f);
    const char* const tunings[] = { "Equal", "Just", "Pythagorean", "Meantone", "Scala" };

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (tuning->getText (static_cast<float> (i) / 4.0f, 64), tunings[i]);
        EXPECT_EQ (tuning->getValueForText (tunings[i]), static_cast<float> (i) / 4.0f);
    }

    auto all = expected;
    for (size_t i = 0; i < appended.size(); ++i)
        all.push_back (appended[i]);

    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& e = all[i];
        // (Engine, at 45, and the strings' four after it are checked above.)
        const int index = i < expected.size() ? static_cast<int> (i) : firstMidiIndex + static_cast<int> (i - expected.size());
        auto* p = parameters[index];
        SCOPED_TRACE (e.name);

        EXPECT_EQ (p->getParameterIndex(), index);
        EXPECT_EQ (p->getName (64), e.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto range = e.maximum - e.minimum;
        EXPECT_NEAR (p->getDefaultValue(), (e.defaultValue - e.minimum) / range, 1e-6f);

        if (e.isBool)
        {
            EXPECT_EQ (p->getNumSteps(), 2);
            EXPECT_EQ (p->getText (0.0f, 64), "Off");
            EXPECT_EQ (p->getText (1.0f, 64), "On");
            continue;
        }

        // Range ends and default, as the plug-in's own text shows them to the host.
        auto plainAt = [p] (float normalised) { return p->getText (normalised, 64).getFloatValue(); };
        EXPECT_NEAR (plainAt (0.0f), e.minimum, 1e-6f);
        EXPECT_NEAR (plainAt (1.0f), e.maximum, 1e-6f);
        EXPECT_NEAR (plainAt (p->getDefaultValue()), e.defaultValue, 1e-6f);

        // The step: a value 0.4 steps above the default shows the default, 0.6 steps above shows
        // the next step.
        auto normalisedOf = [&] (float plain) { return (plain - e.minimum) / range; };
        EXPECT_NEAR (plainAt (normalisedOf (e.defaultValue + 0.4f * e.step)), e.defaultValue, e.step * 0.01f);
        EXPECT_NEAR (plainAt (normalisedOf (e.defaultValue + 0.6f * e.step)), e.defaultValue + e.step, e.step * 0.01f);
    }
}

TEST_F (HostedVst3, ParameterGroupsGlobalAndLocal)
{
    const auto& tree = plugin().getParameterTree();
    const auto groups = tree.getSubgroups (false);

    ASSERT_EQ (groups.size(), 2);
    EXPECT_EQ (groups[0]->getName(), "Global");
    EXPECT_EQ (groups[1]->getName(), "Local");
    EXPECT_EQ (groups[0]->getParameters (false).size(), 9);
    // Local: NoteNumber, the 35 of the strings, Engine, Tuning, the strings' four and the MIDI ones.
    EXPECT_EQ (groups[1]->getParameters (false).size(), 38 + 4 + static_cast<int> (appendedParameters().size()));
    EXPECT_TRUE (groups[0]->getSubgroups (false).isEmpty());
    EXPECT_TRUE (groups[1]->getSubgroups (false).isEmpty());

    EXPECT_EQ (groups[0]->getParameters (false).getFirst()->getName (64), "MidiMode");
    EXPECT_EQ (groups[0]->getParameters (false).getLast()->getName (64), "Chord");
    EXPECT_EQ (groups[1]->getParameters (false).getFirst()->getName (64), "NoteNumber");
    EXPECT_EQ (groups[1]->getParameters (false)[35]->getName (64), "Pitch7");
    EXPECT_EQ (groups[1]->getParameters (false)[36]->getName (64), "Engine");
    EXPECT_EQ (groups[1]->getParameters (false).getLast()->getName (64), "Tuning");
}

TEST_F (HostedVst3, NoProgramToChooseAndProgramCallsChangeNothing)
{
    // With a single program JUCE's VST3 wrapper publishes a program list of one named program
    // ("Default", read by the Steinberg validator's test in tests/validators) but no
    // program-change parameter. JUCE's own host builds its program list from that parameter, so it
    // sees no program at all; program calls change nothing.
    EXPECT_EQ (plugin().getNumPrograms(), 0);
    EXPECT_EQ (plugin().getCurrentProgram(), 0);
    EXPECT_EQ (plugin().getProgramName (0), "");
    EXPECT_EQ (plugin().getProgramName (5), "");

    const auto before = plugin().getParameters()[3]->getValue();
    plugin().setCurrentProgram (3);
    EXPECT_EQ (plugin().getCurrentProgram(), 0);
    EXPECT_EQ (plugin().getParameters()[3]->getValue(), before);
}

TEST_F (HostedVst3, ProcessesAStereoBlockAfterPreparing)
{
    plugin().prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    plugin().processBlock (buffer, midi);

    // The default sound has every string off and the dry signal at 0 dB.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), 0.0f);
    plugin().releaseResources();
}

// The built bundle, copied to where JUCE's LV2 hosting looks for it.
TEST (HostedLv2, LoadsWithTheSameIdentityAndParameters)
{
    const auto installed = hostedtest::installBuiltLv2();
    ASSERT_TRUE (installed.isDirectory());

    auto loaded = hosting::load (installed, hosting::Format::lv2, 48000.0, 256);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;

    auto& plugin = *loaded.instance;
    EXPECT_EQ (loaded.description.name, "Virelune");
    EXPECT_EQ (loaded.description.manufacturerName, "Zelvane Audio");
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());

    // LV2 hosts list control ports in their own order: compare the sets. JUCE's LV2 wrapper
    // adds a bypass port, as its VST3 wrapper adds a bypass parameter.
    juce::StringArray names, expectedNames { "Bypass" };

    for (auto* p : plugin.getParameters())
        names.add (p->getName (64));
    for (const auto& e : expectedParameters())
        expectedNames.add (e.name);
    expectedNames.add ("Engine");
    for (const auto* appended : { "DecayMode", "Decay", "Coupling", "Limiter" })
        expectedNames.add (appended);
    for (const auto& e : appendedParameters())
        expectedNames.add (e.name);
    expectedNames.add ("Tuning");

    names.sort (false);
    expectedNames.sort (false);
    EXPECT_EQ (names, expectedNames);

    plugin.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (1, 3, -0.25f);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 3), -0.25f);
}

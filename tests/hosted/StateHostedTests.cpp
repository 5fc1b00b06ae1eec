// The host state and the chord memory through the built VST3, as a host sees them: the host's own
// state save and restore (with the VST3 wrapper's data around the plug-in's block), and Chord and
// MidiMode automation delivered with audio blocks on a thread of the host's.
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<juce::AudioPluginInstance> loadPlugin() { return hostedtest::loadPreparedVst3 (sampleRate, blockSize); }

float plain (juce::AudioPluginInstance& instance, const juce::String& parameterID)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    EXPECT_NE (parameter, nullptr) << parameterID;
    return parameter == nullptr ? std::nanf ("") : hosting::plainValue (*parameter);
}

using hostedtest::setPlain;

void processBlock (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    instance.processBlock (buffer, midi);
}

/** Processes blocks and runs the message loop until the condition holds (the host hands a change
    over with the next block; the plug-in runs its chord reactions on its message thread and
    reports the recalled values back). */
bool waitFor (juce::AudioPluginInstance& instance, const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        processBlock (instance);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Every parameter but DelaySamples (which the sound engine writes) as the host sees it, normalised. */
std::map<juce::String, float> hostValues (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, float> values;
    juce::StringArray ids { "MidiMode", "On", "SquareMode", "Feedback", "DryGain", "WetGain", "Color", "Chord", "NoteNumber" };

    for (int n = 1; n <= 7; ++n)
        for (const auto* prefix : { "Enabled", "Fine", "Pan", "IndividualGain", "Pitch" })
            ids.add (prefix + juce::String (n));

    for (const auto& paramID : ids)
    {
        auto* parameter = hosting::findParameter (instance, paramID);
        EXPECT_NE (parameter, nullptr) << paramID;
        values[paramID] = parameter != nullptr ? parameter->getValue() : std::nanf ("");
    }

    return values;
}

/** The plug-in's own block inside the host's saved state: the VST3 host keeps the component's
    state (the plug-in's block followed by the wrapper's trailer) as base64 in its XML. */
juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    juce::MemoryBlock component;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* element = xml->getChildByName ("IComponent"))
            (void) component.fromBase64Encoding (element->getAllSubText());

    return component;
}

std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& instance)
{
    const auto component = componentState (instance);
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

/** A parameter's value as the plug-in itself holds it (from its state block). The block holds
    Chord and MidiMode as the chord memory follows them, so these read the new value only once the
    plug-in has run the chord reaction. */
float pluginValue (juce::AudioPluginInstance& instance, const char* paramID)
{
    const auto state = pluginState (instance);
    auto* element = state != nullptr ? state->getChildByAttribute ("id", paramID) : nullptr;
    return element != nullptr ? static_cast<float> (element->getDoubleAttribute ("value")) : std::nanf ("");
}

/** Sets a parameter through the host and waits until the plug-in holds it (and has reacted). */
bool change (juce::AudioPluginInstance& instance, const char* paramID, float value)
{
    setPlain (instance, paramID, value);
    return waitFor (instance, [&] { return std::abs (pluginValue (instance, paramID) - value) < 1.0e-4f; });
}

int slotValue (const juce::XmlElement& state, int slot, const char* paramID)
{
    auto* chords = state.getChildByName ("ChordStates");
    auto* element = chords != nullptr ? chords->getChildByName ("Chord" + juce::String (slot)) : nullptr;
    return element != nullptr ? juce::roundToInt (element->getDoubleAttribute (paramID, -999.0)) : -999;
}
} // namespace

TEST (StateHosted, HostSaveAndRestoreIntoASecondInstanceGivesBackEverything)
{
    auto first = loadPlugin();
    ASSERT_NE (first, nullptr);
    auto& a = *first;

    ASSERT_TRUE (change (a, "Pitch2", 7.0f));
    // The recalls come on the message thread a little after the host's change (see
    // ChordAutomation... below): each is waited for before the next edit.
    ASSERT_TRUE (change (a, "Chord", 3.0f));
    ASSERT_TRUE (waitFor (a, [&] { return pluginValue (a, "Pitch2") == 0.0f; })); // slot 3 shown
    ASSERT_TRUE (change (a, "Fine4", -33.0f));
    ASSERT_TRUE (change (a, "Pan5", 0.4f));
    ASSERT_TRUE (change (a, "MidiMode", 1.0f));
    ASSERT_TRUE (waitFor (a, [&] { return pluginValue (a, "Fine4") == 0.0f; })); // slot 9 shown

    // Edited in MIDI mode, among them parameters that the state holds before MidiMode.
    const std::pair<const char*, float> edits[] = {
        { "Enabled1", 1.0f },
        { "Fine1", 12.0f },
        { "IndividualGain1", -6.0f },
        { "Pitch1", 5.0f },
        { "NoteNumber", 55.0f },
        { "Feedback", 0.9f },
        { "WetGain", -6.0f },
        { "Color", 0.8f },
        { "SquareMode", 1.0f },
    };

    for (const auto& [paramID, value] : edits)
        ASSERT_TRUE (change (a, paramID, value)) << paramID;

    juce::MemoryBlock saved;
    a.getStateInformation (saved);

    const auto component = componentState (a);
    const juce::String trailer ("JUCEPrivateData");
    ASSERT_GT (component.getSize(), static_cast<size_t> (trailer.length()));
    EXPECT_EQ (juce::String (static_cast<const char*> (component.getData()) + component.getSize() - static_cast<size_t> (trailer.length()),
                             static_cast<size_t> (trailer.length())),
               trailer);

    auto second = loadPlugin();
    ASSERT_NE (second, nullptr);
    auto& b = *second;
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_TRUE (waitFor (b, [&] { return plain (b, "Pitch1") == 5.0f; }));

    const auto expected = hostValues (a);
    EXPECT_EQ (hostValues (b), expected);
    EXPECT_EQ (expected.at ("MidiMode"), 1.0f);
    EXPECT_EQ (plain (b, "Fine1"), 12.0f);
    EXPECT_EQ (plain (b, "Chord"), 3.0f);

    const auto stateA = pluginState (a);
    const auto stateB = pluginState (b);
    ASSERT_NE (stateA, nullptr);
    ASSERT_NE (stateB, nullptr);
    EXPECT_EQ (stateB->getChildByName ("ChordStates")->toString(), stateA->getChildByName ("ChordStates")->toString());
    EXPECT_EQ (slotValue (*stateB, 1, "Pitch2"), 7);
    EXPECT_EQ (slotValue (*stateB, 3, "Fine4"), -33);

    // Both carry on alike: leaving MIDI mode shows chord 3 as it was edited.
    ASSERT_TRUE (change (a, "MidiMode", 0.0f));
    ASSERT_TRUE (change (b, "MidiMode", 0.0f));
    ASSERT_TRUE (waitFor (b, [&] { return plain (b, "Fine4") == -33.0f; }));
    EXPECT_EQ (hostValues (b), hostValues (a));
}

TEST (StateHosted, ChordAutomationWithTheAudioBlocksEndsWithTheRightChordShown)
{
    auto loaded = loadPlugin();
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded;

    // Chord n holds Pitch1 = n; chord 1 also Pitch2 = 7.
    ASSERT_TRUE (change (plugin, "Pitch1", 1.0f));
    ASSERT_TRUE (change (plugin, "Pitch2", 7.0f));

    // A Chord change made on a host thread is recalled on the message thread a little later: each
    // edit waits for the recall of its chord (all of them start at Pitch1 = 0), or the recall could
    // land on top of it.
    for (int n = 2; n <= 8; ++n)
    {
        ASSERT_TRUE (change (plugin, "Chord", static_cast<float> (n)));
        ASSERT_TRUE (waitFor (plugin, [&] { return pluginValue (plugin, "Pitch1") == 0.0f; }));
        ASSERT_TRUE (change (plugin, "Pitch1", static_cast<float> (n)));
    }

    ASSERT_TRUE (change (plugin, "Chord", 1.0f));
    EXPECT_TRUE (waitFor (plugin, [&] { return pluginValue (plugin, "Pitch1") == 1.0f; })) << pluginValue (plugin, "Pitch1");

    // The host's audio thread: automation points with the blocks, at audio pace, while the host's
    // message thread runs its loop.
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        const std::pair<const char*, float> automation[] = {
            { "Chord", 4.0f },
            { "Chord", 2.0f },
            { "MidiMode", 1.0f },
            { "MidiMode", 0.0f },
            { "Chord", 5.0f },
            { "MidiMode", 1.0f },
            { "MidiMode", 0.0f },
            { "Chord", 6.0f },
            { "Chord", 1.0f },
        };

        for (const auto& [paramID, value] : automation)
        {
            if (auto* parameter = hosting::findParameter (plugin, paramID))
                (void) hosting::setPlainValue (*parameter, value);

            for (int i = 0; i < 3; ++i)
            {
                processBlock (plugin);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }

        done = true;
    });

    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    audio.join();

    ASSERT_TRUE (waitFor (plugin, [&] { return pluginValue (plugin, "Chord") == 1.0f; }));

    EXPECT_EQ (plain (plugin, "Chord"), 1.0f);
    EXPECT_EQ (hosting::findParameter (plugin, "MidiMode")->getValue(), 0.0f);
    ASSERT_TRUE (waitFor (plugin, [&] { return plain (plugin, "Pitch1") == 1.0f && plain (plugin, "Pitch2") == 7.0f; }));

    const auto state = pluginState (plugin);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (pluginValue (plugin, "MidiMode"), 0.0f);
    EXPECT_EQ (pluginValue (plugin, "Pitch1"), 1.0f);
    EXPECT_EQ (pluginValue (plugin, "Pitch2"), 7.0f);
    ASSERT_EQ (state->getChildByName ("ChordStates")->getNumChildElements(), 9);
    EXPECT_EQ (slotValue (*state, 1, "Pitch2"), 7);

    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ (slotValue (*state, n, "Pitch1"), n) << "slot " << n;

    EXPECT_EQ (slotValue (*state, 9, "Pitch1"), 0);
}

TEST (StateHosted, HostEditsMeetingThePluginsRecallsLeaveTheWrapperWorking)
{
    // With no editor open the plug-in runs its chord reactions on a message thread of its own,
    // while the host sets parameters on its thread: both set the same per-string parameters of
    // the wrapper at the same moments. Afterwards the chord memory follows the last chord, and
    // the host's next edits reach the plug-in as usual.
    auto loaded = loadPlugin();
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded;

    const char* const edited[] = { "Pitch3", "Fine3", "Pan6", "IndividualGain2" };

    for (int round = 0; round < 24; ++round)
    {
        setPlain (plugin, "Chord", static_cast<float> (1 + round % 8));

        for (int i = 0; i < 4; ++i)
        {
            for (const auto* paramID : edited)
                if (auto* parameter = hosting::findParameter (plugin, paramID))
                    parameter->setValueNotifyingHost (static_cast<float> ((round * 7 + i * 3) % 10) / 10.0f);

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        processBlock (plugin);
    }

    ASSERT_TRUE (waitFor (plugin, [&] { return pluginValue (plugin, "Chord") == 8.0f; }));

    // Values the host never set during the run above.
    for (const auto* paramID : edited)
        if (auto* parameter = hosting::findParameter (plugin, paramID))
            parameter->setValueNotifyingHost (0.95f);

    const auto agree = [&] {
        for (const auto* paramID : edited)
            if (std::abs (hosting::findParameter (plugin, paramID)->getValue() - 0.95f) > 1.0e-6f
                || std::abs (plain (plugin, paramID) - pluginValue (plugin, paramID)) > 1.0e-3f)
                return false;

        return true;
    };

    EXPECT_TRUE (waitFor (plugin, agree)) << "host Pitch3 " << plain (plugin, "Pitch3") << ", plug-in " << pluginValue (plugin, "Pitch3");
}

// Capturing a chord from the keyboard through the built VST3, with no editor open: the host sends
// notes and the key switch (note 0), and the chord lands in the selected slot, is recalled like any
// other and travels with the host state. The controller trigger arrives too: VST3 hosts send
// controllers as changes of the parameters the wrapper maps them to, and it turns them back into
// MIDI.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int keySwitch = 0;
constexpr int captureController = 102;

struct Hosted
{
    Hosted()
    {
        auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);
        error = loaded.error;
        plugin = std::move (loaded.instance);

        if (plugin != nullptr)
            plugin->prepareToPlay (sampleRate, blockSize);
    }

    ~Hosted()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    juce::AudioProcessorParameter& param (const juce::String& id)
    {
        auto* p = hosting::findParameter (*plugin, id);

        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());

        return *p;
    }

    float plain (const juce::String& id) { return hosting::plainValue (param (id)); }
    bool on (const juce::String& id) { return param (id).getValue() >= 0.5f; }

    void set (const juce::String& id, float value)
    {
        ASSERT_TRUE (hosting::setPlainValue (param (id), value)) << id;
        settle();
    }

    /** One block with these MIDI events, then the message loop for a while: the plug-in carries
        the capture and the chord reactions out on its message thread. */
    void send (const std::vector<juce::MidiMessage>& events)
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        int position = 0;

        for (const auto& e : events)
            midi.addEvent (e, position++);

        plugin->processBlock (audio, midi);
        settle();
    }

    void settle()
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer none;

        for (int i = 0; i < 12; ++i)
        {
            audio.clear();
            plugin->processBlock (audio, none);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    /** The notes the shown chord plays: NoteNumber + Pitch of every enabled string, string order. */
    std::vector<int> shownNotes()
    {
        std::vector<int> notes;
        const auto root = static_cast<int> (plain ("NoteNumber"));

        for (int n = 1; n <= 7; ++n)
            if (on ("Enabled" + juce::String (n)))
                notes.push_back (root + static_cast<int> (plain ("Pitch" + juce::String (n))));

        return notes;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String error;
};

juce::MidiMessage capture (int channel = 1, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, keySwitch, static_cast<juce::uint8> (velocity));
}

std::vector<juce::MidiMessage> noteOns (const std::vector<int>& notes, int channel = 1)
{
    std::vector<juce::MidiMessage> events;
    for (const auto n : notes)
        events.push_back (juce::MidiMessage::noteOn (channel, n, static_cast<juce::uint8> (90)));
    return events;
}

std::vector<juce::MidiMessage> noteOffs (const std::vector<int>& notes)
{
    std::vector<juce::MidiMessage> events;
    for (const auto n : notes)
        events.push_back (juce::MidiMessage::noteOff (1, n));
    return events;
}
} // namespace

TEST (HostedCapture, TheControllerStoresTheHeldNotesIntoTheShownSlotWhichRecallsAndRestores)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr) << h.error;

    // Pan and gain of a captured string stay; Fine goes to 0; string 5 on before is turned off.
    h.set ("Pan 2", 0.5f);
    h.set ("IndividualGain2", -6.0f);
    h.set ("Fine2", 30.0f);
    h.set ("Enabled5", 1.0f);
    h.set ("Pitch6", 5.0f);

    // Held on channel 3, released before the controller comes: only what is held counts.
    h.send (noteOns ({ 62, 55, 71, 65 }, 3));
    h.send (noteOffs ({ 71 }));
    h.send ({ capture (5) });

    EXPECT_EQ (h.shownNotes(), (std::vector<int> { 55, 62, 65 }));
    EXPECT_EQ (h.plain ("NoteNumber"), 55.0f);
    EXPECT_EQ (h.plain ("Fine2"), 0.0f);
    EXPECT_NEAR (h.plain ("Pan 2"), 0.5f, 1.0e-3f);
    EXPECT_NEAR (h.plain ("IndividualGain2"), -6.0f, 1.0e-2f);
    EXPECT_FALSE (h.on ("Enabled5"));
    EXPECT_EQ (h.plain ("Pitch6"), 5.0f) << "a string beyond the notes keeps its offset, only turned off";

    // Away and back: the slot holds the captured chord.
    h.set ("Chord", 2.0f);
    EXPECT_NE (h.shownNotes(), (std::vector<int> { 55, 62, 65 }));
    h.set ("Chord", 1.0f);
    EXPECT_EQ (h.shownNotes(), (std::vector<int> { 55, 62, 65 }));

    // Its note-off, other low notes, other controllers and the controller below 64 capture nothing.
    h.send ({ juce::MidiMessage::noteOff (5, keySwitch) });
    h.send (noteOffs ({ 62, 55, 65 }));
    h.send (noteOns ({ 40, 47 }));
    h.send ({ juce::MidiMessage::noteOn (1, 1, static_cast<juce::uint8> (100)), juce::MidiMessage::noteOff (1, keySwitch),
              juce::MidiMessage::controllerEvent (1, captureController + 1, 127),
              juce::MidiMessage::controllerEvent (1, captureController, 63) });
    EXPECT_EQ (h.shownNotes(), (std::vector<int> { 55, 62, 65 }));

    // The controller at 64 or more captures what is held now, on any channel.
    h.send (noteOffs ({ 1 }));
    h.send ({ juce::MidiMessage::controllerEvent (9, captureController, 0) });
    h.send ({ juce::MidiMessage::controllerEvent (9, captureController, 64) });
    EXPECT_EQ (h.shownNotes(), (std::vector<int> { 40, 47 }));
    h.send (noteOffs ({ 40, 47 }));

    // The chord memory travels with the host state, into a new instance.
    h.set ("Chord", 2.0f);
    juce::MemoryBlock state;
    h.plugin->getStateInformation (state);

    Hosted restored;
    ASSERT_NE (restored.plugin, nullptr) << restored.error;
    restored.plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    restored.settle();
    restored.set ("Chord", 1.0f);
    EXPECT_EQ (restored.shownNotes(), (std::vector<int> { 40, 47 }));
}

TEST (HostedCapture, InMidiModeTheSlotIsWrittenAndTheShownValuesStay)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr) << h.error;

    h.set ("Chord", 3.0f);
    h.set ("MidiMode", 1.0f);
    const auto shownBefore = h.shownNotes();
    const auto rootBefore = h.plain ("NoteNumber");

    // Notes out of reach: the lowest brought up to the base note's range, a far one down by octaves.
    h.send (noteOns ({ 16, 23, 88 }));
    h.send ({ capture() });

    EXPECT_EQ (h.shownNotes(), shownBefore);
    EXPECT_EQ (h.plain ("NoteNumber"), rootBefore);

    // Leaving MIDI mode shows slot 3: base note 16 -> 28 and the strings keep 16 and 23 (offsets
    // -12 and -5, in reach); 88 is 60 above the base, brought down to 24.
    h.send (noteOffs ({ 16, 23, 88 }));
    h.set ("MidiMode", 0.0f);
    EXPECT_EQ (h.plain ("NoteNumber"), 28.0f);
    EXPECT_EQ (h.shownNotes(), (std::vector<int> { 16, 23, 52 }));
}

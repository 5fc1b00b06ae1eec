// The tunings through the built VST3: pure Just triads against equal ones, the pitches of Scala
// scales and mappings, and a loaded scale carried by the host's state into a new instance.
#include "HostedPlugin.h"
#include "HostedPreset.h"
#include "../dsp/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Instance
{
    Instance()
    {
        if (loaded.instance != nullptr)
            loaded.instance->prepareToPlay (sampleRate, blockSize);
    }

    hosting::LoadResult loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    juce::AudioProcessorParameter& parameter (const char* id)
    {
        auto* p = hosting::findParameter (plugin(), id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    void set (const char* id, float value) { EXPECT_TRUE (hosting::setPlainValue (parameter (id), value)) << id; }

    void choose (const char* id, const char* text)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.getValueForText (text));
        EXPECT_EQ (p.getText (p.getValue(), 64), text) << id;
    }

    /** A long ring of string 1 alone, all others off, in chord mode at NoteNumber + Pitch1, or
        in MIDI mode holding `midiNote`. */
    std::vector<float> ring (int numSamples, int midiNote = -1)
    {
        plugin().prepareToPlay (sampleRate, blockSize);
        std::vector<float> out;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::AudioBuffer<float> b (2, blockSize);
            b.clear();
            juce::MidiBuffer midi;

            if (done == 0 && midiNote >= 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, midiNote, 0.8f), 0);

            if (done == 2 * blockSize)
            {
                b.setSample (0, 0, 1.0f);
                b.setSample (1, 0, 1.0f);
            }

            plugin().processBlock (b, midi);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
        }

        juce::AudioBuffer<float> b (2, blockSize);
        b.clear();
        juce::MidiBuffer offs;

        for (int note = 0; note < 128; ++note)
            offs.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        plugin().processBlock (b, offs);
        return out;
    }

    void setUp (bool midiMode)
    {
        auto& mode = parameter ("MidiMode");

        if ((mode.getValue() >= 0.5f) != midiMode)
        {
            set ("MidiMode", midiMode ? 1.0f : 0.0f);
            juce::Thread::sleep (100); // the chord reaction runs on the bundle's message thread
        }

        choose ("Engine", "Refined");
        set ("Feedback", 0.999f);
        set ("Color", 0.8f);
        set ("DryGain", -60.0f);
        set ("WetGain", 0.0f);
        set ("On", 1.0f);

        for (int s = 1; s <= 7; ++s)
        {
            set (("Enabled" + std::to_string (s)).c_str(), s == 1 ? 1.0f : 0.0f);
            set (("Fine" + std::to_string (s)).c_str(), 0.0f);
        }
    }

    /** The pitch of string 1 playing NoteNumber `base` + Pitch1 `offset` (chord mode). */
    double chordPitch (int base, int offset, double expected)
    {
        set ("NoteNumber", static_cast<float> (base));
        set ("Pitch1", static_cast<float> (offset));
        return measured (ring (length (expected)), expected);
    }

    /** The pitch of the one string that a held MIDI note plays (MIDI mode). */
    double midiPitch (int note, double expected) { return measured (ring (length (expected), note), expected); }

    static int length (double expected)
    {
        return static_cast<int> (skip() + window (expected)) + blockSize;
    }

    static size_t skip() { return static_cast<size_t> (0.05 * sampleRate) + 2 * blockSize; }
    static size_t window (double expected) { return static_cast<size_t> (std::max (0.5, 100.0 / expected) * sampleRate); }

    static double measured (const std::vector<float>& out, double expected)
    {
        return measure::partialFrequency (out, skip(), window (expected), sampleRate, expected, 80.0);
    }
};

double equalFrequency (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }
double cents (double upper, double lower) { return 1200.0 * std::log2 (upper / lower); }

/** The plug-in's own block inside the host's saved state, and a host state with another block
    in its place. The VST3 host keeps the component's state (the plug-in's block, then the
    wrapper's trailer) as base64 in its XML. */
struct HostState
{
    std::unique_ptr<juce::XmlElement> xml;

    static HostState of (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock saved;
        instance.getStateInformation (saved);
        return { juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())) };
    }

    juce::MemoryBlock component() const
    {
        juce::MemoryBlock block;

        if (auto* element = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
            (void) block.fromBase64Encoding (element->getAllSubText());

        return block;
    }

    /** The plug-in's XML of the component block. */
    std::unique_ptr<juce::XmlElement> pluginXml() const
    {
        const auto block = component();
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    /** The host state with the plug-in's XML replaced (the wrapper's trailer kept). */
    juce::MemoryBlock withPluginXml (const juce::XmlElement& plugin) const
    {
        const auto old = component();
        const auto oldLength = old.getSize() >= 8 ? static_cast<size_t> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (old.getData(), 4))) : 0;
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (plugin, block);

        if (8 + oldLength < old.getSize())
            block.append (juce::addBytesToPointer (old.getData(), 8 + oldLength), old.getSize() - 8 - oldLength);

        juce::XmlElement copy (*xml);

        if (auto* element = copy.getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (block.toBase64Encoding());
        }

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (copy, result);
        return result;
    }
};

/** Puts a Scala scale (and mapping) into an instance the way a project made elsewhere does: in
    its state block. */
void loadScala (Instance& h, const std::string& name, const std::string& scl, const std::string& kbm)
{
    const auto state = HostState::of (h.plugin());
    auto plugin = state.pluginXml();
    ASSERT_NE (plugin, nullptr);

    while (auto* old = plugin->getChildByName ("Scala"))
        plugin->removeChildElement (old, true);

    auto* scala = plugin->createNewChildElement ("Scala");
    scala->setAttribute ("name", juce::String (name));
    scala->setAttribute ("scale", juce::String::fromUTF8 (scl.c_str()));

    if (! kbm.empty())
        scala->setAttribute ("mapping", juce::String::fromUTF8 (kbm.c_str()));

    for (auto* p : plugin->getChildIterator())
        if (p->getStringAttribute ("id") == "Tuning")
            p->setAttribute ("value", 4.0);

    const auto block = state.withPluginXml (*plugin);
    h.plugin().setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    h.parameter ("Tuning"); // fails the test when the bundle has no Tuning
}

std::string nineteenToneEqual()
{
    std::string text = "! 19-tet.scl\n19-tone equal temperament\n19\n";

    for (int step = 1; step <= 19; ++step)
        text += std::to_string (1200.0 * step / 19.0) + "\n";

    return text;
}

const char* const sevenLimit = "! 7-limit.scl\nA 7-limit twelve-note scale\n12\n"
                               "15/14\n8/7\n6/5\n5/4\n4/3\n7/5\n3/2\n8/5\n5/3\n7/4\n15/8\n2/1\n";
const char* const a432 = "! A4 = 432 Hz\n12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
constexpr double sevenLimitRatios[12] = { 1.0, 15.0 / 14, 8.0 / 7, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                                          7.0 / 5, 3.0 / 2, 8.0 / 5, 5.0 / 3, 7.0 / 4, 15.0 / 8 };
} // namespace

TEST (TuningHosted, JustTriadsMeasure4To5To6AndEqualTheTemperedRatios)
{
    Instance h;
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    h.setUp (false);

    for (const int root : { 43, 48, 57 })
    {
        for (const char* tuning : { "Just", "Equal" })
        {
            h.choose ("Tuning", tuning);
            const bool just = std::string (tuning) == "Just";
            const double f0 = h.chordPitch (root, 0, equalFrequency (root));
            const double f4 = h.chordPitch (root, 4, equalFrequency (root) * (just ? 1.25 : std::pow (2.0, 4.0 / 12)));
            const double f7 = h.chordPitch (root, 7, equalFrequency (root) * (just ? 1.5 : std::pow (2.0, 7.0 / 12)));
            const double third = cents (f4, f0);
            const double fifth = cents (f7, f0);
            const double pureThird = cents (5, 4);
            const double pureFifth = cents (3, 2);

            std::printf ("%-5s root %d: %.4f %.4f %.4f Hz, third %.3f c (%+.3f from 5:4), fifth %.3f c (%+.3f from 3:2)\n", tuning,
                         root, f0, f4, f7, third, third - pureThird, fifth, fifth - pureFifth);

            EXPECT_NEAR (cents (f0, equalFrequency (root)), 0.0, 0.05) << tuning << " root " << root;
            EXPECT_NEAR (third, just ? pureThird : 400.0, 0.05) << tuning << " root " << root;
            EXPECT_NEAR (fifth, just ? pureFifth : 700.0, 0.05) << tuning << " root " << root;
        }
    }
}

TEST (TuningHosted, ScalaKeysSoundTheFilesPitches)
{
    Instance h;
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;

    // Without a mapping degree 0 sits on key 60 at middle C; with the 432 Hz mapping A4 is 432.
    const double middleC = equalFrequency (60);
    loadScala (h, "19-tone equal", nineteenToneEqual(), "");
    h.setUp (true);
    h.choose ("Tuning", "Scala");

    for (const int key : { 12, 30, 47, 59, 60, 61, 66, 72, 79, 88, 95 })
    {
        const double expected = middleC * std::pow (2.0, (key - 60) / 19.0);
        const double error = cents (h.midiPitch (key, expected), expected);
        std::printf ("19-tone key %d: %.4f Hz expected, %+.4f c\n", key, expected, error);
        EXPECT_NEAR (error, 0.0, 0.1) << "key " << key;
    }

    loadScala (h, "7-limit", sevenLimit, a432);
    h.setUp (true);
    h.choose ("Tuning", "Scala");

    for (const int key : { 12, 33, 45, 57, 60, 61, 64, 66, 69, 70, 76, 81, 95 })
    {
        const int octave = static_cast<int> (std::floor ((key - 60) / 12.0));
        const double expected = 432.0 / (5.0 / 3.0) * sevenLimitRatios[key - 60 - 12 * octave] * std::pow (2.0, octave);
        const double error = cents (h.midiPitch (key, expected), expected);
        std::printf ("7-limit at 432 key %d: %.4f Hz expected, %+.4f c\n", key, expected, error);
        EXPECT_NEAR (error, 0.0, 0.1) << "key " << key;
    }
}

TEST (TuningHosted, ALoadedScaleTravelsInTheStateIntoANewInstance)
{
    Instance a;
    ASSERT_NE (a.loaded.instance, nullptr) << a.loaded.error;
    loadScala (a, "7-limit", sevenLimit, a432);
    a.setUp (false);
    a.choose ("Tuning", "Scala");
    a.set ("NoteNumber", 57.0f);

    juce::MemoryBlock saved;
    a.plugin().getStateInformation (saved);

    Instance b;
    ASSERT_NE (b.loaded.instance, nullptr) << b.loaded.error;
    b.plugin().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (b.parameter ("Tuning").getText (b.parameter ("Tuning").getValue(), 64), "Scala");

    const auto scalaOf = [] (Instance& h) {
        const auto xml = HostState::of (h.plugin()).pluginXml();
        auto* scala = xml != nullptr ? xml->getChildByName ("Scala") : nullptr;
        return scala != nullptr ? scala->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String();
    };
    EXPECT_TRUE (scalaOf (a).isNotEmpty());
    EXPECT_EQ (scalaOf (a), scalaOf (b));

    // NoteNumber 57 (A3) and the keys a third, a fifth and an octave above it in the mapping.
    const std::pair<int, double> keys[] = { { 0, 216.0 }, { 3, 259.2 }, { 7, 324.0 }, { 12, 432.0 } };

    for (const auto& [offset, expected] : keys)
    {
        const double fa = a.chordPitch (57, offset, expected);
        const double fb = b.chordPitch (57, offset, expected);
        std::printf ("state round trip, key %d: %.4f Hz expected, %.4f Hz before, %.4f Hz after (%+.4f c)\n", 57 + offset, expected,
                     fa, fb, cents (fb, fa));
        EXPECT_NEAR (cents (fa, expected), 0.0, 0.1) << "key " << 57 + offset;
        EXPECT_NEAR (cents (fb, fa), 0.0, 0.01) << "key " << 57 + offset;
    }
}

TEST (TuningHosted, AFactoryPresetBringsItsScaleIntoTheVst3)
{
    // "Nineteen Tone Triads" carries the 19-tone scale in its file: applied through the state of
    // a fresh instance, which has never seen the scale's file, the keys play its steps.
    Instance h;
    ASSERT_NE (h.loaded.instance, nullptr) << h.loaded.error;
    ASSERT_TRUE (hosting::applyPreset (h.plugin(), juce::File (VIRELUNE_SOURCE_DIR "/presets/Nineteen Tone Triads.preset")));
    EXPECT_EQ (h.parameter ("Tuning").getText (h.parameter ("Tuning").getValue(), 64), "Scala");
    h.setUp (false);

    for (const int offset : { -19, 0, 6, 11, 19 })
    {
        const double expected = equalFrequency (60) * std::pow (2.0, (48 + offset - 60) / 19.0);
        const double error = cents (h.chordPitch (48, offset, expected), expected);
        std::printf ("preset 19-tone key %d: %.4f Hz expected, %+.4f c\n", 48 + offset, expected, error);
        EXPECT_NEAR (error, 0.0, 0.1) << "key " << 48 + offset;
    }
}

// The tunings through the built VST3: pure Just triads against equal ones, the pitches of Scala
// scales and mappings, and a loaded scale carried by the host's state into a new instance.
#include "HostedPlugin.h"
#include "HostedPreset.h"
#include "HostedTestSupport.h"
#include "../tuning/ScalaTestFiles.h"
#include "tuning/NotePitch.h"
#include "../dsp/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using scalatest::a432;
using scalatest::nineteenToneEqual;
using scalatest::sevenLimit;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Instance : hostedtest::Vst3Instance
{
    Instance() : Vst3Instance (sampleRate, blockSize) {}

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
        std::vector<juce::MidiMessage> events;

        if (midiNote >= 0)
            events.push_back (juce::MidiMessage::noteOn (1, midiNote, 0.8f));

        return render (numSamples, events);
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

using hostedtest::HostState;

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

/** The pitch that the tuning library gives `key` under a Scala scale and mapping: what the
    plug-in is to play (the library's own tests check it against the scale's intervals). */
double scalaPitch (const std::string& scl, const std::string& kbm, int key)
{
    const auto table = scalatest::tableOf (scl, kbm);
    return virelune::tuning::stringPitch (virelune::tuning::TuningKind::scala, 0, &table, key, 0, false).target;
}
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
    loadScala (h, "19-tone equal", nineteenToneEqual(), "");
    h.setUp (true);
    h.choose ("Tuning", "Scala");

    for (const int key : { 12, 30, 47, 59, 60, 61, 66, 72, 79, 88, 95 })
    {
        const double expected = scalaPitch (nineteenToneEqual(), "", key);
        const double error = cents (h.midiPitch (key, expected), expected);
        std::printf ("19-tone key %d: %.4f Hz expected, %+.4f c\n", key, expected, error);
        EXPECT_NEAR (error, 0.0, 0.1) << "key " << key;
    }

    loadScala (h, "7-limit", sevenLimit, a432);
    h.setUp (true);
    h.choose ("Tuning", "Scala");

    for (const int key : { 12, 33, 45, 57, 60, 61, 64, 66, 69, 70, 76, 81, 95 })
    {
        const double expected = scalaPitch (sevenLimit, a432, key);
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

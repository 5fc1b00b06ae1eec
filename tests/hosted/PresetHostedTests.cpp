// The factory presets, installed by scripts/install-presets.sh, applied to the built VST3 the way
// a host restores a project: each one loads, shows its chord, carries its chord memory and sounds.
#include "../presets/FactoryPresetClaims.h"

#include "AudioChecks.h"
#include "HostedPlugin.h"
#include "HostedPreset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Members initialise in declaration order, so `root` must stay ahead of `folder`, which is built
// from it, and both are ready when the constructor body runs the script. The destructor deletes
// the whole tree, also when a failed ASSERT leaves the test early.
struct InstalledPresets
{
    InstalledPresets()
    {
        (void) root.createDirectory();
        // The single quotes keep the space in the folder name inside one shell argument. Only
        // standard output is discarded, so the script's error messages still reach the test log.
        const auto command = "bash '" VIRELUNE_SOURCE_DIR "/scripts/install-presets.sh' '" + folder.getFullPathName() + "' >/dev/null";
        // A fatal gtest assertion cannot be used in a constructor, so the outcome is kept in a
        // flag for the test to assert.
        installed = std::system (command.toRawUTF8()) == 0;
    }

    ~InstalledPresets() { (void) root.deleteRecursively(); }

    // The random suffix keeps runs that share the temporary directory apart.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("virelune-hosted-presets-" + juce::String::toHexString (juce::Random().nextInt64()));
    const juce::File folder = root.getChildFile ("Zelvane Audio/Virelune");
    bool installed = false;
};

float plain (juce::AudioPluginInstance& instance, const juce::String& parameterID)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    return parameter == nullptr ? std::nanf ("") : hosting::plainValue (*parameter);
}

// Reads the normalised 0..1 value, so half or more counts as on. A parameter that is not found
// reads as off.
bool isOn (juce::AudioPluginInstance& instance, const juce::String& parameterID)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

// Builds the chord from the parameters as the host sees them, in string order and unsorted,
// leaving out disabled strings. With NoteNumber 48 and strings 1 to 3 enabled at Pitch 0, 4 and 7
// it returns 48, 52, 55. Comparisons with the claims therefore depend on order.
std::vector<int> shownNotes (juce::AudioPluginInstance& instance)
{
    std::vector<int> notes;
    const auto root = static_cast<int> (plain (instance, "NoteNumber"));

    for (int n = 1; n <= 7; ++n)
        if (isOn (instance, "Enabled" + juce::String (n)))
            notes.push_back (root + static_cast<int> (plain (instance, "Pitch" + juce::String (n))));

    return notes;
}

/** Lets a parameter change made through the host reach the plug-in and its consequences come
    back, until `done` holds or two seconds have passed: the host hands changes over with the next
    block, the plug-in runs its chord reaction on the message thread and reports the recalled
    values to the host. */
template <typename Done>
void settle (juce::AudioPluginInstance& instance, Done&& done)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;

    // 200 rounds of 10 ms make the two seconds. `done` is tested before each block, so a state
    // already reached costs nothing. Running out of time is not reported, which is why callers
    // check the condition again afterwards.
    for (int i = 0; i < 200 && ! done(); ++i)
    {
        // processBlock writes its output into the same buffer, so without clearing, the next round
        // would feed that output back in as input.
        silence.clear();
        instance.processBlock (silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

struct Render
{
    float tailRms = 0.0f;
    float peak = 0.0f;
    bool finite = true;
};

/** A 10 ms noise burst, then silence; in MIDI mode three held notes tune the strings. Measures
    the output after the burst has passed the dry path: what remains is the strings ringing. */
Render render (juce::AudioPluginInstance& instance, bool holdNotes)
{
    Render result;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // The fixed seed gives every preset the same burst.
    juce::Random random (3);
    double tailEnergy = 0.0;
    int tailSamples = 0;

    // 57600 samples divided by 512 truncates to 112 whole blocks, about 1.19 s. The tail starts at
    // sample 9600, inside block 18.
    const auto totalBlocks = static_cast<int> (1.2 * sampleRate) / blockSize;
    const auto tailStart = static_cast<int> (0.2 * sampleRate);

    for (int b = 0; b < totalBlocks; ++b)
    {
        juce::MidiBuffer midi;

        // No note-off follows, so the notes stay held for the whole render.
        if (holdNotes && b == 0)
            for (const auto note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = b * blockSize + i;
            // 480 samples are 10 ms at 48 kHz, so the burst fits inside the first block.
            // Subtracting 0.5 centres the noise on zero.
            const auto x = t < 480 ? random.nextFloat() - 0.5f : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        instance.processBlock (buffer, midi);
        result.finite = result.finite && testing_audio::allFinite (buffer);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = buffer.getSample (ch, i);
                // std::max keeps the old peak when `y` is NaN, so `peak` alone would hide a broken
                // output; `finite` catches it.
                result.peak = std::max (result.peak, std::abs (y));

                if (b * blockSize + i >= tailStart)
                {
                    tailEnergy += static_cast<double> (y) * y;
                    ++tailSamples;
                }
            }
        }
    }

    // `tailSamples` counts both channels, so this is the RMS over the two together.
    result.tailRms = static_cast<float> (std::sqrt (tailEnergy / std::max (1, tailSamples)));
    return result;
}
} // namespace

TEST (HostedPresets, EveryInstalledFactoryPresetLoadsShowsItsChordAndSounds)
{
    InstalledPresets presets;
    ASSERT_TRUE (presets.installed);

    for (const auto& claim : factory::claims())
    {
        SCOPED_TRACE (claim.name);
        const auto file = presets.folder.getChildFile (juce::String (claim.name) + ".preset");
        ASSERT_TRUE (file.existsAsFile());

        // A new instance for each preset keeps the previous one's state from leaking into the
        // checks.
        auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        auto& instance = *loaded.instance;
        instance.prepareToPlay (sampleRate, blockSize);

        ASSERT_TRUE (hosting::applyPreset (instance, file));

        EXPECT_EQ (isOn (instance, "MidiMode"), claim.midiMode);
        EXPECT_EQ (isOn (instance, "SquareMode"), claim.squareMode);

        if (! claim.midiMode)
        {
            EXPECT_EQ (shownNotes (instance), claim.shownNotes);
        }

        // Rendered before the slot or mode is changed below, so the level belongs to the preset as
        // loaded.
        const auto sound = render (instance, claim.midiMode);
        EXPECT_TRUE (sound.finite);
        // The floor of 0.001 is -60 dBFS; the peak limit of 16 is about +24 dBFS.
        EXPECT_GT (sound.tailRms, 1.0e-3f) << "the strings do not ring";
        EXPECT_LT (sound.peak, 16.0f);
        std::cout << "[ preset   ] " << claim.name << ": peak " << juce::Decibels::gainToDecibels (sound.peak)
                  << " dBFS, tail " << juce::Decibels::gainToDecibels (sound.tailRms) << " dBFS rms\n";

        // The chord memory came along: selecting another slot shows that slot's chord.
        if (! claim.midiMode)
        {
            auto* chord = hosting::findParameter (instance, "Chord");
            ASSERT_NE (chord, nullptr);
            ASSERT_TRUE (hosting::setPlainValue (*chord, static_cast<float> (claim.otherSlot)));
            settle (instance, [&] { return shownNotes (instance) == claim.otherSlotNotes; });
            EXPECT_EQ (shownNotes (instance), claim.otherSlotNotes);
        }
        else
        {
            // A MIDI mode preset has its chord checked only here, after the mode is switched off.
            auto* midiMode = hosting::findParameter (instance, "MidiMode");
            ASSERT_NE (midiMode, nullptr);
            midiMode->setValueNotifyingHost (0.0f);
            settle (instance, [&] { return shownNotes (instance) == claim.otherSlotNotes; });
            EXPECT_EQ (shownNotes (instance), claim.otherSlotNotes); // slot 1 comes back
        }
    }
}

TEST (HostedPresets, APresetIsFoundByNameInTheProductFolderOrByPath)
{
    const auto byName = hosting::findPresetFile ("Major Triad");
    EXPECT_EQ (byName, hosting::productFolder().getChildFile ("Major Triad.preset"));

    const auto source = juce::File (VIRELUNE_SOURCE_DIR "/presets/Major Triad.preset");
    EXPECT_EQ (hosting::findPresetFile (source.getFullPathName()), source);
    // A path without its extension must resolve to the same .preset file.
    EXPECT_EQ (hosting::findPresetFile (source.withFileExtension ("").getFullPathName()), source);
}

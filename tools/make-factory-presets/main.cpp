// Writes the factory preset library through PresetManager itself, so that every file is exactly
// what the store writes when a user saves a preset.
//
//   make-factory-presets <folder>
//
// Each preset sets every parameter and all nine chord slots. The chord shown is slot 1 (chord
// mode) or slot 9 (MIDI mode); slots 1 to 8 hold related chords, usually a progression. Preset
// pairs in the folder that are not part of the library are removed.
#include "PluginProcessor.h"
#include "state/TuningFolder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
namespace id = virelune::params::id;

// The string engines. Refined (in tune, clean releases) suits the library; a preset that is
// about the Classic engine's own colour keeps it.
constexpr const char* classicEngine = "Classic";
constexpr const char* refinedEngine = "Refined";

/** A chord: a base note and, per sounding string from string 1 upwards, its semitone offset. */
struct Chord
{
    int root = 48;
    std::vector<int> pitches;
};

struct Factory
{
    const char* name;
    bool midiMode = false;
    bool squareMode = false;
    float feedback = 0.8f;
    float color = 0.8f;
    float dryGain = 0.0f;
    float wetGain = -15.0f;
    std::vector<Chord> slots;    // slots 1..8
    std::vector<int> fine {};    // cents per string (missing entries are 0)
    std::vector<double> gain {}; // dB per string (missing entries are 0)
    const char* engine = refinedEngine;
    const char* tuning = "Equal"; // the Tuning parameter's choice
    const char* scale = nullptr;  // for "Scala": a scale of presets/Tunings, by name
    // (The wet gains are set so that pink noise at -18 dBFS RMS comes out within 3 dB of its
    // level and below -1 dBFS at its peaks, the limiter off.)
    bool decayInSeconds = false; // Refined: every string rings `decay` seconds, whatever its pitch
    float decay = 3.0f;
    float coupling = 0.0f; // Refined: the strings' shared bridge
};

// Voicings whose upper strings sit on partials of the lowest one (octave, twelfth, double
// octave, the major third and fifth above it), so that coupled strings ring in sympathy.
const std::vector<int> partials { -12, 0, 7, 12, 16, 19 };
const std::vector<int> drone { 0, 7, 12, 19, 24 };

// Voicings, as semitones above the base note, one per string.
const std::vector<int> major { 0, 7, 12, 16, 19 };
const std::vector<int> minor { 0, 7, 12, 15, 19 };
const std::vector<int> maj7 { 0, 7, 11, 16, 19 };
const std::vector<int> min7 { 0, 7, 10, 15, 19 };
const std::vector<int> dom7 { 0, 7, 10, 16, 19 };
const std::vector<int> sus2 { 0, 7, 12, 14, 19 };
const std::vector<int> sus4 { 0, 7, 12, 17, 19 };
const std::vector<int> power { -12, 0, 7, 12 };
const std::vector<int> fifths { 0, 7, 14, 21 };
const std::vector<int> add9 { 0, 7, 12, 14, 16 };
const std::vector<int> minAdd9 { 0, 7, 12, 14, 15 };
const std::vector<int> maj9 { 0, 7, 11, 14, 16 };
const std::vector<int> min9 { 0, 7, 10, 14, 15 };
const std::vector<int> dom9 { 0, 7, 10, 14, 16 };
const std::vector<int> sixth { 0, 7, 9, 12, 16 };
const std::vector<int> minSixth { 0, 7, 9, 12, 15 };
const std::vector<int> dim7 { 0, 3, 6, 9, 12, 15 };
const std::vector<int> augmented { 0, 4, 8, 12, 16, 20 };
const std::vector<int> quartal { 0, 5, 10, 15, 19 };
const std::vector<int> octaves { -12, 0, 12, 24 };
const std::vector<int> detunedFifths { 0, 0, 7, 7, 12, 12 };
const std::vector<int> unison { 0, 0, 0, 0, 0, 0, 0 };
const std::vector<int> cluster { 0, 2, 4, 5, 7, 9, 11 };
const std::vector<int> midiStrings { 0, 0, 0, 0, 0, 0, 0 };
const std::vector<int> harmonics { -12, 0, 7, 12, 16, 19, 22 }; // partials 1 to 7 of the octave below
// In nineteen equal steps a key is a step of 63 cents: 6 steps make the major third, 5 the minor
// one, 11 the fifth and 19 the octave.
const std::vector<int> nineteenMajor { -19, 0, 6, 11, 19 };
const std::vector<int> nineteenMinor { -19, 0, 5, 11, 19 };

// Note numbers of the roots used below.
enum Note
{
    C2 = 36,
    Cs2,
    D2,
    Eb2,
    E2,
    F2,
    Fs2,
    G2,
    Ab2,
    A2,
    Bb2,
    B2,
    C3,
    Cs3,
    D3,
    Eb3,
    E3,
    F3,
    Fs3,
    G3,
    Ab3,
    A3,
    Bb3,
    B3,
    C4
};

std::vector<Factory> library()
{
    return {
        // I V vi IV and back: the four chords of countless songs, in C.
        { "Major Triad", false, false, 0.8f, 0.8f, 0.0f, -26.0f, { { C3, major }, { G2, major }, { A2, minor }, { F2, major }, { C3, major }, { F2, major }, { G2, major }, { C3, major } } },
        // i VI III VII in A minor, with the iv and the major V.
        { "Minor Triad", false, false, 0.8f, 0.75f, 0.0f, -26.0f, { { A2, minor }, { F2, major }, { C3, major }, { G2, major }, { D3, minor }, { A2, minor }, { E2, major }, { A2, minor } } },
        // Diatonic sevenths in C: I vi ii V iii IV ii I.
        { "Major Seventh", false, false, 0.82f, 0.8f, 0.0f, -25.5f, { { C3, maj7 }, { A2, min7 }, { D3, min7 }, { G2, dom7 }, { E3, min7 }, { F2, maj7 }, { D3, min7 }, { C3, maj7 } } },
        // A minor with sevenths: i iv v i VI iv V i.
        { "Minor Seventh", false, false, 0.82f, 0.75f, 0.0f, -25.5f, { { A2, min7 }, { D3, min7 }, { E3, min7 }, { A2, min7 }, { F2, maj7 }, { D3, min7 }, { E2, dom7 }, { A2, min7 } } },
        // A blues: I IV I V IV I V I.
        { "Dominant Seventh", false, false, 0.8f, 0.85f, 0.0f, -25.0f, { { A2, dom7 }, { D3, dom7 }, { A2, dom7 }, { E2, dom7 }, { D3, dom7 }, { A2, dom7 }, { E2, dom7 }, { A2, dom7 } } },
        { "Sus2", false, false, 0.85f, 0.8f, 0.0f, -27.0f, { { D3, sus2 }, { A2, sus2 }, { G2, sus2 }, { D3, sus2 }, { C3, sus2 }, { G2, sus2 }, { A2, sus2 }, { D3, sus2 } } },
        // Each suspension followed by its resolution.
        { "Sus4", false, false, 0.82f, 0.8f, 0.0f, -26.5f, { { C3, sus4 }, { C3, major }, { F2, sus4 }, { F2, major }, { G2, sus4 }, { G2, major }, { A2, sus4 }, { A2, minor } } },
        // Root, octave and fifth with a sub-octave: E G A C D E G A.
        { "Power Chord", false, false, 0.78f, 0.95f, 0.0f, -25.0f, { { E3, power }, { G3, power }, { A3, power }, { C3, power }, { D3, power }, { E3, power }, { G3, power }, { A3, power } }, {}, { 0.0, 0.0, -2.0, -3.0 } },
        // Stacked fifths moving up the scale.
        { "Open Fifths", false, false, 0.88f, 0.7f, 0.0f, -26.0f, { { C2, fifths }, { D2, fifths }, { E2, fifths }, { F2, fifths }, { G2, fifths }, { A2, fifths }, { Bb2, fifths }, { C3, fifths } } },
        { "Add9", false, false, 0.85f, 0.85f, 0.0f, -26.5f, { { C3, add9 }, { G2, add9 }, { A2, minAdd9 }, { F2, add9 }, { C3, add9 }, { E3, minAdd9 }, { F2, add9 }, { G2, add9 } } },
        // Ninths in C: I IV ii vi V iii IV I.
        { "Major Ninth", false, false, 0.84f, 0.82f, 0.0f, -25.0f, { { C3, maj9 }, { F2, maj9 }, { D3, min9 }, { A2, min9 }, { G2, dom9 }, { E3, min9 }, { F2, maj9 }, { C3, maj9 } } },
        // Sixths: I IV ii V i iv (minor sixths) back to I.
        { "Sixth Chord", false, false, 0.82f, 0.8f, 0.0f, -25.5f, { { C3, sixth }, { F2, sixth }, { D3, minSixth }, { G2, sixth }, { C3, minSixth }, { F2, minSixth }, { G2, sixth }, { C3, sixth } } },
        // Diminished sevenths a semitone apart, for passing and suspense.
        { "Diminished", false, false, 0.8f, 0.75f, 0.0f, -25.5f, { { B2, dim7 }, { C3, dim7 }, { Cs3, dim7 }, { D3, dim7 }, { B2, dim7 }, { Bb2, dim7 }, { A2, dim7 }, { B2, dim7 } } },
        // Augmented triads with their octaves, rising by semitones.
        { "Augmented", false, false, 0.8f, 0.8f, 0.0f, -26.0f, { { C3, augmented }, { Cs3, augmented }, { D3, augmented }, { Eb3, augmented }, { C3, augmented }, { B2, augmented }, { Bb2, augmented }, { C3, augmented } } },
        // Fourths stacked as in modal jazz, with a major third on top.
        { "Quartal", false, false, 0.84f, 0.85f, 0.0f, -25.5f, { { D3, quartal }, { Eb3, quartal }, { D3, quartal }, { C3, quartal }, { F2, quartal }, { G2, quartal }, { A2, quartal }, { D3, quartal } } },
        // Long, dark octave drones in eight keys. Classic: its whole-sample loops stretch the
        // octaves by a few cents, and the slow beating that gives is part of the sound.
        { "Drone Octaves", false, false, 0.95f, 0.6f, -3.0f, -43.0f, { { C3, octaves }, { D3, octaves }, { E3, octaves }, { F3, octaves }, { G3, octaves }, { A3, octaves }, { Bb3, octaves }, { B3, octaves } }, {}, { 0.0, 0.0, -3.0, -6.0 }, classicEngine },
        // Root, fifth and octave, each doubled a few cents apart so that the pairs beat slowly.
        { "Drone Fifths Detuned", false, false, 0.93f, 0.65f, -3.0f, -28.0f, { { C3, detunedFifths }, { D3, detunedFifths }, { F2, detunedFifths }, { G2, detunedFifths }, { A2, detunedFifths }, { C3, detunedFifths }, { Bb2, detunedFifths }, { E3, detunedFifths } }, { -6, 6, -5, 5, -4, 4 } },
        // All seven strings on one note, spread over 24 cents: a chorus on a single pitch.
        { "Unison Chorus", false, false, 0.85f, 0.8f, 0.0f, -29.5f, { { C3, unison }, { D3, unison }, { E3, unison }, { F3, unison }, { G3, unison }, { A3, unison }, { B3, unison }, { C4, unison } }, { -12, -8, -4, 0, 4, 8, 12 } },
        // Every note of the major scale at once: a shimmering cluster.
        { "Scale Cluster", false, false, 0.86f, 0.92f, 0.0f, -28.0f, { { C3, cluster }, { D3, cluster }, { E3, cluster }, { F3, cluster }, { G3, cluster }, { A3, cluster }, { B2, cluster }, { C3, cluster } } },
        // Square mode: odd harmonics only, hollow and reedy, in the Classic engine's colour.
        { "Square Hollow", false, true, 0.85f, 1.0f, 0.0f, -26.5f, { { C3, power }, { D3, power }, { E3, power }, { F3, power }, { G3, power }, { A3, power }, { Bb3, power }, { C3, power } }, {}, { 0.0, 0.0, -2.0, -3.0 }, classicEngine },
        // Seconds mode and the bridge. A drone whose strings sit on the root's partials, coupled
        // so that they ring in sympathy with what is sung or played on the root: a sitar's
        // sympathetic strings behind a vocal.
        { "Sympathetic Drone", false, false, 0.9f, 0.8f, 0.0f, -26.0f, { { C3, drone }, { D3, drone }, { E3, drone }, { F3, drone }, { G2, drone }, { A2, drone }, { Bb2, drone }, { C3, drone } }, {}, { 0.0, -3.0, -4.0, -6.0, -6.0 }, refinedEngine, "Equal", nullptr, true, 8.0f, 0.8f },
        // A long, even pad: every string rings twelve seconds whatever its pitch, lightly coupled.
        { "Even Pad", false, false, 0.9f, 0.7f, 0.0f, -28.5f, { { C3, maj9 }, { F2, maj9 }, { D3, min9 }, { A2, min9 }, { G2, dom9 }, { E3, min9 }, { F2, maj9 }, { C3, maj9 } }, {}, {}, refinedEngine, "Equal", nullptr, true, 12.0f, 0.2f },
        // Short and tight for drums: every string stops ringing after 0.6 s, high or low.
        { "Tuned Drum Decay", false, false, 0.9f, 0.9f, 0.0f, -17.0f, { { E2, power }, { G2, power }, { A2, power }, { C3, power }, { D3, power }, { E2, power }, { G2, power }, { A2, power } }, {}, { 0.0, 0.0, -2.0, -3.0 }, refinedEngine, "Equal", nullptr, true, 0.6f, 0.0f },
        // Octaves fully coupled: energy passes up and down the octaves and the chord blooms.
        { "Coupled Octaves", false, false, 0.9f, 0.75f, 0.0f, -25.0f, { { C3, octaves }, { D3, octaves }, { E3, octaves }, { F3, octaves }, { G3, octaves }, { A3, octaves }, { Bb3, octaves }, { B3, octaves } }, {}, { 0.0, 0.0, -3.0, -6.0 }, refinedEngine, "Equal", nullptr, true, 6.0f, 1.0f },
        // Stacked fifths that ring twenty seconds and swell as they share their partials.
        { "Blooming Fifths", false, false, 0.9f, 0.7f, -3.0f, -27.0f, { { C2, fifths }, { D2, fifths }, { E2, fifths }, { F2, fifths }, { G2, fifths }, { A2, fifths }, { Bb2, fifths }, { C3, fifths } }, {}, {}, refinedEngine, "Equal", nullptr, true, 20.0f, 0.6f },
        // The harmonic series on one root, bright and coupled: a bell-like shimmer.
        { "Harmonic Bells", false, false, 0.9f, 0.95f, 0.0f, -25.5f, { { C3, partials }, { D3, partials }, { E3, partials }, { F3, partials }, { G2, partials }, { A2, partials }, { Bb2, partials }, { C3, partials } }, {}, { 0.0, -2.0, -4.0, -5.0, -6.0, -7.0 }, refinedEngine, "Equal", nullptr, true, 4.0f, 0.5f },
        // Just intonation on each chord's root (NoteNumber is the tonic): every triad pure, 4:5:6.
        { "Just Major Pad", false, false, 0.9f, 0.7f, 0.0f, -29.5f, { { C3, major }, { F2, major }, { G2, major }, { A2, major }, { D3, major }, { Bb2, major }, { Eb3, major }, { C3, major } }, {}, {}, refinedEngine, "Just" },
        // Minor triads in just intonation (6:5 thirds over 3:2 fifths) on each root.
        { "Just Minor Pad", false, false, 0.9f, 0.7f, 0.0f, -29.5f, { { A2, minor }, { D3, minor }, { E2, minor }, { F2, minor }, { G2, minor }, { C3, minor }, { B2, minor }, { A2, minor } }, {}, {}, refinedEngine, "Just" },
        // The first seven partials of the root in Just: the thirds and fifths of the series pure,
        // the seventh partial (7:4, 969 cents) from the minor seventh 49 cents down.
        { "Harmonic Drone", false, false, 0.95f, 0.65f, -3.0f, -29.5f, { { C3, harmonics }, { D3, harmonics }, { F3, harmonics }, { G3, harmonics }, { A2, harmonics }, { Bb2, harmonics }, { Eb3, harmonics }, { C3, harmonics } }, { 0, 0, 0, 0, 0, 0, -49 }, { 0.0, -1.0, -2.0, -3.0, -4.0, -5.0, -6.0 }, refinedEngine, "Just" },
        // Nineteen equal steps to the octave (presets/Tunings), major and minor triads in it.
        { "Nineteen Tone Triads", false, false, 0.88f, 0.8f, 0.0f, -29.0f, { { C3, nineteenMajor }, { Eb3, nineteenMinor }, { G2, nineteenMajor }, { A2, nineteenMinor }, { D3, nineteenMajor }, { F2, nineteenMinor }, { C3, nineteenMinor }, { C3, nineteenMajor } }, {}, {}, refinedEngine, "Scala", "19-tone equal" },
        // MIDI mode: the held notes tune the strings. Slots 1 to 8 are major and minor triads for
        // when MIDI mode is switched off.
        { "MIDI Start", true, false, 0.85f, 0.8f, 0.0f, -16.0f, { { C3, major }, { F2, major }, { G2, major }, { A2, minor }, { D3, minor }, { E3, minor }, { Bb2, major }, { C3, major } } },
    };
}

// Pan positions per string: string 1 in the middle, the others alternating outwards.
constexpr double panOf[] { 0.0, -0.35, 0.35, -0.6, 0.6, -0.8, 0.8 };

/** One chord slot as the processor stores it: NoteNumber, then per string Enabled, Fine, Pan,
    IndividualGain and Pitch, with the types that storing a slot writes. */
juce::ValueTree makeSlot (int slotNumber, const Chord& chord, const Factory& preset)
{
    juce::ValueTree slot ("Chord" + juce::String (slotNumber));
    slot.setProperty (id::noteNumber, chord.root, nullptr);

    for (int n = 1; n <= id::numStrings; ++n)
    {
        const auto i = static_cast<size_t> (n - 1);
        const auto on = i < chord.pitches.size();

        slot.setProperty (id::forString (id::enabled, n), on, nullptr);
        slot.setProperty (id::forString (id::fine, n), on && i < preset.fine.size() ? preset.fine[i] : 0, nullptr);
        slot.setProperty (id::forString (id::pan, n), on ? panOf[i] : 0.0, nullptr);
        slot.setProperty (id::forString (id::individualGain, n), on && i < preset.gain.size() ? preset.gain[i] : 0.0, nullptr);
        slot.setProperty (id::forString (id::pitch, n), on ? chord.pitches[i] : 0, nullptr);
    }

    return slot;
}

void setParameter (OrlindelAudioProcessor& processor, const juce::String& parameterID, float value)
{
    auto* parameter = processor.apvts.getParameter (parameterID);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void writePreset (OrlindelAudioProcessor& processor, PresetManager& store, const Factory& preset)
{
    jassert (preset.slots.size() == 8);

    // The mode and the chord selection first: changing them recalls a slot, and what is shown
    // is set explicitly below.
    setParameter (processor, id::chord, 1.0f);
    setParameter (processor, id::midiMode, preset.midiMode ? 1.0f : 0.0f);
    setParameter (processor, id::on, 1.0f);
    setParameter (processor, id::squareMode, preset.squareMode ? 1.0f : 0.0f);
    setParameter (processor, id::feedback, preset.feedback);
    setParameter (processor, id::dryGain, preset.dryGain);
    setParameter (processor, id::wetGain, preset.wetGain);
    setParameter (processor, id::color, preset.color);
    setParameter (processor, id::delaySamples, 200.0f);

    auto* engine = processor.apvts.getParameter (id::engine);
    engine->setValueNotifyingHost (engine->getValueForText (preset.engine));

    auto* decayMode = processor.apvts.getParameter (id::decayMode);
    decayMode->setValueNotifyingHost (decayMode->getValueForText (preset.decayInSeconds ? "Seconds" : "Feedback"));
    setParameter (processor, id::decay, preset.decay);
    setParameter (processor, id::coupling, preset.coupling);
    setParameter (processor, id::limiter, 1.0f);

    auto* tuning = processor.apvts.getParameter ("Tuning");
    tuning->setValueNotifyingHost (tuning->getValueForText (preset.tuning));

    // The preset carries its scale's text; a preset without one carries none.
    processor.tuning.clear();

    if (preset.scale != nullptr)
    {
        const auto outcome = virelune::state::TuningFolder (store.getDirectory().getChildFile ("Tunings")).load (preset.scale);

        if (outcome.failure.isNotEmpty())
        {
            std::cerr << "make-factory-presets: " << preset.name << ": " << outcome.failure << "\n";
            std::exit (1);
        }

        processor.tuning.set (outcome.tuning);
    }

    juce::ValueTree slots ("ChordStates");

    for (int n = 1; n <= 8; ++n)
        slots.appendChild (makeSlot (n, preset.slots[static_cast<size_t> (n - 1)], preset), nullptr);

    slots.appendChild (makeSlot (9, Chord { C3, midiStrings }, preset), nullptr);

    // The parameters show slot 9 in MIDI mode and slot 1 otherwise.
    const auto shown = slots.getChildWithName (preset.midiMode ? "Chord9" : "Chord1");

    for (int i = 0; i < shown.getNumProperties(); ++i)
    {
        const auto property = shown.getPropertyName (i);
        setParameter (processor, property.toString(), static_cast<float> (static_cast<double> (shown[property])));
    }

    processor.chordStates.copyPropertiesAndChildrenFrom (slots, nullptr);
    store.savePreset (preset.name);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-factory-presets <folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    const auto presets = library();

    OrlindelAudioProcessor processor;
    PresetManager store (processor.apvts, processor.chordStates, folder);
    store.setTuningState (&processor.tuning);

    juce::StringArray names;

    for (const auto& preset : presets)
    {
        writePreset (processor, store, preset);
        names.add (preset.name);
    }

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
    {
        const auto ext = file.getFileExtension();

        if ((ext == "." + PresetManager::extension || ext == "." + PresetManager::chordExtension)
            && ! names.contains (file.getFileNameWithoutExtension()))
            (void) file.deleteFile();
    }

    for (const auto& name : names)
    {
        if (! folder.getChildFile (name + "." + PresetManager::extension).existsAsFile()
            || ! folder.getChildFile (name + "." + PresetManager::chordExtension).existsAsFile())
        {
            std::cerr << "make-factory-presets: could not write " << name << " into " << folder.getFullPathName() << "\n";
            return 1;
        }
    }

    std::cout << "wrote " << names.size() << " factory presets into " << folder.getFullPathName() << "\n";
    return 0;
}

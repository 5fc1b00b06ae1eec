// virelune-render: renders audio through the Virelune VST3, loaded the way a host loads it, with
// parameters set by identifier, a WAV input or a generated excitation, and MIDI from a file or a
// list of notes. Writes a WAV file. Run with --help for the options and exit codes.
#include "HostedPlugin.h"
#include "HostedPreset.h"
#include "Options.h"
#include "Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

namespace
{
using namespace render;

int fail (int code, const juce::String& message)
{
    std::cerr << "virelune-render: " << message << "\n";
    if (code == exitBadArguments)
        std::cerr << "(virelune-render --help lists the options)\n";
    return code;
}

/** The bundle to load: --plugin, else $VIRELUNE_VST3, else one built beside this executable,
    else the installed one. */
juce::File pluginBundle (const Options& o)
{
    if (o.plugin)
        return *o.plugin;

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_VST3", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);

    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    for (auto* config : { "Release", "RelWithDebInfo", "Debug", "MinSizeRel", "" })
    {
        const auto built = here.getChildFile ("Virelune_artefacts").getChildFile (config).getChildFile ("VST3/Virelune.vst3");
        if (built.isDirectory())
            return built;
    }

    return hosting::installedVst3();
}

/** The parameter settings in the order they are applied: MidiMode and Chord first (switching
    them recalls a stored chord, which replaces the per-string values), then those of --chord,
    then the others in command-line order. */
std::vector<Setting> orderedSettings (const Options& o)
{
    std::vector<Setting> first, chord, rest;

    if (! o.notes.empty() || o.midiFile)
        first.push_back ({ "MidiMode", 1.0f });

    for (const auto& s : o.settings)
        (s.id == "MidiMode" || s.id == "Chord" ? first : rest).push_back (s);

    if (! o.chord.empty())
    {
        for (int n = 1; n <= 7; ++n)
        {
            const auto number = juce::String (n);
            const bool plays = n <= static_cast<int> (o.chord.size());
            chord.push_back ({ "Enabled" + number, plays ? 1.0f : 0.0f });
            if (plays)
                chord.push_back ({ "Pitch" + number, static_cast<float> (o.chord[static_cast<size_t> (n - 1)]) });
        }
    }

    first.insert (first.end(), chord.begin(), chord.end());
    first.insert (first.end(), rest.begin(), rest.end());
    return first;
}

/** Sets each parameter by identifier, in its own units. A value outside the parameter's range is
    taken as the nearest one it allows, with a warning. False, with the reason, for an unknown
    identifier or a value the parameter does not take. */
bool applySettings (juce::AudioPluginInstance& instance, const std::vector<Setting>& settings, juce::String& error)
{
    for (const auto& s : settings)
    {
        auto* parameter = hosting::findParameter (instance, s.id);

        if (parameter == nullptr)
        {
            error = "unknown parameter '" + s.id + "' (identifiers are case-sensitive, e.g. Feedback, WetGain, Pitch3, Pan2)";
            return false;
        }

        // A choice (its texts are names, not numbers) is set by name or by index.
        const auto first = parameter->getText (0.0f, 64).trim();
        const bool isChoice = first.isNotEmpty() && ! first.containsAnyOf ("0123456789") && ! first.equalsIgnoreCase ("off");

        if (s.choice.isNotEmpty() || isChoice)
        {
            const int steps = std::max (2, parameter->getNumSteps());
            int index = -1;

            for (int i = 0; i < steps; ++i)
            {
                const auto normalised = static_cast<float> (i) / static_cast<float> (steps - 1);
                const auto text = parameter->getText (normalised, 64).trim();

                if (s.choice.isNotEmpty() ? text.equalsIgnoreCase (s.choice) : (static_cast<float> (i) == s.value))
                    index = i;
            }

            if (index < 0)
            {
                error = "parameter " + s.id + " does not take the value " + (s.choice.isNotEmpty() ? s.choice : juce::String (s.value));
                return false;
            }

            parameter->setValueNotifyingHost (static_cast<float> (index) / static_cast<float> (steps - 1));
            continue;
        }

        if (! hosting::setPlainValue (*parameter, s.value))
        {
            error = "parameter " + s.id + " does not take the value " + juce::String (s.value);
            return false;
        }

        // Switches show as "On" / "Off"; everything else as its number.
        const auto text = parameter->getText (parameter->getValue(), 64).trim();
        const auto taken = text.equalsIgnoreCase ("on") ? 1.0f : (text.equalsIgnoreCase ("off") ? 0.0f : text.getFloatValue());
        if (std::abs (taken - s.value) > 1.0e-3f * std::max (1.0f, std::abs (s.value)) && std::abs (taken - s.value) > 0.051f)
            std::cerr << "virelune-render: " << s.id << " = " << s.value << " is outside its range; set to " << taken << "\n";
    }

    return true;
}

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        error = "cannot read " + file.getFullPathName() + " as audio (WAV or AIFF)";
    else if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = file.getFullPathName() + " has " + juce::String (reader->numChannels) + " channels; the plug-in takes 1 or 2";
        reader.reset();
    }
    return reader;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String error;
    const auto parsed = parse (argc, argv, error);

    if (! parsed)
        return fail (exitBadArguments, error);

    const Options& o = *parsed;

    if (o.help)
    {
        std::cout << usage();
        return exitOk;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Input: a file, or the excitation generator.
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (o.input)
    {
        reader = openInput (*o.input, error);
        if (reader == nullptr)
            return fail (exitUnreadableInput, error);

        if (o.sampleRate && std::abs (*o.sampleRate - reader->sampleRate) > 0.5)
            return fail (exitBadArguments, o.input->getFileName() + " is at " + juce::String (reader->sampleRate) + " Hz; render it at that rate (drop --rate) or resample it first");
    }

    const double rate = o.sampleRate ? *o.sampleRate : (reader != nullptr ? reader->sampleRate : 48000.0);
    const int channels = o.channels ? *o.channels : (reader != nullptr ? static_cast<int> (reader->numChannels) : 2);

    // MIDI: held notes or a file, on the render's timeline.
    std::vector<TimedEvent> events;
    if (! o.notes.empty())
        events = heldNotes (o.notes);
    else if (o.midiFile && ! readMidiFile (*o.midiFile, rate, events, error))
        return fail (exitUnreadableInput, error);

    double seconds = 4.0;
    if (o.seconds)
        seconds = *o.seconds;
    else if (reader != nullptr)
        seconds = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
    else if (o.midiFile)
        seconds = (events.empty() ? 0.0 : static_cast<double> (events.back().sample) / rate) + 2.0;

    const auto total = std::max<std::int64_t> (1, static_cast<std::int64_t> (std::llround (seconds * rate)));

    // The plug-in, as a host loads it.
    const auto bundle = pluginBundle (o);
    auto loaded = hosting::load (bundle, hosting::Format::vst3, rate, o.blockSize);
    if (loaded.instance == nullptr)
        return fail (exitPluginFailed, loaded.error);

    auto& plugin = *loaded.instance;
    plugin.setNonRealtime (true);

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin.setBusesLayout (layout))
        return fail (exitPluginFailed, "the plug-in refused a " + set.getDescription() + " layout");
    plugin.enableAllBuses();

    // A preset comes first, through the plug-in's state (parameters and chord memory); the single
    // settings then change it.
    if (o.preset)
    {
        const auto presetFile = hosting::findPresetFile (*o.preset);

        if (! presetFile.existsAsFile())
            return fail (exitUnreadableInput, "no preset '" + *o.preset + "' (looked for " + presetFile.getFullPathName() + ")");

        if (! hosting::applyPreset (plugin, presetFile))
            return fail (exitUnreadableInput, "cannot read the preset " + presetFile.getFullPathName());
    }

    // MidiMode and Chord recall a stored chord. The plug-in takes parameter changes with the next
    // block and runs the recall on its message thread, so both get their turn before the other
    // settings, which then override single values of the recalled chord.
    const auto settings = orderedSettings (o);
    const auto recallEnd = std::find_if (settings.begin(), settings.end(),
                                         [] (const Setting& s) { return s.id != "MidiMode" && s.id != "Chord"; });

    if (! applySettings (plugin, { settings.begin(), recallEnd }, error))
        return fail (exitBadArguments, error);

    if (recallEnd != settings.begin())
    {
        plugin.prepareToPlay (rate, o.blockSize);
        juce::AudioBuffer<float> silence (channels, o.blockSize);
        juce::MidiBuffer noMidi;

        for (int round = 0; round < 2; ++round)
        {
            silence.clear();
            plugin.processBlock (silence, noMidi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }

        plugin.releaseResources();
    }

    if (! applySettings (plugin, { recallEnd, settings.end() }, error))
        return fail (exitBadArguments, error);

    // Output: written to a temporary file next to the target, moved into place when complete.
    if (! o.output.getParentDirectory().isDirectory())
        return fail (exitUnwritableOutput, "no such folder: " + o.output.getParentDirectory().getFullPathName());

    juce::TemporaryFile temporary (o.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return fail (exitUnwritableOutput, "cannot write " + o.output.getFullPathName());

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (channels), o.bits, {}, 0));
        if (writer == nullptr)
            return fail (exitUnwritableOutput, "cannot write a " + juce::String (o.bits) + "-bit WAV at " + juce::String (rate) + " Hz");
        stream.release(); // the writer owns it now
    }

    plugin.prepareToPlay (rate, o.blockSize);

    ExcitationGenerator excitation (o.excitation, o.levelDb,
                                    o.burstMs ? *o.burstMs / 1000.0 : ExcitationGenerator::defaultBurstSeconds (o.excitation),
                                    o.everySeconds, o.seed, rate);

    juce::AudioBuffer<float> block (std::max (channels, plugin.getTotalNumOutputChannels()), o.blockSize);
    juce::AudioBuffer<float> fileBlock (static_cast<int> (reader != nullptr ? reader->numChannels : 1), o.blockSize);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;
    float peak = 0.0f;
    const bool showProgress = ! o.quiet && seconds >= 10.0;
    int shownPercent = -1;

    for (std::int64_t done = 0; done < total;)
    {
        const int n = static_cast<int> (std::min<std::int64_t> (o.blockSize, total - done));
        block.clear();

        if (reader != nullptr)
        {
            fileBlock.clear();
            reader->read (&fileBlock, 0, n, done, true, true);
            for (int ch = 0; ch < channels; ++ch)
            {
                if (fileBlock.getNumChannels() == channels)
                    block.copyFrom (ch, 0, fileBlock, ch, 0, n);
                else if (fileBlock.getNumChannels() == 1)
                    block.copyFrom (ch, 0, fileBlock, 0, 0, n); // mono file into a stereo render
                else
                {
                    block.copyFrom (ch, 0, fileBlock.getReadPointer (0), n, 0.5f); // stereo file into a mono render
                    block.addFrom (ch, 0, fileBlock, 1, 0, n, 0.5f);
                }
            }
        }
        else
        {
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
            excitation.fill (view, done, n);
        }

        midi.clear();
        while (nextEvent < events.size() && events[nextEvent].sample < done + n)
        {
            const auto& e = events[nextEvent++];
            midi.addEvent (e.message, static_cast<int> (std::max<std::int64_t> (0, e.sample - done)));
        }

        juce::AudioBuffer<float> io (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        plugin.processBlock (io, midi);

        for (int ch = 0; ch < channels; ++ch)
            peak = std::max (peak, io.getMagnitude (ch, 0, n));

        if (! writer->writeFromAudioSampleBuffer (io, 0, n))
            return fail (exitUnwritableOutput, "writing " + o.output.getFullPathName() + " failed");

        done += n;

        if (showProgress)
        {
            const int percent = static_cast<int> (100 * done / total);
            if (percent / 5 != shownPercent / 5)
            {
                std::cerr << "\rvirelune-render: " << percent << "% of " << juce::String (seconds, 1) << " s" << std::flush;
                shownPercent = percent;
            }
        }
    }

    if (showProgress)
        std::cerr << "\n";

    plugin.releaseResources();
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (exitUnwritableOutput, "cannot write " + o.output.getFullPathName());

    const auto peakDb = juce::Decibels::gainToDecibels (peak, -200.0f);
    std::cout << "wrote " << o.output.getFullPathName() << " (" << juce::String (static_cast<double> (total) / rate, 2) << " s, "
              << rate << " Hz, " << channels << " ch, " << o.bits << (o.bits == 32 ? "-bit float" : "-bit")
              << ", peak " << juce::String (peakDb, 1) << " dBFS)\n";

    if (peak > 1.0f && o.bits != 32)
        std::cerr << "virelune-render: the output clips (peak above 0 dBFS); lower WetGain or DryGain, or use --bits 32\n";

    return exitOk;
}

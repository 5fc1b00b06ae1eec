// virelune-host: loads the plug-in through JUCE's VST3 (or LV2) hosting and prints what a host
// sees of it. Exits non-zero when the plug-in cannot be loaded.
#include "HostedPlugin.h"

#include <iostream>

namespace
{
void usage()
{
    std::cout << "usage: virelune-host [--lv2] [path/to/Virelune.vst3 | path/to/Virelune.lv2]\n"
                 "Loads the plug-in (default: ~/.vst3/Virelune.vst3) the way a host does and prints\n"
                 "its name, vendor, version, category, MIDI flags, buses, accepted layouts and parameters.\n";
}

// The disabled case comes first so that an unused bus does not show as a set of zero channels. A
// stereo set gives its description followed by "(2 ch)".
juce::String describe (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    return set.getDescription() + " (" + juce::String (set.size()) + " ch)";
}
} // namespace

int main (int argc, char** argv)
{
    // Hosting needs JUCE's message manager, so this comes before the plug-in is loaded. Being
    // declared first, it is also destroyed last, after the instance held by loaded.
    juce::ScopedJuceInitialiser_GUI juce;

    auto format = hosting::Format::vst3;
    // The default path doubles as the mark that no path was given, which the LV2 case below tests
    // for.
    juce::File bundle = hosting::installedVst3();
    bool verbose = false;

    // Options and paths may come in any order, and the last path given wins. A relative path is
    // resolved against the working directory, while an absolute one is taken as it is.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--help" || arg == "-h")
        {
            usage();
            return 0;
        }
        if (arg == "--lv2")
            format = hosting::Format::lv2;
        else if (arg == "--verbose" || arg == "-v")
            verbose = true;
        else if (arg.startsWith ("-"))
        {
            std::cerr << "virelune-host: unknown option " << arg << "\n";
            usage();
            return 2;
        }
        else
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }

    // The LV2 default is chosen only after the loop, because --lv2 may stand before or after a
    // path. A path that differs from the VST3 default is kept.
    if (format == hosting::Format::lv2 && bundle == hosting::installedVst3())
        bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2/Virelune.lv2");

    // The rate and block size are only what the load call asks for; no audio is processed in this
    // tool.
    auto loaded = hosting::load (bundle, format, 44100.0, 512);

    if (loaded.instance == nullptr)
    {
        std::cerr << "virelune-host: " << loaded.error << "\n";
        return 1;
    }

    // Both references point into loaded, which has to stay alive until the last line is printed.
    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;

    std::cout << "bundle:      " << bundle.getFullPathName() << "\n"
              << "format:      " << d.pluginFormatName << "\n"
              << "name:        " << plugin.getName() << "\n"
              << "vendor:      " << d.manufacturerName << "\n"
              << "version:     " << d.version << "\n"
              << "category:    " << d.category << "\n"
              << "instrument:  " << (d.isInstrument ? "yes" : "no") << "\n"
              << "MIDI in:     " << (plugin.acceptsMidi() ? "yes" : "no") << "\n"
              << "MIDI out:    " << (plugin.producesMidi() ? "yes" : "no") << "\n"
              << "editor:      " << (plugin.hasEditor() ? "yes" : "no") << "\n"
              << "tail:        " << plugin.getTailLengthSeconds() << " s\n"
              << "input bus:   " << describe (plugin.getChannelLayoutOfBus (true, 0)) << "\n"
              << "output bus:  " << describe (plugin.getChannelLayoutOfBus (false, 0)) << "\n";

    // One input and output pairing to ask the plug-in about, with the label to print for it.
    struct Candidate
    {
        const char* label;
        juce::AudioChannelSet in, out;
    };

    const Candidate candidates[] = {
        { "mono -> mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
        { "stereo -> stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { "mono -> stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { "stereo -> mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
    };

    std::cout << "layouts:    ";
    // The check only asks whether a layout would be accepted and leaves the current one in place.
    // Each candidate has exactly one input and one output bus, so a plug-in with another number of
    // buses answers "no" to all four.
    for (const auto& c : candidates)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        std::cout << " [" << c.label << ": " << (plugin.checkBusesLayoutSupported (layout) ? "yes" : "no") << "]";
    }
    std::cout << "\n";

    const auto& parameters = plugin.getParameters();
    std::cout << "parameters:  " << parameters.size() << "\n";

    // getDefaultValue returns the normalised value from 0 to 1, so getText turns it into the text
    // a host would show. The padding lines up the index and name columns, and 64 and 32 cap the
    // text lengths.
    if (verbose)
        for (auto* p : parameters)
            std::cout << "  " << juce::String (p->getParameterIndex()).paddedLeft (' ', 2) << "  "
                      << p->getName (64).paddedRight (' ', 18) << " default " << p->getText (p->getDefaultValue(), 32) << "\n";

    return 0;
}

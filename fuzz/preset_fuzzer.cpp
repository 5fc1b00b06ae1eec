// libFuzzer target for loading a preset. The input is split at its first zero byte: the part
// before becomes NAME.preset, the part after NAME.chords (no zero byte: no chord file). Each run
// loads the pair into one long-lived processor, then checks that every parameter is finite and in
// its range, that the chord memory is still a tree of its own type, and that saving and loading
// again gives the same parameters.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
struct Rig
{
    Rig()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("virelune-preset-fuzzer-" + juce::String (static_cast<int> (getpid()))))
    {
        (void) folder.deleteRecursively();
        (void) folder.createDirectory();
        store = processor.createPresetManager (folder);
    }

    ~Rig()
    {
        store.reset();
        (void) folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder;
    OrlindelAudioProcessor processor;
    std::unique_ptr<PresetManager> store;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

std::vector<float> parameterValues (OrlindelAudioProcessor& processor)
{
    std::vector<float> values;

    for (const auto& parameterID : virelune::params::id::all())
    {
        if (parameterID == virelune::params::id::delaySamples)
            continue;

        const auto value = processor.apvts.getRawParameterValue (parameterID)->load();
        const auto& range = processor.apvts.getParameter (parameterID)->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
        {
            std::fprintf (stderr, "%s holds %g, outside %g..%g\n", parameterID.toRawUTF8(), static_cast<double> (value),
                          static_cast<double> (range.start), static_cast<double> (range.end));
            std::abort();
        }

        values.push_back (value);
    }

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& r = rig();
    const auto* split = static_cast<const uint8_t*> (std::memchr (data, 0, size));
    const auto presetSize = split != nullptr ? static_cast<size_t> (split - data) : size;

    (void) r.folder.getChildFile ("Fuzz.preset").replaceWithData (data, presetSize);

    if (split != nullptr)
        (void) r.folder.getChildFile ("Fuzz.chords").replaceWithData (split + 1, size - presetSize - 1);
    else
        (void) r.folder.getChildFile ("Fuzz.chords").deleteFile();

    r.store->loadPreset ("Fuzz");

    const auto loaded = parameterValues (r.processor);

    if (! r.processor.chordStates.hasType ("ChordStates"))
        std::abort();

    r.store->savePreset ("Again");
    r.store->loadPreset ("Again");

    const auto again = parameterValues (r.processor);

    if (again != loaded)
    {
        const auto ids = virelune::params::id::all();

        for (size_t i = 0, k = 0; i < static_cast<size_t> (ids.size()); ++i)
            if (ids[static_cast<int> (i)] != virelune::params::id::delaySamples)
            {
                if (again[k] != loaded[k])
                    std::fprintf (stderr, "saving and loading again changed %s: %g -> %g\n",
                                  ids[static_cast<int> (i)].toRawUTF8(), static_cast<double> (loaded[k]), static_cast<double> (again[k]));
                ++k;
            }

        std::abort();
    }

    return 0;
}

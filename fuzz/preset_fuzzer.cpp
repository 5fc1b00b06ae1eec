// libFuzzer target for loading a preset. The input is split at its first two zero bytes: the part
// before the first becomes NAME.preset, the next NAME.chords (no zero byte: no chord file), and
// what follows the second the journal of an interrupted save, beside two temporary files it may
// name. Each run loads the pair into one long-lived processor, then checks that every parameter
// is finite and in its range, that the chord memory is still a tree of its own type, that nothing
// of the interrupted save is left and nothing appeared outside the preset folder, and that saving
// and loading again gives the same parameters.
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
        : root (temporaryRoot().getChildFile ("virelune-preset-fuzzer-" + juce::String (static_cast<int> (getpid())))),
          folder (root.getChildFile ("Presets"))
    {
        (void) root.deleteRecursively();
        (void) folder.createDirectory();
        store = processor.createPresetManager (folder);
    }

    ~Rig()
    {
        store.reset();
        (void) root.deleteRecursively();
    }

    // A save syncs every file it writes; in memory that costs nothing.
    static juce::File temporaryRoot()
    {
        const juce::File shm ("/dev/shm");
        return shm.isDirectory() && shm.hasWriteAccess() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File root, folder;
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
    const auto* end = data + size;
    const auto* split = static_cast<const uint8_t*> (std::memchr (data, 0, size));
    const auto* presetEnd = split != nullptr ? split : end;
    const auto* chordsEnd = split != nullptr ? static_cast<const uint8_t*> (std::memchr (split + 1, 0, static_cast<size_t> (end - split - 1))) : nullptr;

    (void) r.folder.getChildFile ("Fuzz.preset").replaceWithData (data, static_cast<size_t> (presetEnd - data));

    if (split != nullptr)
        (void) r.folder.getChildFile ("Fuzz.chords").replaceWithData (split + 1, static_cast<size_t> ((chordsEnd != nullptr ? chordsEnd : end) - split - 1));
    else
        (void) r.folder.getChildFile ("Fuzz.chords").deleteFile();

    if (chordsEnd != nullptr)
    {
        (void) r.folder.getChildFile (PresetManager::journalFileName).replaceWithData (chordsEnd + 1, static_cast<size_t> (end - chordsEnd - 1));
        (void) r.folder.getChildFile (".virelune-00000000000000aa.tmp").replaceWithText ("<Parameters/>");
        (void) r.folder.getChildFile (".virelune-00000000000000cc.tmp").replaceWithText ("<ChordStates/>");
    }

    (void) r.store->loadPreset ("Fuzz");

    const auto loaded = parameterValues (r.processor);

    if (! r.processor.chordStates.hasType ("ChordStates"))
        std::abort();

    // Whatever the journal said: it and the temporary files are gone, and only the preset folder
    // holds files.
    for (const auto& entry : juce::RangedDirectoryIterator (r.root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if ((file.getFileName().startsWith (".virelune-") && file.getFileName().endsWith (".tmp")) || (file.getParentDirectory() != r.folder && file != r.folder))
        {
            std::fprintf (stderr, "left after the load: %s\n", file.getFullPathName().toRawUTF8());
            std::abort();
        }
    }

    if (r.store->savePreset ("Again").failed() || r.store->loadPreset ("Again").failed())
        std::abort();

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

#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace presettest
{
/** A fresh folder under the system's temporary folder, removed with everything in it. Its name
    is random: CTest runs the tests in parallel processes. */
struct TempFolder
{
    TempFolder()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("virelune-presets-" + juce::String::toHexString (juce::Random().nextInt64())))
    {
        (void) root.createDirectory();
    }

    ~TempFolder() { (void) root.deleteRecursively(); }

    const juce::File root;
    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** A processor whose preset store works on `folder`, a folder inside a temporary root, so that
    anything written beside the preset folder can be seen. */
struct PresetRig
{
    explicit PresetRig (const juce::String& folderName = "Presets")
        : folder (temp.root.getChildFile (folderName))
    {
        processor.presetManager = processor.createPresetManager (folder);
    }

    PresetManager& store() { return *processor.presetManager; }

    void set (const juce::String& parameterID, float value)
    {
        auto* parameter = processor.apvts.getParameter (parameterID);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float get (const juce::String& parameterID) const
    {
        return processor.apvts.getRawParameterValue (parameterID)->load();
    }

    juce::String current() const { return processor.apvts.state["presetName"].toString(); }

    // Built by hand: File::getChildFile would read a leading "~" or "../" in the name as a path.
    juce::File presetFile (const juce::String& name) const { return juce::File (folder.getFullPathName() + "/" + name + ".preset"); }
    juce::File chordFile (const juce::String& name) const { return juce::File (folder.getFullPathName() + "/" + name + ".chords"); }

    /** Saves a preset that is recognisable by its Feedback value. */
    void savePresetWithFeedback (const juce::String& name, float feedback)
    {
        set ("Feedback", feedback);
        store().savePreset (name);
    }

    TempFolder temp;
    const juce::File folder;
    OrlindelAudioProcessor processor;
};

/** Every file and folder under `root`, with the size of each file (-1 for folders), by path. */
inline std::map<juce::String, juce::int64> snapshot (const juce::File& root)
{
    std::map<juce::String, juce::int64> entries;

    // Hidden files included: a temporary file left behind by a save would be one.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        entries[file.getFullPathName()] = entry.isDirectory() ? -1 : file.getSize();
    }

    return entries;
}

/** The raw value of every parameter, by identifier. */
inline std::map<juce::String, float> parameterValues (OrlindelAudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (const auto& parameterID : virelune::params::id::all())
        values[parameterID] = processor.apvts.getRawParameterValue (parameterID)->load();

    return values;
}

/** Writes `text` to `file` byte for byte. */
inline void writeText (const juce::File& file, const juce::String& text)
{
    (void) file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace presettest

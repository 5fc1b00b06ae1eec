#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Preset files (NAME.preset + NAME.chords) applied to a hosted instance of the plug-in from the
    outside, the way a host restores a project: through the instance's state. Used by the renderer
    and the hosted tests. */
namespace hosting
{
/** The plug-in's product folder: $XDG_DATA_HOME/Zelvane Audio/Virelune (XDG_DATA_HOME defaults to
    ~/.local/share), where the plug-in's preset store reads. */
juce::File productFolder();

/** The parameter file for a preset given on a command line: a path to an existing file (with or
    without the ".preset" extension), else the preset of that name in the product folder. Returns
    a file that does not exist when there is none. */
juce::File findPresetFile (const juce::String& nameOrPath);

/** The plug-in's own state block for a preset pair, as its state save would write it right after
    loading that preset: the parameter file's root with the chord file's chord memory appended.
    False when the parameter file cannot be read; a missing chord file leaves the memory out. */
bool makeStateBlock (const juce::File& presetFile, juce::MemoryBlock& block);

/** Applies the preset to the instance. A VST3 instance takes the whole preset (parameters and
    chord memory) through its state: the plug-in's block goes into the component state that the
    VST3 host keeps, beside the wrapper's own data. Other formats get the parameters one by one
    (the mode and chord selection first, so that their chord recall happens before the per-string
    values are set). False when the preset cannot be read. */
bool applyPreset (juce::AudioPluginInstance& instance, const juce::File& presetFile);
} // namespace hosting

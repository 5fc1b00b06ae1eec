#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loading the built plug-in the way a host does: through JUCE's VST3 (or LV2) hosting, across
    the binary boundary. Used by our command-line tools and by the hosted tests. */
namespace hosting
{
enum class Format
{
    vst3,
    lv2
};

struct LoadResult
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

/** The format manager with the VST3 and LV2 formats. */
juce::AudioPluginFormatManager& formatManager();

/** Loads the first plug-in found in the bundle at `bundle` (a .vst3 bundle, or an LV2 bundle that
    is installed under ~/.lv2 for LV2), created for the given rate and block size. The caller
    prepares it (prepareToPlay) before processing. */
LoadResult load (const juce::File& bundle, Format format, double sampleRate, int blockSize);

/** The built VST3 bundle: $VIRELUNE_VST3 when set, else the fallback given (usually a path that
    the build system compiled into the caller). */
juce::File builtVst3 (const juce::String& fallback);

/** The default installed VST3 bundle, ~/.vst3/Virelune.vst3. */
juce::File installedVst3();

/** Finds a parameter of a hosted instance by its identifier (VST3 hosting reports parameter
    identifiers as hashed numbers, so this matches by name, which equals the identifier for every
    parameter but the pan ones, "Pan 1" for Pan1). Returns null when there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterID);

/** The parameter's value in its own units (e.g. decibels), parsed from the plug-in's own text. */
float plainValue (juce::AudioProcessorParameter& parameter);

/** Sets a parameter to a value in its own units, through the plug-in's text-to-value conversion,
    so that the host only ever sees normalised values. Returns false for a text it does not take. */
bool setPlainValue (juce::AudioProcessorParameter& parameter, float value);
} // namespace hosting

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Presets as pairs of XML files in the product folder: NAME.preset holds the parameter tree,
    NAME.chords the chord memory. */
class PresetManager : public juce::ValueTree::Listener
{
public:
    static const juce::File defaultDirectory;
    static const juce::String extension;
    static const juce::String chordExtension;
    static const juce::String presetNameProperty;

    PresetManager (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& chordStates);
    ~PresetManager() override;

    juce::StringArray getAllPresets() const;
    void loadPreset (const juce::String& name);
    void savePreset (const juce::String& name);
    void deletePreset (const juce::String& name);
    void loadNextPreset();
    void loadPreviousPreset();

    void valueTreeRedirected (juce::ValueTree& tree) override;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::ValueTree& chordStates;
    juce::Value currentPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

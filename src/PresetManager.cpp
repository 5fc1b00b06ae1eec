#include "PresetManager.h"

#include "ProductFolder.h"

const juce::File PresetManager::defaultDirectory = getProductFolder();
const juce::String PresetManager::extension = "preset";
const juce::String PresetManager::chordExtension = "chords";
const juce::String PresetManager::presetNameProperty = "presetName";

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn)
    : valueTreeState (apvtsIn), chordStates (chordStatesIn)
{
    if (! defaultDirectory.exists())
        (void) defaultDirectory.createDirectory();

    valueTreeState.state.addListener (this);
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));
}

PresetManager::~PresetManager()
{
    valueTreeState.state.removeListener (this);
}

juce::StringArray PresetManager::getAllPresets() const { return {}; }
void PresetManager::loadPreset (const juce::String&) {}
void PresetManager::savePreset (const juce::String&) {}
void PresetManager::deletePreset (const juce::String&) {}
void PresetManager::loadNextPreset() {}
void PresetManager::loadPreviousPreset() {}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    currentPreset.referTo (tree.getPropertyAsValue (presetNameProperty, nullptr));
}

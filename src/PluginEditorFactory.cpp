#include "PluginEditorFactory.h"

#include "PluginProcessor.h"

juce::AudioProcessorEditor* createPluginEditor (OrlindelAudioProcessor& processor)
{
    // Until the web editor is in place, hosts get JUCE's generic editor.
    return new juce::GenericAudioProcessorEditor (processor);
}

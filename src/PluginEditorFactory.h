#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OrlindelAudioProcessor;

/** Builds the processor's editor. */
juce::AudioProcessorEditor* createPluginEditor (OrlindelAudioProcessor& processor);

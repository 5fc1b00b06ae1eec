#pragma once

#include "state/SafeXmlReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Presets as pairs of XML files in one folder: NAME.preset holds the parameter tree (all
    parameter values with the "presetName" and "version" properties), NAME.chords the chord
    memory. The current preset's name lives in the parameter tree's "presetName" property, so it
    travels with the host state and with every saved preset.

    No operation reports success or failure. A name is used only when it is a plain file name (not
    empty, no path separator), and every file the store touches lies directly in its folder.
    Runs on the message thread. Given a lock (the processor's state lock), every operation holds it
    while it reads or replaces the parameters and the chord memory; files are written after it has
    been let go. */
class PresetManager : public juce::ValueTree::Listener
{
public:
    /** The product folder (see ProductFolder.h); the processor's store uses it. */
    static const juce::File defaultDirectory;
    static const juce::String extension;
    static const juce::String chordExtension;
    static const juce::String presetNameProperty;

    /** A store on defaultDirectory. */
    PresetManager (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& chordStates);

    /** A store on another folder (tests, the factory-preset generator). The folder is created
        when it is missing. */
    PresetManager (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& chordStates, const juce::File& presetFolder);

    /** A store on another folder whose operations hold `stateLock` (see the class comment). */
    PresetManager (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& chordStates, const juce::File& presetFolder,
                   juce::CriticalSection& stateLock);

    ~PresetManager() override;

    /** The names of all presets, in directory order: one per NAME.preset file in the folder. */
    juce::StringArray getAllPresets() const;

    /** Loads NAME.preset into the parameters and NAME.chords (when readable) into the chord
        memory, and makes NAME current. Nothing changes when NAME.preset cannot be read. */
    void loadPreset (const juce::String& name);

    /** Makes NAME current and writes both files, each replaced atomically. */
    void savePreset (const juce::String& name);

    /** Deletes both files when both exist, then clears the current name. */
    void deletePreset (const juce::String& name);

    /** Loads the preset after (before) the current one in the listing, wrapping round. */
    void loadNextPreset();
    void loadPreviousPreset();

    /** The folder this store reads and writes. */
    const juce::File& getDirectory() const noexcept { return directory; }

    /** Re-binds the current name to the new parameter tree. */
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Files larger than this are not read: a preset pair is a few kilobytes. */
    static constexpr juce::int64 maxFileSize = static_cast<juce::int64> (virelune::state::SafeXmlReader::Limits::maxBytes);

private:
    bool tryLoadPreset (const juce::String& name);
    void stepThroughPresets (int direction);
    juce::File fileFor (const juce::String& name, const juce::String& fileExtension) const;

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::ValueTree& chordStates;
    juce::Value currentPreset;
    const juce::File directory;
    juce::CriticalSection ownLock; // when no lock is given: nothing else touches this store's state
    juce::CriticalSection& lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

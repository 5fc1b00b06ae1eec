#pragma once

#include "state/SafeXmlReader.h"
#include "state/TuningState.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Presets as pairs of XML files in one folder: NAME.preset holds the parameter tree (all
    parameter values with the "presetName" and "version" properties), NAME.chords the chord
    memory. The current preset's name lives in the parameter tree's "presetName" property, so it
    travels with the host state and with every saved preset.

    Names (isStorableName): used exactly as given, never trimmed or cut. A name is refused when it
    is empty, holds a path separator, a comma (the page receives the list as one comma-separated
    text), a control character or text that is not UTF-8, or when NAME.preset would be longer than
    the folder's longest file name (255 bytes on Linux: 248 bytes of UTF-8 for the name). Files
    whose names break these rules are not listed.

    Files: only regular files directly in the folder are read or listed; a symbolic link (to
    anywhere), a folder, a pipe or a device under a preset's name is not. Files are opened without
    following a link and without blocking, and checked after opening.

    Saving writes both new files under temporary names and syncs them, then records the pending
    replacement in a journal file before renaming them into place. An interrupted save is finished
    or undone at the next listing, load, save or delete (by this or any other instance), so a pair
    is always either the old one or the new one. Stale temporary files (".virelune-*.tmp") are
    removed at the same moments. Operations on one folder are serialised between processes by an
    advisory lock on the folder. A save keeps each replaced file's permissions.

    Every operation that can fail returns a juce::Result whose message says why in plain words.
    A failed operation leaves the files and the current name as they were.

    Runs on the message thread. Given a lock (the processor's state lock), every operation holds it
    while it reads or replaces the parameters and the chord memory; files are read and written
    while it is not held. */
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

    /** The names of all presets, in directory order: one per NAME.preset regular file in the folder
        whose name is storable. Finishes or removes what an interrupted save left behind. */
    juce::StringArray getAllPresets() const;

    /** Loads NAME.preset into the parameters and NAME.chords (when readable) into the chord
        memory, and makes NAME current. Nothing changes when NAME.preset cannot be read. */
    juce::Result loadPreset (const juce::String& name);

    /** Writes both files, replacing the old pair as one, and then makes NAME current. */
    juce::Result savePreset (const juce::String& name);

    /** Deletes both files when both exist, then clears the current name. */
    juce::Result deletePreset (const juce::String& name);

    /** Loads the preset after (before) the current one in the listing, wrapping round; presets
        that cannot be read are passed over. */
    juce::Result loadNextPreset();
    juce::Result loadPreviousPreset();

    /** Writes every factory preset back as it was shipped (the copies compiled into the plug-in),
        each pair replaced as one; the user's other presets and the current name stay. */
    juce::Result restoreFactoryPresets();

    /** Presets then carry this loaded Scala scale (its "Scala" element in NAME.preset): saved
        when one is loaded, loaded when the file has one (a preset without one leaves the loaded
        scale as it is). Older builds skip the element. */
    void setTuningState (virelune::state::TuningState* state) noexcept { tuning = state; }

    /** The folder this store reads and writes. */
    const juce::File& getDirectory() const noexcept { return directory; }

    /** Why `name` cannot name a preset file, or an empty text when it can. */
    static juce::String whyNotStorable (const juce::String& name);
    static bool isStorableName (const juce::String& name) { return whyNotStorable (name).isEmpty(); }

    /** Re-binds the current name to the new parameter tree. */
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Files larger than this are not read: a preset pair is a few kilobytes. */
    static constexpr juce::int64 maxFileSize = static_cast<juce::int64> (virelune::state::SafeXmlReader::Limits::maxBytes);

    /** The journal of a save in progress (".virelune-journal.tmp"). Like every temporary file of
        the store (".virelune-*.tmp"), it is taken up and removed at the next operation after a
        crash. */
    static const juce::String journalFileName;

private:
    juce::Result tryLoadPreset (const juce::String& name);
    juce::Result stepThroughPresets (int direction);

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::ValueTree& chordStates;
    juce::Value currentPreset;
    const juce::File directory;
    juce::CriticalSection ownLock; // when no lock is given: nothing else touches this store's state
    juce::CriticalSection& lock;
    virelune::state::TuningState* tuning = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

/** The page's preset commands (the native functions "getAllPresets", "savePreset", "loadPreset",
    "loadPreviousPreset", "loadNextPreset", "deletePreset" and "restoreFactoryPresets"): runs
    `function` with the page's arguments on `store` and gives the answer the page receives:
    "<function> done" (the list for "getAllPresets"), or "<function> failed: <reason>". A name
    argument that is missing or is not text is refused. */
juce::var runPresetCommand (PresetManager& store, const juce::String& function, const juce::Array<juce::var>& arguments);

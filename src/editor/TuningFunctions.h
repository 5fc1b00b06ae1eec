#pragma once

#include "state/TuningFolder.h"
#include "state/TuningState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The page's tuning functions (importScala, getTunings, loadTuning, getTuningInfo) and the
    payload of the "tuningChanged" event, apart from the editor that registers them. Message
    thread. */
namespace virelune::editor::TuningFunctions
{
using state::TuningFolder;
using state::TuningState;

/** The names in the Tunings folder, as an array. */
juce::var tuningNames (const TuningFolder& folder);

/** Loads NAME from the folder into the state: "loadTuning done" or "loadTuning failed: <reason>";
    on a failure the loaded scale stays as it was. */
juce::String loadTuning (const TuningFolder& folder, TuningState& state, const juce::String& name);

/** {name, description, noteCount} of the loaded scale ("" and 0 when none): the answer of
    getTuningInfo and the payload of tuningChanged. */
juce::var tuningInfo (const TuningState& state);

/** What importScala does with the files chosen: one .scl and at most one .kbm. Imports them into
    the folder and loads them: "importScala done", "importScala cancelled" (nothing chosen) or
    "importScala failed: <reason>", and then nothing changes. */
juce::String importChosen (const TuningFolder& folder, TuningState& state, const juce::Array<juce::File>& chosen);

/** Opens the system's file chooser (a .scl and optionally its .kbm, both picked at once) and
    answers with importChosen's text. The chooser is kept in `holder` while it is open; a
    second call while one is open answers a failure. */
void importScala (const TuningFolder& folder, TuningState& state, std::unique_ptr<juce::FileChooser>& holder,
                  std::function<void (juce::String)> answer);
} // namespace virelune::editor::TuningFunctions

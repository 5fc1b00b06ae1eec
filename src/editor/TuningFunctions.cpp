/*
 * Answers the page's tuning requests with values or short status texts. Loading and importing
 * share one path: the folder returns an outcome, a non-empty failure text ends the call before the
 * state is touched, and otherwise the tuning is moved into the state. The file chooser runs
 * asynchronously, so importScala returns while it is open, and the callback later hands the picked
 * files to importChosen and its text to the answer.
 */
#include "editor/TuningFunctions.h"

namespace virelune::editor::TuningFunctions
{
juce::var tuningNames (const TuningFolder& folder)
{
    juce::Array<juce::var> names;

    for (const auto& name : folder.list())
        names.add (name);

    return names;
}

juce::String loadTuning (const TuningFolder& folder, TuningState& state, const juce::String& name)
{
    auto outcome = folder.load (name);

    if (outcome.failure.isNotEmpty())
        return "loadTuning failed: " + outcome.failure;

    state.set (std::move (outcome.tuning));
    return "loadTuning done";
}

juce::var tuningInfo (const TuningState& state)
{
    const auto info = state.info();
    // The var returned below holds a counted reference, so the object is freed with its last
    // holder.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", info.name);
    object->setProperty ("description", info.description);
    object->setProperty ("noteCount", info.noteCount);
    return juce::var (object);
}

juce::String importChosen (const TuningFolder& folder, TuningState& state, const juce::Array<juce::File>& chosen)
{
    if (chosen.isEmpty())
        return "importScala cancelled";

    juce::File scale;
    juce::File mapping;

    for (const auto& file : chosen)
    {
        // Everything but a .kbm lands in the scale slot, so an .scl picked with a .txt is refused
        // just like two .scl files.
        auto& slot = file.hasFileExtension (".kbm") ? mapping : scale;

        if (slot != juce::File())
            return "importScala failed: choose one .scl file and at most one .kbm file";

        slot = file;
    }

    // Catches a lone .kbm, which leaves scale empty, and a single file of another type.
    if (scale == juce::File() || ! scale.hasFileExtension (".scl"))
        return "importScala failed: no .scl file was chosen";

    auto outcome = folder.import (scale, mapping);

    if (outcome.failure.isNotEmpty())
        return "importScala failed: " + outcome.failure;

    state.set (std::move (outcome.tuning));
    return "importScala done";
}

void importScala (const TuningFolder& folder, TuningState& state, std::unique_ptr<juce::FileChooser>& holder,
                  std::function<void (juce::String)> answer)
{
    if (holder != nullptr)
    {
        answer ("importScala failed: a file chooser is already open");
        return;
    }

    holder = std::make_unique<juce::FileChooser> ("Import a Scala scale (.scl) and, if it has one, its keyboard mapping (.kbm)",
                                                  juce::File(), "*.scl;*.kbm");
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
        | juce::FileBrowserComponent::canSelectMultipleItems;

    // The folder and the state outlive the chooser: both belong to the processor, the chooser to
    // the editor, which the processor outlives.
    holder->launchAsync (flags, [&folder, &state, &holder, answer = std::move (answer)] (const juce::FileChooser& chooser) {
        const auto text = importChosen (folder, state, chooser.getResults());
        answer (text);
        // Comes last because it destroys the chooser; until then holder also refuses an
        // importScala call made from inside answer.
        holder.reset();
    });
}
} // namespace virelune::editor::TuningFunctions

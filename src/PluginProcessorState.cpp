// The processor's chord memory reactions and host state block, delegated to ChordMemory (the
// slots, the reactions and the lock), HostStateCodec (the block's bytes and trees) and
// ParameterTree (a read tree into parameter values).
//
// Threads: see ChordMemory.h. Every read or write of chordStates, currentChord and editorSize
// below holds the state lock. The open editor stores its size on every layout and follows a
// restored one itself (editorSizeRestored), so the state calls never look at the editor.
#include "PluginProcessor.h"

#include "state/EditorSizeLimits.h"
#include "state/HostStateCodec.h"
#include "state/ParameterTree.h"

namespace
{
namespace id = virelune::params::id;

const juce::Identifier editorWidthProperty ("editorWidth");
const juce::Identifier editorHeightProperty ("editorHeight");

// The parameter state's own names for a parameter's child tree and its properties.
const juce::Identifier paramIdProperty ("id");
const juce::Identifier paramValueProperty ("value");
} // namespace

//==============================================================================
void OrlindelAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    chordMemory.parameterChanged (parameterID, newValue);
}

juce::Point<int> OrlindelAudioProcessor::getEditorSize (juce::Point<int> whenNotStored) const
{
    const juce::ScopedLock sl (getStateLock());

    return { editorSize.hasProperty (editorWidthProperty) ? virelune::state::EditorSizeLimits::clampWidth (static_cast<int> (editorSize[editorWidthProperty]))
                                                          : whenNotStored.x,
             editorSize.hasProperty (editorHeightProperty) ? virelune::state::EditorSizeLimits::clampHeight (static_cast<int> (editorSize[editorHeightProperty]))
                                                           : whenNotStored.y };
}

void OrlindelAudioProcessor::setEditorSize (int width, int height)
{
    const juce::ScopedLock sl (getStateLock());
    editorSize.setProperty (editorWidthProperty, width, nullptr);
    editorSize.setProperty (editorHeightProperty, height, nullptr);
}

//==============================================================================
void OrlindelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (getStateLock());

    auto state = apvts.copyState();

    // The block holds the chord memory as the reactions left it; a Chord or MidiMode change that
    // no reaction has run for yet is not part of it.
    for (auto child : state)
    {
        const auto paramID = child.getProperty (paramIdProperty).toString();

        if (paramID != id::chord && paramID != id::midiMode)
            continue;

        const auto followed = chordMemory.followedValue (paramID);

        if (static_cast<float> (child.getProperty (paramValueProperty)) != followed)
            child.setProperty (paramValueProperty, followed, nullptr);
    }

    virelune::state::HostStateCodec::write (state, editorSize, chordStates, tuning.toTree(), destData);
}

void OrlindelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto contents = virelune::state::HostStateCodec::read (data, sizeInBytes, apvts);

    if (! contents.has_value())
        return;

    const auto& parameters = contents->parameters;
    const auto restoredChord = virelune::state::ChordMemory::chordNumberOf (virelune::state::ParameterTree::valueOf (parameters, *apvts.getParameter (id::chord)));
    const auto restoredMidiMode = virelune::state::ParameterTree::valueOf (parameters, *apvts.getParameter (id::midiMode)) == 1.0f;

    // The block's scale replaces the loaded one; a block without one (older builds, or none was
    // loaded) leaves none, and a scale whose text is refused leaves the loaded one as it is.
    if (contents->scala.isValid())
        (void) tuning.restore (contents->scala);
    else
        tuning.clear();

    {
        const juce::ScopedLock sl (getStateLock());

        chordMemory.restore ([this, &parameters] { virelune::state::ParameterTree::apply (apvts, parameters); },
                             restoredChord, restoredMidiMode, contents->chordStates);

        if (contents->editorSize.isValid())
            editorSize = contents->editorSize;
    }

    if (! contents->editorSize.isValid())
        return;

    // Outside the state lock: the open editor takes the size at once on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        editorSizeRestored.sendSynchronousChangeMessage();
    else
        editorSizeRestored.sendChangeMessage();
}

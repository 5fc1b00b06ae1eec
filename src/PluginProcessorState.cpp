// The chord memory's reactions to Chord and MidiMode, and the host state block.
//
// Threads: the chord memory (chordStates, currentChord) is read and written only on the message
// side: the message thread, and a host's state save or restore, which may come on a host thread of
// its own (a Linux VST3 host without an open editor). chordMemoryLock keeps those apart; the audio
// thread never takes it. A Chord or MidiMode change made on the audio thread (host automation) is
// only noted, in order, in one atomic word, without a lock or an allocation; the message thread
// runs the reactions for the noted changes in that order within one timer period.
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace
{
namespace id = ParameterIDs;

constexpr int midiModeSlot = 9;
constexpr int lastSelectableChord = 8;
constexpr int catchUpIntervalMs = 10;

const juce::Identifier editorSizeType ("EditorSize");
const juce::Identifier chordStatesType ("ChordStates");
const juce::Identifier editorWidthProperty ("editorWidth");
const juce::Identifier editorHeightProperty ("editorHeight");

// The parameter state's own names for a parameter's child tree and its properties.
const juce::Identifier paramIdProperty ("id");
const juce::Identifier paramValueProperty ("value");

juce::Identifier slotType (int slotNumber)
{
    return "Chord" + juce::String (slotNumber);
}

constexpr auto largestFloat = static_cast<double> (std::numeric_limits<float>::max());

/** A stored value as a number a parameter can take: nothing when it is not a finite number (text
    such as "nan", "inf" or "1e999" reads as one), else the value, kept within float range so that
    the parameter's range can clamp it. */
std::optional<float> finiteValue (const juce::var& value)
{
    const auto number = static_cast<double> (value);

    if (! std::isfinite (number))
        return std::nullopt;

    return static_cast<float> (juce::jlimit (-largestFloat, largestFloat, number));
}

/** Chord number of a Chord value, or 0 when it is outside 1..8 (not a number included). */
int chordNumberOf (float value)
{
    if (! (value >= 1.0f && value < static_cast<float> (lastSelectableChord + 1)))
        return 0;

    return static_cast<int> (value);
}

/** The identifiers a chord slot holds: NoteNumber and the five values of each string. */
const std::vector<juce::Identifier>& chordParameterIDs()
{
    static const auto ids = []
    {
        std::vector<juce::Identifier> result { id::noteNumber };

        for (int n = 1; n <= id::numStrings; ++n)
            for (auto* prefix : id::perStringPrefixes)
                result.emplace_back (id::forString (prefix, n));

        return result;
    }();

    return ids;
}

bool isChordParameter (const juce::Identifier& name)
{
    const auto& ids = chordParameterIDs();
    return std::find (ids.begin(), ids.end(), name) != ids.end();
}

/** The parameter state applies the value of every child of a restored tree that names a parameter.
    Replaces each value there that is not a finite number by the value the parameter has at that
    point (the last finite value an earlier child gave it, else its current value), so that a
    restore never sets a parameter to NaN or infinity. Everything else stays as it is. */
void replaceNonFiniteParameterValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts)
{
    std::map<juce::String, float> valueSoFar;

    for (auto child : state)
    {
        const auto paramID = child.getProperty (paramIdProperty).toString();
        auto* raw = apvts.getRawParameterValue (paramID);

        if (raw == nullptr || ! child.hasProperty (paramValueProperty))
            continue;

        const auto number = static_cast<double> (child.getProperty (paramValueProperty));

        if (! std::isfinite (number))
        {
            const auto earlier = valueSoFar.find (paramID);
            child.setProperty (paramValueProperty, earlier != valueSoFar.end() ? earlier->second : raw->load(), nullptr);
            continue;
        }

        if (std::abs (number) > largestFloat) // finite but beyond float: the nearest float, which the range clamps
            child.setProperty (paramValueProperty, juce::jlimit (-largestFloat, largestFloat, number), nullptr);

        valueSoFar[paramID] = static_cast<float> (juce::jlimit (-largestFloat, largestFloat, number));
    }
}

/** The value that restoring `state` gives a parameter, as the parameter state applies it: the
    value of the last child that names it, snapped to the parameter's steps, or its default when
    no child names it. */
float restoredValue (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts, const char* paramID)
{
    auto* parameter = apvts.getParameter (paramID);
    const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
    auto value = defaultValue;

    for (const auto& child : state)
        if (child.getProperty (paramIdProperty).toString() == paramID)
            value = finiteValue (child.getProperty (paramValueProperty, defaultValue)).value_or (value);

    return parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
}

/** Whether the bytes up to the first zero byte (or the end) are well-formed UTF-8: no stray
    continuation byte, no sequence cut short, no overlong form, no surrogate, nothing above
    U+10FFFF. */
bool isWellFormedUtf8 (const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    int i = 0;

    while (i < length && bytes[i] != 0)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3;
        else
            return false;

        // The first continuation byte's range rules out overlong forms (E0, F0), surrogates (ED)
        // and code points beyond U+10FFFF (F4).
        const unsigned char low = lead == 0xe0 ? 0xa0 : (lead == 0xf0 ? 0x90 : 0x80);
        const unsigned char high = lead == 0xed ? 0x9f : (lead == 0xf4 ? 0x8f : 0xbf);

        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto byte = bytes[i + k];
            const auto lowest = k == 1 ? low : static_cast<unsigned char> (0x80);
            const auto highest = k == 1 ? high : static_cast<unsigned char> (0xbf);

            if (byte < lowest || byte > highest)
                return false;
        }

        i += extra + 1;
    }

    return true;
}

bool startsWithIgnoringCase (const char* text, int available, const char* lowerCasePrefix)
{
    for (int i = 0; lowerCasePrefix[i] != 0; ++i)
        if (i >= available || std::tolower (static_cast<unsigned char> (text[i])) != lowerCasePrefix[i])
            return false;

    return true;
}

// Limits for blocks this plug-in never writes (its own hold about 60 elements, nested three deep).
constexpr int maxElements = 2048;
constexpr int maxNesting = 32;

/** Whether JUCE's XML reader can be given the block's text safely (a block whose header is not
    one that getXmlFromBinary reads is left to it). The reader walks the text as UTF-8 without
    checking bounds, so a byte that is not UTF-8 near the end makes it read past the block (and an
    overlong form changes length when the text is written again, so names would not survive a
    save); it
    descends one level of recursion per nested element, so a deeply nested block overflows the
    stack (the element count bounds the nesting); it loops for ever on a processing instruction
    followed by text inside an element (only the XML declaration at the start is let through);
    and a document type declaration brings entity expansion. Such a block is refused like one
    that does not parse. */
bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textLength = juce::jmin (sizeInBytes - 8, length);

    if (! isWellFormedUtf8 (text, textLength))
        return false;

    int elements = 0;
    int start = 0;

    while (start < textLength && juce::CharacterFunctions::isWhitespace (text[start]))
        ++start;

    for (int i = start; i + 1 < textLength && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;

        const auto next = text[i + 1];

        if (next == '!' && startsWithIgnoringCase (text + i, textLength - i, "<!doctype"))
            return false;

        if (next == '?' && i != start)
            return false;

        if (next != '/' && next != '?' && next != '!' && ++elements > maxElements)
            return false;
    }

    return true;
}

/** Whether the parsed document is nested no deeper than maxNesting (building value trees from a
    deeply nested one takes time that grows with the square of the depth). */
bool isShallow (const juce::XmlElement& root)
{
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();

        if (depth > maxNesting)
            return false;

        for (auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }

    return true;
}

const juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}

/** A value tree built from the element. An element may name an attribute twice: the tree would
    then hold both, reading the first and writing the last back, so a state saved afterwards would
    restore differently. Only the first one of a name is kept, in every tree of the result. */
juce::ValueTree fromXml (const juce::XmlElement& xml)
{
    auto result = juce::ValueTree::fromXml (xml);
    std::vector<juce::ValueTree> pending { result };

    while (! pending.empty())
    {
        auto tree = pending.back();
        pending.pop_back();

        std::vector<std::pair<juce::Identifier, juce::var>> firstOfEachName;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            const auto seen = std::any_of (firstOfEachName.begin(), firstOfEachName.end(),
                                           [&name] (const auto& p) { return p.first == name; });

            if (! seen)
                firstOfEachName.emplace_back (name, tree.getProperty (name));
        }

        if (static_cast<int> (firstOfEachName.size()) != tree.getNumProperties())
        {
            tree.removeAllProperties (nullptr);

            for (const auto& [name, value] : firstOfEachName)
                tree.setProperty (name, value, nullptr);
        }

        for (const auto& child : tree)
            pending.push_back (child);
    }

    return result;
}

/** A tree of the given type holding the properties and children of the element. */
juce::ValueTree treeFromXml (const juce::XmlElement& xml, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    tree.copyPropertiesAndChildrenFrom (fromXml (xml), nullptr);
    return tree;
}
} // namespace

//==============================================================================
OrlindelAudioProcessor::ChordReactionRunner::ChordReactionRunner (OrlindelAudioProcessor& owner)
    : processor (owner)
{
    startTimer (catchUpIntervalMs);
}

OrlindelAudioProcessor::ChordReactionRunner::~ChordReactionRunner()
{
    stopTimer();

    // A callback already running on another thread finishes before the processor goes on.
    const juce::ScopedLock sl (processor.chordMemoryLock);
}

// The changes noted since the message thread last caught up, in one 64-bit word so that a reader
// takes them all at once: one change per 4 bits, the latest in the lowest; 1..8 a Chord value,
// 9 MidiMode off, 10 MidiMode on, 0 none. A change of the same parameter as the latest one replaces
// it (running the reactions for both would end in the same state). Should more than sixteen
// alternating changes pile up before the message thread catches up, the word only says so
// (all bits set), and the message thread goes straight to the parameters' current values.
namespace
{
constexpr uint64_t changeBits = 0xf;
constexpr uint64_t midiModeOffChange = 9;
constexpr uint64_t midiModeOnChange = 10;
constexpr uint64_t tooManyChanges = ~uint64_t { 0 };
constexpr int changeWidth = 4;
constexpr int changesPerWord = 64 / changeWidth;

bool isChordChange (uint64_t change)
{
    return change >= 1 && change <= static_cast<uint64_t> (lastSelectableChord);
}
} // namespace

void OrlindelAudioProcessor::ChordReactionRunner::noteChord (int chordNumber) noexcept
{
    note (static_cast<uint64_t> (chordNumber));
}

void OrlindelAudioProcessor::ChordReactionRunner::noteMidiMode (bool on) noexcept
{
    note (on ? midiModeOnChange : midiModeOffChange);
}

void OrlindelAudioProcessor::ChordReactionRunner::note (uint64_t change) noexcept
{
    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    auto word = noted.load();

    for (;;)
    {
        if (word == tooManyChanges)
            return;

        const auto latest = word & changeBits;
        const auto sameParameter = latest != 0 && isChordChange (latest) == isChordChange (change);
        const auto full = (word >> (64 - changeWidth)) != 0;
        const auto next = sameParameter ? ((word & ~changeBits) | change)
                          : full        ? tooManyChanges
                                        : ((word << changeWidth) | change);

        if (noted.compare_exchange_weak (word, next))
            return;
    }
}

void OrlindelAudioProcessor::ChordReactionRunner::timerCallback()
{
    // Nothing else is looked at until a change is noted: the timer runs from the start, and the
    // processor may still be under construction on another thread (a host thread that is not
    // JUCE's message thread). A state save or restore on another thread holds the lock: catch up
    // on the next tick.
    if (! hasNoted())
        return;

    const juce::ScopedTryLock sl (processor.chordMemoryLock);

    if (sl.isLocked())
        processor.catchUpChordReactions();
}

//==============================================================================
void OrlindelAudioProcessor::storeChordValues (int slotNumber)
{
    auto slot = chordStates.getChildWithName (slotType (slotNumber));

    if (! slot.isValid())
        return;

    slot.setProperty (id::noteNumber, static_cast<int> (params.noteNumber->load()), nullptr);

    for (int n = 1; n <= id::numStrings; ++n)
    {
        const auto& s = params.strings[static_cast<size_t> (n - 1)];
        const auto enabled = s.enabled->load();
        const auto fine = s.fine->load();
        const auto pan = s.pan->load();
        const auto individualGain = s.individualGain->load();
        const auto pitch = s.pitch->load();

        slot.setProperty (id::forString (id::enabled, n), enabled != 0.0f, nullptr);
        slot.setProperty (id::forString (id::fine, n), static_cast<int> (fine), nullptr);
        slot.setProperty (id::forString (id::pan, n), static_cast<double> (pan), nullptr);
        slot.setProperty (id::forString (id::individualGain, n), static_cast<double> (individualGain), nullptr);
        slot.setProperty (id::forString (id::pitch, n), static_cast<int> (pitch), nullptr);
    }
}

void OrlindelAudioProcessor::recallChordSlot (int slotNumber)
{
    const auto slot = chordStates.getChildWithName (slotType (slotNumber));

    if (! slot.isValid())
        return;

    // Only the chord's own parameters: a slot from a saved state may name others, and setting Chord
    // or MidiMode from here would start another reaction inside this one.
    for (int i = 0; i < slot.getNumProperties(); ++i)
    {
        const auto name = slot.getPropertyName (i);

        if (! isChordParameter (name))
            continue;

        auto* parameter = apvts.getParameter (name.toString());
        const auto value = finiteValue (slot.getProperty (name));

        if (parameter == nullptr || ! value.has_value())
            continue;

        parameter->setValueNotifyingHost (parameter->getNormalisableRange().convertTo0to1 (*value));
    }
}

void OrlindelAudioProcessor::runChordReaction (int chordNumber)
{
    storeChordValues (currentChord);
    currentChord = chordNumber;
    recallChordSlot (chordNumber);
}

void OrlindelAudioProcessor::runMidiModeReaction (bool on)
{
    chordMemoryMidiMode = on;

    if (on)
    {
        storeChordValues (currentChord);
        recallChordSlot (midiModeSlot);
    }
    else
    {
        storeChordValues (midiModeSlot);
        recallChordSlot (currentChord);
    }
}

void OrlindelAudioProcessor::runTransitionTo (int chordNumber, bool midiModeOn)
{
    // The order of the changes is not known: each slot gets only the values that belong to it.
    if (chordNumber == 0)
        chordNumber = currentChord;

    if (midiModeOn == chordMemoryMidiMode)
    {
        if (chordNumber == currentChord)
            return;

        if (! midiModeOn)
        {
            runChordReaction (chordNumber);
            return;
        }

        // Still in MIDI mode: the MIDI chord stays shown; the chord to return to has changed.
        storeChordValues (midiModeSlot);
        currentChord = chordNumber;
        return;
    }

    chordMemoryMidiMode = midiModeOn;
    storeChordValues (midiModeOn ? currentChord : midiModeSlot);
    currentChord = chordNumber;
    recallChordSlot (midiModeOn ? midiModeSlot : chordNumber);
}

void OrlindelAudioProcessor::catchUpChordReactions()
{
    if (restoringState)
        return;

    // First the changes as they were noted, oldest first. A change that leaves the chord memory
    // where it is (the chord already current, MidiMode already in that state) does nothing.
    const auto noted = chordReactions.take();

    if (noted == tooManyChanges)
        runTransitionTo (chordNumberOf (chordValue->load()), midiModeValue->load() == 1.0f);

    for (int i = changesPerWord - 1; i >= 0 && noted != tooManyChanges; --i)
    {
        const auto change = (noted >> (i * changeWidth)) & changeBits;

        if (isChordChange (change))
        {
            if (static_cast<int> (change) != currentChord)
                runChordReaction (static_cast<int> (change));
        }
        else if (change == midiModeOnChange || change == midiModeOffChange)
        {
            if ((change == midiModeOnChange) != chordMemoryMidiMode)
                runMidiModeReaction (change == midiModeOnChange);
        }
    }

    // Then the parameters' current values: a change whose note is still on its way is the latest
    // one, and a restore may have set a value that an earlier note does not know of.
    const auto chordNow = chordNumberOf (chordValue->load());

    if (chordNow != 0 && chordNow != currentChord)
        runChordReaction (chordNow);

    const auto midiModeNow = midiModeValue->load() == 1.0f;

    if (midiModeNow != chordMemoryMidiMode)
        runMidiModeReaction (midiModeNow);
}

void OrlindelAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == id::chord)
    {
        const auto chordNumber = chordNumberOf (newValue);

        if (chordNumber == 0)
            return;

        chordReactions.noteChord (chordNumber);
    }
    else if (parameterID == id::midiMode)
    {
        chordReactions.noteMidiMode (newValue == 1.0f);
    }
    else
    {
        return;
    }

    // Off the message thread (the audio thread, or a host thread outside a state call) the change is
    // only noted, and the timer runs the reaction on the message thread; so it is too while a state
    // call on another thread holds the lock (waiting for it here could deadlock with that call).
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const juce::ScopedTryLock sl (chordMemoryLock);

    if (sl.isLocked())
        catchUpChordReactions();
}

//==============================================================================
void OrlindelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (chordMemoryLock);

    auto state = apvts.copyState();

    // The block holds the chord memory as the reactions left it; a Chord or MidiMode change that
    // the message thread has not caught up with yet is not part of it.
    for (auto child : state)
    {
        const auto paramID = child.getProperty (paramIdProperty).toString();

        if (paramID != id::chord && paramID != id::midiMode)
            continue;

        const auto applied = paramID == id::chord ? static_cast<float> (currentChord)
                                                  : (chordMemoryMidiMode ? 1.0f : 0.0f);

        if (static_cast<float> (child.getProperty (paramValueProperty)) != applied)
            child.setProperty (paramValueProperty, applied, nullptr);
    }

    auto xml = state.createXml();

    if (auto* editor = dynamic_cast<OrlindelAudioProcessorEditor*> (getActiveEditor()))
    {
        editorSize.setProperty (editorWidthProperty, editor->getWidth(), nullptr);
        editorSize.setProperty (editorHeightProperty, editor->getHeight(), nullptr);
    }

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase (editorSizeType.toString())
            || child->getTagName().equalsIgnoreCase (chordStatesType.toString()))
            xml->removeChildElement (child, true);

        child = next;
    }

    xml->addChildElement (editorSize.createXml().release());
    xml->addChildElement (chordStates.createXml().release());

    copyXmlToBinary (*xml, destData);
}

void OrlindelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! isSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! isShallow (*xml))
        return;

    auto newState = fromXml (*xml);

    if (! newState.isValid())
        return;

    const juce::ScopedLock sl (chordMemoryLock);

    // Changes that came before the restore are caught up first, so that they act on the chord
    // memory they were made against.
    catchUpChordReactions();

    replaceNonFiniteParameterValues (newState, apvts);

    // A restore is a snapshot: the parameters shown, the chord they belong to and the chord memory
    // come back together, so no reaction runs for the changes it makes (one would recall a slot of
    // the old chord memory over values that the block has just set).
    const auto restoredChord = chordNumberOf (restoredValue (newState, apvts, id::chord));
    const auto restoredMidiMode = restoredValue (newState, apvts, id::midiMode) == 1.0f;

    {
        const juce::ScopedValueSetter<bool> restoring (restoringState, true);
        apvts.replaceState (newState);
    }

    if (restoredChord != 0)
        currentChord = restoredChord;

    chordMemoryMidiMode = restoredMidiMode;

    if (auto* sizeXml = firstChildIgnoringCase (*xml, editorSizeType.toString()))
    {
        editorSize = treeFromXml (*sizeXml, editorSizeType);

        if (auto* editor = dynamic_cast<OrlindelAudioProcessorEditor*> (getActiveEditor()))
            editor->setSize (static_cast<int> (editorSize.getProperty (editorWidthProperty, editor->getWidth())),
                             static_cast<int> (editorSize.getProperty (editorHeightProperty, editor->getHeight())));
    }

    if (auto* chordsXml = firstChildIgnoringCase (*xml, chordStatesType.toString()))
        chordStates = treeFromXml (*chordsXml, chordStatesType);

    // Changes made on other threads while the restore ran act on the restored chord memory; one
    // whose value the restore overwrote is undone again by the values the parameters hold now.
    catchUpChordReactions();
}

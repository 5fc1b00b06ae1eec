#include "ChordMemory.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace virelune::state
{
namespace
{
namespace id = virelune::params::id;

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

/** The identifiers a chord slot holds: NoteNumber and the five values of each string. */
const std::vector<juce::Identifier>& chordParameterIDs()
{
    static const auto ids = [] {
        std::vector<juce::Identifier> result { id::noteNumber };

        for (int n = 1; n <= id::numStrings; ++n)
            for (auto* prefix : id::perStringPrefixes)
                result.emplace_back (id::forString (prefix, n));

        return result;
    }();

    return ids;
}

/** A chord parameter's value as a slot holds it: switches as bool, whole numbers as int (truncated),
    the others as double. */
juce::var slotValue (const juce::Identifier& name, float value)
{
    const auto row = virelune::params::rowOf (name.toString().trimCharactersAtEnd ("0123456789").toStdString());
    const auto kind = row >= 0 ? virelune::params::table[static_cast<size_t> (row)].kind : virelune::params::Kind::decimal;

    switch (kind)
    {
        case virelune::params::Kind::toggle: return value != 0.0f;
        case virelune::params::Kind::whole: return static_cast<int> (value);
        case virelune::params::Kind::decimal:
        case virelune::params::Kind::choice: break;
    }

    return static_cast<double> (value);
}

bool isChordParameter (const juce::Identifier& name)
{
    const auto& ids = chordParameterIDs();
    return std::find (ids.begin(), ids.end(), name) != ids.end();
}

// The changes noted since the last catch-up, in one 64-bit word so that a reader takes them all at
// once: one change per 4 bits, the latest in the lowest; 1..8 a Chord value, 9 MidiMode off, 10
// MidiMode on, 0 none. A change of the same parameter as the latest one replaces it (running the
// reactions for both would end in the same state). Should more than sixteen alternating changes
// pile up before a catch-up, the word only says so (all bits set), and the catch-up goes straight
// to the parameters' current values.
constexpr uint64_t changeBits = 0xf;
constexpr uint64_t midiModeOffChange = 9;
constexpr uint64_t midiModeOnChange = 10;
constexpr uint64_t tooManyChanges = ~uint64_t { 0 };
constexpr int changeWidth = 4;
constexpr int changesPerWord = 64 / changeWidth;

bool isChordChange (uint64_t change)
{
    return change <= static_cast<uint64_t> (ChordMemory::lastSelectableChord) && ChordMemory::isSelectable (static_cast<int> (change));
}
} // namespace

//==============================================================================
ChordMemory::ChordMemory (juce::AudioProcessorValueTreeState& parametersIn, juce::ValueTree& slotsIn, int& currentChord)
    : parameters (parametersIn),
      slots (slotsIn),
      current (currentChord),
      chordValue (parametersIn.getRawParameterValue (id::chord)),
      midiModeValue (parametersIn.getRawParameterValue (id::midiMode))
{
    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    const auto& ids = chordParameterIDs();

    for (size_t i = 0; i < chordValues.size(); ++i)
        chordValues[i] = parameters.getRawParameterValue (ids[i].toString());

    followedMidiMode = midiModeValue->load() == 1.0f;
}

ChordMemory::~ChordMemory() = default;

juce::Identifier ChordMemory::slotName (int slotNumber)
{
    return "Chord" + juce::String (slotNumber);
}

int ChordMemory::chordNumberOf (float value) noexcept
{
    if (! (value >= static_cast<float> (firstSelectableChord) && value < static_cast<float> (lastSelectableChord + 1)))
        return 0;

    return static_cast<int> (value);
}

void ChordMemory::fill()
{
    const juce::ScopedLock sl (lock);

    auto defaultOf = [this] (const juce::String& paramID) {
        auto* p = parameters.getParameter (paramID);
        return static_cast<double> (p->convertFrom0to1 (p->getDefaultValue()));
    };

    for (int slot = 1; slot <= numSlots; ++slot)
    {
        juce::ValueTree chord (slotName (slot));

        for (const auto& name : chordParameterIDs())
            chord.setProperty (name, defaultOf (name.toString()), nullptr);

        slots.appendChild (chord, nullptr);
    }
}

//==============================================================================
void ChordMemory::store (int slotNumber)
{
    auto slot = slots.getChildWithName (slotName (slotNumber));

    if (! slot.isValid())
        return;

    const auto& ids = chordParameterIDs();
    slot.setProperty (ids[0], slotValue (ids[0], chordValues[0]->load()), nullptr);

    for (size_t n = 0; n < static_cast<size_t> (id::numStrings); ++n)
    {
        // A string's five values: read all of them, then write them in order.
        constexpr size_t perString = std::size (id::perStringPrefixes);
        const auto first = 1 + perString * n;
        std::array<float, perString> values {};

        for (size_t i = 0; i < perString; ++i)
            values[i] = chordValues[first + i]->load();

        for (size_t i = 0; i < perString; ++i)
            slot.setProperty (ids[first + i], slotValue (ids[first + i], values[i]), nullptr);
    }
}

bool ChordMemory::storeCaptured (int slotNumber, const virelune::midi::CapturedChord& chord)
{
    if (chord.count == 0 || ! isSelectable (slotNumber))
        return false;

    auto slot = slots.getChildWithName (slotName (slotNumber));

    if (! slot.isValid())
        return false;

    // What the chord sets, in this order: the base note, then each string's switch and, for a
    // string that took a note, its offset and a Fine of 0.
    auto forEachValue = [&chord] (auto&& set) {
        set (id::noteNumber, static_cast<float> (chord.baseNote));

        for (int n = 1; n <= id::numStrings; ++n)
        {
            const auto i = static_cast<size_t> (n - 1);
            set (id::forString (id::enabled, n), chord.enabled[i] ? 1.0f : 0.0f);

            if (chord.enabled[i])
            {
                set (id::forString (id::pitch, n), static_cast<float> (chord.offsets[i]));
                set (id::forString (id::fine, n), 0.0f);
            }
        }
    };

    if (midiModeValue->load() != 1.0f && slotNumber == current)
    {
        // The slot on show: the parameters take the chord, then the slot takes the parameters.
        forEachValue ([this] (const juce::String& paramID, float value) {
            if (auto* parameter = parameters.getParameter (paramID))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        });

        store (slotNumber);
        return true;
    }

    // A slot not on show: written as store() writes it; the parameters stay.
    forEachValue ([&slot] (const juce::String& paramID, float value) {
        const juce::Identifier name (paramID);
        slot.setProperty (name, slotValue (name, value), nullptr);
    });

    return true;
}

void ChordMemory::recall (int slotNumber)
{
    const auto slot = slots.getChildWithName (slotName (slotNumber));

    if (! slot.isValid())
        return;

    // Only the chord's own parameters: a slot from a saved state may name others, and setting Chord
    // or MidiMode from here would start another reaction inside this one.
    for (int i = 0; i < slot.getNumProperties(); ++i)
    {
        const auto name = slot.getPropertyName (i);

        if (! isChordParameter (name))
            continue;

        auto* parameter = parameters.getParameter (name.toString());
        const auto value = finiteValue (slot.getProperty (name));

        if (parameter == nullptr || ! value.has_value())
            continue;

        parameter->setValueNotifyingHost (parameter->getNormalisableRange().convertTo0to1 (*value));
    }
}

//==============================================================================
void ChordMemory::note (uint64_t change) noexcept
{
    auto word = noted.load();

    for (;;)
    {
        if (word == tooManyChanges)
            return;

        const auto latest = word & changeBits;
        const auto sameParameter = latest != 0 && isChordChange (latest) == isChordChange (change);
        const auto full = (word >> (64 - changeWidth)) != 0;
        const auto next = sameParameter ? ((word & ~changeBits) | change)
            : full                      ? tooManyChanges
                                        : ((word << changeWidth) | change);

        if (noted.compare_exchange_weak (word, next))
            return;
    }
}

void ChordMemory::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == id::chord)
    {
        const auto chordNumber = chordNumberOf (newValue);

        if (chordNumber == 0)
            return;

        note (static_cast<uint64_t> (chordNumber));
    }
    else if (parameterID == id::midiMode)
    {
        note (newValue == 1.0f ? midiModeOnChange : midiModeOffChange);
    }
    else
    {
        return;
    }

    // Off the message thread the change stays noted for the timer; so it does while a state call
    // on another thread holds the lock. Otherwise the reaction runs now, after any noted before it.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const juce::ScopedTryLock sl (lock);

    if (sl.isLocked())
        catchUp();
}

//==============================================================================
void ChordMemory::runChordReaction (int chordNumber)
{
    store (current);
    current = chordNumber;
    recall (chordNumber);
}

void ChordMemory::runMidiModeReaction (bool on)
{
    followedMidiMode = on;

    if (on)
    {
        store (current);
        recall (midiModeSlot);
    }
    else
    {
        store (midiModeSlot);
        recall (current);
    }
}

void ChordMemory::runTransitionTo (int chordNumber, bool midiModeOn)
{
    // The order of the changes is not known: each slot gets only the values that belong to it.
    if (chordNumber == 0)
        chordNumber = current;

    if (midiModeOn == followedMidiMode)
    {
        if (chordNumber == current)
            return;

        if (! midiModeOn)
        {
            runChordReaction (chordNumber);
            return;
        }

        // Still in MIDI mode: the MIDI chord stays shown; the chord to return to has changed.
        store (midiModeSlot);
        current = chordNumber;
        return;
    }

    followedMidiMode = midiModeOn;
    store (midiModeOn ? current : midiModeSlot);
    current = chordNumber;
    recall (midiModeOn ? midiModeSlot : chordNumber);
}

void ChordMemory::catchUp()
{
    if (restoring)
        return;

    // First the changes as they were noted, oldest first. A change that leaves the chord memory
    // where it is (the chord already current, MidiMode already in that state) does nothing.
    const auto changes = noted.exchange (0);

    if (changes == tooManyChanges)
        runTransitionTo (chordNumberOf (chordValue->load()), midiModeValue->load() == 1.0f);

    for (int i = changesPerWord - 1; i >= 0 && changes != tooManyChanges; --i)
    {
        const auto change = (changes >> (i * changeWidth)) & changeBits;

        if (isChordChange (change))
        {
            if (static_cast<int> (change) != current)
                runChordReaction (static_cast<int> (change));
        }
        else if (change == midiModeOnChange || change == midiModeOffChange)
        {
            if ((change == midiModeOnChange) != followedMidiMode)
                runMidiModeReaction (change == midiModeOnChange);
        }
    }

    // Then the parameters' current values: a change whose note is still on its way is the latest
    // one, and a restore may have set a value that an earlier note does not know of.
    const auto chordNow = chordNumberOf (chordValue->load());

    if (chordNow != 0 && chordNow != current)
        runChordReaction (chordNow);

    const auto midiModeNow = midiModeValue->load() == 1.0f;

    if (midiModeNow != followedMidiMode)
        runMidiModeReaction (midiModeNow);
}

void ChordMemory::restore (const std::function<void()>& applyParameters, int restoredChord, bool restoredMidiMode,
                           const juce::ValueTree& newSlots)
{
    const juce::ScopedLock sl (lock);

    // Changes that came before the restore act on the chord memory they were made against.
    catchUp();

    // A restore is a snapshot: the parameters shown, the chord they belong to and the chord memory
    // come back together, so no reaction runs for the changes it makes (one would recall a slot of
    // the old chord memory over values that the block has just set).
    {
        const juce::ScopedValueSetter<bool> restoringNow (restoring, true);
        applyParameters();
    }

    if (isSelectable (restoredChord))
        current = restoredChord;

    followedMidiMode = restoredMidiMode;

    if (newSlots.isValid())
        slots = newSlots;

    // Changes made on other threads while the restore ran act on the restored chord memory; one
    // whose value the restore overwrote is undone again by the values the parameters hold now.
    catchUp();
}

float ChordMemory::followedValue (const juce::String& parameterID) const
{
    if (parameterID == id::chord)
        return static_cast<float> (current);

    return followedMidiMode ? 1.0f : 0.0f;
}

//==============================================================================
ChordMemory::CatchUpTimer::CatchUpTimer (ChordMemory& owner) : memory (owner)
{
    startTimer (catchUpIntervalMs);
}

ChordMemory::CatchUpTimer::~CatchUpTimer()
{
    stopTimer();

    // A state call already running on another thread finishes before the owner goes on.
    const juce::ScopedLock sl (memory.lock);
}

void ChordMemory::CatchUpTimer::timerCallback()
{
    // Nothing else is looked at until a change is noted: the timer runs from the start, and the
    // owner may still be under construction on another thread (a host thread that is not JUCE's
    // message thread). A state call on another thread holds the lock: catch up on the next tick.
    if (! memory.hasPendingReactions())
        return;

    const juce::ScopedTryLock sl (memory.lock);

    if (sl.isLocked())
        memory.catchUp();
}
} // namespace virelune::state

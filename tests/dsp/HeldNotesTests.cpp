// The held-note list: raw MIDI events in, the lowest notes out.
#include "midi/HeldNotes.h"

#include <gtest/gtest.h>

#include <vector>

// Tests the held-note list in two halves: how a raw MIDI event changes it, and how the lowest
// notes are read from it. Each event case starts from its own list, so the cases do not depend on
// one another. Notes stay in order of arrival until lowestNotes sorts its result into the caller's
// array and returns how many it wrote.
TEST (HeldNotes, RawEventsUpdateTheList)
{
    struct Case
    {
        const char* what;
        std::vector<int> before;
        std::vector<std::uint8_t> event;
        std::vector<int> after;
    };

    const std::vector<Case> cases = {
        { "note-on appends", { 67 }, { 0x90, 60, 100 }, { 67, 60 } },
        { "a held note is held once", { 67, 60 }, { 0x93, 60, 20 }, { 67, 60 } },
        { "note-off removes", { 67, 60, 64 }, { 0x80, 60, 0 }, { 67, 64 } },
        { "note-off on another channel removes", { 67, 60 }, { 0x8f, 67, 64 }, { 60 } },
        { "velocity 0 releases", { 67, 60 }, { 0x95, 67, 0 }, { 60 } },
        { "note-off of a note not held", { 67 }, { 0x80, 50, 0 }, { 67 } },
        { "note 11 ignored", {}, { 0x90, 11, 100 }, {} },
        { "note 96 ignored", {}, { 0x90, 96, 100 }, {} },
        { "notes 12 and 95 taken", { 12 }, { 0x90, 95, 1 }, { 12, 95 } },
        { "controller ignored", { 60 }, { 0xb0, 60, 0 }, { 60 } },
        { "aftertouch ignored", { 60 }, { 0xa0, 60, 0 }, { 60 } },
        { "truncated note-on ignored", { 60 }, { 0x90, 64 }, { 60 } },
        { "status byte alone ignored", { 60 }, { 0x80 }, { 60 } },
        { "sysex that looks like notes ignored", { 60 }, { 0xf0, 0x90, 64, 100, 0x80, 60, 0, 0xf7 }, { 60 } },
    };

    for (const auto& c : cases)
    {
        // A copy, because applyMidiEvent changes the list in place and the table is const.
        auto held = c.before;
        virelune::midi::applyMidiEvent (held, c.event.data(), static_cast<int> (c.event.size()));
        EXPECT_EQ (held, c.after) << c.what;
    }
}

TEST (HeldNotes, LowestNotesAscending)
{
    int lowest[7] {};
    const std::vector<int> nine { 80, 40, 72, 50, 41, 90, 60, 45, 70 };

    // Two notes more than fit: 80 and 90 are left out, although 80 arrived first.
    ASSERT_EQ (virelune::midi::lowestNotes (nine, lowest, 7), 7);
    EXPECT_EQ (std::vector<int> (lowest, lowest + 7), (std::vector<int> { 40, 41, 45, 50, 60, 70, 72 }));

    ASSERT_EQ (virelune::midi::lowestNotes ({ 67, 60, 64 }, lowest, 7), 3);
    EXPECT_EQ (std::vector<int> (lowest, lowest + 3), (std::vector<int> { 60, 64, 67 }));

    // With nothing held the count is 0 and the array must not be read.
    EXPECT_EQ (virelune::midi::lowestNotes ({}, lowest, 7), 0);
}

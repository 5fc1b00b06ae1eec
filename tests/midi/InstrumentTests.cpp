// The keyboard as an instrument: keys, the sustain pedal, the rings that notes keep, the wheel,
// glide, MPE and touch. Scenarios are written as short scripts of MIDI bytes.
#include "midi/Curves.h"
#include "midi/Instrument.h"
#include "midi/Keyboard.h"
#include "midi/RingBlend.h"
#include "midi/Rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace virelune::midi;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The channel counts from 0, so channel 0 is the one MIDI calls 1 and, with the MPE zone on, the
// master. The numbers are narrowed without a mask, so notes and velocities have to be 0 to 127: a
// set top bit makes the decoder refuse the message. Velocity 0 gives a release.
Bytes on (int note, int velocity = 100, int channel = 0)
{
    return { static_cast<std::uint8_t> (0x90 | channel), static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity) };
}
// The release velocity is sent as 0, and the decoder reports 0 for a note-off whatever it carries.
Bytes off (int note, int channel = 0)
{
    return { static_cast<std::uint8_t> (0x80 | channel), static_cast<std::uint8_t> (note), 0 };
}
Bytes cc (int number, int value, int channel = 0)
{
    return { static_cast<std::uint8_t> (0xb0 | channel), static_cast<std::uint8_t> (number), static_cast<std::uint8_t> (value) };
}
// Takes the 14-bit wheel value and sends the low seven bits first: 8192 becomes 0x00, 0x40 and
// 16383 becomes 0x7f, 0x7f. The high part is not masked, so 16384 would give a data byte of 0x80,
// which is refused.
Bytes bend (int value, int channel = 0)
{
    return { static_cast<std::uint8_t> (0xe0 | channel), static_cast<std::uint8_t> (value & 0x7f), static_cast<std::uint8_t> (value >> 7) };
}
// A two-byte message, unlike the others here. The channel has no default because pressure acts on
// a member channel and is ignored on the master, so a caller has to choose.
Bytes pressure (int value, int channel)
{
    return { static_cast<std::uint8_t> (0xd0 | channel), static_cast<std::uint8_t> (value) };
}
const Bytes pedalDown = cc (64, 127);
const Bytes pedalUp = cc (64, 0);

// Changes the keyboard alone. Rings follow only when RingAssigner::update is called afterwards.
void play (Keyboard& keys, const std::vector<Bytes>& script)
{
    for (const auto& b : script)
        keys.apply (decodeEvent (b.data(), static_cast<int> (b.size())));
}

// Hands over raw bytes, as the instrument does its own decoding. No time passes between the
// messages or after them, so a test sees the state before any ramp has moved until it calls
// advance or settle.
void play (Instrument& instrument, const std::vector<Bytes>& script)
{
    for (const auto& b : script)
        instrument.handle (b.data(), static_cast<int> (b.size()));
}

// Scans all 128 note numbers, not just the playable range, so that a note wrongly accepted outside
// it would show up in the comparison.
std::set<int> sounding (const Keyboard& keys)
{
    std::set<int> notes;
    for (int n = 0; n < 128; ++n)
        if (keys.isSounding (n))
            notes.insert (n);
    return notes;
}

// Gathers notes that ring on through the pedal alone. A note whose key is down does not belong
// here, even with the pedal down.
std::set<int> pedalHeld (const Keyboard& keys)
{
    std::set<int> notes;
    for (int n = 0; n < 128; ++n)
        if (keys.isPedalHeld (n))
            notes.insert (n);
    return notes;
}

//==============================================================================
TEST (Keyboard, KeysAndThePedal)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> script;
        // The second set is a part of the first: a pedal-held note still counts as sounding.
        std::set<int> sounding, pedalHeld;
        bool pedal;
    };

    // The pedal threshold lies between 63 and 64: in that row 64 catches the released note and 63
    // then lets it go. The playable range is 12 to 95 with both ends included. All notes off acts
    // like lifting the keys, so the pedal can catch the notes, while all sound off ends them and
    // leaves the pedal down.
    const Case cases[] = {
        { "a key held", { on (60) }, { 60 }, {}, false },
        { "a key released", { on (60), off (60) }, {}, {}, false },
        { "released under the pedal", { pedalDown, on (60), off (60) }, { 60 }, { 60 }, true },
        { "pedal put down after the strike", { on (60), pedalDown, off (60) }, { 60 }, { 60 }, true },
        { "pedal lifted", { pedalDown, on (60), off (60), pedalUp }, {}, {}, false },
        { "key still down when the pedal lifts", { pedalDown, on (60), on (64), off (60), pedalUp }, { 64 }, {}, false },
        { "struck again while the pedal holds it", { pedalDown, on (60), off (60), on (60) }, { 60 }, {}, true },
        { "63 is up, 64 is down", { cc (64, 64), on (60), off (60), cc (64, 63) }, {}, {}, false },
        { "pedal on another channel", { cc (64, 100, 5), on (60), off (60) }, { 60 }, { 60 }, true },
        { "note-off on another channel", { on (60, 90, 2), off (60, 7) }, {}, {}, false },
        { "velocity 0 releases", { on (60), on (60, 0) }, {}, {}, false },
        { "outside the range", { on (11), on (96), on (12), on (95) }, { 12, 95 }, {}, false },
        { "all notes off lets go of the keys", { on (60), on (62), cc (123, 0) }, {}, {}, false },
        { "all notes off under the pedal", { pedalDown, on (60), cc (123, 0) }, { 60 }, { 60 }, true },
        { "all sound off ends everything", { pedalDown, on (60), off (60), on (62), cc (120, 0) }, {}, {}, true },
        { "reset all controllers lifts the pedal", { pedalDown, on (60), off (60), cc (121, 0) }, {}, {}, false },
        { "a note-off for a note never struck", { pedalDown, off (60) }, {}, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh keyboard for each row, so no key or pedal is left over from the row before.
        Keyboard keys;
        play (keys, c.script);
        EXPECT_EQ (sounding (keys), c.sounding);
        EXPECT_EQ (pedalHeld (keys), c.pedalHeld);
        EXPECT_EQ (keys.pedalDown(), c.pedal);
    }
}

TEST (Keyboard, EveryStrikeIsCountedAndKeepsItsVelocityAndChannel)
{
    Keyboard keys;
    play (keys, { on (60, 30, 4) });
    // Kept to be compared with the value after the next strike. What matters is that it differs,
    // as this is how a second strike of a sounding note can be told from a note that was simply
    // held.
    const auto first = keys.note (60).strike;
    EXPECT_EQ (keys.note (60).velocity, 30);
    EXPECT_EQ (keys.note (60).channel, 4);

    play (keys, { on (60, 110, 6) }); // struck again without a release: held once, restarted
    EXPECT_NE (keys.note (60).strike, first);
    EXPECT_EQ (keys.note (60).velocity, 110);
    EXPECT_EQ (keys.note (60).channel, 6);

    // One release ends the note although it was struck twice, and it comes on channel 0 although
    // the last strike was on channel 6: keys are matched by note number alone. The last struck
    // note is remembered past its release.
    play (keys, { off (60) });
    EXPECT_FALSE (keys.isSounding (60));
    EXPECT_EQ (keys.lastStruckNote(), 60);
}

TEST (Keyboard, MpeZoneAndBendSensitivity)
{
    Keyboard keys;
    // Before any message arrives the zone is already on: channel 0 is the master, channels 1 to 15
    // are members, and members bend by 48 semitones.
    EXPECT_EQ (keys.memberChannels(), 15);
    EXPECT_TRUE (keys.isMaster (0));
    EXPECT_TRUE (keys.isMember (1));
    EXPECT_TRUE (keys.isMember (15));
    EXPECT_EQ (keys.memberBendRange(), 48.0);

    // Pitch-bend sensitivity on a member channel: 12 semitones 50 cents.
    play (keys, { cc (101, 0, 3), cc (100, 0, 3), cc (6, 12, 3), cc (38, 50, 3) });
    // Data entry gives whole semitones in controller 6 and cents in controller 38, so 12 and 50
    // make 12 + 50 / 100 = 12.5. It was sent on channel 3 but is read back as one range for the
    // members together.
    EXPECT_DOUBLE_EQ (keys.memberBendRange(), 12.5);

    // On the master channel it leaves the members alone (the master's range is BendRange).
    play (keys, { cc (101, 0, 0), cc (100, 0, 0), cc (6, 5, 0) });
    EXPECT_DOUBLE_EQ (keys.memberBendRange(), 12.5);

    // Another registered parameter, or none selected, takes no data.
    play (keys, { cc (101, 0, 3), cc (100, 1, 3), cc (6, 3, 3), cc (101, 127, 3), cc (100, 127, 3), cc (6, 7, 3) });
    EXPECT_DOUBLE_EQ (keys.memberBendRange(), 12.5);

    // The MPE configuration message: five members, and the members' range back at 48.
    play (keys, { cc (101, 0, 0), cc (100, 6, 0), cc (6, 5, 0) });
    // Five members are channels 1 to 5, so channel 6 falls outside the zone. The range has to
    // return to 48 here, or the 12.5 set earlier would carry over into the new zone.
    EXPECT_EQ (keys.memberChannels(), 5);
    EXPECT_TRUE (keys.isMember (5));
    EXPECT_FALSE (keys.isMember (6));
    EXPECT_EQ (keys.memberBendRange(), 48.0);

    // Parameter 6 is still selected on the master channel, so a lone data entry is enough. Zero
    // members switches the zone off, and channel 0 stops being a master as well.
    play (keys, { cc (6, 0, 0) });
    EXPECT_EQ (keys.memberChannels(), 0);
    EXPECT_FALSE (keys.isMaster (0));
    EXPECT_FALSE (keys.isMember (1));
}

//==============================================================================
// The rings: a script is played one event at a time, and after each event the rings must hold
// the lowest seven sounding notes, ranked by pitch, and every note that sounded before and after
// the event (and was not struck by it) must still be on the same ring, not started again.
void checkRings (const Keyboard& keys, const RingAssigner& rings, const char* context)
{
    // The upward scan stops once seven notes are found, so the index in this list is the rank a
    // ring must carry. With 60 and 64 sounding, rank 0 is 60 and rank 1 is 64.
    std::vector<int> expected;
    for (int n = lowestNote; n <= highestNote && expected.size() < numRings; ++n)
        if (keys.isSounding (n))
            expected.push_back (n);

    // The -1 marks a rank that no ring has claimed. It exposes both a rank claimed twice, below,
    // and a note left without a ring, in the last comparison.
    std::vector<int> got (expected.size(), -1);

    for (int i = 0; i < numRings; ++i)
    {
        const auto& r = rings.ring (i);
        // A ring that is not active may still carry the note it is releasing, so its note and rank
        // are not judged.
        if (! r.active)
            continue;

        // The bounds must hold before the rank is used as an index. A failed ASSERT leaves this
        // function only, which is why the random test asks HasFailure itself.
        ASSERT_GE (r.rank, 0) << context;
        ASSERT_LT (r.rank, static_cast<int> (expected.size())) << context;
        EXPECT_EQ (got[static_cast<size_t> (r.rank)], -1) << context << ": two rings with rank " << r.rank;
        got[static_cast<size_t> (r.rank)] = r.note;
    }

    EXPECT_EQ (got, expected) << context;
}

TEST (Rings, NotesKeepTheirRingsWhateverHappensAroundThem)
{
    // The fixed seed makes a failing script come back on the next run with the same standard
    // library.
    std::mt19937 random (23);

    for (int run = 0; run < 200; ++run)
    {
        Keyboard keys;
        RingAssigner rings;

        for (int step = 0; step < 60; ++step)
        {
            Bytes event;
            // Of ten choices, 0 to 4 strike, 5 to 8 release and 9 moves the pedal. With 21
            // possible notes, strikes often hit a note that already sounds, and more than seven
            // notes can pile up.
            const int choice = std::uniform_int_distribution<int> (0, 9) (random);
            const int note = std::uniform_int_distribution<int> (40, 60) (random);

            if (choice < 5)
                event = on (note);
            else if (choice < 9)
                event = off (note);
            else
                event = cc (64, std::uniform_int_distribution<int> (0, 1) (random) * 127);

            // Copies, because update changes the rings in place and the old state is needed for
            // the comparison below.
            std::vector<Ring> before;
            for (int i = 0; i < numRings; ++i)
                before.push_back (rings.ring (i));

            // The three kinds of event made above are three bytes long, so the length can be
            // fixed.
            keys.apply (decodeEvent (event.data(), 3));
            // The rings are brought up to date after each single event. Batching several would
            // blur which note was struck, and the check below depends on knowing that.
            rings.update (keys);
            checkRings (keys, rings, "random script");

            for (int i = 0; i < numRings; ++i)
            {
                const auto& was = before[static_cast<size_t> (i)];
                // A strike may restart its own note, and may move it to another ring, so that one
                // note is left out of the check.
                const bool struck = choice < 5 && was.note == note;

                // Notes that were released or pushed out by a lower one have ringOf at -1 and are
                // skipped. What remains had a ring before and has one now, so it must be the same
                // ring with the same count of starts.
                if (was.active && ! struck && rings.ringOf (was.note) >= 0)
                {
                    EXPECT_EQ (rings.ringOf (was.note), i) << "note " << was.note << " moved";
                    EXPECT_EQ (rings.ring (i).starts, was.starts) << "note " << was.note << " restarted";
                }
            }

            // Stops at the first bad step, as later steps build on the same state and would bury
            // the cause under repeated failures.
            if (HasFailure())
                return;
        }
    }
}

// Puts the strikes in one script, so that Hands assigns rings once for the whole chord.
std::vector<Bytes> ons (const std::vector<int>& notes)
{
    std::vector<Bytes> script;
    for (int n : notes)
        script.push_back (on (n));
    return script;
}

/** A keyboard and the rings it gives, assigned again after each script as a block would. */
struct Hands
{
    Keyboard keys;
    RingAssigner rings;

    // Inside the struct the name play finds this method, so the free function has to be called
    // with a leading ::. The rings are updated once after the whole script: a release and a strike
    // in one call reach them together.
    void play (const std::vector<Bytes>& script)
    {
        ::play (keys, script);
        rings.update (keys);
    }
};

TEST (Rings, ScenariosAPlayerMeets)
{
    {
        SCOPED_TRACE ("a lower note under a held one");
        Hands h;
        h.play ({ on (67) });
        const int ring = h.rings.ringOf (67);
        // The ring index says where a note lives, rank says its place by pitch, and starts changes
        // when the ring begins afresh. A lower note may change the rank of 67 but neither of the
        // other two.
        const auto starts = h.rings.ring (ring).starts;
        EXPECT_EQ (h.rings.ring (ring).rank, 0);

        h.play ({ on (60) });
        EXPECT_EQ (h.rings.ringOf (67), ring);
        EXPECT_EQ (h.rings.ring (ring).starts, starts);
        EXPECT_EQ (h.rings.ring (ring).rank, 1); // it now takes string 2's settings
        EXPECT_EQ (h.rings.ring (h.rings.ringOf (60)).rank, 0);
    }
    {
        SCOPED_TRACE ("legato handover: the new note does not take the ring that is releasing");
        Hands h;
        h.play ({ on (64) });
        const int first = h.rings.ringOf (64);
        // Both events fall in one update, so by then 64 is gone and its ring looks free. With
        // other rings idle, 67 has to go to one of those and let the first ring out.
        h.play ({ off (64), on (67) });
        EXPECT_NE (h.rings.ringOf (67), first);
        EXPECT_FALSE (h.rings.ring (first).active);
    }
    {
        SCOPED_TRACE ("struck again: a fresh ring, the old one released");
        Hands h;
        // The pedal keeps 60 sounding after its release, so the next strike finds the note still
        // on a ring.
        h.play ({ cc (64, 127), on (60), off (60) });
        const int first = h.rings.ringOf (60);
        h.play ({ on (60) });
        EXPECT_NE (h.rings.ringOf (60), first);
        EXPECT_FALSE (h.rings.ring (first).active);
    }
    {
        SCOPED_TRACE ("struck again with every ring taken: it starts again on its own ring");
        Hands h;
        // Seven notes fill all the rings, so a strike of 63 finds no idle one to move to. The ring
        // index stays and the changed starts value alone tells of the new strike.
        h.play (ons ({ 60, 61, 62, 63, 64, 65, 66 }));
        const int ring = h.rings.ringOf (63);
        const auto starts = h.rings.ring (ring).starts;
        h.play ({ on (63) });
        EXPECT_EQ (h.rings.ringOf (63), ring);
        EXPECT_NE (h.rings.ring (ring).starts, starts);
    }
    {
        SCOPED_TRACE ("eight notes: the lowest seven ring, the eighth comes in afresh");
        Hands h;
        h.play (ons ({ 60, 62, 64, 65, 67, 69, 71, 72 }));
        // The value -1 means no ring. The keyboard still counts 72 as sounding, which is what lets
        // it come in later.
        EXPECT_EQ (h.rings.ringOf (72), -1);
        const int freed = h.rings.ringOf (60);
        const auto starts = h.rings.ring (freed).starts;
        // Releasing 60 leaves 62 to 72, exactly seven notes. Six of them keep their rings, so the
        // freed ring is the one place for 72, and as the highest note it gets rank 6.
        h.play ({ off (60) });
        EXPECT_EQ (h.rings.ringOf (72), freed);
        EXPECT_NE (h.rings.ring (freed).starts, starts);
        EXPECT_EQ (h.rings.ring (freed).rank, 6);
    }
    {
        SCOPED_TRACE ("a lower eighth note pushes the top one out");
        Hands h;
        h.play (ons ({ 60, 61, 62, 63, 64, 65, 66 }));
        const int top = h.rings.ringOf (66);
        // With 50 added, 66 becomes the eighth note from below and loses its ring. Its key is
        // still down, so the keyboard goes on reporting it as sounding.
        h.play ({ on (50) });
        EXPECT_EQ (h.rings.ringOf (66), -1);
        EXPECT_EQ (h.rings.ringOf (50), top);
        EXPECT_TRUE (h.keys.isSounding (66));
    }
}

//==============================================================================
Instrument prepared (Controls controls = {}, double rate = 48000.0)
{
    // Braced controls in the tests give velocity amount, bend range in semitones and glide time in
    // seconds, in that order. The rate is set first, as ramp lengths are counted in samples.
    Instrument instrument;
    instrument.prepare (rate);
    instrument.setControls (controls);
    return instrument;
}

// Finds a voice by its note, since the ring a note lands on is not fixed. The result is a copy, so
// it has to be fetched again after each advance.
Voice voiceOf (const Instrument& instrument, int note)
{
    for (int i = 0; i < numRings; ++i)
        if (instrument.voice (i).active && instrument.voice (i).note == note)
            return instrument.voice (i);

    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // a default voice is returned.
    ADD_FAILURE() << "note " << note << " has no ring";
    return {};
}

// Runs until the ramps have arrived, for at most 1000 × 64 = 64000 samples. The longest glide
// settled here, one second at 48000, needs 48000. The limit turns a ramp that never ends into a
// failure instead of a hang.
void settle (Instrument& instrument)
{
    for (int i = 0; i < 1000 && instrument.isMoving(); ++i)
        instrument.advance (64);
    EXPECT_FALSE (instrument.isMoving());
}

TEST (Instrument, WheelBendsEveryNoteExactlyAtItsEnds)
{
    struct Case
    {
        float range;
        int wheel;
        double semitones;
    };
    // The halves of the wheel are scaled apart: 4096 is (4096 - 8192) / 8192 = -0.5, which at
    // range 7 gives -3.5. A range of 30 is held to 24, and one that is not a number becomes 2.
    const Case cases[] = {
        { 2.0f, 16383, 2.0 },
        { 2.0f, 0, -2.0 },
        { 2.0f, 8192, 0.0 },
        { 12.0f, 16383, 12.0 },
        { 24.0f, 0, -24.0 },
        { 0.0f, 16383, 0.0 },
        { 7.0f, 4096, -3.5 },
        { 30.0f, 16383, 24.0 },
        { std::numeric_limits<float>::quiet_NaN(), 16383, 2.0 },
    };

    for (const auto& c : cases)
    {
        auto instrument = prepared ({ 0.0f, c.range, 0.0f });
        // The bend comes after the strikes, so the pitch has to travel and settle is needed before
        // reading it.
        play (instrument, { on (60), on (67), bend (c.wheel) });
        settle (instrument);
        // 0.1 cents is 0.001 semitones; the ends are exact.
        EXPECT_NEAR (voiceOf (instrument, 60).pitch, 60.0 + c.semitones, 1.0e-9) << c.range << " " << c.wheel;
        EXPECT_NEAR (voiceOf (instrument, 67).pitch, 67.0 + c.semitones, 1.0e-9) << c.range << " " << c.wheel;
    }
}

TEST (Instrument, WheelMovesSmoothlyOverTenMilliseconds)
{
    auto instrument = prepared ({ 0.0f, 2.0f, 0.0f }, 48000.0);
    play (instrument, { on (60), bend (16383) });
    EXPECT_TRUE (instrument.isMoving());
    // The message sets a target only. The pitch stays at 60 until time is advanced.
    EXPECT_DOUBLE_EQ (voiceOf (instrument, 60).pitch, 60.0);

    double previous = 60.0;
    int samples = 0;

    while (instrument.isMoving())
    {
        instrument.advance (1);
        ++samples;
        const double pitch = voiceOf (instrument, 60).pitch;
        EXPECT_GT (pitch, previous);
        // Two semitones over 480 samples is about 0.0042 a sample. Together with the strict rise
        // above, this rules out both a jump and a pause on the way.
        EXPECT_LE (pitch - previous, 2.0 / 480.0 + 1.0e-12);
        previous = pitch;
    }

    EXPECT_EQ (samples, 480);
    // Compared exactly: the ramp must end on its target and not on a sum of small steps that
    // nearly reaches it.
    EXPECT_EQ (previous, 62.0);
}

TEST (Instrument, MpeMembersBendTheirOwnNotes)
{
    auto instrument = prepared ({ 0.0f, 2.0f, 0.0f });
    // Two notes on two member channels, bent in opposite directions by a quarter of the wheel,
    // and the master's wheel bending both by its own range.
    play (instrument, { on (60, 100, 1), on (64, 100, 2), bend (8192 + 2048, 1), bend (8192 - 2048, 2) });
    settle (instrument);
    // Members use their own 48 semitones, not the 2 of BendRange. Upwards there are 8191 steps, so
    // a quarter of the wheel gives slightly over 12; downwards there are 8192, and 2048 of them
    // give exactly 12.
    EXPECT_NEAR (voiceOf (instrument, 60).pitch, 60.0 + 48.0 * 2048.0 / 8191.0, 1.0e-9);
    EXPECT_NEAR (voiceOf (instrument, 64).pitch, 64.0 - 12.0, 1.0e-9);

    // The master's bend is added to the members' own: 64 goes to 64 - 12 + 2 = 54.
    play (instrument, { bend (16383, 0) });
    settle (instrument);
    EXPECT_NEAR (voiceOf (instrument, 60).pitch, 62.0 + 48.0 * 2048.0 / 8191.0, 1.0e-9);
    EXPECT_NEAR (voiceOf (instrument, 64).pitch, 66.0 - 12.0, 1.0e-9);

    // A member's bend sent just before its note-on is where the note starts, not a glide.
    play (instrument, { bend (8192 + 4096, 3), on (70, 100, 3) });
    // The master wheel is still at its top, hence 72 and not 70. Nothing is settled first, so a
    // pitch that had to travel there would fail.
    EXPECT_NEAR (voiceOf (instrument, 70).pitch, 72.0 + 48.0 * 4096.0 / 8191.0, 1.0e-9);

    // With the zone off, every channel bends its own notes by BendRange, channel 1 too.
    auto plain = prepared ({ 0.0f, 2.0f, 0.0f });
    play (plain, { cc (101, 0), cc (100, 6), cc (6, 0), on (60, 100, 1), on (64, 100, 0), bend (16383, 1) });
    settle (plain);
    // The bend on channel 1 moves 60 by 2 semitones, not 48, and leaves the note on channel 0
    // alone. The bend on channel 0 that follows works the other way round, as there is no master
    // to reach both.
    EXPECT_NEAR (voiceOf (plain, 60).pitch, 62.0, 1.0e-9);
    EXPECT_NEAR (voiceOf (plain, 64).pitch, 64.0, 1.0e-9);
    play (plain, { bend (0, 0) });
    settle (plain);
    EXPECT_NEAR (voiceOf (plain, 60).pitch, 62.0, 1.0e-9);
    EXPECT_NEAR (voiceOf (plain, 64).pitch, 62.0, 1.0e-9);

    // BendRange 0 is no bend at all, on the members too.
    auto off = prepared ({ 0.0f, 0.0f, 0.0f });
    play (off, { on (60, 100, 1), bend (16383, 1), bend (16383, 0) });
    settle (off);
    // The members' range is still 48, yet BendRange 0 silences their wheels along with the
    // master's.
    EXPECT_EQ (voiceOf (off, 60).pitch, 60.0);
}

TEST (Instrument, GlideArrivesInTuneAndOnlyStrikesGlide)
{
    const double rate = 48000.0;
    // A glide of 0.1 seconds at 48000 is 4800 samples, which the steps below divide into 2400,
    // 2399 and 1.
    auto instrument = prepared ({ 0.0f, 2.0f, 0.1f }, rate);
    play (instrument, { on (60) });
    EXPECT_DOUBLE_EQ (voiceOf (instrument, 60).pitch, 60.0); // nothing to glide from
    settle (instrument);

    play (instrument, { on (67) });
    // The new note begins at the pitch of the one struck before it and moves from there.
    EXPECT_DOUBLE_EQ (voiceOf (instrument, 67).pitch, 60.0);
    EXPECT_DOUBLE_EQ (voiceOf (instrument, 60).pitch, 60.0); // the held note stays put
    instrument.advance (2400);
    // Half the time covers half the interval: 60 + 7 / 2 = 63.5.
    EXPECT_NEAR (voiceOf (instrument, 67).pitch, 63.5, 1.0e-9);
    instrument.advance (2399);
    EXPECT_TRUE (instrument.isMoving());
    instrument.advance (1);
    EXPECT_FALSE (instrument.isMoving());
    EXPECT_EQ (voiceOf (instrument, 67).pitch, 67.0);

    // A fast run glides from where the previous note is heard at that moment.
    play (instrument, { on (72) });
    // Halfway from 67 to 72 the note is heard at 69.5, and that is where 48 has to begin, not at
    // 72.
    instrument.advance (2400);
    play (instrument, { on (48) });
    EXPECT_NEAR (voiceOf (instrument, 48).pitch, 69.5, 1.0e-9);
    settle (instrument);
    EXPECT_EQ (voiceOf (instrument, 48).pitch, 48.0);

    // A note that comes back in under the seventh starts at its own pitch.
    auto full = prepared ({ 0.0f, 2.0f, 1.0f }, rate);
    for (int n : { 60, 61, 62, 63, 64, 65, 66, 80 })
        play (full, { on (n) });
    // The note 80 is the eighth, so it has no ring yet. Settling first means that a glide seen
    // after the release could come from 80 alone.
    settle (full);
    play (full, { off (60) });
    EXPECT_EQ (voiceOf (full, 80).pitch, 80.0);

    // Glide 0 is off.
    auto none = prepared ({ 0.0f, 2.0f, 0.0f }, rate);
    play (none, { on (60), on (72) });
    EXPECT_EQ (voiceOf (none, 72).pitch, 72.0);
    EXPECT_FALSE (none.isMoving());
}

TEST (Instrument, TouchSetsTheLevel)
{
    struct Case
    {
        float amount;
        int velocity;
        float db;
    };
    // Velocity 64 is the middle of 1 to 127, so it takes half of the 40 dB, and an amount of 0.5
    // halves that again to -10 dB.
    const Case cases[] = { { 0.0f, 1, 0.0f }, { 1.0f, 1, -40.0f }, { 1.0f, 127, 0.0f }, { 0.5f, 64, -10.0f } };

    for (const auto& c : cases)
    {
        auto instrument = prepared ({ c.amount, 2.0f, 0.0f });
        play (instrument, { on (60, c.velocity) });
        EXPECT_NEAR (20.0f * std::log10 (voiceOf (instrument, 60).gain), c.db, 1.0e-3f);
    }

    // Pressure on a member channel follows the same scale, smoothly; on the master channel (a
    // plain keyboard's aftertouch) and at Velocity 0 it changes nothing.
    auto instrument = prepared ({ 1.0f, 2.0f, 0.0f });
    play (instrument, { on (60, 127, 1), on (64, 127, 0), pressure (0, 1), pressure (0, 0) });
    // Pressure 0 has arrived but no time has passed, so the gain is still that of full pressure.
    // The drop shows only after settling.
    EXPECT_FLOAT_EQ (voiceOf (instrument, 60).gain, 1.0f);
    settle (instrument);
    EXPECT_NEAR (20.0f * std::log10 (voiceOf (instrument, 60).gain), -40.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (voiceOf (instrument, 64).gain, 1.0f);

    // The next note on the channel starts at full pressure.
    play (instrument, { off (60, 1), on (62, 127, 1) });
    // The channel was left at pressure 0. Were that kept, the new note would start at -40 dB.
    EXPECT_FLOAT_EQ (voiceOf (instrument, 62).gain, 1.0f);

    auto untouched = prepared ({ 0.0f, 2.0f, 0.0f });
    play (untouched, { on (60, 10, 1), pressure (0, 1) });
    settle (untouched);
    EXPECT_FLOAT_EQ (voiceOf (untouched, 60).gain, 1.0f);
}

TEST (Instrument, AnyBytesGiveFiniteVoices)
{
    std::mt19937 random (7);
    auto instrument = prepared ({ 1.0f, 24.0f, 2.0f });

    for (int i = 0; i < 20000; ++i)
    {
        // Four bytes match the longest length passed below, as random() % 5 gives 0 to 4.
        std::uint8_t bytes[4];
        for (auto& b : bytes)
            b = static_cast<std::uint8_t> (random());
        // Bias towards channel messages so that they reach every path.
        if (i % 2 == 0)
            bytes[0] = static_cast<std::uint8_t> (0x80 | (bytes[0] & 0x7f));
        // Multiples of four are even too, so these messages have both a status byte and legal data
        // bytes. The other rounds keep bad data and missing status bytes in the mix.
        if (i % 4 == 0)
        {
            bytes[1] &= 0x7f;
            bytes[2] &= 0x7f;
        }

        instrument.handle (bytes, static_cast<int> (random() % 5));
        instrument.advance (static_cast<int> (random() % 300));

        // Pitch and gain are checked on idle rings too, while the note is checked only on active
        // ones, where it has to be a playable key.
        for (int r = 0; r < numRings; ++r)
        {
            const auto v = instrument.voice (r);
            ASSERT_TRUE (std::isfinite (v.pitch));
            ASSERT_TRUE (std::isfinite (v.gain));
            ASSERT_GE (v.gain, 0.0f);
            ASSERT_LE (v.gain, 1.0f);
            if (v.active)
            {
                ASSERT_TRUE (v.note >= lowestNote && v.note <= highestNote);
            }
        }
    }

    // A null pointer with a length above zero has to be turned away before it is read.
    instrument.handle (nullptr, 3);
    instrument.setControls ({ std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN() });
    // Infinity is not held to the nearest limit but replaced like a value that is not a number:
    // velocity falls to 0, bend range to 2 and glide to 0.
    EXPECT_EQ (instrument.controls().velocity, 0.0f);
    EXPECT_EQ (instrument.controls().bendRange, 2.0f);
    EXPECT_EQ (instrument.controls().glideSeconds, 0.0f);
}
//==============================================================================
TEST (RingBlend, AStartTakesTheSettingsAtOnceARankChangeMovesThereSmoothly)
{
    RingBlend blend;
    blend.prepare (48000.0);

    // The fields are fine, pan and gainDb. The last argument of follow says whether the ring has
    // just started: true jumps to the settings, false moves to them.
    const StringSettings string1 { 0.0f, -0.5f, 0.0f }, string2 { 10.0f, 0.5f, -6.0f };
    blend.follow (3, string1, true);
    EXPECT_FALSE (blend.isMoving());
    EXPECT_EQ (blend.current (3).pan, -0.5f);

    // Unchanged settings start no move.
    blend.follow (3, string1, false);
    EXPECT_FALSE (blend.isMoving());

    // The ring's note is now second lowest: 20 ms over to string 2's settings, in even steps.
    blend.follow (3, string2, false);
    EXPECT_TRUE (blend.isMoving());
    float previousPan = blend.current (3).pan;
    int samples = 0;

    while (blend.isMoving())
    {
        // Twenty milliseconds at 48000 is 960 samples, which 32 divides into 30 even steps, so the
        // count below can be compared exactly.
        blend.advance (32);
        samples += 32;
        const auto now = blend.current (3);
        EXPECT_GT (now.pan, previousPan);
        // Pan travels 1.0 in total, so a step of 32 samples may cover 32 / 960, about 0.033. The
        // small extra allows for float rounding.
        EXPECT_LE (now.pan - previousPan, 1.0f * 32.0f / 960.0f + 1.0e-6f);
        previousPan = now.pan;
    }

    EXPECT_EQ (samples, 960);
    EXPECT_EQ (blend.current (3).pan, 0.5f);
    EXPECT_EQ (blend.current (3).fine, 10.0f);
    EXPECT_EQ (blend.current (3).gainDb, -6.0f);
    EXPECT_EQ (blend.current (2).pan, 0.0f) << "other rings are not touched";

    // Values that are not numbers, or out of range, are held to something usable.
    blend.follow (0, { std::numeric_limits<float>::quiet_NaN(), 7.0f, -1000.0f }, true);
    // A fine value that is not a number becomes 0, a pan of 7 is held to 1 and a gain of -1000 to
    // -60 dB.
    EXPECT_EQ (blend.current (0).fine, 0.0f);
    EXPECT_EQ (blend.current (0).pan, 1.0f);
    EXPECT_EQ (blend.current (0).gainDb, -60.0f);
    // Ring numbers past either end. There is nothing to compare: the calls just have to return.
    blend.follow (99, string2, true);
    blend.follow (-1, string2, true);
}
} // namespace

// Reading MIDI as a player plays it: message decoding, the velocity curve and the wheel, the
// smoothing ramp, and the cutting of a block at its events.
#include "midi/BlockSplitter.h"
#include "midi/Curves.h"
#include "midi/Event.h"
#include "midi/Ramp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace virelune::midi;

namespace
{
// One message and what it must decode to. For a refused message the last three fields are
// placeholders that the test does not compare.
struct DecodeCase
{
    const char* what;
    std::vector<std::uint8_t> bytes;
    EventKind kind;
    // The number is a note or a controller and stays 0 for bend and pressure. The value spans 14
    // bits for a bend and 7 otherwise.
    int channel, number, value;
};

TEST (MidiEvent, DecodesChannelMessagesAndRefusesEverythingElse)
{
    // A bend puts its low seven bits first, so 0x00, 0x40 is 64 × 128 = 8192. A note-off loses its
    // release velocity. Extra bytes after a complete message are ignored, but a missing one or a
    // data byte with its top bit set refuses the whole message.
    const DecodeCase cases[] = {
        { "note-on", { 0x90, 60, 100 }, EventKind::noteOn, 0, 60, 100 },
        { "note-on, channel 16", { 0x9f, 95, 1 }, EventKind::noteOn, 15, 95, 1 },
        { "velocity 0 is a note-off", { 0x93, 60, 0 }, EventKind::noteOff, 3, 60, 0 },
        { "note-off", { 0x81, 61, 64 }, EventKind::noteOff, 1, 61, 0 },
        { "sustain", { 0xb0, 64, 127 }, EventKind::controller, 0, 64, 127 },
        { "bend centre", { 0xe1, 0x00, 0x40 }, EventKind::pitchBend, 1, 0, 8192 },
        { "bend top", { 0xe0, 0x7f, 0x7f }, EventKind::pitchBend, 0, 0, 16383 },
        { "bend bottom", { 0xe0, 0x00, 0x00 }, EventKind::pitchBend, 0, 0, 0 },
        { "channel pressure", { 0xd2, 90 }, EventKind::channelPressure, 2, 0, 90 },
        { "longer than needed", { 0x90, 60, 100, 0x55 }, EventKind::noteOn, 0, 60, 100 },
        { "truncated note-on", { 0x90, 60 }, EventKind::none, 0, 0, 0 },
        { "truncated bend", { 0xe0, 0x10 }, EventKind::none, 0, 0, 0 },
        { "one byte", { 0x90 }, EventKind::none, 0, 0, 0 },
        { "running status (no status byte)", { 60, 100, 0 }, EventKind::none, 0, 0, 0 },
        { "data byte with top bit", { 0x90, 0xbc, 100 }, EventKind::none, 0, 0, 0 },
        { "velocity with top bit", { 0x90, 60, 0xe4 }, EventKind::none, 0, 0, 0 },
        { "system exclusive", { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, EventKind::none, 0, 0, 0 },
        { "clock", { 0xf8, 0, 0 }, EventKind::none, 0, 0, 0 },
        { "program change", { 0xc0, 5 }, EventKind::none, 0, 0, 0 },
        { "polyphonic aftertouch", { 0xa0, 60, 50 }, EventKind::none, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto e = decodeEvent (c.bytes.data(), static_cast<int> (c.bytes.size()));
        EXPECT_EQ (e.kind, c.kind);

        if (c.kind != EventKind::none)
        {
            EXPECT_EQ (e.channel, c.channel);
            EXPECT_EQ (e.number, c.number);
            EXPECT_EQ (e.value, c.value);
        }
    }

    // The length claims three bytes, so the pointer itself has to be tested before anything is
    // read.
    EXPECT_EQ (decodeEvent (nullptr, 3).kind, EventKind::none);
}

TEST (VelocityCurve, FromZeroToMinusFortyDecibelsInEvenSteps)
{
    struct Case
    {
        int velocity;
        float amount;
        float db;
    };
    // The level is -40 × amount × (127 - velocity) / 126. Velocity 32 gives -40 × 95 / 126, about
    // -30.16. Velocities are held to 1 to 127 and amounts to 0 to 1, but an amount that is
    // infinite or not a number counts as 0, so touch is then off.
    const Case cases[] = {
        { 127, 1.0f, 0.0f },
        { 1, 1.0f, -40.0f },
        { 64, 1.0f, -20.0f },
        { 32, 1.0f, -30.16f },
        { 96, 1.0f, -9.84f },
        { 1, 0.5f, -20.0f },
        { 64, 0.5f, -10.0f },
        { 127, 0.5f, 0.0f },
        { 1, 0.0f, 0.0f },
        { 64, 0.0f, 0.0f },
        { 0, 1.0f, -40.0f },
        { 200, 1.0f, 0.0f },
        { 1, 2.0f, -40.0f },
        { 1, -1.0f, 0.0f },
        { 1, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { 1, std::numeric_limits<float>::infinity(), 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (velocityDb (c.velocity, c.amount), c.db, 0.01f) << "velocity " << c.velocity << " amount " << c.amount;

    // Every step of touch is the same step of level.
    for (int v = 2; v <= 127; ++v)
        EXPECT_NEAR (velocityDb (v, 1.0f) - velocityDb (v - 1, 1.0f), 40.0f / 126.0f, 1.0e-4f) << v;

    EXPECT_FLOAT_EQ (gainFromDb (velocityDb (127, 1.0f)), 1.0f);
    // -40 dB is a gain of 10 to the power of -40 / 20, which is 0.01.
    EXPECT_NEAR (gainFromDb (velocityDb (1, 1.0f)), 0.01f, 1.0e-6f);
}

TEST (VelocityCurve, PressureFollowsTheSameScale)
{
    // Pressure runs from 0 and not from 1 as velocity does, so 0 is a proper value that reaches
    // the full -40 dB.
    EXPECT_FLOAT_EQ (pressureDb (127.0, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (pressureDb (0.0, 1.0f), -40.0f);
    EXPECT_FLOAT_EQ (pressureDb (0.0, 0.25f), -10.0f);
    EXPECT_FLOAT_EQ (pressureDb (0.0, 0.0f), 0.0f);
    // Pressure that is not a number leaves the note at full level instead of silencing it.
    EXPECT_FLOAT_EQ (pressureDb (std::numeric_limits<double>::quiet_NaN(), 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (pressureDb (-5.0, 1.0f), -40.0f);
}

TEST (PitchWheel, ReachesBothEndsExactly)
{
    // There are 8192 steps below the centre but 8191 above it. Dividing both by the same number
    // would leave one end short or past 1, so the sides are scaled apart.
    EXPECT_EQ (bendPosition (0), -1.0);
    EXPECT_EQ (bendPosition (8192), 0.0);
    EXPECT_EQ (bendPosition (16383), 1.0);
    EXPECT_EQ (bendPosition (-100), -1.0);
    EXPECT_EQ (bendPosition (99999), 1.0);
    EXPECT_NEAR (bendPosition (4096), -0.5, 1.0e-12);
    // One step off the centre already counts: there is no dead zone.
    EXPECT_GT (bendPosition (8193), 0.0);
    EXPECT_LT (bendPosition (8191), 0.0);
}

TEST (Ramp, ArrivesExactlyWhicheverWayTheSamplesAreCut)
{
    // 7 divides 441 exactly, 64 runs past it on the seventh call, and 480 and 1000 pass it on the
    // first. The end value must be the same for them all.
    for (const int cut : { 1, 7, 64, 480, 1000 })
    {
        Ramp ramp;
        ramp.reset (-0.3);
        // Neither -0.3 nor 1/3 is exact in binary, so a ramp that just added up its steps would be
        // likely to miss the exact comparison below.
        ramp.moveTo (1.0 / 3.0, 441);

        double previous = ramp.value();
        int done = 0;

        while (ramp.isMoving())
        {
            ramp.advance (cut);
            done += cut;
            EXPECT_GE (ramp.value(), previous);
            // The ramp may not overshoot, even when one cut is longer than the whole move.
            EXPECT_LE (ramp.value(), 1.0 / 3.0);
            previous = ramp.value();
        }

        EXPECT_EQ (ramp.value(), 1.0 / 3.0) << "cut " << cut;
        EXPECT_GE (done, 441);
        // Before the last cut the end was not yet reached. With the line above, this pins the stop
        // to the very call that passes sample 441.
        EXPECT_LT (done - cut, 441);
    }

    Ramp ramp;
    ramp.reset (2.0);
    // A move of no length arrives at once, with no advance needed.
    ramp.moveTo (5.0, 0);
    EXPECT_EQ (ramp.value(), 5.0);
    EXPECT_FALSE (ramp.isMoving());
}

//==============================================================================
struct SplitCase
{
    const char* what;
    // Given in order of arrival, which need not be rising and may lie outside the block.
    std::vector<int> positions;
    int numSamples;
    // Zero means no limit.
    int maxLength;
    std::vector<std::array<int, 3>> expected; // per segment: start, length, events applied before it
};

std::vector<std::array<int, 3>> split (const std::vector<int>& positions, int numSamples, int maxLength)
{
    // The data pointers are null because the splitter is asked about positions only. The list is
    // complete before its address is taken below, as growing it could move the events.
    std::vector<TimedEvent> events;
    for (const int p : positions)
        events.push_back ({ nullptr, 0, p });

    EventArray source (events.data(), static_cast<int> (events.size()));
    BlockSplitter splitter (source, numSamples);
    std::vector<std::array<int, 3>> segments;
    Segment segment;
    int applied = 0;

    // The callback runs inside next, before the segment is returned, so the count belongs to the
    // segment just received. The limit of 1000 ends a splitter that would go on forever.
    while (segments.size() < 1000 && splitter.next (segment, maxLength, [&] (const TimedEvent&) { ++applied; }))
    {
        segments.push_back ({ segment.start, segment.length, applied });
        applied = 0;
    }

    return segments;
}

TEST (BlockSplitter, CutsAtEachEventAndKeepsTheirOrder)
{
    // With 50, 20, 80 the late 20 joins the event at 50, which keeps arrival order. Positions
    // before the block count as 0 and those past it as the last sample, so 64 and 1000 land at 63.
    // An empty block still gives one segment, so that its events are not lost.
    const SplitCase cases[] = {
        { "no events", {}, 256, 0, { { 0, 256, 0 } } },
        { "one at the start", { 0 }, 256, 0, { { 0, 256, 1 } } },
        { "one inside", { 100 }, 256, 0, { { 0, 100, 0 }, { 100, 156, 1 } } },
        { "two together", { 100, 100 }, 256, 0, { { 0, 100, 0 }, { 100, 156, 2 } } },
        { "three apart", { 0, 10, 255 }, 256, 0, { { 0, 10, 1 }, { 10, 245, 1 }, { 255, 1, 1 } } },
        { "one before its predecessor comes with it", { 50, 20, 80 }, 100, 0, { { 0, 50, 0 }, { 50, 30, 2 }, { 80, 20, 1 } } },
        { "before the block", { -5, 30 }, 64, 0, { { 0, 30, 1 }, { 30, 34, 1 } } },
        { "at and past the end", { 10, 64, 1000 }, 64, 0, { { 0, 10, 0 }, { 10, 53, 1 }, { 63, 1, 2 } } },
        { "empty block", { 0, 5, 9 }, 0, 0, { { 0, 0, 3 } } },
        { "empty block without events", {}, 0, 0, { { 0, 0, 0 } } },
        { "longest length", { 70 }, 200, 64, { { 0, 64, 0 }, { 64, 6, 0 }, { 70, 64, 1 }, { 134, 64, 0 }, { 198, 2, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (split (c.positions, c.numSamples, c.maxLength), c.expected);
    }
}

TEST (BlockSplitter, HandsEachEventOverOnceInOrder)
{
    // Sized in full up front, so the pointers stored in the events stay valid. Each event carries
    // its own index as its byte, which lets the callback record who came when.
    std::vector<std::uint8_t> bytes (40);
    std::vector<TimedEvent> events;
    const int positions[] = { 3, 3, 0, 17, 16, 40, 39, 2, 100, -1 };

    for (int i = 0; i < 10; ++i)
    {
        bytes[static_cast<size_t> (i)] = static_cast<std::uint8_t> (i);
        events.push_back ({ &bytes[static_cast<size_t> (i)], 1, positions[i] });
    }

    EventArray source (events.data(), static_cast<int> (events.size()));
    BlockSplitter splitter (source, 40);
    Segment segment;
    std::vector<int> order, appliedBefore;
    int covered = 0;

    while (splitter.next (segment, 0, [&] (const TimedEvent& e) { order.push_back (*e.data); }))
    {
        // Segments must join without gap or overlap, so each start equals the samples covered so
        // far.
        EXPECT_EQ (segment.start, covered);
        covered += segment.length;
        // A running total, not a count per segment. The segments start at 0, 3, 17 and 39, with 0,
        // 3, 5 and 10 events handed over by then.
        appliedBefore.push_back (static_cast<int> (order.size()));
    }

    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (covered, 40);
    // 0 at 3 and 1 at 3; 2 (at 0) comes with them; 3 at 17, 4 (16) with it; 5 (40) at the last
    // sample, 6..9 with it.
    EXPECT_EQ (appliedBefore, (std::vector<int> { 0, 3, 5, 10 }));
}
} // namespace

// The string bank on its own: no processor, no parameters, a publisher that records what it is
// given and answers what the test chooses.
#include "AllocationCounter.h"
#include "StereoBlock.h"
#include "dsp/StringBank.h"
#include "dsp/StringMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** Records every delay published and answers it unchanged, or a fixed value when one is set. */
struct RecordingPublisher final : virelune::dsp::DelayPublisher
{
    // One request to the publisher. The equality operator lets a test compare the whole record
    // with an expected list, order included.
    struct Call
    {
        int string;
        int delay;
        bool operator== (const Call& o) const { return string == o.string && delay == o.delay; }
    };

    float publishDelay (int stringIndex, int delay) override
    {
        // Recording stops at the reserved capacity, so push_back cannot reallocate here and add to
        // the count in the allocation test. A call beyond it is still answered.
        if (calls.size() < calls.capacity())
            calls.push_back ({ stringIndex, delay });
        // The flag is separate from the value because 0 and NaN are themselves answers that a test
        // gives.
        return answerWith ? answer : static_cast<float> (delay);
    }

    RecordingPublisher() { calls.reserve (1024); }

    std::vector<Call> calls;
    bool answerWith = false;
    float answer = 0.0f;
};

using Block = StereoBlock;

// Index counts from 0. Everything but the engine, the note and this one switch keeps its default,
// so a test sets the gains it depends on itself.
virelune::dsp::BankSettings onlyString (int index, int note)
{
    virelune::dsp::BankSettings s;
    s.engine = virelune::dsp::Engine::classic; // what Classic does
    s.noteNumber = note;
    s.strings[static_cast<size_t> (index)].enabled = true;
    return s;
}

// Compares exactly with zero, so a NaN counts as sound and -0 as silence. On an unprepared bank
// the length is 0, so the result is true and no null line is read.
bool lineIsSilent (const virelune::dsp::StringBank& bank, int s)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bank.lineLength(); ++i)
            if (bank.line (s, ch)[i] != 0.0f)
                return false;
    return true;
}

// Sends a note-on for the first MIDI channel. The velocity must not be 0, since MIDI treats such a
// note-on as a release.
void pressNote (virelune::dsp::StringBank& bank, int note)
{
    const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (note), 100 };
    bank.addMidiEvent (on, 3);
}
} // namespace

TEST (StringBank, UnpreparedHoldsNoLines)
{
    virelune::dsp::StringBank bank;
    EXPECT_EQ (bank.lineLength(), 0);
    EXPECT_EQ (bank.lineChannelCount(), 0);
    EXPECT_TRUE (bank.heldNotes().empty());
    for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
    {
        EXPECT_EQ (bank.line (s, 0), nullptr);
        EXPECT_EQ (bank.writePosition (s), 0);
    }
}

TEST (StringBank, PrepareSizesAndClearsEveryString)
{
    struct Case
    {
        double rate;
        int length;
    };

    // The lengths are 0.3 seconds at each rate: 0.3 x 44100 = 13230.
    for (const auto& c : { Case { 44100.0, 13230 }, Case { 48000.0, 14400 }, Case { 96000.0, 28800 } })
    {
        virelune::dsp::StringBank bank;
        RecordingPublisher publisher;

        // Play every string first, so that preparing again has something to clear.
        bank.prepare (c.rate, 512);
        virelune::dsp::BankSettings settings;
        settings.engine = virelune::dsp::Engine::classic; // what Classic does
        for (auto& s : settings.strings)
            s.enabled = true;
        Block noise (700, 3, 1.0f);
        bank.process (settings, publisher, noise.channels, 2, noise.size());
        // Proves that the first pass left something in a line. Without it, the silence checks
        // below would also pass for a bank that had written nothing.
        ASSERT_FALSE (lineIsSilent (bank, 6));

        bank.prepare (c.rate, 512);
        EXPECT_EQ (bank.lineLength(), c.length);
        EXPECT_EQ (bank.lineChannelCount(), 2);

        for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
        {
            EXPECT_EQ (bank.writePosition (s), 0) << "string " << s + 1;
            EXPECT_TRUE (lineIsSilent (bank, s)) << "string " << s + 1;
        }
    }
}

TEST (StringBank, HeldNotesOutlivePrepare)
{
    virelune::dsp::StringBank bank;
    bank.prepare (44100.0, 256);
    pressNote (bank, 64);
    pressNote (bank, 60);
    bank.prepare (48000.0, 256);
    // The expected list has 64 before 60, as they were pressed; a list sorted upwards would fail.
    EXPECT_EQ (bank.heldNotes(), (std::vector<int> { 64, 60 }));
}

TEST (StringBank, UnusableRateLeavesOnlyTheDryPath)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Zero, negative, not a number and too high: each must leave the bank without lines, and
    // process must still work.
    for (double rate : { 0.0, -44100.0, static_cast<double> (nan), 2.0 * virelune::dsp::maxSampleRate })
    {
        virelune::dsp::StringBank bank;
        RecordingPublisher publisher;
        bank.prepare (rate, 256);
        EXPECT_EQ (bank.lineLength(), 0) << rate;

        auto settings = onlyString (0, 60);
        settings.dryGain = -6.0f;
        const Block in (300, 5, 1.0f);
        // The bank works in place, so the input is kept apart for the comparison. The copy has its
        // own samples and channel pointers.
        Block out = in;
        bank.process (settings, publisher, out.channels, 2, out.size());

        EXPECT_TRUE (publisher.calls.empty()) << rate;
        const float dry = std::pow (10.0f, -6.0f * 0.05f);
        // Compared exactly: a gain of about 0.501 must come out as the same float as in this
        // formula, and the string, though enabled, must add nothing.
        for (int i = 0; i < in.size(); ++i)
            ASSERT_EQ (out.left[static_cast<size_t> (i)], dry * in.left[static_cast<size_t> (i)]) << rate << " at " << i;
    }
}

TEST (StringBank, MidiModePublishesTheLowestNotesInStringOrder)
{
    virelune::dsp::StringBank bank;
    RecordingPublisher publisher;
    bank.prepare (44100.0, 256);

    // Pressed from high to low, so that handing out strings in the order of arrival would fail:
    // string 0 must get 48, the last one pressed.
    for (int note : { 69, 60, 48 })
        pressNote (bank, note);

    virelune::dsp::BankSettings settings;
    settings.engine = virelune::dsp::Engine::classic; // what Classic does
    settings.midiMode = true;
    settings.on = false; // not consulted in MIDI mode
    Block block (64);
    bank.process (settings, publisher, block.channels, 2, block.size());

    using Call = RecordingPublisher::Call;
    // Notes 48, 60 and 69 give delays of 336, 168 and 99. The exact list also shows that a string
    // without a note publishes nothing.
    EXPECT_EQ (publisher.calls, (std::vector<Call> { { 0, 336 }, { 1, 168 }, { 2, 99 } }));
    // A string with a note moves on by the block's 64 samples even though the input is silent; the
    // others stay where they were.
    for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
        EXPECT_EQ (bank.writePosition (s), s < 3 ? 64 : 0) << "string " << s + 1;
}

TEST (StringBank, StringRunsWithTheDelayThePublisherGivesBack)
{
    // An impulse comes back first after D samples, so the first sample the string adds shows
    // which delay it ran with. What comes back from the publisher is held to 1..line length.
    struct Case
    {
        const char* what;
        float answer;
        int delay;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : { Case { "as published", 99.0f, 99 }, Case { "changed meanwhile", 250.7f, 250 },
                           Case { "beyond the line", 40000.0f, 13230 }, Case { "below one", 0.0f, 1 },
                           Case { "not a number", nan, 1 } })
    {
        virelune::dsp::StringBank bank;
        RecordingPublisher publisher;
        publisher.answerWith = true;
        publisher.answer = c.answer;
        bank.prepare (44100.0, 512);

        auto settings = onlyString (3, 69);
        // -60 dB counts as silence. Otherwise the impulse itself would appear at sample 0 and be
        // taken for the string's first output.
        settings.dryGain = -60.0f;
        settings.wetGain = 0.0f;
        // With no feedback the loop coefficient is 0, so the string would add nothing and the
        // search below would end at -1.
        settings.feedback = 1.0f;
        settings.colour = 1.0f; // only the tap D samples back: at D = N the older one wraps round to the newest sample

        // Longer than the 13230-sample line, so that the echo at the longest delay still falls
        // inside the block, with 70 samples to spare.
        Block block (13300);
        block.left[0] = block.right[0] = 1.0f;
        bank.process (settings, publisher, block.channels, 2, block.size());

        // One publication for the whole call, although the block is far longer than the 512
        // samples prepared for. The delay published is 99 in every case; the answer changes what
        // the string runs with, not what it asks for.
        ASSERT_EQ (publisher.calls.size(), 1u) << c.what;
        EXPECT_EQ (publisher.calls[0].delay, 99) << c.what;

        int first = -1;
        for (int i = 0; i < block.size() && first < 0; ++i)
            if (block.left[static_cast<size_t> (i)] != 0.0f)
                first = i;
        EXPECT_EQ (first, c.delay) << c.what;
    }
}

TEST (StringBank, LongBlocksGiveTheSameResultWhateverTheRunLength)
{
    // A bank prepared for short blocks works through a long one in many runs; one prepared for
    // long blocks in few. Output, lines and positions must agree to the bit.
    virelune::dsp::StringBank shortRuns, longRuns;
    shortRuns.prepare (48000.0, 64);
    longRuns.prepare (48000.0, 100000);
    // Both banks can share it: with no fixed answer set, it returns each delay unchanged, whatever
    // was published before.
    RecordingPublisher publisher;

    virelune::dsp::BankSettings settings;
    settings.engine = virelune::dsp::Engine::classic; // what Classic does
    settings.feedback = 0.97f;
    for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
    {
        auto& string = settings.strings[static_cast<size_t> (s)];
        string.enabled = true;
        // Pitches of -12, -7, -2 and so on give the strings different delays, so their indices
        // wrap at different samples. The pan moves from -1 at string 0 through 0 at string 3.
        string.pitch = s * 5 - 12;
        string.pan = static_cast<float> (s - 3) / 3.0f;
    }

    // 9001 is 140 x 64 + 41, so short runs end in a partial one. The four blocks total 25397
    // samples, which takes the write position once round the 14400-sample line to 10997. State
    // carries over from block to block.
    for (int length : { 9001, 4096, 300, 12000 })
    {
        Block a (length, static_cast<unsigned> (length), 0.5f);
        Block b = a;
        shortRuns.process (settings, publisher, a.channels, 2, a.size());
        longRuns.process (settings, publisher, b.channels, 2, b.size());
        ASSERT_EQ (a.left, b.left) << length;
        ASSERT_EQ (a.right, b.right) << length;
    }

    for (int s = 0; s < virelune::dsp::numBankStrings; ++s)
    {
        EXPECT_EQ (shortRuns.writePosition (s), longRuns.writePosition (s));
        // Reads the same number of samples from both banks, which relies on their lines being
        // equally long: both were prepared at 48000 Hz.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (shortRuns.line (s, ch), shortRuns.line (s, ch) + shortRuns.lineLength(), longRuns.line (s, ch)))
                << "string " << s + 1 << " channel " << ch;
    }
}

TEST (StringBank, ProcessAndMidiAllocateNothing)
{
    virelune::dsp::StringBank bank;
    bank.prepare (44100.0, 128);
    RecordingPublisher publisher;

    virelune::dsp::BankSettings chord;
    chord.engine = virelune::dsp::Engine::classic; // what Classic does
    for (auto& s : chord.strings)
        s.enabled = true;
    virelune::dsp::BankSettings midi = chord;
    midi.midiMode = true;

    Block block (5000, 1, 0.5f);

    // Counting starts here, so the bank, the settings, the block and the publisher's record must
    // all exist before this line.
    allocations::Scope scope;
    for (int round = 0; round < 3; ++round)
    {
        // 37 shares no factor with 84, so each round presses every note from 12 to 95 once, in
        // scattered order: in round 0, note 12 gives 444 % 84 + 12 = 36 and note 13 gives 73.
        // Later rounds press notes that are already held.
        for (int note = 12; note <= 95; ++note)
            pressNote (bank, (note * 37 + round) % 84 + 12);

        bank.process (chord, publisher, block.channels, 2, block.size());
        // A shorter mono pass and then an empty block, so that changes of channel count and length
        // are covered too.
        bank.process (midi, publisher, block.channels, 1, 700);
        bank.process (midi, publisher, block.channels, 2, 0);
    }
    EXPECT_EQ (scope.count(), 0u);
    // 252 presses leave 84 notes: a repeated press must not be stored twice.
    EXPECT_EQ (bank.heldNotes().size(), 84u);
}

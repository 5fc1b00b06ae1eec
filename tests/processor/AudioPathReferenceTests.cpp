// The processor against the plain reference model of the string bank, sample for sample, over
// sessions that change the chord, the mode, the notes and the block size between blocks.
#include "AudioPathFixture.h"

using namespace audiopathtest;

namespace
{
/** One block of a session: the parameters to change before it, its MIDI and its length. */
struct Step
{
    // Applied in list order before the block. A parameter keeps its value in later steps until one
    // of them changes it.
    std::vector<std::pair<juce::String, float>> changes;
    // Raw message bytes, one vector per event; runSession puts them at samples 0, 1, 2 and so on.
    std::vector<std::vector<juce::uint8>> midi;
    int length = 256;
    bool excite = false; // a noise burst at the start of the block, else a quiet tone
};

struct Session
{
    const char* name;
    double rate;
    // Block size announced to the processor; a step may be longer, to make it split the block.
    int preparedBlock;
    int channels;
    std::vector<Step> steps;
};

// The channel counts from 1 while the status byte counts from 0: channel 5 gives 0x94. Velocity 0
// makes the message a release.
std::vector<juce::uint8> on (int note, int channel = 1, int velocity = 100)
{
    return { static_cast<juce::uint8> (0x90 + channel - 1), static_cast<juce::uint8> (note), static_cast<juce::uint8> (velocity) };
}

std::vector<juce::uint8> off (int note, int channel = 1)
{
    return { static_cast<juce::uint8> (0x80 + channel - 1), static_cast<juce::uint8> (note), 0 };
}

// The size includes the start and end bytes, so it must be at least 2: sysex (300) carries 298
// data bytes.
std::vector<juce::uint8> sysex (int bytes)
{
    std::vector<juce::uint8> m (static_cast<size_t> (bytes), 0x11);
    m.front() = 0xf0;
    m.back() = 0xf7;
    return m;
}

juce::AudioBuffer<float> input (const Step& step, int channels, unsigned seed)
{
    auto b = step.excite ? noise (channels, step.length, seed, 0.8f) : silence (channels, step.length);
    // Cuts the burst to the first 40 samples, leaving the rest to the ringing strings. The
    // std::min keeps the start within a shorter block, where nothing is cut.
    if (step.excite)
        for (int ch = 0; ch < channels; ++ch)
            for (int i = std::min (step.length, 40); i < step.length; ++i)
                b.setSample (ch, i, 0.0f);

    // A quiet tone under everything, so that the dry path and every string pass see input.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < step.length; ++i)
            b.addSample (ch, i, 0.01f * std::sin (0.05f * static_cast<float> (i + 1) * static_cast<float> (ch + 1)));
    return b;
}

// Feeds the same input and MIDI to the processor and the model and compares output and state after
// each block. Both keep their state through the session, so a difference in one block can carry on
// into later ones.
void runSession (const Session& session)
{
    SCOPED_TRACE (session.name);
    ClassicRig rig (session.rate, session.preparedBlock, session.channels);
    Reference reference;
    reference.prepare (session.rate);
    unsigned seed = 1;
    int blockIndex = 0;

    for (const auto& step : session.steps)
    {
        SCOPED_TRACE ("block " + std::to_string (blockIndex++));

        // Must come before both process calls, as the model reads its parameters from the
        // processor's own apvts.
        for (const auto& [id, value] : step.changes)
            rig.set (id, value);

        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& bytes : step.midi)
            midi.addEvent (bytes.data(), static_cast<int> (bytes.size()), position++);

        auto fromProcessor = input (step, session.channels, seed++);
        // A copy, because both sides work in place and need the same input.
        auto fromReference = fromProcessor;
        // Read before processing: it is the expected read-out as long as the model has published
        // no delay, which a negative lastPublished marks.
        const auto delayBefore = rig.get (virelune::params::id::delaySamples);

        rig.process (fromProcessor, midi);
        reference.process (rig.processor->apvts, fromReference, midi, session.channels);

        float worst = 0.0f;
        int mismatches = 0;
        for (int ch = 0; ch < session.channels; ++ch)
            for (int i = 0; i < step.length; ++i)
            {
                const float d = std::abs (fromProcessor.getSample (ch, i) - fromReference.getSample (ch, i));
                worst = std::max (worst, d);
                // Exact comparison without a tolerance. The count decides the result; the largest
                // difference just goes into the message. A block of length 0 counts no mismatches,
                // but its state is still compared below.
                mismatches += fromProcessor.getSample (ch, i) != fromReference.getSample (ch, i) ? 1 : 0;
            }

        EXPECT_EQ (mismatches, 0) << "largest difference " << worst;
        EXPECT_EQ (rig.processor->stringBank().heldNotes(), reference.held);
        EXPECT_EQ (rig.get (virelune::params::id::delaySamples),
                   reference.lastPublished >= 0 ? static_cast<float> (reference.lastPublished) : delayBefore);

        // Covers all seven strings, so one that should stand still is checked as well as those
        // that play.
        for (size_t s = 0; s < 7; ++s)
            EXPECT_EQ (rig.processor->stringBank().writePosition (static_cast<int> (s)), reference.wp[s]) << "string " << s + 1;
    }
}
} // namespace

TEST (AudioPathReference, ChordModeStereoWithChangingChordAndBlockSizes)
{
    Session s { "chord mode, stereo", 44100.0, 128, 2, {} };

    s.steps.push_back ({ { { "NoteNumber", 50 }, { "Feedback", 0.97f }, { "Color", 0.7f }, { "DryGain", -3.0f }, { "WetGain", -6.0f }, { "Enabled1", 1 }, { "Pitch1", -12 }, { "Pan1", -0.8f }, { "Enabled3", 1 }, { "Pitch3", 7 }, { "Fine3", 13 }, { "IndividualGain3", 4.5f }, { "Pan3", 0.35f }, { "Enabled4", 1 }, { "Pitch4", 24 }, { "Fine4", -100 }, { "Pan4", 1.0f }, { "Enabled6", 1 }, { "Pitch6", 4 }, { "IndividualGain6", -20.0f } },
                         {},
                         200,
                         true });
    s.steps.push_back ({ {}, {}, 1, false });
    s.steps.push_back ({ {}, {}, 0, false });
    s.steps.push_back ({ {}, {}, 700, false }); // longer than the wet buffer: processed in runs
    s.steps.push_back ({ { { "Pitch3", 12 }, { "Pan1", 0.5f }, { "Enabled6", 0 } }, {}, 333, false });
    s.steps.push_back ({ { { "SquareMode", 1 }, { "Color", 1.0f } }, {}, 512, true });
    // String 6 returns after two blocks without it, so what it resumes from is compared as well.
    s.steps.push_back ({ { { "Enabled6", 1 }, { "Feedback", 0.3f }, { "DryGain", -60.0f } }, {}, 4097, false });
    s.steps.push_back ({ { { "On", 0 } }, {}, 64, true });
    s.steps.push_back ({ { { "On", 1 }, { "WetGain", 12.0f }, { "SquareMode", 0 } }, {}, 1000, false });

    runSession (s);
}

TEST (AudioPathReference, MidiModeStereoWithNotesChangingBetweenBlocks)
{
    Session s { "MIDI mode, stereo", 48000.0, 256, 2, {} };

    s.steps.push_back ({ { { "MidiMode", 1 }, { "Feedback", 0.99f }, { "Color", 0.55f } }, { on (67), on (60), on (64) }, 256, true });
    s.steps.push_back ({ { { "Fine2", 30 }, { "Pan2", -1.0f }, { "IndividualGain1", 6.0f } }, {}, 256, false });
    s.steps.push_back ({ {}, { off (64), sysex (300) }, 300, false });
    // With 67 and 60 still held this makes eleven notes. The seven lowest are 40, 41, 43, 45, 47,
    // 48 and 50; 52, 60, 67 and 90 wait.
    s.steps.push_back ({ {}, { on (40, 5), on (41, 9), on (43), on (45), on (47), on (48), on (50), on (52), on (90) }, 256, true });
    // 11 and 96 lie outside the window and 41 is already held. 40 is released from another channel
    // and 52 by velocity 0, so 60 moves in as the seventh lowest.
    s.steps.push_back ({ {}, { on (11), on (96), on (41), off (40, 16), on (52, 3, 0) }, 128, false });
    s.steps.push_back ({ { { "SquareMode", 1 } }, { { 0xb0, 64, 127 }, { 0xe0, 0, 64 } }, 256, false });
    s.steps.push_back ({ { { "MidiMode", 0 } }, { off (41), off (43) }, 256, false }); // MIDI of a chord-mode block is not read
    // 41 and 43 are still held, since their note-offs came in chord mode. 90 was waiting without a
    // string, so its release leaves the sounding notes as they are.
    s.steps.push_back ({ { { "MidiMode", 1 } }, { off (90) }, 512, true });

    runSession (s);
}

TEST (AudioPathReference, MonoChordModeInSquareMode)
{
    Session s { "chord mode, mono", 96000.0, 512, 1, {} };

    s.steps.push_back ({ { { "SquareMode", 1 }, { "NoteNumber", 45 }, { "Feedback", 0.9f }, { "Enabled2", 1 }, { "Pan2", -1.0f }, { "Enabled5", 1 }, { "Pitch5", 19 }, { "Pan5", 0.6f }, { "Enabled7", 1 }, { "Pitch7", -24 }, { "Fine7", 55 } },
                         {},
                         512,
                         true });
    s.steps.push_back ({ {}, {}, 1500, false });
    s.steps.push_back ({ { { "Enabled2", 0 } }, {}, 512, false });
    s.steps.push_back ({ { { "Enabled2", 1 }, { "SquareMode", 0 } }, {}, 512, true });

    runSession (s);
}

TEST (AudioPathReference, LowSampleRateWithDelaysOfOneSample)
{
    // At 4 kHz the highest notes get delays of one to four samples: the loop then reads samples
    // written earlier in the same block, which the sample-by-sample order must respect.
    Session s { "4 kHz, MIDI mode", 4000.0, 64, 2, {} };

    // At the usual 440 Hz tuning note 95 is about 1976 Hz, so one period at 4000 Hz is about two
    // samples.
    s.steps.push_back ({ { { "MidiMode", 1 }, { "Feedback", 0.8f }, { "Color", 0.9f } }, { on (95), on (90), on (84), on (80) }, 64, true });
    s.steps.push_back ({ {}, {}, 300, false });

    runSession (s);
}

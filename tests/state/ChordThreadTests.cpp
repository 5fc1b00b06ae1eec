// Chord reactions triggered off the message thread (host automation on the audio thread): the
// change is only noted there and the message thread runs the reactions, in the order the changes
// came, with the same result as if they had been made on the message thread.
#include "StateTestSupport.h"

#include <atomic>
#include <random>

using namespace statetest;

namespace
{
struct Change
{
    const char* paramID;
    float value;
};

void apply (OrlindelAudioProcessor& p, const std::vector<Change>& changes)
{
    for (const auto& c : changes)
        set (p, c.paramID, c.value);
}

std::vector<std::vector<float>> allSlots (OrlindelAudioProcessor& p)
{
    std::vector<std::vector<float>> slots;

    for (int n = 1; n <= 9; ++n)
        slots.push_back (filledChord (p, n));

    return slots;
}

/** A processor whose slots 2..9 hold recognisable chords and whose shown chord 1 is edited. */
struct ChordFixture : ::testing::Test
{
    static void prepare (OrlindelAudioProcessor& p)
    {
        for (int n = 2; n <= 9; ++n)
            fillSlot (p, n);

        set (p, "Pitch2", 7.0f);
        set (p, "Enabled2", 1.0f);
        set (p, "IndividualGain5", -12.5f);
    }

    void SetUp() override { prepare (processor); }

    bool caughtUpWith (OrlindelAudioProcessor& reference)
    {
        return processor.currentChord == reference.currentChord && shownChord (processor) == shownChord (reference)
            && xmlText (processor.chordStates) == xmlText (reference.chordStates);
    }

    OrlindelAudioProcessor processor;
};
} // namespace

TEST_F (ChordFixture, AudioThreadChangeLeavesTheChordMemoryToTheMessageThread)
{
    const auto chordMemory = xmlText (processor.chordStates);

    onAudioThread ([this] { set (processor, "Chord", 3.0f); });

    // Nothing of the chord memory moved on the audio thread.
    EXPECT_EQ (processor.currentChord, 1);
    EXPECT_EQ (xmlText (processor.chordStates), chordMemory);
    EXPECT_EQ (raw (processor, "Pitch2"), 7.0f);

    ASSERT_TRUE (pumpUntil ([this] { return processor.currentChord == 3; }));
    EXPECT_EQ (shownChord (processor), filledChord (processor, 3));
    EXPECT_EQ (static_cast<int> (slot (processor, 1)["Pitch2"]), 7);
}

TEST_F (ChordFixture, ChangesFromTheAudioThreadEndAsOnTheMessageThread)
{
    struct Case
    {
        const char* label;
        std::vector<Change> before;    // made on the message thread first
        std::vector<Change> automated; // made on the audio thread, all before the message thread runs
    };

    const Case cases[] = {
        { "chord", {}, { { "Chord", 4.0f } } },
        { "chord then MIDI mode on", {}, { { "Chord", 3.0f }, { "MidiMode", 1.0f } } },
        { "MIDI mode on then chord", {}, { { "MidiMode", 1.0f }, { "Chord", 3.0f } } },
        { "MIDI mode off then chord", { { "Chord", 2.0f }, { "MidiMode", 1.0f } }, { { "MidiMode", 0.0f }, { "Chord", 6.0f } } },
        { "chord then MIDI mode off", { { "Chord", 2.0f }, { "MidiMode", 1.0f } }, { { "Chord", 6.0f }, { "MidiMode", 0.0f } } },
        { "off, chord, on again", { { "MidiMode", 1.0f } }, { { "MidiMode", 0.0f }, { "Chord", 5.0f }, { "MidiMode", 1.0f } } },
        { "chord, on, chord", {}, { { "Chord", 3.0f }, { "MidiMode", 1.0f }, { "Chord", 7.0f } } },
        { "chord, on, off, chord", {}, { { "Chord", 8.0f }, { "MidiMode", 1.0f }, { "MidiMode", 0.0f }, { "Chord", 2.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        OrlindelAudioProcessor automatedProcessor, reference;
        prepare (automatedProcessor);
        prepare (reference);

        apply (reference, c.before);
        apply (reference, c.automated);

        apply (automatedProcessor, c.before);
        onAudioThread ([&] { apply (automatedProcessor, c.automated); });

        // Compared as the values each slot would recall: a MIDI-mode visit that ends where it
        // began is skipped, which leaves slot 9's stored numbers as they were written.
        const auto caughtUp = pumpUntil ([&] {
            return automatedProcessor.currentChord == reference.currentChord
                && shownChord (automatedProcessor) == shownChord (reference)
                && allSlots (automatedProcessor) == allSlots (reference);
        });

        EXPECT_TRUE (caughtUp);
        EXPECT_EQ (automatedProcessor.currentChord, reference.currentChord);
        EXPECT_EQ (shownChord (automatedProcessor), shownChord (reference));
        EXPECT_EQ (allSlots (automatedProcessor), allSlots (reference));
    }
}

TEST_F (ChordFixture, LatestValueWinsWhenAParameterMovesSeveralTimes)
{
    const auto slotFive = xmlText (slot (processor, 5));
    const auto slotNine = xmlText (slot (processor, 9));

    onAudioThread ([this] {
        set (processor, "Chord", 5.0f);
        set (processor, "Chord", 6.0f);
        set (processor, "MidiMode", 1.0f);
        set (processor, "MidiMode", 0.0f); // a MIDI-mode visit that ends where it began
    });

    ASSERT_TRUE (pumpUntil ([this] { return processor.currentChord == 6; }));

    EXPECT_EQ (shownChord (processor), filledChord (processor, 6));
    EXPECT_EQ (static_cast<int> (slot (processor, 1)["Pitch2"]), 7);
    EXPECT_EQ (xmlText (slot (processor, 5)), slotFive);
    EXPECT_EQ (xmlText (slot (processor, 9)), slotNine);
}

TEST_F (ChordFixture, MessageThreadChangeRunsAfterTheEarlierAudioThreadOne)
{
    OrlindelAudioProcessor reference;
    prepare (reference);
    apply (reference, { { "MidiMode", 1.0f }, { "Chord", 3.0f } });

    onAudioThread ([this] { set (processor, "MidiMode", 1.0f); });
    set (processor, "Chord", 3.0f); // synchronous: the pending MidiMode reaction runs first

    EXPECT_TRUE (caughtUpWith (reference));
}

TEST_F (ChordFixture, ManyAlternatingChangesBeforeTheMessageThreadRunsLoseNoChord)
{
    // More changes than can be kept in order: the message thread goes straight to the final
    // values, and every slot keeps only values that belong to it.
    set (processor, "MidiMode", 1.0f);
    set (processor, "Fine1", -77.0f); // the MIDI chord, edited

    onAudioThread ([this] {
        for (int i = 0; i < 40; ++i)
        {
            set (processor, "Chord", static_cast<float> (1 + (i % 8)));
            set (processor, "MidiMode", (i % 2 == 0) ? 0.0f : 1.0f);
        }

        set (processor, "Chord", 4.0f);
        set (processor, "MidiMode", 0.0f);
    });

    ASSERT_TRUE (pumpUntil ([this] { return processor.currentChord == 4; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);

    EXPECT_EQ (shownChord (processor), filledChord (processor, 4));
    EXPECT_EQ (static_cast<int> (slot (processor, 1)["Pitch2"]), 7);
    EXPECT_EQ (static_cast<int> (slot (processor, 9)["Fine1"]), -77);

    OrlindelAudioProcessor untouched;
    prepare (untouched);

    for (int n = 2; n <= 8; ++n)
        EXPECT_EQ (filledChord (processor, n), filledChord (untouched, n)) << "slot " << n;
}

TEST_F (ChordFixture, SaveWhileAChangeIsPendingHoldsTheChordMemoryAsTheReactionsLeftIt)
{
    onAudioThread ([this] { set (processor, "Chord", 3.0f); });
    const auto block = save (processor);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    auto* chordParam = xml->getChildByAttribute ("id", "Chord");
    ASSERT_NE (chordParam, nullptr);
    EXPECT_EQ (chordParam->getDoubleAttribute ("value"), 1.0); // the chord the values shown belong to

    OrlindelAudioProcessor restored;
    restore (restored, block);
    EXPECT_EQ (restored.currentChord, 1);
    EXPECT_EQ (raw (restored, "Pitch2"), 7.0f);
    EXPECT_EQ (filledChord (restored, 3), filledChord (processor, 3));

    ASSERT_TRUE (pumpUntil ([this] { return processor.currentChord == 3; }));
    EXPECT_EQ (shownChord (processor), filledChord (processor, 3));
}

TEST (ChordThreads, AutomationWhileTheMessageThreadSavesAndRestores)
{
    // The audio thread processes blocks and automates Chord and MidiMode; the message thread saves
    // and restores the state all the while (which also sets both back behind the audio thread's
    // back). Afterwards every slot and the chord shown are each one whole chord of those the slots
    // began with, and the chord shown is the one the parameters select. Run it under
    // ThreadSanitizer as well.
    OrlindelAudioProcessor processor, untouched;

    for (int n = 1; n <= 9; ++n)
    {
        fillSlot (processor, n);
        fillSlot (untouched, n);
    }

    set (processor, "Chord", 2.0f); // shows slot 2 (and stores the defaults into slot 1)
    fillSlot (processor, 1);

    constexpr int blockSize = 64;
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> automatedBlocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::minstd_rand random (7);

        while (running.load())
        {
            const auto choice = random() % 4;

            if (choice == 0)
                set (processor, "MidiMode", raw (processor, "MidiMode") == 0.0f ? 1.0f : 0.0f);
            else if (choice == 1)
                set (processor, "Chord", static_cast<float> (1 + random() % 8));

            buffer.clear();
            processor.processBlock (buffer, midi);
            automatedBlocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        set (processor, "MidiMode", 0.0f);
    });

    for (int cycle = 0; cycle < 150 || automatedBlocks.load() < 300; ++cycle)
    {
        const auto block = save (processor);
        restore (processor, block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    running = false;
    audio.join();

    EXPECT_TRUE (pumpUntil ([&] {
        return processor.currentChord == static_cast<int> (raw (processor, "Chord"))
            && shownChord (processor) == filledChord (processor, processor.currentChord);
    }));

    EXPECT_EQ (raw (processor, "MidiMode"), 0.0f);
    ASSERT_EQ (processor.chordStates.getNumChildren(), 9);

    const auto isOneWholeChord = [&] (const std::vector<float>& values) {
        for (int k = 1; k <= 9; ++k)
            if (values == filledChord (untouched, k))
                return true;

        return false;
    };

    EXPECT_TRUE (isOneWholeChord (shownChord (processor)));

    for (int n = 1; n <= 9; ++n)
        EXPECT_TRUE (isOneWholeChord (filledChord (processor, n))) << "slot " << n;
}

TEST (ChordThreads, PresetsLoadAndSaveWhileTheHostSavesAndRestoresAndAutomatesChord)
{
    // Every party at once: the message thread loads and saves presets and resizes the editor's
    // stored size, a host thread that is not the message thread saves and restores the state, and
    // the audio thread automates Chord and MidiMode while it processes. Run under ThreadSanitizer.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("virelune-state-threads-" + juce::String::toHexString (juce::Random().nextInt64()));
    OrlindelAudioProcessor processor;
    processor.presetManager = processor.createPresetManager (folder);
    auto& store = *processor.presetManager;

    for (int n = 1; n <= 3; ++n)
    {
        fillSlot (processor, n + 3);
        set (processor, "Pitch1", static_cast<float> (n));
        store.savePreset ("P" + juce::String (n));
    }

    constexpr int blockSize = 64;
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> audioBlocks { 0 }, hostCycles { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::minstd_rand random (11);

        while (running.load())
        {
            const auto choice = random() % 6;

            if (choice == 0)
                set (processor, "MidiMode", raw (processor, "MidiMode") == 0.0f ? 1.0f : 0.0f);
            else if (choice < 3)
                set (processor, "Chord", static_cast<float> (1 + random() % 8));

            buffer.clear();
            processor.processBlock (buffer, midi);
            audioBlocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread host ([&] {
        while (running.load())
        {
            const auto block = save (processor);
            restore (processor, block);
            hostCycles.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    for (int i = 0; i < 120 || audioBlocks.load() < 200 || hostCycles.load() < 50; ++i)
    {
        if (i % 3 == 2)
            store.savePreset ("P" + juce::String (1 + i % 3));
        else if (i % 2 == 0)
            store.loadNextPreset();
        else
            store.loadPreset ("P" + juce::String (1 + i % 3));

        processor.setEditorSize (600 + i % 50, 400 + i % 30);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    running = false;
    audio.join();
    host.join();

    set (processor, "MidiMode", 0.0f);

    EXPECT_TRUE (pumpUntil ([&] {
        const juce::ScopedLock sl (processor.getStateLock());
        return processor.currentChord == static_cast<int> (raw (processor, "Chord"));
    }));

    const juce::ScopedLock sl (processor.getStateLock());
    EXPECT_EQ (processor.chordStates.getNumChildren(), 9);

    for (const auto& child : processor.apvts.state)
        EXPECT_TRUE (child.hasType ("PARAM"));

    // The host's restores may bring back a size an earlier save held: any of those the editor set.
    const auto size = processor.getEditorSize ({});
    EXPECT_TRUE (size.x >= 600 && size.x < 650 && size.y >= 400 && size.y < 430) << size.toString();
    (void) folder.deleteRecursively();
}

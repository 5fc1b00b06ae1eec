// A scale and its mapping read together, and the table's way to the audio thread.
#include "tuning/KeyTableExchange.h"
#include "tuning/ScalaTuning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace virelune::tuning;

namespace
{
// Seven notes, so the valid degrees are 0 to 6 and degree 7 is already past the end.
const char* const justScale = "Just\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
// Key 69 is nine keys above the middle key 60, and entry 9 is degree 5, so the reference key is
// mapped and sounds at 432 Hz.
const char* const whiteKeys = "12\n0\n127\n60\n69\n432\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
} // namespace

TEST (ScalaTuning, ARefusedPairLeavesTheLoadedTuningAsItWas)
{
    ScalaTuning tuning;
    ASSERT_FALSE (readScalaTuning ("just", justScale, whiteKeys, tuning).refused());
    EXPECT_EQ (tuning.name, "just");
    EXPECT_EQ (tuning.scale.noteCount(), 7);
    EXPECT_DOUBLE_EQ (tuning.keys.frequency[69], 432.0);
    // A copy of the frequencies, compared after each refusal below.
    const auto before = tuning.keys.frequency;

    struct Case
    {
        const char* name;
        const char* scl;
        const char* kbm;
        bool inMapping;
        int line;
    };
    const Case cases[] = {
        { "bad scale", "desc\n2\n3/2\n", "", false, 3 },
        { "bad mapping", justScale, "12\n0\n200\n60\n69\n440\n7\n", true, 3 },
        { "mapping past the scale", justScale, "12\n0\n127\n60\n60\n440\n7\n0\n1\n7\n", true, 10 },
        { "reference unmapped", justScale, "12\n0\n127\n60\n61\n440\n7\n0\nx\n", true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The loaded tuning is passed in as the target, so anything written to it before the pair
        // is accepted would show below.
        const auto refusal = readScalaTuning ("other", c.scl, c.kbm, tuning);
        EXPECT_TRUE (refusal.refused());
        EXPECT_EQ (refusal.inMapping, c.inMapping);
        EXPECT_EQ (refusal.error.line, c.line) << refusal.error.describe();
        EXPECT_EQ (tuning.name, "just");
        EXPECT_EQ (tuning.mappingText, whiteKeys);
        EXPECT_EQ (tuning.keys.frequency, before);
    }

    // Without a mapping, degree 0 sits on middle C and every key plays the next degree.
    ASSERT_FALSE (readScalaTuning ("plain", justScale, "", tuning).refused());
    EXPECT_NEAR (tuning.keys.frequency[60], 261.6255653, 1e-6);
    // Key 64 is four keys up and so plays degree 4, the fourth pitch listed, 3/2.
    EXPECT_NEAR (tuning.keys.frequency[64], 261.6255653 * 3 / 2, 1e-6);
}

TEST (KeyTableExchange, TheAudioSideTakesOnlyWholeTablesAndEachOnce)
{
    KeyTableExchange exchange;
    KeyTable table;
    // The reader keeps its own mark of the last table taken, and the exchange moves it on. That is
    // why a second take of the same table returns false.
    std::uint32_t seen = 0;
    EXPECT_FALSE (exchange.takeIfNewer (table, seen));

    KeyTable published;
    published.frequency.fill (440.0);
    exchange.publish (published);
    ASSERT_TRUE (exchange.takeIfNewer (table, seen));
    EXPECT_EQ (table.frequency, published.frequency);
    EXPECT_FALSE (exchange.takeIfNewer (table, seen));

    // A writer publishing tables whose keys all hold the same value: every table the reader
    // takes must be one of them, never a mix of two.
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        KeyTable next;

        for (int round = 1; round <= 20000; ++round)
        {
            // One value throughout the table makes a mix of two rounds visible as two different
            // values.
            next.frequency.fill (static_cast<double> (round));
            exchange.publish (next);
            std::this_thread::yield();
        }

        // Set after the last publish, so the reader goes on trying for the whole run.
        done = true;
    });

    int taken = 0;
    double last = 0.0;

    while (! done.load())
    {
        if (! exchange.takeIfNewer (table, seen))
            continue;

        ++taken;

        for (const double value : table.frequency)
            ASSERT_EQ (value, table.frequency[0]);

        // Rounds may be skipped but must not go backwards.
        EXPECT_GE (table.frequency[0], last);
        last = table.frequency[0];
    }

    writer.join();
    // The last table may have been published after the reader's final try. If it was taken
    // already, this call changes nothing and the table still holds 20000.
    exchange.takeIfNewer (table, seen);
    EXPECT_EQ (table.frequency[0], 20000.0);
    // Recorded and not checked, because the number depends on how the threads are scheduled.
    RecordProperty ("tablesTakenWhileWriting", taken);
}

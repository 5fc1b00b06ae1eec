// Damaged and hostile component states restored into the built VST3 while an audio thread
// processes: seeded mutations of a real block (with JUCE's trailer), the trailer's size and the
// private tree's counts set huge, and blocks kept from earlier failures. A restore must not crash,
// take longer than a bound that grows with the block, or make the output non-finite; a block that
// the wrapper cannot read changes nothing; a good block restores exactly afterwards.
//
// Each group of mutations is a test of its own, so CTest runs it in a process of its own: a crash
// fails that test and names the seed that made it.
#include "AudioChecks.h"
#include "HostedTestSupport.h"
#include "PlayingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include <time.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int mutationGroups = 8;
constexpr int mutationsPerGroup = 1250;

const char* const privateDataIdentifier = "JUCEPrivateData";
constexpr size_t identifierSize = 15;
constexpr size_t trailerSize = identifierSize + 8;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double sanitizerSlowdown = 4.0;
#else
constexpr double sanitizerSlowdown = 1.0;
#endif

/** The most processor time that a restore may take on the thread that makes it: a generous safety
    net against a loop or an allocation that a count in the block drives (100 ms, and 1 microsecond
    for each byte, which is far more than reading a block of that size needs; four times that in
    a sanitizer build), not a measure of speed. Processor time, so that a busy machine that delays
    the thread does not count; the wall-clock bound below catches a restore that waits instead. */
double restoreCpuBoundMs (size_t bytes) { return sanitizerSlowdown * (100.0 + 0.001 * static_cast<double> (bytes)); }
double restoreWallBoundMs (size_t bytes) { return sanitizerSlowdown * (2000.0 + 0.01 * static_cast<double> (bytes)); }

/** Processor time used by the calling thread, in milliseconds. */
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
}

juce::File regressionFolder() { return juce::File (VIRELUNE_SOURCE_DIR).getChildFile ("tests/hosted/state-blocks"); }

using hostedtest::HostState;

/** The plug-in's state as it saves it: every parameter but DelaySamples (which the sound engine
    writes), the chord memory and the editor size, as text that two states can be compared by. */
std::map<juce::String, juce::String> savedState (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, juce::String> result;
    const auto block = HostState::of (instance).component();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));

    if (xml == nullptr)
        return result;

    for (auto* child : xml->getChildIterator())
    {
        if (child->hasAttribute ("id") && child->hasAttribute ("value"))
        {
            if (child->getStringAttribute ("id") != "DelaySamples")
                result["param " + child->getStringAttribute ("id")] = child->getStringAttribute ("value");
        }
        else
        {
            result[child->getTagName()] = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        }
    }

    return result;
}

/** A host's audio thread on one instance: a 220 Hz sine (the right channel inverted), a block
    about every 200 microseconds. */
std::unique_ptr<testing_audio::PlayingThread> playSine (juce::AudioPluginInstance& instance)
{
    return std::make_unique<testing_audio::PlayingThread> (
        std::vector { &instance }, blockSize, std::chrono::microseconds (200), [phase = 0.0] (juce::AudioBuffer<float>& buffer, int) mutable {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = static_cast<float> (0.5 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -x);
            }
        });
}

using hostedtest::setPlain;

// Where the wrapper's trailer is: [plug-in block][8 zero bytes][private tree][8-byte size][identifier].
struct Trailer
{
    size_t sizeOffset = 0; // the 8-byte size of the private tree
    size_t treeOffset = 0; // the private tree: "JUCEPrivateData\0", property count, ...
    uint64_t treeSize = 0;
};

Trailer findTrailer (const juce::MemoryBlock& block)
{
    Trailer t;
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());

    if (size < trailerSize + 8 || std::memcmp (bytes + size - identifierSize, privateDataIdentifier, identifierSize) != 0)
        return t;

    t.sizeOffset = size - trailerSize;
    std::memcpy (&t.treeSize, bytes + t.sizeOffset, 8);
    t.treeOffset = t.sizeOffset - static_cast<size_t> (t.treeSize);
    return t;
}

juce::MemoryBlock withBytes (juce::MemoryBlock block, size_t offset, std::initializer_list<uint8_t> bytes)
{
    for (auto b : bytes)
        if (offset < block.getSize())
            static_cast<uint8_t*> (block.getData())[offset++] = b;

    return block;
}

juce::MemoryBlock withTrailerSize (juce::MemoryBlock block, uint64_t size)
{
    const auto t = findTrailer (block);
    std::memcpy (static_cast<char*> (block.getData()) + t.sizeOffset, &size, 8);
    return block;
}

/** The block with another private tree in its trailer, the trailer's size set to match. */
juce::MemoryBlock withPrivateTree (const juce::MemoryBlock& good, std::vector<uint8_t> tree)
{
    const auto t = findTrailer (good);
    juce::MemoryBlock block (good.getData(), t.treeOffset); // the plug-in's block and 8 zero bytes
    block.append (tree.data(), tree.size());
    const auto treeSize = static_cast<uint64_t> (tree.size());
    block.append (&treeSize, 8);
    block.append (privateDataIdentifier, identifierSize);
    return block;
}

/** A private tree: its type, then the given bytes (property count, properties, child count). */
std::vector<uint8_t> privateTree (std::initializer_list<uint8_t> afterType)
{
    std::vector<uint8_t> tree (privateDataIdentifier, privateDataIdentifier + identifierSize + 1);
    tree.insert (tree.end(), afterType);
    return tree;
}

/** A private tree whose one child nests `depth` levels deep. */
std::vector<uint8_t> deeplyNestedTree (int depth)
{
    auto tree = privateTree ({ 0x00 });

    for (int i = 0; i < depth; ++i)
        tree.insert (tree.end(), { 0x01, 0x01, 'T', 0x00, 0x00 }); // one child "T", no properties

    tree.insert (tree.end(), { 0x00 });
    return tree;
}

/** The blocks that damage the wrapper's trailer in the ways that once crashed or stalled a host,
    and the like, each named. The wrapper cannot read any of them, so none may change anything. */
std::vector<std::pair<std::string, juce::MemoryBlock>> refusedTrailers (const juce::MemoryBlock& good)
{
    const auto t = findTrailer (good);
    const auto countAt = t.treeOffset + identifierSize + 1; // the private tree's property count
    const auto size = static_cast<uint64_t> (good.getSize());
    const uint8_t bypass[] = { 'B', 'y', 'p', 'a', 's', 's', 0x00 };
    const auto tree = [&] (std::initializer_list<uint8_t> countAndFirstName, std::initializer_list<uint8_t> rest) {
        auto bytes = privateTree (countAndFirstName);
        bytes.insert (bytes.end(), std::begin (bypass), std::end (bypass));
        bytes.insert (bytes.end(), rest);
        return withPrivateTree (good, bytes);
    };

    return {
        // The trailer's size: as in a real block it is 29.
        { "trailer size 0x10000000", withTrailerSize (good, 0x10000000u) },
        { "trailer size 2^64 - 1", withTrailerSize (good, ~uint64_t { 0 }) },
        { "trailer size 2^63", withTrailerSize (good, uint64_t { 1 } << 63) },
        { "trailer size the whole block", withTrailerSize (good, size) },
        { "trailer size one past what fits", withTrailerSize (good, size - trailerSize - 8 + 1) },
        // The private tree's counts and sizes, in the real block and in trees made for the purpose.
        { "private property count 0x01 -> 0x04", withBytes (good, countAt, { 0x04 }) },
        { "private property count 0x01 -> 0x03", withBytes (good, countAt, { 0x03 }) },
        { "private child count set past the end", withBytes (good, t.sizeOffset - 1, { 0x04 }) },
        { "private property count 2^31 - 1", tree ({ 0x04, 0xff, 0xff, 0xff, 0x7f }, { 0x01, 0x01, 0x02, 0x00 }) },
        { "private string value of 2^31 - 1 bytes", tree ({ 0x01, 0x01 }, { 0x04, 0xff, 0xff, 0xff, 0x7f, 0x05, 'a', 0x00, 0x00 }) },
        { "private binary value of 2^31 - 1 bytes", tree ({ 0x01, 0x01 }, { 0x04, 0xff, 0xff, 0xff, 0x7f, 0x08, 0x00, 0x00 }) },
        { "private array value of 2^31 - 1 items", tree ({ 0x01, 0x01 }, { 0x01, 0x06, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f, 0x00 }) },
        { "private child count 2^31 - 1", tree ({ 0x01, 0x01 }, { 0x01, 0x01, 0x02, 0x04, 0xff, 0xff, 0xff, 0x7f }) },
        { "private tree nested 100000 deep", withPrivateTree (good, deeplyNestedTree (100000)) },
        { "private tree cut short", withPrivateTree (good, { 'J', 'U', 'C', 'E' }) },
    };
}

/** Seeded mutations of a real block: bit flips, truncations, duplicated runs, runs of bytes set to
    huge values, random bytes, and damage aimed at the trailer. */
juce::MemoryBlock mutate (const juce::MemoryBlock& good, juce::Random& random)
{
    juce::MemoryBlock block (good);
    const auto size = static_cast<int> (block.getSize());
    auto* bytes = static_cast<uint8_t*> (block.getData());
    const auto anywhere = [&] { return random.nextInt (size); };
    const auto nearTheEnd = [&] { return size - 1 - random.nextInt (juce::jmin (size, 64)); };

    switch (random.nextInt (9))
    {
        case 0: // bit flips
            for (int i = 1 + random.nextInt (16); --i >= 0;)
                bytes[anywhere()] ^= static_cast<uint8_t> (1 << random.nextInt (8));
            break;

        case 1: // truncation
            block.setSize (static_cast<size_t> (random.nextInt (size)));
            break;

        case 2: // a duplicated run
        {
            const auto start = anywhere();
            const auto length = 1 + random.nextInt (juce::jmin (512, size - start));
            const juce::MemoryBlock run (bytes + start, static_cast<size_t> (length));
            block.insert (run.getData(), run.getSize(), static_cast<size_t> (anywhere()));
            break;
        }

        case 3: // a 4- or 8-byte run set to a huge value (sizes, counts, the XML block's length)
        {
            const uint8_t huge[][8] = { { 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0 },
                                        { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff },
                                        { 0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0 },
                                        { 0x04, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0 } };
            const auto& value = huge[random.nextInt (4)];
            const auto at = random.nextBool() ? anywhere() : nearTheEnd();
            const auto length = random.nextBool() ? 4 : 8;

            for (int i = 0; i < length && at + i < size; ++i)
                bytes[at + i] = value[i];
            break;
        }

        case 4: // random bytes anywhere
            for (int i = 1 + random.nextInt (8); --i >= 0;)
                bytes[anywhere()] = static_cast<uint8_t> (random.nextInt (256));
            break;

        case 5: // random bytes in the trailer
            for (int i = 1 + random.nextInt (4); --i >= 0;)
                bytes[nearTheEnd()] = static_cast<uint8_t> (random.nextInt (256));
            break;

        case 6: // the trailer's size set to a random value
            if (findTrailer (block).treeSize != 0)
                block = withTrailerSize (block, static_cast<uint64_t> (random.nextInt64()) >> random.nextInt (64));
            break;

        case 7: // bytes cut out of the middle
        {
            const auto start = anywhere();
            block.removeSection (static_cast<size_t> (start), static_cast<size_t> (1 + random.nextInt (juce::jmin (256, size - start))));
            break;
        }

        default: // random bytes inserted
        {
            juce::MemoryBlock noise (static_cast<size_t> (1 + random.nextInt (64)));

            for (size_t i = 0; i < noise.getSize(); ++i)
                noise[i] = static_cast<char> (random.nextInt (256));

            block.insert (noise.getData(), noise.getSize(), static_cast<size_t> (anywhere()));
            break;
        }
    }

    return block;
}

/** A hosted instance with audio running, a good state with values other than the defaults, and
    the figures of the restores made through it. */
class StateAbuse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = hostedtest::loadPreparedVst3 (sampleRate, blockSize);
        ASSERT_NE (plugin, nullptr);

        // The default state, then one with other values, saved as the good block.
        defaults = HostState::of (*plugin);
        setPlain (*plugin, "Feedback", 0.9f);
        setPlain (*plugin, "DryGain", -6.0f);
        setPlain (*plugin, "Enabled3", 1.0f);
        setPlain (*plugin, "Pitch3", 7.0f);
        setPlain (*plugin, "Pan 2", -0.5f);
        good = HostState::of (*plugin);
        goodState = savedState (*plugin);

        ASSERT_NE (defaults.xml, nullptr);
        ASSERT_NE (good.xml, nullptr);
        ASSERT_GT (findTrailer (good.component()).treeSize, 0u) << "the component state carries no JUCE trailer";

        const auto defaultHostBlock = defaults.withComponent (defaults.component());
        plugin->setStateInformation (defaultHostBlock.getData(), static_cast<int> (defaultHostBlock.getSize()));
        defaultState = savedState (*plugin);
        ASSERT_NE (defaultState, goodState);

        audio = playSine (*plugin);
    }

    void TearDown() override
    {
        if (audio != nullptr)
            audio->stop();

        if (restored > 0)
            std::cout << "restored " << restored << " blocks, slowest " << juce::String (slowestCpuMs, 3) << " ms of processor time ("
                      << slowestBytes << " bytes), slowest by the clock " << juce::String (slowestWallMs, 3)
                      << " ms, audio blocks " << (audio != nullptr ? audio->rounds() : 0) << "\n";

        audio.reset();
        plugin.reset();
    }

    /** Restores a component state through the host; false (with the reason recorded) if it took
        longer than the bound. */
    void restore (const juce::MemoryBlock& component, const std::string& what)
    {
        const auto hostBlock = good.withComponent (component);
        const auto startWall = juce::Time::getMillisecondCounterHiRes();
        const auto startCpu = threadCpuMs();
        plugin->setStateInformation (hostBlock.getData(), static_cast<int> (hostBlock.getSize()));
        const auto cpu = threadCpuMs() - startCpu;
        const auto wall = juce::Time::getMillisecondCounterHiRes() - startWall;

        ++restored;

        if (cpu > slowestCpuMs)
        {
            slowestCpuMs = cpu;
            slowestBytes = component.getSize();
        }

        slowestWallMs = juce::jmax (slowestWallMs, wall);

        EXPECT_LE (cpu, restoreCpuBoundMs (component.getSize()))
            << what << ": " << component.getSize() << " bytes took " << cpu << " ms of processor time";
        EXPECT_LE (wall, restoreWallBoundMs (component.getSize()))
            << what << ": " << component.getSize() << " bytes took " << wall << " ms";
    }

    void expectGoodBlockRestores()
    {
        restore (good.component(), "the good block");
        EXPECT_EQ (savedState (*plugin), goodState);
    }

    void expectAudioFinite()
    {
        // The audio thread must have gone on processing through the restores, with finite output.
        const auto before = audio->rounds();
        const auto end = juce::Time::getMillisecondCounter() + 5000;

        while (audio->rounds() < before + 4 && juce::Time::getMillisecondCounter() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_GE (audio->rounds(), before + 4) << "the audio thread stopped";
        EXPECT_EQ (audio->nonFiniteBlocks(), 0);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<testing_audio::PlayingThread> audio;
    HostState defaults, good;
    std::map<juce::String, juce::String> defaultState, goodState;

    int restored = 0;
    double slowestCpuMs = 0.0, slowestWallMs = 0.0;
    size_t slowestBytes = 0;
};

class StateAbuseMutations : public StateAbuse,
                            public ::testing::WithParamInterface<int>
{
};
} // namespace

TEST_F (StateAbuse, DamagedTrailersChangeNothing)
{
    for (const auto& [what, block] : refusedTrailers (good.component()))
    {
        restore (defaults.component(), "the default block");
        ASSERT_EQ (savedState (*plugin), defaultState);

        restore (block, what);
        EXPECT_EQ (savedState (*plugin), defaultState) << what << " changed the state";
    }

    expectGoodBlockRestores();
    expectAudioFinite();
}

TEST_F (StateAbuse, BlocksKeptFromEarlierFailures)
{
    // Blocks that once crashed or stalled a host. Those named "refused-*" are blocks that cannot
    // be read, which must change nothing; any other must merely be harmless.
    const auto files = regressionFolder().findChildFiles (juce::File::findFiles, false, "*.bin");
    ASSERT_FALSE (files.isEmpty()) << regressionFolder().getFullPathName();

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();

        restore (defaults.component(), "the default block");
        restore (block, file.getFileName().toStdString());

        if (file.getFileName().startsWith ("refused-"))
        {
            EXPECT_EQ (savedState (*plugin), defaultState) << file.getFileName() << " changed the state";
        }
    }

    expectGoodBlockRestores();
    expectAudioFinite();
}

TEST_P (StateAbuseMutations, SeededMutationsOfARealBlockAreHarmless)
{
    const auto seed = 0x5eed0000 + GetParam();
    juce::Random random (seed);
    const auto component = good.component();

    for (int i = 0; i < mutationsPerGroup; ++i)
    {
        restore (mutate (component, random), "seed " + std::to_string (seed) + ", mutation " + std::to_string (i));

        if (i % 100 == 99)
            expectGoodBlockRestores();
    }

    expectGoodBlockRestores();
    expectAudioFinite();
}

INSTANTIATE_TEST_SUITE_P (Groups, StateAbuseMutations, ::testing::Range (0, mutationGroups));

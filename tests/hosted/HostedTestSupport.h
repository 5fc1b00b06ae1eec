#pragma once

// Pieces that the hosted tests share: the built VST3 loaded and prepared, parameters set in their
// own units through the host.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace hostedtest
{
/** The built VST3 (or $VIRELUNE_VST3), loaded through JUCE's VST3 hosting and prepared to play;
    null, with the reason as a test failure, when it cannot be loaded. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedVst3 (double sampleRate, int blockSize)
{
    auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, blockSize);
    EXPECT_NE (loaded.instance, nullptr) << loaded.error;

    if (loaded.instance != nullptr)
        loaded.instance->prepareToPlay (sampleRate, blockSize);

    return std::move (loaded.instance);
}

namespace detail
{
/** Whether two bundle folders hold the same files with the same contents. */
inline bool sameBundle (const juce::File& a, const juce::File& b)
{
    const auto filesIn = [] (const juce::File& folder) {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            names.add (f.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    };

    const auto names = filesIn (a);

    if (names.isEmpty() || names != filesIn (b))
        return false;

    for (const auto& name : names)
        if (! a.getChildFile (name).hasIdenticalContentTo (b.getChildFile (name)))
            return false;

    return true;
}
} // namespace detail

/** The built LV2 bundle as installed in ~/.lv2, where JUCE's LV2 hosting looks for it (HOME
    points into the build tree for tests), for hosting::load; a file that does not exist, with the
    reason as a test failure, when it is not there.

    Under CTest the bundle is installed once before the hosted tests start (the fixture
    hosted.install_lv2), and the tests only read it: all of them share that home, and a test that
    replaced the bundle while another one loaded it crashed that one. A test run by hand installs
    it when the copy there is missing or not the built one, the same way as the fixture: copied
    beside it and renamed into place. */
inline juce::File installBuiltLv2()
{
    const juce::File built (VIRELUNE_BUILT_LV2);
    EXPECT_TRUE (built.isDirectory()) << built.getFullPathName();

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto installed = home.getChildFile (".lv2/Virelune.lv2");

    if (detail::sameBundle (built, installed))
        return installed;

    const auto tag = juce::String (::getpid()) + "-" + juce::String::toHexString (juce::Random().nextInt64());
    const auto staging = home.getChildFile (".lv2-staging-" + tag);
    const auto retired = home.getChildFile (".lv2-retired-" + tag);
    const bool copied = installed.getParentDirectory().createDirectory() && built.copyDirectoryTo (staging);

    if (copied && installed.exists())
        (void) installed.moveFileTo (retired);

    // Another process may have put its copy in place first: that one is as good.
    const bool inPlace = copied && (staging.moveFileTo (installed) || detail::sameBundle (built, installed));
    (void) staging.deleteRecursively();
    (void) retired.deleteRecursively();

    EXPECT_TRUE (inPlace) << "cannot install the built LV2 bundle as " << installed.getFullPathName();
    return inPlace ? installed : juce::File();
}

/** Clears the strings (as a host's prepare does) and renders `numSamples` (rounded up to whole
    blocks) of channel 0 after an impulse on both channels at the start of the third block (a
    Refined string fades its input in over its first 5 ms), with `events` at the start of the
    first block; then lets every note go, so that the next render starts with none held. */
inline std::vector<float> renderImpulse (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int numSamples,
                                         const std::vector<juce::MidiMessage>& events = {})
{
    plugin.prepareToPlay (sampleRate, blockSize);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        buffer.clear();
        midi.clear();

        if (done == 0)
            for (const auto& e : events)
                midi.addEvent (e, 0);

        if (done == 2 * blockSize)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }

        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    buffer.clear();
    midi.clear();

    for (int note = 0; note < 128; ++note)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

    plugin.processBlock (buffer, midi);
    return out;
}

/** The built VST3 loaded through JUCE's VST3 hosting at a rate and block size and prepared to
    play, its parameters reached by identifier (a missing one is a test failure), and its output
    after an impulse (renderImpulse). */
struct Vst3Instance
{
    Vst3Instance (double rate, int blockSize) : instanceRate (rate),
                                                instanceBlockSize (blockSize)
    {
        if (loaded.instance != nullptr)
            loaded.instance->prepareToPlay (instanceRate, instanceBlockSize);
    }

    const double instanceRate;
    const int instanceBlockSize;
    hosting::LoadResult loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, instanceRate, instanceBlockSize);

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    juce::AudioProcessorParameter& parameter (const char* id)
    {
        auto* p = hosting::findParameter (plugin(), id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** Sets a parameter in its own units. */
    void set (const char* id, float value) { EXPECT_TRUE (hosting::setPlainValue (parameter (id), value)) << id; }

    std::vector<float> render (int numSamples, const std::vector<juce::MidiMessage>& events = {})
    {
        return renderImpulse (plugin(), instanceRate, instanceBlockSize, numSamples, events);
    }
};

/** The host's saved state of an instance and the component state inside it (the plug-in's block,
    then the wrapper's trailer), which the VST3 host keeps as base64 in its XML; and the host's
    state with another component state, or another plug-in XML, put in its place. */
struct HostState
{
    std::unique_ptr<juce::XmlElement> xml;

    static HostState of (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock saved;
        instance.getStateInformation (saved);
        return { juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())) };
    }

    juce::MemoryBlock component() const
    {
        juce::MemoryBlock block;

        if (auto* element = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
            (void) block.fromBase64Encoding (element->getAllSubText());

        return block;
    }

    juce::MemoryBlock withComponent (const juce::MemoryBlock& replacement) const
    {
        juce::XmlElement copy (*xml);

        if (auto* element = copy.getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (replacement.toBase64Encoding());
        }

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (copy, result);
        return result;
    }

    /** The plug-in's XML in the component state. */
    std::unique_ptr<juce::XmlElement> pluginXml() const
    {
        const auto block = component();
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    /** The host state with the plug-in's XML replaced, the wrapper's trailer kept. */
    juce::MemoryBlock withPluginXml (const juce::XmlElement& plugin) const
    {
        const auto old = component();
        const auto oldLength = old.getSize() >= 8 ? static_cast<size_t> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (old.getData(), 4))) : 0;
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (plugin, block);

        if (8 + oldLength < old.getSize())
            block.append (juce::addBytesToPointer (old.getData(), 8 + oldLength), old.getSize() - 8 - oldLength);

        return withComponent (block);
    }
};

/** Sets a parameter to a value in its own units through the host; fails the test if it cannot. */
inline void setPlain (juce::AudioPluginInstance& instance, const juce::String& parameterID, float value)
{
    auto* parameter = hosting::findParameter (instance, parameterID);
    ASSERT_NE (parameter, nullptr) << parameterID;
    ASSERT_TRUE (hosting::setPlainValue (*parameter, value)) << parameterID;
}
} // namespace hostedtest

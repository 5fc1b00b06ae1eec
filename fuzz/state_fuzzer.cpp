// libFuzzer target for restoring the host state block. Each input goes to setStateInformation of
// one long-lived processor as it is. Afterwards every parameter must be finite and within its
// range, a block that does not parse must have changed nothing, moving Chord and MidiMode must keep
// that so (the restored chord slots are recalled), the block written now must have the format's
// layout, and a second processor restoring that block must end in the same state.
//
// With VIRELUNE_WRITE_STATE_SEEDS=<folder> set, the target instead writes its seed corpus (blocks
// of real instances) into that folder and exits.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
struct Rig
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    OrlindelAudioProcessor processor;
    OrlindelAudioProcessor mirror;
    juce::MemoryBlock lastBlock;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void failCheck (const char* condition, int line)
{
    std::fprintf (stderr, "state_fuzzer.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

#define check(condition) ((condition) ? (void) 0 : failCheck (#condition, __LINE__))

/** Whether the bytes up to the first zero byte (or the end) are well-formed UTF-8: no stray
    continuation byte, no sequence cut short, no overlong form, no surrogate, nothing above
    U+10FFFF. */
bool isWellFormedUtf8 (const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    int i = 0;

    while (i < length && bytes[i] != 0)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3;
        else
            return false;

        // The first continuation byte's range rules out overlong forms (E0, F0), surrogates (ED)
        // and code points beyond U+10FFFF (F4).
        const unsigned char low = lead == 0xe0 ? 0xa0 : (lead == 0xf0 ? 0x90 : 0x80);
        const unsigned char high = lead == 0xed ? 0x9f : (lead == 0xf4 ? 0x8f : 0xbf);

        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto byte = bytes[i + k];
            const auto lowest = k == 1 ? low : static_cast<unsigned char> (0x80);
            const auto highest = k == 1 ? high : static_cast<unsigned char> (0xbf);

            if (byte < lowest || byte > highest)
                return false;
        }

        i += extra + 1;
    }

    return true;
}

/** Whether the input is a block that the processor reads: its header, text that JUCE's XML
    reader can take safely (well-formed UTF-8 throughout, at most 2048 elements, no processing instruction but
    one at the start, no document type; the processor refuses anything else unread), that parses,
    and that is nested at most 32 deep. */
bool readsAsXml (const uint8_t* data, int size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return false;

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (data + 4));

    if (length <= 0)
        return false;

    const auto* text = reinterpret_cast<const char*> (data) + 8;
    const auto textLength = std::min (size - 8, length);

    if (! isWellFormedUtf8 (text, textLength))
        return false;

    int elements = 0;
    int start = 0;

    while (start < textLength && juce::CharacterFunctions::isWhitespace (text[start]))
        ++start;

    for (int i = start; i + 1 < textLength && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;

        if (text[i + 1] == '?' && i != start)
            return false;

        if (text[i + 1] == '!' && i + 9 <= textLength && juce::String::fromUTF8 (text + i, 9).equalsIgnoreCase ("<!DOCTYPE"))
            return false;

        if (text[i + 1] != '/' && text[i + 1] != '?' && text[i + 1] != '!' && ++elements > 2048)
            return false;
    }

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, size);

    if (xml == nullptr)
        return false;

    std::vector<std::pair<const juce::XmlElement*, int>> pending { { xml.get(), 1 } };

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();

        if (depth > 32)
            return false;

        for (auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }

    return true;
}

juce::MemoryBlock save (OrlindelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (OrlindelAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

std::vector<float> parameterValues (OrlindelAudioProcessor& processor)
{
    std::vector<float> values;

    for (const auto& parameterID : ParameterIDs::all())
    {
        const auto value = processor.apvts.getRawParameterValue (parameterID)->load();
        const auto& range = processor.apvts.getParameter (parameterID)->getNormalisableRange();
        check (std::isfinite (value) && value >= range.start && value <= range.end);
        values.push_back (value);
    }

    return values;
}

juce::String xmlText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

void checkLayout (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();
    check (size > 9);
    check (std::memcmp (bytes, "VC2!", 4) == 0);

    uint32_t length = 0;
    std::memcpy (&length, bytes + 4, sizeof (length));
    check (juce::ByteOrder::swapIfBigEndian (length) == size - 9);
    check (bytes[size - 1] == 0);
    check (std::memchr (bytes + 8, 0, size - 9) == nullptr);
}

void setPlain (OrlindelAudioProcessor& processor, const char* parameterID, float value)
{
    auto* parameter = processor.apvts.getParameter (parameterID);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

//==============================================================================
// The seed corpus: blocks of real instances in a few typical states.
void writeSeeds (const juce::File& folder)
{
    (void) folder.createDirectory();
    int number = 0;

    auto write = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        (void) folder.getChildFile (juce::String (++number).paddedLeft ('0', 2) + "-" + name + ".block").replaceWithData (block.getData(), block.getSize());
    };

    auto withXml = [] (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& change)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        change (*xml);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    };

    OrlindelAudioProcessor fresh;
    write ("new-instance", save (fresh));

    OrlindelAudioProcessor edited;
    setPlain (edited, "Pitch2", 7.0f);
    setPlain (edited, "Enabled2", 1.0f);
    setPlain (edited, "Chord", 3.0f);
    setPlain (edited, "Fine4", -33.0f);
    setPlain (edited, "Pan5", 0.4f);
    setPlain (edited, "IndividualGain6", -12.5f);
    setPlain (edited, "MidiMode", 1.0f);
    setPlain (edited, "Feedback", 0.93f);
    setPlain (edited, "WetGain", -6.0f);
    edited.apvts.state.setProperty ("presetName", "Glass Harp", nullptr);
    edited.editorSize.setProperty ("editorWidth", 912, nullptr);
    edited.editorSize.setProperty ("editorHeight", 608, nullptr);
    const auto editedBlock = save (edited);
    write ("midi-mode-chord-3-edited", editedBlock);

    // As the VST3 wrapper stores it in a project: its private trailer after the block.
    {
        juce::MemoryBlock withTrailer (editedBlock);
        juce::MemoryOutputStream extra;
        extra.writeInt64 (0);
        juce::ValueTree privateData ("JUCEPrivateData");
        privateData.setProperty ("Bypass", false, nullptr);
        privateData.writeToStream (extra);
        extra.writeInt64 (static_cast<juce::int64> (extra.getDataSize() - sizeof (juce::int64)));
        extra << "JUCEPrivateData";
        withTrailer.append (extra.getData(), extra.getDataSize());
        write ("with-vst3-trailer", withTrailer);
    }

    write ("children-in-other-case", withXml (editedBlock, [] (juce::XmlElement& xml)
    {
        xml.getChildByName ("EditorSize")->setTagName ("editorsize");
        xml.getChildByName ("ChordStates")->setTagName ("CHORDSTATES");
    }));

    write ("no-editor-size-no-chords", withXml (editedBlock, [] (juce::XmlElement& xml)
    {
        xml.removeChildElement (xml.getChildByName ("EditorSize"), true);
        xml.removeChildElement (xml.getChildByName ("ChordStates"), true);
    }));

    write ("values-not-numbers", withXml (editedBlock, [] (juce::XmlElement& xml)
    {
        xml.getChildByAttribute ("id", "Feedback")->setAttribute ("value", "nan");
        xml.getChildByAttribute ("id", "Chord")->setAttribute ("value", "inf");
        xml.getChildByAttribute ("id", "Pitch3")->setAttribute ("value", "1e999");
        xml.getChildByAttribute ("id", "DryGain")->setAttribute ("value", "1e30");
        xml.getChildByName ("ChordStates")->getChildByName ("Chord2")->setAttribute ("Pitch1", "-inf");
        xml.getChildByName ("EditorSize")->setAttribute ("editorWidth", "wide");
    }));

    write ("slot-naming-other-parameters", withXml (editedBlock, [] (juce::XmlElement& xml)
    {
        auto* slotFour = xml.getChildByName ("ChordStates")->getChildByName ("Chord4");
        slotFour->setAttribute ("Chord", 6);
        slotFour->setAttribute ("MidiMode", 0);
        slotFour->setAttribute ("Feedback", 0.1);
        xml.getChildByName ("ChordStates")->removeChildElement (xml.getChildByName ("ChordStates")->getChildByName ("Chord6"), true);
        xml.createNewChildElement ("PARAM")->setAttribute ("id", "Pitch1");
    }));

    write ("other-root-name", withXml (save (fresh), [] (juce::XmlElement& xml) { xml.setTagName ("Preset"); }));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto seedFolder = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_WRITE_STATE_SEEDS", {});

    if (seedFolder.isNotEmpty())
    {
        {
            juce::ScopedJuceInitialiser_GUI juceInitialiser;
            writeSeeds (juce::File (seedFolder));
        }

        std::exit (0);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& r = rig();
    auto& processor = r.processor;

    if (r.lastBlock.isEmpty())
        r.lastBlock = save (processor);

    const auto parses = readsAsXml (data, static_cast<int> (size));

    processor.setStateInformation (data, static_cast<int> (size));
    (void) parameterValues (processor);

    if (! parses)
    {
        // Nothing may have changed; the state is the one the previous input left and checked.
        check (save (processor) == r.lastBlock);
        return 0;
    }

    check (processor.chordStates.hasType ("ChordStates"));
    check (processor.editorSize.hasType ("EditorSize"));
    check (processor.currentChord >= 1 && processor.currentChord <= 8);

    // Recall the restored slots: another chord, MIDI mode on and off again.
    setPlain (processor, "Chord", static_cast<float> (processor.currentChord % 8 + 1));
    const auto midiMode = processor.apvts.getRawParameterValue ("MidiMode")->load();
    setPlain (processor, "MidiMode", 1.0f - midiMode);
    setPlain (processor, "MidiMode", midiMode);
    const auto values = parameterValues (processor);

    const auto block = save (processor);
    checkLayout (block);

    restore (r.mirror, block);

    // (An EditorSize or ChordStates element that names a parameter with "id" and "value" sets it
    // when restored, as every child of the root does; written last, it would then win over the
    // parameter's own element. Only a crafted block does that.)
    if (! processor.editorSize.hasProperty ("id") && ! processor.chordStates.hasProperty ("id"))
        check (parameterValues (r.mirror) == values);

    check (r.mirror.currentChord == processor.currentChord);
    check (xmlText (r.mirror.chordStates) == xmlText (processor.chordStates));
    check (xmlText (r.mirror.editorSize) == xmlText (processor.editorSize));

    r.lastBlock = block;
    return 0;
}

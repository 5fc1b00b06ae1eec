// libFuzzer target for restoring the host state block. Each input goes to setStateInformation of
// one long-lived processor as it is. Afterwards every parameter must be finite and within its
// range. A block that the state codec refuses must have changed nothing. After a block it accepts,
// the parameter tree holds parameters only and the editor size is within the editor's limits;
// moving Chord and MidiMode (which recalls the restored chord slots) keeps every parameter in
// range; the block written then has the format's layout, and a second processor restoring it
// ends in the same state and writes the same bytes.
//
// With VIRELUNE_WRITE_STATE_SEEDS=<folder> set, the target instead writes its seed corpus (blocks
// of real instances) into that folder and exits.
#include "state/EditorSizeLimits.h"
#include "state/HostStateCodec.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Both processors outlive a single input, so each run starts from the state the previous one left
// behind. The JUCE initialiser is declared first so that it is built before the processors and
// destroyed after them.
struct Rig
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    OrlindelAudioProcessor processor;
    OrlindelAudioProcessor mirror;
    // What the processor saved at the end of the last accepted input, or before the first input. A
    // refused input is compared with it, so it has to match the processor's state whenever a run
    // begins.
    juce::MemoryBlock lastBlock;
};

Rig& rig()
{
    // Built on the first call, so a run that only writes seeds exits without creating these two
    // processors.
    static Rig instance;
    return instance;
}

// Aborting is what makes libFuzzer report the input as a crash and keep it.
void failCheck (const char* condition, int line)
{
    std::fprintf (stderr, "state_fuzzer.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

// Unlike assert, this stays active when NDEBUG is defined. As a macro it can pass the condition's
// text and the line of the caller.
#define check(condition) ((condition) ? (void) 0 : failCheck (#condition, __LINE__))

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

// Reads the values in the order of the identifier list, so the same index in two results means the
// same parameter. The range check aborts on the way, which is why one caller discards the result.
std::vector<float> parameterValues (OrlindelAudioProcessor& processor)
{
    std::vector<float> values;

    for (const auto& parameterID : virelune::params::id::all())
    {
        const auto value = processor.apvts.getRawParameterValue (parameterID)->load();
        const auto& range = processor.apvts.getParameter (parameterID)->getNormalisableRange();
        check (std::isfinite (value) && value >= range.start && value <= range.end);
        values.push_back (value);
    }

    return values;
}

// Comparing two ValueTree objects with == asks whether they share the same data, not whether their
// contents match. Trees of two processors are therefore compared as text.
juce::String xmlText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

// The layout is four bytes of magic, a four-byte little-endian length, the text and one closing
// zero, so 9 bytes surround the text. A block of 109 bytes must state a length of 100. The size
// check comes first because the subtractions and the reads below depend on it.
void checkLayout (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();
    check (size > 9);
    check (std::memcmp (bytes, "VC2!", 4) == 0);

    uint32_t length = 0;
    // Copied out because the bytes need not be aligned for a 32-bit read.
    std::memcpy (&length, bytes + 4, sizeof (length));
    check (juce::ByteOrder::swapIfBigEndian (length) == size - 9);
    check (bytes[size - 1] == 0);
    // Searches the text only: a zero inside it would end the text earlier than the stored length
    // says.
    check (std::memchr (bytes + 8, 0, size - 9) == nullptr);
}

// Takes the value in the parameter's own units, for example 3 for the third chord, and normalises
// it, since setValueNotifyingHost expects 0..1.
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
    // Counts up through the lambda below, giving names such as 01-new-instance.block in the order
    // of writing.
    int number = 0;

    auto write = [&] (const juce::String& name, const juce::MemoryBlock& block) {
        (void) folder.getChildFile (juce::String (++number).paddedLeft ('0', 2) + "-" + name + ".block").replaceWithData (block.getData(), block.getSize());
    };

    // Decodes a block, edits its XML and encodes it again, so the length in the header fits the
    // changed text. The block passed in stays as it was and can serve for several seeds.
    auto withXml = [] (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& change) {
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
        // A copy, because the seeds after this one still start from the block without a trailer.
        juce::MemoryBlock withTrailer (editedBlock);
        juce::MemoryOutputStream extra;
        extra.writeInt64 (0);
        juce::ValueTree privateData ("JUCEPrivateData");
        privateData.setProperty ("Bypass", false, nullptr);
        privateData.writeToStream (extra);
        // The stream already holds the leading 8-byte zero, so that is subtracted to leave the
        // size of the private tree alone. The size is computed before this number itself is
        // written.
        extra.writeInt64 (static_cast<juce::int64> (extra.getDataSize() - sizeof (juce::int64)));
        extra << "JUCEPrivateData";
        withTrailer.append (extra.getData(), extra.getDataSize());
        write ("with-vst3-trailer", withTrailer);
    }

    write ("children-in-other-case", withXml (editedBlock, [] (juce::XmlElement& xml) {
               xml.getChildByName ("EditorSize")->setTagName ("editorsize");
               xml.getChildByName ("ChordStates")->setTagName ("CHORDSTATES");
           }));

    write ("no-editor-size-no-chords", withXml (editedBlock, [] (juce::XmlElement& xml) {
               xml.removeChildElement (xml.getChildByName ("EditorSize"), true);
               xml.removeChildElement (xml.getChildByName ("ChordStates"), true);
           }));

    // The texts fail in different ways: 1e999 is too large even for a double, while 1e30 is a
    // finite float that only a range limit can catch.
    write ("values-not-numbers", withXml (editedBlock, [] (juce::XmlElement& xml) {
               xml.getChildByAttribute ("id", "Feedback")->setAttribute ("value", "nan");
               xml.getChildByAttribute ("id", "Chord")->setAttribute ("value", "inf");
               xml.getChildByAttribute ("id", "Pitch3")->setAttribute ("value", "1e999");
               xml.getChildByAttribute ("id", "DryGain")->setAttribute ("value", "1e30");
               xml.getChildByName ("ChordStates")->getChildByName ("Chord2")->setAttribute ("Pitch1", "-inf");
               xml.getChildByName ("EditorSize")->setAttribute ("editorWidth", "wide");
           }));

    // Slot four gets entries named after global parameters, slot six is missing, and a further
    // PARAM names Pitch1 without giving a value.
    write ("slot-naming-other-parameters", withXml (editedBlock, [] (juce::XmlElement& xml) {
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

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto seedFolder = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_WRITE_STATE_SEEDS", {});

    if (seedFolder.isNotEmpty())
    {
        {
            // The inner scope shuts JUCE down before the exit, since std::exit does not destroy
            // local objects.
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

    // Only the first input finds this empty. The baseline must be saved before the restore, or a
    // refused first input would have nothing to be compared with.
    if (r.lastBlock.isEmpty())
        r.lastBlock = save (processor);

    // setStateInformation returns nothing, so the codec is asked directly whether it takes the
    // block. The answer selects the checks that follow.
    const auto accepted = virelune::state::HostStateCodec::read (data, static_cast<int> (size), processor.apvts).has_value();

    processor.setStateInformation (data, static_cast<int> (size));
    (void) parameterValues (processor);

    if (! accepted)
    {
        // Nothing may have changed; the state is the one the previous input left and checked.
        check (save (processor) == r.lastBlock);
        // lastBlock still describes the processor here, so it is kept for the next input.
        return 0;
    }

    {
        // Held only while the trees are read; the block ends before the parameters are moved.
        const juce::ScopedLock sl (processor.getStateLock());
        check (processor.chordStates.hasType ("ChordStates"));
        check (processor.editorSize.hasType ("EditorSize"));
        check (processor.currentChord >= 1 && processor.currentChord <= 8);

        for (const auto& child : processor.apvts.state)
            check (child.hasType ("PARAM") && processor.apvts.getParameter (child["id"].toString()) != nullptr);

        // Stored sizes are within the editor's limits as stored, not only as read.
        if (processor.editorSize.hasProperty ("editorWidth"))
        {
            const auto width = static_cast<int> (processor.editorSize["editorWidth"]);
            // Clamping leaves a size within the limits unchanged, so any difference means the
            // stored one was outside. A missing size is accepted.
            check (virelune::state::EditorSizeLimits::clampWidth (width) == width);
        }

        if (processor.editorSize.hasProperty ("editorHeight"))
        {
            const auto height = static_cast<int> (processor.editorSize["editorHeight"]);
            check (virelune::state::EditorSizeLimits::clampHeight (height) == height);
        }
    }

    // Recall the restored slots: another chord, MIDI mode on and off again.
    setPlain (processor, "Chord", static_cast<float> (processor.currentChord % 8 + 1));
    const auto midiMode = processor.apvts.getRawParameterValue ("MidiMode")->load();
    setPlain (processor, "MidiMode", 1.0f - midiMode);
    setPlain (processor, "MidiMode", midiMode);
    // Taken after the moves above, so these values belong to the same state as the block saved
    // next.
    const auto values = parameterValues (processor);

    const auto block = save (processor);
    checkLayout (block);

    // The mirror still holds the state of an earlier input, so anything the block fails to carry
    // over can show up as a difference below.
    restore (r.mirror, block);

    const auto mirrored = parameterValues (r.mirror);

    // Names each parameter that differs before the check aborts, as the check itself prints only
    // its condition.
    for (size_t i = 0; i < values.size(); ++i)
        if (mirrored[i] != values[i])
            std::fprintf (stderr, "restoring the saved block changed %s: %g -> %g\n", virelune::params::id::all()[static_cast<int> (i)].toRawUTF8(),
                          static_cast<double> (values[i]), static_cast<double> (mirrored[i]));

    // The comparison is exact, with no tolerance for rounding on the way through the text.
    check (mirrored == values);
    check (r.mirror.currentChord == processor.currentChord);
    check (xmlText (r.mirror.chordStates) == xmlText (processor.chordStates));
    check (xmlText (r.mirror.editorSize) == xmlText (processor.editorSize));
    const auto again = save (r.mirror);

    if (again != block)
    {
        // Skips the 8 bytes of header and leaves out the closing zero, so only the text is
        // compared.
        const auto a = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
        const auto b = juce::String::fromUTF8 (static_cast<const char*> (again.getData()) + 8, static_cast<int> (again.getSize()) - 9);
        int i = 0;

        while (i < a.length() && i < b.length() && a[i] == b[i])
            ++i;

        // Shows up to 40 characters before the first difference and 80 from it on. Near the
        // beginning the start turns negative, which substring treats as 0.
        std::fprintf (stderr, "saved again, the block differs from character %d:\n  %s\n  %s\n", i,
                      a.substring (i - 40, i + 80).toRawUTF8(), b.substring (i - 40, i + 80).toRawUTF8());
    }

    check (again == block);

    // Reached only when all checks passed. It is the state after the chord and mode moves, which
    // the processor still holds when the next input arrives.
    r.lastBlock = block;
    return 0;
}

#pragma once

// Small helpers shared by the chord memory and host state tests.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace statetest
{
inline juce::RangedAudioParameter& parameter (OrlindelAudioProcessor& p, const juce::String& paramID)
{
    auto* param = p.apvts.getParameter (paramID);
    EXPECT_NE (param, nullptr) << paramID;
    return *param;
}

/** Sets a parameter in its own units the way a control or the host does. */
inline void set (OrlindelAudioProcessor& p, const juce::String& paramID, float value)
{
    auto& param = parameter (p, paramID);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

inline float raw (const OrlindelAudioProcessor& p, const juce::String& paramID)
{
    return p.apvts.getRawParameterValue (paramID)->load();
}

inline juce::ValueTree slot (const OrlindelAudioProcessor& p, int slotNumber)
{
    return p.chordStates.getChildWithName ("Chord" + juce::String (slotNumber));
}

/** NoteNumber followed by the five values of each string: the parameters a chord slot holds. */
inline juce::StringArray chordParameterIDs()
{
    juce::StringArray ids { virelune::params::id::noteNumber };

    for (int n = 1; n <= virelune::params::id::numStrings; ++n)
        for (auto* prefix : virelune::params::id::perStringPrefixes)
            ids.add (virelune::params::id::forString (prefix, n));

    return ids;
}

/** The 36 chord parameters' current values. */
inline std::vector<float> shownChord (const OrlindelAudioProcessor& p)
{
    std::vector<float> values;

    for (const auto& paramID : chordParameterIDs())
        values.push_back (raw (p, paramID));

    return values;
}

/** Writes a recognisable chord into slot n: NoteNumber 30 + n, Pitch i = n - i, Fine i = 10 n + i,
    Enabled i on for odd i, Pan i = i / 10, IndividualGain i = -n. */
inline void fillSlot (OrlindelAudioProcessor& p, int slotNumber)
{
    auto s = slot (p, slotNumber);
    s.setProperty (virelune::params::id::noteNumber, 30 + slotNumber, nullptr);

    for (int i = 1; i <= virelune::params::id::numStrings; ++i)
    {
        s.setProperty (virelune::params::id::forString (virelune::params::id::enabled, i), i % 2 == 1, nullptr);
        s.setProperty (virelune::params::id::forString (virelune::params::id::fine, i), 10 * slotNumber + i, nullptr);
        s.setProperty (virelune::params::id::forString (virelune::params::id::pan, i), i / 10.0, nullptr);
        s.setProperty (virelune::params::id::forString (virelune::params::id::individualGain, i), -static_cast<double> (slotNumber), nullptr);
        s.setProperty (virelune::params::id::forString (virelune::params::id::pitch, i), slotNumber - i, nullptr);
    }
}

/** The values fillSlot writes into slot n, in chordParameterIDs order, as the parameters hold them. */
inline std::vector<float> filledChord (OrlindelAudioProcessor& p, int slotNumber)
{
    std::vector<float> values;
    const auto s = slot (p, slotNumber);

    for (const auto& paramID : chordParameterIDs())
    {
        auto& param = parameter (p, paramID);
        const auto stored = static_cast<float> (s.getProperty (juce::Identifier (paramID)));
        values.push_back (param.convertFrom0to1 (param.convertTo0to1 (stored)));
    }

    return values;
}

inline juce::MemoryBlock save (OrlindelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restore (OrlindelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** The block with every child naming `paramID` removed, as a build without it wrote it. */
inline juce::MemoryBlock withoutParameter (const juce::MemoryBlock& block, const juce::String& paramID)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NE (xml, nullptr);

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getStringAttribute ("id") == paramID)
            xml->removeChildElement (child, true);
        child = next;
    }

    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

inline juce::String xmlText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

/** Runs fn on a thread of its own, the way a host's audio thread makes changes, and waits for it. */
inline void onAudioThread (const std::function<void()>& fn)
{
    std::thread thread (fn);
    thread.join();
}
/** A host state block (magic number, length, text, zero byte) around the given bytes of text. */
inline juce::MemoryBlock blockFromText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}
} // namespace statetest

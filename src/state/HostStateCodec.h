#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** The host state block: the bytes the host keeps in its project, and the trees they hold.

    Layout (JUCE's copyXmlToBinary format): the magic number 0x21324356 and the length n of the
    text, each 32-bit little-endian, n bytes of XML on one line, a zero byte. The root is the
    parameter tree ("Parameters": presetName, version, one PARAM per parameter), followed by
    its last two children, the editor's size ("EditorSize") and the chord memory ("ChordStates").

    Reading checks the text with SafeXmlReader and keeps the three parts apart: the parameter tree
    holds nothing but parameters (see ParameterTree), so the editor size and the chord slots of one
    block never travel on in the parameter tree into the next block or a preset file. */
namespace virelune::state::HostStateCodec
{
struct Contents
{
    /** The parameter tree to apply (ParameterTree::fromXml of the root). */
    juce::ValueTree parameters;

    /** Of type EditorSize, its width and height brought within EditorSizeLimits; invalid when the
        block has no EditorSize child. */
    juce::ValueTree editorSize;

    /** Of type ChordStates; invalid when the block has no ChordStates child. */
    juce::ValueTree chordStates;

    /** The loaded Scala scale (TuningState's "Scala" element) as a tree; invalid when the block
        has none (blocks of builds before tunings, or with no scale loaded). */
    juce::ValueTree scala;
};

/** The block's contents, or nothing when it cannot be read: shorter than 9 bytes, another magic
    number, a length field of 0 or more than 2^31 - 1, or text that SafeXmlReader refuses. The text
    is the n bytes after the header, or as many as there are, up to the first zero byte. The
    EditorSize, ChordStates and Scala children are found whatever their letter case (the first of
    each). */
std::optional<Contents> read (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);

/** Replaces the block's contents with the block of these trees: the parameter tree without any
    EditorSize, ChordStates or Scala children of its own, then editorSize, then chordStates, then
    the Scala scale when `scala` is valid (builds before tunings skip it). */
void write (const juce::ValueTree& parameters, const juce::ValueTree& editorSize, const juce::ValueTree& chordStates,
            const juce::ValueTree& scala,
            juce::MemoryBlock& destination);
} // namespace virelune::state::HostStateCodec

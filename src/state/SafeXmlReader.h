#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** The one way this plug-in reads XML that comes from outside (host state blocks, preset files).

    JUCE's XML reader is lenient and trusts its input: it walks the text as UTF-8 without checking
    bounds, recurses once per nesting level, loops for ever on a processing instruction followed by
    text inside an element, expands the entities of a document type declaration, keeps both of an
    attribute named twice, and on an '&' that is not an entity reads on to the next ';' (so a value
    can swallow a quote and the attributes after it). The text is therefore checked first, without
    recursion, to be one well-formed document within the limits below, in which every character
    reference is one JUCE's reader decodes exactly as written; only then is it parsed. Anything
    else is refused as a whole. */
namespace virelune::state::SafeXmlReader
{
/** Limits for documents this plug-in never writes: its own nest three levels deep, hold about 60
    elements and at most 36 attributes on one element, and take a few kilobytes. */
struct Limits
{
    static constexpr size_t maxBytes = 1 << 20;
    static constexpr int maxDepth = 64;
    static constexpr int maxElements = 2048;
    static constexpr int maxAttributesPerElement = 1024;
};

/** Whether the bytes are one well-formed XML document within the limits: well-formed UTF-8 (an
    optional byte-order mark first), optional declaration, comments and processing instructions
    around exactly one root element whose tags nest and match; attribute values quoted, each
    attribute name once per element; every '&' one of the five named entities (in lower case) or
    a numeric reference ("&#233;", "&#xE9;") to a code point other than zero or a surrogate, up to
    U+10FFFF; no document type declaration and no processing instruction inside the root. The text ends at its first zero byte, as JUCE reads it. */
bool isWellFormed (const void* utf8, size_t size);

/** The document's root element, or null when the bytes are not well-formed as above or JUCE's
    reader does not accept them. */
std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t size);
} // namespace virelune::state::SafeXmlReader

// The one XML reader for text from outside: what it refuses, and that what it accepts reads as
// JUCE's parser reads it.
#include "state/SafeXmlReader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Tests the reader from both sides: a table of texts it must refuse, and a list it must turn into
// the same tree as juce::parseXML. Text goes in as a pointer and a length, so zero bytes and
// broken UTF-8 reach the reader unchanged. A refusal is a null result from parse, and isWellFormed
// must agree with it.
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return virelune::state::SafeXmlReader::parse (text.data(), text.size());
}

// The root adds a level, so the text is depth + 1 elements deep: nested (2) gives
// <r><a><a></a></a></r>. That makes maxDepth the first depth refused and maxDepth - 1 the last one
// accepted.
std::string nested (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return "<r>" + text + "</r>";
}
} // namespace

TEST (SafeXmlReader, RefusesWhatJuceWouldReadUnsafelyOrOtherwiseThanChecked)
{
    struct Case
    {
        // Names the case in a failure message, where the text itself may be huge or unprintable.
        const char* what;
        std::string text;
    };

    // Some cases would have a plausible reading if taken loosely: the overlong pair C1 81 would
    // decode to 'A', and the reference with too many digits is still 65. The bytes cut short come
    // after a complete root, so the check must run to the end of the text. The last case exceeds
    // maxBytes by the seven bytes of its tags.
    const Case cases[] = {
        { "empty", "" },
        { "no root", "<?xml version=\"1.0\"?>" },
        { "unclosed root", "<r><a/>" },
        { "two roots", "<r/><r/>" },
        { "mismatched tags", "<r><a></b></r>" },
        { "unquoted value", "<r a=1/>" },
        { "attribute named twice", "<r a=\"1\" a=\"2\"/>" },
        { "& that is no entity", "<r><p v=\"&x\"/>;\" v=\"-1\"/></r>" },
        { "& at the end of a value", "<r v=\"a&\"/>" },
        { "& in text", "<r>a & b</r>" },
        { "entity in capitals", "<r v=\"&AMP;\"/>" },
        { "entity without its semicolon", "<r v=\"&amp\"/>" },
        { "reference to NUL", "<r v=\"&#0;\"/>" },
        { "reference to a surrogate", "<r v=\"&#xD800;\"/>" },
        { "reference beyond Unicode", "<r v=\"&#x110000;\"/>" },
        { "reference without digits", "<r v=\"&#;\"/>" },
        { "hex digits in a decimal reference", "<r v=\"&#1a;\"/>" },
        { "reference with too many digits", "<r v=\"&#00000065;\"/>" },
        { "document type declaration", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>" },
        { "processing instruction inside the root", "<r><?pi?>text</r>" },
        { "'<' in a value", "<r v=\"<\"/>" },
        { "not UTF-8", "<r v=\"\xff\"/>" },
        { "overlong UTF-8", "<r v=\"\xc1\x81\"/>" },
        { "UTF-8 cut short at the end", "<r/>\xe2\x82" },
        { "nested deeper than the limit", nested (virelune::state::SafeXmlReader::Limits::maxDepth) },
        { "larger than the limit", "<r>" + std::string (virelune::state::SafeXmlReader::Limits::maxBytes, ' ') + "</r>" },
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (virelune::state::SafeXmlReader::isWellFormed (c.text.data(), c.text.size())) << c.what;
        EXPECT_EQ (parse (c.text), nullptr) << c.what;
    }

    // No buffer at all, unlike the empty string above, which still has a valid pointer.
    EXPECT_EQ (virelune::state::SafeXmlReader::parse (nullptr, 0), nullptr);
}

TEST (SafeXmlReader, AcceptedDocumentsReadAsJuceReadsThem)
{
    // The last text is built with an explicit length, because a constructor taking only the
    // pointer would stop at the zero byte and leave nothing to ignore.
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters presetName=\"\" version=\"1.0.0\"><PARAM id=\"Feedback\" value=\"0.5\"/></Parameters>",
        "\xef\xbb\xbf<?xml version='1.0'?>\r\n<!-- c --><?pi x?><r a='1' b=\"2\">text<![CDATA[ <x> & ]]><e/><!-- --></r  >\n<!-- end -->",
        "<r v=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;&#9;&#10;&#13;\">a &amp; b</r>",
        "<r n=\"\xc3\xa9\xe2\x99\xaa\xf0\x9d\x84\x9e\"/>",
        "<r v=\"&#1;&#127;&#1114111;\"/>", // as JUCE's writer refers to control characters and beyond ASCII
        nested (virelune::state::SafeXmlReader::Limits::maxDepth - 1),
        std::string ("<r/>\0<ignored", 14), // the text ends at its first zero byte
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        const auto ours = parse (text);
        ASSERT_NE (ours, nullptr);

        // JUCE's reader is given the text without its byte-order mark, as a file's text is.
        auto visible = text.substr (0, text.find ('\0'));

        // Searching backwards from position 0 can match only at the very start, so a mark
        // elsewhere would stay.
        if (visible.rfind ("\xef\xbb\xbf", 0) == 0)
            visible = visible.substr (3);

        const auto juces = juce::parseXML (juce::String::fromUTF8 (visible.data(), static_cast<int> (visible.size())));
        ASSERT_NE (juces, nullptr);
        // With false, the attributes must also come in the same order.
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
    }

    // Comparing trees cannot reveal a mistake both parsers share, so the decoded characters are
    // spelled out here: &#65; is 'A' and &#x42; is 4 * 16 + 2 = 66, 'B'.
    const auto decoded = parse ("<r v=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#9;\"/>");
    ASSERT_NE (decoded, nullptr);
    EXPECT_EQ (decoded->getStringAttribute ("v"), "&<>\"'AB\t");
}

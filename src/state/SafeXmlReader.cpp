#include "SafeXmlReader.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace virelune::state::SafeXmlReader
{
namespace
{
/** Whether the bytes are well-formed UTF-8: no stray continuation byte, no sequence cut short, no
    overlong form, no surrogate, nothing above U+10FFFF. */
bool isWellFormedUtf8 (const unsigned char* bytes, size_t length)
{
    size_t i = 0;

    while (i < length)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;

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

        for (size_t k = 1; k <= extra; ++k)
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

/** A code point that a numeric reference may name: any but zero (JUCE's text would end there)
    and the surrogates, up to U+10FFFF. JUCE's writer itself refers to every character beyond
    ASCII, and to control characters, by number. */
bool isReferableCharacter (unsigned long c)
{
    return c != 0 && ! (c >= 0xd800 && c <= 0xdfff) && c <= 0x10ffff;
}

/** A scan of the whole text, byte by byte (all markup is ASCII, and no byte of a multi-byte UTF-8
    sequence is), without recursion. */
class Checker
{
public:
    Checker (const unsigned char* begin, size_t length) : p (begin),
                                                          end (begin + length) {}

    bool document()
    {
        if (startsWith ("\xef\xbb\xbf"))
            p += 3;

        if (! misc() || ! startsWith ("<") || ! rootElement())
            return false;

        return misc() && p == end;
    }

private:
    /** Blanks, comments and processing instructions, as they may stand around the root. */
    bool misc()
    {
        for (;;)
        {
            skipBlanks();

            if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool rootElement()
    {
        std::vector<std::string_view> open;
        int elements = 0;

        do
        {
            // Here p is at a '<' inside the root element, or at the root's own start tag.
            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (open.empty() || ! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("<!") || startsWith ("<?"))
            {
                // A document type declaration (entities), or a processing instruction inside the
                // root (JUCE's reader loops for ever on one followed by text).
                return false;
            }
            else if (startsWith ("</"))
            {
                p += 2;

                if (open.empty() || name() != open.back())
                    return false;

                skipBlanks();

                if (p == end || *p != '>')
                    return false;

                ++p;
                open.pop_back();
            }
            else
            {
                ++p;
                const auto tagName = name();
                bool empty = false;

                if (tagName.empty() || ++elements > Limits::maxElements || ! attributes (empty))
                    return false;

                if (! empty)
                {
                    open.push_back (tagName);

                    if (static_cast<int> (open.size()) > Limits::maxDepth)
                        return false;
                }
            }

            if (open.empty())
                return true;

            // Character data up to the next markup.
            while (p != end && *p != '<')
            {
                if (*p != '&')
                    ++p;
                else if (! reference())
                    return false;
            }
        } while (p != end);

        return false; // the root was never closed
    }

    /** The attributes of a start tag and its end, "/>" (empty) or ">". */
    bool attributes (bool& empty)
    {
        std::vector<std::string_view> names;

        for (;;)
        {
            const auto blank = p != end && isBlank (*p);
            skipBlanks();

            if (startsWith ("/>"))
            {
                p += 2;
                empty = true;
                return true;
            }

            if (startsWith (">"))
            {
                ++p;
                return true;
            }

            if (! blank || static_cast<int> (names.size()) >= Limits::maxAttributesPerElement)
                return false;

            const auto attributeName = name();

            if (attributeName.empty())
                return false;

            for (const auto& n : names)
                if (n == attributeName)
                    return false;

            names.push_back (attributeName);
            skipBlanks();

            if (! startsWith ("="))
                return false;

            ++p;
            skipBlanks();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;

            while (p != end && *p != quote)
            {
                if (*p == '<')
                    return false;

                if (*p != '&')
                    ++p;
                else if (! reference())
                    return false;
            }

            if (p == end)
                return false;

            ++p;
        }
    }

    /** At an '&': steps over one of the five named entities or a numeric reference (see
        isReferableCharacter); false for anything else. */
    bool reference()
    {
        for (auto* entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (entity))
            {
                p += std::strlen (entity);
                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        p += 2;
        const auto hex = p != end && *p == 'x';

        if (hex)
            ++p;

        unsigned long code = 0;
        int digits = 0;

        for (; p != end && *p != ';'; ++p, ++digits)
        {
            const auto value = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p));

            if (value < 0 || (! hex && value > 9) || digits >= (hex ? 6 : 7))
                return false;

            code = code * (hex ? 16u : 10u) + static_cast<unsigned long> (value);
        }

        if (p == end || digits == 0 || ! isReferableCharacter (code))
            return false;

        ++p;
        return true;
    }

    /** An element or attribute name, or empty when there is none at p. */
    std::string_view name()
    {
        const auto* start = p;

        if (p != end && isNameStart (*p))
            while (p != end && (isNameStart (*p) || (*p >= '0' && *p <= '9') || *p == '-' || *p == '.'))
                ++p;

        return { reinterpret_cast<const char*> (start), static_cast<size_t> (p - start) };
    }

    static bool isNameStart (unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    }

    static bool isBlank (unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipBlanks()
    {
        while (p != end && isBlank (*p))
            ++p;
    }

    bool startsWith (const char* text) const
    {
        const auto length = std::strlen (text);
        return static_cast<size_t> (end - p) >= length && std::memcmp (p, text, length) == 0;
    }

    bool skipPast (const char* text)
    {
        const auto length = std::strlen (text);

        for (; static_cast<size_t> (end - p) >= length; ++p)
        {
            if (std::memcmp (p, text, length) == 0)
            {
                p += length;
                return true;
            }
        }

        return false;
    }

    const unsigned char* p;
    const unsigned char* const end;
};

size_t textLength (const void* utf8, size_t size)
{
    const auto* zero = std::memchr (utf8, 0, size);
    return zero != nullptr ? static_cast<size_t> (static_cast<const char*> (zero) - static_cast<const char*> (utf8)) : size;
}
} // namespace

bool isWellFormed (const void* utf8, size_t size)
{
    if (utf8 == nullptr)
        return false;

    const auto length = textLength (utf8, size);

    if (length > Limits::maxBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (utf8);
    return isWellFormedUtf8 (bytes, length) && Checker (bytes, length).document();
}

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t size)
{
    if (! isWellFormed (utf8, size))
        return nullptr;

    const auto length = textLength (utf8, size);
    auto* start = static_cast<const char*> (utf8);

    if (length >= 3 && std::memcmp (start, "\xef\xbb\xbf", 3) == 0)
        start += 3;

    const auto text = juce::String::fromUTF8 (start, static_cast<int> (length - static_cast<size_t> (start - static_cast<const char*> (utf8))));
    return juce::XmlDocument (text).getDocumentElement();
}
} // namespace virelune::state::SafeXmlReader

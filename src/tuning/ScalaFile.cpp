/*
 * Turns the text of a scale or keyboard mapping file into a value, or into an error with a line
 * and a reason. Both readers pass the text through readLines first, which checks size and
 * encoding, splits it and drops comment lines; from then on a line's position in the list decides
 * its meaning, while its stored number serves the error messages. Each reader fills a local object
 * and moves it into the result after the last check, so an early return carries a default value
 * with ok false. mappingFitsScale runs afterwards on two values already read, because neither file
 * can be checked against the other on its own.
 */
#include "tuning/ScalaFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace virelune::tuning
{
namespace
{
// The text is a view into the buffer given to the reader, so a Line must not outlive that buffer.
// The number is the 1-based line in the file, which differs from the index in the list once
// comments are dropped.
struct Line
{
    int number = 0;
    std::string_view text;
};

// Line breaks need no mention here because splitLines has already cut them off.
bool isBlankCharacter (char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view trimmed (std::string_view text) noexcept
{
    while (! text.empty() && isBlankCharacter (text.front()))
        text.remove_prefix (1);

    while (! text.empty() && isBlankCharacter (text.back()))
        text.remove_suffix (1);

    return text;
}

bool isBlank (std::string_view text) noexcept { return trimmed (text).empty(); }
// An indented "!" still makes a comment. An empty line is not one, so it stays in the list and can
// serve as an empty description.
bool isComment (std::string_view text) noexcept
{
    text = trimmed (text);
    return ! text.empty() && text.front() == '!';
}

/** The first line (1-based) of text that is not well-formed UTF-8 or holds a control character
    other than tab, carriage return and line feed; 0 when there is none. */
int firstLineThatIsNotText (std::string_view text) noexcept
{
    int line = 1;
    std::size_t i = 0;

    while (i < text.size())
    {
        // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test
        // below; the cast prevents that.
        const auto byte = static_cast<unsigned char> (text[i]);

        if (byte < 0x80)
        {
            if (byte == '\n')
                ++line;
            else if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7f)
                return line;

            ++i;
            continue;
        }

        int length = 0;
        std::uint32_t codePoint = 0;

        // 0xc0 and 0xc1 are left out because they could lead only overlong forms of ASCII. That is
        // why the overlong test further down needs just the lengths 3 and 4.
        if (byte >= 0xc2 && byte <= 0xdf)
        {
            length = 2;
            codePoint = byte & 0x1fu;
        }
        else if (byte >= 0xe0 && byte <= 0xef)
        {
            length = 3;
            codePoint = byte & 0x0fu;
        }
        else if (byte >= 0xf0 && byte <= 0xf4)
        {
            length = 4;
            codePoint = byte & 0x07u;
        }
        else
            return line;

        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past the view.
        if (i + static_cast<std::size_t> (length) > text.size())
            return line;

        for (int k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + static_cast<std::size_t> (k)]);

            if ((next & 0xc0u) != 0x80u)
                return line;

            // Each continuation byte adds six bits. The bytes e2 82 ac give 0x2, then 0x82, then
            // 0x20ac.
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        // A value that fits a shorter sequence is overlong: e0 80 80 decodes to 0, which is below
        // 0x800. Surrogates are halves of UTF-16 pairs and no characters by themselves.
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;

        // The upper limit is still needed after the lead byte test, since f4 followed by 90 or
        // more goes past 0x10ffff. The range 0x80 to 0x9f holds control characters, refused like
        // those below 0x20.
        if (overlong || surrogate || codePoint > 0x10ffff || (codePoint >= 0x80 && codePoint < 0xa0))
            return line;

        i += static_cast<std::size_t> (length);
    }

    return 0;
}

/** Splits text into lines at "\n", "\r\n" or a lone "\r", after a UTF-8 byte-order mark. */
std::vector<Line> splitLines (std::string_view text)
{
    // Left in place, the mark would become part of the first line and hide a "!" there, so a
    // leading comment would be taken for the description.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);

    std::vector<Line> lines;
    int number = 1;
    std::size_t start = 0;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\n' && text[i] != '\r')
            continue;

        lines.push_back ({ number++, text.substr (start, i - start) });

        // Skipping the "\n" of a "\r\n" pair keeps it one line break. Otherwise an empty line
        // would appear after each line and shift every position the readers rely on.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;

        start = i + 1;
    }

    // Takes a last line that has no line break. Text that ends in a break adds nothing here, so
    // "a\n" is one line, not two.
    if (start < text.size())
        lines.push_back ({ number, text.substr (start) });

    return lines;
}

/** Checks size and encoding and gives the lines that are not comments, and the number of the
    file's last line (to name it when the file ends early). */
bool readLines (std::string_view text, std::vector<Line>& lines, int& lastLine, ReadError& error)
{
    if (text.size() > maxFileBytes)
    {
        error = { 0, "the file is " + std::to_string (text.size()) + " bytes, more than the " + std::to_string (maxFileBytes) + " a tuning file may have" };
        return false;
    }

    if (const int line = firstLineThatIsNotText (text); line != 0)
    {
        error = { line, "this is not UTF-8 text (the file holds bytes that are no character)" };
        return false;
    }

    // The last line number is taken before comments are dropped, so an "ends early" error names
    // the file's real end even when comments close it.
    const auto all = splitLines (text);
    lastLine = all.empty() ? 0 : all.back().number;

    for (const auto& line : all)
        if (! isComment (line.text))
            lines.push_back (line);

    return true;
}

/** The value at the start of a line (after blanks) up to the first blank, tab or "!". */
std::string_view leadingToken (std::string_view text) noexcept
{
    text = trimmed (text);
    std::size_t end = 0;

    // "3/2 ! fifth" and "3/2!fifth" both give "3/2". The result is empty for a blank line, which
    // callers test before they look at the first character.
    while (end < text.size() && ! isBlankCharacter (text[end]) && text[end] != '!')
        ++end;

    return text.substr (0, end);
}

// Signs, periods and empty text all fail, so a ratio with a missing side such as "3/" or "/2" is
// refused.
bool allDigits (std::string_view text) noexcept
{
    if (text.empty())
        return false;

    for (const char c : text)
        if (c < '0' || c > '9')
            return false;

    return true;
}

/** A whole number of decimal digits; false when it is not one or does not fit. */
bool readUnsigned (std::string_view digits, std::uint64_t& value) noexcept
{
    if (! allDigits (digits))
        return false;

    // With the digits already checked, what can still fail is a number too large for 64 bits,
    // which from_chars reports in its status.
    const auto [end, status] = std::from_chars (digits.data(), digits.data() + digits.size(), value);
    return status == std::errc() && end == digits.data() + digits.size();
}

/** A decimal number: an optional sign, digits with at most one period (at least one digit). */
bool readDecimal (std::string_view token, double& value) noexcept
{
    // The sign is taken off by hand because from_chars accepts no leading "+". A second sign, as
    // in "--5", then fails the character loop below.
    bool negative = false;

    if (! token.empty() && (token.front() == '-' || token.front() == '+'))
    {
        negative = token.front() == '-';
        token.remove_prefix (1);
    }

    int digits = 0;
    int periods = 0;

    // This loop also keeps out exponents and words such as "inf" and "nan", which from_chars might
    // otherwise read. "701." and ".5" pass.
    for (const char c : token)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++periods;
        else
            return false;
    }

    if (digits == 0 || periods > 1)
        return false;

    const auto [end, status] = std::from_chars (token.data(), token.data() + token.size(), value,
                                                std::chars_format::fixed);

    if (status != std::errc() || end != token.data() + token.size() || ! std::isfinite (value))
        return false;

    if (negative)
        value = -value;

    return true;
}

std::string quoted (std::string_view token)
{
    // Keeps an error message short when the file holds a very long token: past 40 bytes the rest
    // becomes "...".
    constexpr std::size_t shown = 40;
    std::string text (token.substr (0, shown));

    if (token.size() > shown)
        text += "...";

    return "\"" + text + "\"";
}

/** One pitch line in cents above 1/1, or the reason it is none. */
bool readPitch (std::string_view lineText, double& cents, std::string& reason)
{
    const auto token = leadingToken (lineText);

    if (token.empty())
    {
        reason = isBlank (lineText) ? "a pitch was expected but the line is empty"
                                    : "a pitch was expected but the line starts with a comment";
        return false;
    }

    // The period alone decides between cents and ratio: "2" is the ratio 2/1, or 1200 cents, while
    // "2." is two cents.
    if (token.find ('.') != std::string_view::npos)
    {
        if (! readDecimal (token, cents))
        {
            reason = quoted (token) + " is not a pitch (cents are written like 701.955)";
            return false;
        }
    }
    else
    {
        // Tested ahead of the digits so that "-3/2" is reported as negative rather than as badly
        // written.
        if (token.front() == '-')
        {
            reason = "the ratio " + quoted (token) + " is negative";
            return false;
        }

        // Without a slash, find gives npos, the first substr takes the whole token and the
        // denominator becomes "1". In "3/2/1" the denominator is "2/1", which the digit test
        // refuses.
        const auto slash = token.find ('/');
        const auto numeratorText = token.substr (0, slash);
        const auto denominatorText = slash == std::string_view::npos ? std::string_view ("1")
                                                                     : token.substr (slash + 1);
        std::uint64_t numerator = 0;
        std::uint64_t denominator = 0;

        // Checked apart from readUnsigned, which would also fail here, so that a malformed ratio
        // and an oversized number get different reasons.
        if (! allDigits (numeratorText) || ! allDigits (denominatorText))
        {
            reason = quoted (token) + " is not a pitch (a ratio is written like 3/2, cents like 701.955)";
            return false;
        }

        if (! readUnsigned (numeratorText, numerator) || ! readUnsigned (denominatorText, denominator))
        {
            reason = "the ratio " + quoted (token) + " has a number too large to read";
            return false;
        }

        // Zero must be caught before log2, which would give an infinity.
        if (numerator == 0 || denominator == 0)
        {
            reason = "the ratio " + quoted (token) + (numerator == 0 ? " is zero" : " divides by zero");
            return false;
        }

        // For 3/2 this is 1200 * (1.58496 - 1), about 701.955 cents; 1/2 gives -1200. A ratio
        // below 1/1 is allowed as a pitch.
        cents = 1200.0 * (std::log2 (static_cast<double> (numerator)) - std::log2 (static_cast<double> (denominator)));
    }

    // The test is written as a negated "<=" so that a NaN would be refused too. 1024/1 is ten
    // octaves, 12000 cents, and passes; 1025/1 does not.
    if (! (std::abs (cents) <= maxPitchCents))
    {
        reason = quoted (token) + " is more than ten octaves from 1/1";
        return false;
    }

    return true;
}

/** A whole number within low..high at the start of a line, or the reason it is none. */
bool readWholeNumber (std::string_view lineText, const char* what, int low, int high, int& value,
                      std::string& reason)
{
    // Both low and high must be zero or more, because they are compared as unsigned numbers below.
    // On failure value keeps what the caller put there.
    const auto token = leadingToken (lineText);
    std::uint64_t number = 0;

    if (token.empty())
    {
        reason = std::string (what) + " was expected but the line is empty";
        return false;
    }

    if (! allDigits (token))
    {
        reason = std::string (what) + " was expected, not " + quoted (token);
        return false;
    }

    // A number too large for 64 bits gets the same range message as one merely above high. Past
    // this test the number is at most high, so the cast to int loses nothing.
    if (! readUnsigned (token, number) || number < static_cast<std::uint64_t> (low)
        || number > static_cast<std::uint64_t> (high))
    {
        reason = std::string (what) + " must be from " + std::to_string (low) + " to "
            + std::to_string (high) + ", not " + quoted (token);
        return false;
    }

    value = static_cast<int> (number);
    return true;
}

/** Lines after the last one a file needs: only blank ones may follow (comments are gone). */
bool nothingAfter (const std::vector<Line>& lines, std::size_t next, const std::string& what,
                   ReadError& error)
{
    // A start index at or past the end of the list means nothing follows, and the result is true.
    for (auto i = next; i < lines.size(); ++i)
    {
        if (! isBlank (lines[i].text))
        {
            error = { lines[i].number, what };
            return false;
        }
    }

    return true;
}

} // namespace

double Scale::degreeCents (long long degree) const noexcept
{
    const auto n = static_cast<long long> (pitches.size());

    if (n == 0)
        return 0.0;

    // C++ division rounds toward zero, so a negative degree leaves a negative step that has to be
    // moved up one period. With 12 notes, degree -1 gives periods 0 and step -1, then step 11 and
    // periods -1: one period down plus the eleventh pitch.
    auto periods = degree / n;
    auto step = degree % n;

    if (step < 0)
    {
        step += n;
        --periods;
    }

    // Degree 0 is the unlisted unison, so degree k is found at pitches[k - 1]. Degree 12 of 12 has
    // step 0 and comes out as exactly one period.
    const double within = step == 0 ? 0.0 : pitches[static_cast<std::size_t> (step - 1)];
    return static_cast<double> (periods) * period() + within;
}

std::string ReadError::describe() const
{
    return line > 0 ? "line " + std::to_string (line) + ": " + reason : reason;
}

ReadResult<Scale> readScale (std::string_view text)
{
    ReadResult<Scale> result;
    std::vector<Line> lines;

    int lastLine = 0;

    if (! readLines (text, lines, lastLine, result.error))
        return result;

    if (lines.empty())
    {
        result.error = { 0, "the file is empty: a scale needs a description line, a count and its pitches" };
        return result;
    }

    Scale scale;
    // Index 0 is the description, index 1 the count, and indexes 2 to count + 1 the pitches. A
    // blank line fills a position too, so one between two pitches is refused as a missing pitch.
    scale.description = std::string (trimmed (lines[0].text));

    if (lines.size() < 2)
    {
        result.error = { lastLine, "the file ends before the number of pitches" };
        return result;
    }

    int count = 0;
    std::string reason;

    if (! readWholeNumber (lines[1].text, "the number of pitches", 1, maxNotes, count, reason))
    {
        result.error = { lines[1].number, reason };
        return result;
    }

    scale.pitches.reserve (static_cast<std::size_t> (count));

    for (int k = 0; k < count; ++k)
    {
        const auto index = static_cast<std::size_t> (k) + 2;

        if (index >= lines.size())
        {
            result.error = { lastLine, "the file ends after " + std::to_string (k) + " of the " + std::to_string (count) + " pitches that line " + std::to_string (lines[1].number) + " announces" };
            return result;
        }

        double cents = 0.0;

        if (! readPitch (lines[index].text, cents, reason))
        {
            result.error = { lines[index].number, reason };
            return result;
        }

        scale.pitches.push_back (cents);
    }

    // The loop has read this line, so the index is valid; with 12 pitches it is 13.
    const auto& periodLine = lines[static_cast<std::size_t> (count) + 1];

    // Pitches may come in any order and may be negative, but degreeCents steps by the last one,
    // and a period of zero or less would not move upward.
    if (! (scale.period() > 0.0))
    {
        result.error = { periodLine.number, "the last pitch is the interval at which the scale repeats and must be above 1/1" };
        return result;
    }

    if (! nothingAfter (lines, static_cast<std::size_t> (count) + 2,
                        "more pitches than the " + std::to_string (count) + " that line "
                            + std::to_string (lines[1].number) + " announces",
                        result.error))
        return result;

    // Reached only when every check has passed.
    result.value = std::move (scale);
    result.ok = true;
    return result;
}

ReadResult<KeyboardMapping> readKeyboardMapping (std::string_view text)
{
    ReadResult<KeyboardMapping> result;
    std::vector<Line> lines;

    int lastLine = 0;

    if (! readLines (text, lines, lastLine, result.error))
        return result;

    KeyboardMapping mapping;
    struct Field
    {
        const char* what;
        int low;
        int high;
        int* value;
    };
    // Listed in the order of the file's first five lines, since the loop uses k for both. The
    // pointers lead into the local mapping, which therefore must stay in place until the header is
    // read.
    const Field wholeFields[] = {
        { "the size of the map", 0, maxNotes, &mapping.size },
        { "the first note to retune", 0, 127, &mapping.firstNote },
        { "the last note to retune", 0, 127, &mapping.lastNote },
        { "the middle note", 0, 127, &mapping.middleNote },
        { "the reference note", 0, 127, &mapping.referenceNote },
    };
    constexpr std::size_t frequencyLine = 5;
    constexpr std::size_t headerLines = 7;

    for (std::size_t k = 0; k < headerLines; ++k)
    {
        if (k >= lines.size())
        {
            result.error = { lines.empty() ? 0 : lastLine,
                             lines.empty() ? "the file is empty: a keyboard mapping needs seven numbers"
                                           : "the file ends before the seven numbers of a keyboard mapping" };
            return result;
        }

        std::string reason;
        bool ok = false;

        if (k < frequencyLine)
        {
            ok = readWholeNumber (lines[k].text, wholeFields[k].what, wholeFields[k].low, wholeFields[k].high,
                                  *wholeFields[k].value, reason);
        }
        else if (k == frequencyLine)
        {
            const auto token = leadingToken (lines[k].text);
            // The value goes straight into the mapping before its range is tested; a failure
            // returns without handing that mapping over.
            ok = readDecimal (token, mapping.referenceFrequency)
                && mapping.referenceFrequency > 0.0 && mapping.referenceFrequency <= 100000.0;

            if (! ok)
                reason = "the reference frequency must be a number of hertz above 0 and up to 100000, not " + quoted (token);
        }
        else
        {
            ok = readWholeNumber (lines[k].text, "the formal octave degree", 0, maxNotes, mapping.octaveDegree, reason);
        }

        if (! ok)
        {
            result.error = { lines[k].number, reason };
            return result;
        }

        // Runs as soon as both notes are known, so the error names the line of the last note.
        // Equal notes are allowed and leave a range of one key.
        if (k == 2 && mapping.lastNote < mapping.firstNote)
        {
            result.error = { lines[k].number, "the last note to retune is below the first" };
            return result;
        }
    }

    // Entries up to the last one that is not blank: trailing blank lines are no entries.
    auto end = lines.size();

    while (end > headerLines && isBlank (lines[end - 1].text))
        --end;

    // Cannot go below zero, because the header loop has made sure of seven lines. A blank line
    // between entries still counts as one and is refused in the loop below.
    const auto entryCount = end - headerLines;

    if (entryCount > static_cast<std::size_t> (mapping.size))
    {
        const auto& extra = lines[headerLines + static_cast<std::size_t> (mapping.size)];
        result.error = { extra.number, mapping.size == 0 ? std::string ("a map of size 0 maps every key in turn and has no entries") : "more entries than the map's size of " + std::to_string (mapping.size) };
        return result;
    }

    mapping.entries.reserve (entryCount);
    mapping.entryLines.reserve (entryCount);

    for (auto i = headerLines; i < end; ++i)
    {
        const auto token = leadingToken (lines[i].text);
        // Stays unmapped for "x", because the test below then skips the number reader. The limit
        // for a degree is the largest int, as the scale's size is not known here; mappingFitsScale
        // applies that bound.
        int degree = KeyboardMapping::unmapped;
        std::string reason;

        if (token != "x" && token != "X"
            && ! readWholeNumber (lines[i].text, "a scale degree or x", 0, std::numeric_limits<int>::max(), degree, reason))
        {
            // A lone "-" is no negative number and keeps the general reason.
            result.error = { lines[i].number, token.size() > 1 && token.front() == '-' ? "a scale degree cannot be negative" : reason };
            return result;
        }

        // The two lists grow together, so the same index gives an entry and its line.
        mapping.entries.push_back (degree);
        mapping.entryLines.push_back (lines[i].number);
    }

    result.value = std::move (mapping);
    result.ok = true;
    return result;
}

ReadError mappingFitsScale (const KeyboardMapping& mapping, const Scale& scale)
{
    const int n = scale.noteCount();

    for (std::size_t i = 0; i < mapping.entries.size(); ++i)
    {
        // An unmapped entry is -1 and passes this test.
        if (mapping.entries[i] >= n)
        {
            // A mapping that did not come from a file may have no entry lines; the error then
            // applies to the file as a whole.
            const int line = i < mapping.entryLines.size() ? mapping.entryLines[i] : 0;
            return { line, "degree " + std::to_string (mapping.entries[i]) + " is past the scale's " + std::to_string (n) + " notes (degrees 0 to " + std::to_string (n - 1) + ")" };
        }
    }

    const int key = mapping.referenceNote;
    // With size 0 the note range alone decides, because every key in it has a degree.
    bool mapped = key >= mapping.firstNote && key <= mapping.lastNote;

    if (mapped && mapping.size > 0)
    {
        // The remainder of a negative offset is negative and is moved into the pattern: key 57
        // with middle note 60 and size 12 gives -3, then index 9.
        const long long offset = key - mapping.middleNote;
        auto index = offset % mapping.size;
        index += index < 0 ? mapping.size : 0;
        // An index past the listed entries belongs to a trailing entry the file left out, which
        // counts as unmapped.
        mapped = static_cast<std::size_t> (index) < mapping.entries.size()
            && mapping.entries[static_cast<std::size_t> (index)] != KeyboardMapping::unmapped;
    }

    if (! mapped)
        return { 0, "the reference note " + std::to_string (key) + " is not mapped to a degree of the scale" };

    return {};
}
} // namespace virelune::tuning

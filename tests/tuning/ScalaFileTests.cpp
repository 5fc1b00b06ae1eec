// The Scala readers: what they take (every form a real file uses) and what they refuse, each
// refusal with the line and a reason.
#include "tuning/ScalaFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace virelune::tuning;

namespace
{
double ratio (double n, double d) { return 1200.0 * std::log2 (n / d); }

const std::string twelveTone = "! twelve.scl\n!\nTwelve-tone equal\n 12\n!\n"
                               "100.0\n200.\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";

const std::string plainMapping = "! a whole keyboard, A4 at 440 Hz\n12\n0\n127\n60\n69\n440.0\n12\n"
                                 "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
} // namespace

TEST (ScalaFile, ReadsEveryFormOfPitchAndLine)
{
    // A UTF-8 byte-order mark, CRLF endings, comments with and without leading blanks, a blank
    // description, tabs, text after a value, a bare integer, a signed and a period-first cents
    // value, numbers at the 31-bit limit the format asks readers to take, and trailing blanks.
    const std::string text = "\xef\xbb\xbf! odd.scl\r\n"
                             "\r\n"
                             "   ! the count follows\r\n"
                             "\t7   notes\r\n"
                             "\t16/15\tsemitone\r\n"
                             "-5.5 cents below\r\n"
                             "+.25\r\n"
                             "2147483647/2147483646\r\n"
                             "701.955!fifth\r\n"
                             "3\r\n"
                             "2 octave\r\n"
                             "\r\n"
                             "! the end\r\n"
                             "   \r\n";
    const auto result = readScale (text);
    ASSERT_TRUE (result.ok) << result.error.describe();

    const auto& scale = result.value;
    EXPECT_EQ (scale.description, "");
    ASSERT_EQ (scale.noteCount(), 7);
    EXPECT_NEAR (scale.pitches[0], ratio (16, 15), 1e-9);
    EXPECT_DOUBLE_EQ (scale.pitches[1], -5.5);
    EXPECT_DOUBLE_EQ (scale.pitches[2], 0.25);
    EXPECT_NEAR (scale.pitches[3], ratio (2147483647.0, 2147483646.0), 1e-6);
    EXPECT_DOUBLE_EQ (scale.pitches[4], 701.955);
    EXPECT_NEAR (scale.pitches[5], ratio (3, 1), 1e-9);
    EXPECT_DOUBLE_EQ (scale.period(), 1200.0);
}

TEST (ScalaFile, KeepsTheDescriptionAndTakesLoneCarriageReturns)
{
    const auto result = readScale ("Bohlen-Pierce, 13 steps of 3/1 ¼\r1\r3/1\r");
    ASSERT_TRUE (result.ok) << result.error.describe();
    EXPECT_EQ (result.value.description, "Bohlen-Pierce, 13 steps of 3/1 ¼");
    EXPECT_NEAR (result.value.period(), ratio (3, 1), 1e-9);
}

TEST (ScalaFile, DegreesWrapByThePeriodBothWays)
{
    const auto scale = readScale (twelveTone).value;
    EXPECT_DOUBLE_EQ (scale.degreeCents (0), 0.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (7), 700.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (12), 1200.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (19), 1900.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (-1), -100.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (-12), -1200.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (-13), -1300.0);
}

TEST (ScalaFile, ReadsAKeyboardMapping)
{
    const auto result = readKeyboardMapping ("! white keys only\n"
                                             " 12 ! size\n"
                                             "21\n108\n60\n69\n"
                                             "432\n"
                                             "7\n"
                                             "0\nx\n1\nX\n2\n3\nx\n4\nx\n5\nx\n6\n"
                                             "\n! done\n");
    ASSERT_TRUE (result.ok) << result.error.describe();

    const auto& mapping = result.value;
    EXPECT_EQ (mapping.size, 12);
    EXPECT_EQ (mapping.firstNote, 21);
    EXPECT_EQ (mapping.lastNote, 108);
    EXPECT_EQ (mapping.middleNote, 60);
    EXPECT_EQ (mapping.referenceNote, 69);
    EXPECT_DOUBLE_EQ (mapping.referenceFrequency, 432.0);
    EXPECT_EQ (mapping.octaveDegree, 7);
    const std::vector<int> expected { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    EXPECT_EQ (mapping.entries, expected);
    EXPECT_EQ (mapping.entryLines.front(), 9);
}

TEST (ScalaFile, AMappingMayLeaveOutTrailingEntriesOrBeLinear)
{
    const auto shortMap = readKeyboardMapping ("12\n0\n127\n60\n60\n261.6\n12\n0\n1\n2\n");
    ASSERT_TRUE (shortMap.ok) << shortMap.error.describe();
    EXPECT_EQ (shortMap.value.entries.size(), 3u);

    const auto linear = readKeyboardMapping ("0\n0\n127\n60\n69\n440\n0\n");
    ASSERT_TRUE (linear.ok) << linear.error.describe();
    EXPECT_EQ (linear.value.size, 0);
    EXPECT_TRUE (linear.value.entries.empty());
}

namespace
{
struct Refusal
{
    const char* name;
    std::string text;
    int line;              // the line the reason must name (0: the file as a whole)
    const char* mentions;  // a piece of the reason
};

std::string repeated (const std::string& piece, std::size_t times)
{
    std::string text;

    for (std::size_t i = 0; i < times; ++i)
        text += piece;

    return text;
}

std::string binaryJunk()
{
    std::mt19937 random (24);
    std::string text;

    for (int i = 0; i < 4096; ++i)
        text.push_back (static_cast<char> (random() & 0xff));

    return text;
}

void expectRefused (const Refusal& refusal, const ReadError& error)
{
    EXPECT_EQ (error.line, refusal.line) << error.describe();
    EXPECT_NE (error.reason.find (refusal.mentions), std::string::npos) << error.describe();

    if (refusal.line > 0)
    {
        EXPECT_EQ (error.describe().rfind ("line " + std::to_string (refusal.line) + ": ", 0), 0u);
    }
}
} // namespace

TEST (ScalaFile, RefusesMalformedAndHostileScales)
{
    const std::vector<Refusal> refusals {
        { "empty", "", 0, "empty" },
        { "only comments", "! nothing\n! here\n", 0, "empty" },
        { "no count", "A description\n", 1, "ends before the number" },
        { "count is a word", "desc\ntwelve\n", 2, "\"twelve\"" },
        { "negative count", "desc\n-3\n1/1\n", 2, "\"-3\"" },
        { "zero count", "desc\n0\n", 2, "from 1 to 1024" },
        { "huge count", "desc\n100000000\n2/1\n", 2, "from 1 to 1024" },
        { "count beyond 64 bits", "desc\n99999999999999999999999\n2/1\n", 2, "from 1 to 1024" },
        { "fewer pitches than the count", "desc\n3\n5/4\n3/2\n", 4, "after 2 of the 3 pitches" },
        { "more pitches than the count", "desc\n2\n5/4\n3/2\n2/1\n", 5, "more pitches than the 2" },
        { "zero ratio", "desc\n2\n0/1\n2/1\n", 3, "is zero" },
        { "a pitch of 0", "desc\n2\n0\n2/1\n", 3, "is zero" },
        { "negative ratio", "desc\n2\n-3/2\n2/1\n", 3, "negative" },
        { "division by zero", "desc\n2\n3/0\n2/1\n", 3, "divides by zero" },
        { "two slashes", "desc\n2\n3/2/1\n2/1\n", 3, "not a pitch" },
        { "two periods", "desc\n2\n1.2.3\n2/1\n", 3, "not a pitch" },
        { "exponent", "desc\n2\n7.0e2\n2/1\n", 3, "not a pitch" },
        { "not a number", "desc\n2\nfifth\n2/1\n", 3, "not a pitch" },
        { "nan", "desc\n2\nnan.\n2/1\n", 3, "not a pitch" },
        { "ratio beyond 64 bits", "desc\n1\n99999999999999999999999/2\n", 3, "too large" },
        { "pitch beyond ten octaves", "desc\n1\n12000.001\n", 3, "ten octaves" },
        { "ratio beyond ten octaves", "desc\n1\n4294967296/1\n", 3, "ten octaves" },
        { "period of 0 cents", "desc\n2\n100.0\n0.0\n", 4, "above 1/1" },
        { "period below 1/1", "desc\n1\n1/2\n", 3, "above 1/1" },
        { "blank line among the pitches", "desc\n2\n5/4\n\n2/1\n", 4, "line is empty" },
        { "10 MB file", "desc\n1\n2/1\n" + repeated ("! padding padding padding padding padding\n", 10 * 1024 * 1024 / 42),
          0, "bytes, more than the 65536" },
        { "binary junk", binaryJunk(), 1, "not UTF-8" },
        { "a NUL byte", std::string ("desc\n1\n2/1\0junk\n", 15), 3, "not UTF-8" },
        { "Latin-1, not UTF-8", "desc\n1\n2/1 octave\n! Gamme \xe9gale\n", 4, "not UTF-8" },
        { "overlong UTF-8", "desc \xc0\xaf\n1\n2/1\n", 1, "not UTF-8" },
        { "UTF-16 surrogate", "desc \xed\xa0\x80\n1\n2/1\n", 1, "not UTF-8" },
        { "truncated UTF-8", "desc\n1\n2/1 \xe2\x82", 3, "not UTF-8" },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.name);
        const auto result = readScale (refusal.text);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.value.noteCount(), 0);
        expectRefused (refusal, result.error);
    }
}

TEST (ScalaFile, RefusesMalformedAndHostileMappings)
{
    const std::string header = "12\n0\n127\n60\n69\n440.0\n12\n";
    const std::vector<Refusal> refusals {
        { "empty", "", 0, "empty" },
        { "header cut short", "12\n0\n127\n60\n", 4, "ends before the seven numbers" },
        { "size is a word", "twelve\n0\n127\n60\n69\n440\n12\n", 1, "size of the map" },
        { "huge size", "100000\n0\n127\n60\n69\n440\n12\n", 1, "from 0 to 1024" },
        { "note 128", "12\n0\n128\n60\n69\n440\n12\n", 3, "from 0 to 127" },
        { "negative note", "12\n-1\n127\n60\n69\n440\n12\n", 2, "first note" },
        { "last below first", "12\n100\n20\n60\n69\n440\n12\n", 3, "below the first" },
        { "frequency 0", "12\n0\n127\n60\n69\n0.0\n12\n", 6, "above 0" },
        { "negative frequency", "12\n0\n127\n60\n69\n-440\n12\n", 6, "above 0" },
        { "frequency is a word", "12\n0\n127\n60\n69\nA440\n12\n", 6, "\"A440\"" },
        { "frequency out of reach", "12\n0\n127\n60\n69\n1000000\n12\n", 6, "up to 100000" },
        { "octave degree is a word", "12\n0\n127\n60\n69\n440\noctave\n", 7, "formal octave" },
        { "more entries than the size", "2\n0\n127\n60\n60\n440\n2\n0\n1\n0\n", 10, "size of 2" },
        { "linear map with entries", "0\n0\n127\n60\n60\n440\n12\n0\n", 8, "size 0" },
        { "negative degree", header + "0\n-1\n", 9, "negative" },
        { "entry is a word", header + "0\nseven\n", 9, "degree or x" },
        { "blank line among the entries", header + "0\n\n2\n", 9, "line is empty" },
        { "10 MB file", header + repeated ("x\n", 5 * 1024 * 1024), 0, "bytes" },
        { "binary junk", binaryJunk(), 1, "not UTF-8" },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.name);
        const auto result = readKeyboardMapping (refusal.text);
        EXPECT_FALSE (result.ok);
        expectRefused (refusal, result.error);
    }
}

TEST (ScalaFile, AMappingMustFitItsScale)
{
    const auto scale = readScale ("five\n5\n200.\n400.\n700.\n900.\n2/1\n").value;

    struct Case
    {
        const char* name;
        std::string mapping;
        int line;
        const char* mentions;
    };
    const std::vector<Case> cases {
        { "degree past the scale's size", "5\n0\n127\n60\n60\n261.6\n5\n0\n1\n2\n5\n4\n", 11, "degree 5 is past the scale's 5 notes" },
        { "reference key unmapped", "5\n0\n127\n60\n61\n261.6\n5\n0\nx\n2\n3\n4\n", 0, "reference note 61" },
        { "reference key left out at the end", "5\n0\n127\n60\n64\n261.6\n5\n0\n1\n2\n", 0, "reference note 64" },
        { "reference key outside the retuned range", "5\n0\n59\n48\n60\n261.6\n5\n0\n1\n2\n3\n4\n", 0, "reference note 60" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto mapping = readKeyboardMapping (c.mapping);
        ASSERT_TRUE (mapping.ok) << mapping.error.describe();
        const auto error = mappingFitsScale (mapping.value, scale);
        EXPECT_EQ (error.line, c.line) << error.describe();
        EXPECT_NE (error.reason.find (c.mentions), std::string::npos) << error.describe();
    }

    const auto fits = readKeyboardMapping ("5\n0\n127\n60\n60\n261.6\n5\n0\n1\nx\n3\n4\n");
    EXPECT_TRUE (mappingFitsScale (fits.value, scale).reason.empty());
    EXPECT_TRUE (mappingFitsScale (KeyboardMapping {}, scale).reason.empty());
}

TEST (ScalaFile, TheSizeLimitIsInclusive)
{
    std::string text = "desc\n1\n2/1\n";
    text += std::string (maxFileBytes - text.size() - 1, ' ') + "\n";
    ASSERT_EQ (text.size(), maxFileBytes);
    EXPECT_TRUE (readScale (text).ok);
    EXPECT_FALSE (readScale (text + " ").ok);

    std::string pitches = "desc\n" + std::to_string (maxNotes) + "\n";

    for (int k = 1; k <= maxNotes; ++k)
        pitches += std::to_string (k) + ".0\n";

    const auto most = readScale (pitches);
    ASSERT_TRUE (most.ok) << most.error.describe();
    EXPECT_EQ (most.value.noteCount(), maxNotes);
}

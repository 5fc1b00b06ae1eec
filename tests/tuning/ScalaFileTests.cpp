// The Scala readers: what they take (every form a real file uses) and what they refuse, each
// refusal with the line and a reason.
#include "HostileScalaFiles.h"
#include "tuning/ScalaFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace virelune::tuning;

namespace
{
double ratio (double n, double d) { return 1200.0 * std::log2 (n / d); }

// The count is 12 and the implied starting note, degree 0, is not listed, so the last line is the
// period. A value with a period in it is cents, even with no digits after it as in "200.", while
// "2/1" is a ratio and comes out as 1200 cents.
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
    // The blank line after the first comment is itself the description. A reader that skipped
    // blank lines here would take the count line as the description and go wrong from there on.
    EXPECT_EQ (scale.description, "");
    // Comment lines are passed over before the count, and the word after the 7 is ignored.
    ASSERT_EQ (scale.noteCount(), 7);
    EXPECT_NEAR (scale.pitches[0], ratio (16, 15), 1e-9);
    // A pitch may lie below the starting note, so the sign has to survive the reading.
    EXPECT_DOUBLE_EQ (scale.pitches[1], -5.5);
    EXPECT_DOUBLE_EQ (scale.pitches[2], 0.25);
    EXPECT_NEAR (scale.pitches[3], ratio (2147483647.0, 2147483646.0), 1e-6);
    // The exclamation mark ends the number here. It starts a comment line only when it comes first
    // on the line.
    EXPECT_DOUBLE_EQ (scale.pitches[4], 701.955);
    // A bare integer has no period in it, so it is a ratio over 1: "3" means 3/1, about 1901.96
    // cents, and not 3 cents.
    EXPECT_NEAR (scale.pitches[5], ratio (3, 1), 1e-9);
    // The period is the last pitch in the file, here "2 octave", read as 2/1.
    EXPECT_DOUBLE_EQ (scale.period(), 1200.0);
}

TEST (ScalaFile, KeepsTheDescriptionAndTakesLoneCarriageReturns)
{
    // The text has no line feed at all, so a reader that split on line feeds alone would see a
    // single line. The description also holds a ratio, a comma and a character outside ASCII, and
    // must come back unchanged.
    const auto result = readScale ("Bohlen-Pierce, 13 steps of 3/1 ¼\r1\r3/1\r");
    ASSERT_TRUE (result.ok) << result.error.describe();
    EXPECT_EQ (result.value.description, "Bohlen-Pierce, 13 steps of 3/1 ¼");
    EXPECT_NEAR (result.value.period(), ratio (3, 1), 1e-9);
}

TEST (ScalaFile, DegreesWrapByThePeriodBothWays)
{
    // A degree splits into whole periods and a remainder from 0 to 11. Degree 19 is one period and
    // degree 7, so 1200 + 700 = 1900.
    const auto scale = readScale (twelveTone).value;
    EXPECT_DOUBLE_EQ (scale.degreeCents (0), 0.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (7), 700.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (12), 1200.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (19), 1900.0);
    // The split has to round down, not towards zero: -1 is one period down plus degree 11, so
    // -1200 + 1100 = -100. In C++ -1 % 12 is -1, which is no valid index into the pitches.
    EXPECT_DOUBLE_EQ (scale.degreeCents (-1), -100.0);
    EXPECT_DOUBLE_EQ (scale.degreeCents (-12), -1200.0);
    // Two periods down plus degree 11: -2400 + 1100 = -1300.
    EXPECT_DOUBLE_EQ (scale.degreeCents (-13), -1300.0);
}

TEST (ScalaFile, ReadsAKeyboardMapping)
{
    // The values come in a fixed order: size, first and last key, middle key, reference key, its
    // frequency, the octave degree, then one entry for each key of the pattern.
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
    // An unmapped key, written x in either case, is held as -1 so that it keeps its place.
    // Dropping it would shift the later keys onto wrong degrees.
    const std::vector<int> expected { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    EXPECT_EQ (mapping.entries, expected);
    EXPECT_EQ (mapping.entryLines.front(), 9);
}

TEST (ScalaFile, AMappingMayLeaveOutTrailingEntriesOrBeLinear)
{
    // The pattern size is 12 but three entries are given. The vector keeps just those three, so
    // code that indexes it by key must check its length and not rely on size.
    const auto shortMap = readKeyboardMapping ("12\n0\n127\n60\n60\n261.6\n12\n0\n1\n2\n");
    ASSERT_TRUE (shortMap.ok) << shortMap.error.describe();
    EXPECT_EQ (shortMap.value.entries.size(), 3u);

    // A size of 0 means that there is no pattern, and the file ends after the octave degree.
    const auto linear = readKeyboardMapping ("0\n0\n127\n60\n69\n440\n0\n");
    ASSERT_TRUE (linear.ok) << linear.error.describe();
    EXPECT_EQ (linear.value.size, 0);
    EXPECT_TRUE (linear.value.entries.empty());
}

namespace
{
using hostilescala::Refusal;

// Compares the line exactly but the reason by a fragment, so the wording around that fragment can
// change without breaking the tests.
void expectRefused (const Refusal& refusal, const ReadError& error)
{
    EXPECT_EQ (error.line, refusal.line) << error.describe();
    EXPECT_NE (error.reason.find (refusal.mentions), std::string::npos) << error.describe();

    if (refusal.line > 0)
    {
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ (error.describe().rfind ("line " + std::to_string (refusal.line) + ": ", 0), 0u);
    }
}
} // namespace

TEST (ScalaFile, RefusesMalformedAndHostileScales)
{
    const auto refusals = hostilescala::scales();

    for (const auto& refusal : refusals)
    {
        // Names the case in the failure output, since the checks inside the loop are shared by the
        // whole list.
        SCOPED_TRACE (refusal.name);
        const auto result = readScale (refusal.text);
        EXPECT_FALSE (result.ok);
        // A refused scale must not hand back the pitches that were read before the error.
        EXPECT_EQ (result.value.noteCount(), 0);
        expectRefused (refusal, result.error);
    }
}

TEST (ScalaFile, RefusesMalformedAndHostileMappings)
{
    const auto refusals = hostilescala::mappings();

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
    // Five notes, so the degrees that a mapping may name are 0 to 4.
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
        // Each mapping is well formed by itself, so the refusal can come only from the comparison
        // with the scale.
        ASSERT_TRUE (mapping.ok) << mapping.error.describe();
        const auto error = mappingFitsScale (mapping.value, scale);
        EXPECT_EQ (error.line, c.line) << error.describe();
        EXPECT_NE (error.reason.find (c.mentions), std::string::npos) << error.describe();
    }

    // An unmapped key is no obstacle as long as it is not the reference key. An empty reason is
    // how a fit is reported.
    const auto fits = readKeyboardMapping ("5\n0\n127\n60\n60\n261.6\n5\n0\n1\nx\n3\n4\n");
    EXPECT_TRUE (mappingFitsScale (fits.value, scale).reason.empty());
    EXPECT_TRUE (mappingFitsScale (KeyboardMapping {}, scale).reason.empty());
}

TEST (ScalaFile, TheSizeLimitIsInclusive)
{
    std::string text = "desc\n1\n2/1\n";
    // Pads with one line of blanks up to the limit exactly, the 1 taken off being the closing line
    // feed. Blank lines after the last pitch are allowed, so the size is all that can decide.
    text += std::string (maxFileBytes - text.size() - 1, ' ') + "\n";
    ASSERT_EQ (text.size(), maxFileBytes);
    EXPECT_TRUE (readScale (text).ok);
    EXPECT_FALSE (readScale (text + " ").ok);

    // Builds a scale with the largest count allowed, its pitches rising by one cent.
    std::string pitches = "desc\n" + std::to_string (maxNotes) + "\n";

    for (int k = 1; k <= maxNotes; ++k)
        pitches += std::to_string (k) + ".0\n";

    const auto most = readScale (pitches);
    ASSERT_TRUE (most.ok) << most.error.describe();
    EXPECT_EQ (most.value.noteCount(), maxNotes);
}

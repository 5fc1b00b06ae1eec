// The parameter table's readers, which the audio path takes every raw value through: a value that
// no parameter holds (not a number, beyond the range, between whole numbers), as a host or a bug
// may leave in a raw value, reads as something the parameter could hold, and a value it can hold
// reads as itself.
#include "params/ParameterTable.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace virelune::params;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
} // namespace

TEST (ParameterTable, RawValuesReadAsValuesTheParameterCanHold)
{
    struct Case
    {
        const char* id;
        float raw;
        double expected;
    };

    const Case cases[] = {
        // Numbers: a value in range as it is, beyond it at its end, not finite at the default.
        { "Feedback", 0.25f, 0.25 },
        { "Feedback", inf, 0.5 },
        { "Feedback", -inf, 0.5 },
        { "Feedback", nan, 0.5 },
        { "Feedback", 3.0f, 1.0 },
        { "Feedback", -1.0f, 0.0 },
        { "Color", nan, 0.5 },
        { "Color", 0.2f, 0.5 },
        { "WetGain", nan, -15.0 },
        { "WetGain", -inf, -15.0 },
        { "WetGain", -80.0f, -60.0 },
        { "Pan", nan, 0.0 },
        { "Pan", 2.0f, 1.0 },
        { "Pan", -0.37f, -0.37f },
        { "IndividualGain", inf, 0.0 },
        // Whole numbers: truncated towards 0, held to the range, the default when not finite.
        { "NoteNumber", nan, 48 },
        { "NoteNumber", 60.9f, 60 },
        { "NoteNumber", 10.0f, 24 },
        { "NoteNumber", 1.0e9f, 72 },
        { "Pitch", -inf, 0 },
        { "Pitch", -3.7f, -3 },
        { "Fine", inf, 0 },
        { "Fine", -250.0f, -100 },
        // A choice: the nearest index, held to the choices.
        { "Engine", nan, 1 }, // the default: Refined
        { "Engine", 0.49999997f, 0 },
        { "Engine", 0.5f, 1 },
        { "Engine", 7.0f, 1 },
        { "Engine", -1.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " raw " + std::to_string (c.raw));
        const int r = rowOf (c.id);
        ASSERT_GE (r, 0);

        switch (table[static_cast<std::size_t> (r)].kind)
        {
            case Kind::decimal: EXPECT_EQ (decimalValue (r, c.raw), static_cast<float> (c.expected)); break;
            case Kind::whole: EXPECT_EQ (wholeValue (r, c.raw), static_cast<int> (c.expected)); break;
            case Kind::choice: EXPECT_EQ (choiceValue (r, c.raw), static_cast<int> (c.expected)); break;
            case Kind::toggle: FAIL() << "switches have a case of their own"; break;
        }
    }

    // A switch is on for anything but 0 (a NaN too: it is no 0).
    EXPECT_FALSE (toggleValue (0.0f));
    EXPECT_FALSE (toggleValue (-0.0f));
    EXPECT_TRUE (toggleValue (1.0f));
    EXPECT_TRUE (toggleValue (nan));
}

TEST (ParameterTable, HostIndicesCoverEveryParameterOnceInTableOrder)
{
    std::vector<int> seen (static_cast<std::size_t> (numParameters()), 0);
    int previous = -1;

    for (int r = 0; r < numRows; ++r)
    {
        const bool perString = table[static_cast<std::size_t> (r)].perString;

        for (int n = 1; n <= (perString ? numStrings : 1); ++n)
        {
            const int index = hostIndex (r, n);
            ASSERT_GE (index, 0);
            ASSERT_LT (index, numParameters());
            ++seen[static_cast<std::size_t> (index)];

            if (! perString)
            {
                EXPECT_GT (index, previous) << table[static_cast<std::size_t> (r)].id;
                previous = index;
            }
        }
    }

    for (int count : seen)
        EXPECT_EQ (count, 1);

    // String 3's Pitch follows string 2's five and string 1's five.
    EXPECT_EQ (hostIndex (row ("Pitch"), 3), hostIndex (row ("Enabled"), 1) + 2 * numPerStringRows() + (row ("Pitch") - row ("Enabled")));
}

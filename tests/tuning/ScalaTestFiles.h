#pragma once

// Scala files that the tuning tests play: the same text read by the tuning library's tests and
// loaded into the built plug-in by the hosted ones, and the library's key table of them.
#include "tuning/NotePitch.h"

#include <gtest/gtest.h>

#include <string>

namespace scalatest
{
/** 19-tone equal temperament, its steps written out in cents. */
inline std::string nineteenToneEqual()
{
    std::string text = "! 19-tet.scl\n19-tone equal temperament\n19\n";

    for (int step = 1; step <= 19; ++step)
        text += std::to_string (1200.0 * step / 19.0) + "\n";

    return text;
}

/** A twelve-note 7-limit just scale, its degrees as ratios. */
inline const char* const sevenLimit = "! 7-limit.scl\nA 7-limit twelve-note scale\n12\n"
                                      "15/14\n8/7\n6/5\n5/4\n4/3\n7/5\n3/2\n8/5\n5/3\n7/4\n15/8\n2/1\n";

/** A keyboard mapping of twelve keys to the octave, degree 0 on key 60 and key 69 at 432 Hz. */
inline const char* const a432 = "! A4 = 432 Hz\n12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";

/** The key table of a scale and, unless `kbm` is empty, a mapping, read by the tuning library;
    text that it does not read, or a mapping that does not fit the scale, is a test failure. */
inline virelune::tuning::KeyTable tableOf (const std::string& scl, const std::string& kbm = {})
{
    using namespace virelune::tuning;
    const auto scale = readScale (scl);
    EXPECT_TRUE (scale.ok) << scale.error.describe();
    KeyboardMapping mapping;

    if (! kbm.empty())
    {
        const auto read = readKeyboardMapping (kbm);
        EXPECT_TRUE (read.ok) << read.error.describe();
        EXPECT_TRUE (mappingFitsScale (read.value, scale.value).reason.empty());
        mapping = read.value;
    }

    return makeKeyTable (scale.value, mapping);
}
} // namespace scalatest

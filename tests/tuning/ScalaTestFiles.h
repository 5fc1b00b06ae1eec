#pragma once

// Scala files that the tuning tests play: the same text read by the tuning library's tests and
// loaded into the built plug-in by the hosted ones.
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
} // namespace scalatest

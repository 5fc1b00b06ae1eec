/*
 * Supplies the bad input for tests of the Scala readers: one table of scale texts and one of
 * keyboard mappings, each entry paired with the refusal it must cause. A test walks a table, hands
 * each text to a reader or writes it to a file to import, and looks for the entry's line and
 * wording in the answer. The tables are built anew on each call and share no state. Both draw on
 * the same helpers for oversized and random content, which yield identical bytes every time, so a
 * failure can be reproduced.
 */
#pragma once

// Scala files that the readers must refuse, each with the line its refusal names (0: the file as
// a whole) and a piece of the reason: malformed, hostile, too large, not text.
#include <random>
#include <string>
#include <vector>

namespace hostilescala
{
struct Refusal
{
    const char* name;
    // A std::string rather than a C string, because one text contains a NUL byte and its length
    // has to be kept.
    std::string text;
    int line;
    // A fragment to search for, so the rest of a message can be reworded without touching the
    // tables.
    const char* mentions;
};

inline std::string repeated (const std::string& piece, std::size_t times)
{
    std::string text;

    for (std::size_t i = 0; i < times; ++i)
        text += piece;

    return text;
}

inline std::string binaryJunk()
{
    std::mt19937 random (24);
    std::string text;

    for (int i = 0; i < 4096; ++i)
        text.push_back (static_cast<char> (random() & 0xff));

    return text;
}

/** Scales (.scl). */
inline std::vector<Refusal> scales()
{
    // Lines are counted from 1. Two entries need care when edited. The padding piece is 42 bytes
    // long, hence the division by 42 to reach about 10 MB, and it consists of comments, so only
    // the size is wrong. The NUL entry passes its length, 15, because a plain literal would end at
    // the NUL and leave a valid scale.
    return {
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
}

/** Keyboard mappings (.kbm), each refused on its own. */
inline std::vector<Refusal> mappings()
{
    const std::string header = "12\n0\n127\n60\n69\n440.0\n12\n";
    return {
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
}
} // namespace hostilescala

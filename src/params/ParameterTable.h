#pragma once

// The plug-in's parameters, declared once, in the order hosts see them. Everything else that
// knows a parameter takes it from here: the processor's layout, the identifier list, the values
// the audio path reads, the editor's relays and attachments, the string bank's defaults and what
// a state block or preset that lacks a parameter loads as. Plain data without JUCE, so that the
// string library can read its defaults too.
//
// Adding a parameter: append one row at the end (never in between: hosts and saved projects know
// the parameters by their place), in the group of the row before it or in a new group. Its
// `whenAbsent` value is what a project or preset saved before it existed loads as, so that it
// sounds as it did.

#include <array>
#include <cstddef>
#include <string_view>

namespace virelune::params
{
inline constexpr int numStrings = 7;
inline constexpr int versionHint = 1;

enum class Kind
{
    toggle,  // on/off
    whole,   // a whole number in min..max
    decimal, // a number in min..max in steps of `step`, skewed by `skew`
    choice   // one of `choices`, stored as its index
};

enum class Relay
{
    none,   // not shown by the page
    toggle, // a toggle relay (the page's switches)
    slider  // a slider relay (numbers and choices)
};

struct Row
{
    const char* id;   // the identifier; for a per-string row, the prefix ("Pitch" -> "Pitch3")
    const char* name; // the name hosts show; for a per-string row, what the number follows ("Pan " -> "Pan 3")
    Kind kind;
    float min, max, step, skew;
    float defaultValue; // in the parameter's own units (a choice: its index)
    float whenAbsent;   // what a state block or preset without this parameter loads as
    const char* group;  // the host group (its identifier and name)
    bool perString = false;
    Relay relay = Relay::none;
    const char* const* choices = nullptr;
    int numChoices = 0;

    /** The same row, one per string (identifier and name followed by the string number). */
    constexpr Row forEachString() const
    {
        auto r = *this;
        r.perString = true;
        return r;
    }

    /** The same row, loading as `value` from a state block or preset that lacks it. */
    constexpr Row absentAs (float value) const
    {
        auto r = *this;
        r.whenAbsent = value;
        return r;
    }

    /** The same row without a page relay. */
    constexpr Row notOnPage() const
    {
        auto r = *this;
        r.relay = Relay::none;
        return r;
    }
};

constexpr Row toggle (const char* id, const char* name, const char* group, bool defaultValue)
{
    const float d = defaultValue ? 1.0f : 0.0f;
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, d, d, group, false, Relay::toggle };
}

constexpr Row whole (const char* id, const char* name, const char* group, int min, int max, int defaultValue)
{
    const auto d = static_cast<float> (defaultValue);
    return { id, name, Kind::whole, static_cast<float> (min), static_cast<float> (max), 1.0f, 1.0f, d, d, group, false, Relay::slider };
}

constexpr Row decimal (const char* id, const char* name, const char* group, float min, float max, float step, float defaultValue,
                       float skew = 1.0f)
{
    return { id, name, Kind::decimal, min, max, step, skew, defaultValue, defaultValue, group, false, Relay::slider };
}

template <std::size_t N>
constexpr Row choice (const char* id, const char* name, const char* group, const std::array<const char*, N>& choices, int defaultIndex)
{
    const auto d = static_cast<float> (defaultIndex);
    return { id, name, Kind::choice, 0.0f, static_cast<float> (N - 1), 1.0f, 1.0f, d, d, group, false, Relay::slider,
             choices.data(), static_cast<int> (N) };
}

inline constexpr std::array<const char*, 2> engineChoices { "Classic", "Refined" };
inline constexpr std::array<const char*, 2> decayModeChoices { "Feedback", "Seconds" };
inline constexpr std::array<const char*, 5> tuningChoices { "Equal", "Just", "Pythagorean", "Meantone", "Scala" };

/** The skew of Decay (0.05 .. 60 s): 3 s, the default, sits at about a third of the travel, and
    each doubling of the time takes about the same share of it. */
inline constexpr float decaySkew = 0.3f;

// clang-format off
inline constexpr std::array table {
    toggle  ("MidiMode",       "MidiMode",       "Global", false),
    toggle  ("On",             "On",             "Global", true),
    toggle  ("SquareMode",     "SquareMode",     "Global", false),
    decimal ("Feedback",       "Feedback",       "Global", 0.0f, 1.0f, 0.0001f, 0.5f),
    decimal ("DryGain",        "DryGain",        "Global", -60.0f, 12.0f, 0.1f, 0.0f),
    decimal ("WetGain",        "WetGain",        "Global", -60.0f, 12.0f, 0.1f, -15.0f),
    decimal ("Color",          "Color",          "Global", 0.5f, 1.0f, 0.0001f, 0.5f),
    whole   ("DelaySamples",   "DelaySamples",   "Global", 1, 40000, 200).notOnPage(), // the delay the strings play, published
    whole   ("Chord",          "Chord",          "Global", 1, 8, 1),
    whole   ("NoteNumber",     "NoteNumber",     "Local",  24, 72, 48),
    toggle  ("Enabled",        "Enabled",        "Local",  false).forEachString(),
    whole   ("Fine",           "Fine",           "Local",  -100, 100, 0).forEachString(),
    decimal ("Pan",            "Pan ",           "Local",  -1.0f, 1.0f, 0.01f, 0.0f).forEachString(),
    decimal ("IndividualGain", "IndividualGain", "Local",  -60.0f, 12.0f, 0.1f, 0.0f).forEachString(),
    whole   ("Pitch",          "Pitch",          "Local",  -24, 24, 0).forEachString(),
    choice  ("Engine",         "Engine",         "Local",  engineChoices, 1).absentAs (0.0f), // new: Refined; before it existed: Classic
    choice  ("DecayMode",      "DecayMode",      "Local",  decayModeChoices, 0), // Feedback: the decay follows Feedback
    decimal ("Decay",          "Decay",          "Local",  0.05f, 60.0f, 0.01f, 3.0f, decaySkew), // seconds to -60 dB
    decimal ("Coupling",       "Coupling",       "Local",  0.0f, 1.0f, 0.001f, 0.0f), // 0: independent strings
    toggle  ("Limiter",        "Limiter",        "Local",  true).absentAs (0.0f), // before it existed: nothing limited
    // MIDI mode as an instrument (Refined). Before they existed velocity, the wheel and glide did
    // nothing: a state without them loads them off.
    decimal ("Velocity",       "Velocity",       "Local",  0.0f, 1.0f, 0.001f, 0.0f),
    whole   ("BendRange",      "BendRange",      "Local",  0, 24, 2).absentAs (0.0f),
    decimal ("Glide",          "Glide",          "Local",  0.0f, 2.0f, 0.001f, 0.0f),
    choice  ("Tuning",         "Tuning",         "Local",  tuningChoices, 0).absentAs (0.0f), // before it existed: Equal
};
// clang-format on

inline constexpr int numRows = static_cast<int> (table.size());

//==============================================================================
// Where each row's parameters stand in host order.

namespace detail
{
constexpr bool same (const char* a, const char* b)
{
    return std::string_view (a) == std::string_view (b);
}

constexpr int countOf (int row)
{
    return table[static_cast<std::size_t> (row)].perString ? numStrings : 1;
}
} // namespace detail

/** The row of an identifier (a per-string row by its prefix), or -1. */
constexpr int rowOf (std::string_view id)
{
    for (int r = 0; r < numRows; ++r)
        if (id == table[static_cast<std::size_t> (r)].id)
            return r;

    return -1;
}

/** The row of an identifier that must exist: does not compile in a constant expression when it
    does not. */
constexpr int row (std::string_view id)
{
    const int r = rowOf (id);
    return r >= 0 ? r : throw "no such parameter";
}

/** The per-string rows stand together, and so do each group's rows: host order is table order,
    with the string rows repeated for strings 1..7. */
constexpr bool perStringRowsTogether()
{
    int first = -1, last = -1;

    for (int r = 0; r < numRows; ++r)
        if (table[static_cast<std::size_t> (r)].perString)
        {
            if (first < 0)
                first = r;
            else if (last != r - 1)
                return false;
            last = r;
        }

    return true;
}

constexpr bool groupsTogether()
{
    for (int r = 1; r < numRows; ++r)
        if (! detail::same (table[static_cast<std::size_t> (r)].group, table[static_cast<std::size_t> (r - 1)].group))
            for (int earlier = 0; earlier < r - 1; ++earlier)
                if (detail::same (table[static_cast<std::size_t> (earlier)].group, table[static_cast<std::size_t> (r)].group))
                    return false;

    return true;
}

static_assert (perStringRowsTogether(), "the per-string rows stand together");
static_assert (groupsTogether(), "a group's rows stand together (a row is appended to the last group or a new one)");

constexpr int firstPerStringRow()
{
    for (int r = 0; r < numRows; ++r)
        if (table[static_cast<std::size_t> (r)].perString)
            return r;

    return numRows;
}

constexpr int numPerStringRows()
{
    int n = 0;

    for (const auto& r : table)
        n += r.perString ? 1 : 0;

    return n;
}

/** The number of parameters hosts see (the rows, the per-string ones once per string). */
constexpr int numParameters()
{
    int n = 0;

    for (int r = 0; r < numRows; ++r)
        n += detail::countOf (r);

    return n;
}

namespace detail
{
// Worked out once at compile time: hostIndex is on the audio path.
inline constexpr int firstStringRow = firstPerStringRow();
inline constexpr int stringRows = numPerStringRows();
} // namespace detail

/** The host index of a row's parameter (of string 1..7 for a per-string row). */
constexpr int hostIndex (int row, int stringNumber = 1)
{
    const int firstString = detail::firstStringRow;
    const int stringRows = detail::stringRows;

    if (row < firstString)
        return row;

    if (row < firstString + stringRows)
        return firstString + (stringNumber - 1) * stringRows + (row - firstString);

    return row + (numStrings - 1) * stringRows;
}

/** A row's default, in its own units. */
constexpr float defaultOf (int row)
{
    return table[static_cast<std::size_t> (row)].defaultValue;
}

//==============================================================================
// A raw value as the audio path takes it: the one place where values that no parameter holds
// (not a number, out of range, between steps: written into the raw value by a host or a bug) are
// made safe. A value that is not finite reads as the row's default.

/** A switch: on when not 0. */
constexpr bool toggleValue (float raw)
{
    return raw != 0.0f;
}

/** A whole number: truncated towards 0 and held to the row's range. */
constexpr int wholeValue (int row, float raw)
{
    const auto& r = table[static_cast<std::size_t> (row)];

    if (! __builtin_isfinite (raw))
        return static_cast<int> (r.defaultValue);

    if (raw <= r.min)
        return static_cast<int> (r.min);

    if (raw >= r.max)
        return static_cast<int> (r.max);

    return static_cast<int> (raw);
}

/** A number held to the row's range. */
constexpr float decimalValue (int row, float raw)
{
    const auto& r = table[static_cast<std::size_t> (row)];

    if (! __builtin_isfinite (raw))
        return r.defaultValue;

    return raw < r.min ? r.min : (raw > r.max ? r.max : raw);
}

/** A choice's index: the nearest one, held to the choices. */
constexpr int choiceValue (int row, float raw)
{
    const auto& r = table[static_cast<std::size_t> (row)];

    if (! __builtin_isfinite (raw))
        return static_cast<int> (r.defaultValue);

    if (raw <= 0.0f)
        return 0;

    if (raw >= static_cast<float> (r.numChoices - 1))
        return r.numChoices - 1;

    return static_cast<int> (static_cast<double> (raw) + 0.5); // (in double: no rounding up to the next one)
}
} // namespace virelune::params

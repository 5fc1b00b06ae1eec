// parameter-table: prints the parameter table (src/params/ParameterTable.h) as JSON, every
// parameter in host order, for the checks that hold the page's own lists to it.
#include "params/ParameterTable.h"

#include <cstdio>
#include <string>

namespace
{
using namespace virelune::params;

// The printed words are not the enumerator names throughout: whole becomes "int" and decimal
// becomes "float". With no default case, a value outside those listed falls through to "?".
const char* kindName (Kind k)
{
    switch (k)
    {
        case Kind::toggle: return "toggle";
        case Kind::whole: return "int";
        case Kind::decimal: return "float";
        case Kind::choice: return "choice";
    }

    return "?";
}

const char* relayName (Relay r)
{
    switch (r)
    {
        case Relay::none: return "none";
        case Relay::toggle: return "toggle";
        case Relay::slider: return "slider";
    }

    return "?";
}

// Identifiers, names and choices are plain ASCII words without quotes or backslashes.
std::string quoted (const std::string& s)
{
    return "\"" + s + "\"";
}
} // namespace

int main()
{
    std::printf ("[\n");

    // The outer loop runs over host indices and searches the table for each, so the output follows
    // hostIndex and not the order of the rows. An index that no row claims would print nothing.
    for (int index = 0; index < numParameters(); ++index)
    {
        for (int row = 0; row < numRows; ++row)
        {
            const auto& r = table[static_cast<std::size_t> (row)];

            // A per-string row stands for numStrings parameters, counted from 1. Other rows are
            // tried once, with n = 1.
            for (int n = 1; n <= (r.perString ? numStrings : 1); ++n)
            {
                if (hostIndex (row, n) != index)
                    continue;

                // An id of "Pan" in a per-string row prints as "Pan3" for n = 3, and the name gets
                // the same suffix.
                const auto suffix = r.perString ? std::to_string (n) : std::string();
                std::string choices;

                for (int c = 0; c < r.numChoices; ++c)
                    choices += (c > 0 ? ", " : "") + quoted (r.choices[c]);

                // Nine significant digits are enough to read a float back unchanged. JSON allows
                // no comma after the last element, so with 3 parameters only indices 0 and 1 get
                // one.
                std::printf ("  {\"index\": %d, \"id\": %s, \"name\": %s, \"kind\": \"%s\", \"min\": %.9g, \"max\": %.9g, "
                             "\"step\": %.9g, \"skew\": %.9g, \"default\": %.9g, \"whenAbsent\": %.9g, \"group\": %s, "
                             "\"relay\": \"%s\", \"choices\": [%s]}%s\n",
                             index, quoted (r.id + suffix).c_str(), quoted (r.name + suffix).c_str(), kindName (r.kind),
                             static_cast<double> (r.min), static_cast<double> (r.max), static_cast<double> (r.step),
                             static_cast<double> (r.skew), static_cast<double> (r.defaultValue), static_cast<double> (r.whenAbsent),
                             quoted (r.group).c_str(), relayName (r.relay), choices.c_str(), index + 1 < numParameters() ? "," : "");
            }
        }
    }

    std::printf ("]\n");
    return 0;
}

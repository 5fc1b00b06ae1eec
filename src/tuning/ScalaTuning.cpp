/*
 * Reads the scale, then the mapping if there is text for one, checks that they fit and builds the
 * key table before filling the caller's tuning.
 */
#include "tuning/ScalaTuning.h"

namespace virelune::tuning
{
ScalaRefusal readScalaTuning (std::string_view name, std::string_view scaleText, std::string_view mappingText,
                              ScalaTuning& tuning)
{
    auto scale = readScale (scaleText);

    if (! scale.ok)
        return { false, scale.error };

    KeyboardMapping mapping;

    if (! mappingText.empty())
    {
        auto read = readKeyboardMapping (mappingText);

        if (! read.ok)
            return { true, read.error };

        mapping = std::move (read.value);
    }

    if (auto fits = mappingFitsScale (mapping, scale.value); ! fits.reason.empty())
        return { true, fits };

    // The key table must be built first, because the moves below empty the local scale and mapping
    // it is made from.
    tuning.keys = makeKeyTable (scale.value, mapping);
    tuning.name = std::string (name);
    tuning.scaleText = std::string (scaleText);
    tuning.mappingText = std::string (mappingText);
    tuning.scale = std::move (scale.value);
    tuning.mapping = std::move (mapping);
    return {};
}
} // namespace virelune::tuning

#pragma once

#include "tuning/NotePitch.h"

#include <string>
#include <string_view>

// A Scala scale with its optional keyboard mapping, kept as the files' text (which is what
// travels in the host's state and in presets) together with what was read from it.
namespace virelune::tuning
{
struct ScalaTuning
{
    std::string name;        // what it is called in the Tunings folder (the .scl file's name)
    std::string scaleText;   // the .scl file as it was read
    std::string mappingText; // the .kbm file, empty for the default mapping
    Scale scale;
    KeyboardMapping mapping;
    KeyTable keys;

    bool empty() const noexcept { return scale.noteCount() == 0; }
};

/** Which of the two files a refusal is about, and why. */
struct ScalaRefusal
{
    bool inMapping = false;
    ReadError error;

    bool refused() const noexcept { return ! error.reason.empty(); }
};

/** Reads a scale and its mapping (empty text: the default one, degree 0 on key 60 at middle C)
    and checks that they fit. On a refusal `tuning` is left as it was. */
ScalaRefusal readScalaTuning (std::string_view name, std::string_view scaleText, std::string_view mappingText,
                              ScalaTuning& tuning);
} // namespace virelune::tuning

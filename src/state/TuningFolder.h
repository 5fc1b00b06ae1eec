#pragma once

#include "tuning/ScalaTuning.h"

#include <juce_core/juce_core.h>

namespace virelune::state
{
/** The Tunings folder in the product folder: the Scala scales imported so far, each NAME.scl
    with an optional NAME.kbm beside it.

    A name is used only when it is a plain file name (not empty, no path separator, not "." or
    "..", not starting with a dot), and every file touched lies directly in the folder. Files
    are read only up to the readers' size limit. Runs on the message thread. */
class TuningFolder
{
public:
    /** The product folder's "Tunings". */
    TuningFolder();

    /** Another folder (tests). */
    explicit TuningFolder (const juce::File& folder);

    /** The names of the scales in the folder (NAME of each NAME.scl), sorted without regard to case. */
    juce::StringArray list() const;

    struct Outcome
    {
        virelune::tuning::ScalaTuning tuning;
        juce::String failure; // empty on success: the reason, naming the file and its line
    };

    /** Reads a scale and its optional mapping (a mapping file that does not exist counts as
        none given) and, when both read and fit, copies them into the folder under the scale's
        name (a mapping left over under that name from an earlier import is removed). On a
        failure nothing is written. */
    Outcome import (const juce::File& scaleFile, const juce::File& mappingFile) const;

    /** Reads NAME.scl and NAME.kbm (when present) from the folder. */
    Outcome load (const juce::String& name) const;

    const juce::File& getDirectory() const noexcept { return directory; }

    /** Whether a name can be used as a file name in the folder. */
    static bool isUsableName (const juce::String& name);

private:
    const juce::File directory;
};
} // namespace virelune::state

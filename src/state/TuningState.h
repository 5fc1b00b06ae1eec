#pragma once

#include "tuning/KeyTableExchange.h"
#include "tuning/ScalaTuning.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <mutex>

namespace virelune::state
{
/** The Scala scale an instance has loaded (at most one), for the `Tuning` choice "Scala".

    It travels in the host state block and in presets as one element, "Scala", holding the
    files' text (attributes "name", "scale" and "mapping"), so that a project or preset plays the
    same tuning on a machine that never saw the files. Builds that do not know the element skip
    it. The audio thread takes the key table through `keys()` without a lock; everything else
    may be called from any other thread. */
class TuningState
{
public:
    static const juce::Identifier elementType;

    TuningState();

    /** Makes this the loaded scale and hands its key table to the audio thread. */
    void set (virelune::tuning::ScalaTuning tuning);

    /** Unloads the scale: "Scala" then plays equal temperament. */
    void clear();

    /** A copy of the loaded scale (empty when none). */
    virelune::tuning::ScalaTuning get() const;

    struct Info
    {
        juce::String name;
        juce::String description;
        int noteCount = 0;
    };

    Info info() const;

    /** Counts every change of the loaded scale, so that a poller can tell when to announce one. */
    std::uint32_t changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

    /** The "Scala" element of the loaded scale, or nullptr when none is loaded. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Loads the scale of a "Scala" element found (whatever its letter case) among the children
        of `parent`. Returns false and changes nothing when there is no such element or its text
        is refused. */
    bool restoreFrom (const juce::XmlElement& parent);

    /** The same element as a value tree (invalid when none is loaded), and loading from one:
        false, changing nothing, when the tree is invalid or its text is refused. */
    juce::ValueTree toTree() const;
    bool restore (const juce::ValueTree& element);

    /** For the audio thread: see KeyTableExchange::takeIfNewer. */
    const virelune::tuning::KeyTableExchange& keys() const noexcept { return exchange; }

private:
    mutable std::mutex lock;
    virelune::tuning::ScalaTuning current;
    virelune::tuning::KeyTableExchange exchange;
    std::atomic<std::uint32_t> changes { 0 };
};
} // namespace virelune::state

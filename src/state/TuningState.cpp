/*
 * Holds the one loaded Scala scale and carries it between threads, XML and value trees. Every
 * change ends in set, which under the lock publishes the key table, replaces the held scale and
 * then raises the change counter. Saving writes out the files' text, not the computed table;
 * restoring parses that text again and calls set only if it is accepted.
 */
#include "state/TuningState.h"

namespace virelune::state
{
namespace
{
const juce::Identifier nameAttribute ("name");
const juce::Identifier scaleAttribute ("scale");
const juce::Identifier mappingAttribute ("mapping");

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}
} // namespace

const juce::Identifier TuningState::elementType ("Scala");

TuningState::TuningState() = default;

void TuningState::set (virelune::tuning::ScalaTuning tuning)
{
    const std::lock_guard<std::mutex> held (lock);
    // Reads tuning.keys, so it has to come before tuning is moved from.
    exchange.publish (tuning.keys);
    current = std::move (tuning);
    // Raised last, so a poller that sees the new count and then calls get receives this scale or a
    // later one.
    changes.fetch_add (1, std::memory_order_release);
}

void TuningState::clear()
{
    set ({});
}

virelune::tuning::ScalaTuning TuningState::get() const
{
    const std::lock_guard<std::mutex> held (lock);
    return current;
}

TuningState::Info TuningState::info() const
{
    const std::lock_guard<std::mutex> held (lock);
    return { juce::String::fromUTF8 (current.name.c_str()), juce::String::fromUTF8 (current.scale.description.c_str()),
             current.scale.noteCount() };
}

std::unique_ptr<juce::XmlElement> TuningState::toXml() const
{
    const std::lock_guard<std::mutex> held (lock);

    if (current.empty())
        return nullptr;

    auto element = std::make_unique<juce::XmlElement> (elementType);
    element->setAttribute (nameAttribute, juce::String::fromUTF8 (current.name.c_str()));
    element->setAttribute (scaleAttribute, juce::String::fromUTF8 (current.scaleText.data(), static_cast<int> (current.scaleText.size())));

    // A missing attribute reads back as an empty string in restore, which again means no mapping.
    if (! current.mappingText.empty())
        element->setAttribute (mappingAttribute,
                               juce::String::fromUTF8 (current.mappingText.data(), static_cast<int> (current.mappingText.size())));

    return element;
}

bool TuningState::restoreFrom (const juce::XmlElement& parent)
{
    // The first match decides: if its text is refused, a second "Scala" child is not tried.
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (elementType.toString()))
            return restore (juce::ValueTree::fromXml (*child));

    return false;
}

juce::ValueTree TuningState::toTree() const
{
    const auto xml = toXml();
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

bool TuningState::restore (const juce::ValueTree& element)
{
    if (! element.isValid())
        return false;

    virelune::tuning::ScalaTuning tuning;

    if (readScalaTuning (utf8 (element[nameAttribute].toString()), utf8 (element[scaleAttribute].toString()),
                         utf8 (element[mappingAttribute].toString()), tuning)
            .refused())
        return false;

    set (std::move (tuning));
    return true;
}
} // namespace virelune::state

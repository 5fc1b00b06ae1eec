// A juce::URL that also answers getOrigin(), which JUCE 7's URL lacks.
//
// With `namespace web = weblayer;` code writes `web::URL (address).getOrigin()`; with
// `namespace web = juce;` the same line uses the framework's own URL.

#pragma once

#include <juce_core/juce_core.h>

namespace weblayer
{

/** Scheme + "://" + domain, plus ":" + port when the address names one. */
juce::String getOrigin (const juce::URL& url);

class URL : public juce::URL
{
public:
    using juce::URL::URL;
    URL (const juce::URL& other) : juce::URL (other) {}

    juce::String getOrigin() const { return weblayer::getOrigin (*this); }
};

} // namespace weblayer

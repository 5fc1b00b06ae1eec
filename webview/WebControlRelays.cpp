/*
 * Carries values and gestures between native listeners and a named control on the page.
 * buildOptions ties a relay to a web view: it registers a listener for the relay's event id,
 * publishes its name as initialisation data and adds the relay as lifetime listener. Page events
 * are objects with an "eventType" and, for changes, a "value"; handleEvent checks them and calls
 * the listeners. Native changes leave through emitEvent, which needs the browser pointer held
 * between webViewConstructed and webViewDestructed. The slider relay remembers its last value,
 * while the toggle relay keeps no state.
 */
#include "WebControlRelays.h"

namespace weblayer
{

namespace
{
    const juce::Identifier eventTypeKey { "eventType" };
    const juce::Identifier valueKey { "value" };

    // Gives an empty string for a payload that is no object or has no text type, which then
    // matches no branch in handleEvent, so the event is ignored.
    juce::String getEventType (const juce::var& event)
    {
        if (auto* object = event.getDynamicObject())
        {
            const auto& type = object->getProperty (eventTypeKey);

            if (type.isString())
                return type.toString();
        }

        return {};
    }

    // A bool does not count as a number here: a slider drops it, and the toggle relay tests for it
    // separately.
    bool isNumber (const juce::var& v)
    {
        return v.isInt() || v.isInt64() || v.isDouble();
    }

    juce::var makeValueChanged (const juce::var& newValue)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty (eventTypeKey, "valueChanged");
        object->setProperty (valueKey, newValue);
        // The var takes over the released object by reference count, so nothing deletes it by
        // hand.
        return object.release();
    }
} // namespace

//==============================================================================
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn),
      eventId ("__juce__slider" + name)
{
}

void WebSliderRelay::setValue (float newValue)
{
    // Stored even when no page is there, so getValue is current, and a page that sends the same
    // value back is recognised as unchanged in handleEvent.
    value = newValue;
    emitEvent (makeValueChanged (newValue));
}

void WebSliderRelay::emitEvent (const juce::var& payload)
{
    // Without a web view the event is dropped, not queued; webViewConstructed makes the listeners
    // send their state again.
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    // The options hold this relay's raw address, in the callback and as lifetime listener, so the
    // relay must outlive a web view built from them.
    return initialOptions
        .withEventListener (eventId, [this] (const juce::var& event) { handleEvent (event); })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = getEventType (event);

    if (type == "valueChanged")
    {
        const auto& newValue = event.getProperty (valueKey, {});

        if (! isNumber (newValue))
            return;

        const auto v = static_cast<float> (static_cast<double> (newValue));

        // Narrowing can overflow: 1e300 becomes infinity as a float and is refused here. A
        // repeated value is dropped too, and since value starts at 0, so is a first 0 from the
        // page.
        if (! std::isfinite (v) || juce::approximatelyEqual (v, value))
            return;

        // Must be set before the call, because listeners get only the relay and read the new value
        // with getValue.
        value = v;
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}

// GCC 12 takes the iterator that JUCE's ListenerList links into the list while it calls (and
// unlinks in its destructor) for a dangling pointer once the call is inlined here.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")

void WebSliderRelay::webViewConstructed (WebBrowserComponent* newBrowser)
{
    // Set first, because listeners answer the request through emitEvent, which sends nothing while
    // the pointer is null.
    browser = newBrowser;
    listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void WebSliderRelay::webViewDestructed (WebBrowserComponent*)
{
    browser = nullptr;
}

//==============================================================================
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef nameIn)
    : name (nameIn),
      eventId ("__juce__toggle" + name)
{
}

void WebToggleButtonRelay::setToggleState (bool newState)
{
    // Nothing is compared or stored, so a repeated state is sent again, and handleEvent likewise
    // passes on repeated states from the page.
    emitEvent (makeValueChanged (newState));
}

void WebToggleButtonRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

WebBrowserComponent::Options WebToggleButtonRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions
        .withEventListener (eventId, [this] (const juce::var& event) { handleEvent (event); })
        .withInitialisationData ("__juce__toggles", name)
        .withWebViewLifetimeListener (this);
}

void WebToggleButtonRelay::handleEvent (const juce::var& event)
{
    const auto type = getEventType (event);

    if (type == "valueChanged")
    {
        const auto& newValue = event.getProperty (valueKey, {});

        // Numbers are taken as well as bools: 0 turns into false and 1 into true. Text or a
        // missing value is ignored.
        if (! (newValue.isBool() || isNumber (newValue)))
            return;

        const auto state = static_cast<bool> (newValue);
        listeners.call ([state] (Listener& l) { l.toggleStateChanged (state); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")

void WebToggleButtonRelay::webViewConstructed (WebBrowserComponent* newBrowser)
{
    // As with the slider, the pointer has to be in place before listeners send their first update.
    browser = newBrowser;
    listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void WebToggleButtonRelay::webViewDestructed (WebBrowserComponent*)
{
    browser = nullptr;
}

} // namespace weblayer

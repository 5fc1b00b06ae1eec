// Named relays between a native value and a control on the page (JUCE 8's WebSliderRelay and
// WebToggleButtonRelay). A relay adds itself to a web view's options with withOptionsFrom and
// learns of the view through its lifetime listener.

#pragma once

#include "WebBrowserComponent.h"

namespace weblayer
{

class WebSliderRelay : public OptionsBuilder<WebBrowserComponent::Options>,
                       private WebViewLifetimeListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay (juce::StringRef nameIn);

    /** Sets the value and sends it to the page. */
    void setValue (float newValue);
    float getValue() const noexcept { return value; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Sends an event to this relay's control on the page (while the web view is visible). */
    void emitEvent (const juce::var& payload);

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    WebBrowserComponent* browser = nullptr;
    juce::String name;
    float value {};
    juce::Identifier eventId;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderRelay)
};

//==============================================================================
class WebToggleButtonRelay : public OptionsBuilder<WebBrowserComponent::Options>,
                             private WebViewLifetimeListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void toggleStateChanged (bool newValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebToggleButtonRelay (juce::StringRef nameIn);

    /** Sends the state to the page. */
    void setToggleState (bool newState);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void emitEvent (const juce::var& payload);

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    WebBrowserComponent* browser = nullptr;
    juce::String name;
    juce::Identifier eventId;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebToggleButtonRelay)
};

} // namespace weblayer

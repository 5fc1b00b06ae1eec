// Attachments that bind a relay to a plug-in parameter (JUCE 8's WebSliderParameterAttachment and
// WebToggleButtonParameterAttachment), built on juce::ParameterAttachment: parameter changes from
// any thread reach the relay on the message thread, and page changes become host gestures.

#pragma once

#include "WebControlRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace weblayer
{

class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter,
                                  WebSliderRelay& sliderRelay,
                                  juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

    /** Sends the parameter's properties and then its value to the page. */
    void sendInitialUpdate();

private:
    void setValue (float newValue);

    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override { attachment.beginGesture(); }
    void sliderDragEnded (WebSliderRelay*) override { attachment.endGesture(); }
    void initialUpdateRequested (WebSliderRelay*) override { sendInitialUpdate(); }

    WebSliderRelay& sliderState;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderParameterAttachment)
};

//==============================================================================
class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameter,
                                        WebToggleButtonRelay& button,
                                        juce::UndoManager* undoManager = nullptr);
    ~WebToggleButtonParameterAttachment() override;

    void sendInitialUpdate();

private:
    void setValue (float newValue);

    void toggleStateChanged (bool newValue) override;
    void initialUpdateRequested() override { sendInitialUpdate(); }

    WebToggleButtonRelay& button;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebToggleButtonParameterAttachment)
};

} // namespace weblayer

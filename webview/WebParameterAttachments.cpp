/*
 * Keeps a parameter and a relay's control in step through a juce::ParameterAttachment. A parameter
 * change runs from the attachment's callback through setValue to the relay; a page change runs
 * from the relay's listener call to the attachment, which sets the parameter. ignoreCallbacks is
 * raised during the first path so that it cannot feed back into the second. Destruction
 * unregisters from the relay, so the relay must outlive its attachment.
 */
#include "WebParameterAttachments.h"

namespace weblayer
{

WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                            WebSliderRelay& sliderStateIn,
                                                            juce::UndoManager* undoManager)
    : sliderState (sliderStateIn),
      parameter (parameterIn),
      attachment (
          parameter, [this] (float newValue) { setValue (newValue); }, undoManager)
{
    // With no web view yet the events go nowhere, but the relay still takes on the parameter's
    // value; the page gets its update later, through initialUpdateRequested.
    sendInitialUpdate();
    sliderState.addListener (this);
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    sliderState.removeListener (this);
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto range = parameter.getNormalisableRange();

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("name", parameter.getName (100));
    object->setProperty ("label", parameter.getLabel());
    // Counts both ends of the range: 0 to 10 in steps of 0.5 gives 20 + 1 = 21. A continuous range
    // has interval 0, which must not be divided by, so it reports the default count.
    object->setProperty ("numSteps", range.interval > 0 ? static_cast<int> ((range.end - range.start) / range.interval) + 1 : juce::AudioProcessor::getDefaultNumParameterSteps());
    object->setProperty ("interval", range.interval);
    object->setProperty ("parameterIndex", parameter.getParameterIndex());
    sliderState.emitEvent (object.release());

    // Comes last so that the page knows the range before the value arrives; the attachment calls
    // setValue with the current value.
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::setValue (float newValue)
{
    // Restores the flag when the scope ends, however it is left.
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    sliderState.setValue (newValue);
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay* slider)
{
    if (ignoreCallbacks)
        return;

    // Opens no gesture of its own: the page's drag start and drag end events begin and end it. The
    // value is in the parameter's own range, not 0 to 1.
    attachment.setValueAsPartOfGesture (slider->getValue());
}

//==============================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                                        WebToggleButtonRelay& buttonIn,
                                                                        juce::UndoManager* undoManager)
    : button (buttonIn),
      parameter (parameterIn),
      attachment (
          parameter, [this] (float newValue) { setValue (newValue); }, undoManager)
{
    sendInitialUpdate();
    button.addListener (this);
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment()
{
    button.removeListener (this);
}

void WebToggleButtonParameterAttachment::sendInitialUpdate()
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("name", parameter.getName (100));
    object->setProperty ("parameterIndex", parameter.getParameterIndex());
    button.emitEvent (object.release());

    attachment.sendInitialUpdate();
}

void WebToggleButtonParameterAttachment::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    // The threshold itself counts as on: 0.5 gives true, 0.49 false.
    button.setToggleState (newValue >= 0.5f);
}

void WebToggleButtonParameterAttachment::toggleStateChanged (bool newValue)
{
    if (ignoreCallbacks)
        return;

    // A toggle has no drag events to frame the change, so this call begins and ends the gesture
    // itself.
    attachment.setValueAsCompleteGesture (newValue ? 1.0f : 0.0f);
}

} // namespace weblayer

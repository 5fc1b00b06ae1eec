// The web-view layer: JUCE 8's web interop classes on JUCE 7.
//
// Code that uses it names the classes through one namespace alias, so that it builds against
// this layer or against JUCE 8's own classes unchanged:
//
//     #include <WebLayer.h>
//     namespace web = weblayer;        // or, with JUCE 8:  namespace web = juce;
//
//     web::WebSliderRelay gainRelay { "Gain" };
//     web::WebBrowserComponent browser { web::WebBrowserComponent::Options{}
//                                            .withNativeIntegrationEnabled()
//                                            .withOptionsFrom (gainRelay)
//                                            .withResourceProvider (provide, web::URL (devAddress).getOrigin()) };
//     web::WebSliderParameterAttachment gainAttachment { *gainParameter, gainRelay, nullptr };
//
// web::URL is juce::URL with getOrigin(). Everything else of the framework stays juce::.

#pragma once

#include "WebLayerURL.h"
#include "WebBrowserComponent.h"
#include "WebControlRelays.h"
#include "WebParameterAttachments.h"
#include "WebLayerBackend.h"

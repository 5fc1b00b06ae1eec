/*
 * Turns a bundle on disk into a running plug-in instance and exchanges parameter values with it as
 * text. load() takes a format from the one shared manager, gathers plug-in descriptions and
 * instantiates the first, reporting a failure through LoadResult::error with the instance left
 * null. The parameter helpers work on such an instance: findParameter() supplies what plainValue()
 * and setPlainValue() convert.
 */
#include "HostedPlugin.h"

namespace hosting
{
juce::AudioPluginFormatManager& formatManager()
{
    // Built in one go, so that this static is complete only after the formats (and JUCE's leak
    // counters for them) exist: it is then destroyed before those counters check for leaks.
    static const auto manager = [] {
        auto m = std::make_unique<juce::AudioPluginFormatManager>();
        m->addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
        m->addFormat (new juce::LV2PluginFormat());
#endif
        return m;
    }();

    return *manager;
}

static juce::AudioPluginFormat* findFormat (Format format)
{
    // Must equal the name the JUCE format reports. A format that was not compiled in is not in the
    // list, so the null returned below becomes load()'s first error.
    const juce::String wanted = format == Format::vst3 ? "VST3" : "LV2";

    for (auto* f : formatManager().getFormats())
        if (f->getName() == wanted)
            return f;

    return nullptr;
}

LoadResult load (const juce::File& bundle, Format format, double sampleRate, int blockSize)
{
    LoadResult result;
    auto* pluginFormat = findFormat (format);

    if (pluginFormat == nullptr)
    {
        result.error = "this build cannot host that plug-in format";
        return result;
    }

    if (! bundle.exists())
    {
        result.error = "no plug-in bundle at " + bundle.getFullPathName();
        return result;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    juce::String identifier = bundle.getFullPathName();

    if (format == Format::lv2)
    {
        // JUCE's LV2 hosting identifies plug-ins by URI among the bundles it finds on its search path.
        for (const auto& id : pluginFormat->searchPathsForPlugins (pluginFormat->getDefaultLocationsToSearch(), true, false))
        {
            // Frees its descriptions at the end of each pass, so a match is copied into `found`.
            juce::OwnedArray<juce::PluginDescription> candidates;
            pluginFormat->findAllTypesForFile (candidates, id);

            for (auto* c : candidates)
                if (c->name == "Virelune")
                    found.add (new juce::PluginDescription (*c));
        }
    }
    else
    {
        pluginFormat->findAllTypesForFile (found, identifier);
    }

    if (found.isEmpty())
    {
        result.error = "no plug-in found in " + bundle.getFullPathName();
        return result;
    }

    result.description = *found[0];
    result.instance = pluginFormat->createInstanceFromDescription (result.description, sampleRate, blockSize, result.error);

    // The instance alone decides success: text left beside a valid one is dropped, and a silent
    // failure gets a generic message, so an empty error means the load worked.
    if (result.instance != nullptr)
        result.error.clear();
    else if (result.error.isEmpty())
        result.error = "the plug-in could not be instantiated";

    return result;
}

juce::File builtVst3 (const juce::String& fallback)
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_VST3", {});
    return juce::File (fromEnvironment.isNotEmpty() ? fromEnvironment : fallback);
}

juce::File installedVst3()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Virelune.vst3");
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterID)
{
    auto displayName = parameterID;

    // "Pan3" becomes "Pan 3", while an identifier with anything but digits after "Pan" is matched
    // unchanged.
    if (parameterID.startsWith ("Pan") && parameterID.substring (3).containsOnly ("0123456789"))
        displayName = "Pan " + parameterID.substring (3);

    for (auto* p : instance.getParameters())
        if (p->getName (1024) == displayName)
            return p;

    return nullptr;
}

float plainValue (juce::AudioProcessorParameter& parameter)
{
    // Parses the leading number, so "-15.0 dB" gives -15, and text that does not start with a
    // number gives 0.
    return parameter.getText (parameter.getValue(), 1024).getFloatValue();
}

bool setPlainValue (juce::AudioProcessorParameter& parameter, float value)
{
    const auto text = juce::String (value);
    const auto normalised = parameter.getValueForText (text);

    // Leaves the parameter untouched when the conversion yields NaN or infinity.
    if (! std::isfinite (normalised))
        return false;

    parameter.setValueNotifyingHost (normalised);
    return true;
}
} // namespace hosting

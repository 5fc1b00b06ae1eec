#include "PluginEditor.h"

#include "ProductFolder.h"

#include <unordered_map>

namespace
{
juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& apvts, const juce::String& id)
{
    auto* parameter = apvts.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

juce::String forString (const char* prefix, int stringNumber)
{
    return ParameterIDs::forString (prefix, stringNumber);
}

/** The page archive, opened on first use and kept open while the plug-in's code is loaded. */
juce::ZipFile* getZipFile()
{
    static auto stream = std::make_unique<juce::FileInputStream> (getProductFolder().getChildFile ("Data").getChildFile ("dist.zip"));

    if (stream == nullptr)
        return nullptr;

    static juce::ZipFile f { stream.get(), false };
    return &f;
}

const char* getMimeForExtension (const juce::String& extension)
{
    static const std::unordered_map<juce::String, const char*> mimeMap = {
        { { "htm" }, "text/html" },
        { { "html" }, "text/html" },
        { { "txt" }, "text/plain" },
        { { "jpg" }, "image/jpeg" },
        { { "jpeg" }, "image/jpeg" },
        { { "svg" }, "image/svg+xml" },
        { { "ico" }, "image/vnd.microsoft.icon" },
        { { "json" }, "application/json" },
        { { "png" }, "image/png" },
        { { "css" }, "text/css" },
        { { "map" }, "application/json" },
        { { "js" }, "text/javascript" },
        { { "woff2" }, "font/woff2" },
    };

    if (const auto it = mimeMap.find (extension.toLowerCase()); it != mimeMap.cend())
        return it->second;

    return "";
}
} // namespace

//==============================================================================
OrlindelAudioProcessorEditor::StringRelays::StringRelays (int n)
    : pitch (forString (ParameterIDs::pitch, n)),
      fine (forString (ParameterIDs::fine, n)),
      pan (forString (ParameterIDs::pan, n)),
      individualGain (forString (ParameterIDs::individualGain, n)),
      enabled (forString (ParameterIDs::enabled, n))
{
}

OrlindelAudioProcessorEditor::StringAttachments::StringAttachments (juce::AudioProcessorValueTreeState& apvts, StringRelays& relays, int n)
    : pitch (parameterOf (apvts, forString (ParameterIDs::pitch, n)), relays.pitch, apvts.undoManager),
      fine (parameterOf (apvts, forString (ParameterIDs::fine, n)), relays.fine, apvts.undoManager),
      pan (parameterOf (apvts, forString (ParameterIDs::pan, n)), relays.pan, apvts.undoManager),
      individualGain (parameterOf (apvts, forString (ParameterIDs::individualGain, n)), relays.individualGain, apvts.undoManager),
      enabled (parameterOf (apvts, forString (ParameterIDs::enabled, n)), relays.enabled, apvts.undoManager)
{
}

//==============================================================================
OrlindelAudioProcessorEditor::OrlindelAudioProcessorEditor (OrlindelAudioProcessor& p)
    : AudioProcessorEditor (&p),
      processorRef (p),
      webComponent (createWebOptions()),
      midiModeAttachment (parameterOf (p.apvts, ParameterIDs::midiMode), midiModeRelay, p.apvts.undoManager),
      chordAttachment (parameterOf (p.apvts, ParameterIDs::chord), chordRelay, p.apvts.undoManager),
      onAttachment (parameterOf (p.apvts, ParameterIDs::on), onRelay, p.apvts.undoManager),
      feedbackAttachment (parameterOf (p.apvts, ParameterIDs::feedback), feedbackRelay, p.apvts.undoManager),
      dryGainAttachment (parameterOf (p.apvts, ParameterIDs::dryGain), dryGainRelay, p.apvts.undoManager),
      wetGainAttachment (parameterOf (p.apvts, ParameterIDs::wetGain), wetGainRelay, p.apvts.undoManager),
      noteNumberAttachment (parameterOf (p.apvts, ParameterIDs::noteNumber), noteNumberRelay, p.apvts.undoManager),
      colorAttachment (parameterOf (p.apvts, ParameterIDs::color), colorRelay, p.apvts.undoManager),
      squareModeAttachment (parameterOf (p.apvts, ParameterIDs::squareMode), squareModeRelay, p.apvts.undoManager),
      stringAttachments { { { p.apvts, stringRelays[0], 1 },
                            { p.apvts, stringRelays[1], 2 },
                            { p.apvts, stringRelays[2], 3 },
                            { p.apvts, stringRelays[3], 4 },
                            { p.apvts, stringRelays[4], 5 },
                            { p.apvts, stringRelays[5], 6 },
                            { p.apvts, stringRelays[6], 7 } } },
      presetManager (*p.presetManager)
{
    addAndMakeVisible (webComponent);
    webComponent.goToURL (web::WebBrowserComponent::getResourceProviderRoot());

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth / designHeight));

    const auto& size = processorRef.editorSize;
    setSize (size.hasProperty ("editorWidth") ? static_cast<int> (size["editorWidth"]) : 600,
             size.hasProperty ("editorHeight") ? static_cast<int> (size["editorHeight"]) : 400);
}

OrlindelAudioProcessorEditor::~OrlindelAudioProcessorEditor() = default;

web::WebBrowserComponent::Options OrlindelAudioProcessorEditor::createWebOptions()
{
    using Options = web::WebBrowserComponent::Options;
    using Completion = web::WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;

    auto nameFrom = [] (const Args& args) { return args.isEmpty() ? juce::String() : args[0].toString(); };

    auto options = Options {}
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
                       .withNativeIntegrationEnabled();

    for (auto* relay : std::initializer_list<web::OptionsBuilder<Options>*> { &midiModeRelay, &chordRelay, &onRelay, &feedbackRelay,
                                                                              &dryGainRelay, &wetGainRelay, &colorRelay,
                                                                              &noteNumberRelay, &squareModeRelay })
        options = options.withOptionsFrom (*relay);

    for (auto& s : stringRelays)
        options = options.withOptionsFrom (s.pitch)
                      .withOptionsFrom (s.fine)
                      .withOptionsFrom (s.pan)
                      .withOptionsFrom (s.individualGain)
                      .withOptionsFrom (s.enabled);

    return options
        .withNativeFunction ("getAllPresets", [this] (const Args&, Completion completion)
                             { completion (presetManager.getAllPresets().joinIntoString (",")); })
        .withNativeFunction ("savePreset", [this, nameFrom] (const Args& args, Completion completion)
                             {
                                 presetManager.savePreset (nameFrom (args));
                                 completion ("savePreset done");
                             })
        .withNativeFunction ("loadPreset", [this, nameFrom] (const Args& args, Completion completion)
                             {
                                 presetManager.loadPreset (nameFrom (args));
                                 completion ("loadPreset done");
                             })
        .withNativeFunction ("loadPreviousPreset", [this] (const Args&, Completion completion)
                             {
                                 presetManager.loadPreviousPreset();
                                 completion ("loadPreviousPreset done");
                             })
        .withNativeFunction ("loadNextPreset", [this] (const Args&, Completion completion)
                             {
                                 presetManager.loadNextPreset();
                                 completion ("loadNextPreset done");
                             })
        .withNativeFunction ("deletePreset", [this, nameFrom] (const Args& args, Completion completion)
                             {
                                 presetManager.deletePreset (nameFrom (args));
                                 completion ("deletePreset done");
                             })
        .withNativeFunction ("dbgForJs", [] (const Args& args, Completion)
                             {
                                 // Diagnostics from the page: read, never answered, never stored.
                                 juce::ignoreUnused (args.isEmpty() ? juce::String() : args[0].toString());
                             })
        .withNativeFunction ("getParameterDefaultValue", [this] (const Args& args, Completion completion)
                             {
                                 const auto id = args.isEmpty() ? juce::String() : args[0].toString();
                                 auto* parameter = processorRef.apvts.getParameter (id);
                                 completion (parameter != nullptr ? static_cast<double> (parameter->getDefaultValue()) : 0.0);
                             })
        .withResourceProvider ([] (const juce::String& url) { return getResource (url); },
                               web::URL (devServerAddress).getOrigin());
}

//==============================================================================
void OrlindelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void OrlindelAudioProcessorEditor::resized()
{
    webComponent.setBounds (getLocalBounds());
    processorRef.editorSize.setProperty ("editorWidth", getWidth(), nullptr);
    processorRef.editorSize.setProperty ("editorHeight", getHeight(), nullptr);
}

//==============================================================================
std::optional<web::WebBrowserComponent::Resource> OrlindelAudioProcessorEditor::getResource (const juce::String& url)
{
    const auto name = url == "/" ? juce::String ("index.html") : url.fromFirstOccurrenceOf ("/", false, false);

    auto* archive = getZipFile();

    if (archive == nullptr)
        return std::nullopt;

    const auto* entry = archive->getEntry (name, false);

    if (entry == nullptr)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> stream (archive->createStreamForEntry (*entry));

    if (stream == nullptr)
        return std::nullopt;

    std::vector<std::byte> data (static_cast<size_t> (juce::jmax<juce::int64> (0, stream->getTotalLength())));
    stream->setPosition (0);

    size_t filled = 0;

    while (filled < data.size())
    {
        const auto read = stream->read (data.data() + filled, static_cast<int> (juce::jmin<size_t> (data.size() - filled, 1 << 20)));

        if (read <= 0)
            break;

        filled += static_cast<size_t> (read);
    }

    stream.reset();
    data.resize (filled); // a damaged entry that ends early is served as the bytes it has, not padded

    const auto extension = entry->filename.fromLastOccurrenceOf (".", false, false).toLowerCase();
    return web::WebBrowserComponent::Resource { std::move (data), juce::String (getMimeForExtension (extension)) };
}

#include "PluginEditor.h"

#include "editor/TuningFunctions.h"

#include "state/EditorSizeLimits.h"
#include "state/ProductFolder.h"

#include <FactoryPresetNames.h>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace
{
juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& apvts, const juce::String& id)
{
    auto* parameter = apvts.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

/** The page archive Data/dist.zip in the product folder, kept open once it has been opened. While
    it is missing (or is not an archive) nothing is kept, and the next request looks again, so that
    an editor opened after the archive has been installed shows the page. */
class PageArchive
{
public:
    /** The archive, or null when it cannot be opened now. The pointer stays valid for the
        process's lifetime. */
    static juce::ZipFile* get()
    {
        static PageArchive instance;
        const std::lock_guard<std::mutex> guard (instance.mutex);

        if (instance.zip == nullptr)
            instance.open();

        return instance.zip.get();
    }

private:
    void open()
    {
        auto file = std::make_unique<juce::FileInputStream> (OrlindelAudioProcessorEditor::pageArchiveFile());

        if (! file->openedOk())
            return;

        auto archive = std::make_unique<juce::ZipFile> (file.get(), false);

        if (archive->getNumEntries() == 0)
            return;

        stream = std::move (file);
        zip = std::move (archive);
    }

    std::mutex mutex;
    std::unique_ptr<juce::FileInputStream> stream;
    std::unique_ptr<juce::ZipFile> zip;
};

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
OrlindelAudioProcessorEditor::Relays::Relays()
{
    using virelune::params::Relay;

    for (const auto& p : virelune::params::all())
    {
        if (p.entry().relay == Relay::toggle)
            inOrder.push_back (toggles.emplace_back (std::make_unique<web::WebToggleButtonRelay> (p.id)).get());
        else if (p.entry().relay == Relay::slider)
            inOrder.push_back (sliders.emplace_back (std::make_unique<web::WebSliderRelay> (p.id)).get());
    }
}

OrlindelAudioProcessorEditor::Attachments::Attachments (juce::AudioProcessorValueTreeState& apvts, Relays& relays)
{
    using virelune::params::Relay;
    size_t slider = 0, toggle = 0;

    for (const auto& p : virelune::params::all())
    {
        if (p.entry().relay == Relay::toggle)
            toggles.push_back (std::make_unique<web::WebToggleButtonParameterAttachment> (parameterOf (apvts, p.id), *relays.toggles[toggle++], apvts.undoManager));
        else if (p.entry().relay == Relay::slider)
            sliders.push_back (std::make_unique<web::WebSliderParameterAttachment> (parameterOf (apvts, p.id), *relays.sliders[slider++], apvts.undoManager));
    }
}

//==============================================================================
OrlindelAudioProcessorEditor::OrlindelAudioProcessorEditor (OrlindelAudioProcessor& p)
    : AudioProcessorEditor (&p),
      processorRef (p),
      webComponent (createWebOptions()),
      attachments (p.apvts, relays),
      presetManager (*p.presetManager)
{
    showPageOrNotice();

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth / designHeight));
    getConstrainer()->setSizeLimits (virelune::state::EditorSizeLimits::minWidth, virelune::state::EditorSizeLimits::minHeight,
                                     virelune::state::EditorSizeLimits::maxWidth, virelune::state::EditorSizeLimits::maxHeight);

    // The stored size (always within the limits), else the design size.
    const auto size = processorRef.getEditorSize ({ 600, 400 });
    setSize (size.x, size.y);

    processorRef.editorSizeRestored.addChangeListener (this);
}

juce::AudioProcessorEditor* OrlindelAudioProcessor::createEditor()
{
    return new OrlindelAudioProcessorEditor (*this);
}

OrlindelAudioProcessorEditor::~OrlindelAudioProcessorEditor()
{
    processorRef.editorSizeRestored.removeChangeListener (this);
}

void OrlindelAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto size = processorRef.getEditorSize ({ getWidth(), getHeight() });
    setSize (size.x, size.y);

    // An unchanged size lays nothing out; the stored size is made whole again all the same.
    processorRef.setEditorSize (getWidth(), getHeight());
}

juce::File OrlindelAudioProcessorEditor::pageArchiveFile()
{
    return virelune::state::getProductFolder().getChildFile ("Data").getChildFile ("dist.zip");
}

void OrlindelAudioProcessorEditor::showPageOrNotice()
{
    const auto archive = pageArchiveFile();
    const auto problem = virelune::editor::pageArchiveProblem (archive);

#if WEBLAYER_HAS_HELPER_PROCESS
    // The page needs the web view's helper program as well; without it the view would stay black.
    if (const auto backend = weblayer::getBackendStatus(); problem.isEmpty() && backend.problem.isNotEmpty())
    {
        archiveNotice = virelune::editor::PageArchiveNotice::forHelper (backend.problem, backend.helper);
        addAndMakeVisible (*archiveNotice);
        return;
    }
#endif

    if (problem.isEmpty())
    {
        addAndMakeVisible (webComponent);
        webComponent.goToURL (web::WebBrowserComponent::getResourceProviderRoot());
        return;
    }

    // The web view stays out of the window (it could only show an empty page, and its embedded
    // window would cover anything drawn here), and the window says why.
    archiveNotice = std::make_unique<virelune::editor::PageArchiveNotice> (problem, archive);
    addAndMakeVisible (*archiveNotice);
}

void OrlindelAudioProcessorEditor::resizeFromPage (double width, double height)
{
    if (! (std::isfinite (width) && std::isfinite (height) && width >= 1.0 && height >= 1.0))
        return;

    // The page measures in its CSS pixels, which are the editor's; a size far beyond any screen
    // is held to one the constrainer can still work with.
    constexpr double largest = 16384.0;
    const auto w = static_cast<int> (std::lround (juce::jmin (width, largest)));
    const auto h = static_cast<int> (std::lround (juce::jmin (height, largest)));

    // What the corner resizer does with a drag: the top-left corner stays, the constrainer keeps
    // the ratio and the limits.
    if (auto* limits = getConstrainer())
        limits->setBoundsForComponent (this, getBounds().withSize (w, h), false, false, true, true);
    else
        setSize (w, h);
}

void OrlindelAudioProcessorEditor::captureFromPage (int slot, virelune::midi::NoteSet held, web::WebBrowserComponent::NativeFunctionCompletion completion, int attempt)
{
    const auto result = processorRef.chordCapture.capture (slot, held);

    // A host's state call on another thread holds the chord memory: try again in a moment, with
    // the notes held when the page asked (for at most a second; then the page hears nothing was stored).
    if (result.busy && attempt < 100)
    {
        juce::Component::SafePointer<OrlindelAudioProcessorEditor> safe (this);
        juce::Timer::callAfterDelay (10, [safe, slot, held, completion = std::move (completion), attempt]() mutable {
            if (safe != nullptr)
                safe->captureFromPage (slot, held, std::move (completion), attempt + 1);
        });
        return;
    }

    juce::Array<juce::var> notes;

    if (result.slot != 0)
        for (int i = 0; i < result.chord.count; ++i)
            notes.add (result.chord.notes[static_cast<size_t> (i)]);

    auto* answer = new juce::DynamicObject();
    answer->setProperty ("slot", slot);
    answer->setProperty ("notes", notes);
    completion (juce::var (answer));
}

juce::String OrlindelAudioProcessorEditor::engineName() const
{
    // The engine switch, once the processor has one: 0 the Classic loop, 1 the Refined one.
    if (auto* engine = processorRef.apvts.getParameter ("Engine"))
        return engine->getValue() >= 0.5f ? "Refined" : "Classic";

    return "Classic";
}

juce::var OrlindelAudioProcessorEditor::stringStatesPayload (const virelune::editor::LiveStrings::Snapshot& snapshot) const
{
    juce::Array<juce::var> strings;

    // Four significant digits of a level (0.001 dB near full scale), a thousandth of a hertz.
    const auto roundLevel = [] (float level) {
        if (! (level >= virelune::editor::LiveStrings::soundingLevel))
            return 0.0;

        const auto digits = std::pow (10.0, 3.0 - std::floor (std::log10 (static_cast<double> (level))));
        return std::round (static_cast<double> (level) * digits) / digits;
    };

    for (const auto& s : snapshot.strings)
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("sounding", s.sounding);
        state->setProperty ("level", roundLevel (s.level));
        state->setProperty ("frequency", std::isfinite (s.frequency) ? std::round (s.frequency * 1000.0) / 1000.0 : 0.0);

        // Cents against the tuning's own pitch of the string's key, to a hundredth.
        const double tuningCents = s.frequency > 0.0 && s.target > 0.0 ? 1200.0 * std::log2 (s.frequency / s.target) : 0.0;
        state->setProperty ("tuningCents", std::isfinite (tuningCents) ? std::round (tuningCents * 100.0) / 100.0 : 0.0);
        strings.add (juce::var (state));
    }

    juce::Array<juce::var> held;

    for (int n = 0; n < 128; ++n)
        if (snapshot.heldNotes.contains (n))
            held.add (n);

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("strings", strings);
    payload->setProperty ("heldNotes", held);

    juce::Array<juce::var> pedalHeld;

    for (int n = 0; n < 128; ++n)
        if (snapshot.pedalHeld.contains (n))
            pedalHeld.add (n);

    payload->setProperty ("pedalDown", snapshot.pedalDown);
    payload->setProperty ("pedalHeld", pedalHeld);
    payload->setProperty ("engine", engineName());
    // The limiter's reduction to a hundredth of a dB; never below 0.
    const auto reduction = std::isfinite (snapshot.gainReductionDb) ? std::max (0.0f, snapshot.gainReductionDb) : 0.0f;
    payload->setProperty ("gainReductionDb", std::round (static_cast<double> (reduction) * 100.0) / 100.0);
    return juce::var (payload);
}

OrlindelAudioProcessorEditor::LiveStringsFeed::LiveStringsFeed (OrlindelAudioProcessorEditor& owner) : editor (owner)
{
    editor.processorRef.liveStrings.watch();
    tuningChanges = editor.processorRef.tuning.changeCount();
    startTimerHz (stringStatesHz);
}

OrlindelAudioProcessorEditor::LiveStringsFeed::~LiveStringsFeed()
{
    stopTimer();
    editor.processorRef.liveStrings.unwatch();
}

void OrlindelAudioProcessorEditor::LiveStringsFeed::timerCallback()
{
    // Taken every tick, so that each event covers the blocks since the one before.
    // A scale loaded or unloaded since the last tick (by the page, the host's state or a preset).
    if (const auto changes = editor.processorRef.tuning.changeCount(); changes != tuningChanges && editor.webComponent.isShowing())
    {
        tuningChanges = changes;
        editor.webComponent.emitEventIfBrowserIsVisible (tuningChangedEvent,
                                                         virelune::editor::TuningFunctions::tuningInfo (editor.processorRef.tuning));
    }

    const auto payload = editor.stringStatesPayload (editor.processorRef.liveStrings.take());
    auto text = juce::JSON::toString (payload, true);
    constexpr int refreshTicks = stringStatesHz;

    if (text == lastSent && ++ticksSinceSent < refreshTicks)
        return;

    if (! editor.webComponent.isShowing())
        return;

    editor.webComponent.emitEventIfBrowserIsVisible (stringStatesEvent, payload);
    lastSent = std::move (text);
    ticksSinceSent = 0;
}

web::WebBrowserComponent::Options OrlindelAudioProcessorEditor::createWebOptions()
{
    using Options = web::WebBrowserComponent::Options;
    using Completion = web::WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;

    // Each preset command answers "<name> done" or "<name> failed: <reason>" (the list for
    // "getAllPresets"); a name that is missing or is not text is refused.
    const auto presetCommand = [this] (const juce::String& function) {
        return [this, function] (const Args& args, Completion completion) { completion (runPresetCommand (presetManager, function, args)); };
    };

    auto options = Options {}
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
                       .withNativeIntegrationEnabled();

    for (auto* relay : relays.inOrder)
        options = options.withOptionsFrom (*relay);

    return options
        .withNativeFunction ("getAllPresets", presetCommand ("getAllPresets"))
        .withNativeFunction ("savePreset", presetCommand ("savePreset"))
        .withNativeFunction ("loadPreset", presetCommand ("loadPreset"))
        .withNativeFunction ("loadPreviousPreset", presetCommand ("loadPreviousPreset"))
        .withNativeFunction ("loadNextPreset", presetCommand ("loadNextPreset"))
        .withNativeFunction ("deletePreset", presetCommand ("deletePreset"))
        .withNativeFunction ("restoreFactoryPresets", presetCommand ("restoreFactoryPresets"))
        .withNativeFunction ("dbgForJs", [] (const Args& args, Completion) {
            // Diagnostics from the page: read, never answered, never stored.
            juce::ignoreUnused (args.isEmpty() ? juce::String() : args[0].toString());
        })
        .withNativeFunction ("getParameterDefaultValue", [this] (const Args& args, Completion completion) {
            const auto id = args.isEmpty() ? juce::String() : args[0].toString();
            auto* parameter = processorRef.apvts.getParameter (id);
            completion (parameter != nullptr ? static_cast<double> (parameter->getDefaultValue()) : 0.0);
        })
        .withNativeFunction ("importScala", [this] (const Args&, Completion completion) {
            virelune::editor::TuningFunctions::importScala (tuningFolder, processorRef.tuning, scalaChooser,
                                                            [completion] (juce::String answer) { completion (answer); });
        })
        .withNativeFunction ("getTunings", [this] (const Args&, Completion completion) {
            completion (virelune::editor::TuningFunctions::tuningNames (tuningFolder));
        })
        .withNativeFunction ("loadTuning", [this] (const Args& args, Completion completion) {
            // A name that is missing or is not text is refused.
            if (args.isEmpty() || ! args[0].isString())
                completion ("loadTuning failed: no tuning name was given");
            else
                completion (virelune::editor::TuningFunctions::loadTuning (tuningFolder, processorRef.tuning, args[0].toString()));
        })
        .withNativeFunction ("getTuningInfo", [this] (const Args&, Completion completion) {
            completion (virelune::editor::TuningFunctions::tuningInfo (processorRef.tuning));
        })
        .withNativeFunction ("captureChord", [this] (const Args& args, Completion completion) {
            // Argument 1: the slot (1..8); otherwise the one Chord selects.
            const auto requested = args.isEmpty() ? juce::var() : args[0];
            const auto number = requested.isInt() || requested.isInt64() || requested.isDouble() ? static_cast<double> (requested) : 0.0;
            const auto slot = number >= 1.0 && number <= 8.0 && number == std::floor (number) ? static_cast<int> (number)
                                                                                              : processorRef.chordCapture.selectedSlot();
            captureFromPage (slot, processorRef.liveStrings.heldOnKeyboard(), std::move (completion), 0);
        })
        .withNativeFunction ("getFactoryPresetNames", [] (const Args&, Completion completion) {
            juce::Array<juce::var> names;

            for (const auto* name : factorypresets::names)
                names.add (juce::String::fromUTF8 (name));

            completion (names);
        })
        .withNativeFunction ("getCurrentPresetName", [this] (const Args&, Completion completion) {
            // The preset last loaded or saved (kept in the state), "" when none.
            completion (processorRef.apvts.state.getProperty (PresetManager::presetNameProperty).toString());
        })
        .withNativeFunction ("resizeEditor", [this] (const Args& args, Completion completion) {
            const auto number = [&] (int i) {
                const auto v = i < args.size() ? args[i] : juce::var();
                return v.isInt() || v.isInt64() || v.isDouble() ? static_cast<double> (v) : std::nan ("");
            };

            resizeFromPage (number (0), number (1));
            completion (juce::Array<juce::var> { getWidth(), getHeight() });
        })
        .withResourceProvider ([] (const juce::String& url) { return getResource (url); }, web::URL (devServerAddress).getOrigin());
}

//==============================================================================
void OrlindelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void OrlindelAudioProcessorEditor::resized()
{
    webComponent.setBounds (getLocalBounds());

    if (archiveNotice != nullptr)
        archiveNotice->setBounds (getLocalBounds());

    processorRef.setEditorSize (getWidth(), getHeight());
}

//==============================================================================
bool OrlindelAudioProcessorEditor::isPageArchiveAvailable()
{
    return PageArchive::get() != nullptr;
}

std::optional<web::WebBrowserComponent::Resource> OrlindelAudioProcessorEditor::getResource (const juce::String& url)
{
    const auto name = url == "/" ? juce::String ("index.html") : url.fromFirstOccurrenceOf ("/", false, false);

    auto* archive = PageArchive::get();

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

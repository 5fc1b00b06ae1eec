#pragma once

#include "editor/PageArchiveNotice.h"
#include "state/TuningFolder.h"
#include "PluginProcessor.h"

#include <WebLayer.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The web-view classes: our layer on JUCE 7; `namespace web = juce;` builds this editor against
// JUCE 8's own classes unchanged.
namespace web = weblayer;

/** The plug-in's editor: one web view that fills the window and shows the editor page. */
class OrlindelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::ChangeListener
{
public:
    explicit OrlindelAudioProcessorEditor (OrlindelAudioProcessor&);
    ~OrlindelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Whether the page archive Data/dist.zip in the product folder can be opened now (once it
        has been, it stays open for the process's lifetime). */
    static bool isPageArchiveAvailable();

    /** Serves the page from the archive Data/dist.zip in the product folder. */
    static std::optional<web::WebBrowserComponent::Resource> getResource (const juce::String& url);

    /** The archive the page is served from. */
    static juce::File pageArchiveFile();

    /** The web view; it is a child of the editor only while it shows the page. */
    web::WebBrowserComponent& getWebView() noexcept { return webComponent; }

    /** The message shown instead of the page when its archive is missing or unreadable; null
        while the page is shown. */
    const virelune::editor::PageArchiveNotice* pageArchiveNotice() const noexcept { return archiveNotice.get(); }

    /** Sizes the editor as a drag of its corner resizer does (through the constrainer: the fixed
        ratio and its limits); sizes that are not finite positive numbers are ignored. */
    void resizeFromPage (double width, double height);

    /** The event the page receives each tick while it is open: the strings' live state. */
    static constexpr const char* stringStatesEvent = "stringStates";
    static constexpr int stringStatesHz = 30;
    static constexpr const char* tuningChangedEvent = "tuningChanged";

    /** The payload of one "stringStates" event: levels below -80 dB read as 0, numbers rounded
        to what a meter or a pitch readout can show. */
    juce::var stringStatesPayload (const virelune::editor::LiveStrings::Snapshot&) const;

private:
    /** One page relay per parameter that the page shows (the parameter table's relay column), in
        host order; the page addresses each by its parameter's identifier. */
    struct Relays
    {
        Relays();

        std::vector<std::unique_ptr<web::WebSliderRelay>> sliders;
        std::vector<std::unique_ptr<web::WebToggleButtonRelay>> toggles;
        std::vector<web::OptionsBuilder<web::WebBrowserComponent::Options>*> inOrder;
    };

    /** Each relay bound to its parameter, in host order. */
    struct Attachments
    {
        Attachments (juce::AudioProcessorValueTreeState&, Relays&);

        std::vector<std::unique_ptr<web::WebSliderParameterAttachment>> sliders;
        std::vector<std::unique_ptr<web::WebToggleButtonParameterAttachment>> toggles;
    };

    /** Sends the strings' live state to the page, about 30 times a second while the editor is
        open (and only while the web view shows). A state the same as the one sent last goes
        again only after a second (so that a page loaded again learns it): an idle editor costs
        the web engine next to nothing. */
    class LiveStringsFeed : private juce::Timer
    {
    public:
        explicit LiveStringsFeed (OrlindelAudioProcessorEditor&);
        ~LiveStringsFeed() override;

    private:
        void timerCallback() override;
        OrlindelAudioProcessorEditor& editor;
        juce::String lastSent;
        int ticksSinceSent = 0;
        std::uint32_t tuningChanges = 0; // the loaded scale's change count last announced
    };

    web::WebBrowserComponent::Options createWebOptions();
    void showPageOrNotice();

    /** A state restore brought a stored size: the editor takes it (a dimension the block did not
        hold stays as it is) and stores what it now has. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void captureFromPage (int slot, virelune::midi::NoteSet held, web::WebBrowserComponent::NativeFunctionCompletion, int attempt);
    juce::String engineName() const;

    OrlindelAudioProcessor& processorRef;

    Relays relays; // before the web view, which takes them with its options

    // A page development server on this machine (npm run dev in ui/); only its origin is used.
    const juce::String devServerAddress { "http://127.0.0.1:5173/" };

    web::WebBrowserComponent webComponent;

    Attachments attachments; // after the web view: they update their relays from the start

    PresetManager& presetManager;

    // The Tunings folder, and the file chooser of importScala while it is open (destroyed first:
    // its answer refers to the folder).
    const virelune::state::TuningFolder tuningFolder;
    std::unique_ptr<juce::FileChooser> scalaChooser;

    const float designWidth = 600.0f;
    const float designHeight = 400.0f;

    std::unique_ptr<virelune::editor::PageArchiveNotice> archiveNotice;
    LiveStringsFeed liveStringsFeed { *this }; // last: stops before anything it reads goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrlindelAudioProcessorEditor)
};

// The editor window without the page: its size rules and what it does when the page archive is
// missing. These processes have no archive in their product folder.
#include "AudioChecks.h"
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
std::unique_ptr<juce::XmlElement> stateOf (OrlindelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Gives null when the block is not JUCE's binary XML form, so callers assert on it before use.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

/** Drags the editor's corner resizer by (dx, dy), as the mouse would. */
void dragCorner (OrlindelAudioProcessorEditor& editor, int dx, int dy)
{
    // Through Component, whose mouse callbacks are public, as the mouse input source calls them.
    juce::Component* corner = editor.resizableCorner.get();
    // ASSERT leaves only this helper: the calling test is marked failed but runs on.
    ASSERT_NE (corner, nullptr) << "the editor has no corner resizer";

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = juce::Point<float> (5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();

    const auto event = [&] (juce::Point<float> position, bool dragged) {
        return juce::MouseEvent (source, position, juce::ModifierKeys::leftButtonModifier, 1.0f,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 corner, corner, now, start, now, 1, dragged);
    };

    // The resizer works from the distance between press and drag point: (300, 20) ends at (305,
    // 25), which asks for 300 more width and 20 more height.
    const auto end = start + juce::Point<float> (static_cast<float> (dx), static_cast<float> (dy));
    // The press must come first, since the resizer notes the starting bounds there and adds the
    // drag distance to them.
    corner->mouseDown (event (start, false));
    corner->mouseDrag (event (end, true));
    corner->mouseUp (event (end, true));
}

// One pixel of height is worth 1.5 of width, so a height rounded by one still passes. 601 x 400 is
// 1 off and passes; 900 x 500 is 150 off and fails.
bool keepsAspect (const juce::Component& c)
{
    // Whole pixels: the width is within a pixel and a half of 1.5 times the height.
    return std::abs (static_cast<double> (c.getWidth()) - 1.5 * c.getHeight()) <= 1.5;
}

class EditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_REQUIRE_DISPLAY();
        // A skip inside SetUp also keeps the test body from running, so the tests can rely on the
        // archive being absent.
        EDITOR_TEST_USE_ARCHIVE (Archive::none);
    }

    static juce::var sizeProperty (OrlindelAudioProcessor& p, const char* name) { return p.editorSize.getProperty (name); }

    static void expectWebViewCovers (OpenEditor& e)
    {
        // With no archive the view is kept out of the window, yet its bounds must still follow the
        // editor's size.
        EXPECT_EQ (e.webView().getBounds(), e.editor().getLocalBounds());
    }
};
} // namespace

TEST_F (EditorWindow, FirstOpeningIs600x400AndStoresThatSize)
{
    OrlindelAudioProcessor p;
    // Shows that the sizes read further down were stored by opening the editor and were not there
    // before.
    EXPECT_FALSE (p.editorSize.hasProperty ("editorWidth"));

    OpenEditor e (p);
    EXPECT_EQ (e.editor().getWidth(), 600);
    EXPECT_EQ (e.editor().getHeight(), 400);
    EXPECT_EQ (sizeProperty (p, "editorWidth"), juce::var (600));
    EXPECT_EQ (sizeProperty (p, "editorHeight"), juce::var (400));
    expectWebViewCovers (e);
    EXPECT_TRUE (e.editor().isResizable());
}

TEST_F (EditorWindow, CornerDragsKeepTheAspectAndTheWindowReopensAtTheNewSize)
{
    OrlindelAudioProcessor p;
    juce::Rectangle<int> resized;

    {
        // The inner scope destroys this editor, so the one opened at the end can take its size
        // only from the processor.
        OpenEditor e (p);

        // Drags wider than tall, taller than wide, and smaller.
        for (const auto& [dx, dy] : std::vector<std::pair<int, int>> { { 300, 20 }, { 10, 250 }, { -200, -90 } })
        {
            // Drags add up: the second and third start from the size the previous one left.
            dragCorner (e.editor(), dx, dy);
            EXPECT_TRUE (keepsAspect (e.editor())) << e.editor().getWidth() << "x" << e.editor().getHeight() << " after " << dx << "," << dy;
            expectWebViewCovers (e);
            // Read while the editor is still open: the size has to be stored with the resize, not
            // on closing.
            EXPECT_EQ (sizeProperty (p, "editorWidth"), juce::var (e.editor().getWidth()));
            EXPECT_EQ (sizeProperty (p, "editorHeight"), juce::var (e.editor().getHeight()));
        }

        // The host's own resize requests pass the same constrainer.
        auto* constrainer = e.editor().getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);
        // 1000 x 900 is a ratio of about 1.11, so the constrainer has to correct it. The flags say
        // that the bottom and right edges move, as in a corner drag.
        constrainer->setBoundsForComponent (&e.editor(), e.editor().getBounds().withSize (1000, 900), false, false, true, true);
        EXPECT_TRUE (keepsAspect (e.editor())) << e.editor().getWidth() << "x" << e.editor().getHeight();
        expectWebViewCovers (e);

        resized = e.editor().getLocalBounds();
        // If the size were back at the default width, the reopening check could pass without
        // anything having been remembered.
        EXPECT_NE (resized.getWidth(), 600);
    }

    OpenEditor reopened (p);
    EXPECT_EQ (reopened.editor().getLocalBounds(), resized);
}

TEST_F (EditorWindow, ARestoredSizeOpensExactlyAndTheFirstDragRestoresTheAspect)
{
    juce::MemoryBlock saved;

    {
        OrlindelAudioProcessor source;
        // 900 x 500 is a ratio of 1.8, which no constrained drag would leave, so opening at
        // exactly this size shows that restoring does not pass through the aspect rule.
        source.editorSize.setProperty ("editorWidth", 900, nullptr);
        source.editorSize.setProperty ("editorHeight", 500, nullptr);
        // No editor was ever opened on this processor: the saved size comes from the properties
        // alone.
        source.getStateInformation (saved);
    }

    OrlindelAudioProcessor p;
    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    OpenEditor e (p);
    EXPECT_EQ (e.editor().getWidth(), 900);
    EXPECT_EQ (e.editor().getHeight(), 500);
    expectWebViewCovers (e);

    // A small sideways drag is enough, because the constrainer corrects the whole size and not
    // just the part that was dragged.
    dragCorner (e.editor(), 12, 0);
    EXPECT_TRUE (keepsAspect (e.editor())) << e.editor().getWidth() << "x" << e.editor().getHeight();
}

TEST_F (EditorWindow, TheSizeIsSavedWithTheState)
{
    OrlindelAudioProcessor p;
    OpenEditor e (p);
    // Asks for 750 x 500, which already has the 1.5 ratio.
    dragCorner (e.editor(), 150, 100);
    const auto width = e.editor().getWidth(), height = e.editor().getHeight();
    // With the default width, the checks below could not tell a saved size from a fresh one.
    ASSERT_NE (width, 600);

    const auto xml = stateOf (p);
    ASSERT_NE (xml, nullptr);
    const auto* size = xml->getChildByName ("EditorSize");
    ASSERT_NE (size, nullptr) << xml->toString();
    // The fallback of -1 can never equal a real width, so a missing attribute fails the
    // comparison.
    EXPECT_EQ (size->getIntAttribute ("editorWidth", -1), width);
    EXPECT_EQ (size->getIntAttribute ("editorHeight", -1), height);

    // And comes back with it, in a new instance.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    OrlindelAudioProcessor restored;
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Placed to the side because the first editor is still open at 0, 0.
    OpenEditor other (restored, { 700, 0 });
    EXPECT_EQ (other.editor().getWidth(), width);
    EXPECT_EQ (other.editor().getHeight(), height);
}

TEST_F (EditorWindow, WithoutThePageArchiveTheEditorSaysWhatIsMissingAndIsHarmless)
{
    OrlindelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    // The processor is prepared before the editor opens, since the impulse check further down runs
    // audio through it.
    p.prepareToPlay (48000.0, 256);

    {
        OpenEditor e (p);

        // No empty page: the window itself says what is missing (PageArchiveNoticeTests.cpp).
        EXPECT_FALSE (archiveFile().exists());
        ASSERT_NE (e.editor().pageArchiveNotice(), nullptr);
        EXPECT_FALSE (e.webView().isVisible());

        // Gives the window time to paint before the screen is captured.
        pumpFor (300);
        const auto file = artifactsFolder().getChildFile ("editor-without-page.png");
        ASSERT_TRUE (takeScreenshot (file, e.editor().getScreenBounds()));
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        // A plain fill would give only a few colours; more than 10 means that something was drawn
        // on it.
        EXPECT_GT (countColours (image, image.getBounds()), 10) << "the notice is drawn";

        // The plug-in works as without an editor: parameters, sound and state.
        setPlainValue (p, virelune::params::id::feedback, 0.9f);
        setPlainValue (p, "Enabled1", 1.0f);
        EXPECT_FLOAT_EQ (plainValue (p, virelune::params::id::feedback), 0.9f);

        const auto peak = testing_audio::impulseResponsePeak (p);
        // Checked first because an infinite peak would pass the greater-than-zero test.
        ASSERT_TRUE (std::isfinite (peak));
        EXPECT_GT (peak, 0.0f) << "the impulse passes and rings";

        const auto xml = stateOf (p);
        ASSERT_NE (xml, nullptr);
        EXPECT_NE (xml->getChildByName ("EditorSize"), nullptr);
    }

    // Placed after the block so that the editor is already destroyed: no child process may outlive
    // it, even while the processor still exists.
    EXPECT_TRUE (waitForNoDescendants()) << describe (listDescendants());
    p.releaseResources();
}

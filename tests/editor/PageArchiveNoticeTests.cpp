// A missing or unreadable page archive, or a web-view helper that cannot run: the editor says so
// in its own window (what is missing, where it was looked for, how to install it), and the next
// editor after the file is in place shows the page.
#include "EditorTestSupport.h"

#include "../../webview/detail/HelperProcess.h"

#include <sys/stat.h>

using namespace editortest;

namespace
{
// Null means the editor shows its page and no notice, so the tests check both outcomes through
// this one pointer. It is fetched again from each editor and not used after that editor is gone.
const virelune::editor::PageArchiveNotice* noticeOf (OpenEditor& e)
{
    return e.editor().pageArchiveNotice();
}

/** Screenshot of the editor with the notice, checked to be drawn (a blank window has one or two
    colours) and kept under artifacts/. */
void expectNoticeDrawn (OpenEditor& e, const char* fileName)
{
    // The window needs message-loop time to be painted before the screen is captured. A failed
    // ASSERT below leaves only this helper, so the calling test still goes on to its next step.
    pumpFor (400);
    const auto file = artifactsFolder().getChildFile (fileName);
    ASSERT_TRUE (takeScreenshot (file, e.editor().getScreenBounds()));
    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (countColours (image, image.getBounds()), 10) << "the notice is painted: " << file.getFullPathName();
}
} // namespace

TEST (PageArchiveNotice, AMissingArchiveIsSaidInTheWindowAndTheNextEditorShowsThePage)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    EDITOR_TEST_USE_ARCHIVE (Archive::none);

    const juce::File page (VIRELUNE_PAGE_ZIP);
    if (VIRELUNE_PAGE_ZIP[0] == 0 || ! page.existsAsFile())
        GTEST_SKIP() << "the editor page is not built";

    OrlindelAudioProcessor p;

    {
        OpenEditor e (p);
        const auto* notice = noticeOf (e);
        ASSERT_NE (notice, nullptr);
        EXPECT_TRUE (notice->isVisible());
        EXPECT_EQ (notice->getBounds(), e.editor().getLocalBounds());
        EXPECT_FALSE (e.webView().isVisible()) << "no empty page over the notice";

        const auto text = notice->getText();
        EXPECT_TRUE (text.contains ("not installed")) << text.toStdString();
        EXPECT_TRUE (text.contains (archiveFile().getFullPathName())) << text.toStdString();
        EXPECT_TRUE (text.contains ("scripts/install.sh")) << text.toStdString();
        expectNoticeDrawn (e, "editor-page-missing-600x400.png");

        // It follows the window's size.
        e.editor().setSize (900, 600);
        // Compared straight after setSize, with no message-loop time in between, so the notice has
        // to be laid out during the resize itself.
        EXPECT_EQ (notice->getBounds(), e.editor().getLocalBounds());
        expectNoticeDrawn (e, "editor-page-missing-900x600.png");
    }

    // A request while the archive is missing finds nothing (the archive is opened once per
    // process, and found empty).
    EXPECT_FALSE (OrlindelAudioProcessorEditor::getResource ("/").has_value());

    // Installed: the next editor shows the page.
    ASSERT_TRUE (archiveFile().getParentDirectory().createDirectory());
    // The page goes to the very path the notice named, since both come from archiveFile(). The
    // first editor was closed at the end of its block, and the same processor is used again.
    ASSERT_TRUE (page.copyFileTo (archiveFile()));

    OpenEditor next (p, { 0, 0 });
    EXPECT_EQ (noticeOf (next), nullptr);
    EXPECT_TRUE (next.webView().isVisible());
    EXPECT_TRUE (next.waitForPage()) << "the page after the archive was installed";
}

TEST (PageArchiveNotice, AnArchiveThatIsNoZipIsSaidToBeUnreadable)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    // The file exists but holds plain text, so a check for existence alone would pass it; the
    // notice has to come from trying to read it as a zip.
    EDITOR_TEST_USE_ARCHIVE (Archive::custom, [] (const juce::File& f) { f.replaceWithText ("<html>not a zip</html>"); });

    OrlindelAudioProcessor p;
    OpenEditor e (p);
    const auto* notice = noticeOf (e);
    ASSERT_NE (notice, nullptr);
    EXPECT_TRUE (notice->getText().contains ("cannot be read")) << notice->getText().toStdString();
    EXPECT_TRUE (notice->getText().contains (archiveFile().getFullPathName()));
    expectNoticeDrawn (e, "editor-page-unreadable.png");
}

TEST (PageArchiveNotice, TellsEachKindOfProblemApart)
{
    // The check on its own, on files of this test's temporary folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("virelune-archive-check-" + juce::String::toHexString (juce::Random().nextInt64()));
    ASSERT_TRUE (folder.createDirectory());

    // Makes a zip of one stored entry holding a single byte, because these cases depend on the
    // entry's name alone. The output stream is a local, so it is flushed and closed on return,
    // before the check opens the file.
    const auto zipWith = [&] (const juce::String& name, const char* entry) {
        const auto file = folder.getChildFile (name);
        juce::ZipFile::Builder builder;
        // The builder takes ownership of the stream. The stream keeps its own copy of the bytes
        // (true), as the temporary MemoryBlock is gone before writeToStream reads them.
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("x", 1), true), 0, entry, juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    };

    const auto noZip = folder.getChildFile ("text.zip");
    noZip.replaceWithText ("plain text");
    const auto empty = folder.getChildFile ("empty.zip");
    empty.create();

    struct Case
    {
        juce::File file;
        const char* phrase; // nullptr: no problem
    };

    // A path that is not a regular file counts as not installed, so the existing folder gets the
    // same answer as absent.zip. The zero-byte empty.zip does exist and is unreadable instead, and
    // other.zip is a readable zip that lacks the page.
    for (const auto& c : { Case { folder.getChildFile ("absent.zip"), "not installed" }, Case { noZip, "cannot be read" },
                           Case { empty, "cannot be read" }, Case { folder, "not installed" },
                           Case { zipWith ("other.zip", "main.html"), "no index.html" },
                           Case { zipWith ("page.zip", "index.html"), nullptr } })
    {
        const auto problem = virelune::editor::pageArchiveProblem (c.file);

        if (c.phrase == nullptr)
        {
            EXPECT_TRUE (problem.isEmpty()) << problem.toStdString();
        }
        else
        {
            EXPECT_TRUE (problem.contains (c.phrase)) << c.file.getFileName().toStdString() << ": " << problem.toStdString();
        }
    }

    folder.deleteRecursively();
}

TEST (PageArchiveNotice, AHelperThatCannotRunIsSaidInTheWindowAndTheNextEditorShowsThePage)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    EDITOR_TEST_USE_ARCHIVE (Archive::realPage);

    const auto real = weblayer::getBackendStatus().helper;
    ASSERT_TRUE (real.existsAsFile()) << real.getFullPathName();
    const auto folder = juce::File::createTempFile ("helper-notice");
    ASSERT_TRUE (folder.createDirectory());
    const auto copy = folder.getChildFile (real.getFileName());

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        const char* said;
    };
    // The cases run in this order and build on one another: the first needs the folder still
    // empty, the second puts the helper there without execute bits (0644), and the third removes
    // that file so that a folder can take its name.
    const Case cases[] = {
        { "missing", [] {}, "missing" },
        { "not executable", [&] { ASSERT_TRUE (real.copyFileTo (copy)); ::chmod (copy.getFullPathName().toRawUTF8(), 0644); }, "not executable" },
        { "a folder", [&] { copy.deleteRecursively(); ASSERT_TRUE (copy.createDirectory()); }, "not a file" },
    };

    OrlindelAudioProcessor p;
    // Set once, before the first editor and while nothing exists at the path. From here on only
    // what stands at that path changes, so each notice is expected to name the same file.
    weblayer::detail::setHelperExecutableForTesting (copy);

    for (const auto& c : cases)
    {
        c.arrange();
        OpenEditor e (p);
        const auto* notice = noticeOf (e);
        ASSERT_NE (notice, nullptr) << c.what;
        EXPECT_TRUE (notice->isVisible()) << c.what;
        EXPECT_FALSE (e.webView().isVisible()) << c.what << ": no black view over the notice";

        const auto text = notice->getText();
        EXPECT_TRUE (text.contains (c.said)) << c.what << ": " << text.toStdString();
        EXPECT_TRUE (text.contains (copy.getFullPathName())) << text.toStdString();
        EXPECT_TRUE (text.contains ("scripts/install.sh")) << text.toStdString();

        if (std::string (c.what) == "missing")
            expectNoticeDrawn (e, "editor-helper-missing-600x400.png");
    }

    // In place again: the next editor shows the page.
    copy.deleteRecursively();
    // The last case left a folder under this name, which had to go before a file could take its
    // place. The mode is then set to 0755, so the copy can be executed whatever the earlier cases
    // did.
    ASSERT_TRUE (real.copyFileTo (copy));
    ::chmod (copy.getFullPathName().toRawUTF8(), 0755);

    {
        OpenEditor next (p);
        EXPECT_EQ (noticeOf (next), nullptr);
        EXPECT_TRUE (next.waitForPage()) << "the page after the helper was installed";
    }

    // The override gets an empty file before the folder is deleted, so it no longer names the
    // copy.
    weblayer::detail::setHelperExecutableForTesting ({});
    folder.deleteRecursively();
}

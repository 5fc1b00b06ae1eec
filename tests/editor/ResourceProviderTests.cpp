// The editor's resource provider on fixture archives. The archive is opened at the first request
// and kept for the life of the process, so each suite here needs a process of its own (ctest runs
// every test alone); none of them needs a display.
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
using Resource = web::WebBrowserComponent::Resource;

std::string text (const Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}

std::optional<Resource> get (const juce::String& path)
{
    return OrlindelAudioProcessorEditor::getResource (path);
}

/** Writes a zip with the given entries; level 0 stores an entry, level 9 deflates it. */
struct Entry
{
    juce::String name;
    std::string content;
    int level;
};

void writeZip (const juce::File& file, const std::vector<Entry>& entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.content.data(), e.content.size(), true), e.level, e.name,
                          juce::Time (2020, 0, 1, 0, 0));

    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto temp = file.getSiblingFile (file.getFileName() + ".part");
    temp.deleteFile();

    {
        juce::FileOutputStream out (temp);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    // Replaced in one step, as an installer would: an open archive keeps reading the old file.
    ASSERT_TRUE (temp.moveFileTo (file));
}

/** Text that deflates well but not trivially, several times the provider's read chunk. */
std::string largeText()
{
    std::string s;
    juce::Random random (7);

    while (s.size() < 3u * 1024u * 1024u + 123u)
        s += "line " + std::to_string (random.nextInt (100000)) + " of the large entry\n";

    return s;
}

const std::string indexHtml = "<!doctype html><title>fixture</title><p>index</p>";

std::vector<Entry> fixtureEntries()
{
    std::vector<Entry> entries {
        { "index.html", indexHtml, 9 },
        { "assets/app.js", "console.log ('assets/app.js');", 0 },
        { "app.js", "console.log ('app.js');", 9 },
        { "logo.PNG", std::string ("\x89PNG\r\n\x1a\n", 8) + std::string (40, '\0'), 0 },
        { "LICENSE", "Free to use.", 9 },
        { "assets/fonts/ui.woff2", "wOF2", 0 },
        { "data.v2/table", "no extension in the file's own name", 0 },
        { "big.txt", largeText(), 9 },
    };

    // One entry per MIME table row, with upper-case extensions too.
    for (const auto* extension : { "htm", "html", "txt", "jpg", "jpeg", "svg", "ico", "json", "png", "css", "map", "js", "woff2",
                                   "JPEG", "Svg", "CSS" })
        entries.push_back ({ juce::String ("types/file.") + extension, extension, 0 });

    entries.push_back ({ "types/file.webp", "not in the table", 0 });
    entries.push_back ({ "types/file.", "empty extension", 0 });
    return entries;
}

class ResourceProvider : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_USE_ARCHIVE (Archive::custom, [] (const juce::File& f) { writeZip (f, fixtureEntries()); });
    }
};

class ResourceProviderWithoutArchive : public testing::Test
{
protected:
    void SetUp() override
    {
        EDITOR_TEST_USE_ARCHIVE (Archive::none);
    }
};

class ResourceProviderDamagedArchive : public testing::Test
{
};
} // namespace

TEST_F (ResourceProvider, ServesEntriesByPathWithTheirTypes)
{
    struct Case
    {
        const char* path;
        std::optional<std::string> content; // nothing: no resource
        const char* mime;
    };

    const std::vector<Case> cases {
        { "/", indexHtml, "text/html" },
        { "/index.html", indexHtml, "text/html" },
        { "/assets/app.js", "console.log ('assets/app.js');", "text/javascript" },
        { "/app.js", "console.log ('app.js');", "text/javascript" },
        { "/logo.PNG", std::string ("\x89PNG\r\n\x1a\n", 8) + std::string (40, '\0'), "image/png" },
        { "/LICENSE", "Free to use.", "" },
        { "/assets/fonts/ui.woff2", "wOF2", "font/woff2" },
        { "/data.v2/table", "no extension in the file's own name", "" },
        // Names compare with their letter case; a leading slash is all that is taken off.
        { "/App.JS", std::nullopt, "" },
        { "/INDEX.HTML", std::nullopt, "" },
        { "/logo.png", std::nullopt, "" },
        { "//index.html", std::nullopt, "" },
        { "/assets", std::nullopt, "" },
        { "/missing.css", std::nullopt, "" },
        { "index.html", std::nullopt, "" },
        { "", std::nullopt, "" },
    };

    for (const auto& c : cases)
    {
        const auto r = get (c.path);
        ASSERT_EQ (r.has_value(), c.content.has_value()) << c.path;

        if (r.has_value())
        {
            EXPECT_EQ (text (*r), *c.content) << c.path;
            EXPECT_EQ (r->mimeType, juce::String (c.mime)) << c.path;
        }
    }
}

TEST_F (ResourceProvider, EveryExtensionOfTheTableGetsItsType)
{
    const std::vector<std::pair<const char*, const char*>> types {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
        { "JPEG", "image/jpeg" },
        { "Svg", "image/svg+xml" },
        { "CSS", "text/css" },
        { "webp", "" },
        { "", "" },
    };

    for (const auto& [extension, mime] : types)
    {
        const auto r = get (juce::String ("/types/file.") + extension);
        ASSERT_TRUE (r.has_value()) << extension;
        EXPECT_EQ (r->mimeType, juce::String (mime)) << extension;
    }
}

TEST_F (ResourceProvider, ReadsLargeDeflatedEntriesWholeAndKeepsTheArchiveItOpened)
{
    const auto expected = largeText();
    const auto big = get ("/big.txt");
    ASSERT_TRUE (big.has_value());
    ASSERT_EQ (big->data.size(), expected.size());
    EXPECT_TRUE (text (*big) == expected);

    // Requests after the first use the archive opened then: one installed later is not seen.
    writeZip (archiveFile(), { { "index.html", "<p>a newer page</p>", 9 }, { "new.js", "1", 0 } });

    const auto index = get ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (text (*index), indexHtml);
    EXPECT_FALSE (get ("/new.js").has_value());

    // Many requests, one after another, give the same bytes.
    for (int i = 0; i < 200; ++i)
    {
        const auto again = get (i % 2 == 0 ? "/app.js" : "/index.html");
        ASSERT_TRUE (again.has_value());
        EXPECT_EQ (text (*again), i % 2 == 0 ? "console.log ('app.js');" : indexHtml);
    }
}

TEST_F (ResourceProviderWithoutArchive, ServesNothingUntilTheArchiveAppearsThenThePage)
{
    EXPECT_FALSE (OrlindelAudioProcessorEditor::isPageArchiveAvailable());

    for (const auto* path : { "/", "/index.html", "/assets/app.js", "" })
        EXPECT_FALSE (get (path).has_value()) << path;

    // Installed while the plug-in is loaded: the next request (the next editor) finds it.
    writeZip (archiveFile(), { { "index.html", indexHtml, 9 } });
    ASSERT_TRUE (archiveFile().existsAsFile());

    EXPECT_TRUE (OrlindelAudioProcessorEditor::isPageArchiveAvailable());
    const auto page = get ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (text (*page), indexHtml);
    EXPECT_FALSE (get ("/assets/app.js").has_value());
}

TEST_F (ResourceProviderDamagedArchive, AFileThatIsNoZipServesNothing)
{
    EDITOR_TEST_USE_ARCHIVE (Archive::custom, [] (const juce::File& f) {
        juce::Random random (3);
        juce::MemoryBlock junk (4096);

        for (size_t i = 0; i < junk.getSize(); ++i)
            junk[i] = static_cast<char> (random.nextInt (256));

        f.replaceWithData (junk.getData(), junk.getSize());
    });

    for (const auto* path : { "/", "/index.html", "/anything" })
        EXPECT_FALSE (get (path).has_value()) << path;
}

TEST_F (ResourceProviderDamagedArchive, AnEntryWithDamagedDataGivesAtMostItsBytesAndTheOthersStayIntact)
{
    const auto deflated = largeText();

    EDITOR_TEST_USE_ARCHIVE (Archive::custom, [&] (const juce::File& f) {
        writeZip (f, { { "broken.txt", deflated, 9 }, { "index.html", indexHtml, 9 } });

        // Overwrite part of the first entry's compressed data (it starts
        // after its local header at the start of the file).
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 20000u);

        for (size_t i = 2000; i < 12000; ++i)
            bytes[i] = static_cast<char> (i * 37u);

        f.replaceWithData (bytes.getData(), bytes.getSize());
    });

    const auto broken = get ("/broken.txt");

    // What inflates before the damage may be served, never more: the text holds no zero byte, so
    // zeros would be padding up to the size the directory claims.
    if (broken.has_value())
    {
        EXPECT_LE (broken->data.size(), deflated.size());
        EXPECT_EQ (std::count (broken->data.begin(), broken->data.end(), std::byte { 0 }), 0) << "of " << broken->data.size() << " bytes";
        EXPECT_EQ (broken->mimeType, "text/plain");
    }

    const auto index = get ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (text (*index), indexHtml);
}

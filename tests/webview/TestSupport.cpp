#include "TestSupport.h"

#include <unistd.h>

namespace testsupport
{

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int ms)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

//==============================================================================
web::WebBrowserComponent::Resource makeResource (const juce::MemoryBlock& bytes, const juce::String& mime)
{
    web::WebBrowserComponent::Resource r;
    r.data.resize (bytes.getSize());
    std::memcpy (r.data.data(), bytes.getData(), bytes.getSize());
    r.mimeType = mime;
    return r;
}

web::WebBrowserComponent::Resource makeResource (const juce::String& text, const juce::String& mime)
{
    const auto utf8 = text.toStdString();
    return makeResource (juce::MemoryBlock (utf8.data(), utf8.size()), mime);
}

ResourceMap loadFixturePage()
{
    const juce::File fixture (WEBLAYER_TEST_FIXTURE_DIR);
    const auto library = fixture.getChildFile ("node_modules/juce-framework-frontend-mirror");

    ResourceMap map;

    if (! library.getChildFile ("index.js").existsAsFile())
    {
        ADD_FAILURE() << "The page library is missing: run `npm ci` in " << fixture.getFullPathName();
        return map;
    }

    const auto mimeFor = [] (const juce::File& f) -> juce::String {
        const auto ext = f.getFileExtension();
        if (ext == ".html") return "text/html";
        if (ext == ".js") return "text/javascript";
        if (ext == ".css") return "text/css";
        return {};
    };

    const auto page = fixture.getChildFile ("page");

    for (const auto& entry : juce::RangedDirectoryIterator (page, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        map["/" + entry.getFile().getRelativePathFrom (page)] = makeResource (bytes, mimeFor (entry.getFile()));
    }

    for (const auto* name : { "index.js", "check_native_interop.js" })
    {
        juce::MemoryBlock bytes;
        library.getChildFile (name).loadFileAsData (bytes);
        map[juce::String ("/juce/") + name] = makeResource (bytes, "text/javascript");
    }

    return map;
}

web::WebBrowserComponent::ResourceProvider MapProvider::get()
{
    return [this] (const juce::String& path) -> std::optional<web::WebBrowserComponent::Resource> {
        ++calls;

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            calledOffMessageThread = true;

        const auto key = path == "/" ? juce::String ("/index.html") : path;
        const auto it = resources.find (key);

        if (it == resources.end())
            return std::nullopt;

        return it->second;
    };
}

//==============================================================================
TestProcessor::TestProcessor()
{
    addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "Gain", 1 }, "Gain",
                                                        juce::NormalisableRange<float> (20.0f, 20000.0f, 0.5f, 0.3f),
                                                        1000.0f, juce::AudioParameterFloatAttributes().withLabel ("Hz")));
    addParameter (steps = new juce::AudioParameterInt (juce::ParameterID { "Steps", 1 }, "Steps", -12, 12, 0));
    addParameter (bypass = new juce::AudioParameterBool (juce::ParameterID { "Bypass", 1 }, "Bypass", false));
    addParameter (smooth = new juce::AudioParameterFloat (juce::ParameterID { "Smooth", 1 }, "Smooth",
                                                          juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
    addListener (this);
}

TestProcessor::~TestProcessor()
{
    removeListener (this);
}

//==============================================================================
TestWindow::TestWindow (int width, int height)
{
    setOpaque (true);
    setSize (width, height);
    setTopLeftPosition (40, 40);
    addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    setVisible (true);
}

TestWindow::~TestWindow()
{
    if (content != nullptr)
        removeChildComponent (content);
}

void TestWindow::setContent (juce::Component* c)
{
    content = c;
    addAndMakeVisible (c);
    resized();
}

void TestWindow::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());
}

//==============================================================================
namespace
{
    struct PendingResult
    {
        bool done = false;
        std::optional<web::WebBrowserComponent::EvaluationResult> result;
    };

    std::optional<web::WebBrowserComponent::EvaluationResult> evaluateAndWait (web::WebBrowserComponent& browser,
                                                                               const juce::String& script,
                                                                               int timeoutMs)
    {
        auto pending = std::make_shared<PendingResult>();
        browser.evaluateJavascript (script, [pending] (web::WebBrowserComponent::EvaluationResult r) {
            pending->result = std::move (r);
            pending->done = true;
        });

        pumpUntil ([&] { return pending->done; }, timeoutMs);
        return pending->result;
    }
} // namespace

juce::var evaluate (web::WebBrowserComponent& browser, const juce::String& script, int timeoutMs)
{
    const auto result = evaluateAndWait (browser, script, timeoutMs);

    if (! result.has_value())
    {
        ADD_FAILURE() << "no answer to: " << script;
        return {};
    }

    if (auto* error = result->getError())
    {
        ADD_FAILURE() << "script failed: " << error->message << "\n  in: " << script;
        return {};
    }

    return *result->getResult();
}

std::optional<web::WebBrowserComponent::EvaluationResult::Error> evaluateForError (web::WebBrowserComponent& browser,
                                                                                   const juce::String& script)
{
    const auto result = evaluateAndWait (browser, script, 10000);

    if (result.has_value())
        if (auto* error = result->getError())
            return *error;

    return std::nullopt;
}

bool waitForScript (web::WebBrowserComponent& browser, const juce::String& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto result = evaluateAndWait (browser, "Boolean(" + condition + ")", timeoutMs);

        if (result.has_value() && result->getResult() != nullptr && (bool) *result->getResult())
            return true;

        pumpFor (20);
    }

    return false;
}

//==============================================================================
std::vector<pid_t> runningHelpers()
{
    std::vector<pid_t> result;

    for (const auto& p : listDescendants())
        if (p.parent == getpid() && juce::String (WEBLAYER_HELPER_NAME).startsWith (p.name))
            result.push_back (p.pid);

    return result;
}

bool takeScreenshot (const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess import;

    if (! import.start (juce::StringArray { "import", "-display", juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}),
                                            "-window", "root", file.getFullPathName() }))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (import.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        pumpFor (20);

    return import.getExitCode() == 0 && file.existsAsFile();
}

juce::File getOutputFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("webview_test_output");
    folder.createDirectory();
    return folder;
}

} // namespace testsupport

#include "TestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

    const auto mimeFor = [] (const juce::File& f) -> juce::String
    {
        const auto ext = f.getFileExtension();
        if (ext == ".html") return "text/html";
        if (ext == ".js")   return "text/javascript";
        if (ext == ".css")  return "text/css";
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
    return [this] (const juce::String& path) -> std::optional<web::WebBrowserComponent::Resource>
    {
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
        browser.evaluateJavascript (script, [pending] (web::WebBrowserComponent::EvaluationResult r)
        {
            pending->result = std::move (r);
            pending->done = true;
        });

        pumpUntil ([&] { return pending->done; }, timeoutMs);
        return pending->result;
    }
}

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
namespace
{
    std::optional<ProcessInfo> readProcess (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;

        if (! std::getline (stat, line))
            return std::nullopt;

        const auto open = line.find ('(');
        const auto close = line.rfind (')');

        if (open == std::string::npos || close == std::string::npos)
            return std::nullopt;

        ProcessInfo info { pid, 0, line.substr (open + 1, close - open - 1), 0 };
        std::istringstream rest (line.substr (close + 2));
        char state = 0;
        rest >> state >> info.parent;

        if (state == 'Z' || state == 'X')
            return std::nullopt;

        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

        for (std::string l; std::getline (status, l);)
            if (l.rfind ("VmRSS:", 0) == 0)
                info.rssKiB = std::stol (l.substr (6));

        return info;
    }

    std::vector<ProcessInfo> allProcesses()
    {
        std::vector<ProcessInfo> result;

        if (auto* dir = opendir ("/proc"))
        {
            while (auto* e = readdir (dir))
            {
                char* end = nullptr;
                const auto pid = std::strtol (e->d_name, &end, 10);

                if (end != e->d_name && *end == 0)
                    if (auto info = readProcess (pid_t (pid)))
                        result.push_back (*info);
            }

            closedir (dir);
        }

        return result;
    }
}

std::vector<ProcessInfo> listDescendants()
{
    const auto all = allProcesses();
    std::set<pid_t> tree { getpid() };
    std::vector<ProcessInfo> result;

    for (bool grew = true; grew;)
    {
        grew = false;

        for (const auto& p : all)
        {
            if (tree.count (p.parent) != 0 && tree.count (p.pid) == 0)
            {
                tree.insert (p.pid);
                result.push_back (p);
                grew = true;
            }
        }
    }

    // Xvfb started for the tests is not one of ours to count.
    result.erase (std::remove_if (result.begin(), result.end(), [] (const ProcessInfo& p) { return p.name == "Xvfb"; }),
                  result.end());
    return result;
}

void becomeSubreaper()
{
    prctl (PR_SET_CHILD_SUBREAPER, 1);
}

void reapOrphans()
{
    // Only processes that are not the layer's own helpers (those are reaped by the layer).
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* e = readdir (dir))
        {
            char* end = nullptr;
            const auto pid = std::strtol (e->d_name, &end, 10);

            if (end == e->d_name || *end != 0)
                continue;

            std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
            std::string line;

            if (! std::getline (stat, line))
                continue;

            const auto close = line.rfind (')');
            const auto name = line.substr (line.find ('(') + 1, close - line.find ('(') - 1);
            std::istringstream rest (line.substr (close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;

            if (state == 'Z' && parent == getpid() && name.rfind ("WebKit", 0) == 0)
                waitpid (pid_t (pid), nullptr, WNOHANG);
        }

        closedir (dir);
    }
}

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

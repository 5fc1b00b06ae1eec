#include "ProcessSupport.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace editortest
{
bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

void pumpFor (int ms)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (ms);

    while (juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

//==============================================================================
namespace
{
struct ProcessStat
{
    pid_t pid;
    pid_t parent;
    char state;
    std::string name;
};

std::vector<ProcessStat> allProcesses()
{
    std::vector<ProcessStat> result;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            char* end = nullptr;
            const auto pid = std::strtol (entry->d_name, &end, 10);

            if (end == entry->d_name || *end != 0)
                continue;

            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;

            if (! std::getline (stat, line))
                continue;

            // pid (name) state ppid ...; the name may itself hold blanks and parentheses.
            const auto open = line.find ('(');
            const auto close = line.rfind (')');

            if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
                continue;

            std::istringstream rest (line.substr (close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            result.push_back ({ static_cast<pid_t> (pid), parent, state, line.substr (open + 1, close - open - 1) });
        }

        closedir (dir);
    }

    return result;
}

/** Orphaned WebKit processes are re-parented to this process (a subreaper) and must be reaped
    here; the editor's own helpers are reaped by the web layer. */
void reapOrphanedZombies()
{
    for (const auto& p : allProcesses())
        if (p.state == 'Z' && p.parent == getpid() && juce::String (p.name).startsWith ("WebKit"))
            waitpid (p.pid, nullptr, WNOHANG);
}
} // namespace

void becomeSubreaper()
{
    prctl (PR_SET_CHILD_SUBREAPER, 1);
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
                grew = true;

                if (p.state != 'Z')
                    result.push_back ({ p.pid, p.parent, p.name });
            }
        }
    }

    return result;
}

std::string describe (const std::vector<ProcessInfo>& processes)
{
    std::string text;

    for (const auto& p : processes)
        text += std::to_string (p.pid) + " " + p.name + " (parent " + std::to_string (p.parent) + ")\n";

    return text;
}

bool waitForNoDescendants (int timeoutMs)
{
    return pumpUntil ([]
                      {
                          reapOrphanedZombies();
                          return listDescendants().empty();
                      },
                      timeoutMs);
}

bool runTool (const juce::StringArray& command)
{
    juce::ChildProcess tool;

    if (! tool.start (command))
        return false;

    if (! tool.waitForProcessToFinish (5000))
    {
        tool.kill();
        return false;
    }

    return tool.getExitCode() == 0;
}

bool takeScreenshot (const juce::File& pngFile, juce::Rectangle<int> area)
{
    pngFile.getParentDirectory().createDirectory();
    pngFile.deleteFile();

    juce::ChildProcess import;
    const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                          + juce::String (area.getX()) + "+" + juce::String (area.getY());

    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop", geometry, "+repage",
                                            "png:" + pngFile.getFullPathName() }))
        return false;

    // The page draws in the helper's own window, so the message thread may wait here.
    return import.waitForProcessToFinish (20000) && import.getExitCode() == 0 && pngFile.existsAsFile();
}

juce::File artifactsFolder()
{
    // VIRELUNE_EDITOR_ARTIFACTS: another folder, for runs of many test processes at once.
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("VIRELUNE_EDITOR_ARTIFACTS", {});
    return juce::File::isAbsolutePath (chosen) ? juce::File (chosen) : juce::File (VIRELUNE_ARTIFACTS_DIR);
}

int countColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> colours;
    const auto clipped = area.getIntersection (image.getBounds());

    for (int y = clipped.getY(); y < clipped.getBottom(); y += 2)
        for (int x = clipped.getX(); x < clipped.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return static_cast<int> (colours.size());
}

namespace
{
// Before any test starts a helper, so that WebKit's processes stay visible after it ends.
const bool subreaperSet = []
{
    becomeSubreaper();
    return true;
}();
} // namespace

} // namespace editortest

/*
 * Gives the tests their waiting, process and screenshot tools. The waits run the JUCE message loop
 * in short slices, so windows and timers keep working while a condition is polled, and the wait
 * for descendants is built on that polling. External commands instead block the calling thread
 * until they end or time out. The process becomes a subreaper during static initialisation, and
 * the wait for descendants relies on this to find orphans.
 */
#include "ProcessSupport.h"

#include <set>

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
        // Asked once more after the deadline, so a change made during the last 10 ms slice still
        // counts.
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
bool waitForNoDescendants (int timeoutMs)
{
    return pumpUntil ([] {
        // Reaped on each poll, since orphans adopted by this process stay zombies until it waits
        // for them.
        processtree::reapOrphanedZombies();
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
    // An old picture is removed first, so a file found at the end was written by this call.
    pngFile.deleteFile();

    juce::ChildProcess import;
    // An area of 600 x 400 at (620, 0) gives "600x400+620+0".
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

    // Samples every second pixel both ways, so 600 x 400 gives 300 x 200 = 60000 samples; a colour
    // found only on skipped pixels is not counted.
    for (int y = clipped.getY(); y < clipped.getBottom(); y += 2)
        for (int x = clipped.getX(); x < clipped.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return static_cast<int> (colours.size());
}

namespace
{
// Before any test starts a helper, so that WebKit's processes stay visible after it ends.
const bool subreaperSet = [] {
    becomeSubreaper();
    return true;
}();
} // namespace

} // namespace editortest

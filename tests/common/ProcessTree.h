#pragma once

// The processes that a test process started, for tests that check that nothing is left running
// (the web view's helper and WebKit's processes). Plain POSIX and /proc: no JUCE, no plug-in code.
#include <string>
#include <vector>

#include <sys/types.h>

namespace processtree
{
/** A live process of this process's tree. */
struct ProcessInfo
{
    pid_t pid;
    pid_t parent;
    std::string name;
    long rssKiB; // resident memory
};

/** Makes this process a child subreaper: orphaned descendants (WebKit's processes after their
    helper ended) become its children, so that listDescendants() still sees them. */
void becomeSubreaper();

/** This process's children and their descendants, not counting zombies, nor an Xvfb that the
    tests started for themselves. */
std::vector<ProcessInfo> listDescendants();

/** Reaps the orphaned WebKit processes that ended (zombies re-parented to this process); the web
    layer reaps its own helpers. */
void reapOrphanedZombies();

/** One line per process: pid, name and parent. */
std::string describe (const std::vector<ProcessInfo>& processes);
} // namespace processtree

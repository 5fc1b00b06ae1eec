/*
 * Scans /proc and works out from the parent pids which live processes descend from this one.
 * Listing and reaping each take a fresh scan, and no state is kept here between calls. Processes
 * can end during a scan, so unreadable entries are skipped and a result may be out of date once
 * returned.
 */
#include "ProcessTree.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace processtree
{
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

            // Keeps only all-digit names: "self" converts nothing, and "12x" stops at the x.
            if (end == entry->d_name || *end != 0)
                continue;

            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;

            if (! std::getline (stat, line))
                continue;

            // pid (name) state ppid ...; the name may itself hold blanks and parentheses.
            const auto open = line.find ('(');
            // Searching from the end copes with a name holding ")": "42 (a) b) S 7" gives the name
            // "a) b", state S and parent 7.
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

long residentKiB (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);

    // Reached when the process has gone or its status has no VmRSS line, as for a zombie.
    return 0;
}
} // namespace

void becomeSubreaper()
{
    // Orphans are re-parented when their parent dies, so this must run before that happens.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<ProcessInfo> listDescendants()
{
    const auto all = allProcesses();
    std::set<pid_t> tree { getpid() };
    std::vector<ProcessInfo> result;

    // A child may be listed before its parent, so passes repeat until one adds nothing.
    for (bool grew = true; grew;)
    {
        grew = false;

        for (const auto& p : all)
        {
            if (tree.count (p.parent) != 0 && tree.count (p.pid) == 0)
            {
                // Inserted before the filter below, so children of a skipped process are still
                // found.
                tree.insert (p.pid);
                grew = true;

                if (p.state != 'Z' && p.state != 'X' && p.name != "Xvfb")
                    result.push_back ({ p.pid, p.parent, p.name, residentKiB (p.pid) });
            }
        }
    }

    return result;
}

void reapOrphanedZombies()
{
    for (const auto& p : allProcesses())
        if (p.state == 'Z' && p.parent == getpid() && p.name.rfind ("WebKit", 0) == 0)
            waitpid (p.pid, nullptr, WNOHANG);
}

std::string describe (const std::vector<ProcessInfo>& processes)
{
    std::string text;

    for (const auto& p : processes)
        text += std::to_string (p.pid) + " " + p.name + " (parent " + std::to_string (p.parent) + ")\n";

    return text;
}
} // namespace processtree

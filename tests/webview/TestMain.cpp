// Test main: a display (an Xvfb of our own when DISPLAY is unset), an X error handler, and JUCE's
// GUI runtime for the whole run.

#include "TestSupport.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
pid_t xvfbPid = -1;

/** Starts Xvfb on a free display number (chosen by Xvfb itself) and sets DISPLAY. */
bool startXvfb()
{
    int pipeFds[2];

    if (pipe (pipeFds) != 0)
        return false;

    const auto fdArg = std::to_string (pipeFds[1]);
    std::vector<std::string> args { "Xvfb", "-displayfd", fdArg, "-screen", "0", "1024x768x24", "-nolisten", "tcp" };
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const auto error = posix_spawnp (&xvfbPid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeFds[1]);

    if (error != 0)
    {
        close (pipeFds[0]);
        xvfbPid = -1;
        return false;
    }

    std::string number;
    char c = 0;

    while (read (pipeFds[0], &c, 1) == 1 && c != '\n')
        number.push_back (c);

    close (pipeFds[0]);

    if (number.empty())
        return false;

    setenv ("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stopXvfb()
{
    if (xvfbPid > 0)
    {
        kill (xvfbPid, SIGTERM);
        waitpid (xvfbPid, nullptr, 0);
        xvfbPid = -1;
    }
}

/** A bare X server lacks the window manager's atoms; JUCE installs no handler outside
        standalone applications, and Xlib's default one ends the process. */
int ignoreXErrors (Display*, XErrorEvent* event)
{
    if (event->error_code != BadAtom && event->error_code != BadWindow)
        std::fprintf (stderr, "X error %d (request %d) ignored\n", int (event->error_code), int (event->request_code));

    return 0;
}

void installXErrorHandler()
{
    using Setter = XErrorHandler (*) (XErrorHandler);

    if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setter = reinterpret_cast<Setter> (dlsym (lib, "XSetErrorHandler")))
            setter (ignoreXErrors);
}

/** Only test runs (not listings) need the display. */
class DisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // WEBLAYER_TEST_NO_XVFB: run without any display (see NoDisplay tests).
        if ((std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
            && std::getenv ("WEBLAYER_TEST_NO_XVFB") == nullptr)
            if (! startXvfb())
                std::fprintf (stderr, "Xvfb could not be started: tests that need a display are skipped\n");

        installXErrorHandler();
        testsupport::becomeSubreaper();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        gui.reset();
        stopXvfb();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new DisplayEnvironment());
    const auto result = RUN_ALL_TESTS();
    stopXvfb();
    return result;
}

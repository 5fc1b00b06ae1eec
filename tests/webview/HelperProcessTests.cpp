// The plug-in side's connection to a helper, and the helper executable on its own.

#include "TestSupport.h"

#include "../../webview/detail/HelperProcess.h"
#include "../../webview/helper/Protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace testsupport;
namespace wire = weblayer::wire;

namespace
{
// Tests pass fds[0] to connect() and keep fds[1] as the helper's end, so the destructor closes
// only fds[1]. A test that closes fds[1] itself must set it to -1, or the destructor would close
// that number again, by then perhaps another open descriptor.
struct SocketPair
{
    SocketPair() { ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair()
    {
        if (fds[1] >= 0) ::close (fds[1]);
    }
    int fds[2] { -1, -1 };
};

struct Received
{
    std::vector<std::string> frames;
    int closedCalls = 0;
    bool violation = false;
};

// Both callbacks hold r by reference, so r must outlive the connection. Declaring it first is
// enough, because locals are destroyed in reverse order.
std::unique_ptr<weblayer::detail::HelperConnection> connect (int fd, Received& r)
{
    return std::make_unique<weblayer::detail::HelperConnection> (
        fd,
        [&r] (std::string f) { r.frames.push_back (std::move (f)); },
        [&r] (bool v) { ++r.closedCalls; r.violation = v; });
}

// Bytes still waiting are read and thrown away; only a recv result of 0 counts as the end. Data or
// an error just leads to another round, in steps of at most 20 ms, until the time is up.
bool peerSeesEndOfStream (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };

    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
         juce::Time::getMillisecondCounter() < deadline;)
    {
        if (::poll (&p, 1, 20) > 0)
        {
            char buffer[4096];
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n == 0)
                return true;
        }
    }

    return false;
}

// The pid must be a child of this process and is reaped on both paths, so callers must not wait
// for it or signal it afterwards. True means only that it ended, by whatever status or signal. On
// timeout it is killed, so that it cannot disturb later process counts.
bool exitsWithin (pid_t pid, int timeoutMs)
{
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
         juce::Time::getMillisecondCounter() < deadline;)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return true;

        juce::Thread::sleep (10);
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    return false;
}
} // namespace

//==============================================================================
TEST (HelperConnection, DeliversFramesInOrderAndClosesOnAFrameOverTheBound)
{
    SocketPair pair;
    Received r;
    auto connection = connect (pair.fds[0], r);

    const auto small = wire::Writer (wire::Type::pageMessage).str ("one").finish();
    // With 3 MiB of text the frame cannot be expected to arrive in one read, so this checks that
    // pieces are joined before delivery.
    const auto large = wire::Writer (wire::Type::pageMessage).str (std::string (3 * 1024 * 1024, 'z')).finish();
    std::string oversize;
    // Only the length field is over the bound, by one; ten bytes follow it. The connection
    // therefore has to refuse the frame from its length, without waiting for a body that never
    // comes.
    wire::putU32 (oversize, wire::maxFrameBytes + 1);
    oversize += "never read";

    // Sending so much can block until the other end reads, so it runs on its own thread while this
    // one pumps messages. The last small frame is valid but follows the broken one, so it must not
    // be delivered.
    std::thread writer ([&] { wire::sendAll (pair.fds[1], small + large + oversize + small); });

    ASSERT_TRUE (pumpUntil ([&] { return r.closedCalls > 0; }));
    writer.join();
    // Leaves time for a wrong third frame or a second close call to show up before the counts are
    // checked.
    pumpFor (50);

    ASSERT_EQ (r.frames.size(), 2u);
    // The first four bytes are the length prefix, which is not part of what the callback receives.
    EXPECT_EQ (r.frames[0], small.substr (4));
    EXPECT_EQ (r.frames[1], large.substr (4));
    EXPECT_TRUE (r.violation);
    EXPECT_EQ (r.closedCalls, 1);

    // The connection is shut in both directions.
    EXPECT_FALSE (connection->isOpen());
    EXPECT_FALSE (connection->send (small));
    EXPECT_TRUE (peerSeesEndOfStream (pair.fds[1], 2000));
}

TEST (HelperConnection, EndOfStreamAndEmptyFramesCloseAndNothingArrivesAfterDestruction)
{
    {
        SocketPair pair;
        Received r;
        auto connection = connect (pair.fds[0], r);
        ::close (pair.fds[1]);
        pair.fds[1] = -1;
        ASSERT_TRUE (pumpUntil ([&] { return r.closedCalls > 0; }));
        EXPECT_FALSE (r.violation);
    }

    {
        SocketPair pair;
        Received r;
        auto connection = connect (pair.fds[0], r);
        // Four zero bytes are a complete length field that announces 0 bytes. Such a frame has no
        // room even for its type, so it counts as a violation, unlike the plain end of stream
        // above.
        wire::sendAll (pair.fds[1], std::string (4, '\0'));
        ASSERT_TRUE (pumpUntil ([&] { return r.closedCalls > 0; }));
        EXPECT_TRUE (r.violation);
    }

    {
        // Frames already queued for the message thread are dropped with the connection.
        SocketPair pair;
        Received r;
        auto connection = connect (pair.fds[0], r);
        const auto frame = wire::Writer (wire::Type::pageMessage).str ("late").finish();

        for (int i = 0; i < 50; ++i)
            wire::sendAll (pair.fds[1], frame);

        // Sleeping rather than pumping matters: the frames have time to arrive, but no callback
        // can run on this thread before the connection is destroyed. The zero closedCalls below
        // also shows that destruction does not report a close.
        juce::Thread::sleep (100);
        connection.reset();
        pumpFor (100);
        EXPECT_TRUE (r.frames.empty());
        EXPECT_EQ (r.closedCalls, 0);
    }
}

TEST (HelperConnection, SendingToAVanishedPeerFailsWithoutASignal)
{
    SocketPair pair;
    Received r;
    auto connection = connect (pair.fds[0], r);
    ::close (pair.fds[1]);
    pair.fds[1] = -1;

    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    const auto frame = wire::Writer (wire::Type::evaluate).u32 (0).str (std::string (1 << 20, 'a')).finish();
    bool anyFailed = false;

    // send() stands on the left of || so that it is called in all five rounds; the other way
    // round, the first failure would skip the rest. One failure is enough to pass.
    for (int i = 0; i < 5; ++i)
        anyFailed = ! connection->send (frame) || anyFailed;

    EXPECT_TRUE (anyFailed);
}

//==============================================================================
TEST (HelperExecutable, IsFoundBesideTheBinaryThatContainsTheLayer)
{
    const auto helper = weblayer::detail::getHelperExecutable();
    EXPECT_EQ (helper.getParentDirectory(), juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    EXPECT_EQ (helper.getFileName(), juce::String (WEBLAYER_HELPER_NAME));
    EXPECT_TRUE (helper.existsAsFile()) << "the build places the helper beside the test binary";
}

TEST (HelperExecutable, EndsOnEndOfStreamOnABrokenFrameAndWithItsParent)
{
    REQUIRE_DISPLAY();
    const auto helper = weblayer::detail::getHelperExecutable();
    ASSERT_TRUE (helper.existsAsFile());

    // Socket closed by the plug-in.
    {
        auto h = weblayer::detail::spawnHelper (helper, {});
        ASSERT_GT (h.pid, 0);
        juce::Thread::sleep (200);
        ::close (h.socket);
        EXPECT_TRUE (exitsWithin (h.pid, 5000)) << "on end of stream";
    }

    // A frame over the bound; messages of unknown type and truncated bodies before it are ignored.
    {
        auto h = weblayer::detail::spawnHelper (helper, {});
        ASSERT_GT (h.pid, 0);

        std::string junk;
        // The length counts the type byte and the body but not itself: here 0x7f plus two bytes
        // makes 3.
        wire::putU32 (junk, 3);
        junk += std::string ("\x7f\x01\x02", 3);                      // unknown type
        junk += wire::Writer (wire::Type::evaluate).u32 (9).finish(); // body too short
        wire::sendAll (h.socket, junk);

        // Still alive: it answers an evaluation (with "no page", as nothing is configured).
        wire::sendAll (h.socket, wire::Writer (wire::Type::evaluate).u32 (5).str ("1").finish());
        std::string payload;
        // The first frame back carries id 5, so the truncated request with id 9 got no answer
        // before it, and the helper still found the frame boundaries after the junk.
        ASSERT_EQ (wire::receiveFrame (h.socket, payload), wire::ReceiveResult::frame);
        wire::Reader answer (payload);
        EXPECT_EQ (answer.type(), wire::Type::evaluateResult);
        EXPECT_EQ (answer.u32(), 5u);

        std::string oversize;
        wire::putU32 (oversize, 0xffffffffu);
        // The socket stays open until the exit has been checked, so the helper cannot be ending
        // because of end of stream.
        wire::sendAll (h.socket, oversize);
        EXPECT_TRUE (exitsWithin (h.pid, 5000)) << "on a broken frame";
        ::close (h.socket);
    }

    // Its parent dies (here a shell that started it and exits); the socket stays open meanwhile.
    {
        const auto before = runningHelpers().size();
        // The shell takes the argument after the script as $0, here the helper's path, and the
        // quotes keep a path with spaces whole. The sleep keeps the shell alive for about a
        // second, long enough to see the helper as its child.
        auto shell = weblayer::detail::spawnHelper (juce::File ("/bin/sh"),
                                                    { "-c", "\"$0\" & sleep 1", helper.getFullPathName().toStdString() });
        ASSERT_GT (shell.pid, 0);

        const auto helperUnderShell = [&] {
            // The test asks whether the full name starts with p.name, because Linux cuts process
            // names to 15 characters and a longer helper name would never be equal.
            for (const auto& p : listDescendants())
                if (p.parent == shell.pid && juce::String (WEBLAYER_HELPER_NAME).startsWith (p.name))
                    return true;
            return false;
        };

        ASSERT_TRUE (pumpUntil (helperUnderShell, 5000));
        EXPECT_TRUE (exitsWithin (shell.pid, 5000));

        const auto orphanGone = [&] {
            for (const auto& p : listDescendants())
                if (juce::String (WEBLAYER_HELPER_NAME).startsWith (p.name))
                    return false;
            return true;
        };

        // Reaping comes first in each round, since a dead process remains in the process table
        // until its parent collects it.
        EXPECT_TRUE (pumpUntil ([&] { reapOrphans(); return orphanGone(); }, 5000)) << "outlived its parent";
        EXPECT_EQ (runningHelpers().size(), before);

        // The orphan was reparented to this process; collect it.
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {}
        ::close (shell.socket);
    }
}

//==============================================================================
// What a helper prints on stderr (GTK and GDK warnings) never reaches the host's stderr: it goes to
// the log that WEBLAYER_HELPER_LOG names, or nowhere; a log that cannot be opened stops nothing.
TEST (HelperExecutable, DiagnosticsGoToTheirOwnLogOrNowhereNotToTheHostsStderr)
{
    const juce::TemporaryFile capturedStderr, helperLog;
    const auto unopenable = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("no-such-folder-for-a-log")
                                .getChildFile ("helper.log");

    struct Case
    {
        const char* name;
        juce::String logSetting; // empty: unset
        bool expectInLog;
    };

    const Case cases[] {
        { "no log", {}, false },
        { "a log", helperLog.getFile().getFullPathName(), true },
        { "a relative log path", "helper.log", false },
        { "a log that cannot be opened", unopenable.getFullPathName(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        helperLog.getFile().deleteFile();
        // The file has to exist before the open() below, which does not pass O_CREAT. Emptying it,
        // like deleting the log, also keeps one case's output out of the next.
        capturedStderr.getFile().replaceWithText ({});

        if (c.logSetting.isEmpty())
            ::unsetenv ("WEBLAYER_HELPER_LOG");
        else
            ::setenv ("WEBLAYER_HELPER_LOG", c.logSetting.toRawUTF8(), 1);

        // This process's stderr goes to a file while the "helper" (a shell) writes to its own.
        std::fflush (stderr);
        // The original descriptor is kept so that stderr can be restored straight after the spawn.
        // That happens before the next ASSERT, whose early return would otherwise leave the whole
        // test process writing to the capture file.
        const int savedStderr = ::dup (STDERR_FILENO);
        const int capture = ::open (capturedStderr.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
        ASSERT_GE (capture, 0);
        ::dup2 (capture, STDERR_FILENO);
        ::close (capture);

        auto h = weblayer::detail::spawnHelper (juce::File ("/bin/sh"), { "-c", "echo Gdk-WARNING: BadWindow >&2" });

        ::dup2 (savedStderr, STDERR_FILENO);
        ::close (savedStderr);
        ::unsetenv ("WEBLAYER_HELPER_LOG");

        ASSERT_GT (h.pid, 0) << "the helper starts whatever the log setting";
        EXPECT_TRUE (exitsWithin (h.pid, 5000));
        ::close (h.socket);

        // Both files are read only after the shell has exited, so its output is complete. A log
        // that was never created reads as an empty string and so does not contain the text.
        EXPECT_FALSE (capturedStderr.getFile().loadFileAsString().contains ("BadWindow"));
        EXPECT_EQ (helperLog.getFile().loadFileAsString().contains ("BadWindow"), c.expectInLog);
    }

    EXPECT_FALSE (unopenable.getParentDirectory().exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("helper.log").exists());
}

/*
 * Finds, starts, talks to and ends the helper processes. getHelperExecutable names the program,
 * and spawnHelper starts it with one end of a socket pair on wire::helperSocketFd and returns the
 * other end. SharedHelper lets its holders use one such process and passes it a new stream socket
 * for each view. HelperConnection reads frames from a socket on its own thread and delivers them
 * on the message thread. When a helper is no longer wanted, reapHelper leaves the waiting to a
 * background thread, so the caller does not block.
 */
#include "HelperProcess.h"

#include "../WebLayerBackend.h"

#include "../helper/Protocol.h"

#include <condition_variable>
#include <cstring>
#include <deque>

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef WEBLAYER_HELPER_NAME
 #error "WEBLAYER_HELPER_NAME must name the helper executable"
#endif

// Handed to posix_spawn, so the helper inherits the host's environment.
extern char** environ;

namespace weblayer::detail
{

namespace
{
    // A static inside a function is built on first use, so the lock works whatever order static
    // objects are initialised in. It guards helperOverride.
    std::mutex& overrideLock()
    {
        static std::mutex m;
        return m;
    }

    juce::File& helperOverride()
    {
        static juce::File f;
        return f;
    }

    /** The real file of the module that holds this code: the shared object of a plug-in, or the
        executable when the layer is linked into one. For the executable, dladdr reports argv[0],
        which for a start through a symlink, a relative path or PATH names another folder (or
        none), so its link map entry (whose name is empty) sends us to /proc/self/exe. Symlinks
        on the way to a shared object (a linked bundle folder) are resolved as well. */
    juce::File realFile (const char* path)
    {
        juce::File file;

        // With a null buffer realpath allocates the result, which must be freed here. On failure
        // the returned File stays empty, which getThisBinary tests for.
        if (char* resolved = ::realpath (path, nullptr))
        {
            file = juce::File (juce::String::fromUTF8 (resolved));
            std::free (resolved);
        }

        return file;
    }

    juce::File getThisBinary()
    {
        Dl_info info {};
        link_map* module = nullptr;

        // The function's address serves only as a place inside this module; RTLD_DL_LINKMAP makes
        // dladdr1 fill in the link map entry.
        if (dladdr1 (reinterpret_cast<void*> (&getHelperExecutable), &info,
                     reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP)
                != 0
            && module != nullptr && module->l_name != nullptr && module->l_name[0] != 0)
        {
            if (const auto file = realFile (module->l_name); file != juce::File())
                return file;
        }

        return realFile ("/proc/self/exe");
    }
} // namespace

juce::File getHelperExecutable()
{
    {
        // Looked up on each call, before the cached path below, so an override takes effect even
        // after the binary's folder has been found.
        const std::lock_guard<std::mutex> lock (overrideLock());

        if (helperOverride() != juce::File())
            return helperOverride();
    }

    static const juce::File binary = getThisBinary();
    return binary.getSiblingFile (WEBLAYER_HELPER_NAME);
}

} // namespace weblayer::detail

namespace weblayer
{
BackendStatus getBackendStatus()
{
    BackendStatus status { detail::getHelperExecutable(), {} };
    const auto path = status.helper.getFullPathName();

    // The tests go from general to specific, so each message can rely on the ones before: a folder
    // exists but is not a file, and only a file is tested for execute permission.
    if (! status.helper.exists())
        status.problem = "The web view's helper program is missing.";
    else if (! status.helper.existsAsFile())
        status.problem = "The web view's helper program is not a file.";
    else if (::access (path.toRawUTF8(), X_OK) != 0)
        status.problem = "The web view's helper program may not be run (it is not executable).";

    return status;
}
} // namespace weblayer

namespace weblayer::detail
{
// An empty File removes the override. SharedHelper::acquire compares executables, so a changed
// path also leads to a new helper there.
void setHelperExecutableForTesting (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (overrideLock());
    helperOverride() = file;
}

//==============================================================================
HelperConnection::HelperConnection (int fdIn, FrameCallback onFrame, ClosedCallback onClosed)
    : fd (fdIn),
      shared (std::make_shared<Shared>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared->onFrame = std::move (onFrame);
    shared->onClosed = std::move (onClosed);
    // Started last, because the thread posts messages that use the callbacks. Those messages share
    // ownership of the state and may outlive this object.
    reader = std::thread ([this] { run(); });
}

HelperConnection::~HelperConnection()
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared->alive = false;
    open = false;
    ::shutdown (fd, SHUT_RDWR);

    // The shutdown above wakes a reader blocked in receiveFrame. The descriptor is closed only
    // after the join; otherwise its number could be reused while the reader still works on it.
    // Messages already queued find alive false and do nothing, as they run on this same thread.
    if (reader.joinable())
        reader.join();

    ::close (fd);
}

bool HelperConnection::send (const std::string& frame)
{
    if (! open.load())
        return false;

    // Keeps frames from different threads from mixing on the stream.
    const std::lock_guard<std::mutex> lock (writeLock);

    if (! wire::sendAll (fd, frame))
    {
        // Part of the frame may already be out, so the stream cannot be continued; later sends
        // fail at once.
        open = false;
        return false;
    }

    return true;
}

void HelperConnection::run()
{
    // Messages capture this copy rather than the connection, which may be gone when they run.
    auto state = shared;
    std::string payload;
    auto result = wire::ReceiveResult::closed;

    for (;;)
    {
        result = wire::receiveFrame (fd, payload);

        if (result != wire::ReceiveResult::frame)
            break;

        // alive is tested on delivery, not here, since the connection may be destroyed while the
        // message waits in the queue.
        juce::MessageManager::callAsync ([state, frame = std::move (payload)]() mutable {
            if (state->alive && state->onFrame)
                state->onFrame (std::move (frame));
        });

        // A moved-from string has unspecified content, so the next receive starts from a known
        // empty one.
        payload = {};
    }

    // Makes send fail from now on and tells the other side; closing the descriptor is left to the
    // destructor, which may be using it too.
    open = false;
    ::shutdown (fd, SHUT_RDWR);

    const bool violation = (result == wire::ReceiveResult::violation);

    // Goes through the same queue as the frames, so those received before the end are delivered
    // first.
    juce::MessageManager::callAsync ([state, violation] {
        if (state->alive && state->onClosed)
        {
            // Cleared before the call, so no more callbacks follow. The captured state keeps the
            // running callback in existence even if it destroys the connection.
            state->alive = false;
            state->onClosed (violation);
        }
    });
}

//==============================================================================
SpawnedHelper spawnHelper (const juce::File& executable, const std::vector<std::string>& arguments, int socketType)
{
    // Returned unchanged on every failure, after closing what was opened; acquire recognises this
    // by the negative pid.
    SpawnedHelper result;

    if (! executable.existsAsFile() || ::access (executable.getFullPathName().toRawUTF8(), X_OK) != 0)
        return result;

    int sockets[2];

    // Close-on-exec keeps both ends out of other programs the host starts; the dup2 below gives
    // the helper a copy without that flag.
    if (::socketpair (AF_UNIX, socketType | SOCK_CLOEXEC, 0, sockets) != 0)
        return result;

    // The child's end must not already be on the target number, or dup2 would keep its
    // close-on-exec flag.
    int childEnd = sockets[1];

    if (childEnd == wire::helperSocketFd)
    {
        // Picks the lowest free number above the target, so the later dup2 always has two
        // different numbers.
        childEnd = ::fcntl (sockets[1], F_DUPFD_CLOEXEC, wire::helperSocketFd + 1);
        ::close (sockets[1]);

        if (childEnd < 0)
        {
            ::close (sockets[0]);
            return result;
        }
    }

    const auto path = executable.getFullPathName().toStdString();
    std::vector<std::string> argStrings { path };
    argStrings.insert (argStrings.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv;

    // argv points into these strings, so argStrings must not change or go away before the spawn.
    for (auto& a : argStrings)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // What GTK, GDK and WebKit print (warnings such as BadWindow when an editor closes quickly) is
    // the helper's business, not the host's: its stderr goes to the log named by
    // WEBLAYER_HELPER_LOG, or nowhere.
    // WEBLAYER_HELPER_LOG (an absolute path; appended to), or nowhere. A log that cannot be
    // opened never keeps the helper from starting.
    int logFd = -1;

    // Opened here and not by a file action, because a failing file action would fail the whole
    // spawn.
    if (const auto* log = std::getenv ("WEBLAYER_HELPER_LOG"); log != nullptr && log[0] == '/')
        logFd = ::open (log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    if (logFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, logFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Has to follow the stderr step, as it replaces whatever holds the target number, possibly
    // logFd, and precede the closing of higher descriptors, which include childEnd.
    posix_spawn_file_actions_adddup2 (&actions, childEnd, wire::helperSocketFd);
#if defined(__GLIBC__) && ((__GLIBC__ > 2) || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that the host left open without close-on-exec stay out of the helper.
    posix_spawn_file_actions_addclosefrom_np (&actions, wire::helperSocketFd + 1);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);

    // The host may block or catch signals; the helper starts with the defaults.
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    // Without these flags posix_spawn ignores the mask and the default set above.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The error number is the return value; errno is not used.
    const auto error = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ);

    // The host gives up its copy of the child's end whatever the outcome. While it stayed open,
    // the helper's exit would not show as a hang-up on the other end, which isAlive looks for.
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (childEnd);

    if (logFd >= 0)
        ::close (logFd);

    if (error != 0)
    {
        ::close (sockets[0]);
        return result;
    }

    result.pid = pid;
    result.socket = sockets[0];
    return result;
}

//==============================================================================
namespace
{
    /** Waits for helpers in the background. A single thread owned by a static, so that it is
        joined before this code is unloaded. */
    class Reaper
    {
    public:
        static Reaper& getInstance()
        {
            static Reaper instance;
            return instance;
        }

        void add (pid_t pid)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The grace time runs from here: a helper added at 0 ms is killed in the first
                // pass at or after 2000 ms if it has not exited.
                pending.push_back ({ pid, std::chrono::steady_clock::now() + graceTime });

                // Started with the first helper, under the lock so that two callers cannot both
                // start it.
                if (! worker.joinable())
                    worker = std::thread ([this] { run(); });
            }

            wake.notify_all();
        }

        ~Reaper()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // Changed under the lock so that the worker cannot miss it between testing its
                // condition and going to sleep. It also cancels the grace time of helpers still
                // pending.
                stopping = true;
            }

            wake.notify_all();

            if (worker.joinable())
                worker.join();
        }

    private:
        struct Entry
        {
            pid_t pid;
            std::chrono::steady_clock::time_point deadline;
        };

        static constexpr auto graceTime = std::chrono::milliseconds (2000);

        static bool reaped (pid_t pid)
        {
            int status = 0;
            const auto r = ::waitpid (pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, for example because the host
            // collected it. Counting it as done keeps a later kill from reaching a pid that may
            // belong to another process.
            return r == pid || (r < 0 && errno == ECHILD);
        }

        void run()
        {
            // Held during each pass over the list and released only while waiting.
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                const auto now = std::chrono::steady_clock::now();

                for (auto it = pending.begin(); it != pending.end();)
                {
                    // Tried before the deadline, so a helper that has already exited is collected
                    // without a signal.
                    if (reaped (it->pid))
                    {
                        it = pending.erase (it);
                    }
                    else if (stopping || now >= it->deadline)
                    {
                        ::kill (it->pid, SIGKILL);
                        ::waitpid (it->pid, nullptr, 0);
                        // SIGKILL cannot be caught or ignored, so the blocking wait above collects
                        // the exit and leaves no zombie.
                        it = pending.erase (it);
                    }
                    else
                    {
                        ++it;
                    }
                }

                // Tested after the pass, which with stopping set has collected or killed each
                // entry, so the list is empty here.
                if (stopping)
                    return;

                // An exit does not signal the condition variable, so pending helpers are polled
                // every 10 ms; with none the thread sleeps until add or the destructor wakes it.
                if (pending.empty())
                    wake.wait (lock, [this] { return stopping || ! pending.empty(); });
                else
                    wake.wait_for (lock, std::chrono::milliseconds (10));
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Entry> pending;
        bool stopping = false;
        std::thread worker;
    };
} // namespace

void reapHelper (pid_t pid)
{
    if (pid > 0)
        Reaper::getInstance().add (pid);
}

//==============================================================================
namespace
{
    // A weak pointer, so that this record does not keep the helper running: it ends when its last
    // holder lets go.
    std::weak_ptr<SharedHelper>& currentSharedHelper()
    {
        static std::weak_ptr<SharedHelper> current;
        return current;
    }
} // namespace

std::shared_ptr<SharedHelper> SharedHelper::acquire (const juce::File& executable)
{
    auto& current = currentSharedHelper();

    // A helper that has died or comes from another executable is not handed out again; its present
    // holders keep it, while new callers get a fresh one. The record has no lock, so calls must
    // not overlap.
    if (auto running = current.lock(); running != nullptr && running->executable == executable && running->isAlive())
        return running;

    // SOCK_SEQPACKET keeps message boundaries, so each request from openView arrives as one piece.
    const auto spawned = spawnHelper (executable, { "--views", "--parent-pid", std::to_string (::getpid()) }, SOCK_SEQPACKET);

    if (spawned.pid < 0)
        return nullptr;

    // From here the object owns the process and the socket, and its destructor gives up both.
    std::shared_ptr<SharedHelper> started (new SharedHelper (executable, spawned.pid, spawned.socket));
    current = started;
    return started;
}

SharedHelper::SharedHelper (const juce::File& executableIn, pid_t pidIn, int controlIn)
    : executable (executableIn),
      pid (pidIn),
      control (controlIn)
{
}

SharedHelper::~SharedHelper()
{
    // Closing the control socket ends the helper; the reaper waits for it (and kills it if it
    // takes too long).
    if (control >= 0)
        ::close (control);

    reapHelper (pid);
}

bool SharedHelper::isAlive() const
{
    if (control < 0)
        return false;

    // The zero timeout makes this a snapshot that does not block. Waiting input alone does not
    // count as death; a hang-up, an error or a failed poll does.
    pollfd p { control, POLLIN, 0 };
    return ::poll (&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// Returns the host's end of a new stream for the view, which the caller then owns, or -1. The
// other end travels to the helper together with the window's number.
int SharedHelper::openView (unsigned long parentWindow)
{
    if (control < 0)
        return -1;

    int sockets[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return -1;

    unsigned char data[wire::openViewBytes];
    wire::putU64 (data, std::uint64_t (parentWindow));
    iovec io { data, sizeof (data) };

    // Aligned because it is accessed as a cmsghdr. CMSG_SPACE includes the trailing padding and
    // CMSG_LEN below does not: on 64-bit Linux a 4-byte int gives 24 and 20.
    alignas (cmsghdr) char buffer[CMSG_SPACE (sizeof (int))] = {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = buffer;
    message.msg_controllen = sizeof (buffer);

    auto* c = CMSG_FIRSTHDR (&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN (sizeof (int));
    std::memcpy (CMSG_DATA (c), &sockets[1], sizeof (int));

    ssize_t sent;

    // MSG_NOSIGNAL turns a write to a dead helper into an error; a SIGPIPE could end the host. An
    // interrupted call is repeated.
    do
        sent = ::sendmsg (control, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);

    ::close (sockets[1]);

    // The host's copy of the passed end is closed by now: a message in transit holds its own
    // reference, and with that copy gone the host can see when the helper closes the stream.
    if (sent != ssize_t (sizeof (data)))
    {
        ::close (sockets[0]);
        return -1;
    }

    return sockets[0];
}

void SharedHelper::kill()
{
    // Sends the signal without waiting; the destructor still passes the pid to the reaper, so it
    // is not cleared here.
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

} // namespace weblayer::detail

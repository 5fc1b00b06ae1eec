// Starting, talking to and ending the web-view helper process.

#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

namespace weblayer::detail
{

/** Where the helper executable lives: beside the binary that contains this code. */
juce::File getHelperExecutable();

/** Tests point the layer at another helper (or at none). An empty File restores the default. */
void setHelperExecutableForTesting (const juce::File& file);

//==============================================================================
/** One end of the socket to a helper. Frames arrive on the message thread, in order.

    A reader thread does the blocking reads. A frame that breaks the protocol (empty, or longer
    than wire::maxFrameBytes) closes the connection. The callbacks are never called after the
    object has been destroyed, and never from inside the destructor.
*/
class HelperConnection
{
public:
    using FrameCallback = std::function<void (std::string payload)>;
    using ClosedCallback = std::function<void (bool protocolViolation)>;

    /** Takes ownership of 'fd'. Must be created and destroyed on the message thread. */
    HelperConnection (int fd, FrameCallback onFrame, ClosedCallback onClosed);
    ~HelperConnection();

    /** Sends one whole frame; safe from any thread. Returns false once the connection is closed. */
    bool send (const std::string& frame);

    bool isOpen() const noexcept { return open.load(); }

private:
    struct Shared
    {
        bool alive = true; // message thread only
        FrameCallback onFrame;
        ClosedCallback onClosed;
    };

    void run();

    int fd;
    std::shared_ptr<Shared> shared;
    std::mutex writeLock;
    std::atomic<bool> open { true };
    std::thread reader;

    JUCE_DECLARE_NON_COPYABLE (HelperConnection)
};

//==============================================================================
struct SpawnedHelper
{
    pid_t pid = -1;
    int socket = -1; // our end of the socket pair
};

/** Starts 'executable' with the other end of a new socket pair on wire::helperSocketFd.
    Uses posix_spawn (no fork of the host). Returns pid -1 on failure. */
SpawnedHelper spawnHelper (const juce::File& executable, const std::vector<std::string>& arguments,
                           int socketType = SOCK_STREAM);

//==============================================================================
/** The one helper process that all web views of this process share ("--views"): started for the
    first view, ended when the last view that uses it lets go. Message thread only.

    Each view gets a socket of its own, handed to the helper over the control socket, and speaks
    the per-view protocol on it as a helper of its own would. A helper that died is noticed at the
    next acquire, which starts a new one. */
class SharedHelper
{
public:
    /** The running helper for 'executable', started if need be; nullptr if it cannot be started. */
    static std::shared_ptr<SharedHelper> acquire (const juce::File& executable);

    /** Opens a view embedded in the X window 'parentWindow': the socket for its frames, or -1. */
    int openView (unsigned long parentWindow);

    /** Ends a helper that broke the protocol (every view it shows goes blank). */
    void kill();

    pid_t getPid() const noexcept { return pid; }

    ~SharedHelper();

private:
    SharedHelper (const juce::File& executable, pid_t pid, int control);
    bool isAlive() const;

    juce::File executable;
    pid_t pid = -1;
    int control = -1;

    JUCE_DECLARE_NON_COPYABLE (SharedHelper)
};

/** Hands a helper over to be waited for: it is given a moment to exit by itself after its socket
    closed, then killed. Never blocks the caller. */
void reapHelper (pid_t pid);

} // namespace weblayer::detail

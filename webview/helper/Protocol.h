// The wire format between the plug-in side of the web layer and its helper process.
//
// Plain C++17 with no dependency on JUCE or GTK: both sides include it.
//
// A frame is a 4-byte little-endian payload length followed by the payload. The payload starts
// with one byte naming the message type; the rest is a sequence of fields: 32- and 64-bit
// little-endian integers, and byte strings written as a 32-bit length followed by the bytes.
// A frame whose length is zero or above maxFrameBytes is a protocol violation: the reader closes
// the connection instead of trying to resynchronise.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace weblayer::wire
{

/** Largest payload accepted in either direction (resources travel as one frame). */
constexpr std::uint32_t maxFrameBytes = 64u * 1024u * 1024u;

/** Page messages longer than this are dropped by the helper before they reach the socket. */
constexpr std::uint32_t maxPageMessageBytes = 8u * 1024u * 1024u;

/** The descriptor number on which the helper finds its end of the socket pair. */
constexpr int helperSocketFd = 3;

/** Started with "--views", the helper finds a control socket (SOCK_SEQPACKET) on helperSocketFd.
    Each message on it opens one view: openViewBytes bytes (the X window to embed into, as a 64-bit
    little-endian integer) with the view's own socket attached as SCM_RIGHTS. That socket then
    carries the frames below for that view alone; "quit" on it closes the view. The helper exits
    when the control socket closes. */
constexpr std::size_t openViewBytes = 8;

inline void putU64 (unsigned char* out, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char> (v >> (8 * i));
}

inline std::uint64_t getU64 (const unsigned char* in) noexcept
{
    std::uint64_t v = 0;

    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t (in[i]) << (8 * i);

    return v;
}

enum class Type : std::uint8_t
{
    // plug-in -> helper
    configure = 1,          // u32 flags, str userAgent, str devOrigin, str corsOrigin, u32 n, n x str script
    navigate = 2,           // str url, u32 n, n x str header ("Name: value")
    evaluate = 3,           // u32 id (0: no answer wanted), str script
    resourceReply = 4,      // u32 id, u32 status (0: none, 1: found), str mime, str bytes
    navigationDecision = 5, // u32 id, u32 allow
    command = 6,            // u32 Command
    quit = 7,               // (empty)

    // helper -> plug-in
    ready = 64,              // u64 plug window id
    pageMessage = 65,        // str message text
    resourceRequest = 66,    // u32 id, str path (starts with "/")
    evaluateResult = 67,     // u32 id, u32 EvaluationStatus, str json-or-message
    navigationRequest = 68,  // u32 id, str url
    pageFinished = 69,       // str url
    loadError = 70,          // str url, str message
    newWindowRequest = 71,   // str url
    windowCloseRequest = 72, // (empty)
};

enum class Command : std::uint32_t
{
    stop = 1,
    goBack = 2,
    goForward = 3,
    reload = 4,
};

enum class EvaluationStatus : std::uint32_t
{
    ok = 0,                  // the text is the result as JSON ("" for undefined)
    javascriptException = 1, // the text is the message
    unsupportedReturnType = 2,
    unknown = 3,
};

enum ConfigureFlags : std::uint32_t
{
    nativeIntegration = 1u << 0,
};

//==============================================================================
inline void putU32 (std::string& out, std::uint32_t v)
{
    const char b[4] = { char (v & 0xff), char ((v >> 8) & 0xff), char ((v >> 16) & 0xff), char ((v >> 24) & 0xff) };
    out.append (b, 4);
}

inline std::uint32_t getU32 (const unsigned char* p)
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
}

/** Builds one frame. */
class Writer
{
public:
    explicit Writer (Type type)
    {
        buffer.resize (4);
        buffer.push_back (char (type));
    }

    Writer& u32 (std::uint32_t v)
    {
        putU32 (buffer, v);
        return *this;
    }
    Writer& u64 (std::uint64_t v)
    {
        putU32 (buffer, std::uint32_t (v));
        putU32 (buffer, std::uint32_t (v >> 32));
        return *this;
    }

    Writer& str (std::string_view s)
    {
        putU32 (buffer, std::uint32_t (s.size()));
        buffer.append (s.data(), s.size());
        return *this;
    }

    Writer& bytes (const void* data, std::size_t size)
    {
        return str (std::string_view (static_cast<const char*> (data), size));
    }

    /** The finished frame, length prefix included. */
    std::string finish()
    {
        const auto payloadSize = std::uint32_t (buffer.size() - 4);
        std::string prefix;
        putU32 (prefix, payloadSize);
        std::memcpy (buffer.data(), prefix.data(), 4);
        return std::move (buffer);
    }

private:
    std::string buffer;
};

/** Reads the fields of one payload. Any read past the end sets the failed flag and yields zeros. */
class Reader
{
public:
    explicit Reader (std::string_view payloadIn) : payload (payloadIn)
    {
        if (payload.empty())
            failed = true;
        else
            position = 1;
    }

    Type type() const noexcept { return payload.empty() ? Type (0) : Type (std::uint8_t (payload[0])); }

    std::uint32_t u32()
    {
        if (! have (4))
            return 0;

        const auto v = getU32 (reinterpret_cast<const unsigned char*> (payload.data() + position));
        position += 4;
        return v;
    }

    std::uint64_t u64()
    {
        const auto lo = u32();
        const auto hi = u32();
        return std::uint64_t (lo) | (std::uint64_t (hi) << 32);
    }

    std::string_view str()
    {
        const auto size = u32();

        if (failed || ! have (size))
            return {};

        const auto s = payload.substr (position, size);
        position += size;
        return s;
    }

    /** True when every field so far was present. */
    bool ok() const noexcept { return ! failed; }

    /** True when every field was present and nothing is left over. */
    bool complete() const noexcept { return ! failed && position == payload.size(); }

private:
    bool have (std::size_t n)
    {
        if (failed || payload.size() - position < n)
        {
            failed = true;
            return false;
        }

        return true;
    }

    std::string_view payload;
    std::size_t position = 0;
    bool failed = false;
};

//==============================================================================
/** Splits a byte stream into frames; used by the non-blocking reader of the helper. */
class FrameSplitter
{
public:
    enum class Result
    {
        needMore,
        frame,
        violation
    };

    void append (const char* data, std::size_t size) { pending.append (data, size); }

    /** On Result::frame, 'payload' holds the next payload. After a violation nothing more is read. */
    Result next (std::string& payload)
    {
        if (broken)
            return Result::violation;

        if (pending.size() < 4)
            return Result::needMore;

        const auto size = getU32 (reinterpret_cast<const unsigned char*> (pending.data()));

        if (size == 0 || size > maxFrameBytes)
        {
            broken = true;
            pending.clear();
            return Result::violation;
        }

        if (pending.size() - 4 < size)
            return Result::needMore;

        payload.assign (pending, 4, size);
        pending.erase (0, std::size_t (size) + 4);
        return Result::frame;
    }

private:
    std::string pending;
    bool broken = false;
};

//==============================================================================
/** Writes all of 'data' to a stream socket; never raises SIGPIPE. Returns false when the peer is gone. */
inline bool sendAll (int fd, std::string_view data)
{
    while (! data.empty())
    {
        const auto n = ::send (fd, data.data(), data.size(), MSG_NOSIGNAL);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data.remove_prefix (std::size_t (n));
    }

    return true;
}

/** Reads exactly 'size' bytes from a blocking descriptor. Returns false on end of stream or error. */
inline bool receiveExactly (int fd, char* dest, std::size_t size)
{
    while (size > 0)
    {
        const auto n = ::recv (fd, dest, size, 0);

        if (n == 0)
            return false;

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        dest += n;
        size -= std::size_t (n);
    }

    return true;
}

enum class ReceiveResult
{
    frame,
    closed,
    violation
};

/** Blocking read of one frame (used by the plug-in side's reader thread). */
inline ReceiveResult receiveFrame (int fd, std::string& payload)
{
    unsigned char header[4];

    if (! receiveExactly (fd, reinterpret_cast<char*> (header), 4))
        return ReceiveResult::closed;

    const auto size = getU32 (header);

    if (size == 0 || size > maxFrameBytes)
        return ReceiveResult::violation;

    payload.resize (size);

    if (! receiveExactly (fd, payload.data(), size))
        return ReceiveResult::closed;

    return ReceiveResult::frame;
}

} // namespace weblayer::wire

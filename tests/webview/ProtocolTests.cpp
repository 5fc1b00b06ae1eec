// The wire format, the navigation rule and the origin helper: pure functions, no display.

#include "TestSupport.h"

#include "../../webview/helper/NavigationPolicy.h"
#include "../../webview/helper/Protocol.h"

namespace wire = weblayer::wire;

TEST (WireFormat, FieldsRoundTripAndTruncationIsDetected)
{
    const std::string binary ("a\0b\xff", 4);
    const auto frame = wire::Writer (wire::Type::resourceReply).u32 (7).u64 (0x1122334455667788ull).str (binary).str ("").finish();

    ASSERT_EQ (wire::getU32 (reinterpret_cast<const unsigned char*> (frame.data())), frame.size() - 4);

    const std::string_view payload (frame.data() + 4, frame.size() - 4);
    wire::Reader r (payload);
    EXPECT_EQ (r.type(), wire::Type::resourceReply);
    EXPECT_EQ (r.u32(), 7u);
    EXPECT_EQ (r.u64(), 0x1122334455667788ull);
    EXPECT_EQ (r.str(), binary);
    EXPECT_EQ (r.str(), "");
    EXPECT_TRUE (r.complete());

    // Every strict prefix of the payload is incomplete, and none reads past its end.
    for (size_t cut = 1; cut < payload.size(); ++cut)
    {
        wire::Reader partial (payload.substr (0, cut));
        partial.u32();
        partial.u64();
        partial.str();
        partial.str();
        EXPECT_FALSE (partial.complete()) << "cut at " << cut;
    }

    // A string whose length field points past the end yields nothing.
    std::string lying;
    lying.push_back (char (wire::Type::pageMessage));
    wire::putU32 (lying, 1000);
    lying += "short";
    wire::Reader liar (lying);
    EXPECT_TRUE (liar.str().empty());
    EXPECT_FALSE (liar.ok());
}

TEST (WireFormat, SplitterReassemblesFramesAndStopsAtAViolation)
{
    const auto a = wire::Writer (wire::Type::pageMessage).str ("first").finish();
    const auto b = wire::Writer (wire::Type::pageMessage).str (std::string (100000, 'x')).finish();
    const auto stream = a + b;

    // Fed one byte at a time, the splitter still yields exactly the two payloads.
    wire::FrameSplitter splitter;
    std::vector<std::string> payloads;
    std::string payload;

    for (char c : stream)
    {
        splitter.append (&c, 1);

        while (splitter.next (payload) == wire::FrameSplitter::Result::frame)
            payloads.push_back (payload);
    }

    ASSERT_EQ (payloads.size(), 2u);
    EXPECT_EQ (payloads[0], a.substr (4));
    EXPECT_EQ (payloads[1], b.substr (4));

    struct Case
    {
        const char* what;
        std::uint32_t length;
    };

    for (const auto& c : { Case { "empty frame", 0 }, Case { "over the bound", wire::maxFrameBytes + 1 }, Case { "huge", 0xffffffffu } })
    {
        wire::FrameSplitter s;
        std::string header;
        wire::putU32 (header, c.length);
        s.append (header.data(), header.size());
        EXPECT_EQ (s.next (payload), wire::FrameSplitter::Result::violation) << c.what;

        // Once broken it stays broken, even if valid frames follow.
        s.append (a.data(), a.size());
        EXPECT_EQ (s.next (payload), wire::FrameSplitter::Result::violation) << c.what;
    }

    // The bound itself is allowed: the header alone asks for more.
    wire::FrameSplitter s;
    std::string header;
    wire::putU32 (header, wire::maxFrameBytes);
    s.append (header.data(), header.size());
    EXPECT_EQ (s.next (payload), wire::FrameSplitter::Result::needMore);
}

//==============================================================================
TEST (NavigationRule, OnlyTheResourceRootAndALoopbackDevServer)
{
    using weblayer::policy::isNavigationAllowed;

    struct Case
    {
        const char* url;
        const char* devOrigin;
        bool allowed;
    };

    const Case cases[] = {
        { "juce://juce.backend/", "", true },
        { "juce://juce.backend/index.html?x=1#top", "", true },
        { "juce://juce.backend", "", true },
        { "about:blank", "", true },
        { "juce://juce.backend.evil.com/", "", false },
        { "juce://juce.backend@evil.com/", "", false },
        { "juce://other/", "", false },
        { "https://example.com/", "", false },
        { "http://localhost:5173/", "", false },
        { "file:///etc/passwd", "", false },
        { "data:text/html,<b>x</b>", "", false },
        { "javascript:alert(1)", "", false },
        { "about:srcdoc", "", false },
        { "", "", false },
        { "http://localhost:5173/", "http://localhost:5173", true },
        { "http://LOCALHOST:5173/src/main.ts", "http://localhost:5173", true },
        { "http://localhost:5173", "http://localhost:5173", true },
        { "http://127.0.0.1:8080/", "http://127.0.0.1:8080", true },
        { "http://[::1]:3000/", "http://[::1]:3000", true },
        { "http://localhost:5174/", "http://localhost:5173", false },
        { "https://localhost:5173/", "http://localhost:5173", false },
        { "http://localhost:5173@evil.com/", "http://localhost:5173", false },
        { "http://localhost:5173.evil.com/", "http://localhost:5173", false },
        { "http://evil.com/", "http://evil.com", false }, // not loopback
        { "http://127.0.0.1.evil.com/", "http://127.0.0.1.evil.com", false },
        { "http://192.168.1.2:80/", "http://192.168.1.2:80", false },
        { "file:///tmp/", "file://", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNavigationAllowed (c.url, c.devOrigin), c.allowed) << c.url << " with dev origin '" << c.devOrigin << "'";
}

//==============================================================================
TEST (URLOrigin, SchemeDomainAndPortOnlyWhenNamed)
{
    struct Case
    {
        const char* address;
        const char* origin;
    };

    const Case cases[] = {
        { "http://localhost:5173", "http://localhost:5173" },
        { "http://localhost:5173/", "http://localhost:5173" },
        { "http://localhost:5173/src/a.js?x=1", "http://localhost:5173" },
        { "https://example.org/a/b", "https://example.org" },
        { "https://example.org", "https://example.org" },
        { "http://127.0.0.1:8080/index.html", "http://127.0.0.1:8080" },
        { "juce://juce.backend/", "juce://juce.backend" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (weblayer::getOrigin (juce::URL (c.address)), juce::String (c.origin)) << c.address;
        EXPECT_EQ (weblayer::URL (c.address).getOrigin(), juce::String (c.origin)) << c.address;
    }
}

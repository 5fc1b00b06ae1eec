// Which addresses the embedded page may navigate to. Plain C++17, shared by the helper and tests.
//
// Allowed: the resource root "juce://juce.backend/" and anything below it, "about:blank" (used to
// unload the page while the view is hidden), and, only when the plug-in passes one (development
// builds), a development-server origin that is plain http(s) on the loopback interface. Everything
// else is refused, so the page can never leave its own content.

#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace weblayer::policy
{

constexpr std::string_view resourceRoot = "juce://juce.backend/";

inline std::string toLower (std::string_view s)
{
    std::string r (s);
    std::transform (r.begin(), r.end(), r.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
    return r;
}

/** "scheme://authority" of an absolute URL, lower-cased, or empty when it has none. */
inline std::string originOf (std::string_view url)
{
    const auto schemeEnd = url.find ("://");

    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return {};

    const auto authorityStart = schemeEnd + 3;
    auto authorityEnd = url.find_first_of ("/?#", authorityStart);

    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();

    if (authorityEnd == authorityStart)
        return {};

    return toLower (url.substr (0, authorityEnd));
}

/** True for "http(s)://localhost[:port]", "http(s)://127.x.y.z[:port]" and "http(s)://[::1][:port]". */
inline bool isLoopbackHttpOrigin (std::string_view origin)
{
    const auto o = toLower (origin);
    std::string_view rest;

    if (o.rfind ("http://", 0) == 0)
        rest = std::string_view (o).substr (7);
    else if (o.rfind ("https://", 0) == 0)
        rest = std::string_view (o).substr (8);
    else
        return false;

    if (rest.find_first_of ("/?#@") != std::string_view::npos)
        return false;

    std::string_view host = rest;
    std::string_view port;

    if (! rest.empty() && rest.front() == '[')
    {
        const auto close = rest.find (']');

        if (close == std::string_view::npos)
            return false;

        host = rest.substr (0, close + 1);
        port = rest.substr (close + 1);
    }
    else if (const auto colon = rest.find (':'); colon != std::string_view::npos)
    {
        host = rest.substr (0, colon);
        port = rest.substr (colon);
    }

    if (! port.empty())
    {
        if (port.front() != ':' || port.size() < 2 || port.size() > 6)
            return false;

        if (! std::all_of (port.begin() + 1, port.end(), [] (unsigned char c) { return std::isdigit (c) != 0; }))
            return false;
    }

    if (host == "localhost" || host == "[::1]")
        return true;

    // 127.0.0.0/8 written as a dotted quad
    if (host.rfind ("127.", 0) != 0)
        return false;

    int parts = 0;
    std::size_t start = 0;

    while (start <= host.size())
    {
        const auto dot = std::min (host.find ('.', start), host.size());
        const auto part = host.substr (start, dot - start);

        if (part.empty() || part.size() > 3
            || ! std::all_of (part.begin(), part.end(), [] (unsigned char c) { return std::isdigit (c) != 0; })
            || std::stoi (std::string (part)) > 255)
            return false;

        ++parts;
        start = dot + 1;
    }

    return parts == 4;
}

/** The one navigation rule of the embedded view. */
inline bool isNavigationAllowed (std::string_view url, std::string_view devOrigin)
{
    if (url == "about:blank")
        return true;

    if (url.rfind (resourceRoot, 0) == 0 || url == resourceRoot.substr (0, resourceRoot.size() - 1))
        return true;

    if (devOrigin.empty() || ! isLoopbackHttpOrigin (devOrigin))
        return false;

    const auto origin = originOf (url);
    return ! origin.empty() && origin == toLower (devOrigin);
}

} // namespace weblayer::policy

// The desktop's scale for the Standalone's window, read the way GTK desktops set it.

#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace virelune::standalone
{

/** The Xft.dpi value in the text of the X resource database (as XResourceManagerString gives
    it: "name:\tvalue" lines), or 0 when it has none or it is not a number. */
inline double xftDpiIn (const char* resources)
{
    if (resources == nullptr)
        return 0.0;

    std::string_view text (resources);

    while (! text.empty())
    {
        const auto end = text.find ('\n');
        auto line = text.substr (0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr (end + 1);

        constexpr std::string_view key = "Xft.dpi:";

        if (line.substr (0, key.size()) != key)
            continue;

        line.remove_prefix (key.size());
        const std::string value (line);
        char* after = nullptr;
        const auto dpi = std::strtod (value.c_str(), &after);

        while (after != nullptr && (*after == ' ' || *after == '\t' || *after == '\r'))
            ++after;

        return after != value.c_str() && after != nullptr && *after == 0 && std::isfinite (dpi) && dpi > 0.0 ? dpi : 0.0;
    }

    return 0.0;
}

/** The scale of the desktop: GDK_SCALE (a whole factor for everything GTK draws) when it is set,
    else Xft.dpi against 96 dpi; rounded to a quarter, and held to 1..4 (a desktop asks for larger
    windows, never for smaller ones). */
inline double desktopScale (const char* gdkScale, double xftDpi)
{
    double scale = 1.0;

    if (gdkScale != nullptr && *gdkScale != 0)
    {
        char* end = nullptr;
        const auto whole = std::strtol (gdkScale, &end, 10);

        if (end != gdkScale && *end == 0 && whole >= 1)
            return whole > 4 ? 4.0 : static_cast<double> (whole);
    }

    if (xftDpi > 0.0 && std::isfinite (xftDpi))
        scale = xftDpi / 96.0;

    scale = std::round (scale * 4.0) / 4.0;
    return scale < 1.0 ? 1.0 : (scale > 4.0 ? 4.0 : scale);
}

} // namespace virelune::standalone

/*
 * Rebuilds an address from scheme, domain and port alone, dropping path and query.
 */
#include "WebLayerURL.h"

namespace weblayer
{

juce::String getOrigin (const juce::URL& url)
{
    // getPort gives 0 when the address names no port.
    const auto port = url.getPort();
    return url.getScheme() + "://" + url.getDomain() + (port != 0 ? ":" + juce::String (port) : juce::String());
}

} // namespace weblayer

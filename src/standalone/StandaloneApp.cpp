// The Standalone app: JUCE's plug-in window and audio settings (as in JUCE's own standalone app),
// with a command line (--help, --version) that needs no display, and a start without an X display
// that says so and ends, instead of crashing in the window's constructor.
//
// Built into the Standalone target only, with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1, which makes
// JUCE's standalone wrapper take its application from juce_CreateApplication() below.

// What JUCE's own standalone app includes before its window.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "DesktopScale.h"

#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
const char* const commandName = "virelune";

juce::String usage()
{
    return juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString + " by " + JucePlugin_Manufacturer + "\n"
        + "\n"
        + "Usage: " + commandName + " [--help | --version]\n"
        + "\n"
        + "Starts the plug-in as an application with a window of its own; the audio and MIDI\n"
        + "devices are chosen in its Options menu. It needs an X display (X11 or XWayland).\n"
        + "\n"
        + "  -h, --help     print this text and exit\n"
        + "  --version      print the version and exit\n";
}

#if JUCE_LINUX || JUCE_BSD
/** Whether the X display that JUCE will open ($DISPLAY, or :0.0 when that is unset, as JUCE does)
    can be opened. Xlib is loaded at run time, as JUCE loads it. */
bool canOpenDisplay (const juce::String& name)
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
    bool opened = false;

    if (openDisplay != nullptr && closeDisplay != nullptr)
    {
        if (auto* display = openDisplay (name.toRawUTF8()))
        {
            closeDisplay (display);
            opened = true;
        }
    }

    // Xlib stays loaded: JUCE loads the same library for its windows.
    return opened;
}

/** The X resource Xft.dpi of the display, or 0 when it is not set. */
double xftDpiOf (const juce::String& name)
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return 0.0;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using ResourceString = char* (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
    const auto resourceString = reinterpret_cast<ResourceString> (::dlsym (x11, "XResourceManagerString"));
    double dpi = 0.0;

    if (openDisplay != nullptr && closeDisplay != nullptr && resourceString != nullptr)
    {
        if (auto* display = openDisplay (name.toRawUTF8()))
        {
            dpi = virelune::standalone::xftDpiIn (resourceString (display));
            closeDisplay (display);
        }
    }

    return dpi;
}
#endif

//==============================================================================
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        for (const auto& argument : getCommandLineParameterArray())
        {
            if (argument == "--help" || argument == "-h")
                return finish (0, usage(), std::cout);

            if (argument == "--version")
                return finish (0, juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString + "\n", std::cout);

            return finish (2, juce::String (commandName) + ": unknown argument \"" + argument + "\" (try --help)\n", std::cerr);
        }

#if JUCE_LINUX || JUCE_BSD
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

        if (! canOpenDisplay (display.isNotEmpty() ? display : ":0.0"))
            return finish (1, juce::String (commandName) + ": cannot open the X display " + (display.isNotEmpty() ? "\"" + display + "\"" : juce::String ("(DISPLAY is not set)")) + ": the app needs one (X11 or XWayland)\n",
                           std::cerr);

        // JUCE scales its windows by the desktop's scale only where GNOME's own settings daemon
        // says it (or Ubuntu's dconf key); a desktop that sets GDK_SCALE or Xft.dpi, as most do
        // without GNOME, would get a window of half the size on a HiDPI screen.
        const auto scale = virelune::standalone::desktopScale (std::getenv ("GDK_SCALE"), xftDpiOf (display.isNotEmpty() ? display : ":0.0"));

        if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
            scale > 1.0 && main != nullptr && main->scale <= 1.0)
            juce::Desktop::getInstance().setGlobalScaleFactor (static_cast<float> (scale));
#endif

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                     appProperties.getUserSettings(),
                                                                     false);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    /** Ends before any window exists: JUCE then leaves initialiseApp and returns 'code' from main. */
    void finish (int code, const juce::String& text, std::ostream& stream)
    {
        stream << text.toStdString() << std::flush;
        setApplicationReturnValue (code);
        quit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }

// The editor of the built VST3 opened, resized and closed quickly, over and over, while another
// thread plays audio through the plug-in: what a user does who clicks plug-in windows open and
// shut in a host. Each cycle leaves work queued on the plug-in's message thread (X events of the
// embedded page, resizes) that must find the editor gone without touching it.
//
// Several instances take turns, as in a session with a few plug-ins: each editor's web view
// takes a few hundred milliseconds to start, and the others' editors come and go meanwhile.
// VIRELUNE_EDITOR_CYCLES sets the number of cycles (all instances together; the suite runs a few
// hundred, a soak thousands, started through tests/editor/run-editor-test.sh),
// VIRELUNE_EDITOR_INSTANCES the number of instances (1 cycles one editor alone) and
// VIRELUNE_EDITOR_CYCLE_SEED the seed of the timings.
#include "AudioChecks.h"
#include "HostedEditorSupport.h"
#include "HostedPlugin.h"
#include "PlayingThread.h"
#include "ProcessSupport.h"

#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace editortest;

namespace
{
int environmentNumber (const char* name, int fallback)
{
    const auto text = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getIntValue() : fallback;
}

//==============================================================================
/** The number of cycles finished, said on stderr if the process dies of a crash, so that a run
    that crashes tells how far it came. */
std::atomic<int> cyclesDone { 0 };

extern "C" void sayCyclesAndDie (int signalNumber)
{
    char text[80] = "\n*** crashed after this many editor cycles: ";
    auto length = std::strlen (text);
    char digits[16];
    int count = 0;

    for (auto n = cyclesDone.load(); count == 0 || n > 0; n /= 10)
        digits[count++] = static_cast<char> ('0' + n % 10);

    while (count > 0 && length < sizeof (text) - 2)
        text[length++] = digits[--count];

    text[length++] = '\n';
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, length);

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

struct CrashReport
{
    CrashReport()
    {
        for (auto s : { SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE })
            previous.push_back ({ s, std::signal (s, sayCyclesAndDie) });
    }

    ~CrashReport()
    {
        for (auto& p : previous)
            std::signal (p.first, p.second);
    }

    std::vector<std::pair<int, void (*) (int)>> previous;
};

//==============================================================================
/** How many windows deep the tree under `window` goes. Under the host's editor window lie the
    host's embedding window, the plug-in's window, the plug-in's embedding window and the page's
    window (the web-view helper's plug): four levels once the page's window is in place. */
int windowDepth (Display* display, ::Window window, int limit = 12)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (limit == 0 || XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    int deepest = 0;

    for (unsigned int i = 0; i < count; ++i)
        deepest = juce::jmax (deepest, 1 + windowDepth (display, children[i], limit - 1));

    if (children != nullptr)
        XFree (children);

    return deepest;
}

//==============================================================================
/** One instance's editor going through its cycles: opened, left to start (in most cycles until
    the page's window is embedded, in the others for a moment only), resized a few times and
    closed, at random moments. */
struct EditorCycler
{
    juce::AudioPluginInstance* plugin = nullptr;
    int index = 0;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::uint32 nextStep = 0;
    bool waitsForPage = false;
    int embedded = 0, resizes = 0, timeouts = 0;

    static juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

    /** Sizes the host may give the window (the editor keeps 3:2 between its limits); the last
        two are refused by the editor's constraints and come back as the nearest size it takes. */
    static constexpr int sizes[][2] = { { 600, 400 }, { 900, 600 }, { 750, 500 }, { 450, 300 }, { 1200, 800 }, { 640, 360 }, { 100, 100 } };

    /** Moves this editor on when its moment has come; returns true when a cycle ended. */
    bool step (Display* display, juce::Random& random)
    {
        if (now() < nextStep && ! (editor != nullptr && waitsForPage))
            return false;

        if (editor == nullptr)
        {
            editor.reset (plugin->createEditorIfNeeded());

            if (editor == nullptr)
            {
                ADD_FAILURE() << "instance " << index << " gave no editor";
                nextStep = now() + 1000;
                return false;
            }

            editor->setTopLeftPosition (index * 300 + random.nextInt (100), random.nextInt (300));
            editor->setVisible (true);
            editor->addToDesktop (0);
            waitsForPage = random.nextInt (4) != 0;
            nextStep = now() + static_cast<juce::uint32> (waitsForPage ? 10000 : random.nextInt (150));
            return false;
        }

        if (waitsForPage)
        {
            const auto window = reinterpret_cast<::Window> (editor->getPeer()->getNativeHandle());
            const auto pageIsIn = windowDepth (display, window) >= 4;

            if (! pageIsIn && now() < nextStep)
                return false;

            ++(pageIsIn ? embedded : timeouts);
            waitsForPage = false;
            nextStep = now() + static_cast<juce::uint32> (random.nextInt (40));
            return false;
        }

        // Resizes, some of them with the message loop run between them, and then the window goes.
        for (int r = random.nextInt (4); r > 0; --r, ++resizes)
        {
            const auto* size = sizes[random.nextInt (juce::numElementsInArray (sizes))];
            editor->setSize (size[0], size[1]);

            if (random.nextBool())
                pumpFor (random.nextInt (15));
        }

        editor.reset();
        nextStep = now() + static_cast<juce::uint32> (random.nextInt (20));
        return true;
    }
};
} // namespace

TEST (HostedEditorCycles, OpeningResizingAndClosingEditorsQuicklyWithAudioRunningNeverCrashes)
{
    EDITOR_TEST_REQUIRE_DISPLAY();

    if (const auto why = hostededitor::whyNoTestFolder(); ! why.empty())
        GTEST_SKIP() << why;

    // The page is installed, so that each editor embeds the web view's window as users see it.
    if (const auto why = hostededitor::installPage(); ! why.empty())
        GTEST_SKIP() << why;

    const auto cycles = environmentNumber ("VIRELUNE_EDITOR_CYCLES", 150);
    const auto instances = juce::jlimit (1, 8, environmentNumber ("VIRELUNE_EDITOR_INSTANCES", 3));
    const auto seed = environmentNumber ("VIRELUNE_EDITOR_CYCLE_SEED", 20);
    SCOPED_TRACE ("seed " + std::to_string (seed) + ", " + std::to_string (cycles) + " cycles, "
                  + std::to_string (instances) + " instances");

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<juce::AudioPluginInstance*> playing;

    for (int i = 0; i < instances; ++i)
    {
        auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, 48000.0, 256);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        loaded.instance->prepareToPlay (48000.0, 256);

        for (const auto* id : { "Enabled1", "Enabled3", "Enabled5" })
        {
            auto* enabled = hosting::findParameter (*loaded.instance, id);
            ASSERT_NE (enabled, nullptr) << id;
            enabled->setValueNotifyingHost (1.0f);
        }

        playing.push_back (loaded.instance.get());
        plugins.push_back (std::move (loaded.instance));
    }

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    std::vector<EditorCycler> cyclers (static_cast<size_t> (instances));

    for (int i = 0; i < instances; ++i)
    {
        cyclers[static_cast<size_t> (i)].plugin = playing[static_cast<size_t> (i)];
        cyclers[static_cast<size_t> (i)].index = i;
    }

    juce::Random random (seed);
    const CrashReport crashReport;
    // The host's audio: a quiet noise now and then excites the strings, as the input of a track would.
    testing_audio::PlayingThread audio (playing, 256, std::chrono::milliseconds (3),
                                        [noise = juce::Random (7)] (juce::AudioBuffer<float>& buffer, int round) mutable {
                                            const bool excite = round % 40 == 0;

                                            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                                                for (int i = 0; i < buffer.getNumSamples(); ++i)
                                                    buffer.setSample (ch, i, excite ? 0.2f * (noise.nextFloat() - 0.5f) : 0.0f);
                                        });

    while (cyclesDone < cycles)
    {
        for (auto& cycler : cyclers)
            if (cycler.step (display, random))
                ++cyclesDone;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    for (auto& cycler : cyclers)
        cycler.editor.reset();

    pumpFor (500);
    audio.stop();

    // The cycles got what they were meant to: the page's window embedded in most of them,
    // resizes, and audio that went on playing all the while.
    int embedded = 0, resizes = 0, timeouts = 0;

    for (const auto& cycler : cyclers)
    {
        embedded += cycler.embedded;
        resizes += cycler.resizes;
        timeouts += cycler.timeouts;
    }

    EXPECT_GE (embedded, cycles / 2) << timeouts << " editors showed no page within 10 s";
    EXPECT_GT (resizes, cycles / 2);
    EXPECT_GT (audio.rounds(), cycles);
    EXPECT_EQ (audio.nonFiniteBlocks(), 0);
    EXPECT_GT (audio.loudest(), 0.0f) << "the strings sounded";

    // Nothing is left of the editors: every web-view helper has ended, and each instance still
    // opens an editor and plays.
    EXPECT_TRUE (waitForNoDescendants (20000)) << describe (listDescendants());

    for (auto& plugin : plugins)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (0);
        pumpFor (100);
        editor.reset();
        pumpFor (50);

        const auto peak = testing_audio::impulseResponsePeak (*plugin);
        EXPECT_TRUE (std::isfinite (peak) && peak > 0.0f) << peak;
        plugin->releaseResources();
    }

    XCloseDisplay (display);
}

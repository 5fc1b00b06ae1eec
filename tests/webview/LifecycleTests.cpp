// Opening and closing many views, a helper that dies, a helper that is missing, and the cost of
// a view (start-up time, memory).

#include "TestSupport.h"

#include "../../webview/detail/HelperProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

extern char** environ;

using namespace testsupport;

namespace
{

/** A view with one slider relay and attachment, a function and the fixture page. */
struct View
{
    // The event and function callbacks capture this, so a View has to stay at one address. The
    // page is loaded last, once the attachment and the window are in place.
    explicit View (TestProcessor& processor)
    {
        provider.resources = loadFixturePage();
        // Taken after the fixture files are loaded, so that reading them does not count towards
        // the start-up time.
        constructedAt = juce::Time::getMillisecondCounterHiRes();
        browser = std::make_unique<web::WebBrowserComponent> (web::WebBrowserComponent::Options {}
                                                                  .withNativeIntegrationEnabled()
                                                                  .withOptionsFrom (relay)
                                                                  .withNativeFunction ("keep", [this] (const juce::Array<juce::var>&, auto complete) { kept = std::move (complete); })
                                                                  .withEventListener ("fixtureFirstScript", [this] (const juce::var&) { if (firstScriptAt == 0) firstScriptAt = juce::Time::getMillisecondCounterHiRes(); })
                                                                  .withEventListener ("fixtureReady", [this] (const juce::var&) { ++ready; })
                                                                  .withResourceProvider (provider.get()));
        attachment = std::make_unique<web::WebSliderParameterAttachment> (*processor.gain, relay, nullptr);
        window.setContent (browser.get());
        browser->goToURL (web::WebBrowserComponent::getResourceProviderRoot());
    }

    // The attachment goes first because it uses the relay, and the window lets go of the browser
    // before the browser is deleted. The relay and the provider, which the browser was built with,
    // are destroyed only after this body has run.
    ~View()
    {
        attachment.reset();
        window.setContent (nullptr);
        browser.reset();
    }

    web::WebSliderRelay relay { "gain" };
    MapProvider provider;
    std::unique_ptr<web::WebBrowserComponent> browser;
    std::unique_ptr<web::WebSliderParameterAttachment> attachment;
    TestWindow window;
    // Holds the completion of the latest "keep" call. A test that waits for another call must set
    // it to nullptr first.
    web::WebBrowserComponent::NativeFunctionCompletion kept;
    // Zero in firstScriptAt means that no script has reported yet; later reports do not overwrite
    // the first time.
    double constructedAt = 0, firstScriptAt = 0;
    int ready = 0;
};

// Counts every descendant, the web engine's processes as well as the helper. Children that have
// ended are reaped before each listing, as they could otherwise still appear in it.
bool noProcessesLeft (int timeoutMs)
{
    return pumpUntil ([] { reapOrphans(); return listDescendants().empty(); }, timeoutMs);
}

using processtree::describe;

} // namespace

//==============================================================================
TEST (Lifecycle, FiftyOpenCloseCyclesLeaveNoProcessBehind)
{
    REQUIRE_DISPLAY();
    // Anything left over from an earlier test would make the same check at the end fail for the
    // wrong reason.
    ASSERT_TRUE (noProcessesLeft (10000)) << describe (listDescendants());

    TestProcessor processor;
    std::vector<double> startTimes;
    std::map<std::string, long> rss;

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        // The view is destroyed at the end of each round. Nothing is pumped between the parameter
        // change below and that point, so the change can still be on its way.
        View view (processor);
        ASSERT_TRUE (pumpUntil ([&] { return view.ready > 0; }, 15000)) << "cycle " << cycle;
        startTimes.push_back (view.firstScriptAt - view.constructedAt);

        // Memory is sampled once, in the sixth round, after half a second to settle. Processes
        // with the same name are added together.
        if (cycle == 5)
        {
            pumpFor (500);

            for (const auto& p : listDescendants())
                rss[p.name] += p.rssKiB;
        }

        // Every other view also gets a parameter change in flight as it closes.
        if (cycle % 2 == 1)
            processor.gain->setValueNotifyingHost (float (cycle % 10) / 10.0f);
    }

    EXPECT_TRUE (noProcessesLeft (15000)) << "left behind: " << describe (listDescendants());

    // Ten values have no single middle one, so the fifth and sixth are averaged: 300 and 320 ms
    // give 310. The figures are only printed and recorded; no limit is checked, so a slow machine
    // does not fail the test.
    std::vector<double> firstTen (startTimes.begin(), startTimes.begin() + 10);
    std::sort (firstTen.begin(), firstTen.end());
    const auto median = (firstTen[4] + firstTen[5]) / 2.0;

    std::cout << "[ MEASURED ] construction to first page script, median of 10: " << median << " ms"
              << " (min " << firstTen.front() << ", max " << firstTen.back() << ")\n";

    // The division drops the fraction: 153599 KiB is printed as 149 MiB.
    for (const auto& r : rss)
        std::cout << "[ MEASURED ] RSS of " << r.first << ": " << r.second / 1024 << " MiB\n";

    RecordProperty ("firstScriptMedianMs", juce::String (median, 1).toStdString());
}

TEST (Lifecycle, KilledHelperLeavesTheViewAndTheParametersWorking)
{
    REQUIRE_DISPLAY();
    TestProcessor processor;

    {
        View view (processor);
        ASSERT_TRUE (pumpUntil ([&] { return view.ready > 0; }));

        const auto helpers = runningHelpers();
        ASSERT_EQ (helpers.size(), 1u);
        ::kill (helpers[0], SIGKILL);
        ASSERT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }));

        // The web engine's own processes end with their helper.
        EXPECT_TRUE (noProcessesLeft (10000)) << describe (listDescendants());

        // Scripts now fail cleanly, and events have nowhere to go (no SIGPIPE, no crash).
        const auto error = evaluateForError (*view.browser, "1 + 1");
        ASSERT_TRUE (error.has_value());
        EXPECT_EQ (error->type, web::WebBrowserComponent::EvaluationResult::Error::Type::unknown);

        // This thread is blocked in join() while the other changes the parameter, so a change that
        // waited for the message thread would hang here.
        std::thread ([&] {
            for (int i = 0; i < 20; ++i)
                processor.gain->setValueNotifyingHost (float (i) / 20.0f);
        }).join();

        for (int i = 0; i < 20; ++i)
        {
            view.relay.setValue (float (i));
            view.browser->emitEventIfBrowserIsVisible ("anything", i);
            view.browser->goToURL (web::WebBrowserComponent::getResourceProviderRoot());
        }

        pumpFor (200);
        // The last value from the thread was 19/20, or 0.95. Finding it unchanged also shows that
        // the relay values 0 to 19 set afterwards did not reach the parameter.
        EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (processor.gain)->getValue(), 19.0f / 20.0f, 1e-4f);
    }

    // A new view works as before.
    View again (processor);
    EXPECT_TRUE (pumpUntil ([&] { return again.ready > 0; }));
}

TEST (Lifecycle, MissingHelperGivesABlankHarmlessView)
{
    REQUIRE_DISPLAY();
    TestProcessor processor;
    // Has to be set before the view is built. Until the reset below only EXPECTs are used, because
    // a failing ASSERT would return and leave the missing path in force for later tests.
    weblayer::detail::setHelperExecutableForTesting (juce::File ("/nonexistent/helper"));

    {
        View view (processor);
        const auto error = evaluateForError (*view.browser, "1 + 1");
        EXPECT_TRUE (error.has_value());

        processor.gain->setValueNotifyingHost (0.75f);
        view.relay.setValue (3.0f);
        pumpFor (200);
        EXPECT_EQ (view.ready, 0);
        EXPECT_TRUE (runningHelpers().empty());
    }

    weblayer::detail::setHelperExecutableForTesting ({});
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (processor.gain)->getValue(), 0.75f, 1e-4f);
}

TEST (Lifecycle, CompletionCalledAfterTheViewIsGoneIsHarmless)
{
    REQUIRE_DISPLAY();
    TestProcessor processor;
    web::WebBrowserComponent::NativeFunctionCompletion fromMessageThread, fromOtherThread;

    {
        View view (processor);
        ASSERT_TRUE (pumpUntil ([&] { return view.ready > 0; }));
        // Ending the script with true gives evaluate() a plain result, whatever fixture.call
        // returns.
        evaluate (*view.browser, "fixture.call ('a', 'keep'); true");
        ASSERT_TRUE (pumpUntil ([&] { return view.kept != nullptr; }));
        fromMessageThread = view.kept;
        // Without this the wait below would succeed at once with the first completion, and the
        // second call would never be tested.
        view.kept = nullptr;
        evaluate (*view.browser, "fixture.call ('b', 'keep'); true");
        ASSERT_TRUE (pumpUntil ([&] { return view.kept != nullptr; }));
        fromOtherThread = view.kept;
    }

    fromMessageThread ("late");
    // Here too the message thread waits in join(), so the completion must return without needing
    // it. The pumping afterwards runs whatever either call may have posted; getting through it
    // without a crash is the whole check.
    std::thread ([&] { fromOtherThread ("later"); }).join();
    pumpFor (200);
    SUCCEED();
}

//==============================================================================
// The body of the test below, run in a child process with no display at all (disabled on its own).
TEST (NoDisplayChild, DISABLED_ViewIsBlankAndHarmless)
{
    // The parent test sets this variable. It keeps the body from running when somebody enables
    // disabled tests in an ordinary run.
    if (std::getenv ("WEBLAYER_TEST_NO_XVFB") == nullptr)
        GTEST_SKIP() << "runs only inside NoDisplay.ViewWithoutADisplayIsBlankAndHarmless";

    TestProcessor processor;
    web::WebSliderRelay relay { "gain" };
    auto browser = std::make_unique<web::WebBrowserComponent> (web::WebBrowserComponent::Options {}
                                                                   .withNativeIntegrationEnabled()
                                                                   .withOptionsFrom (relay));
    // Declared last and so destroyed first, followed by the browser and then the relay, the same
    // order that ~View keeps.
    web::WebSliderParameterAttachment attachment (*processor.gain, relay, nullptr);
    browser->setSize (300, 200);
    browser->goToURL (web::WebBrowserComponent::getResourceProviderRoot());

    EXPECT_TRUE (evaluateForError (*browser, "1").has_value());
    processor.gain->setValueNotifyingHost (0.5f);
    pumpFor (100);
    EXPECT_TRUE (runningHelpers().empty());
}

TEST (NoDisplay, ViewWithoutADisplayIsBlankAndHarmless)
{
    std::vector<std::string> env;

    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            env.emplace_back (*e);

    // An address where no X server answers. (With DISPLAY unset JUCE would try ":0.0", which may
    // well be the Xvfb of a test running beside this one.)
    env.emplace_back ("DISPLAY=:65000");
    env.emplace_back ("WEBLAYER_TEST_NO_XVFB=1");

    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the child has been started.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    // Both options are needed: the filter selects the child test, but its DISABLED_ prefix would
    // still keep it from running. They are std::strings because argv takes pointers to writable
    // characters.
    std::string filter = "--gtest_filter=NoDisplayChild.*", disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { self.data(), filter.data(), disabled.data(), nullptr };

    pid_t child = -1;
    ASSERT_EQ (posix_spawn (&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    // Separates a crash from failed expectations: a signal makes WIFEXITED false, while a failed
    // test ends normally with a non-zero status.
    EXPECT_TRUE (WIFEXITED (status)) << "the child died of signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

TEST (Lifecycle, ViewsShareOneHelperAndEachEndsOnItsOwn)
{
    REQUIRE_DISPLAY();
    ASSERT_TRUE (noProcessesLeft (10000)) << describe (listDescendants());
    TestProcessor processor;

    // On the heap so that it can be closed in the middle of the test, after the two others.
    auto first = std::make_unique<View> (processor);
    ASSERT_TRUE (pumpUntil ([&] { return first->ready > 0; }, 15000));
    const auto helpers = runningHelpers();
    ASSERT_EQ (helpers.size(), 1u);

    {
        View second (processor);
        View third (processor);
        ASSERT_TRUE (pumpUntil ([&] { return second.ready > 0 && third.ready > 0; }, 15000));
        // Comparing the process ids, not just their number, also rules out that the helper was
        // replaced by a new one.
        EXPECT_EQ (runningHelpers(), helpers) << "every view of a process uses the one helper";

        // Each view has a page of its own: what one page holds, the others do not see.
        evaluate (*second.browser, "window.mine = 'second'; true");
        EXPECT_EQ (evaluate (*second.browser, "window.mine").toString(), "second");
        EXPECT_TRUE (evaluate (*third.browser, "typeof window.mine").toString() == "undefined");
        EXPECT_TRUE (evaluate (*first->browser, "typeof window.mine").toString() == "undefined");

        // A parameter change reaches every page.
        processor.gain->setValueNotifyingHost (0.25f);
        // The page reports the value in the parameter's own range, not from 0 to 1. With a linear
        // range of 0 to 10, for example, 0.25 would become 2.5.
        const auto expected = processor.gain->convertFrom0to1 (0.25f);
        // The change reaches the pages some time after the call, so both are asked again until
        // they agree or the time is up.
        EXPECT_TRUE (pumpUntil ([&] {
            return std::abs (static_cast<double> (evaluate (*second.browser, "fixture.Juce.getSliderState ('gain').getScaledValue()")) - expected) < 1e-3
                && std::abs (static_cast<double> (evaluate (*third.browser, "fixture.Juce.getSliderState ('gain').getScaledValue()")) - expected) < 1e-3;
        }));
    }

    // The first view outlives the two others and still answers; the helper stays for it.
    pumpFor (300);
    // The pause before this gives a helper that wrongly shuts down with the second and third view
    // time to do so.
    EXPECT_EQ (evaluate (*first->browser, "40 + 2").toString(), "42");
    EXPECT_EQ (runningHelpers(), helpers);

    // The last view takes the helper (and the web engine's processes) with it.
    first.reset();
    EXPECT_TRUE (noProcessesLeft (15000)) << "left behind: " << describe (listDescendants());

    // A view opened afterwards starts a helper of its own.
    View again (processor);
    EXPECT_TRUE (pumpUntil ([&] { return again.ready > 0; }, 15000));
    EXPECT_EQ (runningHelpers().size(), 1u);
}

// Editors of several plug-in instances in one host process: one web-view helper serves them all.

#include "EditorTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>

using namespace editortest;

namespace
{
namespace id = virelune::params::id;

int helpersRunning()
{
    int count = 0;

    // /proc's process names are cut to 15 characters.
    for (const auto& p : listDescendants())
        if (p.name.rfind ("virelune-webvie", 0) == 0)
            ++count;

    return count;
}

/** WebKit's web processes among the descendants (one per page shown, and any made ahead). */
int webProcessesRunning()
{
    int count = 0;

    for (const auto& p : listDescendants())
        if (p.name.rfind ("WebKitWebProces", 0) == 0)
            ++count;

    return count;
}

/** Proportional set size of every descendant process (what each really costs when pages are
    shared between them), in KiB. */
long pssKiBOf (pid_t pid)
{
    long total = 0;
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    std::string line;

    while (std::getline (rollup, line))
        if (line.rfind ("Pss:", 0) == 0)
            total += std::strtol (line.c_str() + 4, nullptr, 10);

    return total;
}

long totalPssKiB()
{
    long total = 0;

    for (const auto& p : listDescendants())
        total += pssKiBOf (p.pid);

    return total;
}

/** Time from opening an editor to its page drawn (two animation frames after the page is up). */
double openAndDraw (std::unique_ptr<OpenEditor>& slot, OrlindelAudioProcessor& p, juce::Point<int> at)
{
    const auto opened = juce::Time::getMillisecondCounterHiRes();
    slot = std::make_unique<OpenEditor> (p, at);

    if (! slot->waitForScript ("typeof window.virelune === 'object' && document.querySelector ('[data-live=\"1\"]') !== null", 20000))
        return -1.0;

    slot->evaluate ("window.__drawn = false; requestAnimationFrame (() => requestAnimationFrame (() => { window.__drawn = true; })); true");

    if (! slot->waitForScript ("window.__drawn"))
        return -1.0;

    return juce::Time::getMillisecondCounterHiRes() - opened;
}
} // namespace

TEST (SharedHelper, TwoInstancesEditorsShowTheirOwnValuesThroughOneHelper)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
    ASSERT_TRUE (waitForNoDescendants()) << describe (listDescendants());

    OrlindelAudioProcessor a, b;
    setPlainValue (a, id::feedback, 0.25f);
    setPlainValue (b, id::feedback, 0.75f);

    auto first = std::make_unique<OpenEditor> (a, juce::Point<int> { 0, 0 });
    auto second = std::make_unique<OpenEditor> (b, juce::Point<int> { 620, 0 });
    ASSERT_TRUE (first->waitForPage());
    ASSERT_TRUE (second->waitForPage());
    EXPECT_EQ (helpersRunning(), 1) << describe (listDescendants());

    EXPECT_TRUE (samePageValue (a, id::feedback, first->evaluate ("window.virelune.get ('Feedback')"), 0.25f));
    EXPECT_TRUE (samePageValue (b, id::feedback, second->evaluate ("window.virelune.get ('Feedback')"), 0.75f));

    // A change in one instance shows in its own page only.
    setPlainValue (b, id::feedback, 0.5f);
    EXPECT_TRUE (pumpUntil ([&] { return samePageValue (b, id::feedback, second->evaluate ("window.virelune.get ('Feedback')"), 0.5f); }));
    EXPECT_TRUE (samePageValue (a, id::feedback, first->evaluate ("window.virelune.get ('Feedback')"), 0.25f));

    // The first editor closes; the second goes on with the same helper.
    first.reset();
    pumpFor (300);
    EXPECT_EQ (helpersRunning(), 1);
    setPlainValue (b, id::feedback, 0.125f);
    EXPECT_TRUE (pumpUntil ([&] { return samePageValue (b, id::feedback, second->evaluate ("window.virelune.get ('Feedback')"), 0.125f); }));

    second.reset();
    EXPECT_TRUE (waitForNoDescendants (15000)) << "left running:\n"
                                               << describe (listDescendants());
}

// Once a page is shown, the helper makes the next editor's view ahead of time (with its web
// process started). An editor that takes it works as one made for it: its own values, page
// scripts and messages both ways, native functions answered, the window's size; and the next
// view is made ahead again.
TEST (SharedHelper, AnEditorOpenedLaterTakesTheViewMadeAheadAndWorksAsTheFirst)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
    ASSERT_TRUE (waitForNoDescendants()) << describe (listDescendants());

    OrlindelAudioProcessor a, b, c;
    setPlainValue (a, id::feedback, 0.25f);
    setPlainValue (b, id::feedback, 0.75f);
    setPlainValue (c, id::feedback, 0.5f);

    auto first = std::make_unique<OpenEditor> (a, juce::Point<int> { 0, 0 });
    ASSERT_TRUE (first->waitForPage());
    EXPECT_TRUE (pumpUntil ([] { return webProcessesRunning() == 2; })) << describe (listDescendants());

    auto second = std::make_unique<OpenEditor> (b, juce::Point<int> { 620, 0 });
    ASSERT_TRUE (second->waitForPage());
    EXPECT_TRUE (pumpUntil ([] { return webProcessesRunning() == 3; })) << describe (listDescendants());
    EXPECT_EQ (helpersRunning(), 1);

    for (const auto& [editor, processor, value] : { std::tuple { first.get(), &a, 0.25f }, std::tuple { second.get(), &b, 0.75f } })
    {
        EXPECT_TRUE (samePageValue (*processor, id::feedback, editor->evaluate ("window.virelune.get ('Feedback')"), value));
        EXPECT_EQ (editor->evaluate ("window.innerWidth + 'x' + window.innerHeight"), juce::var ("600x400"));
    }

    // From the page to its own plug-in only, and a native function's answer back.
    EXPECT_EQ (second->evaluate ("window.virelune.set ('Feedback', 0.125)"), juce::var (true));
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (plainValue (b, id::feedback) - 0.125f) < 1.0e-3f; }));
    EXPECT_FLOAT_EQ (plainValue (a, id::feedback), 0.25f);
    const auto answer = second->callNative ("getCurrentPresetName", {});
    ASSERT_TRUE (answer.has_value());
    EXPECT_TRUE (answer->isString());

    // The view made ahead after a close is taken just the same.
    first.reset();
    auto third = std::make_unique<OpenEditor> (c, juce::Point<int> { 0, 0 });
    ASSERT_TRUE (third->waitForPage());
    EXPECT_TRUE (samePageValue (c, id::feedback, third->evaluate ("window.virelune.get ('Feedback')"), 0.5f));
    setPlainValue (c, id::feedback, 0.375f);
    EXPECT_TRUE (pumpUntil ([&] { return samePageValue (c, id::feedback, third->evaluate ("window.virelune.get ('Feedback')"), 0.375f); }));

    second.reset();
    third.reset();
    EXPECT_TRUE (waitForNoDescendants (15000)) << "left running:\n"
                                               << describe (listDescendants());
}

// A measurement, not a check: run it by hand with --gtest_also_run_disabled_tests (through
// tests/editor/run-editor-test.sh). It prints what the first, second and third editor of one
// host process add to the memory of the web processes (PSS), and each one's time to a drawn page.
TEST (SharedHelper, DISABLED_MeasureWhatEachFurtherEditorCosts)
{
    EDITOR_TEST_REQUIRE_DISPLAY();
    EDITOR_TEST_USE_ARCHIVE (Archive::realPage);
    ASSERT_TRUE (waitForNoDescendants()) << describe (listDescendants());

    OrlindelAudioProcessor processors[3];
    std::unique_ptr<OpenEditor> editors[3];
    long pssBefore = 0;

    for (int i = 0; i < 3; ++i)
    {
        const auto drawnMs = openAndDraw (editors[i], processors[i], { 620 * i, 0 });
        ASSERT_GT (drawnMs, 0.0) << "editor " << i + 1;
        pumpFor (3000); // the web processes settle
        const auto pss = totalPssKiB();
        std::cout << "[ MEASURED ] editor " << i + 1 << ": drawn after " << juce::String (drawnMs, 0) << " ms; web processes "
                  << pss / 1024 << " MiB PSS in all (+" << (pss - pssBefore) / 1024 << " MiB), helpers running: " << helpersRunning() << "\n";

        for (const auto& process : listDescendants())
            std::cout << "    " << process.name << " " << pssKiBOf (process.pid) / 1024 << " MiB\n";
        pssBefore = pss;
    }
}

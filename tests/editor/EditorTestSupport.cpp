/*
 * Gives the editor tests one page archive per process, a gesture listener, parameter access in
 * plain units, and an editor window whose page can be scripted. A test settles the archive with
 * useArchive first and opens an OpenEditor afterwards, because the page archive is opened once per
 * process. Script answers arrive by callback, so evaluateQuietly pumps the message loop until the
 * callback has run; evaluate, waitForScript and the native calls build on it. Two pieces of state
 * outlive a call: the chosen archive in this process, and the table of native answers that
 * startNativeCall keeps in the page.
 */
#include "EditorTestSupport.h"

#include "state/ProductFolder.h"

#include <optional>

namespace editortest
{
//==============================================================================
juce::File archiveFile()
{
    return virelune::state::getProductFolder().getChildFile ("Data").getChildFile ("dist.zip");
}

std::string useArchive (Archive state, const std::function<void (const juce::File&)>& write)
{
    // Set at the very end, so a failed attempt leaves it empty and a later call may try again.
    // Once set, a second custom request counts as the same state and its 'write' is not called.
    static std::optional<Archive> chosen;

    if (chosen.has_value())
        return *chosen == state ? std::string()
                                : std::string ("this process already serves another page archive (it is opened once per "
                                               "process): run this test on its own, as ctest does");

    // Only a temporary product folder made for this run may be written.
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("VIRELUNE_EDITOR_TEST_HOME", {}));

    // Must stay ahead of deleteFile: otherwise a run by hand would delete the archive in the
    // user's own product folder. The product folder has to lie below the home folder; being equal
    // to it is not enough.
    if (home.getFullPathName().isEmpty() || ! virelune::state::getProductFolder().isAChildOf (home))
        return "run through ctest: tests/editor/run-editor-test.sh gives each test a temporary product folder";

    const auto file = archiveFile();
    // For Archive::none this is the whole job; the other states start from an empty place.
    file.deleteFile();

    switch (state)
    {
        case Archive::realPage:
        {
            const juce::File built (VIRELUNE_PAGE_ZIP);

            if (VIRELUNE_PAGE_ZIP[0] == 0 || ! built.existsAsFile())
                return "the editor page is not built (configure with -DVIRELUNE_BUILD_PAGE=ON and build virelune_page)";

            // The copy needs its folder to exist; createDirectory also succeeds when it is already
            // there.
            if (! file.getParentDirectory().createDirectory() || ! built.copyFileTo (file))
                return "could not copy the page archive into the product folder";

            break;
        }

        case Archive::none:
            break;

        case Archive::custom:
            file.getParentDirectory().createDirectory();

            // With no writer given, the folder exists but holds no archive.
            if (write)
                write (file);

            break;
    }

    chosen = state;
    return {};
}

//==============================================================================
GestureCounter::GestureCounter (juce::AudioProcessor& p) : processor (p)
{
    // The processor is held by reference and must outlive the counter; the destructor unregisters
    // so that the processor keeps no pointer to a dead listener.
    processor.addListener (this);
}

GestureCounter::~GestureCounter()
{
    processor.removeListener (this);
}

int GestureCounter::begins (int index) const
{
    // A lookup with find adds no entry, so an index without gestures reads 0 and the method can be
    // const.
    const auto it = beginCounts.find (index);
    return it == beginCounts.end() ? 0 : it->second;
}

int GestureCounter::ends (int index) const
{
    const auto it = endCounts.find (index);
    return it == endCounts.end() ? 0 : it->second;
}

void GestureCounter::reset()
{
    beginCounts.clear();
    endCounts.clear();
}

void GestureCounter::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // Begins and ends are counted apart, so an unbalanced gesture shows up. The maps have no lock:
    // gestures must arrive on the thread that reads the counts.
    ++beginCounts[index];
}

void GestureCounter::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    ++endCounts[index];
}

//==============================================================================
juce::RangedAudioParameter& parameter (OrlindelAudioProcessor& p, const juce::String& id)
{
    auto* result = p.apvts.getParameter (id);

    // Throwing lets callers use the reference unchecked, and the failing test names the unknown
    // id.
    if (result == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());

    return *result;
}

float plainValue (OrlindelAudioProcessor& p, const juce::String& id)
{
    auto& param = parameter (p, id);
    return param.convertFrom0to1 (param.getValue());
}

void setPlainValue (OrlindelAudioProcessor& p, const juce::String& id, float value)
{
    auto& param = parameter (p, id);
    // JUCE takes the normalised value here: on a linear range of 0 to 200, a plain 50 is sent as
    // 0.25. No gesture is begun or ended, so a GestureCounter does not move.
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

juce::StringArray controlledIDs()
{
    // The parameters the page has a control for: those with a relay (not DelaySamples, a read-out).
    juce::StringArray ids;

    for (const auto& p : virelune::params::all())
        if (p.entry().relay != virelune::params::Relay::none)
            ids.add (p.id);

    return ids;
}

bool isToggle (const juce::String& id)
{
    // As the table relays it.
    for (const auto& p : virelune::params::all())
        if (p.id == id)
            return p.entry().relay == virelune::params::Relay::toggle;

    return false;
}

bool samePageValue (OrlindelAudioProcessor& p, const juce::String& id, const juce::var& pageValue, float expected)
{
    // A toggle must arrive as a real boolean; the number 1 does not match. The parameter side
    // counts as on from 0.5 upwards.
    if (isToggle (id))
        return pageValue.isBool() && static_cast<bool> (pageValue) == (expected >= 0.5f);

    if (! (pageValue.isDouble() || pageValue.isInt() || pageValue.isInt64()))
        return false;

    const auto range = parameter (p, id).getNormalisableRange();
    // A thousandth of the range: for 0 to 2000 the page may be off by 2.0, so 501.5 matches 500
    // but 503 does not.
    const auto tolerance = 1.0e-3 * static_cast<double> (range.end - range.start);
    return std::abs (static_cast<double> (pageValue) - static_cast<double> (expected)) <= tolerance;
}

//==============================================================================
juce::String scriptString (const juce::String& s)
{
    // JSON escapes quotes and line breaks, so the text can be pasted into a script without ending
    // its literal early.
    return juce::JSON::toString (juce::var (s), true);
}

OpenEditor::OpenEditor (OrlindelAudioProcessor& p, juce::Point<int> screenPosition) : processor (p)
{
    auto* created = processor.createEditorIfNeeded();
    editorComponent.reset (dynamic_cast<OrlindelAudioProcessorEditor*> (created));

    // After a failed cast the unique_ptr is empty and does not own 'created', so it is deleted by
    // hand before the throw.
    if (editorComponent == nullptr)
    {
        delete created;
        throw std::runtime_error ("createEditorIfNeeded did not make the web editor");
    }

    for (auto* child : editorComponent->getChildren())
        if (auto* view = dynamic_cast<web::WebBrowserComponent*> (child))
            browser = view;

    // Without a page to show (its archive missing or unreadable) the web view stays out of the window.
    if (browser == nullptr && editorComponent->pageArchiveNotice() != nullptr)
        browser = &editorComponent->getWebView();

    // Neither a child view nor a notice was found. Throwing here keeps webView() from
    // dereferencing null.
    if (browser == nullptr)
        throw std::runtime_error ("the editor holds no web view");

    // What a host's plug-in window does: a top-level window showing the editor.
    editorComponent->setTopLeftPosition (screenPosition);
    editorComponent->setVisible (true);
    editorComponent->addToDesktop (0);
    editorComponent->toFront (false);
}

OpenEditor::~OpenEditor()
{
    // An editor reports to its processor while being deleted, so the processor must still exist:
    // declare it before the OpenEditor. 'browser' points into the editor and dies with it.
    editorComponent.reset();
}

bool OpenEditor::waitForPage (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    // The interface must be up before the values are compared, because that comparison goes
    // through evaluate, which fails the test on a script error.
    if (! waitForScript ("typeof window.virelune === 'object' && window.virelune.ids().length > 0", timeoutMs))
        return false;

    // Both stages share one deadline: with 20000 ms and a page up after 4500, 15500 remain.
    // Unsigned subtraction stays right when the counter wraps, and a late page gives a negative
    // number, raised to 100 ms so the values still get a check.
    const auto left = static_cast<int> (deadline - juce::Time::getMillisecondCounter());
    return pumpUntil ([this] { return controlsDifferingFromParameters().isEmpty(); }, juce::jmax (100, left));
}

namespace
{
struct PendingEvaluation
{
    bool done = false;
    std::optional<web::WebBrowserComponent::EvaluationResult> result;
};

std::optional<web::WebBrowserComponent::EvaluationResult> evaluateQuietly (web::WebBrowserComponent& browser,
                                                                           const juce::String& script,
                                                                           int timeoutMs)
{
    // Shared with the callback, which may run after the wait has timed out and this function has
    // returned.
    auto pending = std::make_shared<PendingEvaluation>();

    browser.evaluateJavascript (script, [pending] (web::WebBrowserComponent::EvaluationResult r) {
        pending->result.emplace (std::move (r));
        pending->done = true;
    });

    pumpUntil ([&] { return pending->done; }, timeoutMs);
    return pending->result;
}

juce::String errorText (const web::WebBrowserComponent::EvaluationResult::Error& error)
{
    return "script error " + juce::String (static_cast<int> (error.type)) + ": " + error.message;
}
} // namespace

juce::var OpenEditor::evaluate (const juce::String& script, int timeoutMs)
{
    const auto result = evaluateQuietly (*browser, script, timeoutMs);

    // ADD_FAILURE marks the test failed but lets it continue; the caller gets a void var, which
    // reads as 0 or false.
    if (! result.has_value())
    {
        ADD_FAILURE() << "no answer to script: " << script;
        return {};
    }

    if (auto* error = result->getError())
    {
        ADD_FAILURE() << errorText (*error) << "\nin: " << script;
        return {};
    }

    return *result->getResult();
}

bool OpenEditor::waitForScript (const juce::String& condition, int timeoutMs)
{
    return pumpUntil ([&] {
        // Uses evaluateQuietly because an error or a missing answer while the page loads only
        // means "not yet". 'condition' sits inside parentheses, so it must be an expression, not a
        // statement. One unanswered poll may take 2 seconds, so the wait can run past timeoutMs.
        const auto r = evaluateQuietly (*browser, "(function () { try { return !! (" + condition + "); } catch (e) { return false; } })()", 2000);
        return r.has_value() && r->getResult() != nullptr && static_cast<bool> (*r->getResult());
    },
                      timeoutMs);
}

int OpenEditor::startNativeCall (const juce::String& name, const juce::Array<juce::var>& args)
{
    // The same events the page library sends; ids far above the library's own, so that its
    // promise table never takes these answers.
    const auto script = "(function () {"
                        "  if (! window.__editorTest) {"
                        "    const t = { next: 1000000000, answers: {} };"
                        "    window.__JUCE__.backend.addEventListener ('__juce__complete', (p) => {"
                        "      if (p && p.promiseId > 1000000000) t.answers[p.promiseId] = { result: p.result };"
                        "    });"
                        "    window.__editorTest = t;"
                        "  }"
                        "  const id = ++window.__editorTest.next;"
                        "  window.__JUCE__.backend.emitEvent ('__juce__invoke', { name: "
        + scriptString (name) + ", params: " + juce::JSON::toString (juce::var (args), true)
        + ", resultId: id });"
          "  return id;"
          "})()";

    // The first id is 1000000001, just above the listener's limit. A script that failed gives 0,
    // which callNative takes as "not started".
    return static_cast<int> (evaluate (script));
}

bool OpenEditor::pendingCallSettled (int callId)
{
    // Needs an earlier startNativeCall in the same page, which creates the table; without it the
    // script throws and the test fails. Answers stay in the table, so asking again is fine.
    return static_cast<bool> (evaluate ("window.__editorTest.answers[" + juce::String (callId) + "] !== undefined"));
}

std::optional<juce::var> OpenEditor::callNative (const juce::String& name, const juce::Array<juce::var>& args, int timeoutMs)
{
    const auto id = startNativeCall (name, args);

    if (id == 0 || ! waitForScript ("window.__editorTest.answers[" + juce::String (id) + "] !== undefined", timeoutMs))
        return std::nullopt;

    // The page wraps the answer in an object, so even an undefined result counts as answered. That
    // comes back as a filled optional holding a void var, unlike nullopt.
    return evaluate ("window.__editorTest.answers[" + juce::String (id) + "]").getProperty ("result", {});
}

std::map<juce::String, juce::var> OpenEditor::pageValues()
{
    // One script reads all values together, saving a round trip per control. If it fails, the map
    // is empty.
    const auto values = evaluate ("Object.fromEntries (window.virelune.ids().map ((id) => [id, window.virelune.get (id)]))");
    std::map<juce::String, juce::var> result;

    if (auto* object = values.getDynamicObject())
        for (const auto& property : object->getProperties())
            result[property.name.toString()] = property.value;

    return result;
}

juce::StringArray OpenEditor::controlsDifferingFromParameters()
{
    const auto values = pageValues();
    juce::StringArray differing;

    for (const auto& id : controlledIDs())
    {
        const auto it = values.find (id);

        // A control the page does not list counts as differing, so an empty map reports all
        // controlled ids. Ids known only to the page are ignored.
        if (it == values.end() || ! samePageValue (processor, id, it->second, plainValue (processor, id)))
            differing.add (id);
    }

    return differing;
}

} // namespace editortest

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace virelune::editor
{
/** What is wrong with the page archive, or an empty text when it holds a page: missing, not
    readable, not a zip archive, or without index.html. Opens the file and reads its directory. */
juce::String pageArchiveProblem (const juce::File& archive);

/** Shown in the editor's window in place of the web view when the page cannot be shown (the page
    archive cannot serve it, or the web view's helper program cannot run): what is missing, where
    it was looked for and how to install it. Painted by JUCE, so it shows whatever the web engine
    does. */
class PageArchiveNotice : public juce::Component
{
public:
    /** The page archive is missing or damaged. */
    PageArchiveNotice (const juce::String& problem, const juce::File& archive);

    /** The web view's helper program, installed inside the plug-in's bundle, cannot be run. */
    static std::unique_ptr<PageArchiveNotice> forHelper (const juce::String& problem, const juce::File& helper);

    /** The whole message, as painted. */
    juce::String getText() const;

    void paint (juce::Graphics&) override;

    static constexpr const char* installCommand = "scripts/install.sh";

private:
    PageArchiveNotice() = default;

    juce::String headline, details;
};
} // namespace virelune::editor

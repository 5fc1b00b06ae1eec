/*
 * Tells the user why the editor's web page cannot be shown. The archive check yields a sentence,
 * or an empty string when it finds nothing wrong; such a sentence serves as the headline, and the
 * constructor or forHelper() adds where the file was looked for and how to install it. getText()
 * and paint() both work from these two strings.
 */
#include "PageArchiveNotice.h"

namespace virelune::editor
{
juce::String pageArchiveProblem (const juce::File& archive)
{
    if (! archive.existsAsFile())
        return "The editor page is not installed.";

    juce::FileInputStream stream (archive);

    if (! stream.openedOk())
        return "The editor page archive cannot be read.";

    // The false leaves ownership of the stream here: zip only borrows it, so stream must be
    // declared first to be destroyed last.
    juce::ZipFile zip (&stream, false);

    if (zip.getNumEntries() == 0)
        return "The editor page archive cannot be read: it is not a zip archive, or it is empty.";

    // The whole entry name is compared, case included, so a page packed inside a folder, as
    // dist/index.html, is not found.
    if (zip.getEntry ("index.html", false) == nullptr)
        return "The editor page archive holds no index.html.";

    return {};
}

PageArchiveNotice::PageArchiveNotice (const juce::String& problem, const juce::File& archive)
    : headline (problem)
{
    details << "The controls of Virelune are a web page, installed apart from the plug-in as the archive "
            << archive.getFileName() << ".\n\n"
            << "Looked for at:\n"
            << archive.getFullPathName() << "\n\n"
            << "To install it, run " << installCommand << " in the Virelune source folder "
            << "(or copy the built page/dist.zip there), then close this window and open it again.\n\n"
            << "Sound, parameters, presets and automation work without it.";
}

std::unique_ptr<PageArchiveNotice> PageArchiveNotice::forHelper (const juce::String& problem, const juce::File& helper)
{
    std::unique_ptr<PageArchiveNotice> notice (new PageArchiveNotice());
    notice->headline = problem;
    notice->details << "The controls of Virelune are a web page, shown by a small program that comes with the plug-in, "
                    << helper.getFileName() << ", beside the plug-in's own file.\n\n"
                    << "Looked for at:\n"
                    << helper.getFullPathName() << "\n\n"
                    << "To install it again, run " << installCommand << " in the Virelune source folder "
                    << "(or copy the whole built bundle, not only the plug-in's file), then close this window and open it again.\n\n"
                    << "Sound, parameters, presets and automation work without it.";
    return notice;
}

juce::String PageArchiveNotice::getText() const
{
    return headline + "\n\n" + details;
}

void PageArchiveNotice::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1d2127));

    auto area = getLocalBounds().reduced (juce::jmax (16, getWidth() / 20), juce::jmax (12, getHeight() / 20));
    // Text size follows the window height within limits: 400 pixels give 1.0, 200 would give 0.5
    // but are held to 0.8, and 1000 are held to 2.0.
    const auto scale = juce::jlimit (0.8f, 2.0f, static_cast<float> (getHeight()) / 400.0f);

    g.setColour (juce::Colour (0xffffc46b));
    g.setFont (juce::Font (20.0f * scale, juce::Font::bold));
    const auto headlineHeight = juce::roundToInt (34.0f * scale);
    g.drawFittedText (headline, area.removeFromTop (headlineHeight), juce::Justification::centredLeft, 2);

    g.setColour (juce::Colour (0xffe4e7eb));
    g.setFont (juce::Font (14.0f * scale));
    // A long path has no blank to wrap at: it is broken after a "/" where it would run out.
    const juce::Font bodyFont (14.0f * scale);
    juce::StringArray lines;

    for (auto line : juce::StringArray::fromLines (details))
    {
        // Lines with a blank are left to the word wrap below. If no more than /usr/lib/ fits,
        // /usr/lib/x.zip becomes /usr/lib/ and x.zip.
        while (bodyFont.getStringWidthFloat (line) > static_cast<float> (area.getWidth()) && line.containsChar ('/') && ! line.containsChar (' '))
        {
            auto cut = line.length();

            while (cut > 0 && (line[cut - 1] != '/' || bodyFont.getStringWidthFloat (line.substring (0, cut)) > static_cast<float> (area.getWidth())))
                --cut;

            // Nothing fits, or only a leading slash: a cut at 0 would take nothing off the line
            // and repeat for ever, so the rest stays whole.
            if (cut <= 1)
                break;

            lines.add (line.substring (0, cut));
            line = line.substring (cut);
        }

        lines.add (line);
    }

    juce::AttributedString text;
    text.setText (lines.joinIntoString ("\n"));
    // Must match bodyFont, which measured the cuts; larger text would overflow the width again.
    text.setFont (juce::Font (14.0f * scale));
    text.setColour (juce::Colour (0xffe4e7eb));
    text.setWordWrap (juce::AttributedString::byWord);
    text.setJustification (juce::Justification::topLeft);
    text.draw (g, area.toFloat());
}
} // namespace virelune::editor

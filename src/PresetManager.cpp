#include "PresetManager.h"

#include "ParameterIDs.h"
#include "ProductFolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

const juce::File PresetManager::defaultDirectory = getProductFolder();
const juce::String PresetManager::extension = "preset";
const juce::String PresetManager::chordExtension = "chords";
const juce::String PresetManager::presetNameProperty = "presetName";

namespace
{
// Limits on a preset file before it is parsed. The parser recurses once per nesting level and a
// value tree looks its properties up linearly, so a file of nothing but nested elements or
// attributes could exhaust the stack or take minutes. A preset pair nests three levels deep and
// has at most 36 attributes on an element.
constexpr int maxNestingDepth = 64;
constexpr int maxAttributesPerElement = 1024;

/** A plain file name: not empty and without a path separator, so that a file named after it lies
    directly in the preset folder. */
bool isPlainName (const juce::String& name)
{
    if (name.isEmpty())
        return false;

   #if JUCE_WINDOWS
    return ! name.containsAnyOf ("\\/");
   #else
    return ! name.containsChar (juce::File::getSeparatorChar());
   #endif
}

/** folder/fileName, built without File::getChildFile, which treats a leading "~" or "../" as a
    path of its own. Returns an invalid File unless the result's parent is exactly the folder. */
juce::File childOf (const juce::File& folder, const juce::String& fileName)
{
    if (folder == juce::File() || ! isPlainName (fileName) || fileName == "." || fileName == "..")
        return {};

    const juce::File child (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);

    if (child.getParentDirectory() != folder || child.getFileName() != fileName)
        return {};

    return child;
}

/** True for a regular file (after following symbolic links): not a folder, a pipe or a device. */
bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

/** Checks, without recursion, that a text is one well-formed XML document within the limits
    above: an optional declaration, comments and processing instructions, then exactly one root
    element whose tags nest and match, with quoted attribute values, each attribute name once per
    element and no processing instruction inside. JUCE's parser is far more lenient: a file cut short ("<Parameters"), stray
    closing tags or unquoted values still give a root element, and loading that would reset every
    parameter the file no longer names. A document type declaration is refused too: the parser
    expands its entities recursively and may read the file it names, and a preset never has one. */
class WellFormedXml
{
public:
    static bool check (const juce::String& text)
    {
        WellFormedXml checker (text);
        return checker.document();
    }

private:
    explicit WellFormedXml (const juce::String& text) : p (text.getCharPointer()) {}

    bool document()
    {
        if (! misc())
            return false;

        if (! startsWith ("<") || ! rootElement())
            return false;

        return misc() && p.isEmpty();
    }

    /** Blanks, comments and processing instructions, as they may stand around the root. */
    bool misc()
    {
        for (;;)
        {
            p = p.findEndOfWhitespace();

            if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool rootElement()
    {
        std::vector<juce::String> open;

        do
        {
            // Here p is at a '<' inside the root element, or at the root's own start tag.
            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (open.empty() || ! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                // JUCE's parser loops for ever on a processing instruction followed by text inside
                // an element, and a preset has none there.
                return false;
            }
            else if (startsWith ("</"))
            {
                p += 2;

                if (open.empty() || name() != open.back())
                    return false;

                p = p.findEndOfWhitespace();

                if (*p != '>')
                    return false;

                ++p;
                open.pop_back();
            }
            else
            {
                ++p;
                const auto tagName = name();
                bool empty = false;

                if (tagName.isEmpty() || ! attributes (empty))
                    return false;

                if (! empty)
                {
                    open.push_back (tagName);

                    if (static_cast<int> (open.size()) > maxNestingDepth)
                        return false;
                }
            }

            if (open.empty())
                return true;

            // Character data up to the next markup.
            while (! p.isEmpty() && *p != '<')
                ++p;
        }
        while (! p.isEmpty());

        return false; // the root was never closed
    }

    /** The attributes of a start tag and its end, "/>" (empty) or ">". Each name once: the value
        tree would keep both of a pair, and saving would keep only one of them. */
    bool attributes (bool& empty)
    {
        std::set<juce::String> names;

        for (int count = 0;; ++count)
        {
            const auto blank = p.isWhitespace();
            p = p.findEndOfWhitespace();

            if (startsWith ("/>"))
            {
                p += 2;
                empty = true;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                return true;
            }

            if (! blank || count >= maxAttributesPerElement)
                return false;

            const auto attributeName = name();

            if (attributeName.isEmpty() || ! names.insert (attributeName).second)
                return false;

            p = p.findEndOfWhitespace();

            if (*p != '=')
                return false;

            ++p;
            p = p.findEndOfWhitespace();
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            for (++p; *p != quote; ++p)
                if (p.isEmpty() || *p == '<')
                    return false;

            ++p;
        }
    }

    /** An element or attribute name, or empty text when there is none at p. */
    juce::String name()
    {
        const auto start = p;

        if (isNameStart (*p))
            while (isNameStart (*p) || juce::CharacterFunctions::isDigit (*p) || *p == '-' || *p == '.')
                ++p;

        return juce::String (start, p);
    }

    static bool isNameStart (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':' || c >= 0x80;
    }

    bool startsWith (const char* text) const
    {
        return p.compareUpTo (juce::CharPointer_ASCII (text), static_cast<int> (std::strlen (text))) == 0;
    }

    bool skipPast (const char* text)
    {
        const auto index = p.indexOf (juce::CharPointer_ASCII (text));

        if (index < 0)
            return false;

        p += index + static_cast<int> (std::strlen (text));
        return true;
    }

    juce::String::CharPointerType p;
};

/** Reads and parses an XML file, or returns null when the file is not a regular file, is larger
    than PresetManager::maxFileSize, is not well-formed XML within the limits, or does not parse. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    if (! isRegularFile (file) || file.getSize() > PresetManager::maxFileSize)
        return nullptr;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return nullptr;

    juce::MemoryBlock data;

    // The size is checked again while reading: the file may have grown since.
    if (in.readIntoMemoryBlock (data, PresetManager::maxFileSize + 1) > static_cast<size_t> (PresetManager::maxFileSize))
        return nullptr;

    // Zero bytes after the end: the text decoder steps over a multi-byte character whole, and a
    // file that ends inside one would otherwise make it read past the data.
    const auto size = data.getSize();
    data.setSize (size + 4, true);
    const auto text = juce::String::createStringFromData (data.getData(), static_cast<int> (size));

    if (! WellFormedXml::check (text))
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

/** Writes the XML in the default text format (declaration, blank line, two-space indentation,
    CR LF line ends) to a temporary file in the target's folder, checks that every byte reached
    the disk, and then renames it over the target in one step. The target therefore holds either
    its old content or the complete new one; nothing is left behind on failure. */
bool writeXmlFile (const juce::XmlElement& xml, const juce::File& target)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, juce::XmlElement::TextFormat());

    // A short name of its own (not NAME + suffix): it fits wherever the target's name fits, and
    // its extension keeps a file left behind by a crash out of the preset listing.
    const auto folder = target.getParentDirectory();
    const auto temporary = childOf (folder, ".virelune-" + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");

    if (temporary == juce::File() || temporary.exists())
        return false;

    {
        juce::FileOutputStream out (temporary);

        if (! out.openedOk())
            return false;

        const auto written = out.write (text.getData(), text.getDataSize());
        out.flush(); // writes the buffer and syncs the file to the disk

        if (! written || out.getStatus().failed())
        {
            (void) temporary.deleteFile();
            return false;
        }
    }

    // The stream does not report a short write of its buffer (a full disk, a file size limit).
    if (temporary.getSize() != static_cast<juce::int64> (text.getDataSize()))
    {
        (void) temporary.deleteFile();
        return false;
    }

   #if JUCE_WINDOWS
    const auto renamed = temporary.replaceFileIn (target);
   #else
    const auto renamed = std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
   #endif

    if (! renamed)
    {
        (void) temporary.deleteFile();
        return false;
    }

   #if ! JUCE_WINDOWS
    // Make the rename itself durable.
    const auto dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY);

    if (dir >= 0)
    {
        (void) ::fsync (dir);
        (void) ::close (dir);
    }
   #endif

    return true;
}

const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** The number a PARAM value becomes when the parameter state applies it. */
float parameterValueOf (const juce::var& value)
{
    return static_cast<float> (static_cast<double> (value));
}

/** Gives every child whose value is not a finite number (a text such as "nan" or "inf", or a
    number beyond the float range) the parameter's current value, so that the parameter keeps it.
    (Removing the child would not do: the parameter state sets a parameter that the tree does not
    name to its default.) Every child counts, whatever its type: when the tree is replaced, the
    parameter state applies any child whose id names a parameter, not only PARAM elements. */
void keepParametersWithNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : tree)
    {
        if (! child.hasProperty (valueProperty) || std::isfinite (parameterValueOf (child[valueProperty])))
            continue;

        if (auto* raw = apvts.getRawParameterValue (child[idProperty].toString()))
            child.setProperty (valueProperty, raw->load(), nullptr);
        else
            child.removeProperty (valueProperty, nullptr);
    }
}

/** The value that the parameter state ends up giving a parameter from this tree: that of the
    last child of its id, whatever its type (the parameter's default when that child has no
    value). False, and the value left alone, when no child names the parameter. */
bool findParameterValue (const juce::ValueTree& tree, const juce::String& parameterID, float defaultValue, float& value)
{
    bool found = false;

    for (const auto& child : tree)
    {
        if (child[idProperty].toString() == parameterID)
        {
            value = child.hasProperty (valueProperty) ? parameterValueOf (child[valueProperty]) : defaultValue;
            found = true;
        }
    }

    return found;
}

/** Gives every child of that id the value, so that applying the tree changes the parameter
    once at most. */
void setParameterValue (juce::ValueTree& tree, const juce::String& parameterID, float value)
{
    for (auto child : tree)
        if (child[idProperty].toString() == parameterID)
            child.setProperty (valueProperty, value, nullptr);
}
} // namespace

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn)
    : PresetManager (apvtsIn, chordStatesIn, defaultDirectory)
{
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn,
                              const juce::File& presetFolder)
    : valueTreeState (apvtsIn), chordStates (chordStatesIn), directory (presetFolder)
{
    if (! directory.exists())
        (void) directory.createDirectory();

    valueTreeState.state.addListener (this);
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));
}

PresetManager::~PresetManager()
{
    valueTreeState.state.removeListener (this);
}

juce::File PresetManager::fileFor (const juce::String& name, const juce::String& fileExtension) const
{
    if (! isPlainName (name))
        return {};

    return childOf (directory, name + "." + fileExtension);
}

//==============================================================================
juce::StringArray PresetManager::getAllPresets() const
{
    juce::StringArray names;

    for (const auto& file : directory.findChildFiles (juce::File::findFiles, false, "*." + extension))
    {
        // A file named just ".preset" has no name by which any operation could reach it.
        const auto name = file.getFileNameWithoutExtension();

        if (isPlainName (name))
            names.add (name);
    }

    return names;
}

void PresetManager::loadPreset (const juce::String& name)
{
    (void) tryLoadPreset (name);
}

bool PresetManager::tryLoadPreset (const juce::String& name)
{
    const auto presetFile = fileFor (name, extension);

    if (presetFile == juce::File())
        return false;

    auto xml = readXmlFile (presetFile);

    if (xml == nullptr)
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);

    if (! newState.isValid())
        return false;

    keepParametersWithNonFiniteValues (newState, valueTreeState);

    // Changing Chord or MidiMode recalls a chord slot into the per-string parameters. Inside
    // replaceState those two would be applied between the other parameters (in the file's
    // order), and the recall would then overwrite per-string values that the file had already
    // set. Applied first, their reactions run against the chord memory as it was, and every
    // per-string value that follows comes from the file.
    for (auto* parameterID : { ParameterIDs::chord, ParameterIDs::midiMode })
    {
        // A parameter the file does not name goes to its default; one it names more than once
        // takes the last value. Either way it changes once, here.
        auto* parameter = valueTreeState.getParameter (parameterID);
        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (findParameterValue (newState, parameterID, value, value))
            setParameterValue (newState, parameterID, value);

        if (valueTreeState.getRawParameterValue (parameterID)->load() != value)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    valueTreeState.replaceState (newState);
    currentPreset = name;

    if (auto chords = readXmlFile (fileFor (name, chordExtension)))
    {
        const auto newChords = juce::ValueTree::fromXml (*chords);

        if (newChords.isValid())
            chordStates.copyPropertiesAndChildrenFrom (newChords, nullptr);
    }

    return true;
}

void PresetManager::savePreset (const juce::String& name)
{
    if (! isPlainName (name))
        return;

    currentPreset = name;

    if (auto parameters = valueTreeState.copyState().createXml())
        (void) writeXmlFile (*parameters, fileFor (name, extension));

    if (auto chords = chordStates.createXml())
        (void) writeXmlFile (*chords, fileFor (name, chordExtension));
}

void PresetManager::deletePreset (const juce::String& name)
{
    const auto presetFile = fileFor (name, extension);
    const auto chordFile = fileFor (name, chordExtension);

    if (! isRegularFile (presetFile) || ! isRegularFile (chordFile))
        return;

    if (! presetFile.deleteFile())
        return;

    if (! chordFile.deleteFile())
        return;

    currentPreset = juce::String();
}

void PresetManager::loadNextPreset()
{
    stepThroughPresets (1);
}

void PresetManager::loadPreviousPreset()
{
    stepThroughPresets (-1);
}

void PresetManager::stepThroughPresets (int direction)
{
    const auto names = getAllPresets();
    const auto size = names.size();

    if (size == 0)
        return;

    const auto current = names.indexOf (currentPreset.toString(), false);

    auto index = 0;

    if (direction > 0)
        index = current < size - 1 ? current + 1 : 0;
    else
        index = current >= 1 ? current - 1 : size - 1;

    // A preset that cannot be read is passed over; otherwise stepping would stop at it for good.
    for (int attempt = 0; attempt < size; ++attempt)
    {
        if (tryLoadPreset (names[index]))
            return;

        index = (index + direction + size) % size;
    }
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    currentPreset.referTo (tree.getPropertyAsValue (presetNameProperty, nullptr));
}

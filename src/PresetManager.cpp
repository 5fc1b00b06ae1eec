#include "PresetManager.h"

#include "params/ParameterIDs.h"
#include "state/ParameterTree.h"
#include "state/ProductFolder.h"

#include <cstdio>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

const juce::File PresetManager::defaultDirectory = virelune::state::getProductFolder();
const juce::String PresetManager::extension = "preset";
const juce::String PresetManager::chordExtension = "chords";
const juce::String PresetManager::presetNameProperty = "presetName";

namespace
{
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

/** Reads and parses an XML file, or returns null when the file is not a regular file, is larger
    than PresetManager::maxFileSize or is refused by SafeXmlReader. */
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

    return virelune::state::SafeXmlReader::parse (data.getData(), data.getSize());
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

} // namespace

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn)
    : PresetManager (apvtsIn, chordStatesIn, defaultDirectory)
{
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn,
                              const juce::File& presetFolder)
    : PresetManager (apvtsIn, chordStatesIn, presetFolder, ownLock)
{
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& apvtsIn, juce::ValueTree& chordStatesIn,
                              const juce::File& presetFolder, juce::CriticalSection& stateLock)
    : valueTreeState (apvtsIn), chordStates (chordStatesIn), directory (presetFolder), lock (stateLock)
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

    const auto xml = readXmlFile (presetFile);

    if (xml == nullptr)
        return false;

    const auto chords = readXmlFile (fileFor (name, chordExtension));
    const juce::ScopedLock sl (lock);
    const auto newState = virelune::state::ParameterTree::fromXml (*xml, valueTreeState);

    // Changing Chord or MidiMode recalls a chord slot into the per-string parameters. Applied
    // together with the others, those two would be applied between them (in the file's order),
    // and the recall would then overwrite per-string values that the file had already set.
    // Applied first, their reactions run against the chord memory as it was, and every
    // per-string value that follows comes from the file.
    for (auto* parameterID : { virelune::params::id::chord, virelune::params::id::midiMode })
    {
        auto* parameter = valueTreeState.getParameter (parameterID);
        const auto value = virelune::state::ParameterTree::valueOf (newState, *parameter);

        if (valueTreeState.getRawParameterValue (parameterID)->load() != value)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    virelune::state::ParameterTree::apply (valueTreeState, newState);
    currentPreset = name;

    if (chords != nullptr)
        chordStates.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*chords), nullptr);

    return true;
}

void PresetManager::savePreset (const juce::String& name)
{
    if (! isPlainName (name))
        return;

    std::unique_ptr<juce::XmlElement> parameters, chords;

    {
        const juce::ScopedLock sl (lock);
        currentPreset = name;
        parameters = valueTreeState.copyState().createXml();
        chords = chordStates.createXml();
    }

    if (parameters != nullptr)
        (void) writeXmlFile (*parameters, fileFor (name, extension));

    if (chords != nullptr)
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

    const juce::ScopedLock sl (lock);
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

    const auto current = [this, &names]
    {
        const juce::ScopedLock sl (lock);
        return names.indexOf (currentPreset.toString(), false);
    }();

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

/*
 * Keeps Scala scales and their optional keyboard mappings as files in one folder and reads them
 * back by name. Importing and loading both read the bytes into strings, have readScalaTuning parse
 * them into the outcome, and turn a refusal into a message that names the file at fault. An import
 * parses before it writes, so a scale the reader refuses never replaces a stored one. The object
 * holds nothing but the folder's path, so each listing or load looks at the disk afresh.
 */
#include "state/TuningFolder.h"

#include "state/ProductFolder.h"

namespace virelune::state
{
namespace
{
using namespace virelune::tuning;

const juce::String scaleExtension (".scl");
const juce::String mappingExtension (".kbm");

/** The file's bytes, or a reason. A file above the readers' limit is refused by size without
    being read whole. */
bool readText (const juce::File& file, std::string& text, juce::String& failure)
{
    if (! file.existsAsFile())
    {
        failure = "the file " + file.getFileName() + " cannot be found";
        return false;
    }

    if (file.getSize() > static_cast<juce::int64> (maxFileBytes))
    {
        failure = file.getFileName() + ": the file is larger than the " + juce::String (static_cast<int> (maxFileBytes))
            + " bytes a tuning file may have";
        return false;
    }

    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        failure = "the file " + file.getFileName() + " cannot be read";
        return false;
    }

    juce::MemoryBlock data;
    // The size was tested before the file was opened, so the read has its own bound in case the
    // file has grown since. The extra byte lets a text past the limit be told from one exactly at
    // it.
    in.readIntoMemoryBlock (data, static_cast<ssize_t> (maxFileBytes + 1));
    text.assign (static_cast<const char*> (data.getData()), data.getSize());
    return true;
}

juce::String describe (const ScalaRefusal& refusal, const juce::String& scaleName, const juce::String& mappingName)
{
    return (refusal.inMapping ? mappingName : scaleName) + ": " + juce::String::fromUTF8 (refusal.error.describe().c_str());
}

/** Writes text next to the target and renames it over the target in one step. */
bool writeAtomically (const juce::File& target, const std::string& text)
{
    // The temporary sits in the target's own folder so that the rename stays on one volume. Its
    // .tmp ending keeps it out of list, and the random part keeps two writers from sharing a file.
    const auto temporary = target.getParentDirectory().getChildFile (".virelune-" + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");

    {
        // The inner scope closes the stream before the file is measured and renamed; Windows does
        // not normally let an open file be moved.
        juce::FileOutputStream out (temporary);

        // A JUCE output stream opens an existing file at its end, so it is rewound and cut to
        // nothing before writing.
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return false;

        const bool written = out.write (text.data(), text.size());
        // The stream buffers its writes, so an error such as a full disk may show in its status
        // only after the flush.
        out.flush();

        if (! written || out.getStatus().failed())
        {
            (void) temporary.deleteFile();
            return false;
        }
    }

    if (temporary.getSize() != static_cast<juce::int64> (text.size()) || ! temporary.moveFileTo (target))
    {
        (void) temporary.deleteFile();
        return false;
    }

    return true;
}
} // namespace

TuningFolder::TuningFolder() : TuningFolder (getProductFolder().getChildFile ("Tunings")) {}

TuningFolder::TuningFolder (const juce::File& folder) : directory (folder) {}

bool TuningFolder::isUsableName (const juce::String& name)
{
    // The last test refuses a name JUCE would alter, such as "just?", which would lose its
    // question mark. Refusing it instead of amending it keeps two different names from ending up
    // on one file.
    return name.isNotEmpty() && name.trim() == name && ! name.startsWithChar ('.')
        && ! name.containsAnyOf ("/\\:") && ! name.containsChar (0)
        && juce::File::createLegalFileName (name) == name;
}

juce::StringArray TuningFolder::list() const
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*" + scaleExtension, juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileNameWithoutExtension();

        // Leaves out names load would refuse, such as that of ".draft.scl", so every name listed
        // passes its check.
        if (isUsableName (name) && entry.getFile().hasFileExtension (scaleExtension))
            names.add (name);
    }

    names.sortNatural();
    return names;
}

TuningFolder::Outcome TuningFolder::import (const juce::File& scaleFile, const juce::File& mappingFile) const
{
    Outcome outcome;
    const auto name = scaleFile.getFileNameWithoutExtension();
    const bool withMapping = mappingFile != juce::File() && mappingFile.existsAsFile();
    std::string scaleText;
    std::string mappingText;

    if (! readText (scaleFile, scaleText, outcome.failure) || (withMapping && ! readText (mappingFile, mappingText, outcome.failure)))
        return outcome;

    // When no mapping is given, readScalaTuning also receives an empty text, so an empty mapping
    // file has to be caught here or it would pass for none.
    if (withMapping && mappingText.empty())
    {
        outcome.failure = mappingFile.getFileName() + ": the file is empty: a keyboard mapping needs seven numbers";
        return outcome;
    }

    if (! isUsableName (name))
    {
        outcome.failure = scaleFile.getFileName() + ": its name cannot be used in the Tunings folder";
        return outcome;
    }

    const auto refusal = readScalaTuning (name.toStdString(), scaleText, mappingText, outcome.tuning);

    if (refusal.refused())
    {
        outcome.failure = describe (refusal, scaleFile.getFileName(), mappingFile.getFileName());
        return outcome;
    }

    const auto scaleTarget = directory.getChildFile (name + scaleExtension);
    const auto mappingTarget = directory.getChildFile (name + mappingExtension);
    const bool sameFile = scaleTarget == scaleFile;

    // The conditions run in order and the first failure stops the rest: make the folder, write the
    // scale, then write or remove the mapping. A file that already is its own target is not
    // rewritten. The removal matters because load pairs files by name alone and would apply the
    // old mapping to the new scale.
    if (! directory.createDirectory().wasOk()
        || (! sameFile && ! writeAtomically (scaleTarget, scaleText))
        || (withMapping && mappingTarget != mappingFile && ! writeAtomically (mappingTarget, mappingText))
        || (! withMapping && mappingTarget.existsAsFile() && ! mappingTarget.deleteFile()))
    {
        // The tuning already parsed stays in the outcome, so a caller has to go by failure and not
        // by whether a scale is there.
        outcome.failure = "the Tunings folder cannot be written (" + directory.getFullPathName() + ")";
    }

    return outcome;
}

TuningFolder::Outcome TuningFolder::load (const juce::String& name) const
{
    Outcome outcome;

    // Checked before a path is built, because getChildFile resolves "..": a name like "../x" would
    // lead out of the folder.
    if (! isUsableName (name))
    {
        outcome.failure = "there is no tuning of that name";
        return outcome;
    }

    const auto scaleFile = directory.getChildFile (name + scaleExtension);
    const auto mappingFile = directory.getChildFile (name + mappingExtension);
    std::string scaleText;
    std::string mappingText;

    if (! scaleFile.existsAsFile())
    {
        outcome.failure = "there is no tuning named " + name + " in the Tunings folder";
        return outcome;
    }

    if (! readText (scaleFile, scaleText, outcome.failure)
        || (mappingFile.existsAsFile() && ! readText (mappingFile, mappingText, outcome.failure)))
        return outcome;

    if (mappingFile.existsAsFile() && mappingText.empty())
    {
        outcome.failure = mappingFile.getFileName() + ": the file is empty: a keyboard mapping needs seven numbers";
        return outcome;
    }

    const auto refusal = readScalaTuning (name.toStdString(), scaleText, mappingText, outcome.tuning);

    if (refusal.refused())
        outcome.failure = describe (refusal, scaleFile.getFileName(), mappingFile.getFileName());

    return outcome;
}
} // namespace virelune::state

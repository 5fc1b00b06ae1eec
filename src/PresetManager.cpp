#include "PresetManager.h"

#include "params/ParameterIDs.h"
#include "state/ParameterTree.h"
#include "state/ProductFolder.h"

#include <FactoryPresetData.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

/** The preset folder's files, reached through a descriptor of the folder (POSIX) so that every
    name is looked up directly in it, no link is followed and no open blocks; and the pair writer,
    its journal and the recovery of an interrupted save. */
namespace
{
namespace presetfolder
{
constexpr const char* journalName = ".virelune-journal.tmp";
constexpr const char* undoJournalName = ".virelune-undo.tmp";
const std::string temporaryPrefix = ".virelune-";
const std::string temporarySuffix = ".tmp";

/** The longest file name, in bytes, on the file systems presets live on. */
constexpr size_t longestFileName() { return 255; }

/** Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF, no zero byte. */
bool isValidUtf8 (const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* const end = p + text.size();

    while (p < end)
    {
        const auto c = *p;

        if (c < 0x80)
        {
            if (c == 0)
                return false;

            ++p;
            continue;
        }

        int following = 0;
        uint32_t codePoint = 0;

        if (c >= 0xc2 && c <= 0xdf)
            following = 1, codePoint = c & 0x1fu;
        else if (c >= 0xe0 && c <= 0xef)
            following = 2, codePoint = c & 0x0fu;
        else if (c >= 0xf0 && c <= 0xf4)
            following = 3, codePoint = c & 0x07u;
        else
            return false;

        if (end - p <= following)
            return false;

        for (int i = 1; i <= following; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (p[i] & 0x3fu);
        }

        if ((following == 2 && codePoint < 0x800) || (following == 3 && (codePoint < 0x10000 || codePoint > 0x10ffff))
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        p += following + 1;
    }

    return true;
}

/** A name as the page shows it in a message. */
juce::String quoted (const juce::String& text)
{
    return juce::String::fromUTF8 ("\xe2\x80\x9c") + text + juce::String::fromUTF8 ("\xe2\x80\x9d");
}

bool isTemporaryName (const std::string& name)
{
    return name.size() > temporaryPrefix.size() + temporarySuffix.size() && name.compare (0, temporaryPrefix.size(), temporaryPrefix) == 0
        && name.compare (name.size() - temporarySuffix.size(), temporarySuffix.size(), temporarySuffix) == 0;
}

/** What a failed call's error means for a musician. */
juce::String describe (int error, bool writing)
{
    switch (error)
    {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "the disk is full";
        case EFBIG: return "the file would be larger than this system allows";
        case EACCES:
        case EPERM: return writing ? "the preset folder cannot be written" : "the preset folder cannot be read";
        case EROFS: return "the preset folder is on a disk that cannot be written";
        case ENAMETOOLONG: return "the name is too long for a file name";
        case EIO: return "the disk reported an error";
        case ENOENT: return "the preset folder is missing";
        case EMFILE:
        case ENFILE: return "too many files are open";
        default: break;
    }

    return juce::String (std::strerror (error)).toLowerCase();
}

enum class Kind
{
    missing,
    regular,
    directory,
    link,
    other,
    unknown
};

struct Entry
{
    Kind kind = Kind::unknown;
    int mode = -1; // permission bits of a regular file
    int owner = -1, group = -1;
};

struct ReadResult
{
    enum class Status
    {
        ok,
        missing,
        link,
        notAFile,
        tooLarge,
        failed
    };

    Status status = Status::failed;
    int error = 0;
    juce::MemoryBlock data;
};

#if ! JUCE_WINDOWS
class Folder
{
public:
    explicit Folder (const std::string& path)
        : fd (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          error (fd < 0 ? errno : 0)
    {
    }

    ~Folder()
    {
        if (fd >= 0)
            ::close (fd); // also lets go of the lock
    }

    bool isOpen() const { return fd >= 0; }
    int openError() const { return error; }

    /** The folder's advisory lock, shared by every instance in every process; waits a few seconds
        at most for another instance's operation. Where the file system has no locks, there is
        nothing to wait for. */
    bool lock()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);

        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return true;

            if (errno == EINTR)
                continue;

            if (errno != EWOULDBLOCK)
                return true;

            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    Entry kind (const std::string& name) const
    {
        struct stat info;

        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return { errno == ENOENT ? Kind::missing : Kind::unknown };

        const auto kind = S_ISREG (info.st_mode) ? Kind::regular
            : S_ISDIR (info.st_mode)             ? Kind::directory
            : S_ISLNK (info.st_mode)             ? Kind::link
                                                 : Kind::other;
        return { kind, static_cast<int> (info.st_mode & 0777), static_cast<int> (info.st_uid), static_cast<int> (info.st_gid) };
    }

    /** The bytes of a regular file directly in the folder: a link is not followed, a pipe or a
        device is opened without waiting and then refused. */
    ReadResult read (const std::string& name, juce::int64 maxSize) const
    {
        using Status = ReadResult::Status;
        ReadResult result;
        const auto file = ::openat (fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);

        if (file < 0)
        {
            result.error = errno;
            result.status = result.error == ENOENT                        ? Status::missing
                : result.error == ELOOP || kind (name).kind == Kind::link ? Status::link
                                                                          : Status::failed;
            return result;
        }

        struct stat info;

        if (::fstat (file, &info) != 0)
            result.error = errno, result.status = Status::failed;
        else if (! S_ISREG (info.st_mode))
            result.status = Status::notAFile;
        else if (info.st_size > maxSize)
            result.status = Status::tooLarge;
        else
        {
            result.status = Status::ok;
            char buffer[1 << 14];

            // Up to one byte past the limit: the file may have grown since fstat.
            for (;;)
            {
                const auto n = ::read (file, buffer, sizeof (buffer));

                if (n < 0 && errno == EINTR)
                    continue;

                if (n < 0)
                {
                    result.error = errno, result.status = Status::failed;
                    break;
                }

                if (n == 0)
                    break;

                result.data.append (buffer, static_cast<size_t> (n));

                if (static_cast<juce::int64> (result.data.getSize()) > maxSize)
                {
                    result.status = Status::tooLarge;
                    break;
                }
            }
        }

        ::close (file);

        if (result.status != Status::ok)
            result.data.reset();

        return result;
    }

    /** The names in the folder, as bytes, in the directory's order. */
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        const auto own = ::openat (fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (own < 0)
            return names;

        auto* dir = ::fdopendir (own);

        if (dir == nullptr)
        {
            ::close (own);
            return names;
        }

        while (const auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            if (name != "." && name != "..")
                names.push_back (name);
        }

        ::closedir (dir);
        return names;
    }

    /** Writes the bytes to a new temporary file and syncs it; `like` (when a regular file) gives
        the permissions and owner. Returns 0 or the error; nothing is left on failure. */
    int writeTemporary (const void* data, size_t size, const Entry& like, std::string& name)
    {
        int file = -1;

        for (int attempt = 0; attempt < 8 && file < 0; ++attempt)
        {
            name = newTemporaryName();
            file = ::openat (fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

            if (file < 0 && errno != EEXIST)
                return errno;
        }

        if (file < 0)
            return EEXIST;

        int failure = 0;
        const auto* p = static_cast<const char*> (data);
        auto left = size;

        while (left > 0 && failure == 0)
        {
            const auto n = ::write (file, p, left);

            if (n < 0 && errno != EINTR)
                failure = errno;
            else if (n == 0)
                failure = EIO;
            else if (n > 0)
                p += n, left -= static_cast<size_t> (n);
        }

        if (failure == 0 && like.kind == Kind::regular)
        {
            if (static_cast<int> (::geteuid()) == 0 && like.owner >= 0)
                (void) ::fchown (file, static_cast<uid_t> (like.owner), static_cast<gid_t> (like.group));

            if (::fchmod (file, static_cast<mode_t> (like.mode)) != 0)
                failure = errno;
        }

        if (failure == 0 && ::fsync (file) != 0)
            failure = errno;

        if (::close (file) != 0 && failure == 0)
            failure = errno;

        if (failure != 0)
            (void) ::unlinkat (fd, name.c_str(), 0);

        return failure;
    }

    /** A second name for an entry (the entry itself, also a link), under a new temporary name. */
    int linkToTemporary (const std::string& from, std::string& name)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            name = newTemporaryName();

            if (::linkat (fd, from.c_str(), fd, name.c_str(), 0) == 0)
                return 0;

            if (errno != EEXIST)
                return errno;
        }

        return EEXIST;
    }

    int rename (const std::string& from, const std::string& to) { return ::renameat (fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno; }
    int remove (const std::string& name) { return ::unlinkat (fd, name.c_str(), 0) == 0 ? 0 : errno; }

    /** Makes the folder's changes of names durable. */
    void sync() { (void) ::fsync (fd); }

private:
    static std::string newTemporaryName()
    {
        return temporaryPrefix + juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16).toStdString() + temporarySuffix;
    }

    const int fd;
    const int error;

    JUCE_DECLARE_NON_COPYABLE (Folder)
};
#else
/** The same operations through JUCE's files: no descriptor-relative names and no durable sync
    there, but the same pair writer and recovery. */
class Folder
{
public:
    explicit Folder (const std::string& path)
        : root (juce::String::fromUTF8 (path.c_str())),
          error (root.isDirectory() ? 0 : ENOENT),
          folderLock ("virelune-presets-" + juce::String::toHexString (root.getFullPathName().toLowerCase().hashCode64()))
    {
    }

    bool isOpen() const { return error == 0; }
    int openError() const { return error; }
    bool lock() { return folderLock.enter (3000); }

    Entry kind (const std::string& name) const
    {
        const auto file = child (name);

        if (file.isSymbolicLink())
            return { Kind::link };

        if (file.isDirectory())
            return { Kind::directory };

        if (file.existsAsFile())
            return { Kind::regular };

        return { file.exists() ? Kind::other : Kind::missing };
    }

    ReadResult read (const std::string& name, juce::int64 maxSize) const
    {
        ReadResult result;
        const auto entry = kind (name).kind;
        result.status = entry == Kind::missing ? ReadResult::Status::missing
            : entry == Kind::link              ? ReadResult::Status::link
            : entry != Kind::regular           ? ReadResult::Status::notAFile
                                               : ReadResult::Status::ok;

        if (result.status != ReadResult::Status::ok)
            return result;

        juce::FileInputStream in (child (name));

        if (! in.openedOk())
            return { ReadResult::Status::failed, EACCES };

        if (in.readIntoMemoryBlock (result.data, maxSize + 1) > static_cast<size_t> (maxSize))
            return { ReadResult::Status::tooLarge };

        return result;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;

        for (const auto& e : juce::RangedDirectoryIterator (root, false, "*", juce::File::findFilesAndDirectories))
            names.push_back (e.getFile().getFileName().toStdString());

        return names;
    }

    int writeTemporary (const void* data, size_t size, const Entry&, std::string& name)
    {
        name = newTemporaryName();
        const auto file = child (name);
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return EACCES;

        const auto written = out.write (data, size);
        out.flush();

        if (! written || out.getStatus().failed() || file.getSize() != static_cast<juce::int64> (size))
        {
            (void) file.deleteFile();
            return ENOSPC;
        }

        return 0;
    }

    int linkToTemporary (const std::string& from, std::string& name)
    {
        name = newTemporaryName();
        return child (from).copyFileTo (child (name)) ? 0 : EACCES;
    }

    int rename (const std::string& from, const std::string& to)
    {
        const auto source = child (from);
        const auto target = child (to);
        return (target.existsAsFile() ? source.replaceFileIn (target) : source.moveFileTo (target)) ? 0 : EACCES;
    }

    int remove (const std::string& name) { return child (name).deleteFile() ? 0 : EACCES; }
    void sync() {}

private:
    juce::File child (const std::string& name) const
    {
        return juce::File (root.getFullPathName() + juce::File::getSeparatorString() + juce::String::fromUTF8 (name.c_str()));
    }

    static std::string newTemporaryName()
    {
        return temporaryPrefix + juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16).toStdString() + temporarySuffix;
    }

    const juce::File root;
    const int error;
    juce::InterProcessLock folderLock;
};
#endif

//==============================================================================
/** A save between its journal and its end: the two files it replaces, the new files waiting
    under temporary names, and a second name of the old parameter file (empty when there was
    none) to go back to. */
struct PendingSave
{
    std::string presetFile, chordFile;
    std::string presetTemporary, chordTemporary, presetBackup;
};

const std::string journalHeader = "virelune pending save 1";

std::string journalText (const PendingSave& p)
{
    return journalHeader + "\n" + p.presetFile + "\n" + p.chordFile + "\n" + p.presetTemporary + "\n" + p.chordTemporary + "\n"
        + p.presetBackup + "\n";
}

/** A file name the journal may name: directly in the folder, not one of the store's own. */
bool isPlainFileName (const std::string& name, bool temporary)
{
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos || ! isValidUtf8 (name))
        return false;

    for (const auto c : name)
        if (static_cast<unsigned char> (c) < 0x20)
            return false;

    return isTemporaryName (name) == temporary;
}

bool parseJournal (const juce::MemoryBlock& data, PendingSave& p)
{
    const std::string text (static_cast<const char*> (data.getData()), data.getSize());
    std::vector<std::string> lines;

    for (size_t start = 0; start < text.size();)
    {
        const auto end = text.find ('\n', start);

        if (end == std::string::npos)
            return false; // cut short

        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }

    if (lines.size() != 6 || lines[0] != journalHeader)
        return false;

    p = { lines[1], lines[2], lines[3], lines[4], lines[5] };

    // Only a preset pair: NAME.preset and NAME.chords of one name.
    const std::string presetSuffix = ".preset", chordSuffix = ".chords";
    const auto base = p.presetFile.size() > presetSuffix.size() ? p.presetFile.substr (0, p.presetFile.size() - presetSuffix.size()) : std::string();

    return ! base.empty() && p.presetFile == base + presetSuffix && p.chordFile == base + chordSuffix
        && isPlainFileName (p.presetFile, false) && isPlainFileName (p.chordFile, false)
        && isPlainFileName (p.presetTemporary, true) && isPlainFileName (p.chordTemporary, true)
        && (p.presetBackup.empty() || isPlainFileName (p.presetBackup, true));
}

/** Removes a pending save's files (the journals first, so that nothing of it is taken up again). */
void discard (Folder& folder, const PendingSave& p)
{
    (void) folder.remove (journalName);
    (void) folder.remove (undoJournalName);
    folder.sync();

    for (const auto* name : { &p.presetTemporary, &p.chordTemporary, &p.presetBackup })
        if (! name->empty())
            (void) folder.remove (*name);

    folder.sync();
}

/** Puts the old pair back: the old parameter file from its second name (or none, when there was
    none); the old chord file was never replaced. The journal is renamed first, so that an
    interruption here is taken up as this undoing, never as the save going on. */
void undo (Folder& folder, const PendingSave& p, bool journalRenamed)
{
    if (! journalRenamed)
    {
        (void) folder.rename (journalName, undoJournalName);
        folder.sync();
    }

    (void) folder.remove (p.chordTemporary);

    if (p.presetBackup.empty())
        (void) folder.remove (p.presetFile);
    else if (folder.kind (p.presetBackup).kind != Kind::missing)
        (void) folder.rename (p.presetBackup, p.presetFile);

    folder.sync();
    discard (folder, p);
}

/** Carries a pending save through to its end: renames the new parameter file, then the new chord
    file, into place. A file that is no longer waiting was renamed before an interruption. When the
    chord file cannot follow, the old pair is put back. */
juce::Result finish (Folder& folder, const PendingSave& p)
{
    const auto cannot = [] (int error) { return juce::Result::fail ("the new files could not be put in place: " + describe (error, true)); };
    const auto presetWaiting = folder.kind (p.presetTemporary).kind == Kind::regular;

    if (presetWaiting)
    {
        if (const auto error = folder.rename (p.presetTemporary, p.presetFile); error != 0)
        {
            discard (folder, p); // nothing was replaced
            return cannot (error);
        }
    }

    // The parameter file is the new one from here on.
    int error = 0;

    if (folder.kind (p.chordTemporary).kind == Kind::regular)
        error = folder.rename (p.chordTemporary, p.chordFile);
    else if (presetWaiting)
        error = ENOENT; // the new chord file has gone: the new parameter file may not stay alone

    if (error != 0)
    {
        undo (folder, p, false);
        return cannot (error);
    }

    folder.sync();
    discard (folder, p);
    return juce::Result::ok();
}

/** Finishes (or undoes) a save that was interrupted, then removes every temporary file left. */
void recover (Folder& folder)
{
    for (const auto* journal : { undoJournalName, journalName })
    {
        if (folder.kind (journal).kind != Kind::regular)
            continue;

        const auto read = folder.read (journal, 1 << 13);
        PendingSave pending;

        if (read.status == ReadResult::Status::ok && parseJournal (read.data, pending))
        {
            if (journal == undoJournalName)
                undo (folder, pending, true);
            else
                (void) finish (folder, pending);
        }

        break;
    }

    auto removed = false;

    for (const auto& entry : folder.entries())
        if (isTemporaryName (entry) && folder.kind (entry).kind != Kind::directory)
            removed = folder.remove (entry) == 0 || removed;

    if (removed)
        folder.sync();
}

/** Replaces a pair of files as one: both new files written and synced under temporary names, a
    second name kept for the old parameter file, then the journal, then the renames. Until the
    journal is in place an interruption leaves the old pair; after it, the next recovery finishes
    the save. Each replaced file keeps its permissions. */
juce::Result writePair (Folder& folder, const std::string& presetFile, const juce::MemoryBlock& presetBytes,
                        const std::string& chordFile, const juce::MemoryBlock& chordBytes)
{
    const auto presetEntry = folder.kind (presetFile);
    const auto chordEntry = folder.kind (chordFile);

    for (const auto& [entry, name] : { std::pair (presetEntry, presetFile), std::pair (chordEntry, chordFile) })
        if (entry.kind == Kind::directory)
            return juce::Result::fail ("a folder named " + quoted (juce::String::fromUTF8 (name.c_str())) + " is in the way");

    PendingSave pending { presetFile, chordFile };
    const auto fail = [&] (const juce::String& reason) {
        for (const auto* name : { &pending.presetTemporary, &pending.chordTemporary, &pending.presetBackup })
            if (! name->empty())
                (void) folder.remove (*name);

        return juce::Result::fail (reason);
    };

    if (const auto error = folder.writeTemporary (presetBytes.getData(), presetBytes.getSize(), presetEntry, pending.presetTemporary); error != 0)
    {
        pending.presetTemporary.clear();
        return fail (describe (error, true));
    }

    if (const auto error = folder.writeTemporary (chordBytes.getData(), chordBytes.getSize(), chordEntry, pending.chordTemporary); error != 0)
    {
        pending.chordTemporary.clear();
        return fail (describe (error, true));
    }

    if (presetEntry.kind != Kind::missing)
    {
        if (const auto error = folder.linkToTemporary (presetFile, pending.presetBackup); error != 0)
        {
            // No second names on this file system: a copy of the old file instead.
            const auto old = folder.read (presetFile, PresetManager::maxFileSize * 16);
            const auto copied = old.status == ReadResult::Status::ok
                ? folder.writeTemporary (old.data.getData(), old.data.getSize(), presetEntry, pending.presetBackup)
                : error;

            if (copied != 0)
            {
                pending.presetBackup.clear();
                return fail ("the old preset could not be kept while the new one is written: " + describe (copied, true));
            }
        }
    }

    const auto text = journalText (pending);
    std::string journalTemporary;

    if (const auto error = folder.writeTemporary (text.data(), text.size(), Entry {}, journalTemporary); error != 0)
        return fail (describe (error, true));

    if (const auto error = folder.rename (journalTemporary, journalName); error != 0)
    {
        (void) folder.remove (journalTemporary);
        return fail (describe (error, true));
    }

    folder.sync();
    return finish (folder, pending);
}
} // namespace presetfolder
} // namespace

const juce::File PresetManager::defaultDirectory = virelune::state::getProductFolder();
const juce::String PresetManager::extension = "preset";
const juce::String PresetManager::chordExtension = "chords";
const juce::String PresetManager::presetNameProperty = "presetName";
const juce::String PresetManager::journalFileName = presetfolder::journalName;

namespace
{
using presetfolder::Folder;
using presetfolder::Kind;
using presetfolder::quoted;

std::string fileNameOf (const juce::String& name, const juce::String& fileExtension)
{
    return (name + "." + fileExtension).toStdString();
}

juce::Result failure (const juce::String& reason)
{
    return juce::Result::fail (reason);
}

/** The reason a file of the folder cannot be read, in the words the page shows. */
juce::String whyUnreadable (const presetfolder::ReadResult& read, const juce::String& fileName)
{
    using Status = presetfolder::ReadResult::Status;

    switch (read.status)
    {
        case Status::missing: return quoted (fileName) + " no longer exists";
        case Status::link: return quoted (fileName) + " is a link to another file, which presets may not be";
        case Status::notAFile: return quoted (fileName) + " is not a preset file (a folder, a pipe or a device)";
        case Status::tooLarge: return quoted (fileName) + " is too large to be a preset";
        case Status::failed: return quoted (fileName) + " cannot be read: " + presetfolder::describe (read.error, false);
        case Status::ok: break;
    }

    return {};
}

/** Opens and locks the store's folder for one operation, and finishes or removes whatever an
    interrupted save left there. */
struct OpenFolder
{
    explicit OpenFolder (const juce::File& directory)
        : folder (directory.getFullPathName().toStdString())
    {
        if (! folder.isOpen())
        {
            problem = folder.openError() == ENOENT ? juce::String ("the preset folder is missing (" + directory.getFullPathName() + ")")
                                                   : "the preset folder cannot be opened: " + presetfolder::describe (folder.openError(), false);
            return;
        }

        if (! folder.lock())
        {
            problem = "another program is using the preset folder; try again";
            return;
        }

        presetfolder::recover (folder);
    }

    bool ok() const { return problem.isEmpty(); }

    Folder folder;
    juce::String problem;
};

/** The document's bytes in the default text format (declaration, blank line, two-space
    indentation, CR LF line ends). */
juce::MemoryBlock bytesOf (const juce::XmlElement& xml)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, juce::XmlElement::TextFormat());
    return text.getMemoryBlock();
}

juce::String commandAnswer (const juce::String& function, const juce::Result& result)
{
    return result.wasOk() ? function + " done" : function + " failed: " + result.getErrorMessage();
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
    : valueTreeState (apvtsIn),
      chordStates (chordStatesIn),
      directory (presetFolder),
      lock (stateLock)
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

juce::String PresetManager::whyNotStorable (const juce::String& name)
{
    if (name.isEmpty())
        return "the name is empty";

#if JUCE_WINDOWS
    if (name.containsAnyOf ("\\/"))
        return "a name cannot contain \"/\" or \"\\\"";
#else
    if (name.containsChar ('/'))
        return "a name cannot contain \"/\"";
#endif

    if (name.containsChar (','))
        return "a name cannot contain a comma";

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return "a name cannot contain control characters (such as a tab or a line break)";
    }

    const auto bytes = name.toStdString();

    if (! presetfolder::isValidUtf8 (bytes))
        return "the name is not valid text";

    const auto longest = presetfolder::longestFileName() - 1 - static_cast<size_t> (extension.length());

    if (bytes.size() > longest)
        return "the name is too long: a file name holds at most " + juce::String (longest) + " bytes, and this one needs "
            + juce::String (bytes.size()) + " (accented letters and symbols take two to four bytes each)";

    return {};
}

//==============================================================================
juce::StringArray PresetManager::getAllPresets() const
{
    juce::StringArray names;
    Folder folder (directory.getFullPathName().toStdString());

    if (! folder.isOpen())
        return names;

    // What an interrupted save left behind is dealt with first, unless another instance is in
    // the middle of an operation (then its files are its own, and the listing shows the pairs).
    if (folder.lock())
        presetfolder::recover (folder);

    const auto suffix = "." + extension.toStdString();

    for (const auto& entry : folder.entries())
    {
        if (entry.size() <= suffix.size() || entry.compare (entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;

        const auto base = entry.substr (0, entry.size() - suffix.size());

        if (! presetfolder::isValidUtf8 (base))
            continue;

        const auto name = juce::String::fromUTF8 (base.data(), static_cast<int> (base.size()));

        if (isStorableName (name) && folder.kind (entry).kind == Kind::regular)
            names.add (name);
    }

    return names;
}

juce::Result PresetManager::loadPreset (const juce::String& name)
{
    return tryLoadPreset (name);
}

juce::Result PresetManager::tryLoadPreset (const juce::String& name)
{
    if (const auto why = whyNotStorable (name); why.isNotEmpty())
        return failure (why);

    std::unique_ptr<juce::XmlElement> xml, chords;

    {
        OpenFolder open (directory);

        if (! open.ok())
            return failure (open.problem);

        const auto presetFile = fileNameOf (name, extension);
        const auto read = open.folder.read (presetFile, maxFileSize);

        if (read.status != presetfolder::ReadResult::Status::ok)
            return failure (read.status == presetfolder::ReadResult::Status::missing
                                ? "the preset " + quoted (name) + " no longer exists"
                                : whyUnreadable (read, juce::String::fromUTF8 (presetFile.c_str())));

        xml = virelune::state::SafeXmlReader::parse (read.data.getData(), read.data.getSize());

        if (xml == nullptr)
            return failure ("the preset " + quoted (name) + " is damaged or is not a preset file");

        // A chord file that cannot be read leaves the chord memory as it is; the parameters load.
        const auto chordRead = open.folder.read (fileNameOf (name, chordExtension), maxFileSize);

        if (chordRead.status == presetfolder::ReadResult::Status::ok)
            chords = virelune::state::SafeXmlReader::parse (chordRead.data.getData(), chordRead.data.getSize());
    }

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

    if (tuning != nullptr)
        (void) tuning->restoreFrom (*xml);

    if (chords != nullptr)
        chordStates.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*chords), nullptr);

    return juce::Result::ok();
}

juce::Result PresetManager::savePreset (const juce::String& name)
{
    if (const auto why = whyNotStorable (name); why.isNotEmpty())
        return failure (why);

    std::unique_ptr<juce::XmlElement> parameters, chords;

    {
        const juce::ScopedLock sl (lock);
        parameters = valueTreeState.copyState().createXml();
        chords = chordStates.createXml();

        if (auto scala = tuning != nullptr ? tuning->toXml() : nullptr; scala != nullptr && parameters != nullptr)
            parameters->addChildElement (scala.release());
    }

    if (parameters == nullptr || chords == nullptr)
        return failure ("the sound could not be copied");

    // The file names the preset it is; the current name changes only once the pair is written.
    parameters->setAttribute (presetNameProperty, name);

    {
        OpenFolder open (directory);

        if (! open.ok())
            return failure (open.problem);

        const auto written = presetfolder::writePair (open.folder, fileNameOf (name, extension), bytesOf (*parameters),
                                                      fileNameOf (name, chordExtension), bytesOf (*chords));

        if (written.failed())
            return written;
    }

    const juce::ScopedLock sl (lock);
    currentPreset = name;
    return juce::Result::ok();
}

juce::Result PresetManager::deletePreset (const juce::String& name)
{
    if (const auto why = whyNotStorable (name); why.isNotEmpty())
        return failure (why);

    {
        OpenFolder open (directory);

        if (! open.ok())
            return failure (open.problem);

        const auto presetFile = fileNameOf (name, extension);
        const auto chordFile = fileNameOf (name, chordExtension);
        const auto presetKind = open.folder.kind (presetFile).kind;

        if (presetKind == Kind::missing)
            return failure ("the preset " + quoted (name) + " no longer exists");

        if (presetKind != Kind::regular)
            return failure (quoted (juce::String::fromUTF8 (presetFile.c_str())) + " is not a preset file, so it is not deleted");

        if (open.folder.kind (chordFile).kind != Kind::regular)
            return failure ("the preset's chord file " + quoted (juce::String::fromUTF8 (chordFile.c_str()))
                            + " is missing, so the preset is not deleted");

        if (const auto error = open.folder.remove (presetFile); error != 0)
            return failure ("the preset could not be deleted: " + presetfolder::describe (error, true));

        if (const auto error = open.folder.remove (chordFile); error != 0)
            return failure ("the preset's chord file could not be deleted: " + presetfolder::describe (error, true));

        open.folder.sync();
    }

    const juce::ScopedLock sl (lock);
    currentPreset = juce::String();
    return juce::Result::ok();
}

juce::Result PresetManager::loadNextPreset()
{
    return stepThroughPresets (1);
}

juce::Result PresetManager::loadPreviousPreset()
{
    return stepThroughPresets (-1);
}

juce::Result PresetManager::stepThroughPresets (int direction)
{
    const auto names = getAllPresets();
    const auto size = names.size();

    if (size == 0)
        return failure ("there are no presets");

    const auto current = [this, &names] {
        const juce::ScopedLock sl (lock);
        return names.indexOf (currentPreset.toString(), false);
    }();

    auto index = 0;

    if (direction > 0)
        index = current < size - 1 ? current + 1 : 0;
    else
        index = current >= 1 ? current - 1 : size - 1;

    // A preset that cannot be read is passed over; otherwise stepping would stop at it for good.
    juce::Result first = juce::Result::ok();

    for (int attempt = 0; attempt < size; ++attempt)
    {
        const auto loaded = tryLoadPreset (names[index]);

        if (loaded.wasOk())
            return loaded;

        if (attempt == 0)
            first = loaded;

        index = (index + direction + size) % size;
    }

    return failure ("no preset could be read (" + first.getErrorMessage() + ")");
}

juce::Result PresetManager::restoreFactoryPresets()
{
    if (! directory.isDirectory() && ! directory.createDirectory())
        return failure ("the preset folder cannot be made (" + directory.getFullPathName() + ")");

    OpenFolder open (directory);

    if (! open.ok())
        return failure (open.problem);

    for (const auto& preset : factorypresets::data)
    {
        const auto name = juce::String::fromUTF8 (preset.name);
        const auto written = presetfolder::writePair (open.folder, fileNameOf (name, extension),
                                                      juce::MemoryBlock (preset.preset.data, preset.preset.size),
                                                      fileNameOf (name, chordExtension),
                                                      juce::MemoryBlock (preset.chords.data, preset.chords.size));

        if (written.failed())
            return failure (quoted (name) + " could not be written: " + written.getErrorMessage());
    }

    return juce::Result::ok();
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    currentPreset.referTo (tree.getPropertyAsValue (presetNameProperty, nullptr));
}

//==============================================================================
juce::var runPresetCommand (PresetManager& store, const juce::String& function, const juce::Array<juce::var>& arguments)
{
    if (function == "getAllPresets")
        return store.getAllPresets().joinIntoString (",");

    const auto withName = [&] (juce::Result (PresetManager::*operation) (const juce::String&)) -> juce::var {
        if (arguments.isEmpty() || arguments[0].isVoid() || arguments[0].isUndefined())
            return commandAnswer (function, failure ("no preset name was given"));

        if (! arguments[0].isString())
            return commandAnswer (function, failure ("the preset name must be text"));

        return commandAnswer (function, (store.*operation) (arguments[0].toString()));
    };

    if (function == "savePreset")
        return withName (&PresetManager::savePreset);

    if (function == "loadPreset")
        return withName (&PresetManager::loadPreset);

    if (function == "deletePreset")
        return withName (&PresetManager::deletePreset);

    if (function == "loadPreviousPreset")
        return commandAnswer (function, store.loadPreviousPreset());

    if (function == "loadNextPreset")
        return commandAnswer (function, store.loadNextPreset());

    if (function == "restoreFactoryPresets")
        return commandAnswer (function, store.restoreFactoryPresets());

    return commandAnswer (function, failure ("there is no such preset command"));
}

// A preset pair is always the old pair or the new one: saves interrupted at any moment (by
// kill -9, a full disk, a read-only disk, a folder in the way) never leave a mix, never leave
// temporary files behind after the next scan, and report why they failed.
#include "PresetTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Checks that a parameter file and its chord file change together, by breaking saves in several
// ways and then reading both files back. Each save under test stamps one generation number into
// both halves, so two different numbers on disk show a mixed pair. Some cases build the broken
// state by hand and let the next scan repair it. Others start this same program as a child running
// one disabled test, which is killed in the middle of its saves or given a small file system of
// its own. Parent and child share only environment variables, a folder, a marker file and a log.
extern char** environ;

using presettest::PresetRig;

namespace
{
/** A generation of a test pair, written into both files: Feedback in the parameter file and a
    chord slot's value in the chord file. */
void setGeneration (OrlindelAudioProcessor& processor, int generation)
{
    auto* feedback = processor.apvts.getParameter ("Feedback");
    // The setter takes a normalised value, so the real one is converted first. Generation 42 wraps
    // to 2 and gives 0.52; generations 40 apart look the same on disk.
    feedback->setValueNotifyingHost (feedback->convertTo0to1 (0.5f + 0.01f * static_cast<float> (generation % 40)));
    // Same number as in Feedback, set directly on the tree without an undo manager.
    processor.chordStates.getChildWithName ("Chord8").setProperty ("Fine7", generation % 40, nullptr);
}

/** The generation each file of the pair holds (-1: unreadable), read from the files themselves. */
std::pair<int, int> generationsOnDisk (const juce::File& folder, const juce::String& name)
{
    // A missing or malformed file parses to null, which leaves its half at -1 instead of failing
    // here.
    auto parameters = juce::parseXML (folder.getChildFile (name + ".preset"));
    auto chords = juce::parseXML (folder.getChildFile (name + ".chords"));
    int fromParameters = -1, fromChords = -1;

    // Rounding absorbs the float error of the stored value: 0.57 gives (0.57 - 0.5) / 0.01, about
    // 7, and so generation 7.
    if (parameters != nullptr)
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "Feedback")
                fromParameters = juce::roundToInt ((param->getDoubleAttribute ("value") - 0.5) / 0.01);

    if (chords != nullptr)
        if (auto* slot = chords->getChildByName ("Chord8"))
            fromChords = slot->getIntAttribute ("Fine7", -1);

    // Two unreadable files give (-1, -1), which compare equal, so a caller that only compares the
    // halves must also check that one of them is not negative.
    return { fromParameters, fromChords };
}

/** The store's own files left in the folder (journals and temporary files). */
juce::StringArray leftovers (const juce::File& folder)
{
    juce::StringArray names;

    // Looks at this folder only, not below it, and counts folders too, so a directory with such a
    // name would show up as well.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".virelune-*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    return names;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    // The load result is dropped: a file that is missing gives an empty block, which then differs
    // from the bytes of any real preset.
    juce::MemoryBlock data;
    (void) file.loadFileAsData (data);
    return data;
}

/** Starts this test program again (after `prefix`, a wrapping command) with one test and extra
    environment, its output going to `output`. Returns the child's id, or -1. */
pid_t spawnThisProgram (const std::vector<std::string>& prefix, const juce::String& test, const std::vector<std::string>& environment,
                        const juce::File& output)
{
    // The wrapping command comes first, so its own arguments are followed by the program it has to
    // run.
    std::vector<std::string> words = prefix;
    words.push_back (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString());
    words.push_back ("--gtest_filter=" + test.toStdString());
    // The child tests carry the DISABLED_ prefix to stay out of normal runs; this flag lets the
    // filter above reach them.
    words.push_back ("--gtest_also_run_disabled_tests");

    // The extra variables go ahead of the inherited ones, so a lookup that stops at the first
    // match finds the value given here.
    std::vector<std::string> env (environment);
    for (auto** e = environ; *e != nullptr; ++e)
        env.emplace_back (*e);

    // These arrays point into the strings of `words` and `env`, so they are filled only once both
    // vectors are complete; growing either afterwards could leave dangling pointers.
    std::vector<char*> argv, envp;
    for (auto& w : words)
        argv.push_back (w.data());
    for (auto& e : env)
        envp.push_back (e.data());
    // Both arrays must end in a null pointer, which is how the spawn call finds their length.
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Output is appended, so the log of a kill run gathers all rounds. Descriptor 1 has to be
    // opened before the next action copies it to 2, or errors would go elsewhere.
    posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    pid_t pid = -1;
    // The variant with the p searches PATH, which a bare command such as `unshare` needs. It
    // returns an error number directly, zero meaning that the child was started.
    const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for the child and reaps it. The result is its exit code, or -1 when waiting fails or a
// signal ended it, so a crashed child can't pass for a successful one.
int waitFor (pid_t pid)
{
    int status = 0;

    if (::waitpid (pid, &status, 0) != pid)
        return -1;

    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Parent and child agree on these names. Without its variable the save loop skips itself, while
// the private-mount tests fail at their first assertion because they get no disk.
const char* const saveLoopFolderVariable = "VIRELUNE_SAVE_LOOP_FOLDER";
const char* const privateMountVariable = "VIRELUNE_PRIVATE_MOUNT";

/** kill -9 at a random moment of a run of saves, `rounds` times; after each, a new store's first
    scan must find the pair whole (both files of one generation) and nothing of the save left. */
void killDuringSaves (int rounds)
{
    presettest::TempFolder temp;
    const auto folder = temp.root.getChildFile ("Presets");
    // The marker lies beside the preset folder, not in it, so it can't disturb the listing; the
    // child finds the same place with getSiblingFile.
    const auto ready = temp.root.getChildFile ("ready");
    const auto log = temp.root.getChildFile ("child.log");
    ASSERT_TRUE (folder.createDirectory());

    // The fixed seed repeats the same list of delays in each run, but where a kill lands in a save
    // still depends on the machine's timing.
    std::mt19937 random (12345);
    std::uniform_int_distribution<int> microseconds (0, 12000);
    int interrupted = 0, journals = 0, newer = 0;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        (void) ready.deleteFile();

        // The folder is kept from round to round, so each child starts from whatever pair the
        // previous round's recovery left.
        const auto pid = spawnThisProgram ({}, "PresetPairs.DISABLED_ChildSavesUntilKilled",
                                           { std::string (saveLoopFolderVariable) + "=" + folder.getFullPathName().toStdString() }, log);
        ASSERT_GT (pid, 0);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        // Waits for the child's first finished save. The non-blocking wait returns 0 while the
        // child runs; if it exits early the loop ends at once and the assertion below shows its
        // log.
        while (! ready.exists() && std::chrono::steady_clock::now() < deadline && ::waitpid (pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        ASSERT_TRUE (ready.exists()) << log.loadFileAsString();
        // Read while the child goes on saving, so the two numbers may come from different saves.
        // That is harmless because they only feed the printed count of newer pairs.
        const auto before = generationsOnDisk (folder, "Pair");

        // Up to 12 ms, during which the child keeps saving, so the kill can land at any step of a
        // save or between two of them.
        std::this_thread::sleep_for (std::chrono::microseconds (microseconds (random)));
        // SIGKILL can't be caught, so no destructor or cleanup of the child runs and the folder
        // stays just as the save left it.
        ASSERT_EQ (::kill (pid, SIGKILL), 0);
        (void) waitFor (pid);

        // Taken before a new store exists, since its scan clears these files away.
        const auto left = leftovers (folder);
        interrupted += left.isEmpty() ? 0 : 1;
        // A journal is written only when both new files are complete, so this counts the saves
        // that the scan has to finish rather than drop.
        journals += left.contains (PresetManager::journalFileName) ? 1 : 0;

        // The next scan, by a new instance.
        OrlindelAudioProcessor processor;
        PresetManager store (processor.apvts, processor.chordStates, folder);
        EXPECT_EQ (store.getAllPresets(), juce::StringArray ("Pair"));
        EXPECT_EQ (leftovers (folder), juce::StringArray()) << "left before the scan: " << left.joinIntoString (" ");

        const auto after = generationsOnDisk (folder, "Pair");
        // Needed beside the equality check: a pair with both files unreadable would be (-1, -1)
        // and count as equal.
        EXPECT_GE (after.first, 0);
        EXPECT_EQ (after.first, after.second) << "a mixed pair; left before the scan: " << left.joinIntoString (" ");
        newer += after != before ? 1 : 0;

        // The files must also load: the chord state in memory has to end up with the generation
        // that was read from disk.
        ASSERT_TRUE (store.loadPreset ("Pair").wasOk());
        EXPECT_EQ (static_cast<int> (processor.chordStates.getChildWithName ("Chord8")["Fine7"]), after.second);

        // Rounds 0 to 3 go on after an ordinary failure to show whether it repeats; from round 4 a
        // single failure ends the run.
        if (testing::Test::HasFatalFailure() || (testing::Test::HasFailure() && round > 3))
            break;
    }

    std::cout << rounds << " saves killed: " << interrupted << " left a save's files behind (" << journals
              << " after its journal, to be finished), " << newer << " rounds ended on a newer pair\n";
    // If every kill fell between saves, the checks above would pass without having tested a
    // recovery, so at least one must have left files behind.
    EXPECT_GT (interrupted, 0) << "no kill landed inside a save";
}

/** Where the private-mount cases run: a fresh mount point inside a new user and mount namespace
    (`unshare -rm`), so that they run as root or as a user alike. Skips when that is not possible. */
bool privateMountsWork (juce::String& why)
{
    // Tries the same options the real run uses, on a command that does nothing; any non-zero
    // status, also from a missing `unshare`, counts as not possible.
    const auto probe = std::system ("unshare -rm true >/dev/null 2>&1");

    if (probe != 0)
    {
        why = "user namespaces are not available here (`unshare -rm true` failed), so the full-disk and read-only-disk cases cannot "
              "mount a small file system of their own; the file-size-limit case still covers short writes";
        return false;
    }

    return true;
}

void runInPrivateMount (const juce::String& test)
{
    juce::String why;

    // The skip returns from this helper and marks the calling test as skipped, so callers do
    // nothing after the call.
    if (! privateMountsWork (why))
        GTEST_SKIP() << why.toStdString();

    presettest::TempFolder temp;
    const auto mountPoint = temp.root.getChildFile ("mount");
    const auto log = temp.root.getChildFile ("child.log");
    ASSERT_TRUE (mountPoint.createDirectory());

    // The child mounts inside its own namespace, so the mount is not seen by the parent and goes
    // away with the child; the parent only has an empty folder to remove.
    const auto pid = spawnThisProgram ({ "unshare", "-rm" }, test, { std::string (privateMountVariable) + "=" + mountPoint.getFullPathName().toStdString() }, log);
    ASSERT_GT (pid, 0);
    const auto status = waitFor (pid);
    const auto output = log.loadFileAsString();

    EXPECT_EQ (status, 0) << output;
    // Exit code 0 is not enough, because a filter that matches nothing or a skipped test also
    // gives it; the log has to show one test that passed.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

/** In the child: a small tmpfs of its own at the mount point given by the parent. */
juce::File mountSmallFileSystem (const char* size)
{
    const auto* path = std::getenv (privateMountVariable);

    // An empty File tells the caller that there is no disk; callers must stop on it, or they would
    // work on an unintended path.
    if (path == nullptr)
        return {};

    // `size` is passed to tmpfs as its option text, for example "size=256k". A failure is recorded
    // here with its cause, and the caller then stops.
    if (::mount ("tmpfs", path, "tmpfs", 0, size) != 0)
    {
        ADD_FAILURE() << "mount: " << std::strerror (errno);
        return {};
    }

    return juce::File (path);
}

// Builds the journal text by hand: a header line, the two final names, the two temporary names and
// the second name of the old parameter file. An empty `backup` leaves an empty last line. It must
// follow the store's own format, or the recovery cases would only test the rejection of bad
// journals.
juce::String journalFor (const juce::String& name, const juce::String& presetTemporary, const juce::String& chordTemporary,
                         const juce::String& backup)
{
    return "virelune pending save 1\n" + name + ".preset\n" + name + ".chords\n" + presetTemporary + "\n" + chordTemporary + "\n" + backup + "\n";
}
} // namespace

TEST (PresetPairs, KillingSavesAtRandomMomentsLeavesTheOldPairOrTheNew)
{
    killDuringSaves (30);
}

// The long run: VIRELUNE_KILLED_SAVES rounds (default 300).
TEST (PresetPairs, DISABLED_KillingManySavesAtRandomMomentsLeavesTheOldPairOrTheNew)
{
    // Text that is not a number reads as 0 rounds, and the run then fails because no save was
    // interrupted.
    const auto* rounds = std::getenv ("VIRELUNE_KILLED_SAVES");
    killDuringSaves (rounds != nullptr ? std::atoi (rounds) : 300);
}

// Run by the kill test in a child process: saves the pair "Pair" again and again, a generation
// higher each time, until it is killed.
TEST (PresetPairs, DISABLED_ChildSavesUntilKilled)
{
    const auto* path = std::getenv (saveLoopFolderVariable);

    if (path == nullptr)
        GTEST_SKIP() << "run by PresetPairs.KillingSaves...";

    const juce::File folder (path);
    OrlindelAudioProcessor processor;
    processor.presetManager = processor.createPresetManager (folder);
    const auto started = std::chrono::steady_clock::now();

    // A random start keeps the rounds from all writing the same first generations. The loop has no
    // end of its own: it stops by the kill, a failed save or the time limit below.
    for (int generation = juce::Random().nextInt (40);; ++generation)
    {
        setGeneration (processor, generation);
        ASSERT_TRUE (processor.presetManager->savePreset ("Pair").wasOk());

        // Created only after a save has succeeded, so when the parent sees it there is a complete
        // pair to fall back on.
        if (! folder.getSiblingFile ("ready").exists())
            (void) folder.getSiblingFile ("ready").create();

        if (std::chrono::steady_clock::now() - started > std::chrono::seconds (60))
            return; // never outlive a parent that is gone
    }
}

TEST (PresetPairs, WhatAnInterruptedSaveLeftIsFinishedOrUndoneAtTheNextScan)
{
    // The states a save goes through, made by hand: the old pair (generation 1), the new pair's
    // files under temporary names (generation 2), a second name of the old parameter file, and
    // the journal (written once both new files are complete).
    struct Case
    {
        const char* moment;
        bool presetWaiting, chordWaiting; // the new file still under its temporary name (else in place)
        const char* journal;              // "", "journal", "undo"
        bool chordFileAFolder;
        // The generation that the parameter file, and usually the chord file, must hold after the
        // scan.
        int expected;
    };

    // With a journal the scan goes forward to generation 2; without one, or with an undo file, it
    // goes back to 1. In the third row Pair.preset already holds 2 and Pair.chords still 1, so
    // only the waiting chord file is left to move. In the last row the folder blocks that move, so
    // the parameter file has to return to 1.
    const Case cases[] {
        { "both new files written, no journal yet", true, true, "", false, 1 },
        { "journal written", true, true, "journal", false, 2 },
        { "parameter file renamed", false, true, "journal", false, 2 },
        { "both renamed, journal not yet removed", false, false, "journal", false, 2 },
        { "undoing: chord file could not follow", false, true, "undo", false, 1 },
        { "journal written, but a folder is now in the chord file's way", true, true, "journal", true, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moment);
        PresetRig rig;
        presettest::TempFolder newer;

        setGeneration (rig.processor, 1);
        ASSERT_TRUE (rig.store().savePreset ("Pair").wasOk());
        const auto oldParameters = bytesOf (rig.presetFile ("Pair"));

        {
            // Generation 2 is saved through a second store in another folder, so the rig's folder
            // keeps its old pair until the files are placed by hand.
            setGeneration (rig.processor, 2);
            PresetManager other (rig.processor.apvts, rig.processor.chordStates, newer.root);
            ASSERT_TRUE (other.savePreset ("Pair").wasOk());
        }

        const auto place = [&] (const char* extension, bool waiting, const juce::String& temporary) {
            ASSERT_TRUE (newer.root.getChildFile (juce::String ("Pair") + extension).copyFileTo (waiting ? rig.folder.getChildFile (temporary) : rig.folder.getChildFile (juce::String ("Pair") + extension)));
        };

        // Must come before the new files are placed: copyFileTo deletes its target first, so from
        // then on the old parameters exist only under this second name.
        ASSERT_EQ (::link (rig.presetFile ("Pair").getFullPathName().toRawUTF8(),
                           rig.folder.getChildFile (".virelune-00000000000000bb.tmp").getFullPathName().toRawUTF8()),
                   0);
        place (".preset", c.presetWaiting, ".virelune-00000000000000aa.tmp");
        place (".chords", c.chordWaiting, ".virelune-00000000000000cc.tmp");

        if (c.chordFileAFolder)
        {
            // The old chord file is really gone in this case, which is why its generation is not
            // checked further down.
            ASSERT_TRUE (rig.chordFile ("Pair").deleteFile());
            ASSERT_TRUE (rig.chordFile ("Pair").createDirectory());
        }

        const auto journal = journalFor ("Pair", ".virelune-00000000000000aa.tmp", ".virelune-00000000000000cc.tmp", ".virelune-00000000000000bb.tmp");

        if (juce::String (c.journal) == "journal")
            presettest::writeText (rig.folder.getChildFile (PresetManager::journalFileName), journal);
        else if (juce::String (c.journal) == "undo")
            presettest::writeText (rig.folder.getChildFile (".virelune-undo.tmp"), journal);

        // Listing the presets is what triggers the recovery; the pair must be listed once,
        // whatever state it was found in.
        EXPECT_EQ (rig.store().getAllPresets(), juce::StringArray ("Pair"));
        EXPECT_EQ (leftovers (rig.folder), juce::StringArray());

        const auto generations = generationsOnDisk (rig.folder, "Pair");
        EXPECT_EQ (generations.first, c.expected);

        if (! c.chordFileAFolder)
        {
            EXPECT_EQ (generations.second, c.expected);
        }

        // Going back means the same bytes as before, not merely a parameter file with the same
        // Feedback.
        if (c.expected == 1)
        {
            EXPECT_EQ (bytesOf (rig.presetFile ("Pair")), oldParameters);
        }
    }
}

TEST (PresetPairs, AJournalThatIsDamagedOrNamesOtherFilesOnlyGetsRemoved)
{
    PresetRig rig;
    setGeneration (rig.processor, 5);
    ASSERT_TRUE (rig.store().savePreset ("Pair").wasOk());
    presettest::writeText (rig.temp.root.getChildFile ("outside.preset"), "<Parameters/>");
    presettest::writeText (rig.folder.getChildFile ("Plain.txt"), "not the store's");
    // Taken before any journal is written and over the whole temporary root, so it also covers the
    // file outside the preset folder.
    const auto before = presettest::snapshot (rig.temp.root);

    // Each text breaks one rule: no valid header, missing lines, a final name that leaves the
    // folder, a temporary name that isn't the store's own or that leaves the folder, and a final
    // name without the preset extension.
    const juce::String journals[] {
        "garbage",
        "virelune pending save 1\nPair.preset\nPair.chords\n", // cut short
        journalFor ("../outside", ".virelune-00000000000000aa.tmp", ".virelune-00000000000000cc.tmp", ""),
        journalFor ("Pair", "Plain.txt", ".virelune-00000000000000cc.tmp", ""), // renames only its own temporary files
        journalFor ("Pair", ".virelune-00000000000000aa.tmp", "../../x.tmp", ""),
        "virelune pending save 1\nPlain.txt\nPair.chords\n.virelune-00000000000000aa.tmp\n.virelune-00000000000000cc.tmp\n\n",
    };

    for (const auto& journal : journals)
    {
        SCOPED_TRACE (journal.substring (0, 60));
        // The journal and both temporary files are written anew for each case, because the scan of
        // the case before has removed them.
        presettest::writeText (rig.folder.getChildFile (PresetManager::journalFileName), journal);
        presettest::writeText (rig.folder.getChildFile (".virelune-00000000000000aa.tmp"), "<Parameters/>");
        presettest::writeText (rig.folder.getChildFile (".virelune-00000000000000cc.tmp"), "<ChordStates/>");

        EXPECT_EQ (rig.store().getAllPresets(), juce::StringArray ("Pair"));
        // An equal snapshot shows both things at once: the journal and its temporary files are
        // gone, and no other file was renamed, changed or removed.
        EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
    }
}

TEST (PresetPairs, StaleTemporaryFilesGoAtTheNextScanAndNothingElseDoes)
{
    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Kept").wasOk());

    // Left by crashed saves of this build and of older ones (the same names), and look-alikes
    // that are not the store's to remove.
    for (const auto* name : { ".virelune-3f2a9c0d1e4b5a67.tmp", ".virelune-1.tmp", ".virelune-journal.tmp", ".virelune-undo.tmp" })
        presettest::writeText (rig.folder.getChildFile (name), "half a preset");
    // A folder stays even though its name fits the pattern of the temporary files; only plain
    // files are removed.
    ASSERT_TRUE (rig.folder.getChildFile (".virelune-dir.tmp").createDirectory());
    presettest::writeText (rig.folder.getChildFile (".virelune-mine.preset"), "<Parameters/>");
    presettest::writeText (rig.folder.getChildFile (".install-0123.tmp"), "the installer's");
    presettest::writeText (rig.folder.getChildFile ("virelune-1.tmp"), "not hidden");

    auto listed = rig.store().getAllPresets();
    // Directory order isn't fixed, so the names are sorted before comparing. The sort is
    // case-sensitive, which puts "." before "K" and "K" before "v".
    listed.sort (false);
    // The hidden look-alike is a preset by its extension, so it is listed although it has no chord
    // file.
    EXPECT_EQ (listed, juce::StringArray ({ ".virelune-mine", "Kept" }));

    auto remaining = juce::StringArray();
    for (const auto& entry : juce::RangedDirectoryIterator (rig.folder, false, "*", juce::File::findFilesAndDirectories))
        remaining.add (entry.getFile().getFileName());
    remaining.sort (false);

    EXPECT_EQ (remaining, juce::StringArray ({ ".install-0123.tmp", ".virelune-dir.tmp", ".virelune-mine.preset", "Kept.chords", "Kept.preset", "virelune-1.tmp" }));
}

TEST (PresetPairs, AFolderInTheWayOfEitherFileStopsTheSaveBeforeAnythingIsWritten)
{
    // Blocking either half must have the same effect; if only the first file were checked up
    // front, a folder in the chord file's place would be met after the parameters were written.
    for (const auto* blocked : { ".preset", ".chords" })
    {
        SCOPED_TRACE (blocked);
        PresetRig rig;
        ASSERT_TRUE (rig.store().savePreset ("Before").wasOk());
        ASSERT_TRUE (rig.folder.getChildFile (juce::String ("Dir") + blocked).createDirectory());
        const auto before = presettest::snapshot (rig.temp.root);

        const auto result = rig.store().savePreset ("Dir");

        EXPECT_EQ (result.getErrorMessage(), "a folder named " + juce::String::fromUTF8 ("\xe2\x80\x9c") + "Dir" + blocked + juce::String::fromUTF8 ("\xe2\x80\x9d") + " is in the way");
        EXPECT_EQ (presettest::snapshot (rig.temp.root), before);
        // A failed save must not rename the current preset either.
        EXPECT_EQ (rig.current(), "Before");
    }
}

TEST (PresetPairs, ASaveKeepsEachFilesPermissions)
{
    PresetRig rig;
    ASSERT_TRUE (rig.store().savePreset ("Modes").wasOk());

    // What a new file gets: the store's files are created as any other (0644 less the umask).
    const auto mode = [] (const juce::File& f) {
        struct stat info;
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 07777) : -1;
    };
    const auto reference = rig.temp.root.getChildFile ("reference");
    // Opened with 0644 under the same umask as the store, so the comparison holds on any setup
    // instead of expecting a fixed mode.
    const auto fd = ::open (reference.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE (fd, 0);
    ::close (fd);
    EXPECT_EQ (mode (rig.presetFile ("Modes")), mode (reference));

    // The modes are octal, and 0444 makes a file read-only. Such a file must still be replaceable,
    // since a rename needs write access to the folder and not to the file.
    for (const auto& [presetMode, chordMode] : { std::pair (0444, 0600), std::pair (0640, 0444), std::pair (0600, 0664) })
    {
        SCOPED_TRACE (juce::String::toHexString (presetMode) + " " + juce::String::toHexString (chordMode));
        ASSERT_EQ (::chmod (rig.presetFile ("Modes").getFullPathName().toRawUTF8(), static_cast<mode_t> (presetMode)), 0);
        ASSERT_EQ (::chmod (rig.chordFile ("Modes").getFullPathName().toRawUTF8(), static_cast<mode_t> (chordMode)), 0);

        // The mode doubles as a generation so that each pass writes new content: 0444 is 292 and
        // gives 12, 0640 gives 16 and 0600 gives 24.
        setGeneration (rig.processor, presetMode % 40);
        ASSERT_TRUE (rig.store().savePreset ("Modes").wasOk());

        EXPECT_EQ (generationsOnDisk (rig.folder, "Modes"), std::pair (presetMode % 40, presetMode % 40));
        EXPECT_EQ (mode (rig.presetFile ("Modes")), presetMode);
        EXPECT_EQ (mode (rig.chordFile ("Modes")), chordMode);
    }
}

namespace
{
/** Gives `file` other names in `folder` until the file system refuses one more (EMLINK), so that
    the store cannot give the file a second name either. False when it never refuses within
    `most` names: ext4 stops at 65,000, file systems such as xfs or tmpfs far beyond. */
bool useUpLinks (const juce::File& file, const juce::File& folder, int most = 70000)
{
    if (! folder.createDirectory())
        return false;

    // The names are plain numbers from 0 up. Only EMLINK counts as success; another error, such as
    // a full disk, returns false and the calling test is skipped.
    for (int i = 0; i < most; ++i)
        if (::link (file.getFullPathName().toRawUTF8(), folder.getChildFile (juce::String (i)).getFullPathName().toRawUTF8()) != 0)
            return errno == EMLINK;

    return false;
}

int modeOf (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 07777) : -1;
}

constexpr const char* noLinkLimit = "this file system gives a file more than 70,000 names, so a second name never fails here";
} // namespace

TEST (PresetPairs, WhereTheOldFileCannotHaveASecondNameACopyKeepsItAndThePairIsWrittenWhole)
{
    PresetRig rig;
    setGeneration (rig.processor, 1);
    ASSERT_TRUE (rig.store().savePreset ("Pair").wasOk());
    ASSERT_EQ (::chmod (rig.presetFile ("Pair").getFullPathName().toRawUTF8(), 0640), 0);
    const auto oldParameters = bytesOf (rig.presetFile ("Pair"));
    // Kept outside the preset folder, so the thousands of names neither slow down the scan nor
    // appear among the leftovers.
    const auto links = rig.temp.root.getChildFile ("links");

    if (! useUpLinks (rig.presetFile ("Pair"), links))
        GTEST_SKIP() << noLinkLimit;

    setGeneration (rig.processor, 2);
    const auto result = rig.store().savePreset ("Pair");

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (generationsOnDisk (rig.folder, "Pair"), std::pair (2, 2));
    EXPECT_EQ (leftovers (rig.folder), juce::StringArray());
    // A copy or a new file would start with default permissions, so the mode set above must have
    // been carried over.
    EXPECT_EQ (modeOf (rig.presetFile ("Pair")), 0640);
    EXPECT_EQ (rig.current(), "Pair");
    // The old file was copied, never written into: its other names still hold the old bytes.
    EXPECT_EQ (bytesOf (links.getChildFile ("0")), oldParameters);

    // Memory is moved on to generation 3 first, so the value checked below can only come from the
    // file: generation 2 is 0.5 + 0.02 = 0.52.
    setGeneration (rig.processor, 3);
    ASSERT_TRUE (rig.store().loadPreset ("Pair").wasOk());
    EXPECT_NEAR (rig.get ("Feedback"), 0.52f, 1.0e-6);
}

TEST (PresetPairs, WhenTheOldFileCanNeitherHaveASecondNameNorBeCopiedTheSaveFailsAndTheOldPairStays)
{
    PresetRig rig;
    setGeneration (rig.processor, 1);
    ASSERT_TRUE (rig.store().savePreset ("Pair").wasOk());
    // Saved last to make "Other" the current preset; the failed save of "Pair" must leave it so.
    ASSERT_TRUE (rig.store().savePreset ("Other").wasOk());

    // An old parameter file far larger than any preset (holes, so it takes no disk) is not read
    // into memory to be copied.
    const auto huge = PresetManager::maxFileSize * 16 + 1;
    // Extending by truncate adds a hole that takes no disk space. The size is one byte over
    // sixteen times the largest preset size.
    ASSERT_EQ (::truncate (rig.presetFile ("Pair").getFullPathName().toRawUTF8(), static_cast<off_t> (huge)), 0);

    if (! useUpLinks (rig.presetFile ("Pair"), rig.temp.root.getChildFile ("links")))
        GTEST_SKIP() << noLinkLimit;

    const auto before = presettest::snapshot (rig.folder);
    // Read on its own so that a changed chord file is reported separately from the folder
    // snapshot.
    const auto oldChords = bytesOf (rig.chordFile ("Pair"));

    setGeneration (rig.processor, 2);
    const auto result = rig.store().savePreset ("Pair");

    EXPECT_EQ (result.getErrorMessage(), "the old preset could not be kept while the new one is written: too many links");
    EXPECT_EQ (presettest::snapshot (rig.folder), before);
    EXPECT_EQ (bytesOf (rig.chordFile ("Pair")), oldChords);
    EXPECT_EQ (rig.presetFile ("Pair").getSize(), huge);
    EXPECT_EQ (rig.current(), "Other");
}

TEST (PresetPairs, AFullDiskAtAnyPointOfASaveLeavesTheOldPairAndSaysSo)
{
    runInPrivateMount ("PresetPairs.DISABLED_InAPrivateMountAFullDisk");
}

TEST (PresetPairs, AReadOnlyDiskLeavesTheOldPairAndSaysSo)
{
    runInPrivateMount ("PresetPairs.DISABLED_InAPrivateMountAReadOnlyDisk");
}

TEST (PresetPairs, DISABLED_InAPrivateMountAFullDisk)
{
    const auto disk = mountSmallFileSystem ("size=256k");
    ASSERT_NE (disk, juce::File());
    const auto folder = disk.getChildFile ("Presets");

    OrlindelAudioProcessor processor;
    processor.presetManager = processor.createPresetManager (folder);
    auto& store = *processor.presetManager;
    const auto filler = disk.getChildFile ("filler");

    int failures = 0, successes = 0;

    // Both counters rise together, so with 3 pages free the old pair is generation 3 and the save
    // under test writes 4. Every step from no free page to twelve is tried, so space runs out at
    // different points of the save.
    for (int generation = 1, pages = 0; pages <= 12; ++pages, ++generation)
    {
        SCOPED_TRACE ("pages free: " + juce::String (pages));
        (void) filler.deleteFile();
        setGeneration (processor, generation - 1);
        // The filler is gone at this point, so the old pair of this step can be written in full.
        ASSERT_TRUE (store.savePreset ("Pair").wasOk());
        const auto before = presettest::snapshot (folder);
        const auto oldParameters = bytesOf (folder.getChildFile ("Pair.preset"));

        // Fill the disk, then free `pages` pages of it.
        {
            const auto fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0);
            const std::vector<char> block (4096, 'x');
            // Writes until the file system takes no more; a final short write still counts as
            // progress, and the next one fails.
            while (::write (fd, block.data(), block.size()) > 0)
            {}
            ::close (fd);
        }
        // Cutting the filler from its end gives back the wanted space, 12288 bytes for 3 pages;
        // the lower bound of zero guards against a filler smaller than that.
        ASSERT_EQ (::truncate (filler.getFullPathName().toRawUTF8(), juce::jmax<juce::int64> (0, filler.getSize() - 4096 * pages)), 0);

        setGeneration (processor, generation);
        const auto result = store.savePreset ("Pair");
        // A second save under a new name tries the same space without an old pair to keep, so it
        // may succeed where the first one failed.
        const auto other = store.savePreset ("Other");

        EXPECT_EQ (leftovers (folder), juce::StringArray());
        const auto generations = generationsOnDisk (folder, "Pair");

        if (result.failed())
        {
            ++failures;
            EXPECT_EQ (result.getErrorMessage(), "the disk is full");
            EXPECT_EQ (bytesOf (folder.getChildFile ("Pair.preset")), oldParameters);
            EXPECT_EQ (generations, std::pair (generation - 1, generation - 1));
            // The name follows the last save that worked: "Other" if that one fitted, else "Pair"
            // from the start of this step.
            EXPECT_EQ (processor.apvts.state["presetName"].toString(), other.wasOk() ? "Other" : "Pair");

            // Only comparable when both saves failed, since a successful "Other" adds its own
            // files to the folder.
            if (other.failed())
            {
                EXPECT_EQ (presettest::snapshot (folder), before);
            }
        }
        else
        {
            ++successes;
            EXPECT_EQ (generations, std::pair (generation, generation));
        }

        (void) store.deletePreset ("Other");
    }

    // The run crossed from saves that do not fit to saves that do.
    EXPECT_GT (failures, 0);
    // With no success the space would have been too small throughout, and the failures would say
    // nothing about where a save begins to fit.
    EXPECT_GT (successes, 0);
}

TEST (PresetPairs, DISABLED_InAPrivateMountAReadOnlyDisk)
{
    const auto disk = mountSmallFileSystem ("size=1m");
    ASSERT_NE (disk, juce::File());
    const auto folder = disk.getChildFile ("Presets");

    OrlindelAudioProcessor processor;
    processor.presetManager = processor.createPresetManager (folder);
    auto& store = *processor.presetManager;

    setGeneration (processor, 1);
    ASSERT_TRUE (store.savePreset ("Pair").wasOk());
    // A stale temporary file that cannot be removed either: the scan lists the pair all the same.
    presettest::writeText (folder.getChildFile (".virelune-00000000000000aa.tmp"), "left");
    const auto before = presettest::snapshot (folder);

    // Turns the mounted disk read-only in place, which is why the pair, the stale file and the
    // snapshot have to exist before it.
    ASSERT_EQ (::mount (nullptr, disk.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror (errno);

    setGeneration (processor, 2);
    const auto replaced = store.savePreset ("Pair");
    const auto added = store.savePreset ("New");

    EXPECT_EQ (replaced.getErrorMessage(), "the preset folder is on a disk that cannot be written");
    EXPECT_EQ (added.getErrorMessage(), "the preset folder is on a disk that cannot be written");
    // Deleting needs a writable folder too, so it must report failure and leave the pair listed
    // and loadable.
    EXPECT_TRUE (store.deletePreset ("Pair").failed());
    EXPECT_EQ (processor.apvts.state["presetName"].toString(), "Pair");
    EXPECT_EQ (presettest::snapshot (folder), before);

    EXPECT_EQ (store.getAllPresets(), juce::StringArray ("Pair"));
    EXPECT_TRUE (store.loadPreset ("Pair").wasOk());
    EXPECT_EQ (generationsOnDisk (folder, "Pair"), std::pair (1, 1));
    // Memory held generation 2 after the failed saves; 0.51 shows that the load brought back
    // generation 1 from disk.
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("Feedback")->load(), 0.51f, 1.0e-6);
}

// Commits killed at chosen moments: the next open finds the archive as it was or as the update left it, puts
// it back by itself when it may write, and reports a journal that cannot be trusted without following it.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFJournal.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

TZFCommitStep KillStep = TZFCommitStep::csCut;
void KillHere(TZFCommitStep step) {
    if (step == KillStep) ::raise(SIGKILL);
}

// Where a paused commit says it reached its cut.
std::string PausedMarker;
void PauseAtTheCut(TZFCommitStep step) {
    if (step != TZFCommitStep::csCut) return;
    WriteFile(PausedMarker, "cut");
    for (;;) ::pause();
}

constexpr TZFCommitStep AllSteps[] = {TZFCommitStep::csTailCopying,    TZFCommitStep::csJournalWritten,
                                      TZFCommitStep::csJournalReady,   TZFCommitStep::csCut,
                                      TZFCommitStep::csItemWriting,    TZFCommitStep::csDirectorySaved,
                                      TZFCommitStep::csJournalEnded,   TZFCommitStep::csJournalRemoved};

// Every entry's name with a hash of its bytes, and the archive comment, as Python reads them.
std::string Listing(const std::string& path) {
    return RunPython(
        "import sys, zipfile, hashlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    print(repr(z.comment))\n"
        "    for i in z.infolist(): print(i.filename, hashlib.sha1(z.read(i)).hexdigest())\n",
        {path});
}

struct TChange {
    const char* Name;
    std::function<void(TZipArchiver&, const std::string& sources)> Run;
};

const TChange Changes[] = {
    {"append", [](TZipArchiver& z, const std::string&) { z.AddFromString("new.txt", std::string(3000, 'n')); }},
    {"delete", [](TZipArchiver& z, const std::string&) { z.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem); }},
    {"rename", [](TZipArchiver& z, const std::string&) { z.RenameFile("f002.txt", "renamed.txt"); }},
    {"comment", [](TZipArchiver& z, const std::string&) { z.SetComment("a new comment"); }},
    // The other archive lies among the sources; its entries follow ours.
    {"merge", [](TZipArchiver& z, const std::string& sources) { z.MergeWith(sources + "/other.zip"); }},
    // Its f002.txt replaces ours: our records after it move up over it.
    {"merge over an entry",
     [](TZipArchiver& z, const std::string& sources) {
         z.Options().OverwriteMode = TZFOverwriteMode::omAlways;
         z.MergeWith(sources + "/over.zip");
     }},
    // One source replaces an entry in the middle, one is new.
    {"move",
     [](TZipArchiver& z, const std::string& sources) {
         z.SetBaseDir(sources);
         z.MoveFiles("*.txt", TZFSearchAttr::EveryItem, "");
     }},
};

struct TCommitCrashTest : ::testing::Test {
    TTempDir Dir;
    std::string Temp = Dir / "tmp";
    std::string Path = Dir / "a.zip";
    std::string Sources = Dir / "src";
    std::string Original;
    std::string Other;  // the archive a merge takes in
    std::string Over;   // one that holds an entry of ours
    bool Named = false;  // the commit's files are named while written, as where no nameless files can be made

    void SetUp() override {
        fs::create_directories(Temp);
        const std::string first = Dir / "first.zip";
        RunPython(
            "import sys, zipfile, random\n"
            "r = random.Random(7)\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for i in range(6):\n"
            "        z.writestr('f%03d.txt' % i, bytes(r.randrange(48, 58) for _ in range(4000)))\n"
            "    z.comment = b'old comment'\n",
            {first});
        Original = ReadFile(first);
        RunPython(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    z.writestr('o1.txt', b'other ' * 700)\n"
            "    z.writestr('o2.txt', b'second ' * 900)\n",
            {first});
        Other = ReadFile(first);
        RunPython(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    z.writestr('f002.txt', b'over ' * 800)\n"
            "    z.writestr('o3.txt', b'third ' * 600)\n",
            {first});
        Over = ReadFile(first);
        fs::remove(first);
    }

    // A fresh archive and fresh sources for a move.
    void Reset(const std::string& path, const std::string& sources) {
        WriteFile(path, Original);
        fs::remove_all(sources);
        WriteFile(fs::path(sources) / "f003.txt", std::string(5000, 'r'));
        WriteFile(fs::path(sources) / "m1.txt", std::string(7000, 'm'));
        WriteFile(fs::path(sources) / "other.zip", Other);
        WriteFile(fs::path(sources) / "over.zip", Over);
    }

    // Runs change in a child process that is killed at step; true when it was.
    bool KilledDuring(const TChange& change, TZFCommitStep step) {
        const pid_t child = ::fork();
        if (child == 0) {
            KillStep = step;
            ZFCommitHook = &KillHere;
            ZFUnnamedFilesRefused = Named;
            int code = 0;
            try {
                TZipArchiver z;
                z.SetFileName(Path);
                z.SetTempDir(Temp);
                z.OpenArchive();
                change.Run(z, Sources);
                z.CloseArchive();
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return false;
    }

    // Opens the archive as a user would next; whether it was put back.
    bool Reopen() {
        TZipArchiver z;
        z.SetFileName(Path);
        z.SetTempDir(Temp);
        z.OpenArchive();
        const bool restored = z.InterruptedUpdateRestored();
        z.CloseArchive();
        return restored;
    }

    // Files a commit may leave beside the archive or in the temporary folder.
    std::string Leftovers() {
        std::string found;
        for (const auto& e : fs::directory_iterator(Dir.Path())) {
            const std::string name = e.path().filename().string();
            if (name != "a.zip" && name != "src" && name != "tmp" && name != "ref.zip" && name != "refsrc") found += name + " ";
        }
        for (const auto& e : fs::directory_iterator(Temp)) found += "tmp/" + e.path().filename().string() + " ";
        return found;
    }
};

}  // namespace

// For each kind of change and each moment of its commit, with nameless files and without: the next open gives
// the old archive byte for byte or the new one, every entry reads back, nothing is left behind, and a moved
// source is gone only when the archive holds it.
TEST_F(TCommitCrashTest, KilledAtEveryStepOfEveryChange) {
    WriteFile(Path, Original);
    const std::string oldListing = Listing(Path);
    for (bool named : {false, true})
    for (const TChange& change : Changes) {
        SCOPED_TRACE(named ? "named files" : "nameless files");
        Named = named;
        SCOPED_TRACE(change.Name);
        const std::string ref = Dir / "ref.zip", refSources = Dir / "refsrc";
        Reset(ref, refSources);
        {
            TZipArchiver z;
            z.SetFileName(ref);
            z.SetTempDir(Temp);
            z.OpenArchive();
            change.Run(z, refSources);
            z.CloseArchive();
        }
        const std::string newListing = Listing(ref);
        ASSERT_NE(newListing, oldListing);
        for (TZFCommitStep step : AllSteps) {
            SCOPED_TRACE(static_cast<int>(step));
            Reset(Path, Sources);
            const bool killed = KilledDuring(change, step);
            // Every change reaches every step; only a comment or a merge writes no record to stop in.
            EXPECT_TRUE(killed || step == TZFCommitStep::csItemWriting);
            const bool restored = Reopen();
            const bool committed =
                !killed || step == TZFCommitStep::csJournalEnded || step == TZFCommitStep::csJournalRemoved;
            if (committed) {
                EXPECT_EQ(Listing(Path), newListing);
                EXPECT_FALSE(restored);
            } else {
                EXPECT_TRUE(ReadFile(Path) == Original);
                // Before the journal has its name there is nothing to put back: the archive was not touched yet.
                EXPECT_EQ(restored, step != TZFCommitStep::csTailCopying && step != TZFCommitStep::csJournalWritten);
            }
            EXPECT_EQ(OracleFailures(Path), "");
            EXPECT_EQ(Leftovers(), "");
            if (!committed) {
                EXPECT_TRUE(fs::exists(fs::path(Sources) / "f003.txt"));
                EXPECT_TRUE(fs::exists(fs::path(Sources) / "m1.txt"));
            }
        }
        fs::remove(ref);
        fs::remove_all(refSources);
    }
}

// An open killed while it puts an interrupted update back leaves a beginning of the old bytes, which the next
// open takes for what it is and puts back byte for byte, whatever moment the commit was killed at.
TEST_F(TCommitCrashTest, RecoveryKilledInTheMiddleIsPutBackByTheNext) {
    for (const int change : {0, 1, 2})
        for (TZFCommitStep step : {TZFCommitStep::csCut, TZFCommitStep::csItemWriting, TZFCommitStep::csDirectorySaved}) {
            SCOPED_TRACE(Changes[change].Name);
            SCOPED_TRACE(static_cast<int>(step));
            Reset(Path, Sources);
            ASSERT_TRUE(KilledDuring(Changes[change], step));
            const pid_t child = ::fork();
            if (child == 0) {
                KillStep = TZFCommitStep::csPuttingBack;
                ZFCommitHook = &KillHere;
                Reopen();
                ::_exit(3);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ASSERT_TRUE(fs::exists(ZFJournalFileName(Path)));
            EXPECT_TRUE(Reopen());
            EXPECT_TRUE(ReadFile(Path) == Original);
            EXPECT_EQ(Leftovers(), "");
        }
}

// A journal that fails its checks is never followed: the open reports it and reads the archive as it stands,
// the archive stays as it is, and the journal stays for whoever looks into it.
TEST_F(TCommitCrashTest, JournalThatFailsItsChecksIsReportedAndKept) {
    const std::string journal = ZFJournalFileName(Path);
    struct TCase {
        const char* Name;
        int Change;  // index into Changes
        std::function<void()> Damage;
        const char* Reason;
    };
    // Flips the lowest bit of the journal's byte at (counted from its end when negative).
    auto flip = [&](std::ptrdiff_t at) {
        return [&journal, at] {
            std::string j = ReadFile(journal);
            j[static_cast<std::size_t>(at < 0 ? static_cast<std::ptrdiff_t>(j.size()) + at : at)] ^= 1;
            WriteFile(journal, j);
        };
    };
    const TCase cases[] = {
        {"bad checksum", 1, flip(12), "its checksum does not match"},
        {"kept bytes changed", 0, flip(171), "the checksum of the bytes it keeps does not match"},
        {"kept headers changed", 0, flip(-1), "the checksum of the headers it keeps does not match"},
        // The 168 bytes of the record, the old directory and comment (357), and the six local headers before the
        // cut (24 bytes each).
        {"journal cut short", 0, [&] { fs::resize_file(journal, fs::file_size(journal) - 1); }, "it holds 668 bytes instead of 669"},
        // The old records from f001.txt on, the directory and the comment: 10700 bytes after the 168 of the
        // record, and the local header of f000.txt.
        {"journal of records cut short", 1, [&] { fs::resize_file(journal, fs::file_size(journal) - 1); },
         "it holds 10891 bytes instead of 10892"},
        {"kept records changed", 1, flip(200), "the checksum of the bytes it keeps does not match"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset(Path, Sources);
        ASSERT_TRUE(KilledDuring(Changes[c.Change], TZFCommitStep::csCut));
        ASSERT_TRUE(fs::exists(journal));
        c.Damage();
        const std::string cut = ReadFile(Path);
        TZipArchiver z;
        z.SetFileName(Path);
        z.SetTempDir(Temp);
        // Reading goes on with the archive as it stands; the report names the journal and why.
        EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(); }), 0);
        EXPECT_NE(z.JournalReport().find("\"" + journal + "\" was not followed: "), std::string::npos) << z.JournalReport();
        EXPECT_NE(z.JournalReport().find(c.Reason), std::string::npos) << z.JournalReport();
        // Nothing is written over it while the journal is there.
        const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
        EXPECT_EQ(raised.Native, 75);
        EXPECT_NE(raised.Detail.find(journal), std::string::npos) << raised.Detail;
        z.CloseArchive();
        EXPECT_TRUE(ReadFile(Path) == cut);
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_EQ(Leftovers(), "a.zip.pandrel-journal ");
        fs::remove(journal);
    }
}

// Putting back needs write access: a read-only open, or a read-only file, says so and changes nothing; an open
// that may write puts the archive back, once.
TEST_F(TCommitCrashTest, PuttingBackNeedsWriteAccess) {
    const std::string journal = ZFJournalFileName(Path);
    Reset(Path, Sources);
    ASSERT_TRUE(KilledDuring(Changes[1], TZFCommitStep::csItemWriting));
    const std::string cut = ReadFile(Path);
    ASSERT_FALSE(cut == Original);
    for (bool readOnlyFile : {false, true}) {
        SCOPED_TRACE(readOnlyFile);
        TZipArchiver z;
        z.SetFileName(Path);
        z.SetTempDir(Temp);
        if (readOnlyFile) fs::permissions(Path, fs::perms::owner_write, fs::perm_options::remove);
        const TRaised raised = Raised([&] { readOnlyFile ? z.OpenArchive() : z.OpenArchive(fmOpenRead); });
        fs::permissions(Path, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(raised.Native, 68);
        EXPECT_EQ(raised.Detail, "An update of \"" + Path + "\" was interrupted, and the journal \"" + journal +
                                     "\" holds what puts it back. " +
                                     (readOnlyFile ? "\"" + Path + "\" is a read-only file: make it writable, then open "
                                                                  "it again, which puts it back."
                                                   : std::string("Opening the archive with write access puts it back.")));
        EXPECT_TRUE(ReadFile(Path) == cut);
        EXPECT_TRUE(fs::exists(journal));
    }
    TZipArchiver z;
    z.SetFileName(Path);
    z.SetTempDir(Temp);
    EXPECT_TRUE(z.RestoreInterruptedUpdate());
    EXPECT_TRUE(ReadFile(Path) == Original);
    EXPECT_FALSE(z.RestoreInterruptedUpdate());
    EXPECT_EQ(Leftovers(), "");
    // A new archive made over an interrupted one takes nothing of its journal.
    Reset(Path, Sources);
    ASSERT_TRUE(KilledDuring(Changes[1], TZFCommitStep::csCut));
    {
        TZipArchiver fresh;
        fresh.SetFileName(Path);
        fresh.SetTempDir(Temp);
        fresh.OpenArchive(fmCreate);
        fresh.AddFromString("only.txt", "only");
        fresh.CloseArchive();
    }
    EXPECT_EQ(Leftovers(), "");
    EXPECT_FALSE(Reopen());
    EXPECT_EQ(OracleFailures(Path), "");
}

// A journal whose commit is still running is not an interrupted update: an open elsewhere says the archive is
// being updated and leaves it alone, and puts it back once that process is gone.
TEST_F(TCommitCrashTest, RunningUpdateIsNeverPutBack) {
    Reset(Path, Sources);
    PausedMarker = Dir / "paused";
    const pid_t child = ::fork();
    if (child == 0) {
        ZFCommitHook = &PauseAtTheCut;
        TZipArchiver z;
        z.SetFileName(Path);
        z.SetTempDir(Temp);
        z.OpenArchive();
        z.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem);
        ::_exit(0);
    }
    for (int i = 0; i < 2000 && !fs::exists(PausedMarker); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(PausedMarker));
    const std::string cut = ReadFile(Path);
    for (std::uint16_t mode : {std::uint16_t(fmOpenRead), std::uint16_t(fmOpenReadWrite | fmShareDenyWrite)}) {
        TZipArchiver z;
        z.SetFileName(Path);
        z.SetTempDir(Temp);
        try {
            z.OpenArchive(mode);
            ADD_FAILURE() << "the open was not refused";
        } catch (const EZFException& e) {
            EXPECT_EQ(e.NativeError(), 74);
            EXPECT_EQ(std::string(e.what()),
                      "The archive \"" + Path + "\" is being updated by another process - Native error: 00074");
            EXPECT_EQ(e.Detail(), "Its journal is \"" + ZFJournalFileName(Path) +
                                      "\"; open it again once that update has ended.");
        }
        EXPECT_TRUE(ReadFile(Path) == cut);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(Reopen());
    EXPECT_TRUE(ReadFile(Path) == Original);
    EXPECT_EQ(Leftovers(), "paused ");
}

// An archive kept in memory and written over a file whose update was interrupted: the old file is put back
// first and then replaced whole, so its journal is never applied to the new one.
TEST_F(TCommitCrashTest, MemoryArchiveWrittenOverAnInterruptedOne) {
    Reset(Path, Sources);
    ASSERT_TRUE(KilledDuring(Changes[1], TZFCommitStep::csCut));
    TZipArchiver z;
    z.SetFileName(Path);
    z.SetTempDir(Temp);
    z.SetInMemory(true);
    z.OpenArchive();
    z.AddFromString("memory.txt", "from memory");
    z.SetInMemory(false);
    EXPECT_EQ(z.FileCount(), 1);
    z.CloseArchive();
    EXPECT_EQ(Leftovers(), "");
    EXPECT_FALSE(Reopen());
    EXPECT_EQ(Listing(Path), RunPython("print(repr(b''))\nimport hashlib\nprint('memory.txt', hashlib.sha1(b'from memory').hexdigest())\n"));
    EXPECT_EQ(OracleFailures(Path), "");
}

// Journals beside an archive that are not its own, as a hostile file or a changed archive leaves them: never
// followed, nothing they point at touched, the archive left as it is, and the reason reported. An archive's
// own journal, found whatever name, temporary folder or user reaches it. And two writers of one archive: the
// second is refused rather than erasing the first one's work.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFJournal.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

constexpr uid_t Stranger = 12345;

TZFCommitStep KillStep = TZFCommitStep::csCut;
void KillHere(TZFCommitStep step) {
    if (step == KillStep) ::raise(SIGKILL);
}

// Every file below root as it stands: kind, link target, and bytes (size and modification time for big ones,
// which are never read).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode) && st.st_size < (1 << 24)) what += ReadFile(it->path());
        else if (S_ISREG(st.st_mode)) what += std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_nsec);
        files[it->path().string()] = what;
    }
    return files;
}

void MakeZip(const std::string& path, int seed) {
    RunPython(
        "import sys, zipfile, random\n"
        "r = random.Random(int(sys.argv[2]))\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(6):\n"
        "        z.writestr('f%03d.txt' % i, bytes(r.randrange(48, 58) for _ in range(4000)))\n",
        {path, std::to_string(seed)});
}

// Sets fields of the journal at path (Python statements on its bytes b) and seals its record again. The record
// is 168 bytes: magic, old size @8, from @16, tail size @24, tail CRC @32, device @36, inode @44, owner @52,
// the stamp's kind @56 and values @57 and @65, head and cut CRCs @69 and @73, kept headers and their CRC @77
// and @85, the limit @89 and whether it is exact @97, the bytes at the cut before (length @98) and after
// (length @131), the record's CRC @164; the kept bytes follow it, then the kept headers.
void PatchJournal(const std::string& path, const std::string& statements) {
    RunPython("import sys, struct, zlib\n"
              "p = sys.argv[1]\n"
              "b = bytearray(open(p, 'rb').read())\n" +
                  statements +
                  "struct.pack_into('<I', b, 164, zlib.crc32(bytes(b[8:164])))\n"
                  "open(p, 'wb').write(b)\n",
              {path});
}

// Runs body in a child process as another user (uid, with gid as its only group); its exit status.
int AsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
        int code = 91;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A journal as an earlier version wrote it, pending or valid, naming tail as the file that holds its bytes.
void WriteEarlierJournal(const std::string& path, const std::string& tail, bool valid) {
    RunPython("import sys, struct, zlib\n"
              "name = sys.argv[2].encode()\n"
              "body = struct.pack('<QQQIH', 4000, 0, 4000, 0, len(name)) + name\n"
              "magic = b'PNDRLJN1' if sys.argv[3] == '1' else b'PNDRLJN0'\n"
              "open(sys.argv[1], 'wb').write(magic + body + struct.pack('<I', zlib.crc32(body)))\n",
              {path, tail, valid ? "1" : "0"});
}

struct TScene {
    TTempDir Dir;
    std::string Temp = Dir / "tmp";
    std::string Path = Dir / "a.zip";
    std::string Journal = ZFJournalFileName(Path);
    std::string Thesis = Dir / "elsewhere/thesis.odt";

    TScene() {
        fs::create_directories(Temp);
        fs::create_directories(Dir / "elsewhere");
        WriteFile(Thesis, "the only copy of a thesis");
        fs::create_directory_symlink(Dir / "elsewhere", Dir / "link");
        MakeZip(Path, 7);
    }

    // Runs a change on the archive at path in a child process that is killed at step: an append, or the
    // delete of the entry named (f000.txt sets the whole archive aside).
    void Interrupt(const std::string& path, TZFCommitStep step, bool append, const char* deleted = "f001.txt",
                   bool named = false) {
        const pid_t child = ::fork();
        if (child == 0) {
            KillStep = step;
            ZFCommitHook = &KillHere;
            ZFUnnamedFilesRefused = named;
            try {
                TZipArchiver z;
                z.SetFileName(path);
                z.SetTempDir(Temp);
                z.OpenArchive();
                if (append)
                    z.AddFromString("new.txt", std::string(3000, 'n'));
                else
                    z.DeleteFiles(deleted, TZFSearchAttr::EveryItem);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
};

}  // namespace

// Each journal is made by a few lines; every open that may write then leaves every file as it was (the
// archive included), never blocks, reads the archive as it stands and reports why the journal was not followed.
TEST(JournalTrust, JournalThatIsNotTheArchivesOwnIsNeverFollowed) {
    struct TCase {
        const char* Name;
        std::function<void(TScene&)> Make;
        const char* Reason;
        // What a caller about to take the archive from its name is told: 75 for a journal that is not the
        // archive's own, 84 for its own over a file another program wrote since.
        int Native = 75;
    };
    const TCase cases[] = {
        {"earlier journal naming a file by absolute path",
         [](TScene& s) { WriteEarlierJournal(s.Journal, s.Thesis, true); }, "earlier version"},
        {"earlier pending journal naming a file by relative path",
         [](TScene& s) { WriteEarlierJournal(s.Journal, "elsewhere/thesis.odt", false); }, "earlier version"},
        {"earlier journal naming a file through a linked folder",
         [](TScene& s) { WriteEarlierJournal(s.Journal, s.Dir / "link/thesis.odt", true); }, "earlier version"},
        {"journal of the previous format, whose bytes lay in a temporary folder",
         [](TScene& s) { WriteFile(s.Journal, "PNDRLJ2V" + std::string(93, '\0')); }, "earlier version"},
        {"FIFO as the journal",
         [](TScene& s) { ASSERT_EQ(::mkfifo(s.Journal.c_str(), 0600), 0); }, "it is not a plain file"},
        {"journal as a link to a file elsewhere",
         [](TScene& s) { fs::create_symlink(s.Thesis, s.Journal); }, "it is a link"},
        {"sparse journal of gigabytes",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             fs::resize_file(s.Journal, std::uintmax_t{3} << 30);
         },
         "it holds 3221225472 bytes instead of"},
        {"cut point past the end",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, true);
             PatchJournal(s.Journal,
                          "old, cut, size = struct.unpack_from('<QQQ', b, 8)\n"
                          "struct.pack_into('<QQ', b, 8, 1 << 30, (1 << 30) - size)\n"
                          "struct.pack_into('<Q', b, 89, 1 << 30)\n");
         },
         "bytes long, shorter than the part its update never touches", 84},
        {"journal holding another archive, made by another user",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             MakeZip(s.Dir / "b.zip", 8);
             RunPython("import sys, struct, zlib\n"
                       "p = sys.argv[1]\n"
                       "b = bytearray(open(p, 'rb').read()[:168])\n"
                       "o = open(sys.argv[2], 'rb').read()\n"
                       "cut = struct.unpack_from('<Q', b, 16)[0]\n"
                       "struct.pack_into('<QQQI', b, 8, cut + len(o), cut, len(o), zlib.crc32(o))\n"
                       "struct.pack_into('<QI', b, 77, 0, 0)\n"
                       "struct.pack_into('<I', b, 164, zlib.crc32(bytes(b[8:164])))\n"
                       "open(p, 'wb').write(bytes(b) + o)\n",
                       {s.Journal, s.Dir / "b.zip"});
             ASSERT_EQ(::chown(s.Journal.c_str(), Stranger, Stranger), 0);
         },
         "belongs to user 12345"},
        {"journal of another archive",
         [](TScene& s) {
             const std::string other = s.Dir / "b.zip";
             fs::copy_file(s.Path, other);
             s.Interrupt(other, TZFCommitStep::csJournalReady, true);
             fs::rename(ZFJournalFileName(other), s.Journal);
         },
         "made for another file"},
        {"archive replaced after a crash",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csCut, true);
             MakeZip(s.Dir / "b.zip", 8);
             fs::rename(s.Dir / "b.zip", s.Path);
         },
         "made for another file"},
        {"archive written over in place after a crash",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csCut, false);
             MakeZip(s.Dir / "b.zip", 8);
             WriteFile(s.Path, ReadFile(s.Dir / "b.zip"));
         },
         "which its update never touches, are not those the update left", 84},
        {"archive changed by zip after a crash",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, true);
             WriteFile(s.Dir / "notes.txt", "notes");
             ASSERT_EQ(RunCommand("cd " + ShellQuote(s.Dir.Path().string()) + " && zip -q a.zip notes.txt"), 0);
         },
         "made for another file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene s;
        c.Make(s);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::symlink_status(s.Journal).type() != fs::file_type::not_found);
        const auto before = Snapshot(s.Dir.Path());
        // A hang fails the test instead of stopping it.
        ::alarm(60);
        TZipArchiver z;
        z.SetFileName(s.Path);
        z.SetTempDir(s.Temp);
        EXPECT_NO_THROW(z.OpenArchive());
        EXPECT_TRUE(z.Active());
        EXPECT_FALSE(z.InterruptedUpdateRestored());
        EXPECT_NE(z.JournalReport().find("\"" + s.Journal + "\""), std::string::npos) << z.JournalReport();
        EXPECT_NE(z.JournalReport().find(c.Reason), std::string::npos) << z.JournalReport();
        z.CloseArchive();
        TZipArchiver browse;
        browse.SetFileName(s.Path);
        browse.SetTempDir(s.Temp);
        EXPECT_EQ(NativeErrorOf([&] { browse.RestoreInterruptedUpdate(); }), c.Native);
        EXPECT_FALSE(browse.InterruptedUpdateRestored());
        EXPECT_NE(browse.JournalReport().find(c.Reason), std::string::npos) << browse.JournalReport();
        ::alarm(0);
        EXPECT_TRUE(Snapshot(s.Dir.Path()) == before);
        EXPECT_EQ(OracleFailures(s.Path), "");
        EXPECT_EQ(ReadFile(s.Thesis), "the only copy of a thesis");
    }
}

// Info-ZIP's change after a crash is kept, not rolled back as the interrupted update.
TEST(JournalTrust, ChangeByAnotherToolAfterACrashIsKept) {
    TScene s;
    s.Interrupt(s.Path, TZFCommitStep::csJournalReady, true);
    WriteFile(s.Dir / "notes.txt", "notes");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(s.Dir.Path().string()) + " && zip -q a.zip notes.txt"), 0);
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.SetTempDir(s.Temp);
    z.OpenArchive();
    EXPECT_EQ(z.FileCount(), 7);
    z.CloseArchive();
    std::string listing;
    ASSERT_EQ(RunCommand("unzip -Z1 " + ShellQuote(s.Path), &listing), 0);
    EXPECT_EQ(listing, "f000.txt\nf001.txt\nf002.txt\nf003.txt\nf004.txt\nf005.txt\nnotes.txt\n");
}

// A journal another user left beside the archive stands in nobody's way: it is reported, reading goes on, a
// commit fails before it writes with a message naming the journal and whose it is, and a new archive made over
// the old one leaves the journal where it is.
TEST(JournalTrust, JournalOfAnotherUserIsReportedAndKept) {
    TScene s;
    s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
    ASSERT_EQ(::chown(s.Journal.c_str(), Stranger, Stranger), 0);
    const auto before = Snapshot(s.Dir.Path());
    const std::string journalBytes = ReadFile(s.Journal);

    TZipArchiver z;
    z.SetFileName(s.Path);
    z.SetTempDir(s.Temp);
    z.OpenArchive();
    EXPECT_NE(z.JournalReport().find("belongs to user 12345"), std::string::npos) << z.JournalReport();
    EXPECT_EQ(z.FileCount(), 6);
    try {
        z.AddFromString("new.txt", "new");
        ADD_FAILURE() << "the commit was not refused";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 75);
        EXPECT_EQ(std::string(e.what()), "A file that is not the archive's own journal stands in its place: \"" +
                                             s.Journal + "\" - Native error: 00075");
        EXPECT_NE(e.Detail().find("It belongs to user 12345: ask them about it."), std::string::npos) << e.Detail();
        // Nobody is told to move another user's file.
        EXPECT_EQ(e.Detail().find("move"), std::string::npos) << e.Detail();
    }
    EXPECT_EQ(z.FileCount(), 6);
    z.CloseArchive();
    EXPECT_TRUE(Snapshot(s.Dir.Path()) == before);

    TZipArchiver fresh;
    fresh.SetFileName(s.Path);
    fresh.SetTempDir(s.Temp);
    fresh.OpenArchive(fmCreate);
    EXPECT_NE(fresh.JournalReport().find("belongs to user 12345"), std::string::npos) << fresh.JournalReport();
    fresh.CloseArchive();
    EXPECT_TRUE(ReadFile(s.Journal) == journalBytes);
}

// A file of the user's own in the journal's place is named, with what to do: look at it and move it away.
TEST(JournalTrust, OwnFileInTheJournalsPlaceSaysWhatToDo) {
    TScene s;
    WriteFile(s.Journal, "notes that happen to carry this name");
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive();
    EXPECT_EQ(z.JournalReport(), "The journal \"" + s.Journal + "\" was not followed: it is not a journal of this program. It was kept, and \"" +
                                     s.Path + "\" was left as it is. Look at it and, when it is not needed, move it "
                                     "away; the archive can then be changed.");
    const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
    EXPECT_EQ(raised.Native, 75);
    EXPECT_EQ(raised.Detail, "\"" + s.Journal + "\" takes the name of the journal of \"" + s.Path +
                                 "\" but is not its own: it is not a journal of this program. It was kept, and nothing was written. Look at "
                                 "it and, when it is not needed, move it away; the archive can then be changed.");
    z.CloseArchive();
    EXPECT_EQ(ReadFile(s.Journal), "notes that happen to carry this name");
    fs::rename(s.Journal, s.Dir / "notes.txt");
    z.OpenArchive();
    z.AddFromString("new.txt", "new");
    EXPECT_EQ(z.FileCount(), 7);
    z.CloseArchive();
}

// Two objects open the same archive and both add an entry: the second commit finds the file changed since it
// opened it and is refused, writing nothing, so the first one's entry stays.
TEST(JournalTrust, SecondWriterOfAnArchiveIsRefused) {
    TScene s;
    TZipArchiver first, second;
    for (TZipArchiver* z : {&first, &second}) {
        z->SetFileName(s.Path);
        z->SetTempDir(s.Temp);
        z->OpenArchive();
    }
    first.AddFromString("first.txt", "first");
    const std::string afterFirst = ReadFile(s.Path);
    try {
        second.AddFromString("second.txt", "second");
        ADD_FAILURE() << "the commit was not refused";
    } catch (const EZFException& e) {
        EXPECT_EQ(std::string(e.what()), "The archive \"" + s.Path +
                                             "\" was changed by another process since it was opened - Native error: 00073");
        EXPECT_EQ(e.Detail(), "Nothing was written. Open it again to change it.");
    }
    EXPECT_TRUE(ReadFile(s.Path) == afterFirst);
    // The first writer goes on from what it wrote itself.
    first.AddFromString("third.txt", "third");
    first.CloseArchive();
    second.CloseArchive();
    std::string listing;
    ASSERT_EQ(RunCommand("unzip -Z1 " + ShellQuote(s.Path), &listing), 0);
    EXPECT_EQ(listing, "f000.txt\nf001.txt\nf002.txt\nf003.txt\nf004.txt\nf005.txt\nfirst.txt\nthird.txt\n");
    EXPECT_EQ(OracleFailures(s.Path), "");
}

// An interrupted update is put back, or knowingly left, whatever reaches the archive: another temporary
// folder, a linked name or folder, the real name behind a link, or a new file that took the archive's inode.
// The bytes a commit keeps aside never leave the archive's folder, even when the whole archive is set aside.
TEST(JournalTrust, RecoveryHoldsAcrossTemporaryFoldersLinksAndInodes) {
    struct TCase {
        const char* Name;
        const char* CommitThrough;  // the name the killed commit used, below the scene's folder
        const char* ReopenThrough;  // the name the next open uses
        const char* Deleted;        // the entry the killed commit deleted
        // After the crash, before the reopen; the new bytes the archive should then hold, or "" to be put back.
        std::function<std::string(TScene&)> After;
    };
    const TCase cases[] = {
        {"whole archive set aside, reopened under another TMPDIR", "a.zip", "a.zip", "f000.txt",
         [](TScene&) {
             ::setenv("TMPDIR", "/var/tmp", 1);
             return std::string();
         }},
        {"committed through a linked name, reopened by the real name", "l.zip", "a.zip", "f000.txt",
         [](TScene&) { return std::string(); }},
        {"committed by the real name, reopened through a linked name", "a.zip", "l.zip", "f003.txt",
         [](TScene&) { return std::string(); }},
        {"committed through a linked folder, reopened through a link", "linkdir/a.zip", "l.zip", "f000.txt",
         [](TScene&) { return std::string(); }},
        {"a new file on the archive's inode", "a.zip", "a.zip", "f000.txt",
         [](TScene& s) {
             // What `rm a.zip; zip a.zip notes.txt` gives when the freed inode is handed out again: its number
             // is written into the journal, so the new file differs from the old one only in what the inode
             // number cannot tell.
             fs::remove(s.Path);
             WriteFile(s.Dir / "notes.txt", "notes");
             EXPECT_EQ(RunCommand("cd " + ShellQuote(s.Dir.Path().string()) + " && zip -q a.zip notes.txt"), 0);
             struct stat st;
             EXPECT_EQ(::stat(s.Path.c_str(), &st), 0);
             PatchJournal(s.Journal, "struct.pack_into('<Q', b, 44, " + std::to_string(st.st_ino) + ")\n");
             return ReadFile(s.Path);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene s;
        const char* savedTmpdir = std::getenv("TMPDIR");
        const std::string tmpdirBefore = savedTmpdir ? savedTmpdir : "";
        const std::string commitTemp = s.Dir / "commit-tmp";
        fs::create_directories(commitTemp);
        fs::create_symlink(s.Path, s.Dir / "l.zip");
        fs::create_directory_symlink(s.Dir.Path(), s.Dir / "linkdir");
        ASSERT_EQ(::chmod(s.Path.c_str(), 0640), 0);
        const std::string original = ReadFile(s.Path);
        ::setenv("TMPDIR", commitTemp.c_str(), 1);
        s.Interrupt(s.Dir / c.CommitThrough, TZFCommitStep::csItemWriting, false, c.Deleted);
        if (HasFatalFailure()) return;
        // Beside the archive itself, with its permission bits; nothing in either temporary folder.
        EXPECT_TRUE(fs::is_empty(commitTemp));
        EXPECT_TRUE(fs::is_empty(s.Temp));
        EXPECT_FALSE(fs::exists(s.Dir / "l.zip.pandrel-journal"));
        struct stat js;
        ASSERT_EQ(::lstat(s.Journal.c_str(), &js), 0);
        EXPECT_TRUE(S_ISREG(js.st_mode));
        EXPECT_EQ(js.st_mode & 07777, 0640u);
        if (std::strcmp(c.Deleted, "f000.txt") == 0) {
            EXPECT_EQ(static_cast<std::size_t>(js.st_size), 168 + original.size());
        }
        const std::string expected = c.After(s);
        if (HasFatalFailure()) return;
        const std::string before = ReadFile(s.Path);

        TZipArchiver z;
        z.SetFileName(s.Dir / c.ReopenThrough);
        z.OpenArchive();
        const bool putBack = z.InterruptedUpdateRestored();
        const std::string report = z.JournalReport();
        z.CloseArchive();
        if (tmpdirBefore.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", tmpdirBefore.c_str(), 1);
        if (expected.empty()) {
            EXPECT_TRUE(putBack);
            EXPECT_TRUE(ReadFile(s.Path) == original);
            EXPECT_FALSE(fs::exists(s.Journal));
            EXPECT_EQ(report, "");
        } else {
            EXPECT_FALSE(putBack);
            EXPECT_TRUE(ReadFile(s.Path) == before);
            EXPECT_TRUE(before == expected);
            EXPECT_TRUE(fs::exists(s.Journal));
            EXPECT_NE(report.find("it was made for another file than the archive found under this name"), std::string::npos)
                << report;
        }
        EXPECT_TRUE(fs::is_symlink(s.Dir / "l.zip"));
        EXPECT_EQ(OracleFailures(s.Path), "");
    }
}

// Files a killed commit left beside the archive go with the next open that may write, when the engine can
// tell it made them (they begin with a journal's record); files of the user that merely carry such names stay
// through an open, a commit and a repair.
TEST(JournalTrust, OnlyTheEnginesOwnLeftoversAreRemoved) {
    TScene s;
    // A stand-in of a journal, as a commit killed where no nameless files can be made leaves it.
    s.Interrupt(s.Path, TZFCommitStep::csTailCopying, false, "f001.txt", true);
    if (HasFatalFailure()) return;
    std::string standIn;
    for (const auto& e : fs::directory_iterator(s.Dir.Path()))
        if (e.path().filename().string().rfind("a.zip.pandrel-", 0) == 0) standIn = e.path().string();
    ASSERT_NE(standIn, "");
    ASSERT_EQ(ReadFile(standIn).substr(0, 8), "PNDRLJ4P");

    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Make;
    };
    int held = -1;
    const TCase kept[] = {
        {"a.zip.pandrel-notes1.tmp", [](const std::string& p) { WriteFile(p, "my notes"); }},
        {"FCRabc123.tmp", [](const std::string& p) { WriteFile(p, "a plain text file"); }},
        {"a.zip.pandrel-ab12cd.tmp", [](const std::string& p) { WriteFile(p, std::string(81, '\0')); }},
        // A stand-in still being written by a live process.
        {"a.zip.pandrel-zz99zz.tmp",
         [&](const std::string& p) {
             fs::copy_file(standIn, p);
             held = ::open(p.c_str(), O_RDONLY);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         }},
        {"a.zip.pandrel-cd34ef.tmp",
         [&](const std::string& p) {
             fs::copy_file(standIn, p);
             ASSERT_EQ(::chown(p.c_str(), Stranger, Stranger), 0);
         }},
        {"a.zip.pandrel-ef56gh.tmp", [&](const std::string& p) { fs::create_symlink(standIn, p); }},
        {"b.zip.pandrel-ab12cd.tmp", [&](const std::string& p) { fs::copy_file(standIn, p); }},
        {"a.zip.pandrel-qq11qq.claim", [](const std::string& p) { WriteFile(p, "a claim of my own"); }},
        // A copy that another user's claim names stays with it.
        {"a.zip.pandrel-rr22rr.tmp", [](const std::string& p) { WriteFile(p, "their copy"); }},
        {"a.zip.pandrel-rr22rr.claim",
         [](const std::string& p) {
             RunPython("import sys, zlib, struct\n"
                       "r = b'PNDRLC4Krr22rr'\n"
                       "open(sys.argv[1], 'wb').write(r + struct.pack('<I', zlib.crc32(r)))\n",
                       {p});
             ASSERT_EQ(::chown(p.c_str(), Stranger, Stranger), 0);
         }},
    };
    // A stand-in whose process died before its first byte: empty, it holds nothing of anyone's.
    const std::string empty = s.Dir / "a.zip.pandrel-ee55ee.tmp";
    WriteFile(empty, "");
    for (const TCase& c : kept) c.Make(s.Dir / c.Name);
    if (HasFatalFailure()) return;
    auto keptAsTheyWere = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const TCase& c : kept)
            EXPECT_TRUE(fs::symlink_status(s.Dir / c.Name).type() != fs::file_type::not_found) << c.Name;
        EXPECT_EQ(ReadFile(s.Dir / "a.zip.pandrel-notes1.tmp"), "my notes");
        EXPECT_EQ(ReadFile(s.Dir / "FCRabc123.tmp"), "a plain text file");
    };

    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive(fmOpenRead);
    z.CloseArchive();
    EXPECT_TRUE(fs::exists(standIn));  // an open that may not write removes nothing
    z.OpenArchive();
    EXPECT_FALSE(fs::exists(standIn));
    EXPECT_FALSE(fs::exists(empty));
    keptAsTheyWere("an open");
    z.AddFromString("new.txt", "new");
    keptAsTheyWere("a commit");
    z.CloseArchive();
    z.RepairArchive("");
    keptAsTheyWere("a repair in place");
    z.RepairArchive(s.Dir / "copy.zip");
    keptAsTheyWere("a repair into a copy");
    ::close(held);
    EXPECT_EQ(OracleFailures(s.Path), "");
    EXPECT_EQ(ReadFile(s.Thesis), "the only copy of a thesis");
}

// Whoever may write a group's archive may put it back: the journal takes the archive's permission bits, and a
// group member's next open puts the archive back byte for byte and leaves nothing behind.
TEST(JournalTrust, GroupMembersRecoveryLeavesNothingBehind) {
    TScene s;
    constexpr gid_t Group = 23456;
    const std::string shared = s.Dir / "shared";
    const std::string path = shared + "/a.zip";
    fs::create_directories(shared);
    fs::copy_file(s.Path, path);
    ASSERT_EQ(::chmod(s.Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, Group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chown(path.c_str(), 0, Group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const std::string original = ReadFile(path);
    s.Interrupt(path, TZFCommitStep::csCut, false, "f000.txt");
    if (HasFatalFailure()) return;
    struct stat js;
    ASSERT_EQ(::stat(ZFJournalFileName(path).c_str(), &js), 0);
    EXPECT_EQ(js.st_mode & 07777, 0664u);

    const int code = AsUser(Stranger, Group, [&] {
        TZipArchiver z;
        z.SetFileName(path);
        return z.RestoreInterruptedUpdate() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ReadFile(path) == original);
    std::string left;
    for (const auto& e : fs::directory_iterator(shared)) left += e.path().filename().string() + " ";
    EXPECT_EQ(left, "a.zip ");
    EXPECT_TRUE(fs::is_empty(s.Temp));
}

// In a folder whose sticky bit keeps each file for its owner, another user's journal of an update that has
// ended cannot be removed: the archive is put back, and a change says whose journal it is and what to ask.
TEST(JournalTrust, AnotherUsersJournalInAStickyFolderSaysWhomToAsk) {
    TScene s;
    constexpr uid_t Other = 12346;
    const std::string shared = s.Dir / "shared";
    const std::string path = shared + "/a.zip";
    fs::create_directories(shared);
    fs::copy_file(s.Path, path);
    ASSERT_EQ(::chmod(s.Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(path.c_str(), Stranger, Stranger), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string original = ReadFile(path);
    // The archive's owner is killed in the middle of a change.
    const int killed = AsUser(Stranger, Stranger, [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            KillStep = TZFCommitStep::csCut;
            ZFCommitHook = &KillHere;
            TZipArchiver z;
            z.SetFileName(path);
            z.OpenArchive();
            z.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? 0 : 1;
    });
    ASSERT_EQ(killed, 0);
    const std::string journal = ZFJournalFileName(path);
    ASSERT_TRUE(fs::exists(journal));

    const std::string reportFile = shared + "/report.txt";
    const int code = AsUser(Other, Other, [&] {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        std::string out = z.InterruptedUpdateRestored() ? "put back\n" : "not put back\n";
        out += z.JournalReport() + "\n";
        try {
            z.AddFromString("new.txt", "new");
            out += "committed\n";
        } catch (const EZFException& e) {
            out += std::to_string(e.NativeError()) + "\n" + e.Detail() + "\n";
        }
        z.CloseArchive();
        WriteFile(reportFile, out);
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(ReadFile(path) == original);
    EXPECT_EQ(ReadFile(reportFile),
              "put back\nThe journal \"" + journal +
                  "\" of the update put back stays: it could not be removed: Operation not permitted. It is never "
                  "followed; ask user 12345 to open the archive once, which removes it.\n82\nThe journal \"" +
                  journal + "\" of an update of \"" + path +
                  "\" that has ended stays in its place: it could not be removed: Operation not permitted. Nothing "
                  "was written. Ask user 12345 to open the archive once, which removes it.\n");
    // The owner's next open clears it.
    EXPECT_EQ(AsUser(Stranger, Stranger, [&] {
                  TZipArchiver z;
                  z.SetFileName(path);
                  z.OpenArchive();
                  return 0;
              }),
              0);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(ReadFile(path) == original);
}

// A folder this user may not write is named, with what to do: for a change, which keeps its journal there, and
// for putting back an interrupted one, which removes it.
TEST(JournalTrust, ReadOnlyFolderIsNamed) {
    TScene s;
    const std::string folder = s.Dir.Path().string();
    const std::string original = ReadFile(s.Path);
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive();
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    try {
        z.AddFromString("new.txt", "new");
        ADD_FAILURE() << "the commit was not refused";
    } catch (const EZFException& e) {
        EXPECT_EQ(std::string(e.what()), "The folder of the archive may not be written: \"" + folder + "\" - Native error: 00076");
        EXPECT_EQ(e.Detail(), "A change of \"" + s.Path + "\" keeps the bytes it overwrites in a journal beside it until "
                              "it is complete, and this user may not write in that folder; nothing was written. Ask "
                              "for write permission on the folder, or copy the archive to a folder you may write, to "
                              "change it.");
    }
    z.CloseArchive();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(ReadFile(s.Path) == original);

    s.Interrupt(s.Path, TZFCommitStep::csCut, false);
    if (HasFatalFailure()) return;
    const std::string cut = ReadFile(s.Path);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const TRaised raised = Raised([&] { z.OpenArchive(); });
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(raised.Native, 76);
    EXPECT_EQ(raised.Detail, "An update of \"" + s.Path + "\" was interrupted, and the journal \"" + s.Journal +
                                 "\" holds what puts it back; putting it back removes the journal, and this user may "
                                 "not write in that folder. Ask for write permission on the folder, or ask its owner "
                                 "to open the archive, which puts it back.");
    EXPECT_TRUE(ReadFile(s.Path) == cut);
    EXPECT_TRUE(z.RestoreInterruptedUpdate());
    EXPECT_TRUE(ReadFile(s.Path) == original);
}

namespace {

std::string PausedMarker;
void PauseAtTheCut(TZFCommitStep step) {
    if (step != TZFCommitStep::csCut) return;
    WriteFile(PausedMarker, "cut");
    for (;;) ::pause();
}

}  // namespace

// A commit that meets another process's running commit of the same archive is told so and writes nothing;
// once that process is gone, the next open puts its archive back.
TEST(JournalTrust, CommitDuringAnotherProcesssCommitIsRefused) {
    TScene s;
    const std::string original = ReadFile(s.Path);
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.SetTempDir(s.Temp);
    z.OpenArchive();
    PausedMarker = s.Dir / "paused";
    const pid_t child = ::fork();
    if (child == 0) {
        ZFCommitHook = &PauseAtTheCut;
        TZipArchiver other;
        other.SetFileName(s.Path);
        other.SetTempDir(s.Temp);
        other.OpenArchive();
        other.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem);
        ::_exit(0);
    }
    for (int i = 0; i < 2000 && !fs::exists(PausedMarker); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(PausedMarker));
    const std::string cut = ReadFile(s.Path);
    try {
        z.AddFromString("new.txt", "new");
        ADD_FAILURE() << "the commit was not refused";
    } catch (const EZFException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The archive \"" + s.Path + "\" is being updated by another process - Native error: 00074");
        EXPECT_EQ(e.Detail(), "Nothing was written. Change it again once that update has ended.");
    }
    EXPECT_TRUE(ReadFile(s.Path) == cut);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    z.CloseArchive();
    TZipArchiver next;
    next.SetFileName(s.Path);
    next.SetTempDir(s.Temp);
    EXPECT_TRUE(next.RestoreInterruptedUpdate());
    EXPECT_TRUE(ReadFile(s.Path) == original);
}

// A caller about to take an archive from its name (move, rename, copy or delete it) is stopped while any journal
// stands beside it, with the reason and what to do, and nothing changes; once the journal is followed by whoever
// may, or moved away, or removed by an open that may write, the call goes on.
TEST(JournalTrust, RestoringRaisesWhileAJournalStandsBesideTheArchive) {
    struct TCase {
        const char* Name;
        // Leaves a journal beside an archive of the scene; the archive's path.
        std::function<std::string(TScene&)> Make;
        int Native;
        std::function<std::string(const std::string& path, const std::string& journal)> Report;
        // Clears the way for the next call.
        std::function<void(TScene&, const std::string& path)> Clear;
    };
    constexpr gid_t Group = 23456;
    const std::string keep = " Until the journal is gone, leave the archive where it is: a journal is looked for only "
                             "beside the archive, under its name.";
    const TCase cases[] = {
        {"the user's own file in the journal's place",
         [](TScene& s) {
             WriteFile(s.Journal, "notes that happen to carry this name");
             return s.Path;
         },
         75,
         [](const std::string& path, const std::string& journal) {
             return "The journal \"" + journal + "\" was not followed: it is not a journal of this program. It "
                    "was kept, and \"" + path + "\" was left as it is. Look at it and, when it is not needed, move "
                    "it away; the archive can then be changed.";
         },
         [](TScene& s, const std::string&) { fs::rename(s.Journal, s.Dir / "notes.txt"); }},
        {"a group member's interrupted update, seen by the archive's owner",
         [](TScene& s) {
             const std::string shared = s.Dir / "shared";
             const std::string path = shared + "/a.zip";
             fs::create_directories(shared);
             fs::copy_file(s.Path, path);
             EXPECT_EQ(::chmod(s.Dir.Path().c_str(), 0755), 0);
             EXPECT_EQ(::chown(shared.c_str(), 0, Group), 0);
             EXPECT_EQ(::chmod(shared.c_str(), 0775), 0);
             EXPECT_EQ(::chown(path.c_str(), 0, Group), 0);
             EXPECT_EQ(::chmod(path.c_str(), 0664), 0);
             const int killed = AsUser(Stranger, Group, [&] {
                 KillStep = TZFCommitStep::csCut;
                 ZFCommitHook = &KillHere;
                 TZipArchiver z;
                 z.SetFileName(path);
                 z.OpenArchive();
                 z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem);
                 return 3;
             });
             EXPECT_EQ(killed, -1);
             return path;
         },
         75,
         [](const std::string& path, const std::string& journal) {
             return "The journal \"" + journal + "\" was not followed: it belongs to user 12345, not to the "
                    "archive's owner (user 0). It was kept, and \"" + path + "\" was left as it is. It belongs to "
                    "user 12345: ask them about it. The archive can be changed once it is gone.";
         },
         [&](TScene& s, const std::string& path) {
             const int code = AsUser(Stranger, Group, [&] {
                 TZipArchiver z;
                 z.SetFileName(path);
                 return z.RestoreInterruptedUpdate() ? 0 : 1;
             });
             EXPECT_EQ(code, 0);
             EXPECT_TRUE(ReadFile(path) == ReadFile(s.Path));
         }},
        {"the journal of an ended update beside a read-only archive",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalEnded, true);
             EXPECT_EQ(::chmod(s.Path.c_str(), 0444), 0);
             return s.Path;
         },
         68,
         [](const std::string& path, const std::string& journal) {
             return "The journal \"" + journal + "\" of an update of \"" + path + "\" that has ended stays beside "
                    "it. It is never followed; the next open by a user who may write the archive and its folder "
                    "removes it.";
         },
         [](TScene& s, const std::string&) { EXPECT_EQ(::chmod(s.Path.c_str(), 0644), 0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene s;
        const std::string path = c.Make(s);
        const std::string journal = ZFJournalFileName(path);
        ASSERT_TRUE(fs::exists(journal));
        const auto before = Snapshot(s.Dir.Path());
        TZipArchiver z;
        z.SetFileName(path);
        const TRaised raised = Raised([&] { z.RestoreInterruptedUpdate(); });
        EXPECT_EQ(raised.Native, c.Native);
        EXPECT_EQ(raised.Detail, c.Report(path, journal) + keep);
        EXPECT_EQ(z.JournalReport(), c.Report(path, journal));
        EXPECT_FALSE(z.InterruptedUpdateRestored());
        EXPECT_TRUE(Snapshot(s.Dir.Path()) == before);

        c.Clear(s, path);
        bool restored = true;
        EXPECT_NO_THROW(restored = z.RestoreInterruptedUpdate());
        EXPECT_FALSE(restored);
        EXPECT_EQ(z.JournalReport(), "");
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(OracleFailures(path), "");
    }
}

namespace {

// An archive of twelve stored entries of 20,000 random bytes: with more than 128 KiB before a late cut, the
// middle of it lies outside what the journal's checksums of the untouched part cover. Entry changed (when
// not -1) gets other bytes of the same length.
void MakeStoredZip(const std::string& path, int changed = -1) {
    RunPython(
        "import sys, zipfile, random\n"
        "changed = int(sys.argv[2])\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in range(12):\n"
        "        r = random.Random(i + (100 if i == changed else 0))\n"
        "        z.writestr(zipfile.ZipInfo('f%03d.txt' % i, (2020, 1, 1, 0, 0, 0)), r.randbytes(20000))\n",
        {path, std::to_string(changed)});
}

}  // namespace

// After a killed commit another program writes the archive: copies another zip over it, appends to it as a
// whole archive (the old one, before the cut, or the new one, finished but not yet counted), or copies a
// backup of the same size over it. Its file stays exactly as it wrote it: the journal is kept, the open says
// so and what to do, and no change is made over it. Only the old archive itself, copied back, is put back.
TEST(JournalTrust, AnotherProgramsFileAfterAKilledCommitStaysAsWritten) {
    struct TCase {
        const char* Name;
        TZFCommitStep Step;
        bool Append;
        const char* Deleted;
        std::function<void(TScene&)> Write;  // the other program, run in the scene's folder
        bool PutBack = false;
        std::function<void(TScene&)> Prepare = nullptr;  // an archive of its own before the commit
    };
    auto shell = [](std::string command) {
        return [command](TScene& s) {
            ASSERT_EQ(RunCommand("cd " + ShellQuote(s.Dir.Path().string()) + " && " + command), 0) << command;
        };
    };
    const std::string pythonAppend =
        std::string(PANDREL_PYTHON) + " -c \"import zipfile; zipfile.ZipFile('a.zip', 'a').writestr('py.txt', 'python')\"";
    const TCase cases[] = {
        {"cp of another zip after a killed delete of the first entry", TZFCommitStep::csItemWriting, false,
         "f000.txt", shell("cp b.zip a.zip")},
        {"cat of another zip over the finished but uncounted archive", TZFCommitStep::csDirectorySaved, false,
         "f001.txt", shell("cat b.zip > a.zip")},
        {"zip -g on the finished but uncounted archive", TZFCommitStep::csDirectorySaved, false, "f001.txt",
         shell("zip -q -g a.zip notes.txt")},
        {"zip -g on the old archive before the cut of an append", TZFCommitStep::csJournalReady, true, "",
         shell("zip -q -g a.zip notes.txt")},
        {"Python's append mode on the finished but uncounted archive of an append", TZFCommitStep::csDirectorySaved,
         true, "", shell(pythonAppend)},
        {"Python's append mode on the old archive before the cut of a delete", TZFCommitStep::csJournalReady, false,
         "f001.txt", shell(pythonAppend)},
        {"a same-size backup copied over the torn archive", TZFCommitStep::csCut, false, "f010.txt",
         shell("cp backup.zip a.zip"), false,
         [](TScene& s) {
             MakeStoredZip(s.Path);
             MakeStoredZip(s.Dir / "backup.zip", 5);
         }},
        {"bytes in the middle of the torn archive written over in place", TZFCommitStep::csItemWriting, false,
         "f009.txt",
         [](TScene& s) {
             RunPython("import sys\n"
                       "with open(sys.argv[1], 'r+b') as f:\n"
                       "    f.seek(5 * 20039)\n"
                       "    f.write(b'x' * 100)\n",
                       {s.Path});
         },
         false, [](TScene& s) { MakeStoredZip(s.Path); }},
        {"the old archive copied back over the torn one", TZFCommitStep::csItemWriting, false, "f000.txt",
         shell("cp original.zip a.zip"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene s;
        if (c.Prepare) c.Prepare(s);
        MakeZip(s.Dir / "b.zip", 8);
        WriteFile(s.Dir / "notes.txt", "notes");
        fs::copy_file(s.Path, s.Dir / "original.zip");
        const std::string original = ReadFile(s.Path);
        s.Interrupt(s.Path, c.Step, c.Append, c.Deleted);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(s.Journal));
        c.Write(s);
        if (HasFatalFailure()) return;
        const std::string written = ReadFile(s.Path);

        TZipArchiver z;
        z.SetFileName(s.Path);
        z.SetTempDir(s.Temp);
        EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(); }), 0);
        EXPECT_EQ(z.InterruptedUpdateRestored(), c.PutBack);
        if (c.PutBack) {
            EXPECT_EQ(z.JournalReport(), "");
            EXPECT_FALSE(fs::exists(s.Journal));
            EXPECT_TRUE(ReadFile(s.Path) == original);
            continue;
        }
        const std::string report = z.JournalReport();
        EXPECT_EQ(report.rfind("An update of \"" + s.Path + "\" was interrupted, and another program wrote the file "
                               "since: ", 0), 0u) << report;
        EXPECT_NE(report.find("The file is kept as it now is, and so is the journal \"" + s.Journal + "\""),
                  std::string::npos) << report;
        const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
        EXPECT_EQ(raised.Native, 84);
        EXPECT_NE(raised.Detail.find("Nothing was written."), std::string::npos) << raised.Detail;
        z.CloseArchive();
        TZipArchiver browse;
        browse.SetFileName(s.Path);
        EXPECT_EQ(NativeErrorOf([&] { browse.RestoreInterruptedUpdate(); }), 84);
        EXPECT_TRUE(ReadFile(s.Path) == written);
        EXPECT_TRUE(fs::exists(s.Journal));
        if (written.size() >= 22 && written.compare(written.size() - 22, 4, "PK\x05\x06") == 0) {
            EXPECT_EQ(OracleFailures(s.Path), "");
        }
    }
}

// What the journal says to do with a file another program wrote works: the old archive comes back whole.
TEST(JournalTrust, OldArchiveComesBackAsTheReportSays) {
    TScene s;
    MakeStoredZip(s.Path);
    const std::string original = ReadFile(s.Path);
    s.Interrupt(s.Path, TZFCommitStep::csItemWriting, false, "f009.txt");
    if (HasFatalFailure()) return;
    // The other program appended a whole zip to the torn file, as Python's append mode does to a file it
    // cannot read as one.
    RunPython("import sys, zipfile\n"
              "zipfile.ZipFile(sys.argv[1], 'a').writestr('py.txt', 'python')\n",
              {s.Path});
    TZipArchiver z;
    z.SetFileName(s.Path);
    EXPECT_EQ(NativeErrorOf([&] { z.RestoreInterruptedUpdate(); }), 84);
    const std::string report = z.JournalReport();
    const std::size_t command = report.find("head -c ");
    ASSERT_NE(command, std::string::npos) << report;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(s.Dir.Path().string()) + " && " + report.substr(command, report.size() - command - 1)), 0);
    EXPECT_TRUE(ReadFile(s.Path + ".old") == original);
}

// One file, one interrupted update, whatever name reaches it: a commit killed through a hard link in another
// folder is put back through the other name, and one killed through that name through the link; a change
// reported done through one name is never rolled back through the other. Where the file cannot carry the
// mark that leads every name to the journal, a change through one of several names is refused.
TEST(JournalTrust, HardLinkedArchiveHasOneInterruptedUpdate) {
    TScene s;
    const std::string link = s.Dir / "elsewhere/h.zip";
    ASSERT_EQ(::link(s.Path.c_str(), link.c_str()), 0);
    const std::string original = ReadFile(s.Path);

    s.Interrupt(link, TZFCommitStep::csItemWriting, false, "f000.txt");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(ZFJournalFileName(link)));
    ASSERT_FALSE(ReadFile(s.Path) == original);
    {
        TZipArchiver z;
        z.SetFileName(s.Path);
        z.OpenArchive();
        EXPECT_TRUE(z.InterruptedUpdateRestored());
        EXPECT_TRUE(ReadFile(s.Path) == original);
        EXPECT_FALSE(fs::exists(ZFJournalFileName(link)));
        z.AddFromString("done.txt", "reported done");
        z.CloseArchive();
    }
    const std::string done = ReadFile(s.Path);
    {
        TZipArchiver z;
        z.SetFileName(link);
        z.OpenArchive();
        EXPECT_FALSE(z.InterruptedUpdateRestored());
        EXPECT_EQ(z.JournalReport(), "");
        EXPECT_EQ(z.FileCount(), 7);
        z.CloseArchive();
    }
    EXPECT_TRUE(ReadFile(s.Path) == done);

    s.Interrupt(s.Path, TZFCommitStep::csItemWriting, false, "f001.txt");
    if (HasFatalFailure()) return;
    {
        TZipArchiver z;
        z.SetFileName(link);
        z.OpenArchive();
        EXPECT_TRUE(z.InterruptedUpdateRestored());
        z.CloseArchive();
    }
    EXPECT_TRUE(ReadFile(link) == done);
    EXPECT_FALSE(fs::exists(s.Journal));
    EXPECT_EQ(OracleFailures(s.Path), "");

    ZFFileMarksRefused = true;
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive();
    const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
    EXPECT_EQ(raised.Native, 83);
    EXPECT_EQ(raised.Detail, "\"" + s.Path + "\" has 2 names, and its file system keeps no mark that would lead an open "
                             "through another of them to the journal of this change, should it be interrupted; nothing "
                             "was written. Remove its other names, or change a copy of it, to change it.");
    EXPECT_TRUE(ReadFile(s.Path) == done);
    z.CloseArchive();
    fs::remove(link);
    z.OpenArchive();
    z.AddFromString("new.txt", "new");
    EXPECT_EQ(z.FileCount(), 8);
    z.CloseArchive();
    ZFFileMarksRefused = false;
}

// The kept copy is readable by exactly whom the archive is: a folder whose default ACL names another account
// hands the journal nothing of it, during the commit and after a kill, and a repair's new archive neither;
// an archive that names the account itself hands it on.
TEST(JournalTrust, JournalIsReadableByExactlyWhomTheArchiveIs) {
    struct TCase {
        const char* Name;
        const char* ArchiveAcl;  // setfacl arguments for the archive, after its ACL is removed
        bool Readable;           // by the other account: the archive, and so the journal
    };
    const TCase cases[] = {
        {"an archive without an ACL", nullptr, false},
        {"an archive whose ACL names the account", "-m u:12345:r", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScene s;
        const std::string folder = s.Dir / "acl";
        const std::string path = folder + "/a.zip";
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(s.Dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(RunCommand("setfacl -d -m u:12345:r " + ShellQuote(folder)), 0);
        fs::copy_file(s.Path, path);
        ASSERT_EQ(RunCommand("setfacl -b " + ShellQuote(path)), 0);
        if (c.ArchiveAcl) {
            ASSERT_EQ(RunCommand(std::string("setfacl ") + c.ArchiveAcl + " " + ShellQuote(path)), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const std::string journal = ZFJournalFileName(path);
        auto read = [](const std::string& file) {
            return AsUser(Stranger, Stranger, [&] {
                       const int fd = ::open(file.c_str(), O_RDONLY);
                       if (fd < 0) return 1;
                       char byte;
                       const bool got = ::read(fd, &byte, 1) == 1;
                       ::close(fd);
                       return got ? 0 : 2;
                   }) == 0;
        };
        ASSERT_EQ(read(path), c.Readable);

        PausedMarker = s.Dir / "paused";
        const pid_t child = ::fork();
        if (child == 0) {
            ZFCommitHook = &PauseAtTheCut;
            TZipArchiver z;
            z.SetFileName(path);
            z.OpenArchive();
            z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem);
            ::_exit(0);
        }
        for (int i = 0; i < 2000 && !fs::exists(PausedMarker); ++i) ::usleep(10000);
        ASSERT_TRUE(fs::exists(PausedMarker));
        EXPECT_EQ(read(journal), c.Readable) << "during the commit";
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(read(journal), c.Readable) << "after a kill";

        TZipArchiver z;
        z.SetFileName(path);
        EXPECT_TRUE(z.RestoreInterruptedUpdate());
        z.RepairArchive("");
        EXPECT_EQ(read(path), c.Readable) << "after a repair";
        EXPECT_EQ(OracleFailures(path), "");
    }
}

namespace {

// A tmpfs of size bytes mounted at path, unmounted when the object goes; Mounted() is false where this process
// may not mount one.
class TSmallDisk {
public:
    TSmallDisk(std::string path, std::int64_t size) : FPath(std::move(path)) {
        fs::create_directories(FPath);
        FMounted = ::mount("tmpfs", FPath.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) == 0;
    }
    ~TSmallDisk() {
        if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    bool ReadOnly() { return ::mount(nullptr, FPath.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string FPath;
    bool FMounted = false;
};

std::string FillerPath;
// Takes what is left of the disk of FillerPath once the journal stands.
void FillTheDisk(TZFCommitStep step) {
    if (step != TZFCommitStep::csJournalReady) return;
    const int fd = ::open(FillerPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

std::string FolderListing(const std::string& folder) {
    std::string names;
    for (const auto& e : fs::directory_iterator(folder)) names += e.path().filename().string() + " ";
    return names;
}

}  // namespace

// A disk that cannot hold the journal refuses the change before the archive is touched, and one that runs out
// while the change is written has it put back; either way the message names the folder's disk, what the
// change needed, and that nothing changed, and nothing is left beside the archive.
TEST(JournalTrust, FullDiskIsNamedAndNothingChanges) {
    TScene s;
    const std::string disk = s.Dir / "card";
    TSmallDisk card(disk, 256 * 1024);
    if (!card.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk + "/a.zip";
    MakeStoredZip(path);  // 241,126 bytes
    const std::string original = ReadFile(path);
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        const TRaised raised = Raised([&] { z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem); });
        EXPECT_EQ(raised.Native, 81);
        EXPECT_EQ(raised.Detail, "A change of \"" + path + "\" first keeps the 241294 bytes it rewrites in a journal "
                                 "beside it, and the disk of that folder has 20480 bytes free; nothing was changed. "
                                 "Make room on that disk, or copy the archive to another one, to change it.");
        EXPECT_EQ(z.FileCount(), 12);
        z.CloseArchive();
    }
    EXPECT_TRUE(ReadFile(path) == original);
    EXPECT_EQ(FolderListing(disk), "a.zip ");

    // Room for the journal of an append (the directory), none for what it appends.
    FillerPath = disk + "/filler";
    ZFCommitHook = &FillTheDisk;
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive();
    const std::string photo = RandomData(100000, 3);
    const TRaised raised = Raised([&] { z.AddFromBuffer("photo.jpg", photo.data(), static_cast<std::int64_t>(photo.size())); });
    ZFCommitHook = nullptr;
    EXPECT_EQ(raised.Native, 81);
    EXPECT_EQ(raised.Detail.rfind("The disk of that folder ran out of room while \"" + path + "\" was changed (its "
                                  "journal kept ", 0), 0u) << raised.Detail;
    EXPECT_NE(raised.Detail.find("; the archive was put back as it was, and nothing was changed."), std::string::npos)
        << raised.Detail;
    EXPECT_EQ(z.FileCount(), 12);
    z.CloseArchive();
    EXPECT_TRUE(ReadFile(path) == original);
    fs::remove(FillerPath);
    EXPECT_EQ(FolderListing(disk), "a.zip ");
}

// Every name the file system allows can be changed: an archive whose name is 250 bytes long keeps its journal
// under a shorter name made from its own, which the next open finds and puts back, with or without nameless
// files; its repair's copy too.
TEST(JournalTrust, LongNameIsChangedAndPutBack) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named files" : "nameless files");
        TScene s;
        const std::string path = s.Dir / (std::string(246, 'n') + ".zip");
        fs::copy_file(s.Path, path);
        const std::string original = ReadFile(path);
        s.Interrupt(path, TZFCommitStep::csItemWriting, false, "f000.txt", named);
        if (HasFatalFailure()) return;
        const std::string journal = ZFJournalFileName(path);
        EXPECT_EQ(fs::path(journal).filename().string(), std::string(222, 'n') + "~203f2053d53d4810.pandrel-journal");
        ASSERT_TRUE(fs::exists(journal));
        ZFUnnamedFilesRefused = named;
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        EXPECT_TRUE(z.InterruptedUpdateRestored());
        EXPECT_TRUE(ReadFile(path) == original);
        z.AddFromString("new.txt", "new");
        z.CloseArchive();
        z.RepairArchive("");
        ZFUnnamedFilesRefused = false;
        EXPECT_EQ(FolderListing(s.Dir.Path()).find(".pandrel-"), std::string::npos) << FolderListing(s.Dir.Path());
        EXPECT_EQ(OracleFailures(path), "");
    }
}

// What an open that may not put an interrupted update back says is what stands in the way: a folder this user
// may not write, or a file system mounted read-only (which its owner cannot help).
TEST(JournalTrust, TextsSayWhatStandsInTheWay) {
    TScene s;
    s.Interrupt(s.Path, TZFCommitStep::csItemWriting, false);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::chmod(s.Dir.Path().c_str(), 0555), 0);
    TZipArchiver z;
    z.SetFileName(s.Path);
    const TRaised inFolder = Raised([&] { z.OpenArchive(fmOpenRead); });
    ASSERT_EQ(::chmod(s.Dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(inFolder.Native, 68);
    EXPECT_EQ(inFolder.Detail, "An update of \"" + s.Path + "\" was interrupted, and the journal \"" + s.Journal +
                                   "\" holds what puts it back. Putting it back removes the journal, and this user may "
                                   "not write in the folder \"" + s.Dir.Path().string() + "\": ask for write permission "
                                   "on the folder, or ask its owner to open the archive, which puts it back.");

    const std::string disk = s.Dir / "ro";
    TSmallDisk mount(disk, 1 << 20);
    if (!mount.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk + "/a.zip", plain = disk + "/b.zip";
    MakeZip(path, 7);
    MakeZip(plain, 8);
    s.Interrupt(path, TZFCommitStep::csItemWriting, false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mount.ReadOnly());
    const TRaised readOnly = Raised([&] {
        TZipArchiver r;
        r.SetFileName(path);
        r.OpenArchive();
    });
    EXPECT_EQ(readOnly.Native, 68);
    EXPECT_EQ(readOnly.Detail, "An update of \"" + path + "\" was interrupted, and the journal \"" + ZFJournalFileName(path) +
                                   "\" holds what puts it back. \"" + path + "\" lies on a file system that is mounted "
                                   "read-only: once it is mounted to be written, opening the archive with write access "
                                   "puts it back.");
    TZipArchiver b;
    b.SetFileName(plain);
    b.OpenArchive();
    const TRaised change = Raised([&] { b.AddFromString("new.txt", "new"); });
    EXPECT_EQ(change.Native, 32);
    EXPECT_EQ(change.Detail, "\"" + plain + "\" lies on a file system that is mounted read-only; copy it to a disk that "
                             "may be written, to change it.");
}

namespace {

// The leftovers of a replacement beside folder's files: names that hold ".pandrel-".
std::string Leftovers(const std::string& folder) {
    std::string names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".pandrel-") != std::string::npos) names += e.path().filename().string() + " ";
    return names;
}

}  // namespace

// A repair's or a self-extracting file's new file killed once it has its name beside the target, before it
// takes the target's place: the target stays as it was, and the next run removes what the killed one left,
// with nameless files and without.
TEST(JournalTrust, KilledCopyOfARepairOrSelfExtractingFileLeavesNothing) {
    struct TCase {
        const char* Name;
        const char* Target;  // below the scene's folder
        std::function<void(TScene&)> Run;
    };
    const TCase cases[] = {
        {"repair in place", "a.zip",
         [](TScene& s) {
             TZipArchiver z;
             z.SetFileName(s.Path);
             z.RepairArchive("");
         }},
        {"repair into a copy", "copy.zip",
         [](TScene& s) {
             TZipArchiver z;
             z.SetFileName(s.Path);
             z.RepairArchive(s.Dir / "copy.zip");
         }},
        {"self-extracting file", "a.exe",
         [](TScene& s) {
             TZipArchiver z;
             z.SetFileName(s.Path);
             z.SetSFXStub(s.Dir / "stub.bin");
             z.MakeSFX(s.Dir / "a.exe");
         }},
    };
    for (bool named : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (named ? ", named files" : ", nameless files"));
            TScene s;
            WriteFile(s.Dir / "stub.bin", "MZ a stub that is no program");
            const std::string original = ReadFile(s.Path);
            const pid_t child = ::fork();
            if (child == 0) {
                KillStep = TZFCommitStep::csCopyNamed;
                ZFCommitHook = &KillHere;
                ZFUnnamedFilesRefused = named;
                try {
                    c.Run(s);
                } catch (...) {
                }
                ::_exit(3);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_NE(Leftovers(s.Dir.Path()), "");
            EXPECT_TRUE(ReadFile(s.Path) == original);
            EXPECT_EQ(fs::exists(s.Dir / c.Target), std::string(c.Target) == "a.zip");

            ZFUnnamedFilesRefused = named;
            c.Run(s);
            ZFUnnamedFilesRefused = false;
            EXPECT_EQ(Leftovers(s.Dir.Path()), "");
            EXPECT_EQ(OracleFailures(s.Dir / c.Target), "");
        }
    // What a killed repair in place left goes also with the next open that may write the archive.
    TScene s;
    const pid_t child = ::fork();
    if (child == 0) {
        KillStep = TZFCommitStep::csCopyNamed;
        ZFCommitHook = &KillHere;
        cases[0].Run(s);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_NE(Leftovers(s.Dir.Path()), "");
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive();
    z.CloseArchive();
    EXPECT_EQ(Leftovers(s.Dir.Path()), "");
}

// A change that counted (its journal marked as ended, not yet removed) is never undone, whatever another
// program wrote since: the journal only goes, and that program's file stays.
TEST(JournalTrust, EndedUpdatesJournalOnlyGoes) {
    TScene s;
    MakeZip(s.Dir / "b.zip", 8);
    s.Interrupt(s.Path, TZFCommitStep::csJournalEnded, false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(s.Journal));
    ASSERT_EQ(RunCommand("cp " + ShellQuote(s.Dir / "b.zip") + " " + ShellQuote(s.Path)), 0);
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.OpenArchive();
    EXPECT_FALSE(z.InterruptedUpdateRestored());
    EXPECT_EQ(z.JournalReport(), "");
    EXPECT_FALSE(fs::exists(s.Journal));
    EXPECT_TRUE(ReadFile(s.Path) == ReadFile(s.Dir / "b.zip"));
    z.AddFromString("new.txt", "new");
    EXPECT_EQ(z.FileCount(), 7);
    z.CloseArchive();
    EXPECT_EQ(OracleFailures(s.Path), "");
}

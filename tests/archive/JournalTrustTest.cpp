// Journals beside an archive that are not its own, as a hostile file or a changed archive leaves them: never
// followed, nothing they point at touched, the archive left as it is, and the reason reported. And two writers
// of one archive: the second is refused rather than erasing the first one's work.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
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
// is 101 bytes: magic, old size @8, from @16, tail size @24, tail CRC @32, device @36, inode @44, owner @52,
// head and cut CRCs @56 and @60, where the tail is @64, its identity @65 (32 bytes), the record's CRC @97.
void PatchJournal(const std::string& path, const std::string& statements) {
    RunPython("import sys, struct, zlib\n"
              "p = sys.argv[1]\n"
              "b = bytearray(open(p, 'rb').read())\n" +
                  statements +
                  "struct.pack_into('<I', b, 97, zlib.crc32(bytes(b[8:97])))\n"
                  "open(p, 'wb').write(b)\n",
              {path});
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

    // Runs change on the archive at path in a child process that is killed at step.
    void Interrupt(const std::string& path, TZFCommitStep step, bool append) {
        const pid_t child = ::fork();
        if (child == 0) {
            KillStep = step;
            ZFCommitHook = &KillHere;
            try {
                TZipArchiver z;
                z.SetFileName(path);
                z.SetTempDir(Temp);
                z.OpenArchive();
                if (append)
                    z.AddFromString("new.txt", std::string(3000, 'n'));
                else
                    z.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    // The tail file a killed commit left in the temporary folder.
    std::string Tail() const {
        for (const auto& e : fs::directory_iterator(Temp)) return e.path().string();
        return std::string();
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
    };
    const TCase cases[] = {
        {"earlier journal naming a file by absolute path",
         [](TScene& s) { WriteEarlierJournal(s.Journal, s.Thesis, true); }, "earlier version"},
        {"earlier pending journal naming a file by relative path",
         [](TScene& s) { WriteEarlierJournal(s.Journal, "elsewhere/thesis.odt", false); }, "earlier version"},
        {"earlier journal naming a file through a linked folder",
         [](TScene& s) { WriteEarlierJournal(s.Journal, s.Dir / "link/thesis.odt", true); }, "earlier version"},
        {"identity crafted as a path",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             PatchJournal(s.Journal, "b[65:97] = b'../elsewhere/thesis.odt'.ljust(32, b'0')\n");
         },
         "identity of its tail is malformed"},
        {"pending journal with an identity crafted as a path",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             PatchJournal(s.Journal, "b[65:97] = b'/' * 32\nb[7:8] = b'P'\n");
         },
         "identity of its tail is malformed"},
        {"FIFO where the tail would be",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             const std::string tail = s.Tail();
             fs::remove(tail);
             ASSERT_EQ(::mkfifo(tail.c_str(), 0600), 0);
         },
         "is not a plain file"},
        {"FIFO as the journal",
         [](TScene& s) { ASSERT_EQ(::mkfifo(s.Journal.c_str(), 0600), 0); }, "it is not a plain file"},
        {"journal as a link to a file elsewhere",
         [](TScene& s) { fs::create_symlink(s.Thesis, s.Journal); }, "it is a link"},
        {"tail as a link to a file elsewhere",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             const std::string tail = s.Tail();
             fs::remove(tail);
             fs::create_symlink(s.Thesis, tail);
         },
         "is a link"},
        {"sparse tail of gigabytes",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             fs::resize_file(s.Tail(), std::uintmax_t{3} << 30);
         },
         "holds 3221225472 bytes instead of"},
        {"cut point past the end",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, true);
             PatchJournal(s.Journal,
                          "old, cut, size = struct.unpack_from('<QQQ', b, 8)\n"
                          "struct.pack_into('<QQ', b, 8, 1 << 30, (1 << 30) - size)\n");
         },
         "lies past the archive's end"},
        {"tail that is another archive, made by another user",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             MakeZip(s.Dir / "b.zip", 8);
             const std::string other = ReadFile(s.Dir / "b.zip");
             WriteFile(s.Tail(), other);
             RunPython("import sys, struct, zlib\n"
                       "p = sys.argv[1]\n"
                       "b = bytearray(open(p, 'rb').read())\n"
                       "o = open(sys.argv[2], 'rb').read()\n"
                       "cut = struct.unpack_from('<Q', b, 16)[0]\n"
                       "struct.pack_into('<QQQI', b, 8, cut + len(o), cut, len(o), zlib.crc32(o))\n"
                       "struct.pack_into('<I', b, 97, zlib.crc32(bytes(b[8:97])))\n"
                       "open(p, 'wb').write(b)\n",
                       {s.Journal, s.Dir / "b.zip"});
             ASSERT_EQ(::chown(s.Journal.c_str(), Stranger, Stranger), 0);
             ASSERT_EQ(::chown(s.Tail().c_str(), Stranger, Stranger), 0);
         },
         "belongs to user 12345"},
        {"tail made by another user",
         [](TScene& s) {
             s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
             ASSERT_EQ(::chown(s.Tail().c_str(), Stranger, Stranger), 0);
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
         "bytes before the cut point are not those"},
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
        EXPECT_FALSE(browse.RestoreInterruptedUpdate());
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
// commit fails before it writes with a message naming the journal, and a new archive made over the old one
// leaves the journal and its tail where they are.
TEST(JournalTrust, JournalOfAnotherUserIsReportedAndKept) {
    TScene s;
    s.Interrupt(s.Path, TZFCommitStep::csJournalReady, false);
    const std::string tail = s.Tail();
    ASSERT_EQ(::chown(s.Journal.c_str(), Stranger, Stranger), 0);
    ASSERT_EQ(::chown(tail.c_str(), Stranger, Stranger), 0);
    const auto before = Snapshot(s.Dir.Path());
    const std::string journalBytes = ReadFile(s.Journal), tailBytes = ReadFile(tail);

    TZipArchiver z;
    z.SetFileName(s.Path);
    z.SetTempDir(s.Temp);
    z.OpenArchive();
    EXPECT_NE(z.JournalReport().find("belongs to user 12345"), std::string::npos) << z.JournalReport();
    EXPECT_EQ(z.FileCount(), 6);
    const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
    EXPECT_EQ(raised.Native, 68);
    EXPECT_NE(raised.Detail.find("\"" + s.Journal + "\""), std::string::npos) << raised.Detail;
    EXPECT_EQ(raised.Detail.find("move"), std::string::npos) << raised.Detail;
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
    EXPECT_TRUE(ReadFile(tail) == tailBytes);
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
    const TRaised raised = Raised([&] { second.AddFromString("second.txt", "second"); });
    EXPECT_NE(raised.Detail.find("was changed by another process since it was opened; nothing was written"),
              std::string::npos)
        << raised.Detail;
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

// Named stand-ins beside an archive (where the file system makes no nameless files): an open that may write
// removes the ones a killed process left, and only those.
TEST(JournalTrust, OpenRemovesOnlyTheArchivesOwnLeftovers) {
    TScene s;
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Make;
        bool Removed;
    };
    int held = -1;
    const TCase cases[] = {
        {"a.zip.pandrel-ab12cd.tmp", [](const std::string& p) { WriteFile(p, "left"); }, true},
        {"a.zip.pandrel-zz99zz.tmp",
         [&](const std::string& p) {
             WriteFile(p, "in use");
             held = ::open(p.c_str(), O_RDONLY);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         },
         false},
        {"a.zip.pandrel-cd34ef.tmp",
         [](const std::string& p) {
             WriteFile(p, "another user's");
             ASSERT_EQ(::chown(p.c_str(), Stranger, Stranger), 0);
         },
         false},
        {"a.zip.pandrel-ef56gh.tmp", [&](const std::string& p) { fs::create_symlink(s.Thesis, p); }, false},
        {"b.zip.pandrel-ab12cd.tmp", [](const std::string& p) { WriteFile(p, "another archive's"); }, false},
        {"a.zip.pandrel-ab12cd.tmp.old", [](const std::string& p) { WriteFile(p, "not ours"); }, false},
        {"a.zip.pandrel-journal", [](const std::string& p) { WriteFile(p, "not a leftover"); }, false},
    };
    for (const TCase& c : cases) c.Make(s.Dir / c.Name);
    if (HasFatalFailure()) return;
    for (std::uint16_t mode : {std::uint16_t(fmOpenRead), std::uint16_t(fmOpenReadWrite | fmShareDenyWrite)}) {
        TZipArchiver z;
        z.SetFileName(s.Path);
        z.OpenArchive(mode);
        z.CloseArchive();
        const bool mayWrite = mode != fmOpenRead;
        for (const TCase& c : cases)
            EXPECT_EQ(fs::symlink_status(s.Dir / c.Name).type() == fs::file_type::not_found, c.Removed && mayWrite)
                << c.Name << " " << mode;
    }
    ::close(held);
    EXPECT_EQ(ReadFile(s.Thesis), "the only copy of a thesis");

    // A replacement of the archive, where it must be named while written, is named after it.
    ZFUnnamedFilesRefused = true;
    {
        TZFReplaceFile r(s.Path);
        EXPECT_EQ(r.TempName().rfind(s.Path + ".pandrel-", 0), 0u) << r.TempName();
    }
    ZFUnnamedFilesRefused = false;
}

// Whoever may write a group's archive may put it back: the journal and its tail take the archive's permission
// bits, and the next open puts the archive back byte for byte.
TEST(JournalTrust, JournalTakesTheArchivesPermissionBits) {
    TScene s;
    const std::string original = ReadFile(s.Path);
    ASSERT_EQ(::chmod(s.Path.c_str(), 0664), 0);
    s.Interrupt(s.Path, TZFCommitStep::csCut, false);
    for (const std::string& file : {s.Journal, s.Tail()}) {
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u) << file;
    }
    TZipArchiver z;
    z.SetFileName(s.Path);
    z.SetTempDir(s.Temp);
    EXPECT_TRUE(z.RestoreInterruptedUpdate());
    EXPECT_TRUE(ReadFile(s.Path) == original);
    EXPECT_FALSE(fs::exists(s.Journal));
    EXPECT_TRUE(fs::is_empty(s.Temp));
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
    const TRaised raised = Raised([&] { z.AddFromString("new.txt", "new"); });
    EXPECT_EQ(raised.Native, 68);
    EXPECT_NE(raised.Detail.find("is being updated by another process"), std::string::npos) << raised.Detail;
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

// Merging archives: both sets of entries read by other tools (stubs on either side), the overwrite rules on a
// shared name, and a failure or cancel in the middle that leaves the first archive byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Python's archive of the given names, each holding its name (ten times) and dated in the given year.
void MakeArchive(const std::string& path, const std::string& names, int year = 2020) {
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    for n in sys.argv[2].split():\n"
              "        z.writestr(zipfile.ZipInfo(n, (int(sys.argv[3]), 1, 1, 0, 0, 0)), n * 10)\n",
              {path, names, std::to_string(year)});
}

std::string Names(const std::string& path) {
    return RunPython("import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "print(' '.join('%s=%d' % (i.filename, i.date_time[0]) for i in z.infolist()))\n",
                     {path});
}

std::string Stub() { return "#!/bin/sh\nexit 0\n" + RandomData(777, 3); }

}  // namespace

TEST(MergeTest, BothSetsOfEntriesWithAStubOnEitherSide) {
    TTempDir dir;
    const std::string a = dir / "a.zip", b = dir / "b.zip";
    MakeArchive(a, "a1 a2 pics/a3");
    MakeArchive(b, "b1 pics/b2");
    // Ours behind a stub with its offsets moved (zip -A), theirs behind one with offsets that do not count it.
    const std::string aStub = dir / "a.sfx", bStub = dir / "b.sfx";
    WriteFile(aStub, Stub() + ReadFile(a));
    ASSERT_EQ(RunCommand("zip -qA " + ShellQuote(aStub)), 0);
    WriteFile(bStub, Stub() + ReadFile(b));
    for (const auto& [ours, theirs] : {std::pair{a, bStub}, std::pair{aStub, b}, std::pair{aStub, bStub}}) {
        SCOPED_TRACE(ours + " + " + theirs);
        const std::string work = dir / "work.zip";
        fs::copy_file(ours, work, fs::copy_options::overwrite_existing);
        {
            TZipArchiver z;
            z.SetFileName(work);
            z.OpenArchive();
            z.MergeWith(theirs);
            // The merged items read at once from the same component.
            std::string text;
            z.ExtractToString("pics/b2", text);
            std::string expected;
            for (int i = 0; i < 10; ++i) expected += "pics/b2";
            EXPECT_EQ(text, expected);
        }
        EXPECT_EQ(Names(work), "a1=2020 a2=2020 pics/a3=2020 b1=2020 pics/b2=2020\n");
        EXPECT_EQ(OracleFailures(work), "");
        // Nothing of the old directory is left between the merged records and the new one.
        EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(work) + " 2>&1 | grep -q warning"), 1);
    }
}

TEST(MergeTest, SharedNamesFollowTheOverwriteRule) {
    TTempDir dir;
    const std::string theirs = dir / "theirs.zip";
    // Theirs are dated 2050: a DOS date with its top bit set, later than 2030 compared unsigned.
    MakeArchive(theirs, "x shared y", 2050);
    struct TCase {
        TZFOverwriteMode Mode;
        bool Confirm;
        std::string Expected;
    } cases[] = {
        {TZFOverwriteMode::omAlways, true, "a=2030 shared=2050 x=2050 y=2050\n"},
        {TZFOverwriteMode::omNever, true, "a=2030 shared=2030 x=2050 y=2050\n"},
        {TZFOverwriteMode::omIfNewer, true, "a=2030 shared=2050 x=2050 y=2050\n"},
        {TZFOverwriteMode::omIfOlder, true, "a=2030 shared=2030 x=2050 y=2050\n"},
        {TZFOverwriteMode::omPrompt, true, "a=2030 shared=2050 x=2050 y=2050\n"},
        // Declined: ours stays and the merge goes on with y.
        {TZFOverwriteMode::omPrompt, false, "a=2030 shared=2030 x=2050 y=2050\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        const std::string ours = dir / "ours.zip";
        MakeArchive(ours, "a shared", 2030);
        TZipArchiver z;
        z.SetFileName(ours);
        z.OpenArchive();
        z.Options().OverwriteMode = c.Mode;
        std::vector<std::string> asked;
        z.OnConfirmOverwrite = [&](TZFBaseArchiver*, const std::string& source, std::string& dest, bool& confirm) {
            asked.push_back(source + " " + dest);
            confirm = c.Confirm;
        };
        z.MergeWith(theirs);
        EXPECT_EQ(DirManagerOf(z)->CDir.Count(), 4);
        z.CloseArchive();
        EXPECT_EQ(Names(ours), c.Expected);
        EXPECT_EQ(OracleFailures(ours), "");
        if (c.Mode == TZFOverwriteMode::omPrompt) {
            EXPECT_EQ(asked, std::vector<std::string>{theirs + "/shared " + ours + "/shared"});
        }
    }
}

TEST(MergeTest, FailureOrCancelMidMergeLeavesTheArchiveByteForByte) {
    TTempDir dir;
    const std::string ours = dir / "ours.zip", theirs = dir / "theirs.zip";
    MakeArchive(ours, "a b c");
    RunPython("import sys, zipfile, os\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(3): z.writestr('big%d' % i, os.urandom(1 << 20))\n",
              {theirs});
    const std::string before = ReadFile(ours);
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failure" : "cancel");
        TZipArchiver z;
        z.SetFileName(ours);
        z.OpenArchive();
        int blocks = 0;
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation op,
                               TZFProgressPhase phase, bool& cancel) {
            EXPECT_EQ(op, TZFProcessOperation::poMerge);
            if (phase != TZFProgressPhase::ppProcess || ++blocks < 3) return;
            if (fail) throw EPandrelError("injected");
            cancel = true;
        };
        if (fail)
            EXPECT_THROW(z.MergeWith(theirs), EPandrelError);
        else
            z.MergeWith(theirs);
        EXPECT_EQ(ReadFile(ours), before);
        // The directory in memory is the file's again: the same three entries read.
        EXPECT_EQ(DirManagerOf(z)->CDir.Count(), 3);
        std::string text;
        z.ExtractToString("c", text);
        EXPECT_EQ(text, "cccccccccc");
    }
    // The guards: a closed archive, an open update, an archive of several volumes (its end record on volume 2).
    const std::string volumes = dir / "volumes.zip";
    MakeArchive(volumes, "v");
    std::string bytes = ReadFile(volumes);
    bytes[bytes.size() - 18] = 1;  // the end record's disk number
    WriteFile(volumes, bytes);
    TZipArchiver z;
    z.SetFileName(ours);
    EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(theirs); }), 13);
    z.OpenArchive();
    EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(volumes); }), 52);
    z.BeginUpdate();
    EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(theirs); }), 26);
    z.CancelUpdate();
    EXPECT_EQ(ReadFile(ours), before);
}

// Refused before anything is written, the archive byte for byte: an archive whose directory had to be
// rebuilt, one with bytes inserted between its entries (its directory is found, but an entry's offset leads
// into the bytes), either merged or merged into, and the archive itself, under its own name or another link
// to it.
TEST(MergeTest, DamagedArchiveAndTheArchiveItselfAreRefused) {
    TTempDir dir;
    const std::string a = dir / "a.zip", cut = dir / "cut.zip", moved = dir / "moved.zip", link = dir / "link.zip";
    MakeArchive(a, "a1 a2");
    MakeArchive(cut, "b1 b2 b3");
    const std::string whole = ReadFile(cut);
    WriteFile(cut, whole.substr(0, whole.size() - 30));  // the end record is gone
    MakeArchive(moved, "m1 m2 m3");
    RunPython("import sys, zipfile\n"
              "d = open(sys.argv[1], 'rb').read()\n"
              "at = zipfile.ZipFile(sys.argv[1]).getinfo('m2').header_offset\n"
              "open(sys.argv[1], 'wb').write(d[:at] + b'inserted' * 100 + d[at:])\n",
              {moved});
    fs::create_symlink(a, link);
    struct TCase {
        std::string Target, Other;
        int Native;
        const char* Detail;
    } cases[] = {
        {a, cut, 57, "rebuilt from its local headers); repair it with RepairArchive first"},
        {a, moved, 57, "entries are not where its directory says); repair it with RepairArchive first"},
        {cut, a, 57, "rebuilt from its local headers); repair it with RepairArchive before merging into it"},
        {moved, a, 57, "entries are not where its directory says); repair it with RepairArchive before merging"},
        {a, a, 72, ""},
        {a, link, 72, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target + " with " + c.Other);
        const std::string before = ReadFile(c.Target);
        TZipArchiver z;
        z.SetFileName(c.Target);
        z.OpenArchive();
        const std::int32_t count = DirManagerOf(z)->CDir.Count();
        const TRaised raised = Raised([&] { z.MergeWith(c.Other); });
        EXPECT_EQ(raised.Native, c.Native);
        EXPECT_NE(raised.Detail.find(c.Detail), std::string::npos) << raised.Detail;
        EXPECT_EQ(DirManagerOf(z)->CDir.Count(), count);
        z.CloseArchive();
        EXPECT_TRUE(ReadFile(c.Target) == before) << "the archive changed";
    }
}

// A record of ours that one of theirs replaces goes, and one of theirs that is not merged is not copied: no
// local record stays that the directory does not name, where 7-Zip, zip -FF or a repair would find an entry
// again (7-Zip lists every local record when the directory does not name the first one).
TEST(MergeTest, NoRecordStaysThatTheDirectoryDoesNotName) {
    TTempDir dir;
    const std::string ours = dir / "ours.zip", theirs = dir / "theirs.zip";
    struct TCase {
        const char* Ours;
        const char* Theirs;
        TZFOverwriteMode Mode;
        const char* Names;  // Python's listing afterwards
        const char* SevenZip;  // 7-Zip's
    } cases[] = {
        {"one two", "one two", TZFOverwriteMode::omAlways, "one=2050 two=2050\n", "one\ntwo\n"},
        {"one two", "one two", TZFOverwriteMode::omNever, "one=2030 two=2030\n", "one\ntwo\n"},
        {"a shared c", "x shared y", TZFOverwriteMode::omAlways, "a=2030 shared=2050 c=2030 x=2050 y=2050\n",
         "a\nshared\nc\nx\ny\n"},
        {"a shared c", "x shared y", TZFOverwriteMode::omNever, "a=2030 shared=2030 c=2030 x=2050 y=2050\n",
         "a\nshared\nc\nx\ny\n"},
    };
    const std::string records = "import sys\nprint(open(sys.argv[1], 'rb').read().count(b'PK\\x03\\x04'))\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Ours) + " + " + c.Theirs + " " + std::to_string(static_cast<int>(c.Mode)));
        MakeArchive(ours, c.Ours, 2030);
        MakeArchive(theirs, c.Theirs, 2050);
        const std::string before = ReadFile(ours);
        // Cancelled once their records are being copied, after ours moved: put back byte for byte.
        for (const bool cancel : {true, false}) {
            TZipArchiver z;
            z.SetFileName(ours);
            z.OpenArchive();
            z.Options().OverwriteMode = c.Mode;
            z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation,
                                   TZFProgressPhase phase, bool& stop) {
                if (cancel && phase == TZFProgressPhase::ppProcess) stop = true;
            };
            z.MergeWith(theirs);
            z.CloseArchive();
            if (cancel) {
                EXPECT_TRUE(ReadFile(ours) == before) << "a cancelled merge changed the archive";
            }
        }
        EXPECT_EQ(Names(ours), c.Names);
        std::string listed;
        EXPECT_EQ(RunCommand("7zz l -ba -slt " + ShellQuote(ours) + " | sed -n 's/^Path = //p'", &listed), 0);
        EXPECT_EQ(listed, c.SevenZip);
        EXPECT_EQ(OracleFailures(ours), "");
        const std::string entries = std::to_string(std::count(c.SevenZip, c.SevenZip + std::strlen(c.SevenZip), '\n'));
        EXPECT_EQ(RunPython(records, {ours}), entries + "\n");
    }
}

// An item to be merged whose data fail their check is refused, naming it, and nothing is written; one the
// overwrite rule keeps out is not read at all.
TEST(MergeTest, AnEntryThatFailsItsCheckIsNotMerged) {
    TTempDir dir;
    const std::string ours = dir / "ours.zip", theirs = dir / "theirs.zip";
    MakeArchive(ours, "a shared");
    WriteZipFixture(dir.Path(), theirs,
                    {{"good.txt", "good data"}, {"shared", "damaged data", true}, {"last.txt", "last data"}});
    const std::string before = ReadFile(ours);
    for (const TZFOverwriteMode mode : {TZFOverwriteMode::omAlways, TZFOverwriteMode::omNever}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TZipArchiver z;
        z.SetFileName(ours);
        z.OpenArchive();
        z.Options().OverwriteMode = mode;
        const TRaised raised = Raised([&] { z.MergeWith(theirs); });
        z.CloseArchive();
        if (mode == TZFOverwriteMode::omNever) {
            EXPECT_EQ(raised.Native, 0) << raised.Detail;
            EXPECT_EQ(Names(ours), "a=2020 shared=2020 good.txt=2015 last.txt=2015\n");
            EXPECT_EQ(OracleFailures(ours), "");
            continue;
        }
        EXPECT_EQ(raised.Native, 88);
        EXPECT_EQ(raised.Detail, "CRC mismatch in \"shared\"; nothing was merged, and the archive was left as it is");
        EXPECT_TRUE(ReadFile(ours) == before) << "a refused merge wrote";
    }
}

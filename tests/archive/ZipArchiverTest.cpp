// The archive component: defaults, settings, open modes against file states, the update transaction,
// archives in memory and the process-wide lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "SimulatedDrive.h"
#include "TestUtil.h"
#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Runs f and returns the native error of the EZFException it raises, -1 when it raises nothing.
template <class F>
int NativeErrorOf(F f) {
    try {
        f();
    } catch (const EZFException& e) {
        return e.NativeError();
    }
    return -1;
}

void MakeArchive(const std::string& path) {
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "  z.writestr('a.txt', 'alpha'); z.writestr('dir/', ''); z.writestr('dir/b.txt', 'beta' * 100)\n",
        {path});
}

std::string PythonList(const std::string& path) {
    return RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
        "print(repr(z.comment), len(z.namelist()))\n",
        {path});
}

}  // namespace

TEST(ZipArchiver, Defaults) {
    TZipArchiver z;
    EXPECT_EQ(z.CurrentVersion(), "6.50 ");
    z.SetCurrentVersion("1.0");
    EXPECT_EQ(z.CurrentVersion(), "6.50 ");
    EXPECT_EQ(z.CompressionLevel(), TZFCompressionLevel::clFastest);
    EXPECT_EQ(z.CompressionMode(), 1);
    EXPECT_EQ(z.CompressionMethod(), 8);
    EXPECT_EQ(z.EncryptionMethod(), TZFCryptoAlgorithm::caPkzipClassic);
    EXPECT_EQ(z.Zip64Mode(), TZip64Mode::zmDisabled);
    EXPECT_FALSE(z.UnicodeFilenames());
    EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smNone);
    EXPECT_TRUE(z.OpenCorruptedArchives());
    EXPECT_FALSE(z.ExtractCorruptedFiles());
    EXPECT_FALSE(z.InMemory());
    EXPECT_FALSE(z.Active());
    EXPECT_FALSE(z.InUpdate());
    EXPECT_TRUE(z.IsZIPFormat());
    EXPECT_TRUE(z.Password().empty());
    EXPECT_TRUE(z.FileName().empty() && z.BaseDir().empty() && z.TempDir().empty() && z.SFXStub().empty());
    EXPECT_TRUE(z.FileMasks().empty() && z.ExclusionMasks().empty() && z.NoCompressionMasks().empty());
    EXPECT_TRUE(z.Comment().empty());
    const TZFOptions& o = z.Options();
    EXPECT_EQ(o.StorePath, TZFStorePathMode::spRelativePath);
    EXPECT_TRUE(o.Recurse);
    EXPECT_EQ(o.ShareMode, TZFFileShareMode::smShareDenyNone);
    EXPECT_EQ(o.OverwriteMode, TZFOverwriteMode::omAlways);
    EXPECT_TRUE(o.CreateDirs && o.ReplaceReadOnly && o.SetAttributes && o.FlushBuffers && o.OEMFileNames);
    EXPECT_EQ(o.SearchAttr, TZFSearchAttr::EveryItem);
    EXPECT_EQ(z.SpanningOptions().CustomVolumeSize(), 0);
    EXPECT_EQ(z.SpanningOptions().VolumeSize, TZFVolumeSize::vsAutoDetect);
    EXPECT_FALSE(z.SpanningOptions().AdvancedNaming);
    EXPECT_EQ(z.SpanningOptions().FirstVolumeSize, 0);
    EXPECT_EQ(z.VolumeNumberInfo().VolumeNumber(), -1);
    EXPECT_EQ(z.VolumeNumberInfo().VolumeKind(), TZFVolumeNumberKind::vnkUnknown);
    // The base class keeps Zip64 on auto and has no method of its own.
    TZFBaseArchiver base;
    EXPECT_EQ(base.CompressionMethod(), 0xFFFF);
}

TEST(ZipArchiver, CompressionSettings) {
    TZipArchiver z;
    z.SetCompressionLevel(TZFCompressionLevel::clNormal);
    EXPECT_EQ(z.CompressionMode(), 6);
    EXPECT_EQ(z.CompressionMethod(), 8);
    EXPECT_EQ(NativeErrorOf([&] { z.SetCompressionMode(10); }), 5);
    EXPECT_EQ(z.CompressionMode(), 6);
    EXPECT_EQ(z.CompressionLevel(), TZFCompressionLevel::clNormal);
    const std::pair<int, TZFCompressionLevel> modes[] = {
        {0, TZFCompressionLevel::clNone},   {1, TZFCompressionLevel::clFastest}, {3, TZFCompressionLevel::clFastest},
        {4, TZFCompressionLevel::clNormal}, {6, TZFCompressionLevel::clNormal},  {7, TZFCompressionLevel::clMax},
        {9, TZFCompressionLevel::clMax}};
    for (auto [mode, level] : modes) {
        z.SetCompressionMode(static_cast<std::uint8_t>(mode));
        EXPECT_EQ(z.CompressionLevel(), level) << mode;
        EXPECT_EQ(z.CompressionMethod(), mode == 0 ? 0 : 8) << mode;
    }
    z.SetCompressionLevel(TZFCompressionLevel::clMax);
    EXPECT_EQ(z.CompressionMode(), 9);
    z.SetCompressionLevel(TZFCompressionLevel::clNone);
    EXPECT_EQ(z.CompressionMode(), 0);
    EXPECT_EQ(z.CompressionMethod(), 0);
}

TEST(ZipArchiver, OpenModesAgainstFileStates) {
    enum State { Missing, Plain, ReadOnly, NotArchive };
    const std::uint16_t noArgument = 1;  // stands for OpenArchive() in the table
    struct Case {
        State state;
        std::uint16_t mode;
        int error;                // native error of the open, -1 for none
        std::uint16_t openMode;   // FileOpenMode after a successful open
        int updateError;          // BeginUpdate's native error, -1 for none
    };
    const Case cases[] = {
        {Missing, noArgument, -1, fmCreate, -1},  {Missing, 0, 12, 0, 0},       {Missing, 2, 12, 0, 0},
        {Missing, 64, 12, 0, 0},                  {Missing, fmCreate, -1, fmCreate, -1},
        {Plain, noArgument, -1, 34, -1},          {Plain, 0, -1, 0, 32},        {Plain, 2, -1, 2, -1},
        {Plain, 34, -1, 34, -1},                  {Plain, 64, -1, 64, 32},      {Plain, fmCreate, -1, fmCreate, -1},
        {ReadOnly, noArgument, -1, 64, 32},       {ReadOnly, 0, -1, 0, 32},     {ReadOnly, 64, -1, 64, 32},
        {NotArchive, noArgument, 48, 0, 0},       {NotArchive, 0, 48, 0, 0},    {NotArchive, 2, 48, 0, 0},
    };
    TTempDir templateDir;
    MakeArchive(templateDir / "t.zip");
    const std::string archive = ReadFile(templateDir / "t.zip");
    bool checkedByPython = false;
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " mode " + std::to_string(c.mode));
        TTempDir dir;
        const std::string path = dir / "t.zip";
        if (c.state == Plain || c.state == ReadOnly) WriteFile(path, archive);
        if (c.state == NotArchive) WriteFile(path, RandomData(3000));
        if (c.state == ReadOnly) chmod(path.c_str(), 0444);
        const std::string before = ReadFile(path);
        TZipArchiver z;
        z.SetFileName(path);
        z.SetOpenCorruptedArchives(false);
        int opened = 0;
        z.AfterOpen = [&](TZFBaseArchiver* sender) {
            EXPECT_EQ(sender, &z);
            ++opened;
        };
        const int error = NativeErrorOf([&] { c.mode == noArgument ? z.OpenArchive() : z.OpenArchive(c.mode); });
        EXPECT_EQ(error, c.error);
        if (c.error >= 0) {
            EXPECT_FALSE(z.Active());
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(fs::exists(path), c.state != Missing);
            continue;
        }
        EXPECT_TRUE(z.Active());
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(z.FileOpenMode(), c.openMode);
        EXPECT_EQ(NativeErrorOf([&] { z.BeginUpdate(); }), c.updateError);
        z.EndUpdate();
        z.CloseArchive();
        if (c.openMode == fmCreate) {
            EXPECT_EQ(ReadFile(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
            if (!checkedByPython) {
                EXPECT_EQ(PythonList(path), "b'' 0\n");
            }
            checkedByPython = true;
        } else {
            EXPECT_EQ(ReadFile(path), before);
        }
    }
}

// A file without its owner's write bit is read-only also for root: opening it for writing or creating it
// anew is refused, and it is never truncated.
TEST(ZipArchiver, ReadOnlyArchiveIsNeverOpenedForWriting) {
    TTempDir dir;
    const std::string path = dir / "t.zip";
    MakeArchive(path);
    chmod(path.c_str(), 0444);
    const std::string before = ReadFile(path);
    for (std::uint16_t mode : {std::uint16_t(2), std::uint16_t(34), fmCreate}) {
        SCOPED_TRACE(mode);
        TZipArchiver z;
        z.SetFileName(path);
        EXPECT_THROW(z.OpenArchive(mode), EStreamError);
        EXPECT_FALSE(z.Active());
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

// A new archive made in memory and then given to its file is a valid empty archive there.
TEST(ZipArchiver, NewInMemoryArchiveSavedToItsFile) {
    TTempDir dir;
    const std::string path = dir / "mem.zip";
    TZipArchiver z;
    z.SetFileName(path);
    z.SetInMemory(true);
    z.OpenArchive();
    z.SetInMemory(false);
    EXPECT_TRUE(z.Active());
    EXPECT_EQ(ReadFile(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(PythonList(path), "b'' 0\n");
}

TEST(ZipArchiver, OpenGuards) {
    TTempDir dir;
    TZipArchiver z;
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(); }), 9);
    z.SetFileName(dir.Path().string() + "/");
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(0); }), 10);
    z.SetFileName(dir / "missing.zip");
    try {
        z.OpenArchive(0);
        FAIL();
    } catch (const EZFException& e) {
        EXPECT_EQ(std::string(e.what()), "File \"" + (dir / "missing.zip") + "\" not found - Native error: 00012");
    }
    z.SetName("zfTest");
    EXPECT_EQ(NativeErrorOf([&] { z.Size(); }), 13);
    EXPECT_EQ(NativeErrorOf([&] { z.FileCount(); }), 13);
    try {
        z.CheckActive();
        FAIL();
    } catch (const EZFException& e) {
        EXPECT_STREQ(e.what(), "zfTest: Archive is not open - Native error: 00013");
    }
    z.SetInMemory(true);
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(0); }), 28);
    z.SetInMemory(false);

    // The test folder is on a fixed disk (or a file system without a block device), missing file or not.
    EXPECT_FALSE(IsRemovableDrive(dir / "missing.zip"));
    EXPECT_FALSE(IsRemovableDrive(dir / "no/such/folder/x.zip"));
    // A missing file on a removable drive may be a spanned archive whose disk is not in: its last disk is
    // asked for, and without anyone to answer that is a cancel (45), not "not found" (12).
    {
        TZFDriveInfoScope removable(std::make_shared<TRemovableAnswer>([](const std::string&) { return true; }));
        EXPECT_TRUE(IsRemovableDrive("/anything"));
        EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(0); }), 45);
    }
    EXPECT_FALSE(z.Active());
    EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smSpanning);  // what the failed open concluded
    z.SetSpanningMode(TZFSpanningMode::smNone);
    EXPECT_FALSE(IsFloppyDrive("/media/floppy/a.zip"));

    // The spanning mode can change only while closed.
    z.SetFileName(dir / "new.zip");
    z.OpenArchive();
    try {
        z.SetSpanningMode(TZFSpanningMode::smSplitting);
        FAIL();
    } catch (const EZFException&) {
        FAIL();
    } catch (const EPandrelError& e) {
        EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");
    }
    EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smNone);
    EXPECT_EQ(z.Size(), 0);
    EXPECT_TRUE(z.Exists());
    z.CloseArchive();
    z.SetSpanningMode(TZFSpanningMode::smSplitting);
    EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smSplitting);
    TMemoryStream m;
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(m, true); }), 51);
}

TEST(ZipArchiver, CreatedArchiveIsTheEndRecordAlone) {
    TTempDir dir;
    {
        TZipArchiver z;
        z.SetFileName(dir / "new.zip");
        z.SetActive(true);
        EXPECT_EQ(z.FileOpenMode(), fmCreate);
        EXPECT_EQ(z.FileCount(), 0);
    }  // the destructor closes
    EXPECT_EQ(ReadFile(dir / "new.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(PythonList(dir / "new.zip"), "b'' 0\n");

    // A comment on the empty archive is written with its end record at once.
    TZipArchiver z;
    z.SetFileName(dir / "new.zip");
    z.OpenArchive();
    EXPECT_EQ(z.FileOpenMode(), 34);
    z.SetComment("hello");
    EXPECT_EQ(PythonList(dir / "new.zip"), "b'hello' 0\n");
    z.CloseArchive();
    z.OpenArchive(0);
    EXPECT_EQ(z.Comment(), "hello");
    // Read-only modes refuse a comment with the engine's error, and leave the file alone.
    EXPECT_EQ(NativeErrorOf([&] { z.SetComment("x"); }), 32);
    z.CloseArchive();
    EXPECT_EQ(PythonList(dir / "new.zip"), "b'hello' 0\n");

    // The caller's stream: created empty, never freed by the component.
    TMemoryStream m;
    m.WriteBuffer("junk", 4);
    z.OpenArchive(m, true);
    EXPECT_TRUE(z.IsCustomStream());
    EXPECT_EQ(m.Size(), 22);
    z.CloseArchive();
    EXPECT_EQ(m.Size(), 22);
    z.OpenArchive(m, false);
    EXPECT_EQ(z.FileCount(), 0);
    z.CloseArchive();
}

TEST(ZipArchiver, TransactionCounters) {
    TTempDir dir;
    MakeArchive(dir / "t.zip");
    const std::string before = ReadFile(dir / "t.zip");
    TZipArchiver z;
    z.SetFileName(dir / "t.zip");
    z.BeginUpdate();  // opens the archive
    EXPECT_TRUE(z.Active());
    EXPECT_TRUE(z.InUpdate());
    z.BeginUpdate();
    z.EndUpdate();
    EXPECT_TRUE(z.InUpdate());
    EXPECT_EQ(NativeErrorOf([&] { z.CheckNoUpdate(); }), 26);
    z.EndUpdate();
    EXPECT_FALSE(z.InUpdate());
    z.EndUpdate();
    EXPECT_FALSE(z.InUpdate());
    EXPECT_EQ(NativeErrorOf([&] { z.CheckNoUpdate(); }), -1);
    z.BeginUpdate();
    z.BeginUpdate();
    z.CancelUpdate();
    EXPECT_FALSE(z.InUpdate());
    z.CancelUpdate();
    EXPECT_FALSE(z.InUpdate());
    EXPECT_EQ(NativeErrorOf([&] { z.CheckMultiVolumeUpdate(); }), -1);
    z.CloseArchive();
    EXPECT_EQ(ReadFile(dir / "t.zip"), before);
}

TEST(ZipArchiver, CancelUpdateRestoresTheDirectory) {
    TTempDir dir;
    MakeArchive(dir / "t.zip");
    const std::string before = ReadFile(dir / "t.zip");
    TZipArchiver z;
    z.SetFileName(dir / "t.zip");
    z.OpenArchive();
    EXPECT_EQ(z.FileCount(), 2);
    z.BeginUpdate();
    // What an add does to the in-memory directory.
    TZFDirArray& cdir = DirManagerOf(z)->CDir;
    const std::int32_t n = cdir.Count();
    cdir.SetCount(n + 1);
    cdir.SetItemName(n, "added.txt");
    cdir.GetItemPtr(n)->Modified = true;
    EXPECT_EQ(z.FileCount(), 3);
    z.CancelUpdate();
    EXPECT_EQ(z.FileCount(), 2);
    TZFArchiveItem f;
    EXPECT_FALSE(z.FindFirst("added.txt", f, faAnyFile));
    z.CloseArchive();
    EXPECT_EQ(ReadFile(dir / "t.zip"), before);

    // A change that cannot be written is refused by EndUpdate, and the directory stays as on disk.
    z.OpenArchive();
    z.BeginUpdate();
    TZFDirArray& cdir2 = DirManagerOf(z)->CDir;  // the reopened archive has a directory of its own
    cdir2.Clear();
    cdir2.SetCount(1);
    cdir2.SetItemName(0, "other.txt");
    EXPECT_THROW(z.EndUpdate(), EPandrelError);
    EXPECT_FALSE(z.InUpdate());
    EXPECT_EQ(z.FileCount(), 2);
    z.CloseArchive();
    EXPECT_EQ(ReadFile(dir / "t.zip"), before);
}

TEST(ZipArchiver, InMemoryArchives) {
    TTempDir dir;
    MakeArchive(dir / "t.zip");
    TZipArchiver z;
    z.SetFileName(dir / "t.zip");
    z.OpenArchive();
    EXPECT_EQ(z.FileCount(), 2);
    z.SetInMemory(true);  // a new empty archive in memory; the file's items are not carried over
    EXPECT_TRUE(z.Active());
    EXPECT_TRUE(z.InMemory());
    EXPECT_EQ(z.FileCount(), 0);
    // A comment changed in a pending transaction reaches the file too.
    z.BeginUpdate();
    z.SetComment("from memory");
    z.SetInMemory(false);
    EXPECT_FALSE(z.InMemory());
    EXPECT_TRUE(z.Active());
    EXPECT_FALSE(z.InUpdate());
    EXPECT_EQ(z.FileOpenMode(), 34);
    EXPECT_EQ(z.Comment(), "from memory");
    z.CloseArchive();
    EXPECT_EQ(PythonList(dir / "t.zip"), "b'from memory' 0\n");

    TZipArchiver m;
    m.SetInMemory(true);
    m.OpenArchive();
    EXPECT_EQ(m.FileOpenMode(), fmCreate);
    EXPECT_EQ(NativeErrorOf([&] { m.SetInMemory(false); }), 29);
    EXPECT_TRUE(m.InMemory());
    m.CloseArchive();
    m.SetInMemory(false);  // closed: only the setting changes
    EXPECT_FALSE(m.InMemory());
    EXPECT_FALSE(m.Active());
}

namespace {

// Exposes the flags a finished operation may leave behind.
class TFlagArchiver : public TZipArchiver {
public:
    void Leave() {
        FProgressCancel = true;
        FSkipFile = true;
    }
    bool Stale() const { return FProgressCancel || FSkipFile; }
};

}  // namespace

TEST(ZipArchiver, StaleFlagsAreClearedByTheNextOperation) {
    TTempDir dir;
    TFlagArchiver z;
    z.SetFileName(dir / "t.zip");
    z.Leave();
    z.OpenArchive();
    EXPECT_FALSE(z.Stale());
    z.Leave();
    z.BeginUpdate();
    EXPECT_FALSE(z.Stale());
    z.EndUpdate();
}


TEST(ZipArchiver, DamagedArchivesAndStubs) {
    TTempDir dir;
    // Not an archive: refused with 48 when damaged archives may not open, else the rebuild from the local
    // headers finds none (35). The component stays closed and the file untouched either way.
    WriteFile(dir / "junk.zip", RandomData(3000, 5));
    TZipArchiver z;
    z.SetFileName(dir / "junk.zip");
    z.SetOpenCorruptedArchives(false);
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(0); }), 48);
    EXPECT_FALSE(z.Active());
    EXPECT_EQ(z.ArchiveStream(), nullptr);
    z.SetOpenCorruptedArchives(true);
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(0); }), 35);
    EXPECT_FALSE(z.Active());
    EXPECT_TRUE(z.OpenCorruptedArchives());  // restored after the strict search
    z.CloseArchive();
    EXPECT_EQ(ReadFile(dir / "junk.zip"), RandomData(3000, 5));

    // A new archive with a stub: the stub, then the end record pointing just past it.
    const std::string stub = RandomData(1000, 9);
    WriteFile(dir / "stub.bin", stub);
    z.SetFileName(dir / "sfx.zip");
    z.SetSFXStub(dir / "stub.bin");
    z.OpenArchive();
    z.CloseArchive();
    const std::string written = ReadFile(dir / "sfx.zip");
    ASSERT_EQ(written.size(), 1022u);
    EXPECT_EQ(written.substr(0, 1000), stub);
    EXPECT_EQ(written.substr(1000, 4), std::string("PK\x05\x06", 4));
    EXPECT_EQ(PythonList(dir / "sfx.zip"), "b'' 0\n");
}

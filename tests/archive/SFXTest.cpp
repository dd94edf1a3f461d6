// Self-extracting files: a stub in front of archives other tools wrote, read back by unzip, 7-Zip, Python and
// our engine; what is refused before anything is made; a cancel leaves nothing.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// A stub holding a local-header signature and an end-record signature, so that finding the archive again by a
// search for either would go wrong.
std::string StubBytes() {
    return "#!/bin/sh\necho self-extracting\nexit 0\n" + std::string("PK\x03\x04", 4) + RandomData(3000, 7) +
           std::string("PK\x05\x06", 4) + std::string(40, '\0');
}

// Archives written by Python: folders, data descriptors (a stream that cannot seek), and 70,000 entries
// (Zip64 end records for the count).
void MakeArchive(const std::string& kind, const std::string& path) {
    RunPython(
        "import sys, zipfile\n"
        "kind, path = sys.argv[1], sys.argv[2]\n"
        "class Stream:\n"
        "    def __init__(s, f): s.f = f\n"
        "    def write(s, b): return s.f.write(b)\n"
        "    def flush(s): pass\n"
        "f = open(path, 'wb')\n"
        "with zipfile.ZipFile(Stream(f) if kind == 'descriptors' else f, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    if kind == 'many':\n"
        "        for i in range(70000): z.writestr('d%d/f%05d' % (i % 7, i), str(i), zipfile.ZIP_STORED)\n"
        "    else:\n"
        "        z.writestr('pics/', ''); z.writestr('pics/2024/', '')\n"
        "        z.writestr('pics/a.jpg', bytes(range(256)) * 400)\n"
        "        z.writestr('pics/2024/b.txt', 'b' * 5000, zipfile.ZIP_STORED)\n"
        "        z.writestr('top.txt', 'top')\n"
        "f.close()\n",
        {kind, path});
}

// How the entries of the self-extracting file stand against the archive's: "n entries" when every one has
// the same name and CRC and starts shift bytes further on; else the first that does not.
std::string CompareEntries(const std::string& archive, const std::string& sfx, std::int64_t shift) {
    return RunPython(
        "import sys, zipfile\n"
        "a, b = zipfile.ZipFile(sys.argv[1]).infolist(), zipfile.ZipFile(sys.argv[2]).infolist()\n"
        "shift = int(sys.argv[3])\n"
        "bad = [(x.filename, x.header_offset, y.filename, y.header_offset) for x, y in zip(a, b)\n"
        "       if (x.filename, x.CRC, x.header_offset + shift) != (y.filename, y.CRC, y.header_offset)]\n"
        "print(bad[0] if bad else '%d entries' % len(a) if len(a) == len(b) else 'counts differ')\n",
        {archive, sfx, std::to_string(shift)});
}

struct TSFXTest : ::testing::Test {
    TTempDir Dir;
    std::string Stub = Dir / "stub.bin";
    void SetUp() override { WriteFile(Stub, StubBytes()); }
    // No temporary file of ours may stay in the folder.
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(Dir.Path()))
            EXPECT_NE(e.path().filename().string().rfind("FC", 0), 0u) << e.path();
    }
};

}  // namespace

TEST_F(TSFXTest, StubBeforeArchivesOfOtherToolsEveryReaderReadsBack) {
    const std::int64_t stubSize = static_cast<std::int64_t>(StubBytes().size());
    for (const std::string kind : {"folders", "descriptors", "many"}) {
        const std::string zip = Dir / (kind + ".zip");
        MakeArchive(kind, zip);
        const std::string before = ReadFile(zip);
        // The large one once (closed): its point is the count.
        for (bool open : kind == "many" ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            SCOPED_TRACE(kind + (open ? " open" : " closed"));
            const std::string sfx = Dir / (kind + ".sfx");
            {
                TZipArchiver z;
                z.SetFileName(zip);
                z.SetSFXStub(Stub);
                if (open) z.OpenArchive(fmOpenRead);
                z.MakeSFX(sfx);
            }
            EXPECT_EQ(ReadFile(zip), before) << "the archive itself is not changed";
            EXPECT_EQ(ReadFile(sfx).substr(0, static_cast<std::size_t>(stubSize)), StubBytes());
            EXPECT_EQ(OracleFailures(sfx), "");  // unzip -t among them

            // Every offset counts the stub: Python finds each entry the stub's length further on.
            const std::size_t n = kind == "many" ? 70000u : 5u;
            EXPECT_EQ(CompareEntries(zip, sfx, stubSize), std::to_string(n) + " entries\n");

            // Our engine reads it back: the stub is found, every entry passes its test.
            TZipArchiver r;
            r.SetFileName(sfx);
            r.OpenArchive(fmOpenRead);
            EXPECT_EQ(DirManagerOf(r)->StubSize, stubSize);
            EXPECT_EQ(DirManagerOf(r)->CDir.Count(), static_cast<std::int32_t>(n));
            std::vector<std::string> failed;
            RecordFailures(r, failed);
            r.TestFiles("*.*", TZFSearchAttr::EveryItem);
            EXPECT_TRUE(failed.empty()) << failed.front();
            fs::remove(sfx);
        }
    }
}

TEST_F(TSFXTest, RefusedBeforeAnythingIsMade) {
    const std::string zip = Dir / "a.zip";
    MakeArchive("folders", zip);
    const std::string before = ReadFile(zip);
    const std::string withStub = Dir / "b.sfx";
    WriteFile(withStub, StubBytes() + before);  // offsets not adjusted: the loader finds the stub all the same
    const std::string out = Dir / "out.sfx";
    // The last volume of an Info-ZIP split set, named as the archive: refused whether or not the component
    // knows it is one.
    WriteFile(Dir / "big.bin", RandomData(200000, 3));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path().string()) + " && zip -q -0 -s 64k split.zip big.bin"), 0);
    const std::string split = Dir / "split.zip";
    struct TCase {
        std::string Archive, Stub, Output;
        bool Spanned;
        int Native;
    } cases[] = {
        {split, Stub, out, false, 49},
        {zip, "", out, false, 17},
        {zip, Dir / "missing.bin", out, false, 18},
        {zip, Stub, out, true, 49},
        {withStub, Stub, out, false, 50},
        {zip, Stub, zip, false, 56},   // the archive itself
        {zip, Stub, Stub, false, 56},  // the stub itself
        {zip, Stub, "", false, 56},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Native);
        TZipArchiver z;
        z.SetFileName(c.Archive);
        z.SetSFXStub(c.Stub);
        if (c.Spanned) z.SetSpanningMode(TZFSpanningMode::smSplitting);
        EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(c.Output); }), c.Native);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(ReadFile(zip), before);
        EXPECT_EQ(ReadFile(Stub), StubBytes());
    }
}

// An empty archive behind a stub: its end record reads as an empty archive to every reader, as one that
// `cat` put behind a stub does.
TEST_F(TSFXTest, EmptyArchiveReadsAsEmpty) {
    const std::string empty = Dir / "empty.zip", made = Dir / "made.zip";
    RunPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()\n", {empty});
    {
        TZipArchiver w;
        w.SetFileName(made);
        w.OpenArchive(fmCreate);
    }
    for (const std::string& zip : {empty, made}) {
        SCOPED_TRACE(zip);
        const std::string sfx = Dir / "e.sfx";
        fs::remove(sfx);
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetSFXStub(Stub);
        z.MakeSFX(sfx);
        std::string out;
        RunCommand("unzip -t " + ShellQuote(sfx) + " 2>&1", &out);
        EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        EXPECT_EQ(RunCommand("7zz t " + ShellQuote(sfx) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " -m zipfile -t " + ShellQuote(sfx) + " 2>&1", &out), 0) << out;
        TZipArchiver r;
        r.SetFileName(sfx);
        r.OpenArchive(fmOpenRead);
        EXPECT_EQ(r.FileCount(), 0);
    }
}

TEST_F(TSFXTest, CancelLeavesNoOutputAndAnOldOneAsItWas) {
    const std::string zip = Dir / "big.zip";
    RunPython("import sys, zipfile, os\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('r.bin', os.urandom(3 << 20))\n",
              {zip});
    const std::string out = Dir / "out.sfx";
    WriteFile(out, "an older file");
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetSFXStub(Stub);
    std::vector<TZFProgressPhase> phases;
    z.OnFileProgress = [&](TZFBaseArchiver*, const std::string& name, double, TZFProcessOperation op,
                           TZFProgressPhase phase, bool& cancel) {
        EXPECT_EQ(op, TZFProcessOperation::poMakeSFX);
        EXPECT_EQ(name, zip);
        phases.push_back(phase);
        cancel = phases.size() == 3;  // after the first 1 MiB block
    };
    z.MakeSFX(out);
    EXPECT_EQ(phases.size(), 3u);
    EXPECT_EQ(ReadFile(out), "an older file");

    // Without the cancel the same call replaces it.
    phases.clear();
    z.OnFileProgress = nullptr;
    z.MakeSFX(out);
    EXPECT_EQ(OracleFailures(out), "");
}

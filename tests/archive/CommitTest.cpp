// Committing updates: where the rewriting starts, what is copied and how, archives other tools wrote, and
// that a failure, a cancel or a crash never loses what the archive held.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "fuzz/CommitRoundTrip.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Entry names and contents as Python reads them, one line each ("name=data" for text entries).
std::string PythonListing(const std::string& path) {
    return RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist(): print('%s=%s' % (i.filename, z.read(i).decode('latin-1')[:40]))\n",
        {path});
}

// An archive of n text entries written by Python ("f000.txt" ... holding their own names ten times).
void MakePythonArchive(const std::string& path, int n) {
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(int(sys.argv[2])):\n"
        "        z.writestr('f%03d.txt' % i, ('f%03d.txt ' % i) * 10)\n",
        {path, std::to_string(n)});
}

// Where the central directory begins, from the end record.
std::int64_t DirectoryOffset(const std::string& path) {
    return std::stoll(RunPython("import sys, struct\n"
                                "f = open(sys.argv[1], 'rb').read()\n"
                                "print(struct.unpack_from('<I', f, f.rfind(b'PK\\x05\\x06') + 16)[0])\n",
                                {path}));
}

std::int64_t HeaderOffset(const std::string& path, const std::string& name) {
    return std::stoll(RunPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).header_offset)\n",
                                {path, name}));
}

// A per-test folder for the engine's temporary files, which must end empty.
struct TCommitTest : ::testing::Test {
    TTempDir Dir;
    std::string Temp = Dir / "tmp";
    void SetUp() override { fs::create_directories(Temp); }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(Temp)) << "temporary files left behind"; }
    void Open(TZipArchiver& z, const std::string& path) {
        z.SetFileName(path);
        z.SetTempDir(Temp);
        z.OpenArchive();
    }
};

// A memory stream whose k-th write moves nothing, once: a full disk at one moment of a commit.
class TFailingStream : public TMemoryStream {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (++FWrites == FFailAt) return 0;
        return TMemoryStream::Write(buffer, count);
    }
    // The k-th write from now fails.
    void FailWrite(int k) {
        FWrites = 0;
        FFailAt = k;
    }

private:
    int FWrites = 0;
    int FFailAt = -1;
};

std::string Bytes(TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

}  // namespace

TEST_F(TCommitTest, RenameFolderTakesItsWholeSubtree) {
    for (bool recurse : {true, false}) {
        const std::string path = Dir / "pics.zip";
        RunPython(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('pics/', ''); z.writestr('pics/pics/x.jpg', 'x'); z.writestr('pics/epics.jpg', 'e')\n"
            "    z.writestr('other/pics/y.jpg', 'y')\n",
            {path});
        TZipArchiver z;
        Open(z, path);
        z.Options().Recurse = recurse;
        z.RenameFile("pics/", "photos/");
        // A name taken already is refused, and nothing changes.
        const TRaised refused = Raised([&] { z.RenameFile("photos/epics.jpg", "photos/pics/x.jpg"); });
        EXPECT_EQ(refused.Native, 69);
        EXPECT_NE(refused.Detail, "");
        z.CloseArchive();
        EXPECT_EQ(PythonListing(path),
                  "photos/=\nphotos/pics/x.jpg=x\nphotos/epics.jpg=e\nother/pics/y.jpg=y\n") << recurse;
        EXPECT_EQ(OracleFailures(path), "");
    }
}

// Only the part of the archive from the first changed item on is rewritten.
TEST_F(TCommitTest, LayoutOfEachKindOfChange) {
    const std::string original = Dir / "orig.zip";
    MakePythonArchive(original, 100);
    const std::string bytes = ReadFile(original);
    const std::int64_t dir = DirectoryOffset(original);
    const std::string path = Dir / "work.zip";

    // Adding: everything before the old directory stays, and the old tail needs no temporary file (the
    // temporary folder does not even exist).
    WriteFile(path, bytes);
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.SetTempDir(Dir / "missing");
        z.OpenArchive();
        z.AddFromString("new.txt", "new");
    }
    EXPECT_EQ(ReadFile(path).substr(0, static_cast<std::size_t>(dir)), bytes.substr(0, static_cast<std::size_t>(dir)));
    EXPECT_EQ(HeaderOffset(path, "new.txt"), dir);
    EXPECT_EQ(OracleFailures(path), "");

    // Deleting the first item: the other 99 move to the front.
    WriteFile(path, bytes);
    {
        TZipArchiver z;
        Open(z, path);
        z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(HeaderOffset(path, "f001.txt"), 0);
    EXPECT_EQ(OracleFailures(path), "");
    std::string listing = PythonListing(path);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 99);

    // Deleting the last: the file is cut at its header and the directory written there.
    WriteFile(path, bytes);
    const std::int64_t last = HeaderOffset(original, "f099.txt");
    {
        TZipArchiver z;
        Open(z, path);
        z.DeleteFiles("f099.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(ReadFile(path).substr(0, static_cast<std::size_t>(last)), bytes.substr(0, static_cast<std::size_t>(last)));
    EXPECT_EQ(DirectoryOffset(path), last);
    EXPECT_EQ(OracleFailures(path), "");

    // Renaming item 50: items before it stay, it gets a new header in front of its data.
    WriteFile(path, bytes);
    const std::int64_t fifty = HeaderOffset(original, "f050.txt");
    {
        TZipArchiver z;
        Open(z, path);
        z.RenameFile("f050.txt", "renamed/fifty.txt");
    }
    EXPECT_EQ(ReadFile(path).substr(0, static_cast<std::size_t>(fifty)), bytes.substr(0, static_cast<std::size_t>(fifty)));
    EXPECT_EQ(OracleFailures(path), "");
    listing = PythonListing(path);
    EXPECT_NE(listing.find("renamed/fifty.txt=f050.txt f050.txt"), std::string::npos) << listing;

    // Attributes and comments reach the directory only: every local record stays as it was.
    WriteFile(path, bytes);
    {
        TZipArchiver z;
        Open(z, path);
        z.BeginUpdate();
        z.ChangeFilesAttr("f010.txt", 0x21);
        z.ChangeFilesComment("f020.txt", "twenty");
        z.EndUpdate();
    }
    EXPECT_EQ(ReadFile(path).substr(0, static_cast<std::size_t>(dir)), bytes.substr(0, static_cast<std::size_t>(dir)));
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print(z.getinfo('f010.txt').external_attr, z.getinfo('f020.txt').comment)\n",
                        {path}),
              "33 b'twenty'\n");
}

// Archives other tools wrote: data descriptors, UTF-8 names, duplicate names, a directory out of file order
// and a directory rebuilt from the local headers all keep every entry's own data.
TEST_F(TCommitTest, ArchivesOfOtherTools) {
    const std::string streamed = Dir / "streamed.zip";
    RunPython(
        "import sys, zipfile, io\n"
        "class Unseekable(io.RawIOBase):\n"
        "    def __init__(s, f): s.f = f\n"
        "    def writable(s): return True\n"
        "    def write(s, b): return s.f.write(b)\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        for n in ['one', 'two', 'three']:\n"
        "            with z.open(n + '.txt', 'w') as e: e.write(((n + ' ') * 500).encode())\n",
        {streamed});
    {
        TZipArchiver z;
        Open(z, streamed);
        z.DeleteFiles("one.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(OracleFailures(streamed), "");
    EXPECT_EQ(PythonListing(streamed), "two.txt=two two two two two two two two two two \nthree.txt=three three three three three three thre\n");

    const std::string utf8 = Dir / "utf8.zip";
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('\\u65e5\\u672c.txt', 'nihon'); z.writestr('caf\\u00e9.jpg', 'cafe')\n",
              {utf8});
    {
        TZipArchiver z;
        Open(z, utf8);
        z.AddFromString("plain.txt", "plain");
        z.DeleteFiles("plain.txt", TZFSearchAttr::EveryItem);  // a second commit over what the first wrote
        z.AddFromString("again.txt", "again");
    }
    EXPECT_EQ(PythonListing(utf8), "\xe6\x97\xa5\xe6\x9c\xac.txt=nihon\ncaf\xc3\xa9.jpg=cafe\nagain.txt=again\n");

    const std::string dups = Dir / "dups.zip";
    RunPython("import sys, zipfile, warnings\n"
              "warnings.simplefilter('ignore')\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('same.txt', 'first'); z.writestr('gone.txt', 'gone'); z.writestr('same.txt', 'second')\n",
              {dups});
    {
        TZipArchiver z;
        Open(z, dups);
        z.DeleteFiles("gone.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(PythonListing(dups), "same.txt=first\nsame.txt=second\n");

    // The directory lists the records in another order than the file holds them.
    const std::string order = Dir / "order.zip";
    MakePythonArchive(order, 4);
    RunPython("import sys, struct\n"
              "f = bytearray(open(sys.argv[1], 'rb').read())\n"
              "e = f.rfind(b'PK\\x05\\x06'); size, start = struct.unpack_from('<II', f, e + 12)\n"
              "recs, p = [], start\n"
              "while p < start + size:\n"
              "    n, x, c = struct.unpack_from('<HHH', f, p + 28); recs.append(bytes(f[p:p + 46 + n + x + c])); p += 46 + n + x + c\n"
              "recs = recs[2:] + recs[:2]\n"
              "open(sys.argv[1], 'wb').write(bytes(f[:start]) + b''.join(recs) + bytes(f[start + size:]))\n",
              {order});
    {
        TZipArchiver z;
        Open(z, order);
        // The last in the directory, the second in the file: the two records after it in the file belong to
        // items kept before it in the directory, and must not be cut off.
        z.DeleteFiles("f001.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(OracleFailures(order), "");
    EXPECT_EQ(PythonListing(order),
              "f002.txt=f002.txt f002.txt f002.txt f002.txt f002\nf003.txt=f003.txt f003.txt f003.txt f003.txt f003\n"
              "f000.txt=f000.txt f000.txt f000.txt f000.txt f000\n");

    const std::string cut = Dir / "cut.zip";
    MakePythonArchive(cut, 5);
    RunPython("import sys\nf = open(sys.argv[1], 'rb').read()\nopen(sys.argv[1], 'wb').write(f[:f.find(b'PK\\x01\\x02')])\n", {cut});
    {
        TZipArchiver z;
        Open(z, cut);
        z.AddFromString("new.txt", "new");
    }
    EXPECT_EQ(OracleFailures(cut), "");
    const std::string listing = PythonListing(cut);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6) << listing;
}

// A full disk in the middle of an item's data, without a disk-full handler (error 65), under each answer.
TEST_F(TCommitTest, FullDiskInTheMiddleUnderEachAnswer) {
    const std::string a = RandomData(300000, 1), b = RandomData(200000, 2);
    for (TZFAction answer : {TZFAction::fxaAbort, TZFAction::fxaIgnore, TZFAction::fxaRetry}) {
        SCOPED_TRACE(static_cast<int>(answer));
        TFailingStream stream;
        {
            TZipArchiver z;
            z.OpenArchive(stream, true);
            z.AddFromString("old.txt", "old");
        }
        const std::string before = Bytes(stream);
        TZipArchiver z;
        z.SetTempDir(Temp);
        z.OpenArchive(stream, false);
        std::vector<std::string> failed;
        RecordFailures(z, failed, answer);
        z.BeginUpdate();
        z.AddFromBuffer("a.bin", a.data(), static_cast<std::int64_t>(a.size()));
        z.AddFromBuffer("b.bin", b.data(), static_cast<std::int64_t>(b.size()));
        // The writes of the commit: a's header, data and final header, then b's header and data.
        stream.FailWrite(5);
        const TRaised raised = Raised([&] { z.EndUpdate(); });
        z.CloseArchive();
        EXPECT_EQ(failed, std::vector<std::string>{"b.bin 65"});
        const std::string path = Dir / "result.zip";
        WriteFile(path, Bytes(stream));
        if (answer == TZFAction::fxaAbort) {
            EXPECT_EQ(raised.Native, 65);  // raised once the archive is back as it was
            EXPECT_TRUE(Bytes(stream) == before);
            continue;
        }
        EXPECT_EQ(raised.Native, 0);
        EXPECT_EQ(OracleFailures(path), "");
        std::string details;
        RunCommand("zipdetails " + ShellQuote(path) + " 2>&1", &details);
        EXPECT_EQ(details.find("UNEXPECTED"), std::string::npos) << details;
        const std::string listing = PythonListing(path);
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), answer == TZFAction::fxaIgnore ? 2 : 3) << listing;
    }
}

// Failures offered to the handler: a source that cannot be opened, under each answer.
TEST_F(TCommitTest, FailedItemUnderEachAnswer) {
    for (TZFAction answer : {TZFAction::fxaAbort, TZFAction::fxaIgnore, TZFAction::fxaRetry}) {
        SCOPED_TRACE(static_cast<int>(answer));
        const std::string path = Dir / "items.zip";
        fs::remove(path);
        WriteFile(Dir / "src/a.txt", "a");
        WriteFile(Dir / "src/b.txt", "b");
        {
            TZipArchiver z;
            Open(z, path);
            z.AddFromString("old.txt", "old");
        }
        const std::string before = ReadFile(path);
        TZipArchiver z;
        Open(z, path);
        z.SetBaseDir(Dir / "src");
        int calls = 0;
        z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t native,
                                     std::int32_t, const std::string&, TZFAction& action) {
            EXPECT_EQ(native, 33);
            WriteFile(Dir / "src/a.txt", "a again");  // there for a retry
            action = calls++ == 0 ? answer : TZFAction::fxaAbort;
        };
        z.BeginUpdate();
        z.AddFiles("*.txt", TZFSearchAttr::EveryItem & ~faDirectory);
        fs::remove(Dir / "src/a.txt");
        const TRaised raised = Raised([&] { z.EndUpdate(); });
        z.CloseArchive();
        EXPECT_EQ(calls, 1);
        if (answer == TZFAction::fxaAbort) {
            EXPECT_EQ(raised.Native, 33);  // raised once the archive is back as it was
            EXPECT_TRUE(ReadFile(path) == before);
        } else {
            EXPECT_EQ(raised.Native, 0);
            EXPECT_EQ(OracleFailures(path), "");
            EXPECT_EQ(PythonListing(path),
                      answer == TZFAction::fxaIgnore ? "old.txt=old\nb.txt=b\n" : "old.txt=old\na.txt=a again\nb.txt=b\n");
        }
    }
}

// A cancel from any progress event, at any point of a commit that moves data, puts the archive back byte for
// byte; the same component commits cleanly afterwards.
TEST_F(TCommitTest, CancelAtEveryPhase) {
    const std::string original = Dir / "orig.zip";
    MakePythonArchive(original, 10);
    const std::string bytes = ReadFile(original);
    const std::string big = RandomData(3 << 20, 5);
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        const std::string path = Dir / "cancel.zip";
        WriteFile(path, bytes);
        TZipArchiver z;
        Open(z, path);
        int events = 0;
        bool cancelled = false;
        auto maybeCancel = [&](bool& cancel) {
            if (++events == at) cancel = cancelled = true;
        };
        // The last report comes after the new directory stands; there is nothing left to cancel then.
        z.OnOverallProgress = [&](TZFBaseArchiver*, double, TZFProcessOperation, TZFProgressPhase phase, bool& cancel) {
            if (phase != TZFProgressPhase::ppEnd) maybeCancel(cancel);
        };
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation, TZFProgressPhase,
                               bool& cancel) { maybeCancel(cancel); };
        z.BeginUpdate();
        z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem);
        z.AddFromBuffer("big.bin", big.data(), static_cast<std::int64_t>(big.size()));
        z.EndUpdate();
        if (!cancelled) break;  // every event has had its turn
        EXPECT_TRUE(ReadFile(path) == bytes);
        EXPECT_EQ(z.FileCount(), 10);
        z.OnOverallProgress = nullptr;
        z.OnFileProgress = nullptr;
        z.AddFromString("after.txt", "after");
        z.CloseArchive();
        EXPECT_EQ(OracleFailures(path), "");
    }
}

// The kernel's own "file too large" in the middle of a commit (a child process with a file size limit).
TEST_F(TCommitTest, FileSizeLimitOfTheKernel) {
    const std::string path = Dir / "limit.zip";
    MakePythonArchive(path, 20);
    const std::string before = ReadFile(path);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {static_cast<rlim_t>(before.size() + 50000), static_cast<rlim_t>(before.size() + 50000)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TZipArchiver z;
        Open(z, path);
        z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                    std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
        z.OnDiskFull = [](TZFBaseArchiver*, std::int32_t, const std::string&, bool& cancel) { cancel = true; };
        const std::string big = RandomData(200000, 8);
        int code = 0;
        try {
            z.BeginUpdate();
            z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem);
            z.AddFromBuffer("big.bin", big.data(), static_cast<std::int64_t>(big.size()));
            z.EndUpdate();
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(ReadFile(path) == before);
}

// A directory of several megabytes is written a block at a time: every entry left stands whole, in order.
TEST_F(TCommitTest, LargeDirectoryIsWrittenWholeInBlocks) {
    const std::string path = Dir / "many.zip";
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(30000):\n"
              "        z.writestr('%s/%05d.txt' % ('long folder name ' * 5, i), '')\n",
              {path});
    {
        TZipArchiver z;
        Open(z, path);
        z.DeleteFiles("*7.txt", TZFSearchAttr::EveryItem);
    }
    EXPECT_EQ(OracleFailures(path), "");
    const std::string listing = RunPython("import sys, zipfile\n"
                                          "names = zipfile.ZipFile(sys.argv[1]).namelist()\n"
                                          "print(len(names), names == sorted(names), sum(n.endswith('7.txt') for n in names))\n",
                                          {path});
    EXPECT_EQ(listing, "27000 True 0\n");
}

// An entry whose local header carries a Zip64 block while its central entry holds 32-bit sizes (as Python's
// force_zip64 writes them) keeps a whole Zip64 header when renamed.
TEST_F(TCommitTest, RenameKeepsAZip64LocalHeaderWhole) {
    const std::string path = Dir / "z64.zip";
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for n in ('a.txt', 'b.txt', 'c.txt'):\n"
        "        with z.open(n, 'w', force_zip64=True) as f: f.write((n * 500).encode())\n",
        {path});
    TZipArchiver z;
    Open(z, path);
    z.RenameFile("b.txt", "renamed-b.txt");
    z.RenameFile("a.txt", "x.txt");
    z.CloseArchive();
    EXPECT_EQ(OracleFailures(path), "");
    std::string out;
    RunCommand("7zz t " + ShellQuote(path) + " 2>&1", &out);
    EXPECT_EQ(out.find("Headers Error"), std::string::npos) << out;
    auto start = [](const std::string& name) {
        std::string text;
        while (text.size() < 40) text += name;
        return text.substr(0, 40);
    };
    EXPECT_EQ(PythonListing(path),
              "x.txt=" + start("a.txt") + "\nrenamed-b.txt=" + start("b.txt") + "\nc.txt=" + start("c.txt") + "\n");
}

// Entries that share their data (the shape of a zip bomb) are never copied apart into readable entries, and
// the entry that lies last is never copied with bytes of the directory after it, which it is not read with:
// the update is refused before anything is written, naming the entry, and the archive stays byte for byte.
TEST_F(TCommitTest, UpdateOverEntriesThatShareDataIsRefused) {
    struct TCase {
        const char* Name;
        const char* Build;  // Python that turns sys.argv[1] (a.txt, c.txt) into the damaged archive
        int Native;
        const char* Culprit;  // the entry whose data reach too far
        const char* Deleted;  // an entry whose deletion moves the culprit
    };
    const TCase cases[] = {
        {"second entry on the first one's header",
         "import sys, struct\n"
         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
         "e = d.rfind(b'PK\\x05\\x06'); n, size, start = struct.unpack_from('<HII', d, e + 10)\n"
         "first = d[start:start + 46 + struct.unpack_from('<H', d, start + 28)[0]]\n"
         "first[46:51] = b'b.txt'\n"
         "end = bytearray(d[e:]); struct.pack_into('<HHI', end, 8, n + 1, n + 1, size + len(first))\n"
         "open(sys.argv[1], 'wb').write(d[:e] + first + end)\n",
         70, "a.txt", "c.txt"},
        {"data reaching into the next record",
         "import sys, struct\n"
         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
         "e = d.rfind(b'PK\\x05\\x06'); start = struct.unpack_from('<I', d, e + 16)[0]\n"
         "c = struct.unpack_from('<I', d, start + 20)[0]\n"
         "struct.pack_into('<I', d, start + 20, c + 40)\n"
         "open(sys.argv[1], 'wb').write(d)\n",
         70, "a.txt", "c.txt"},
        {"data reaching into the next record, of an entry that names volume 3 of a one-file archive",
         "import sys, struct\n"
         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
         "e = d.rfind(b'PK\\x05\\x06'); start = struct.unpack_from('<I', d, e + 16)[0]\n"
         "c = struct.unpack_from('<I', d, start + 20)[0]\n"
         "struct.pack_into('<I', d, start + 20, c + 40); struct.pack_into('<H', d, start + 34, 3)\n"
         "open(sys.argv[1], 'wb').write(d)\n",
         70, "a.txt", "c.txt"},
        {"last entry's data reaching into the directory",
         "import sys, struct\n"
         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
         "e = d.rfind(b'PK\\x05\\x06'); start = struct.unpack_from('<I', d, e + 16)[0]\n"
         "second = start + 46 + struct.unpack_from('<H', d, start + 28)[0]\n"
         "struct.pack_into('<I', d, second + 20, 109)\n"
         "open(sys.argv[1], 'wb').write(d)\n",
         87, "c.txt", "a.txt"},
        {"last entry's Zip64 size past any file, in an end record of volume 8",
         "import sys, struct\n"
         "d = bytearray(open(sys.argv[1], 'rb').read())\n"
         "e = d.rfind(b'PK\\x05\\x06'); size, start = struct.unpack_from('<II', d, e + 12)\n"
         "second = start + 46 + struct.unpack_from('<H', d, start + 28)[0]\n"
         "entry = bytearray(d[second:e]); struct.pack_into('<IH', entry, 20, 0xFFFFFFFF, 0)\n"
         "struct.pack_into('<H', entry, 30, 12)\n"
         "entry[46 + 5:46 + 5] = struct.pack('<HHQ', 1, 8, 2**63 - 16)\n"
         "end = bytearray(d[e:]); struct.pack_into('<HI', end, 4, 8, 0); struct.pack_into('<I', end, 12, size + 12)\n"
         "open(sys.argv[1], 'wb').write(d[:second] + entry + end)\n",
         87, "c.txt", "a.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir / "shared.zip";
        RunPython(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
            "    z.writestr('a.txt', 'a' * 100); z.writestr('c.txt', 'c' * 100)\n",
            {path});
        RunPython(c.Build, {path});
        const std::string before = ReadFile(path);
        // From a stream, as no volume of a set is looked for there.
        TMemoryStream stream;
        stream.WriteBuffer(before.data(), static_cast<std::int64_t>(before.size()));
        TZipArchiver z;
        z.SetTempDir(Temp);
        z.OpenArchive(stream, false);
        const std::int32_t count = z.FileCount();
        for (int op = 0; op < 2; ++op) {
            const TRaised raised = Raised([&] {
                if (op == 0) z.DeleteFiles(c.Deleted, TZFSearchAttr::EveryItem);
                else z.AddFromString("new.txt", "new");
            });
            EXPECT_EQ(raised.Native, c.Native);
            EXPECT_NE(raised.Detail.find("\"" + std::string(c.Culprit) + "\""), std::string::npos) << raised.Detail;
            EXPECT_NE(raised.Detail.find("Repair"), std::string::npos) << raised.Detail;
            EXPECT_EQ(z.FileCount(), count);
        }
        z.CloseArchive();
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())) ==
                    before);
    }
}

// Records are copied as they stand, local headers included. When the one that comes to stand first has a
// header that does not fit its entry, and a header further on does, the next open would take the archive for
// one with a stub in front and read every entry from elsewhere: that commit is undone.
TEST_F(TCommitTest, CommitThatWouldReadBackElsewhereIsUndone) {
    const std::string path = Dir / "decoy.zip";
    RunPython(
        "import io, struct, sys, zipfile\n"
        "def archive(entries):\n"
        "    b = io.BytesIO()\n"
        "    with zipfile.ZipFile(b, 'w') as z:\n"
        "        for name, data in entries: z.writestr(zipfile.ZipInfo(name, (2021, 5, 5, 5, 5, 4)), data)\n"
        "    return bytearray(b.getvalue())\n"
        "decoy = bytes(archive([('dir/', b'')])[:34])  # a local header that fits dir/\n"
        "d = archive([('a.txt', b'alpha'), ('dir/', b''), ('b.bin', b'data ' + decoy)])\n"
        "struct.pack_into('<I', d, d.find(b'PK\\x03\\x04', 4) + 18, 122)  # dir/'s own header no longer fits\n"
        "stub = b'stub' * 4\n"
        "e = d.rfind(b'PK\\x05\\x06'); n, size, start = struct.unpack_from('<HII', d, e + 10)\n"
        "p = start\n"
        "for i in range(n):\n"
        "    struct.pack_into('<I', d, p + 42, struct.unpack_from('<I', d, p + 42)[0] + len(stub))\n"
        "    p += 46 + sum(struct.unpack_from('<HHH', d, p + 28))\n"
        "struct.pack_into('<I', d, e + 16, start + len(stub))\n"
        "open(sys.argv[1], 'wb').write(stub + d)\n",
        {path});
    const std::string before = ReadFile(path);
    TZipArchiver z;
    Open(z, path);
    ASSERT_EQ(z.FileCount(), 3);
    const TRaised raised = Raised([&] { z.DeleteFiles("a.txt", TZFSearchAttr::EveryItem); });
    EXPECT_EQ(raised.Native, 79);
    EXPECT_NE(raised.Detail.find("\"dir/\""), std::string::npos) << raised.Detail;
    EXPECT_EQ(z.FileCount(), 3);
    z.CloseArchive();
    EXPECT_TRUE(ReadFile(path) == before);
}

// On this system Cover.png and COVER.PNG are two files: adding or moving one replaces only the entry stored
// under exactly its name.
TEST_F(TCommitTest, NamesThatDifferInCaseAreTwoEntries) {
    const std::string path = Dir / "case.zip";
    const std::string sources = Dir / "src";
    WriteFile(fs::path(sources) / "cover.PNG", "moved");
    TZipArchiver z;
    z.SetFileName(path);
    z.SetTempDir(Temp);
    z.OpenArchive(fmCreate);
    z.Options().OverwriteMode = TZFOverwriteMode::omAlways;
    z.AddFromString("COVER.PNG", "upper");
    z.AddFromString("Cover.png", "mixed");
    z.AddFromString("COVER.PNG", "upper again");
    z.SetBaseDir(sources);
    z.MoveFiles("*.*", TZFSearchAttr::EveryItem, "");
    z.CloseArchive();
    EXPECT_EQ(PythonListing(path), "COVER.PNG=upper again\nCover.png=mixed\ncover.PNG=moved\n");
    EXPECT_FALSE(fs::exists(fs::path(sources) / "cover.PNG"));
}

// An update reads only files beneath its base folder, reached without links, whatever the entry names say.
TEST_F(TCommitTest, UpdateReadsOnlyFilesBeneathTheBaseFolder) {
    const std::string path = Dir / "upd.zip";
    const std::string base = Dir / "base";
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for n in ('../secret/key.txt', 'link/key.txt', '/secret/key.txt', 'a.txt'):\n"
        "        z.writestr(zipfile.ZipInfo(n, (1990, 1, 1, 0, 0, 0)), 'old')\n",
        {path});
    WriteFile(Dir / "secret/key.txt", "SECRET");
    WriteFile(fs::path(base) / "a.txt", "new");
    fs::create_directory_symlink(Dir / "secret", fs::path(base) / "link");
    TZipArchiver z;
    Open(z, path);
    z.SetBaseDir(base);
    z.Options().OverwriteMode = TZFOverwriteMode::omAlways;
    z.UpdateFiles("*.*", TZFSearchAttr::EveryItem, "");
    z.CloseArchive();
    EXPECT_EQ(PythonListing(path), "../secret/key.txt=old\nlink/key.txt=old\n/secret/key.txt=old\na.txt=new\n");
}

// The seeds of the commit fuzz target, replayed: where Python reads an archive before the commit, it reads
// the result too.
TEST_F(TCommitTest, FuzzSeedsCommitIntoArchivesPythonStillReads) {
    const fs::path seeds = fs::path(PANDREL_TEST_SCRIPTS) / ".." / ".." / "fuzz" / "corpus" / "dir";
    int committed = 0;
    for (const auto& entry : fs::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string data = ReadFile(entry.path());
        const std::string in = Dir / "in.zip", out = Dir / "out.zip";
        WriteFile(in, data);
        std::string result;
        const auto outcome = fuzz::CommitRoundTrip(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), result);
        if (outcome != fuzz::TRoundTrip::Committed) continue;
        ++committed;
        WriteFile(out, result);
        std::string ignored;
        const bool pythonReadsInput =
            RunCommand(std::string(PANDREL_PYTHON) + " -m zipfile -t " + ShellQuote(in) + " >/dev/null 2>&1", &ignored) == 0;
        if (pythonReadsInput) {
            EXPECT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " -m zipfile -t " + ShellQuote(out) + " 2>&1", &ignored), 0)
                << ignored;
        }
    }
    EXPECT_GT(committed, 3);
}

// The read-back after a commit finds what the next open and other readers would read otherwise than the
// directory in memory says: a locator in front of the end record, an end signature nearer the end of the file
// (unless it stands in the archive comment the file held before), an end record changed under it, an entry
// whose declared data reach into the directory.
TEST_F(TCommitTest, ReadBackFindsWhatReadersWouldTakeOtherwise) {
    const std::string path = Dir / "pair.zip";
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('a.txt', 'first')\n"
              "    z.writestr('b.txt', 'second')\n"
              "    z.getinfo('a.txt').comment = b'x' * 30\n"
              "    z.getinfo('b.txt').comment = b'y' * 30\n"
              "    z.comment = b'z' * 30\n",
              {path});
    const std::string original = ReadFile(path);
    const std::size_t end = original.size() - 22 - 30;  // the end record, before the archive comment
    struct Case {
        const char* label;
        std::size_t at;  // where the bytes go
        std::string bytes;
        const char* difference;
        bool commentKept = false;
        std::int64_t declared = -1;  // b.txt's compressed size in memory, when it changes
    };
    const std::string endSignature("PK\x05\x06", 4);
    const Case cases[] = {
        {"as written", 0, "", ""},
        {"a locator at the end of the last comment", end - 20, std::string("PK\x06\x07", 4) + std::string(16, '\0'),
         "the directory record of \"b.txt\" ends in the bytes of a Zip64 locator"},
        {"an end signature in the last 22 bytes of a new archive comment", original.size() - 10, endSignature,
         "an end record's signature stands where readers look"},
        {"an end signature in the last 22 bytes of the archive comment held before", original.size() - 10, endSignature, "",
         true},
        {"an end signature further in front in a new archive comment", original.size() - 28, endSignature,
         "an end record's signature stands where readers look"},
        {"an end signature further in front in the archive comment held before", original.size() - 28, endSignature, "",
         true},
        {"the end record counting one entry", end + 8, std::string("\x01\x00\x01\x00", 4),
         "the next open finds 1 entries where 2 were written"},
        {"the end record naming another start", end + 16, std::string("\x01", 1),
         "the next open looks for the directory elsewhere"},
        {"an entry's data declared over the directory", 0, "", "the data of \"b.txt\" would reach into the new directory",
         false, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream stream;
        stream.WriteBuffer(original.data(), static_cast<std::int64_t>(original.size()));
        TZipArchiver z;
        z.OpenArchive(stream, false);
        stream.SetPosition(static_cast<std::int64_t>(c.at));
        stream.WriteBuffer(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        TZFDirManager& dm = *DirManagerOf(z);
        // The comment in memory is the one written, as after a commit.
        dm.ArchiveComment = Bytes(stream).substr(original.size() - 30);
        if (c.declared >= 0) dm.CDir.GetItemPtr(1)->SetCompressedSize(c.declared, TZip64Form::zfIfNeeded);
        const std::string difference = dm.ReadBackDifference(c.commentKept);
        if (*c.difference == '\0')
            EXPECT_EQ(difference, "");
        else
            EXPECT_NE(difference.find(c.difference), std::string::npos) << difference;
    }
}

// Names and sizes no file holds raise nothing undefined: an empty name names no item, and the uncompressed
// sizes of three Zip64 entries just below 2^63 (which no file bounds) add up for the progress of one comment
// change over all three without overflow.
TEST_F(TCommitTest, HostileNamesAndSizesCommitSafely) {
    const std::string path = Dir / "near.zip";
    fs::copy_file(fs::path(PANDREL_TEST_SCRIPTS) / ".." / ".." / "fuzz" / "corpus" / "change" /
                      "zip64_uncompressed_near_limit.zip",
                  path);
    const std::string before = ReadFile(path);
    TZipArchiver z;
    Open(z, path);
    ASSERT_EQ(z.FileCount(), 3);
    EXPECT_EQ(NativeErrorOf([&] { z.RenameFile("", "x.txt"); }), 30);
    EXPECT_TRUE(ReadFile(path) == before);
    std::vector<double> percents;
    z.OnOverallProgress = [&](TZFBaseArchiver*, double p, TZFProcessOperation, TZFProgressPhase, bool&) {
        percents.push_back(p);
    };
    EXPECT_EQ(NativeErrorOf([&] { z.ChangeFilesComment("*", "note"); }), 0);
    z.CloseArchive();
    for (double p : percents) EXPECT_TRUE(p >= 0 && p <= 100) << p;
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size, i.comment)\n",
                        {path}),
              "a.txt 9223372036854775807 b'note'\n"
              "b/ 9223372036854775807 b'note'\n"
              "c.bin 9223372036854775807 b'note'\n");
}

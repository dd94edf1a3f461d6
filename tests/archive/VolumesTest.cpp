// Multi-volume archives: volume names, split sets written here (checked by 7-Zip and a layout checker) and
// Info-ZIP's split sets read here, spanning onto a simulated removable drive, and the limits of the writer.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "SimulatedDrive.h"
#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

using B = TZFPromptButton;

// Items of the given sizes: random bytes (they do not compress) or text (they do).
std::map<std::string, std::string> Items(const std::vector<std::size_t>& sizes, bool text = false) {
    std::map<std::string, std::string> items;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string data = RandomData(sizes[i], static_cast<unsigned>(i + 7));
        if (text)
            for (char& c : data) c = "abc de\n"[static_cast<unsigned char>(c) % 7];
        items["dir/item" + std::to_string(i) + ".bin"] = data;
    }
    return items;
}

// Adds the items in one transaction, as a new multi-volume archive is written.
void AddItems(TZipArchiver& z, const std::map<std::string, std::string>& items) {
    z.BeginUpdate();
    for (const auto& [name, data] : items) z.AddFromBuffer(name, data.data(), static_cast<std::int64_t>(data.size()));
    z.EndUpdate();
}

// Every item read back through the engine, by name.
std::map<std::string, std::string> ReadAll(TZipArchiver& z) {
    std::map<std::string, std::string> out;
    for (std::int32_t i = 0; i < DirManagerOf(z)->CDir.Count(); ++i) {
        TMemoryStream m;
        z.ExtractItemToStream(i, m, 0, 0);
        out[DirManagerOf(z)->CDir[i].Name] = std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
    }
    return out;
}

// The layout checker on the volume files in order: "ok ENTRIES VOLUMES" or its complaints.
std::string Layout(const std::vector<std::string>& volumes, std::int64_t maxSize = -1) {
    std::string cmd = std::string(PANDREL_PYTHON) + " " + ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/volume_check.py");
    if (maxSize > 0) cmd += " --max-size " + std::to_string(maxSize);
    for (const auto& v : volumes) cmd += " " + ShellQuote(v);
    std::string out;
    RunCommand(cmd + " 2>&1", &out);
    return out;
}

// What `7zz t` says of a set, given its last volume; empty when it reads every entry.
std::string SevenZipFailures(const std::string& last, const std::string& password = "") {
    std::string out;
    const int rc = RunCommand("7zz t -p" + ShellQuote(password) + " " + ShellQuote(last) + " 2>&1", &out);
    return rc == 0 && out.find("Everything is Ok") != std::string::npos ? std::string() : out;
}

// The split volumes of fileName as a component with these settings names them, in order, the last included.
std::vector<std::string> SplitVolumes(TZipArchiver& settings, const std::string& fileName) {
    std::vector<std::string> volumes;
    for (std::int32_t n = 0;; ++n) {
        const std::string name = settings.GetVolumeFileName(fileName, n, false);
        if (!fs::exists(name) || name == fileName) break;
        volumes.push_back(name);
    }
    volumes.push_back(settings.GetVolumeFileName(fileName, -1, false));
    return volumes;
}

// A component set up to write a split archive.
void SplitSettings(TZipArchiver& z, const std::string& fileName, std::int64_t volumeSize) {
    z.SetFileName(fileName);
    z.SetSpanningMode(TZFSpanningMode::smSplitting);
    z.SpanningOptions().VolumeSize = TZFVolumeSize::vsCustom;
    z.SpanningOptions().SetCustomVolumeSize(volumeSize);
}

// Answers the built-in prompts from a script, recording the texts; may act on a question (change a disk).
class TScriptedPrompt : public TZFPrompt {
public:
    TZFPromptButton Confirm(const TZFConfirmation& c) override {
        Asked.push_back(c.Text);
        if (OnAsk) OnAsk(c.Text);
        if (Answers.empty()) return Default;
        B b = Answers.front();
        Answers.pop_front();
        return b;
    }
    bool InputPassword(const std::string&, const std::string&, TSecureString&) override { return false; }
    std::function<void(const std::string&)> OnAsk;
    std::deque<B> Answers;
    B Default = B::pbOK;
    std::vector<std::string> Asked;
};

}  // namespace

TEST(Volumes, Names) {
    TZipArchiver z;
    struct Case {
        TZFSpanningMode mode;
        bool advanced, stub;
        std::string file;
        int volume;
        std::string name;
    };
    const auto split = TZFSpanningMode::smSplitting, span = TZFSpanningMode::smSpanning;
    const Case cases[] = {
        {split, false, false, "/x/a.zip", 0, "/x/a.z01"},
        {split, false, false, "/x/a.zip", 9, "/x/a.z10"},
        {split, false, false, "/x/a.zip", 99, "/x/a.z100"},
        {split, false, false, "/x/a.zip", -1, "/x/a.zip"},
        {split, true, false, "/x/a.zip", 0, "/x/a_001.zip"},
        // Letters follow the case of the archive's extension.
        {split, false, false, "/x/A.ZIP", 0, "/x/A.Z01"},
        {split, false, false, "/x/a.Zip", 1, "/x/a.z02"},
        {split, false, false, "/x/archive", 0, "/x/archive.z01"},
        // A stub-carrying split set: the stub's volume, then ".z02", and the last one ".zip".
        {split, false, true, "/x/a.zip", 0, "/x/a.exe"},
        {split, false, true, "/x/a.zip", 1, "/x/a.z02"},
        {split, false, true, "/x/a.zip", -1, "/x/a.zip"},
        {split, false, true, "/x/A.EXE", -1, "/x/A.ZIP"},
        {split, false, false, "/x/a.exe", 0, "/x/a.exe"},
        // Spanned disks carry the same name, or numbered ones.
        {span, false, false, "/m/a.zip", 4, "/m/a.zip"},
        {span, true, false, "/m/a.zip", 2, "/m/a_003.zip"},
        {span, true, false, "/m/a.zip", -1, "/m/a.zip"},
        {span, false, true, "/m/a.zip", 1, "/m/a.exe"},
        {TZFSpanningMode::smNone, true, true, "/x/a.zip", 3, "/x/a.zip"},
    };
    for (const auto& c : cases) {
        z.SetSpanningMode(c.mode);
        z.SpanningOptions().AdvancedNaming = c.advanced;
        z.SetSFXStub(c.stub ? "/x/stub.bin" : "");
        EXPECT_EQ(z.GetVolumeFileName(c.file, c.volume, false), c.name) << c.file << " " << c.volume;
    }
    z.SetSFXStub("");
    z.SpanningOptions().AdvancedNaming = false;
    EXPECT_TRUE(IsExeFileName("/x/a.EXE"));
    EXPECT_FALSE(IsExeFileName("/x/d.exe/a.zip"));

    // Searching: the other naming for a spanned disk, and letters in any case; the computed name otherwise.
    TTempDir dir;
    const std::string a = dir / "a.zip";
    WriteFile(a, "x");
    z.SetSpanningMode(span);
    z.SpanningOptions().AdvancedNaming = true;
    EXPECT_EQ(z.GetVolumeFileName(a, 2, true), a);
    EXPECT_EQ(z.GetVolumeFileName(a, 2, false), dir / "a_003.zip");
    z.SetSpanningMode(split);
    z.SpanningOptions().AdvancedNaming = false;
    WriteFile(dir / "a.Z01", "x");
    EXPECT_EQ(z.GetVolumeFileName(a, 0, true), dir / "a.Z01");
    EXPECT_EQ(z.GetVolumeFileName(a, 1, true), dir / "a.z02");

    // A one-file archive opens as one, whatever spanning mode was set before.
    const std::string single = dir / "single.zip";
    {
        TZipArchiver w;
        w.SetFileName(single);
        w.OpenArchive(fmCreate);
        w.AddFromString("a.txt", "a");
    }
    z.SetFileName(single);
    z.OpenArchive(fmOpenRead);
    EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smNone);
}

TEST(Volumes, SplitSetsRoundTrip) {
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::size_t> sizes;
        std::uint8_t mode;  // compression mode
        TZFCryptoAlgorithm crypto;
        const char* password;
        bool advanced;
        std::int64_t firstVolume;
        std::size_t volumes;  // expected count, 0: not checked
    };
    const Case cases[] = {
        // 200,000 stored bytes in volumes of 64 KiB: four volumes, the directory in the last.
        {"stored", "a.zip", {50000, 50000, 50000, 50000}, 0, TZFCryptoAlgorithm::caPkzipClassic, "", false, 0, 4},
        {"deflated", "a.zip", {90000, 1, 0, 150000, 7000}, 6, TZFCryptoAlgorithm::caPkzipClassic, "", false, 0, 0},
        {"traditional encryption", "a.zip", {70000, 30000, 65000, 12}, 1, TZFCryptoAlgorithm::caPkzipClassic, "pw", false, 0, 0},
        {"AES", "a.zip", {70000, 30000, 65000, 0, 3}, 1, TZFCryptoAlgorithm::caAES_256, "pw", false, 0, 0},
        {"advanced naming", "a.zip", {100000, 100000}, 0, TZFCryptoAlgorithm::caPkzipClassic, "", true, 0, 4},
        {"upper case", "A.ZIP", {100000, 100000}, 0, TZFCryptoAlgorithm::caPkzipClassic, "", false, 0, 4},
        {"larger first volume", "a.zip", {100000, 100000}, 0, TZFCryptoAlgorithm::caPkzipClassic, "", false, 150000, 2},
        // The first item leaves 50 bytes on the volume: room for the next local header (43 bytes) but not for
        // its 12-byte encryption header, so both go to the next volume.
        {"encryption header kept with its local header", "a.zip", {65431, 1000}, 0,
         TZFCryptoAlgorithm::caPkzipClassic, "pw", false, 0, 2},
        // The first item's data end exactly where the volume does: its AES code is on the next volume.
        {"AES code on the next volume", "a.zip", {65464, 100}, 0, TZFCryptoAlgorithm::caAES_256, "pw", false, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string file = dir / c.file;
        const auto items = Items(c.sizes, c.mode != 0);
        std::vector<std::string> volumes;
        {
            TZipArchiver z;
            SplitSettings(z, file, 65536);
            z.SpanningOptions().AdvancedNaming = c.advanced;
            z.SpanningOptions().FirstVolumeSize = c.firstVolume;
            z.SetCompressionMode(c.mode);
            z.SetEncryptionMethod(c.crypto);
            z.SetPassword(TSecureString(std::string_view(c.password)));
            z.OpenArchive(fmCreate);
            AddItems(z, items);
            // Read back at once, from the volumes just written.
            EXPECT_EQ(ReadAll(z), items);
            EXPECT_EQ(NativeErrorOf([&] { z.BeginUpdate(); }), 62);
            z.CloseArchive();
            volumes = SplitVolumes(z, file);
        }
        if (c.volumes) { EXPECT_EQ(volumes.size(), c.volumes); }
        EXPECT_EQ(volumes.back(), file);
        EXPECT_EQ(Layout(volumes, std::max<std::int64_t>(65536, c.firstVolume)),
                  "ok " + std::to_string(items.size()) + " " + std::to_string(volumes.size()) + "\n");
        // 7-Zip knows split volumes by the ".z01" naming only.
        if (!c.advanced) { EXPECT_EQ(SevenZipFailures(file, c.password), ""); }

        // Opened afresh: the set is recognised, its naming too, and reads back byte for byte.
        TZipArchiver r;
        r.SetFileName(file);
        r.SetPassword(TSecureString(std::string_view(c.password)));
        r.OpenArchive(fmOpenRead);
        EXPECT_EQ(r.SpanningMode(), TZFSpanningMode::smSplitting);
        EXPECT_EQ(r.SpanningOptions().AdvancedNaming, c.advanced);
        EXPECT_EQ(ReadAll(r), items);
        r.TestFiles("*.*", TZFSearchAttr::EveryItem);
        if (*c.password) {
            EXPECT_TRUE(r.IsFilePasswordValid(items.begin()->first, TSecureString(std::string_view(c.password))));
            EXPECT_FALSE(r.IsFilePasswordValid(items.begin()->first, TSecureString(std::string_view("wrong"))));
        }
        // An existing set is never rewritten: not outside a transaction, not inside one.
        EXPECT_EQ(NativeErrorOf([&] { r.AddFromString("x.txt", "x"); }), 52);
        // Nor does a move by mask go ahead and take its source away.
        const std::string source = file + ".moved.txt";
        { std::ofstream(source) << "kept"; }
        EXPECT_EQ(NativeErrorOf([&] { r.MoveFiles(source, TZFSearchAttr::EveryItem); }), 52);
        EXPECT_TRUE(std::filesystem::exists(source));
        EXPECT_EQ(NativeErrorOf([&] { r.BeginUpdate(); }), 62);
    }
}

TEST(Volumes, InfoZipSplitSetsReadByteExact) {
    // Sets made by `zip -s 64k`: items whose data run across volumes, a directory across volumes (1,500
    // items), a protected set, and one whose last volume was renamed in capitals (its parts are still found).
    struct Case {
        const char* what;
        const char* script;  // makes the source files in the current folder
        const char* options;
        bool capitals;
    };
    const Case cases[] = {
        {"data across volumes",
         "import random\nr = random.Random(1)\nfor i in range(30): open(f'f{i:02}.bin', 'wb').write(r.randbytes(9000))\n",
         "", false},
        {"directory across volumes",
         "for i in range(1500): open(f'file_with_a_longish_name_{i:05}.txt', 'w').write('x' * (i % 50))\n", "", false},
        {"protected",
         "import random\nr = random.Random(2)\nfor i in range(200): open(f'p{i:03}.bin', 'wb').write(r.randbytes(r.randrange(1, 900)))\n",
         "-P secret", false},
        {"last volume in capitals",
         "import random\nr = random.Random(3)\nfor i in range(20): open(f'c{i:02}.bin', 'wb').write(r.randbytes(8000))\n",
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const fs::path src = dir.Path() / "src";
        fs::create_directories(src);
        ASSERT_EQ(RunCommand("cd " + ShellQuote(src.string()) + " && " + PANDREL_PYTHON + " -c " + ShellQuote(c.script) +
                             " && zip -q -r -s 64k " + c.options + " ../set.zip ."),
                  0);
        std::string last = dir / "set.zip";
        if (c.capitals) {
            fs::rename(last, dir / "set.ZIP");
            last = dir / "set.ZIP";
        }
        ASSERT_TRUE(fs::exists(dir / "set.z01"));
        TZipArchiver z;
        z.SetFileName(last);
        z.SetPassword(TSecureString(std::string_view("secret")));
        z.OpenArchive(fmOpenRead);
        EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smSplitting);
        std::map<std::string, std::string> expected;
        for (const auto& e : fs::directory_iterator(src)) expected[e.path().filename().string()] = ReadFile(e.path());
        EXPECT_EQ(ReadAll(z), expected);
    }
}

TEST(Volumes, DirectoryAcrossThreeVolumes) {
    // 800 items with long names and comments: the directory alone fills more than three volumes of 64 KiB.
    // Every central entry stays whole with its comment, and the end records stand with the last entry.
    TTempDir dir;
    const std::string file = dir / "many.zip";
    std::map<std::string, std::string> items;
    for (int i = 0; i < 800; ++i)
        items["folder/" + std::string(180, 'n') + std::to_string(1000 + i) + ".txt"] = std::string(static_cast<std::size_t>(i % 5), 'x');
    TZipArchiver z;
    SplitSettings(z, file, 65536);
    z.OnStoreFile = [](TZFBaseArchiver*, std::string& name, std::int32_t&, TRawByteString& comment, const std::string&) {
        comment = "comment of " + name.substr(name.size() - 8);
        comment.resize(100, '.');
    };
    z.OpenArchive(fmCreate);
    z.SetComment("the set's comment");  // written with the directory, on the last volume
    AddItems(z, items);
    const TZFZipCentralDirEnd end = DirManagerOf(z)->CentralDirEnd;
    EXPECT_GE(end.diskNumber - end.startDiskNumber, 2) << "the directory spans fewer than three volumes";
    EXPECT_LT(end.entriesOnDisk, end.entriesCentralDir);
    z.CloseArchive();
    const std::vector<std::string> volumes = SplitVolumes(z, file);
    EXPECT_EQ(Layout(volumes, 65536), "ok 800 " + std::to_string(volumes.size()) + "\n");
    EXPECT_EQ(SevenZipFailures(file), "");

    TZipArchiver r;
    r.SetFileName(file);
    r.OpenArchive(fmOpenRead);
    EXPECT_EQ(ReadAll(r), items);
    EXPECT_EQ(r.Comment(), "the set's comment");
    ASSERT_EQ(DirManagerOf(r)->CDir.Count(), 800);
    EXPECT_EQ(DirManagerOf(r)->CDir[799].Comment.str().substr(0, 11), "comment of ");
}

TEST(Volumes, WriterAndRequestLimits) {
    TTempDir dir;
    const std::string file = dir / "a.zip";
    {
        // A local header longer than a whole volume fits on no volume: the writing stops with 46 rather than
        // making empty volumes for ever, and the new archive stays empty.
        TZipArchiver z;
        SplitSettings(z, file, 65536);
        z.OpenArchive(fmCreate);
        const std::string name(65530, 'n');
        EXPECT_EQ(NativeErrorOf([&] {
                      z.BeginUpdate();
                      z.AddFromString(name, "data");
                      z.EndUpdate();
                  }),
                  46);
        EXPECT_EQ(DirManagerOf(z)->CDir.Count(), 0);
        z.CloseArchive();
        EXPECT_EQ(fs::file_size(file), 22u);
        EXPECT_FALSE(fs::exists(dir / "a.z02"));
    }

    // A set whose second volume is missing.
    {
        TZipArchiver z;
        SplitSettings(z, file, 65536);
        z.OpenArchive(fmCreate);
        AddItems(z, Items({60000, 60000, 60000, 60000}));
        z.CloseArchive();
        EXPECT_EQ(Layout(SplitVolumes(z, file), 65536), "ok 4 4\n");
    }
    fs::remove(dir / "a.z02");
    struct Case {
        const char* what;
        std::function<void(std::string&, bool&)> answer;  // null: no handler
        int asked;
    };
    const Case cases[] = {
        {"no handler: the missing file cancels", nullptr, 0},
        {"a handler that keeps naming the missing file", [](std::string&, bool&) {}, 3},
        {"a handler that answers with no name", [](std::string& name, bool&) { name.clear(); }, 1},
        {"a handler that cancels", [](std::string&, bool& cancel) { cancel = true; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TZipArchiver z;
        z.SetFileName(file);
        int asked = 0;
        if (c.answer)
            z.OnRequestMiddleVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string& name, bool& cancel) {
                EXPECT_EQ(n, 2);
                EXPECT_EQ(name, dir / "a.z02");
                ++asked;
                c.answer(name, cancel);
            };
        z.OpenArchive(fmOpenRead);
        EXPECT_EQ(NativeErrorOf([&] { ReadAll(z); }), 45);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(Volumes, SelfExtractingSplitSet) {
    // A set whose first volume carries a stub: "a.exe", "a.z02" ..., "a.zip"; opened by the name "a.exe".
    TTempDir dir;
    const std::string stub = dir / "stub.bin";
    WriteFile(stub, RandomData(5000, 9));
    const std::string file = dir / "a.exe";
    const auto items = Items({70000, 70000});
    {
        TZipArchiver z;
        SplitSettings(z, file, 65536);
        z.SetSFXStub(stub);
        z.SetCompressionMode(0);
        z.OpenArchive(fmCreate);
        AddItems(z, items);
    }
    const std::vector<std::string> volumes = {file, dir / "a.z02", dir / "a.zip"};
    for (const auto& v : volumes) EXPECT_TRUE(fs::exists(v)) << v;
    EXPECT_EQ(ReadFile(file).substr(0, 5000), ReadFile(stub));
    EXPECT_EQ(Layout(volumes, 65536), "ok 2 3\n");
    TZipArchiver r;
    r.SetFileName(file);
    r.OpenArchive(fmOpenRead);
    EXPECT_EQ(r.SpanningMode(), TZFSpanningMode::smSplitting);
    EXPECT_EQ(ReadAll(r), items);

    // ".exe" counts only as the extension: the last volume alone in a folder "d.exe" is taken for a spanned
    // disk, whose other disks are asked for.
    const fs::path folder = dir.Path() / "d.exe";
    fs::create_directories(folder);
    fs::copy_file(dir / "a.zip", folder / "a.zip");
    TZipArchiver alone;
    alone.SetFileName((folder / "a.zip").string());
    int asked = 0;
    alone.OnRequestFirstVolume = [&](TZFBaseArchiver*, std::string&, bool& cancel) {
        ++asked;
        cancel = true;
    };
    alone.OnRequestMiddleVolume = [&](TZFBaseArchiver*, std::int32_t, std::string&, bool& cancel) {
        ++asked;
        cancel = true;
    };
    alone.OpenArchive(fmOpenRead);
    EXPECT_EQ(alone.SpanningMode(), TZFSpanningMode::smSpanning);
    EXPECT_EQ(NativeErrorOf([&] { ReadAll(alone); }), 45);
    EXPECT_EQ(asked, 1);
}

// Request handlers that only put the asked-for disk of a set of `last` disks in the drive, noting each ask.
static void ChangeDisksOnRequest(TZipArchiver& z, TSimulatedDrive& drive, int last, std::vector<std::string>& events) {
    z.OnRequestFirstVolume = [&drive, &events](TZFBaseArchiver*, std::string&, bool&) {
        events.push_back("first");
        drive.Insert(1);
    };
    z.OnRequestMiddleVolume = [&drive, &events](TZFBaseArchiver*, std::int32_t n, std::string&, bool&) {
        events.push_back("disk " + std::to_string(n));
        drive.Insert(n);
    };
    z.OnRequestLastVolume = [&drive, &events, last](TZFBaseArchiver*, std::string&, bool&) {
        events.push_back("last");
        drive.Insert(last);
    };
}

TEST(Volumes, SpanningOntoRemovableDisks) {
    TTempDir root;
    auto drive = std::make_shared<TSimulatedDrive>(root.Path(), 150000);
    TZFDriveInfoScope scope(drive);
    const std::string file = drive->Path("a.zip");
    const auto items = Items({60000, 60000, 60000, 60000, 60000, 5000});

    TZipArchiver z;
    z.SetFileName(file);
    z.SetSpanningMode(TZFSpanningMode::smSpanning);
    z.SetCompressionMode(0);
    std::vector<std::string> events;
    z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string& name, bool&) {
        events.push_back("blank " + std::to_string(n) + " " + fs::path(name).filename().string());
        drive->Insert(n);
    };
    z.OnDiskFull = [&](TZFBaseArchiver*, std::int32_t n, const std::string&, bool& cancel) {
        events.push_back("full " + std::to_string(n));
        cancel = true;
    };
    z.OpenArchive(fmCreate);
    AddItems(z, items);
    // Three disks of 150,000 bytes: each asked for by its number, labelled, flushed before the next one is
    // asked for, and never taken out while the engine holds a file on it.
    EXPECT_EQ(events, (std::vector<std::string>{"blank 1 a.zip", "blank 2 a.zip", "blank 3 a.zip"}));
    EXPECT_EQ(drive->Labels, (std::map<int, std::string>{{1, "pkback# 001"}, {2, "pkback# 002"}, {3, "pkback# 003"}}));
    EXPECT_EQ(drive->Log, (std::vector<std::string>{"insert 1", "flush 1", "insert 2", "flush 2", "insert 3"}));
    for (int disk : {1, 2, 3}) EXPECT_LE(fs::file_size(drive->OnDisk(disk, "a.zip")), 150000u);

    // Read back at once: the disks are asked for and changed in the request handlers.
    events.clear();
    ChangeDisksOnRequest(z, *drive, 3, events);
    EXPECT_EQ(ReadAll(z), items);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "disk 2", "last"}));
    z.CloseArchive();

    // The disks copied into one folder are a split set that other tools read.
    TTempDir copy;
    const std::vector<std::string> split = {copy / "a.z01", copy / "a.z02", copy / "a.zip"};
    for (int disk : {1, 2, 3}) fs::copy_file(drive->OnDisk(disk, "a.zip"), split[static_cast<std::size_t>(disk - 1)]);
    EXPECT_EQ(Layout(split, 150000), "ok 6 3\n");
    EXPECT_EQ(SevenZipFailures(split.back()), "");

    // Opened afresh with a middle disk in the drive: it holds no end record, so the last disk is asked for.
    drive->Insert(2);
    events.clear();
    TZipArchiver r;
    r.SetFileName(file);
    r.OnRequestFirstVolume = z.OnRequestFirstVolume;
    r.OnRequestMiddleVolume = z.OnRequestMiddleVolume;
    r.OnRequestLastVolume = z.OnRequestLastVolume;
    r.OpenArchive(fmOpenRead);
    EXPECT_EQ(r.SpanningMode(), TZFSpanningMode::smSpanning);
    EXPECT_EQ(ReadAll(r), items);
    EXPECT_EQ(events.front(), "last");
    r.CloseArchive();

    // A handler that never changes the disk: asked three times, then the read is given up (45).
    drive->Insert(3);
    r.OnRequestFirstVolume = [&](TZFBaseArchiver*, std::string&, bool&) { events.push_back("first"); };
    r.OpenArchive(fmOpenRead);
    events.clear();
    EXPECT_EQ(NativeErrorOf([&] { ReadAll(r); }), 45);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "first", "first"}));
    r.CloseArchive();

    // With no disk in the drive the archive's file is missing: not "not found" (12) but a request for the
    // last disk, whose cancel gives 45.
    drive->Insert(0);
    TZipArchiver none;
    none.SetFileName(file);
    bool lastAsked = false;
    none.OnRequestLastVolume = [&](TZFBaseArchiver*, std::string&, bool& cancel) {
        lastAsked = true;
        cancel = true;
    };
    EXPECT_EQ(NativeErrorOf([&] { none.OpenArchive(fmOpenRead); }), 45);
    EXPECT_TRUE(lastAsked);
    for (const auto& line : drive->Log) EXPECT_EQ(line.rfind("busy", 0), std::string::npos) << line;
}

// A set written with numbered names (a_001.zip, ...) is read by request handlers that only change disks and
// leave the archive's own name: each disk's volume is found under the other naming.
TEST(Volumes, NumberedSpannedSetReadByHandlersThatOnlyChangeDisks) {
    TTempDir root;
    auto drive = std::make_shared<TSimulatedDrive>(root.Path(), 150000);
    TZFDriveInfoScope scope(drive);
    const std::string file = drive->Path("a.zip");
    const auto items = Items({60000, 60000, 60000, 60000, 60000, 5000});
    {
        TZipArchiver z;
        z.SetFileName(file);
        z.SetSpanningMode(TZFSpanningMode::smSpanning);
        z.SpanningOptions().AdvancedNaming = true;
        z.SetCompressionMode(0);
        z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string&, bool&) { drive->Insert(n); };
        z.OpenArchive(fmCreate);
        AddItems(z, items);
    }
    std::string names;
    for (int disk : {1, 2}) names += fs::exists(drive->OnDisk(disk, "a_00" + std::to_string(disk) + ".zip")) ? "y" : "n";
    ASSERT_EQ(names + (fs::exists(drive->OnDisk(3, "a.zip")) ? "y" : "n"), "yyy");
    std::vector<std::string> events;
    TZipArchiver r;
    r.SetFileName(file);
    ChangeDisksOnRequest(r, *drive, 3, events);
    r.OpenArchive(fmOpenRead);
    EXPECT_EQ(r.SpanningMode(), TZFSpanningMode::smSpanning);
    EXPECT_EQ(ReadAll(r), items);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "disk 2", "last"}));
}

TEST(Volumes, SpanningDiskFullThresholds) {
    // A disk is full for a new volume with 64 KiB free or less, or, spanning with a volume size, with less
    // free than that size.
    struct Case {
        std::int64_t capacity;
        std::int64_t volumeSize;  // 0: left to the free space
        bool full;
    };
    const Case cases[] = {{65536, 0, true}, {65537, 0, false}, {70000, 100000, true}, {100000, 100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        TTempDir root;
        auto drive = std::make_shared<TSimulatedDrive>(root.Path(), c.capacity);
        TZFDriveInfoScope scope(drive);
        TZipArchiver z;
        z.SetFileName(drive->Path("a.zip"));
        z.SetSpanningMode(TZFSpanningMode::smSpanning);
        if (c.volumeSize) {
            z.SpanningOptions().VolumeSize = TZFVolumeSize::vsCustom;
            z.SpanningOptions().SetCustomVolumeSize(c.volumeSize);
        }
        z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string&, bool&) { drive->Insert(n); };
        std::vector<int> full;
        z.OnDiskFull = [&](TZFBaseArchiver*, std::int32_t n, const std::string&, bool& cancel) {
            full.push_back(n);
            cancel = true;
        };
        EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(fmCreate); }), c.full ? 45 : 0);
        EXPECT_EQ(full, c.full ? std::vector<int>{1} : std::vector<int>{});
    }

    // A handler that answers a full disk without changing it is asked a bounded number of times.
    TTempDir root;
    auto drive = std::make_shared<TSimulatedDrive>(root.Path(), 1000);
    TZFDriveInfoScope scope(drive);
    TZipArchiver z;
    z.SetFileName(drive->Path("a.zip"));
    z.SetSpanningMode(TZFSpanningMode::smSpanning);
    int offered = 0;
    z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string&, bool&) { drive->Insert(n); };
    z.OnDiskFull = [&](TZFBaseArchiver*, std::int32_t, const std::string&, bool&) { ++offered; };
    EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(fmCreate); }), 45);
    EXPECT_EQ(offered, 2);
}

TEST(Volumes, SpanningWithBuiltInPrompts) {
    // No handlers: the built-in questions, answered OK by a user who changes the disk each time asked. The
    // first blank disk offered is too small; the user is told so and puts in another.
    TTempDir root;
    auto drive = std::make_shared<TSimulatedDrive>(root.Path(), 150000);
    drive->SetCapacity(1, 60000);
    TZFDriveInfoScope driveScope(drive);
    auto prompt = std::make_shared<TScriptedPrompt>();
    TZFPromptScope promptScope(prompt);
    std::map<int, int> diskOfVolume;  // volume number -> the disk that holds it
    bool offeredSmall = false;
    prompt->OnAsk = [&](const std::string& text) {
        std::smatch m;
        if (std::regex_match(text, m, std::regex("Please insert a blank disk #(\\d+)"))) {
            const int n = std::stoi(m[1]);
            const int disk = n == 1 && !offeredSmall ? 1 : n == 1 ? 101 : n;
            offeredSmall = true;
            diskOfVolume[n] = disk;
            drive->Insert(disk);
        } else if (text == "Please insert the first disk") {
            drive->Insert(diskOfVolume[1]);
        } else if (std::regex_match(text, m, std::regex("Please insert disk #(\\d+)"))) {
            drive->Insert(diskOfVolume[std::stoi(m[1])]);
        } else if (text == "Please insert the last disk") {
            drive->Insert(diskOfVolume.rbegin()->second);
        }
    };
    TZipArchiver z;
    z.SetFileName(drive->Path("a.zip"));
    z.SetSpanningMode(TZFSpanningMode::smSpanning);
    z.SpanningOptions().VolumeSize = TZFVolumeSize::vsCustom;
    z.SpanningOptions().SetCustomVolumeSize(100000);
    z.SetCompressionMode(0);
    const auto items = Items({90000, 90000, 90000});
    z.OpenArchive(fmCreate);
    AddItems(z, items);
    EXPECT_EQ(ReadAll(z), items);
    EXPECT_EQ(prompt->Asked,
              (std::vector<std::string>{"Please insert a blank disk #1",
                                        "Disk is full. Required free space: 100000 bytes, but available only: 60000 "
                                        "bytes. Clean the disk or find another blank disk",
                                        "Please insert a blank disk #1", "Please insert a blank disk #2",
                                        "Please insert a blank disk #3", "Please insert the first disk",
                                        "Please insert disk #2", "Please insert the last disk"}));
    EXPECT_EQ(drive->Labels.count(1), 0u);  // the small disk was never written
    EXPECT_EQ(drive->Labels[101], "pkback# 001");
    z.CloseArchive();
    TTempDir copy;
    const std::vector<std::string> split = {copy / "a.z01", copy / "a.z02", copy / "a.zip"};
    for (int volume : {1, 2, 3})
        fs::copy_file(drive->OnDisk(diskOfVolume[volume], "a.zip"), split[static_cast<std::size_t>(volume - 1)]);
    EXPECT_EQ(Layout(split, 100000), "ok 3 3\n");
}

TEST(Volumes, SpanningCancelGives45) {
    // The user cancels when asked for the second disk: the update fails with 45, the first disk's unfinished
    // volume goes, and the component holds no volume any more (closing writes nothing).
    TTempDir root;
    auto drive = std::make_shared<TSimulatedDrive>(root.Path(), 150000);
    TZFDriveInfoScope scope(drive);
    TZipArchiver z;
    z.SetFileName(drive->Path("a.zip"));
    z.SetSpanningMode(TZFSpanningMode::smSpanning);
    z.SetCompressionMode(0);
    z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string&, bool& cancel) {
        if (n == 2) cancel = true;
        else drive->Insert(n);
    };
    z.OpenArchive(fmCreate);
    EXPECT_EQ(NativeErrorOf([&] { AddItems(z, Items({100000, 100000})); }), 45);
    EXPECT_EQ(DirManagerOf(z)->CDir.Count(), 0);
    EXPECT_EQ(z.ArchiveStream(), nullptr);
    z.CloseArchive();
    EXPECT_FALSE(fs::exists(drive->Path("a.zip")));
}

// Operations on whole archives, whole process against whole process: repairing an archive of about 200 MB
// that was truncated, one with garbage between its entries, a small one with 10 MB of fake local headers
// between its entries, and a 5 MB file without directory of streamed entries of zeros that inflate to a
// thousand times their size (our driver's RepairArchive beside Info-ZIP's `zip -FF`, and beside `7zz t` for
// the last), and making a self-extracting
// file of the large one (MakeSFX beside `cat stub a.zip > a.sfx && zip -A a.sfx`). One thread on every side,
// but for the checks of our repair, which run on every core (zip -FF checks nothing): each repair row is taken
// twice, both sides on every core and both on one, since only our side gains from the other cores.
//
//   bench_whole [--smoke] [--rounds N] [--work DIR]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

// The archive cut in the middle of its last entry: the directory and a part of that entry's data are gone.
void Truncate(const std::string& from, const std::string& to) {
    const auto size = fs::file_size(from);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::resize_file(to, size - size / 200);
}

std::uint32_t Le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Block put before the local header of the middle entry: every later entry and the directory now stand
// elsewhere than the directory says.
void InsertBeforeMiddle(const std::string& from, const std::string& to, const std::string& block) {
    std::ifstream in(from, std::ios::binary);
    std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error(from + " has no end record");
    const std::size_t count = Le32(zip, end + 8) & 0xFFFF;
    std::size_t central = Le32(zip, end + 16);
    for (std::size_t i = 0; i < count / 2; ++i)
        central += 46 + (Le32(zip, central + 28) & 0xFFFF) + (Le32(zip, central + 30) & 0xFFFF) + (Le32(zip, central + 32) & 0xFFFF);
    zip.insert(Le32(zip, central + 42), block);
    std::ofstream(to, std::ios::binary) << zip;
}

// 64 KiB of garbage, with no "PK" in it.
std::string Garbage() {
    std::string garbage(64 * 1024, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : garbage) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x % 251 == 'P' ? 'Q' : x % 251);
    }
    return garbage;
}

// A crafted block of fake local headers. The first half: signatures back to back, each claiming a name of
// 65,535 bytes and no data. The second half: Deflate entries with their sizes left to a data descriptor and a
// name of one zero byte (no entry of anyone's), each one's data a stored Deflate block of 65,535 bytes over
// the headers after it, so that every stream goes on over the next two thousand.
std::string FakeHeaders(std::size_t bytes) {
    std::string block;
    while (block.size() < bytes / 2)
        block += std::string("PK\x03\x04\x14\0", 6) + std::string(20, '\0') + std::string("\xff\xff\0\0", 4);
    while (block.size() < bytes) {
        block += std::string("PK\x03\x04\x14\0\x08\0\x08\0", 10) + std::string(16, '\0') + std::string("\x01\0\0\0", 4);
        block += std::string("\0\0\xff\xff\0\0", 6);
    }
    return block;
}

// A stub of 100 KB, about what a self-extractor's program takes.
void MakeStub(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string block = "#!/bin/sh\nexit 0\n";
    block.resize(100 * 1024, '\x90');
    out << block;
}

// What a command does before each run: its output removed.
std::function<void()> Clear(const std::string& path) {
    return [path] { fs::remove(path); };
}

// Our driver's RepairArchive of damaged into ours beside zip -FF's into peer. Our repair checks its entries on
// every core, so both sides get them all.
std::vector<TCommand> RepairCommands(TBench& bench, const std::string& damaged, const std::string& ours,
                                     const std::string& peer) {
    const int cores = TBench::Cores();
    return {
        {"pandrel_whole repair", {bench.Tool("pandrel_whole"), "repair", damaged, ours}, Clear(ours), {}, cores},
        {"zip -FF", {"sh", "-c", ("printf 'y\\n' | zip -FF " + Quote(damaged) + " --out " + Quote(peer)), "sh"},
         Clear(peer), "zip", cores},
    };
}

// The row of a repair twice: both sides on every core, then both bound to one core.
void RepairRows(TBench& bench, const std::string& task, const std::vector<TCommand>& commands) {
    bench.TimeRow(task + ", all cores", commands, bench.Race(commands));
    std::vector<TCommand> oneCore = commands;
    for (TCommand& c : oneCore) c.Threads = 1;
    bench.TimeRow(task + ", one core", oneCore, bench.Race(oneCore));
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_whole: repairing and self-extracting, whole processes (our repair checks on all cores)");
    try {
        const std::string py = TBench::Python(), script = TBench::FixtureScript();
        // About 200 MB: 80 photo-like files of about 2 MB and 20 texts of about 2 MB, deflated by Info-ZIP.
        const int photos = bench.Pick(80, 4), photoBytes = bench.Pick(2000000, 20000);
        const int texts = bench.Pick(20, 2), words = bench.Pick(330000, 3000);
        const std::string zip = bench.Fixture(
            "photos-text-" + std::to_string(photos) + "x" + std::to_string(photoBytes) + ".zip",
            [&](const std::string& part) {
                bench.Must({py, script, "photos-text", part, std::to_string(photos), std::to_string(photoBytes),
                            std::to_string(texts), std::to_string(words)});
            });
        const std::string bad = bench.Fixture("truncated-" + fs::path(zip).filename().string(),
                                              [&](const std::string& part) { Truncate(zip, part); });
        const std::string stub = bench.Fixture("stub-100k.bin", [&](const std::string& part) { MakeStub(part); });
        const std::string mb = std::to_string(fs::file_size(zip) / 1000000) + " MB";
        const std::string w = bench.Work();
        const std::string ours = w + "/repaired-ours.zip", peer = w + "/repaired-zipff.zip";

        // Repair: our copy must hold every entry zip -FF salvages, and pass unzip -t.
        const std::vector<TCommand> repair = RepairCommands(bench, bad, ours, peer);
        bench.Must(repair[0].Argv);
        if (TBench::Installed("zip") && TBench::Installed("unzip")) {
            fs::remove(peer);
            bench.Must(repair[1].Argv);
            bench.Must({"unzip", "-tq", ours});
            bench.Capture({"unzip", "-Z1", ours}, w + "/names-ours.txt");
            bench.Capture({"unzip", "-Z1", peer}, w + "/names-zipff.txt");
            if (SortedLines(w + "/names-ours.txt") != SortedLines(w + "/names-zipff.txt"))
                bench.Fail("the repaired copy does not hold the entries zip -FF salvages");
        }
        RepairRows(bench, "repair a truncated " + mb + " zip", repair);

        // Garbage between entries: both keep every entry of the archive.
        const std::string garbled =
            bench.Fixture("garbage-" + fs::path(zip).filename().string(),
                          [&](const std::string& part) { InsertBeforeMiddle(zip, part, Garbage()); });
        const std::vector<TCommand> relocate = RepairCommands(bench, garbled, ours, peer);
        fs::remove(ours);
        bench.Must(relocate[0].Argv);
        if (TBench::Installed("zip") && TBench::Installed("unzip")) {
            fs::remove(peer);
            bench.Must(relocate[1].Argv);
            bench.Must({"unzip", "-tq", ours});
            bench.Capture({"unzip", "-Z1", zip}, w + "/names-whole.txt");
            bench.Capture({"unzip", "-Z1", ours}, w + "/names-ours.txt");
            bench.Capture({"unzip", "-Z1", peer}, w + "/names-zipff.txt");
            if (SortedLines(w + "/names-ours.txt") != SortedLines(w + "/names-whole.txt"))
                bench.Fail("the repaired copy does not hold every entry of the archive");
            if (SortedLines(w + "/names-zipff.txt") != SortedLines(w + "/names-whole.txt"))
                std::printf("note: zip -FF did not keep every entry\n");
        }
        RepairRows(bench, "repair a " + mb + " zip with garbage between entries", relocate);

        // A crafted file: a small archive with fake local headers between its entries (names of 64 KiB claimed,
        // Deflate streams over the headers after them). Both keep every entry of the archive, and the cost of
        // a fake header is what it takes to read it.
        const int notes = bench.Pick(50, 10);
        const std::string small = bench.Fixture("tiny-" + std::to_string(notes) + ".zip", [&](const std::string& part) {
            bench.Must({py, script, "tiny", part, std::to_string(notes)});
        });
        const std::size_t fakeBytes = bench.Pick<std::size_t>(10000000, 200000);
        const std::string crafted =
            bench.Fixture("fake-headers-" + std::to_string(fakeBytes) + "-" + fs::path(small).filename().string(),
                          [&](const std::string& part) { InsertBeforeMiddle(small, part, FakeHeaders(fakeBytes)); });
        const std::vector<TCommand> craftedRepair = RepairCommands(bench, crafted, ours, peer);
        fs::remove(ours);
        bench.Must(craftedRepair[0].Argv);
        if (TBench::Installed("zip") && TBench::Installed("unzip")) {
            bench.Must({"unzip", "-tq", ours});
            bench.Capture({"unzip", "-Z1", small}, w + "/names-whole.txt");
            bench.Capture({"unzip", "-Z1", ours}, w + "/names-ours.txt");
            if (SortedLines(w + "/names-ours.txt") != SortedLines(w + "/names-whole.txt"))
                bench.Fail("the repaired copy of the crafted file does not hold every entry of the archive");
        }
        RepairRows(bench, "repair a " + std::to_string(fs::file_size(crafted) / 1000000) +
                              " MB zip with fake local headers", craftedRepair);

        // Another crafted file: no directory, streamed Deflate entries of zeros whose descriptors lost their
        // signatures, so that where each ends is found only by inflating it (5 GB in all), which a budget
        // bounds. Ours keeps every entry; 7zz t (which gives up on the file) stands beside zip -FF.
        const int zerosKB = bench.Pick(5000, 100);
        const std::string zeros =
            bench.Fixture("zeros-" + std::to_string(zerosKB) + "k.zip", [&](const std::string& part) {
                bench.Must({py, script, "zeros", part, std::to_string(zerosKB)});
            });
        std::vector<TCommand> zerosRepair = RepairCommands(bench, zeros, ours, peer);
        zerosRepair.push_back(
            {"7zz t", {"sh", "-c", "7zz t " + Quote(zeros) + " >/dev/null 2>&1; true", "sh"}, {}, "7zz"});
        fs::remove(ours);
        bench.Must(zerosRepair[0].Argv);
        if (TBench::Installed("unzip")) {
            bench.Capture({bench.Tool("pandrel_list"), zeros}, w + "/names-whole.txt");
            bench.Capture({"unzip", "-Z1", ours}, w + "/names-ours.txt");
            if (SortedLines(w + "/names-ours.txt") != SortedLines(w + "/names-whole.txt"))
                bench.Fail("the repaired copy of the file of zeros does not hold every entry");
        }
        RepairRows(bench, "repair a " + std::to_string(fs::file_size(zeros) / 1000000) +
                              " MB file of streamed zeros without directory", zerosRepair);

        // Self-extracting: our file must pass unzip -t without a warning about its offsets.
        const std::string sfx = w + "/ours.sfx", catted = w + "/peer.sfx";
        std::vector<TCommand> makeSfx = {
            {"pandrel_whole sfx", {bench.Tool("pandrel_whole"), "sfx", stub, zip, sfx}, Clear(sfx)},
            {"cat + zip -A",
             {"sh", "-c", ("cat " + Quote(stub) + " " + Quote(zip) + " > " + Quote(catted) + " && zip -qA " + Quote(catted)),
              "sh"},
             Clear(catted), "zip"},
        };
        bench.Must(makeSfx[0].Argv);
        if (TBench::Installed("unzip")) bench.Must({"unzip", "-tq", sfx});
        bench.TimeRow("make a self-extracting file of a " + mb + " zip", makeSfx, bench.Race(makeSfx));
        for (const std::string& f : {ours, peer, sfx, catted, w + "/names-ours.txt", w + "/names-zipff.txt", w + "/names-whole.txt"})
            fs::remove(f);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

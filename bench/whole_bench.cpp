// Operations on whole archives, whole process against whole process: repairing a truncated archive of about
// 200 MB (our driver's RepairArchive beside Info-ZIP's `zip -FF`), and making a self-extracting file of it
// (MakeSFX beside `cat stub a.zip > a.sfx && zip -A a.sfx`). One thread on every side.
//
//   bench_whole [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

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

// A stub of 100 KB, about what a self-extractor's program takes.
void MakeStub(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string block = "#!/bin/sh\nexit 0\n";
    block.resize(100 * 1024, '\x90');
    out << block;
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_whole: repairing and self-extracting, whole processes, one thread");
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
        auto clear = [](std::string path) { return [path] { fs::remove(path); }; };

        // Repair: our copy must hold every entry zip -FF salvages, and pass unzip -t.
        std::vector<TCommand> repair = {
            {"pandrel_whole repair", {bench.Tool("pandrel_whole"), "repair", bad, ours}, clear(ours)},
            {"zip -FF", {"sh", "-c", ("printf 'y\\n' | zip -FF " + Quote(bad) + " --out " + Quote(peer)), "sh"},
             clear(peer), "zip"},
        };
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
        bench.TimeRow("repair a truncated " + mb + " zip", repair, bench.Race(repair));

        // Self-extracting: our file must pass unzip -t without a warning about its offsets.
        const std::string sfx = w + "/ours.sfx", catted = w + "/peer.sfx";
        std::vector<TCommand> makeSfx = {
            {"pandrel_whole sfx", {bench.Tool("pandrel_whole"), "sfx", stub, zip, sfx}, clear(sfx)},
            {"cat + zip -A",
             {"sh", "-c", ("cat " + Quote(stub) + " " + Quote(zip) + " > " + Quote(catted) + " && zip -qA " + Quote(catted)),
              "sh"},
             clear(catted), "zip"},
        };
        bench.Must(makeSfx[0].Argv);
        if (TBench::Installed("unzip")) bench.Must({"unzip", "-tq", sfx});
        bench.TimeRow("make a self-extracting file of a " + mb + " zip", makeSfx, bench.Race(makeSfx));
        for (const std::string& f : {ours, peer, sfx, catted, w + "/names-ours.txt", w + "/names-zipff.txt"}) fs::remove(f);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

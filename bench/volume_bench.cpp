// Split archives, whole process against whole process, one thread each: our driver writing a folder of photos
// and text as a split set of 64 MiB volumes at Deflate level 6 beside `zip -X -6 -r -s 64m`, and testing every
// entry of our set beside `7zz t -mmt1` on the same set. Before timing, our set is checked by `7zz t` and its
// volumes counted against zip's.
//
//   bench_volumes [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

// The volumes of a split set named like Info-ZIP's (set.z01, set.z02, ..., set.zip) that exist.
int VolumeCount(const std::string& last) {
    int n = 1;
    for (;; ++n) {
        char ext[16];
        std::snprintf(ext, sizeof ext, ".z%02d", n);
        if (!fs::exists(fs::path(last).replace_extension(ext))) return n;
    }
}

void RemoveSet(const std::string& last) {
    const int n = VolumeCount(last);
    for (int i = 1; i < n; ++i) {
        char ext[16];
        std::snprintf(ext, sizeof ext, ".z%02d", i);
        fs::remove(fs::path(last).replace_extension(ext));
    }
    fs::remove(last);
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_volumes: split archives, whole processes, one thread each");
    try {
        const std::string py = TBench::Python(), script = TBench::FixtureScript();
        // The photos and text of bench_read (about 200 MB), as a folder.
        const int photos = bench.Pick(80, 4), photoBytes = bench.Pick(2000000, 20000);
        const int texts = bench.Pick(20, 2), words = bench.Pick(330000, 3000);
        const std::string tag = std::to_string(photos) + "x" + std::to_string(photoBytes);
        const std::string zip = bench.Fixture("photos-text-" + tag + ".zip", [&](const std::string& part) {
            bench.Must({py, script, "photos-text", part, std::to_string(photos), std::to_string(photoBytes),
                        std::to_string(texts), std::to_string(words)});
        });
        const std::string folder = bench.Fixture("photos-text-" + tag + "-folder", [&](const std::string& part) {
            bench.Must({"unzip", "-q", zip, "-d", part});
        });
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) bytes += e.file_size();
        // 64 MiB volumes; the smallest volume both sides allow in the smoke run.
        const long long volume = bench.Pick(64LL << 20, 64LL << 10);
        const std::string zipSize = bench.Pick(std::string("64m"), std::string("64k"));
        const std::string ours = bench.Work() + "/split-ours.zip", peer = bench.Work() + "/split-zip.zip";

        const std::vector<TCommand> write = {
            {"pandrel_split write", {bench.Tool("pandrel_split"), "write", ours, folder, std::to_string(volume)},
             [&] { RemoveSet(ours); }},
            {"zip -s " + zipSize, {"/bin/sh", "-c", "cd " + Quote(folder) + " && zip -q -X -6 -r -s " + zipSize + " " + Quote(peer) + " ."},
             [&] { RemoveSet(peer); }, "zip"},
        };
        // Checked first: our set passes 7-Zip's test and has as many volumes as zip's.
        write[0].Before();
        bench.Capture(write[0].Argv, "/dev/null");
        if (TBench::Installed("zip")) {
            write[1].Before();
            bench.Capture(write[1].Argv, "/dev/null");
        }
        if (TBench::Installed("7zz")) bench.Capture({"7zz", "t", ours}, "/dev/null");
        if (TBench::Installed("zip") && VolumeCount(ours) != VolumeCount(peer))
            bench.Fail("our set has " + std::to_string(VolumeCount(ours)) + " volumes, zip's " +
                       std::to_string(VolumeCount(peer)));
        char task[128];
        std::snprintf(task, sizeof task, bytes < 10000000 ? "write %.1f MB as a split set (%d volumes, neither syncs)"
                                                          : "write %.0f MB as a split set (%d volumes, neither syncs)",
                      double(bytes) / 1e6, VolumeCount(ours));
        bench.TimeRow(task, write, bench.Race(write));

        const std::vector<TCommand> test = {
            {"pandrel_split test", {bench.Tool("pandrel_split"), "test", ours}, {}},
            {"7zz t -mmt1", {"7zz", "t", "-mmt1", ours}, {}},
        };
        bench.TimeRow("test every entry of that set", test, bench.Race(test));
        RemoveSet(ours);
        RemoveSet(peer);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

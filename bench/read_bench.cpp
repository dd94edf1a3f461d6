// Reading entry data, whole process against whole process: our driver extracting every entry into memory
// (each entry's bytes then written to standard output) beside `unzip -p` and `7zz x -so`, and extracting to
// files in an empty folder beside `unzip -o -d` and `7zz x` on one thread; every process started fresh each
// round with its output sent to /dev/null. Before timing, our output is checked against unzip's.
//
//   bench_read [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

std::string MB(std::uintmax_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, bytes < 10000000 ? "%.1f MB" : "%.0f MB", double(bytes) / 1e6);
    return buf;
}

// Into memory; "{MB}" in the task's name stands for the size of what is extracted. Returns that size.
std::uintmax_t MemoryRow(TBench& bench, std::string task, const std::string& zip) {
    const std::string ours = bench.Work() + "/memory-ours", peer = bench.Work() + "/memory-unzip";
    bench.Capture({bench.Tool("pandrel_extract"), zip, "--stdout"}, ours);
    const std::uintmax_t bytes = fs::file_size(ours);
    if (const auto at = task.find("{MB}"); at != std::string::npos) task.replace(at, 4, MB(bytes));
    if (TBench::Installed("unzip")) {
        bench.Capture({"unzip", "-p", zip}, peer);
        if (!SameFiles(ours, peer)) bench.Fail(task + ": our bytes differ from unzip -p's");
    }
    RemoveTree(ours);
    RemoveTree(peer);
    const std::vector<TCommand> commands = {
        {"pandrel_extract --stdout", {bench.Tool("pandrel_extract"), zip, "--stdout"}, {}},
        {"unzip -p", {"unzip", "-p", zip}, {}},
        {"7zz x -so", {"7zz", "x", "-so", zip}, {}},
    };
    bench.TimeRow(task, commands, bench.Race(commands));
    return bytes;
}

// To files below an empty folder, made anew (and the previous round's writes flushed, untimed) every round.
void DiskRow(TBench& bench, const std::string& task, const std::string& zip) {
    const std::string ours = bench.Work() + "/disk-ours", unzip = bench.Work() + "/disk-unzip",
                      sevenZip = bench.Work() + "/disk-7zz";
    auto empty = [](const std::string& dir) {
        return [dir] {
            RemoveTree(dir);
            fs::create_directories(dir);
            sync();
        };
    };
    const std::vector<TCommand> commands = {
        {"pandrel_extract --to", {bench.Tool("pandrel_extract"), zip, "--to", ours}, empty(ours)},
        {"unzip -o -d", {"unzip", "-o", "-q", zip, "-d", unzip}, empty(unzip)},
        // One thread, as we and unzip use.
        {"7zz x -mmt1", {"7zz", "x", "-y", "-bd", "-mmt1", "-o" + sevenZip, zip}, empty(sevenZip)},
    };
    commands[0].Before();
    bench.Capture(commands[0].Argv, "/dev/null");
    if (TBench::Installed("unzip")) {
        commands[1].Before();
        bench.Capture(commands[1].Argv, "/dev/null");
        const std::string difference = CompareTrees(ours, unzip);
        if (!difference.empty()) bench.Fail(task + ": our files differ from unzip's: " + difference);
    }
    bench.TimeRow(task, commands, bench.Race(commands));
    for (const auto& dir : {ours, unzip, sevenZip}) RemoveTree(dir);
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_read: extracting, whole processes, output to /dev/null");
    try {
        const std::string py = TBench::Python(), script = TBench::FixtureScript();

        // About 200 MB: 80 photo-like files of about 2 MB and 20 texts of about 2 MB, deflated by Info-ZIP.
        const int photos = bench.Pick(80, 4), photoBytes = bench.Pick(2000000, 20000);
        const int texts = bench.Pick(20, 2), words = bench.Pick(330000, 3000);
        const std::string mixed = bench.Fixture(
            "photos-text-" + std::to_string(photos) + "x" + std::to_string(photoBytes) + ".zip",
            [&](const std::string& part) {
                bench.Must({py, script, "photos-text", part, std::to_string(photos), std::to_string(photoBytes),
                            std::to_string(texts), std::to_string(words)});
            });
        const std::uintmax_t bytes = MemoryRow(bench, "extract {MB} of photos and text into memory", mixed);
        DiskRow(bench, "extract " + MB(bytes) + " of photos and text to disk", mixed);

        auto tiny = [&](int count) {
            return bench.Fixture("tiny-" + std::to_string(count) + ".zip", [&](const std::string& part) {
                bench.Must({py, script, "tiny", part, std::to_string(count)});
            });
        };
        const int toDisk = bench.Pick(10000, 200), toMemory = bench.Pick(100000, 300);
        DiskRow(bench, "extract " + Thousands(toDisk) + " tiny files to disk", tiny(toDisk));
        MemoryRow(bench, Thousands(toMemory) + " tiny entries into memory", tiny(toMemory));

        // Real JPEG photos, deflated at Info-ZIP's fastest level.
        const std::string maker = bench.Tool("bench_photos");
        if (!TBench::ToolBuilt(maker)) {
            bench.Note("bench_photos is not built (the program is not built): the photo rows are skipped");
        } else {
            const int count = bench.Pick(40, 4), width = bench.Pick(4000, 400), height = bench.Pick(3000, 300);
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            const std::string folder = bench.Fixture("photos-" + size + "-" + std::to_string(count),
                                                     [&](const std::string& part) {
                bench.Must({maker, part, std::to_string(count), std::to_string(width), std::to_string(height)});
            });
            const std::string zip = bench.Fixture("photos-" + size + "-" + std::to_string(count) + "-zip1.zip",
                                                  [&](const std::string& part) {
                bench.Must({"/bin/sh", "-c", "cd " + Quote(folder) + " && zip -q -1 -r " + Quote(part) + " ."});
            });
            const std::string what = "the " + std::to_string(count) + "-photo zip -1 archive (" +
                                     MB(fs::file_size(zip)) + ")";
            MemoryRow(bench, what + " into memory", zip);
            DiskRow(bench, what + " to disk", zip);
        }
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

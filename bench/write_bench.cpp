// Writing archives, whole process against whole process: a folder of photos zipped at the fastest level
// (from memory buffers) and 10,000 small files added from disk, beside `zip -1` and `7zz a -mx=1 -mmt=1`;
// one 5 MB file added to a 2 GB archive beside `zip -g`, and its first entry deleted beside `zip -d` and
// `7zz d`. Every result is checked by `unzip -tq` before anything is timed.
//
//   bench_write [--smoke] [--rounds N] [--work DIR]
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
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Makes a zip of folder into out with each contender once, checks it, and times them.
void ZipRow(TBench& bench, const std::string& task, const std::string& folder, const std::string& oursMode) {
    const std::string out = bench.Work() + "/write-out";
    fs::create_directories(out);
    const std::string ours = out + "/ours.zip", zip = out + "/zip.zip", seven = out + "/7zz.zip";
    auto fresh = [](const std::string& path) { return [path] { fs::remove(path); }; };
    const std::vector<TCommand> commands = {
        {"pandrel_zip " + oursMode, {bench.Tool("pandrel_zip"), oursMode, folder, ours}, fresh(ours)},
        {"zip -q -r -1", {"/bin/sh", "-c", "cd " + Quote(folder) + " && zip -q -r -1 " + Quote(zip) + " ."}, fresh(zip), "zip"},
        {"7zz a -tzip -mx=1 -mmt=1",
         {"7zz", "a", "-tzip", "-mx=1", "-mmt=1", "-bd", "-bso0", seven, folder + "/."}, fresh(seven)},
    };
    // Checked first: what we wrote must test clean with Info-ZIP.
    fresh(ours)();
    bench.Must({bench.Tool("pandrel_zip"), oursMode, folder, ours});
    bench.Must({"unzip", "-tq", ours});
    const auto results = bench.Race(commands);
    bench.TimeRow(task, commands, results);
    std::string sizes = "output sizes: ours " + MB(fs::file_size(ours));
    if (fs::exists(zip)) sizes += ", zip " + MB(fs::file_size(zip));
    if (fs::exists(seven)) sizes += ", 7zz " + MB(fs::file_size(seven));
    bench.Note(sizes);
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_write: writing archives, whole processes");
    try {
        const std::string maker = bench.Tool("bench_photos");
        if (!TBench::ToolBuilt(maker)) {
            bench.Note("bench_photos is not built (the program is not built): the photo row is skipped");
        } else {
            const int count = bench.Pick(200, 3), width = bench.Pick(4000, 300), height = bench.Pick(3000, 200);
            const std::string folder = bench.Fixture(
                "photos-" + std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(count),
                [&](const std::string& part) {
                    bench.Must({maker, part, std::to_string(count), std::to_string(width), std::to_string(height)});
                });
            ZipRow(bench, "zip " + std::to_string(count) + " photos at the fastest level (from memory)", folder,
                   "--buffers");
        }

        const int notes = bench.Pick(10000, 200);
        const std::string tree = bench.Fixture("notes-" + std::to_string(notes), [&](const std::string& part) {
            bench.Must({TBench::Python(), TBench::FixtureScript(), "notes", part, std::to_string(notes)});
        });
        ZipRow(bench, "add " + Thousands(notes) + " small files in " + std::to_string(notes / 100) + " folders", tree,
               "--files");

        const int megabytes = bench.Pick(2048, 12);
        const std::string big = bench.Fixture("big-" + std::to_string(megabytes) + ".zip", [&](const std::string& part) {
            bench.Must({TBench::Python(), TBench::FixtureScript(), "big", part, std::to_string(megabytes)});
            fs::rename(part + ".add", bench.Work() + "/big-" + std::to_string(megabytes) + ".zip.add");
        });
        const std::string added = big + ".add";
        const std::string work = bench.Work() + "/write-out";
        fs::create_directories(work);
        // A fresh copy before every run, written back to the disk untimed: otherwise its write-back lands in
        // the timed run that follows.
        auto copyOf = [&](const std::string& path) {
            return [&bench, &big, path] {
                bench.Must({"cp", big, path});
                sync();
            };
        };
        const std::string a1 = work + "/append-ours.zip", a2 = work + "/append-zip.zip";
        const std::vector<TCommand> append = {
            {"pandrel_zip --append", {bench.Tool("pandrel_zip"), "--append", a1, added}, copyOf(a1)},
            {"zip -g", {"zip", "-q", "-g", "-j", a2, added}, copyOf(a2)},
        };
        copyOf(a1)();
        bench.Must({bench.Tool("pandrel_zip"), "--append", a1, added});
        bench.Must({"unzip", "-tq", a1});
        bench.TimeRow("add one 5 MB file to a " + MB(fs::file_size(big)) + " archive", append, bench.Race(append));

        const std::string d1 = work + "/delete-ours.zip", d2 = work + "/delete-zip.zip", d3 = work + "/delete-7zz.zip";
        const std::vector<TCommand> remove = {
            {"pandrel_zip --delete-first", {bench.Tool("pandrel_zip"), "--delete-first", d1, "-"}, copyOf(d1)},
            {"zip -d", {"zip", "-q", "-d", d2, "photos/p00000.jpg"}, copyOf(d2)},
            {"7zz d", {"7zz", "d", "-bd", "-bso0", d3, "photos/p00000.jpg"}, copyOf(d3)},
        };
        copyOf(d1)();
        bench.Must({bench.Tool("pandrel_zip"), "--delete-first", d1, "-"});
        bench.Must({"unzip", "-tq", d1});
        bench.TimeRow("delete the first entry of a " + MB(fs::file_size(big)) + " archive", remove, bench.Race(remove));
        RemoveTree(work);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

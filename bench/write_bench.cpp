// Writing archives, whole process against whole process: a folder of photos zipped at the fastest level
// (from memory buffers) and 10,000 small files added from disk, beside `zip -1` and `7zz a -mx=1 -mmt=1`;
// one 5 MB file added to a 2 GB archive beside `zip -g`, and its first entry deleted beside `zip -d` and
// `7zz d`. Every result is checked by `unzip -tq` before anything is timed. Our driver flushes what it wrote
// to the disk before it ends, as the program does; each peer is followed by `sync` of its archive in the same
// timed run, so both sides of every row sync.
//
//   bench_write [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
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

// A peer's command line run by the shell and followed by a sync of its archive: the peers write through the
// page cache and leave, where our driver waits for the disk.
TCommand Synced(const std::string& label, const std::string& command, const std::string& archive,
                std::function<void()> before, const std::string& needs) {
    return {label + ", then sync", {"/bin/sh", "-c", command + " && sync " + Quote(archive)}, std::move(before), needs};
}

// The sorted names `unzip -Z1` lists.
std::vector<std::string> Names(TBench& bench, const std::string& archive) {
    const std::string listing = bench.Work() + "/names.txt";
    bench.Capture({"unzip", "-Z1", archive}, listing);
    std::vector<std::string> names = SortedLines(listing);
    fs::remove(listing);
    return names;
}

// Makes a zip of folder into out with each contender once, checks that all hold the same entries (folders
// included), and times them.
void ZipRow(TBench& bench, const std::string& task, const std::string& folder, const std::string& oursMode) {
    const std::string out = bench.Work() + "/write-out";
    fs::create_directories(out);
    const std::string ours = out + "/ours.zip", zip = out + "/zip.zip", seven = out + "/7zz.zip";
    auto fresh = [](const std::string& path) { return [path] { fs::remove(path); }; };
    const std::vector<TCommand> commands = {
        {"pandrel_zip " + oursMode, {bench.Tool("pandrel_zip"), oursMode, folder, ours}, fresh(ours)},
        Synced("zip -q -r -1", "cd " + Quote(folder) + " && zip -q -r -1 " + Quote(zip) + " .", zip, fresh(zip), "zip"),
        Synced("7zz a -tzip -mx=1 -mmt=1",
               "7zz a -tzip -mx=1 -mmt=1 -bd -bso0 " + Quote(seven) + " " + Quote(folder + "/."), seven, fresh(seven),
               "7zz"),
    };
    // Checked first: what we wrote must test clean with Info-ZIP and hold what the peers' archives hold.
    fresh(ours)();
    bench.Must({bench.Tool("pandrel_zip"), oursMode, folder, ours});
    bench.Must({"unzip", "-tq", ours});
    for (std::size_t i = 1; i < commands.size(); ++i) {
        if (!TBench::Installed(commands[i].Needs)) continue;
        commands[i].Before();
        bench.Must(commands[i].Argv);
        if (Names(bench, i == 1 ? zip : seven) != Names(bench, ours))
            bench.Fail(commands[i].Label + " and pandrel_zip " + oursMode + " store different entries");
    }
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
            ZipRow(bench, "zip " + std::to_string(count) + " photos at the fastest level (from memory; both sync)",
                   folder, "--buffers");
        }

        const int notes = bench.Pick(10000, 200);
        const std::string tree = bench.Fixture("notes-" + std::to_string(notes), [&](const std::string& part) {
            bench.Must({TBench::Python(), TBench::FixtureScript(), "notes", part, std::to_string(notes)});
        });
        ZipRow(bench, "add " + Thousands(notes) + " small files in " + std::to_string(notes / 100) + " folders (both sync)",
               tree, "--files");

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
            Synced("zip -g", "zip -q -g -j " + Quote(a2) + " " + Quote(added), a2, copyOf(a2), "zip"),
        };
        copyOf(a1)();
        bench.Must({bench.Tool("pandrel_zip"), "--append", a1, added});
        bench.Must({"unzip", "-tq", a1});
        bench.TimeRow("add one 5 MB file to a " + MB(fs::file_size(big)) + " archive (both sync)", append,
                      bench.Race(append));

        // The tail behind the first entry: the peers write it once, into a new file. Our commit sets aside all
        // from the first entry on, the entry it deletes included (so that a failure or a crash can put the
        // archive back byte for byte), and writes the tail back in place.
        const std::string d1 = work + "/delete-ours.zip", d2 = work + "/delete-zip.zip", d3 = work + "/delete-7zz.zip";
        const std::string firstEntry = "photos/p00000.jpg";
        const std::string offsets = work + "/offsets.txt";
        bench.Capture({TBench::Python(), "-c",
                       "import os, sys, zipfile\n"
                       "i = zipfile.ZipFile(sys.argv[1]).infolist()\n"
                       "size = os.path.getsize(sys.argv[1])\n"
                       "print(size - i[0].header_offset, size - i[1].header_offset)\n",
                       big},
                      offsets);
        std::uintmax_t aside = 0, tail = 0;
        std::istringstream(SortedLines(offsets).at(0)) >> aside >> tail;
        const std::vector<TCommand> remove = {
            {"pandrel_zip --delete-first", {bench.Tool("pandrel_zip"), "--delete-first", d1, "-"}, copyOf(d1)},
            Synced("zip -d", "zip -q -d " + Quote(d2) + " " + firstEntry, d2, copyOf(d2), "zip"),
            Synced("7zz d", "7zz d -bd -bso0 " + Quote(d3) + " " + firstEntry, d3, copyOf(d3), "7zz"),
        };
        copyOf(d1)();
        bench.Must({bench.Tool("pandrel_zip"), "--delete-first", d1, "-"});
        bench.Must({"unzip", "-tq", d1});
        bench.TimeRow("delete the first entry of a " + MB(fs::file_size(big)) + " archive (both sync; ours writes " +
                          MB(aside + tail) + ": the entries set aside and the tail back; the peers " + MB(tail) +
                          ")",
                      remove, bench.Race(remove));
        RemoveTree(work);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

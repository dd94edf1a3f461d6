// Thumbnails of 200 photos of 4000 x 3000 pixels at 150 x 150, whole process against whole process, with the
// same number of threads on every side: our driver reading the photos from a zip file the way the thumbnail
// worker does, beside `vipsthumbnail` on the same JPEGs extracted to a folder (with all cores, one process per
// core through `xargs -P`), and beside plain Qt scaled decoding of the extracted files, the floor for a
// decoder built on Qt. Every process is started fresh each round, its output sent to /dev/null.
//
//   bench_thumbnails [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

std::size_t CountFiles(const std::string& dir) {
    std::size_t n = 0;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

std::size_t CountLines(const std::string& path) { return SortedLines(path).size(); }

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_thumbnails: 150 x 150 thumbnails of JPEG photos, whole processes");
    try {
        const int count = bench.Pick(200, 6), width = bench.Pick(4000, 400), height = bench.Pick(3000, 300);
        // The all-core row: one thread per processor the row is bound to (all this benchmark may use, or those
        // --cpus names); a smoke run binds nothing and takes the machine's count.
        const std::vector<int> all = bench.CpusFor(TBench::Cores());
        const int cores = all.empty() ? TBench::Cores() : static_cast<int>(all.size());
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string photos = bench.Fixture("photos-" + size + "-" + std::to_string(count),
                                                 [&](const std::string& part) {
            bench.Must({bench.Tool("bench_photos"), part, std::to_string(count), std::to_string(width),
                        std::to_string(height)});
        });
        // Deflated at Info-ZIP's default level, as zip tools store photos unless told otherwise.
        const std::string zip = bench.Fixture("photos-" + size + "-" + std::to_string(count) + ".zip",
                                              [&](const std::string& part) {
            bench.Must({"/bin/sh", "-c", "cd " + Quote(photos) + " && zip -q -r " + Quote(part) + " ."});
        });
        const std::string vipsOut = bench.Work() + "/thumbs-vips";

        for (const int threads : {cores, 1}) {
            // vipsthumbnail works through its files one by one; xargs gives each of `threads` processes an
            // equal share, each process on one thread (VIPS_CONCURRENCY=1). Its thumbnails are written in
            // vips' own uncompressed format, the cheapest it can write, as we write none.
            const int share = (count + threads - 1) / threads;
            const std::string vips = "cd " + Quote(photos) + " && ls | VIPS_CONCURRENCY=1 xargs -P " +
                                     std::to_string(threads) + " -n " + std::to_string(share) +
                                     " vipsthumbnail --size 150x150 -o " + Quote(vipsOut + "/%s.v");
            const std::vector<TCommand> commands = {
                {"pandrel_thumbs", {bench.Tool("pandrel_thumbs"), zip, "--threads", std::to_string(threads)}, {}, {},
                 threads},
                {"vipsthumbnail, xargs -P" + std::to_string(threads),
                 {"/bin/sh", "-c", vips},
                 [&] {
                     RemoveTree(vipsOut);
                     fs::create_directories(vipsOut);
                 },
                 "vipsthumbnail", threads},
                {"Qt scaled decode, extracted (floor)",
                 {bench.Tool("qt_thumbs"), photos, "--threads", std::to_string(threads)}, {}, {}, threads},
            };
            // Every side makes every thumbnail before any is timed.
            const std::string listing = bench.Work() + "/thumbs.txt";
            bench.Capture(commands[0].Argv, listing);
            if (CountLines(listing) != std::size_t(count)) bench.Fail("pandrel_thumbs did not make every thumbnail");
            bench.Capture(commands[2].Argv, listing);
            if (CountLines(listing) != std::size_t(count)) bench.Fail("qt_thumbs did not make every thumbnail");
            RemoveTree(listing);
            if (TBench::Installed("vipsthumbnail")) {
                commands[1].Before();
                bench.Capture(commands[1].Argv, "/dev/null");
                if (CountFiles(vipsOut) != std::size_t(count)) bench.Fail("vipsthumbnail did not make every thumbnail");
            }
            bench.TimeRow(Thousands(count) + " photo thumbnails, " +
                              (threads == 1 ? std::string("one thread on one processor")
                                            : std::to_string(threads) + " threads on " + std::to_string(threads) +
                                                  " processors"),
                          commands, bench.Race(commands));
            RemoveTree(vipsOut);
        }
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

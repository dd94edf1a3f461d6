// Listing big directories, whole process against whole process: our driver (OpenArchive, FindFirst/FindNext,
// the names printed) beside `unzip -Z1`, `7zz l -ba` and a Python zipfile one-liner, each started fresh every
// round with its output sent to /dev/null; and the peak memory of opening a 1,000,000-entry archive.
//
//   bench_dir [--smoke] [--rounds N] [--work DIR]
#include <cstdio>
#include <exception>
#include <string>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;

namespace {

std::vector<TCommand> Listers(TBench& bench, const std::string& zip) {
    return {
        {"pandrel_list", {bench.Tool("pandrel_list"), zip}, {}},
        {"unzip -Z1", {"unzip", "-Z1", zip}, {}},
        {"7zz l -ba", {"7zz", "l", "-ba", zip}, {}},
        {"python3 zipfile", {TBench::Python(), "-c", "import sys, zipfile\n"
                                                     "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                             zip}, {}},
    };
}

// Our listing must hold exactly the names unzip lists before either is timed.
void CheckListing(TBench& bench, const std::string& zip) {
    const std::string ours = bench.Work() + "/list-ours.txt", peer = bench.Work() + "/list-unzip.txt";
    bench.Capture({bench.Tool("pandrel_list"), zip}, ours);
    if (TBench::Installed("unzip")) {
        bench.Capture({"unzip", "-Z1", zip}, peer);
        if (SortedLines(ours) != SortedLines(peer)) bench.Fail("pandrel_list does not list what unzip -Z1 lists");
    }
    RemoveTree(ours);
    RemoveTree(peer);
}

std::string Names(TBench& bench, int count) {
    return bench.Fixture("names-" + std::to_string(count) + ".zip", [&](const std::string& part) {
        bench.Must({TBench::Python(), TBench::FixtureScript(), "names", part, std::to_string(count)});
    });
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, "bench_dir: listing big archives, whole processes, output to /dev/null");
    try {
        const int entries = bench.Pick(100000, 500);
        const std::string zip = Names(bench, entries);
        CheckListing(bench, zip);
        auto listers = Listers(bench, zip);
        bench.TimeRow("list a " + Thousands(entries) + "-entry zip", listers, bench.Race(listers));

        // Peak memory is what this row is about; the time is shown too, as the same runs give it.
        const int many = bench.Pick(1000000, 2000);
        const std::string big = Names(bench, many);
        CheckListing(bench, big);
        auto bigListers = Listers(bench, big);
        bigListers.pop_back();  // the interpreter's own memory would say nothing about zip reading
        const auto results = bench.Race(bigListers);
        bench.MemoryRow("open a " + Thousands(many) + "-entry zip: peak memory", bigListers, results);
        bench.TimeRow("list a " + Thousands(many) + "-entry zip", bigListers, results);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

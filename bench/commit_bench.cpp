// Committing updates: 10,000 of 1,000,000 entries deleted by one mask beside `zip -d` (time and peak memory,
// whole process against whole process, the results checked alike first), and a soak of commits killed at
// random moments, after which the next open must find the old archive or the new one and nothing left behind
// (a file found there is named on standard error, with its size and first bytes, and removed before the next kill).
//
//   bench_commit [--smoke] [--rounds N] [--work DIR] [--kills N]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "archive/ZFJournal.h"
#include "archive/ZipArchiver.h"
#include "bench/BenchHarness.h"

using namespace pandrel;
using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

// The entries i % 100 == 1 of the names fixture ("Album 000/IMG_000001.JPG", ...), one in a hundred.
const char* const DeleteMask = "*01.JPG";

void DeleteRow(TBench& bench) {
    const int entries = bench.Pick(1000000, 2000);
    const std::string names = bench.Fixture("names-" + std::to_string(entries) + ".zip", [&](const std::string& part) {
        bench.Must({TBench::Python(), TBench::FixtureScript(), "names", part, std::to_string(entries)});
    });
    const std::string work = bench.Work() + "/commit-out";
    fs::create_directories(work);
    const std::string ours = work + "/ours.zip", peer = work + "/zip.zip";
    // A fresh copy before every run, written back to the disk untimed, so that no run pays for the copy's
    // write-back. Our driver flushes its commit, as the program does; zip is followed by a sync of its archive.
    auto copyOf = [&bench, &names](const std::string& path) {
        return [&bench, &names, path] {
            bench.Must({"cp", names, path});
            sync();
        };
    };
    const std::vector<TCommand> remove = {
        {"pandrel_zip --delete-mask", {bench.Tool("pandrel_zip"), "--delete-mask", ours, DeleteMask}, copyOf(ours)},
        {"zip -d, then sync", {"/bin/sh", "-c", "zip -q -d " + Quote(peer) + " '" + DeleteMask + "' && sync " + Quote(peer)},
         copyOf(peer), "zip"},
    };
    // Both must leave the same entries, and ours must test clean, before anything is timed.
    copyOf(ours)();
    bench.Must({bench.Tool("pandrel_zip"), "--delete-mask", ours, DeleteMask});
    bench.Must({"unzip", "-tq", ours});
    if (TBench::Installed("zip")) {
        copyOf(peer)();
        bench.Must({"zip", "-q", "-d", peer, DeleteMask});
        bench.Capture({"unzip", "-Z1", ours}, work + "/ours.txt");
        bench.Capture({"unzip", "-Z1", peer}, work + "/peer.txt");
        const auto left = SortedLines(work + "/ours.txt");
        if (left != SortedLines(work + "/peer.txt")) bench.Fail("pandrel_zip and zip -d leave different entries");
        if (left.size() != static_cast<std::size_t>(entries - entries / 100))
            bench.Fail("the mask did not take every 100th entry (" + std::to_string(left.size()) + " left)");
    }
    const auto results = bench.Race(remove);
    const std::string task =
        "delete " + Thousands(entries / 100) + " of " + Thousands(entries) + " entries by mask (both sync)";
    bench.TimeRow(task, remove, results);
    bench.MemoryRow(task + ": peak memory", remove, results);
    RemoveTree(work);
}

// ---- The soak ----

struct TChange {
    const char* Name;
    std::function<void(TZipArchiver&, const std::string& sources)> Run;
};

std::string BigText(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, ' ');
    for (auto& c : s) c = static_cast<char>('a' + gen() % 16);
    return s;
}

const TChange Changes[] = {
    {"append", [](TZipArchiver& z, const std::string&) { z.AddFromString("new.txt", BigText(1 << 20, 1)); }},
    {"delete", [](TZipArchiver& z, const std::string&) { z.DeleteFiles("f000.txt", TZFSearchAttr::EveryItem); }},
    {"rename", [](TZipArchiver& z, const std::string&) { z.RenameFile("f001.txt", "renamed.txt"); }},
    {"comment", [](TZipArchiver& z, const std::string&) { z.SetComment("a new comment"); }},
    {"move",
     [](TZipArchiver& z, const std::string& sources) {
         z.SetBaseDir(sources);
         z.MoveFiles("*.txt", TZFSearchAttr::EveryItem, "");
     }},
};

// One change, whole: open, change, close, as the program would.
void RunChange(const TChange& change, const std::string& path, const std::string& temp, const std::string& sources) {
    TZipArchiver z;
    z.SetFileName(path);
    z.SetTempDir(temp);
    z.OpenArchive();
    change.Run(z, sources);
    z.CloseArchive();
}

// Names, CRCs, sizes and the comment of an archive whose every entry tests clean; "damaged: ..." otherwise.
std::string Listing(const std::string& path, const std::string& temp, bool* restored = nullptr) {
    try {
        TZipArchiver z;
        z.SetFileName(path);
        z.SetTempDir(temp);
        z.OpenArchive();
        if (restored) *restored = z.InterruptedUpdateRestored();
        int failures = 0;
        z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                     std::int32_t, const std::string&, TZFAction& action) {
            ++failures;
            action = TZFAction::fxaIgnore;
        };
        z.TestFiles("*.*", TZFSearchAttr::EveryItem);
        std::string text = z.Comment() + "\n";
        TZFArchiveItem f;
        for (bool found = z.FindFirst("*.*", f, TZFSearchAttr::EveryItem); found; found = z.FindNext(f))
            text += f.StoredPath + f.FileName + " " + std::to_string(f.CRC) + " " + std::to_string(f.UncompressedSize) + "\n";
        z.CloseArchive();
        return failures ? "damaged: " + std::to_string(failures) + " entries fail" : text;
    } catch (const std::exception& e) {
        return std::string("damaged: ") + e.what();
    }
}

// A file found where a kill should have left nothing, for the reader to look into: its path, size and first
// bytes, which tell whose it is (a journal or a named stand-in of ours begins with its mark).
std::string DescribeFile(const fs::path& p) {
    std::error_code error;
    const fs::file_status st = fs::symlink_status(p, error);
    if (fs::is_symlink(st)) return p.string() + ", a link";
    if (fs::is_directory(st)) return p.string() + ", a folder";
    const std::uintmax_t size = fs::file_size(p, error);
    std::string text = p.string() + ", " + (error ? std::string("size unknown") : std::to_string(size) + " bytes");
    char head[8];
    std::size_t got = 0;
    if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    text += ", beginning \"";
    for (std::size_t i = 0; i < got; ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        char escaped[8];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            text += static_cast<char>(c);
        else {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text + "\"";
}

// What lies in the soak's folder beyond the archive, its sources, the reference copy and the temporary folder,
// and what lies in the temporary folder: each named and then removed, so that a round counts only what its own
// kill left.
std::vector<std::string> TakeLeftovers(const std::string& work, const std::string& temp) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(work)) {
        const std::string name = e.path().filename().string();
        if (name != "a.zip" && name != "tmp" && name != "src" && name != "orig.zip") found.push_back(e.path());
    }
    for (const auto& e : fs::directory_iterator(temp)) found.push_back(e.path());
    std::vector<std::string> named;
    for (const fs::path& p : found) {
        named.push_back(DescribeFile(p));
        fs::remove_all(p);
    }
    return named;
}

void ResetSoak(const std::string& original, const std::string& path, const std::string& sources) {
    fs::copy_file(original, path, fs::copy_options::overwrite_existing);
    fs::remove_all(sources);
    fs::create_directories(sources);
    auto write = [](const fs::path& p, const std::string& data) {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    };
    write(fs::path(sources) / "f003.txt", BigText(300000, 5));
    write(fs::path(sources) / "m1.txt", BigText(300000, 6));
}

void KillSoak(TBench& bench, int kills) {
    const std::string work = bench.Work() + "/commit-soak";
    RemoveTree(work);
    const std::string temp = work + "/tmp", path = work + "/a.zip", sources = work + "/src", original = work + "/orig.zip";
    fs::create_directories(temp);
    const int entries = bench.Pick(200, 20);
    {
        TZipArchiver z;
        z.SetFileName(original);
        z.OpenArchive(fmCreate);
        z.BeginUpdate();
        for (int i = 0; i < entries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.txt", i);
            z.AddFromString(name, BigText(40000, static_cast<unsigned>(i) + 10));
        }
        z.EndUpdate();
        z.CloseArchive();
    }
    const std::string oldListing = Listing(original, temp);

    // Each change once, whole: its result and how long it takes.
    std::vector<std::string> newListing;
    std::vector<double> seconds;
    for (const TChange& c : Changes) {
        ResetSoak(original, path, sources);
        const auto start = std::chrono::steady_clock::now();
        RunChange(c, path, temp, sources);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        newListing.push_back(Listing(path, temp));
    }

    std::mt19937 gen(2026);
    int asOld = 0, asNew = 0, putBack = 0, damaged = 0, leftBehind = 0, lostSources = 0;
    std::string firstProblem;
    for (int k = 0; k < kills; ++k) {
        const std::size_t which = gen() % std::size(Changes);
        const TChange& c = Changes[which];
        ResetSoak(original, path, sources);
        // Anywhere from the open to a little after the commit would have ended.
        const auto delay = std::chrono::duration<double>(seconds[which] * 1.2 * (gen() % 1000) / 1000.0);
        // Every other commit names its files while they are written, as on a file system with no nameless files.
        const bool named = k % 2 == 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ZFUnnamedFilesRefused = named;
            try {
                RunChange(c, path, temp, sources);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        bool restored = false;
        const std::string now = Listing(path, temp, &restored);
        putBack += restored;
        const bool isOld = now == oldListing, isNew = now == newListing[which];
        asOld += isOld;
        asNew += isNew && !isOld;
        if (!isOld && !isNew) {
            ++damaged;
            if (firstProblem.empty()) firstProblem = std::string(c.Name) + ": " + now.substr(0, 200);
        }
        // Nothing but the archive, its sources and the reference copy beside it, and nothing in the temporary
        // folder: no journal, tail or named stand-in of a killed commit.
        const std::vector<std::string> left = TakeLeftovers(work, temp);
        if (!left.empty()) {
            ++leftBehind;
            for (const std::string& file : left) {
                const std::string problem = "kill " + std::to_string(k + 1) + " (" + c.Name +
                                            (named ? ", named files" : ", nameless files") + ") left " + file;
                bench.Note(problem);
                if (firstProblem.empty()) firstProblem = problem;
            }
        }
        // A moved source may be gone only when the archive holds what was moved.
        const bool gone = !fs::exists(fs::path(sources) / "f003.txt") || !fs::exists(fs::path(sources) / "m1.txt");
        if (std::strcmp(c.Name, "move") == 0 && gone && !isNew) {
            ++lostSources;
            if (firstProblem.empty()) firstProblem = "kill " + std::to_string(k + 1) + " (move) lost a moved source";
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "%d kills: %d old, %d new (%d put back by the next open), %d damaged, %d left "
                                     "files behind, %d lost a moved source",
                  kills, asOld, asNew, putBack, damaged, leftBehind, lostSources);
    bench.Row("commits killed at random moments", line, {});
    if (damaged || leftBehind || lostSources) bench.Fail("the kill soak found damage, first: " + firstProblem);
    RemoveTree(work);
}

}  // namespace

int main(int argc, char** argv) {
    int kills = 100;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kills") == 0 && i + 1 < argc) {
            kills = std::atoi(argv[++i]);
            continue;
        }
        args.push_back(argv[i]);
    }
    TBench bench(static_cast<int>(args.size()), args.data(), "bench_commit: deleting by mask, and commits killed at random");
    try {
        DeleteRow(bench);
        KillSoak(bench, bench.Pick(kills, 5));
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}

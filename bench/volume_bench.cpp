// Split archives, beside the peer tools on the same work, as time ratios of whole processes on one thread each:
//   - writing a ~200 MB folder of photos and text as a split set of 64 MiB volumes at Deflate level 6, beside
//     `zip -q -X -6 -r -s 64m` (neither flushes to the disk);
//   - testing every entry of that set (ours), beside `7zz t -mmt=1` on the same set.
//
// Usage: bench_volumes            the full run (the source folder is made once under the temporary folder)
//        bench_volumes --smoke    one run of each on a ~2 MB folder with 256 KiB volumes (part of the tests)
//        bench_volumes --write SET FOLDER VOLUME_SIZE   the measured writing side
//        bench_volumes --test SET                       the measured reading side
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The photos and text of the reading benchmark: 80 "photos" of about 2 MB of high-entropy bytes (deflate saves
// a few percent, as with JPEG data) and 20 text files of about 2 MB, scaled.
const char* FixtureScript = R"PY(
import os, random, sys
work, scale = sys.argv[1], float(sys.argv[2])
os.makedirs(work, exist_ok=True)
rnd = random.Random(1)
table = bytes(i * 200 // 256 for i in range(256))
for i in range(80):
    with open(os.path.join(work, f"photo{i:03}.jpg"), "wb") as f:
        f.write(rnd.randbytes(int((1_800_000 + rnd.randrange(400_000)) * scale)).translate(table))
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10))) for _ in range(5000)]
for i in range(20):
    with open(os.path.join(work, f"notes{i:02}.txt"), "w") as f:
        f.write(" ".join(rnd.choices(words, k=int(330_000 * scale))))
)PY";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

double Timed(const std::string& command, std::string* output = nullptr) {
    const auto start = Clock::now();
    std::string out;
    int rc = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        rc = pclose(p);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
    if (output) *output = out;
    return seconds;
}

// Best of runs; before each run prepare() clears what the previous one left.
template <class F>
double BestOf(int runs, const std::string& command, F&& prepare, std::string* output = nullptr) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        prepare();
        best = std::min(best, Timed(command, output));
    }
    return best;
}

// Removes a split set: the named last volume and the parts beside it.
void RemoveSet(const fs::path& last) {
    std::error_code ec;
    fs::remove(last, ec);
    for (int n = 1; n < 1000; ++n) {
        char ext[16];
        std::snprintf(ext, sizeof ext, ".z%02d", n);
        fs::path part = last;
        part.replace_extension(ext);
        if (!fs::remove(part, ec)) break;
    }
}

int CountParts(const fs::path& last) {
    int n = 1;
    for (;; ++n) {
        char ext[16];
        std::snprintf(ext, sizeof ext, ".z%02d", n);
        fs::path part = last;
        part.replace_extension(ext);
        if (!fs::exists(part)) break;
    }
    return n;
}

// The measured writing side: every file of the folder, Deflate level 6, volumes of the given size.
int Write(const std::string& set, const std::string& folder, std::int64_t volumeSize) {
    pandrel::TZipArchiver zip;
    zip.SetFileName(set);
    zip.SetSpanningMode(pandrel::TZFSpanningMode::smSplitting);
    zip.SpanningOptions().VolumeSize = pandrel::TZFVolumeSize::vsCustom;
    zip.SpanningOptions().SetCustomVolumeSize(volumeSize);
    zip.SetCompressionLevel(pandrel::TZFCompressionLevel::clNormal);
    zip.Options().FlushBuffers = false;  // as zip: the data stay in the page cache
    zip.SetBaseDir(folder);
    zip.OpenArchive(pandrel::fmCreate);
    zip.AddFiles("*.*", 10431);
    const int entries = zip.DirManager()->CDir.Count();
    zip.CloseArchive();
    std::printf("%d\n", entries);
    return 0;
}

// The measured reading side: every entry decompressed and checked.
int Test(const std::string& set) {
    pandrel::TZipArchiver zip;
    zip.SetFileName(set);
    zip.OpenArchive(0);
    zip.TestFiles("*.*", 10431);
    std::printf("%d\n", zip.DirManager()->CDir.Count());
    zip.CloseArchive();
    return 0;
}

std::string Self() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    self[n] = '\0';
    return self;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2], argv[3], std::atoll(argv[4]));
        if (argc == 3 && std::strcmp(argv[1], "--test") == 0) return Test(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_volumes %s: %s\n", argv[1], e.what());
        return 1;
    }
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: bench_volumes [--smoke]\n");
        return 2;
    }
    // The full run keeps its source folder for the next run; the smoke run makes its own and removes it.
    const fs::path dir = fs::temp_directory_path() / (smoke ? "pandrel-bench-volumes-smoke-" + std::to_string(getpid())
                                                            : std::string("pandrel-bench-volumes"));
    const fs::path src = dir / "src";
    const std::int64_t volumeSize = smoke ? 256 * 1024 : 64 * 1024 * 1024;
    const std::string zipSize = smoke ? "256k" : "64m";
    const int runs = smoke ? 1 : 3;
    int rc = 0;
    try {
        fs::create_directories(dir);
        if (!fs::exists(src / "notes19.txt")) {
            std::printf("making %s ...\n", src.c_str());
            std::fflush(stdout);
            const std::string cmd = "python3 -c " + Quote(FixtureScript) + " " + Quote(src.string()) + " " +
                                    (smoke ? "0.01" : "1.0");
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the source folder failed");
        }
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(src)) bytes += e.file_size();

        const fs::path ours = dir / "ours.zip", peer = dir / "peer.zip";
        std::string entries;
        const double write = BestOf(runs, Quote(Self()) + " --write " + Quote(ours.string()) + " " + Quote(src.string()) +
                                              " " + std::to_string(volumeSize),
                                    [&] { RemoveSet(ours); }, &entries);
        const double zip = BestOf(runs, "cd " + Quote(src.string()) + " && zip -q -X -6 -r -s " + zipSize + " " +
                                            Quote(peer.string()) + " .",
                                  [&] { RemoveSet(peer); });
        std::printf("write %.1f MB as %d volumes (%d entries): pandrel %7.3f s   zip -s %-4s %7.3f s   ratio %.2f\n",
                    bytes / 1e6, CountParts(ours), std::atoi(entries.c_str()), write, zipSize.c_str(), zip,
                    write / zip);

        const double test = BestOf(runs, Quote(Self()) + " --test " + Quote(ours.string()), [] {});
        const double sevenZip = BestOf(runs, "7zz t -mmt=1 " + Quote(ours.string()) + " >/dev/null", [] {});
        std::printf("test the set:                      pandrel %7.3f s   7zz t         %7.3f s   ratio %.2f\n", test,
                    sevenZip, test / sevenZip);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_volumes: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    if (smoke) fs::remove_all(dir, ec);
    return rc;
}

// Reading speed of AES-protected archives made by 7-Zip, beside 7-Zip on the same files, as time ratios of whole
// processes on one thread each:
//   - every entry of a ~200 MB AES-256 archive extracted into memory, beside `7zz x -so -mmt=1 -p...`;
//   - 1,000 protected entries of 2 KB loaded into memory one by one, as the thumbnails load them (one key
//     derivation each dominates), beside `7zz t -mmt=1 -p...`.
//
// Usage: bench_aes            the full run (its archives are made once under the temporary folder)
//        bench_aes --smoke    one run of each on tiny archives, so the benchmark cannot rot (part of the tests)
//        bench_aes --read ARCHIVE PASSWORD   the measured side: extract every entry, print what it did
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/Stream.h"
#include "crypto/AESCryptoTransform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const Password = "bench pass";

// Files like read_bench's: "photos" of high-entropy bytes and text, scaled; or many small "photos".
const char* FixtureScript = R"PY(
import os, random, subprocess, sys
out, work, kind, scale, password = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
os.makedirs(work, exist_ok=True)
rnd = random.Random(1)
table = bytes(i * 200 // 256 for i in range(256))
if kind == "large":
    for i in range(80):
        with open(os.path.join(work, f"photo{i:03}.jpg"), "wb") as f:
            f.write(rnd.randbytes(int((1_800_000 + rnd.randrange(400_000)) * scale)).translate(table))
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10))) for _ in range(5000)]
    for i in range(20):
        with open(os.path.join(work, f"notes{i:02}.txt"), "w") as f:
            f.write(" ".join(rnd.choices(words, k=int(330_000 * scale))))
else:
    for i in range(int(1000 * scale)):
        with open(os.path.join(work, f"thumb{i:04}.jpg"), "wb") as f:
            f.write(rnd.randbytes(2048).translate(table))
subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-p" + password, out, "."], cwd=work, check=True,
               stdout=subprocess.DEVNULL)
)PY";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; returns its wall time in seconds and what it printed.
double Timed(const std::string& command, std::string* output = nullptr) {
    const auto start = Clock::now();
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (output) *output = out;
    return seconds;
}

double BestOf(int runs, const std::string& command, std::string* output = nullptr) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, Timed(command, output));
    return best;
}

std::string MakeArchive(const fs::path& dir, const std::string& kind, double scale) {
    const std::string archive = (dir / (kind + ".zip")).string();
    if (!fs::exists(archive)) {
        std::printf("making %s ...\n", archive.c_str());
        std::fflush(stdout);
        const std::string cmd = "python3 -c " + Quote(FixtureScript) + " " + Quote(archive) + " " +
                                Quote((dir / (kind + "-src")).string()) + " " + kind + " " + std::to_string(scale) +
                                " " + Quote(Password);
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making " + archive + " failed");
        fs::remove_all(dir / (kind + "-src"));
    }
    return archive;
}

// The measured side: every entry into one reused memory stream, as the thumbnail loader does.
int Read(const std::string& archive, const std::string& password) {
    const std::uint64_t before = pandrel::TAESCryptoTransform::DerivationCount();
    pandrel::TZipArchiver zip;
    zip.SetFileName(archive);
    zip.OpenArchive(0);
    zip.SetPassword(pandrel::TSecureString(std::string_view(password)));
    pandrel::TMemoryStream out;
    std::int64_t total = 0;
    const int entries = DirManagerOf(zip)->CDir.Count();
    for (int i = 0; i < entries; ++i) {
        out.SetSize(0);
        zip.ExtractItemToStream(i, out, 0, 0);
        total += out.Size();
    }
    zip.CloseArchive();
    std::printf("%d %lld %llu\n", entries, static_cast<long long>(total),
                static_cast<unsigned long long>(pandrel::TAESCryptoTransform::DerivationCount() - before));
    return 0;
}

void Compare(const char* what, const std::string& archive, const std::string& peerCommand, int runs) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    self[n] = '\0';
    std::string result;
    const double ours = BestOf(runs, Quote(self) + " --read " + Quote(archive) + " " + Quote(Password), &result);
    const double peer = BestOf(runs, peerCommand + " -p" + Quote(Password) + " " + Quote(archive) + " >/dev/null 2>&1");
    int entries = 0;
    long long bytes = 0;
    unsigned long long derivations = 0;
    if (std::sscanf(result.c_str(), "%d %lld %llu", &entries, &bytes, &derivations) != 3)
        throw std::runtime_error("the reading side failed: " + result);
    std::printf("%s: %d entries, %.1f MB, %llu key derivations (%.2f per entry)\n", what, entries, bytes / 1e6,
                derivations, entries ? static_cast<double>(derivations) / entries : 0.0);
    std::printf("  pandrel %7.3f s   %-22s %7.3f s   time ratio pandrel/7zz %.2f\n", ours, peerCommand.c_str(), peer,
                ours / peer);
    if (derivations != static_cast<unsigned long long>(entries))
        throw std::runtime_error("expected one key derivation per entry");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
        try {
            return Read(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_aes --read: %s\n", e.what());
            return 1;
        }
    }
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: bench_aes [--smoke]\n");
        return 2;
    }
    // The full run keeps its archives for the next run; the smoke run makes its own and removes them.
    const fs::path dir = fs::temp_directory_path() / (smoke ? "pandrel-bench-aes-smoke-" + std::to_string(getpid())
                                                            : std::string("pandrel-bench-aes"));
    int rc = 0;
    try {
        fs::create_directories(dir);
        const int runs = smoke ? 1 : 3;
        Compare("extract AES-256 archive", MakeArchive(dir, "large", smoke ? 0.01 : 1.0), "7zz x -so -mmt=1", runs);
        Compare("load small AES-256 entries", MakeArchive(dir, "small", smoke ? 0.02 : 1.0), "7zz t -mmt=1", runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_aes: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    if (smoke) fs::remove_all(dir, ec);
    return rc;
}

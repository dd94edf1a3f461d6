// Reading speed: every entry of a ~200 MB deflated archive of photos and text extracted into memory, timed
// beside `unzip -p` and `7zz x -so` on the same file, and reported as ratios.
//
// Usage: bench_read [ARCHIVE]   (without an argument the archive is made once under the temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/Stream.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 80 "photos" of about 2 MB (bytes of high entropy, as JPEG data are: deflate saves a few percent) and
// 20 text files of about 2 MB, deflated by Info-ZIP at its default level.
const char* FixtureScript = R"PY(
import os, random, subprocess, sys
out, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
rnd = random.Random(1)
table = bytes(i * 200 // 256 for i in range(256))
for i in range(80):
    with open(os.path.join(work, f"photo{i:03}.jpg"), "wb") as f:
        f.write(rnd.randbytes(1_800_000 + rnd.randrange(400_000)).translate(table))
words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10)))) for _ in range(5000)]
for i in range(20):
    text = " ".join(rnd.choices(words, k=330_000))
    with open(os.path.join(work, f"notes{i:02}.txt"), "w") as f:
        f.write(text)
subprocess.run(["zip", "-q", "-X", "-6", "-r", out, "."], cwd=work, check=True)
)PY";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

template <class F>
double BestOf(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double TimeCommand(const std::string& cmd) {
    return BestOf(3, [&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string archive;
    if (argc > 1) {
        archive = argv[1];
    } else {
        fs::path dir = fs::temp_directory_path() / "pandrel-bench-read";
        archive = (dir / "photos_text.zip").string();
        if (!fs::exists(archive)) {
            std::printf("making %s ...\n", archive.c_str());
            std::string cmd = "python3 -c " + Quote(FixtureScript) + " " + Quote(archive) + " " +
                              Quote((dir / "src").string());
            if (std::system(cmd.c_str()) != 0) return 1;
            fs::remove_all(dir / "src");
        }
    }
    std::printf("archive: %s (%.1f MB)\n", archive.c_str(), fs::file_size(archive) / 1e6);

    std::int64_t total = 0;
    int entries = 0;
    pandrel::TMemoryStream out;
    double ours = BestOf(3, [&] {
        pandrel::TZipArchiver zip;
        zip.SetFileName(archive);
        zip.OpenArchive(0);
        total = 0;
        entries = zip.FileCount();
        for (int i = 0; i < zip.DirManager()->CDir.Count(); ++i) {
            out.SetSize(0);
            zip.ExtractItemToStream(i, out, 0, 0);
            total += out.Size();
        }
        zip.CloseArchive();
    });
    double unzip = TimeCommand("unzip -p " + Quote(archive) + " > /dev/null");
    double sevenZip = TimeCommand("7zz x -so " + Quote(archive) + " > /dev/null 2>&1");

    std::printf("entries %d, %.1f MB extracted\n", entries, total / 1e6);
    std::printf("pandrel   %7.3f s  %7.1f MB/s\n", ours, total / 1e6 / ours);
    std::printf("unzip -p  %7.3f s  ratio pandrel/unzip %.2f\n", unzip, ours / unzip);
    std::printf("7zz x -so %7.3f s  ratio pandrel/7zz   %.2f\n", sevenZip, ours / sevenZip);
    return 0;
}

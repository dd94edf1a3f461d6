// Opening a 100,000-entry archive and walking its directory, beside `unzip -Z1` and Python's zipfile on the
// same file, printed as time ratios (peer time / our time: above 1 means we are faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "archive/ZFDirManager.h"

using namespace pandrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Entries = 100000;
constexpr int Rounds = 7;

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The best of several rounds, in milliseconds.
double Best(const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < Rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* python = argc > 1 ? argv[1] : "python3";
    char dirTemplate[] = "/tmp/pandrel-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string zip = dir + "/dir100k.zip";
    // Names as a photo collection has them: folders, mixed case, a few non-ASCII ones stored as UTF-8.
    const std::string make = std::string(python) +
                             " -c 'import sys,zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                             "  for i in range(" + std::to_string(Entries) + "):\n"
                             "    n = f\"Album {i // 500:03}/IMG_{i:06}\" + (\"_\\u00e9t\\u00e9\" if i % 50 == 0 else \"\") + \".JPG\"\n"
                             "    z.writestr(zipfile.ZipInfo(n, (2015, 6, 1, 12, 0, 0)), b\"\")\n"
                             "' " + zip;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the archive with %s\n", python);
        return 1;
    }

    std::size_t walked = 0;
    const double ours = Best([&] {
        TFileStream f(zip, O_RDONLY);
        TZFPlainDirManagerHost host;
        host.Stream = &f;
        TZFDirManager dm(&f, false, &host);
        dm.LoadDir();
        walked = 0;
        for (std::int32_t i = 0; i < dm.CDir.Count(); ++i) walked += dm.CDir[i].Name.size() + dm.CDir[i].CentralDir.unCompSize;
        std::int32_t no;
        dm.CDir.FileExists("album 199/img_099999.jpg", no);  // the first lookup builds the name index
        if (no != Entries - 1) std::abort();
    });
    const double unzip = Best([&] { Run("unzip -Z1 " + zip + " > /dev/null"); });
    // Python's figure is taken inside the interpreter, so its start-up is not counted against it.
    const std::string py = Run(std::string(python) +
                               " -c 'import sys,time,zipfile\n"
                               "best = 1e300\n"
                               "for _ in range(" + std::to_string(Rounds) + "):\n"
                               "  t = time.perf_counter()\n"
                               "  with zipfile.ZipFile(sys.argv[1]) as z:\n"
                               "    s = sum(len(i.filename) + i.file_size for i in z.infolist())\n"
                               "  best = min(best, time.perf_counter() - t)\n"
                               "print(best * 1000)\n"
                               "' " + zip);
    const double python_ms = std::atof(py.c_str());

    std::printf("open and walk a %d-entry directory (best of %d, %zu name bytes)\n", Entries, Rounds, walked);
    std::printf("  pandrel          %8.1f ms\n", ours);
    std::printf("  unzip -Z1        %8.1f ms   ratio unzip/pandrel  %.2f\n", unzip, unzip / ours);
    std::printf("  python zipfile   %8.1f ms   ratio python/pandrel %.2f\n", python_ms, python_ms / ours);
    unlink(zip.c_str());
    rmdir(dir.c_str());
    return 0;
}

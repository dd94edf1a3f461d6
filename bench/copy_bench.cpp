// A password-protected copy of a zip file of 40 photos, as the main window makes it (every entry extracted into
// a temporary folder, a new zip file built from it with AES-128 and fastest Deflate), beside `7zz x` followed
// by `7zz a -tzip -mem=AES128 -mx=1 -mmt=1`. Each side is one whole process started the same way, one thread
// each; the best of the rounds counts, and the figures are printed as a ratio ours / peer.
//
//   bench_copy [--photos N] [--size BYTES] [--rounds R] [data folder]
//       (defaults: 40 photos of 3 MB, 3 rounds, a temporary folder removed afterwards)
//   bench_copy --run ZIP TARGET TEMP     one protected copy as the window makes it: the process that is timed
#include "app/ZipCopy.h"
#include "bench/NoisePhotos.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace pandrel;
using namespace pandrel::app;
namespace fs = std::filesystem;
using pandrel::bench::Quote;

namespace {

constexpr const char* kPassword = "bench-Passw0rd";

int RunCopy(const std::string& zipFile, const std::string& target, const std::string& temp) {
    TCopyArchiver reader(TZFCryptoAlgorithm::caPkzipClassic), writer(TZFCryptoAlgorithm::caAES_128);
    auto abort = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t, std::int32_t,
                    const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
    reader.OnProcessFileFailure = abort;
    writer.OnProcessFileFailure = abort;
    writer.SetPassword(kPassword);
    try {
        MakeZipCopy(reader, writer, QString::fromStdString(zipFile), QString::fromStdString(target),
                    QString::fromStdString(temp));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ZFErrorText(e).c_str());
        return 1;
    }
    return 0;
}

// The seconds a command took, or a negative number with its exit status when it failed.
double Seconds(const std::string& command, int& status) {
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run") return RunCopy(argv[2], argv[3], argv[4]);

    bench::TPhotoZip setup;
    if (!bench::MakePhotoZip(argc, argv, "copy", setup)) return 1;
    const int rounds = setup.Rounds;
    const bool temporary = setup.Temporary;
    const fs::path dir = setup.Dir, zip = setup.Zip;

    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path out = dir / "out", temp = dir / "temp";
    struct TSide {
        const char* name;
        bool present;
        std::string command;
        std::string copy;  // the file the side makes
        double best = 1e30;
        bool ran = false;
    };
    const std::string ours = (out / "ours").string(), peer = (out / "7zz").string();
    std::vector<TSide> sides = {
        {"pandrel (protected copy)", true,
         Quote(self) + " --run " + Quote(zip.string()) + " " + Quote(ours) + " " + Quote(temp.string()),
         ours + "/photos.zip"},
        {"7zz x + 7zz a -mem=AES128", bench::TBench::Installed("7zz"),
         "7zz x -mmt=1 -y -bd -bso0 -bsp0 " + Quote(zip.string()) + " -o" + Quote(peer + "/x") + " && cd " +
             Quote(peer + "/x") + " && 7zz a -tzip -mem=AES128 -mx=1 -mmt=1 -bd -bso0 -bsp0 -p" + kPassword + " " +
             Quote(peer + "/photos.zip") + " . && cd / && rm -rf " + Quote(peer + "/x"),
         peer + "/photos.zip"},
    };
    for (int r = 0; r < rounds; ++r) {
        for (TSide& s : sides) {
            if (!s.present) continue;
            fs::remove_all(out);
            fs::create_directories(ours);
            fs::create_directories(peer);
            fs::create_directories(temp);
            int status = 0;
            const double t = Seconds(s.command, status);
            // Each side's copy must hold every photo under the password.
            if (status != 0 ||
                (bench::TBench::Installed("7zz") && std::system(("7zz t -bso0 -bse0 -p" + std::string(kPassword) + " " + Quote(s.copy)).c_str()) != 0)) {
                std::fprintf(stderr, "%s failed\n", s.name);
                return 1;
            }
            s.best = std::min(s.best, t);
            s.ran = true;
        }
    }
    for (const TSide& s : sides)
        if (s.ran) std::printf("%-28s %8.3f s\n", s.name, s.best);
    if (!bench::TBench::Installed("7zz")) std::printf("7zz not installed\n");
    if (sides[0].ran && sides[1].ran) std::printf("ratio pandrel / %s: %.2f\n", sides[1].name, sides[0].best / sides[1].best);
    if (temporary) fs::remove_all(dir);
    return 0;
}

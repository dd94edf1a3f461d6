// The extract panel's work on a zip file of 40 photos: every entry written to a folder by the panel's own
// component, with its settings and its "Replace" rule, beside `unzip -o -d` and `7zz x -mmt=1`. Each side is
// one whole process started the same way, one thread each, into an empty folder; the best of the rounds
// counts, and the figures are printed as ratios ours / peer.
//
//   bench_extract [--photos N] [--size BYTES] [--rounds R] [data folder]
//       (defaults: 40 photos of 3 MB, 3 rounds, a temporary folder removed afterwards)
//   bench_extract --run ZIP FOLDER     one extraction as the panel does it: the process that is timed
#include "app/ExtractArchiver.h"
#include "app/EntryLookup.h"
#include "app/widgets/FileOperations.h"
#include "bench/NoisePhotos.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace pandrel;
using namespace pandrel::app;
namespace fs = std::filesystem;
using pandrel::bench::Quote;

namespace {

// The panel's steps for one zip file that is not protected: the validity check, the first entry, and every
// entry below the target folder, an existing file replaced unless it is the zip file itself.
int RunExtraction(const std::string& zipFile, const std::string& folder) {
    TExtractArchiver zip;
    zip.OnConfirmOverwrite = [](TZFBaseArchiver* s, const std::string&, std::string& dest, bool& confirm) {
        confirm = !TFileOperations::SameFile(QString::fromStdString(dest), QString::fromStdString(s->FileName()));
    };
    zip.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                  std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
    zip.SetFileName(zipFile);
    if (!zip.IsValidArchiveFile()) return 2;
    zip.OpenArchive(fmOpenRead);
    TZFArchiveItem first;
    if (zip.FindFirst("*.*", first, TZFSearchAttr::AnyFile)) {
        zip.SetBaseDir(folder);
        zip.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    }
    zip.CloseArchive();
    return 0;
}

double Seconds(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--run") return RunExtraction(argv[2], argv[3]);

    bench::TPhotoZip setup;
    if (!bench::MakePhotoZip(argc, argv, "extract", setup)) return 1;
    const int rounds = setup.Rounds;
    const bool temporary = setup.Temporary;
    const fs::path dir = setup.Dir, zip = setup.Zip;

    const std::string self = fs::canonical("/proc/self/exe").string();
    struct TSide {
        const char* name;
        const char* folder;
        bool present;
        std::string command;
        double best = 1e30;
    };
    auto out = [&](const char* side) { return (dir / "out" / side).string(); };
    std::vector<TSide> sides = {
        {"pandrel (extract panel)", "ours", true, Quote(self) + " --run " + Quote(zip.string()) + " " + Quote(out("ours") + "/")},
        {"unzip -o -d", "unzip", bench::TBench::Installed("unzip"), "unzip -q -o " + Quote(zip.string()) + " -d " + Quote(out("unzip"))},
        {"7zz x -mmt=1", "7zz", bench::TBench::Installed("7zz"), "7zz x -mmt=1 -y -bd -bso0 -bsp0 " + Quote(zip.string()) + " -o" + Quote(out("7zz"))},
    };
    for (int r = 0; r < rounds; ++r) {
        for (TSide& s : sides) {
            if (!s.present) continue;
            const fs::path target = out(s.folder);
            fs::remove_all(target);
            fs::create_directories(target);
            s.best = std::min(s.best, Seconds(s.command));
            if (fs::file_size(target / "photo000.jpg") != setup.Size) {
                std::fprintf(stderr, "%s wrote a wrong file\n", s.name);
                return 1;
            }
        }
    }
    for (const TSide& s : sides) {
        if (s.present)
            std::printf("%-26s %8.3f s\n", s.name, s.best);
        else
            std::printf("%-26s not installed\n", s.name);
    }
    for (std::size_t i = 1; i < sides.size(); ++i)
        if (sides[i].present) std::printf("ratio pandrel / %s: %.2f\n", sides[i].name, sides[0].best / sides[i].best);
    if (temporary) fs::remove_all(dir);
    return 0;
}

// Driver for the writing benchmarks: makes, adds to and deletes from archives the way the program does,
// flushing each commit to the disk as the engine does by default (Options().FlushBuffers).
//
//   pandrel_zip --buffers FOLDER OUT.zip      every file of FOLDER read into memory and added from it, fastest level
//   pandrel_zip --files FOLDER OUT.zip        AddFiles("*.*") below FOLDER, its folders too, fastest level, one commit
//   pandrel_zip --append ARCHIVE FILE         FILE added to ARCHIVE (at its root)
//   pandrel_zip --delete-first ARCHIVE        the first entry of ARCHIVE deleted
//   pandrel_zip --delete-mask ARCHIVE MASK    every entry MASK matches, in any folder, deleted in one commit
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ZipArchiver.h"

using namespace pandrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pandrel_zip --buffers|--files FOLDER OUT.zip | --append ARCHIVE FILE\n"
                             "       pandrel_zip --delete-first ARCHIVE -\n"
                             "       pandrel_zip --delete-mask ARCHIVE MASK\n");
        return 2;
    }
    const std::string mode = argv[1];
    try {
        TZipArchiver zip;
        zip.SetCompressionLevel(TZFCompressionLevel::clFastest);
        if (mode == "--buffers" || mode == "--files") {
            zip.SetFileName(argv[3]);
            zip.OpenArchive(fmCreate);
            if (mode == "--files") {
                zip.SetBaseDir(argv[2]);
                zip.AddFiles("*.*", faAnyFile);  // folders as entries of their own, as `zip -r` and `7zz a` store them
            } else {
                std::vector<fs::path> files;
                for (const auto& e : fs::recursive_directory_iterator(argv[2]))
                    if (e.is_regular_file()) files.push_back(e.path());
                std::sort(files.begin(), files.end());
                // One buffer for all files, each committed as it comes (the engine copies what it keeps until
                // its commit, so one transaction over all would hold every photo in memory at once).
                std::vector<char> data;
                for (const fs::path& p : files) {
                    std::ifstream in(p, std::ios::binary);
                    data.resize(static_cast<std::size_t>(fs::file_size(p)));
                    in.read(data.data(), static_cast<std::streamsize>(data.size()));
                    zip.AddFromBuffer(fs::relative(p, argv[2]).string(), data.data(), static_cast<std::int64_t>(data.size()));
                }
            }
        } else if (mode == "--append") {
            zip.SetFileName(argv[2]);
            zip.OpenArchive();
            zip.Options().Recurse = false;  // one named file, as `zip -g` takes it, not every namesake below
            zip.AddFiles(argv[3], faAnyFile & ~faDirectory);
        } else if (mode == "--delete-first") {
            zip.SetFileName(argv[2]);
            zip.OpenArchive();
            zip.DeleteItem(0);
        } else if (mode == "--delete-mask") {
            zip.SetFileName(argv[2]);
            zip.OpenArchive();
            zip.Options().Recurse = true;
            zip.DeleteFiles(argv[3], faAnyFile);
        } else {
            std::fprintf(stderr, "pandrel_zip: unknown mode %s\n", mode.c_str());
            return 2;
        }
        zip.CloseArchive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_zip: %s\n", e.what());
        return 1;
    }
    return 0;
}

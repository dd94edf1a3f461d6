// Driver for the benchmarks: extracts every entry of an archive, either to files below a folder (as
// `unzip -o -d FOLDER` does) or into memory, each entry's bytes then written to standard output (as
// `unzip -p` does). Uses what the program uses: ExtractFiles, and ExtractToStream into one reused stream.
//
//   pandrel_extract ARCHIVE --to FOLDER
//   pandrel_extract ARCHIVE --stdout
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "archive/ZipArchiver.h"

using namespace pandrel;

int main(int argc, char** argv) {
    const bool toFolder = argc == 4 && std::strcmp(argv[2], "--to") == 0;
    if (!toFolder && !(argc == 3 && std::strcmp(argv[2], "--stdout") == 0)) {
        std::fprintf(stderr, "usage: pandrel_extract ARCHIVE --to FOLDER | --stdout\n");
        return 2;
    }
    try {
        TZipArchiver zip;
        zip.SetFileName(argv[1]);
        zip.OpenArchive(fmOpenRead);
        if (toFolder) {
            zip.SetBaseDir(argv[3]);
            zip.Options().OverwriteMode = TZFOverwriteMode::omAlways;
            zip.ExtractFiles("*.*", faAnyFile);
        } else {
            // Emptied, not freed, between entries: the next entry reuses the memory, as the thumbnails do.
            TMemoryStream memory;
            TZFArchiveItem f;
            for (bool found = zip.FindFirst("*.*", f, faAnyFile); found; found = zip.FindNext(f)) {
                if (f.ExternalFileAttributes & faDirectory) continue;
                memory.SetSize(0);
                memory.SetPosition(0);
                // By the index the search found, as the thumbnails and the viewer read entries.
                zip.ExtractItemToStream(f.Handle.ItemNo, memory, 0, 0);
                if (std::fwrite(memory.Memory(), 1, static_cast<std::size_t>(memory.Size()), stdout) !=
                    static_cast<std::size_t>(memory.Size()))
                    throw std::runtime_error("cannot write to standard output");
            }
        }
        zip.CloseArchive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_extract: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

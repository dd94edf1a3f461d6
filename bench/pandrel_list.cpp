// Driver for the benchmarks: lists the entries of an archive, one stored name a line, as `unzip -Z1` does
// (folders end in "/"). Opens with OpenArchive and walks with FindFirst/FindNext, as the program does.
//
//   pandrel_list ARCHIVE
#include <cstdio>
#include <exception>
#include <string>

#include "archive/ZipArchiver.h"

using namespace pandrel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pandrel_list ARCHIVE\n");
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        TZipArchiver zip;
        zip.SetFileName(argv[1]);
        zip.OpenArchive(fmOpenRead);
        TZFArchiveItem f;
        for (bool found = zip.FindFirst("*.*", f, faAnyFile); found; found = zip.FindNext(f)) {
            // One thread writes: the stream's lock is not needed.
            fwrite_unlocked(f.StoredPath.data(), 1, f.StoredPath.size(), stdout);
            fwrite_unlocked(f.FileName.data(), 1, f.FileName.size(), stdout);
            fputs_unlocked((f.ExternalFileAttributes & faDirectory) ? "/\n" : "\n", stdout);
        }
        zip.CloseArchive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_list: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

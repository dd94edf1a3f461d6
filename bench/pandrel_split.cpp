// Driver for the benchmarks: writes a folder as a split archive (as `zip -r -s SIZE` does), or tests every
// entry of an archive, split or not (as `7zz t` does). Uses what the engine offers: AddFiles on a new archive
// with SpanningMode smSplitting, and TestFiles.
//
//   pandrel_split write SET FOLDER VOLUME_BYTES   Deflate level 6, nothing flushed to the disk (as zip)
//   pandrel_split test SET
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "archive/ZipArchiver.h"

using namespace pandrel;

int main(int argc, char** argv) {
    const bool write = argc == 5 && std::strcmp(argv[1], "write") == 0;
    if (!write && !(argc == 3 && std::strcmp(argv[1], "test") == 0)) {
        std::fprintf(stderr, "usage: pandrel_split write SET FOLDER VOLUME_BYTES | test SET\n");
        return 2;
    }
    try {
        TZipArchiver zip;
        zip.SetFileName(argv[2]);
        if (write) {
            zip.SetSpanningMode(TZFSpanningMode::smSplitting);
            zip.SpanningOptions().VolumeSize = TZFVolumeSize::vsCustom;
            zip.SpanningOptions().SetCustomVolumeSize(std::atoll(argv[4]));
            zip.SetCompressionLevel(TZFCompressionLevel::clNormal);
            zip.Options().FlushBuffers = false;  // as `zip -s`, which does not sync either: the row says so
            zip.SetBaseDir(argv[3]);
            zip.OpenArchive(fmCreate);
            zip.AddFiles("*.*", faAnyFile);
        } else {
            zip.OpenArchive(fmOpenRead);
            zip.TestFiles("*.*", faAnyFile);
        }
        zip.CloseArchive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_split: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Driver for the benchmarks: the operations on whole archives, each as one process.
//
//   pandrel_whole repair DAMAGED OUT     RepairArchive of DAMAGED into OUT (default settings)
//   pandrel_whole sfx STUB ARCHIVE OUT   MakeSFX of the closed ARCHIVE with STUB into OUT
#include <cstdio>
#include <exception>
#include <string>

#include "archive/ZipArchiver.h"

using namespace pandrel;

int main(int argc, char** argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    if (!((op == "repair" && argc == 4) || (op == "sfx" && argc == 5))) {
        std::fprintf(stderr, "usage: pandrel_whole repair DAMAGED OUT | sfx STUB ARCHIVE OUT\n");
        return 2;
    }
    try {
        TZipArchiver zip;
        if (op == "repair") {
            zip.SetFileName(argv[2]);
            zip.RepairArchive(argv[3]);
        } else {
            zip.SetSFXStub(argv[2]);
            zip.SetFileName(argv[3]);
            zip.MakeSFX(argv[4]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_whole: %s\n", e.what());
        return 1;
    }
    return 0;
}

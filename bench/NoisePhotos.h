// What the two window-level benchmarks share: their arguments and a zip file of photo-sized test files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <algorithm>
#include <stdlib.h>

#include "bench/BenchHarness.h"

namespace pandrel::bench {

// Photo-sized files of high-entropy bytes behind a JPEG header, as camera files are to a compressor:
// "photo000.jpg" ... in folder, the same bytes on every run.
inline void WriteNoisePhotos(const std::filesystem::path& folder, int count, std::size_t size) {
    std::filesystem::create_directories(folder);
    std::mt19937_64 random(7);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.jpg", i);
        std::string data(size, '\0');
        for (std::size_t j = 0; j < size; j += 8) {
            const std::uint64_t r = random();
            for (std::size_t k = 0; k < 8 && j + k < size; ++k) data[j + k] = static_cast<char>(r >> (8 * k));
        }
        data.replace(0, 4, "\xFF\xD8\xFF\xE0");
        std::ofstream(folder / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// "[--photos N] [--size BYTES] [--rounds R] [data folder]": the photos zipped by `zip -r` into Zip in the data
// folder (a temporary folder when none is named; Temporary says so, and the caller removes it).
struct TPhotoZip {
    int Photos = 40, Rounds = 3;
    std::size_t Size = 3 << 20;
    std::filesystem::path Dir, Zip;
    bool Temporary = false;
};

inline bool MakePhotoZip(int argc, char** argv, const char* name, TPhotoZip& setup) {
    std::string data;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photos" && i + 1 < argc) setup.Photos = std::atoi(argv[++i]);
        else if (a == "--size" && i + 1 < argc) setup.Size = static_cast<std::size_t>(std::atoll(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) setup.Rounds = std::max(1, std::atoi(argv[++i]));
        else data = a;
    }
    setup.Temporary = data.empty();
    if (setup.Temporary) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("pandrel-bench-") + name + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) return false;
        data = tmpl;
    }
    setup.Dir = data;
    setup.Zip = setup.Dir / "photos.zip";
    WriteNoisePhotos(setup.Dir / "photos", setup.Photos, setup.Size);
    std::filesystem::remove(setup.Zip);
    const std::string zip = "cd " + Quote((setup.Dir / "photos").string()) + " && zip -q -r " + Quote(setup.Zip.string()) + " .";
    if (std::system(zip.c_str()) != 0) return false;
    std::printf("zip file: %d photos, %.1f MB\n", setup.Photos, double(std::filesystem::file_size(setup.Zip)) / 1048576);
    return true;
}

}  // namespace pandrel::bench

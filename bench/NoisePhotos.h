// What the two window-level benchmarks share: photo-sized test files, and whether a peer tool is installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

inline bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace pandrel::bench

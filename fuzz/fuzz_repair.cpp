// Repairs a hostile file into a new one: whatever the file holds, the repair ends in an exception of ours or in
// a copy that opens strictly, it never changes the damaged file, and every plain entry of the copy reads back
// without an error, but for those it listed as damaged or unchecked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "archive/ZipArchiver.h"
#include "base/Error.h"

using namespace pandrel;
namespace fs = std::filesystem;

namespace {

// A folder of this process's own, in memory where the system has one: the repair works on files.
const fs::path& Work() {
    static const fs::path dir = [] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("fuzz_repair." + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = Work() / "in.zip", out = Work() / "out.zip";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(in, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    std::error_code ignored;
    fs::remove(out, ignored);

    TZFRepairResult result;
    bool repaired = false;
    {
        TZipArchiver zip;
        zip.SetFileName(in);
        zip.SetPassword(ToSecure("secret"));
        zip.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
        try {
            result = zip.RepairArchive(out);
            repaired = true;
        } catch (const EPandrelError&) {
        }
    }
    if (ReadFile(in) != bytes) __builtin_trap();
    if (!repaired) return 0;

    TZipArchiver copy;
    copy.SetFileName(out);
    copy.SetPassword(ToSecure("secret"));
    copy.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
    copy.SetOpenCorruptedArchives(false);
    try {
        copy.OpenArchive(fmOpenRead);
    } catch (const EPandrelError&) {
        __builtin_trap();  // a repaired copy that needs repairing
    }
    std::size_t failures = 0;
    TZFArchiveItem item;
    for (std::int32_t i = 0; copy.ItemInfo(i, item); ++i) {
        if (item.Encrypted) continue;
        try {
            TMemoryStream sink;
            copy.ExtractItemToStream(i, sink, 0, 0);
        } catch (const EPandrelError&) {
            ++failures;
        }
    }
    if (failures > result.Damaged.size() + result.Unchecked.size()) __builtin_trap();
    return 0;
}

// Opens an in-memory archive with the archive component and reads every entry, whole and through a small
// window: hostile sizes, methods, flags and encryption headers must end in an exception of ours, never in a
// crash, a hang or output beyond an entry's declared size.
#include <cstddef>
#include <cstdint>

#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/Error.h"
#include "base/NullStream.h"

using namespace pandrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream stream;
    if (size) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    TZipArchiver zip;
    zip.SetPassword(ToSecure("secret"));
    zip.SetExtractCorruptedFiles((size & 1) != 0);
    zip.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
    try {
        zip.OpenArchive(stream, false);
    } catch (const EPandrelError&) {
        return 0;
    }
    const std::int32_t count = DirManagerOf(zip)->CDir.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        try {
            TNullStream sink;
            zip.ExtractItemToStream(i, sink, 0, 0);
        } catch (const EPandrelError&) {
        }
        try {
            TMemoryStream window;
            zip.ExtractItemToStream(i, window, 16, 3);
            if (window.Size() > 1 << 21) __builtin_trap();
        } catch (const EPandrelError&) {
        }
    }
    try {
        zip.CloseArchive();
    } catch (const EPandrelError&) {
    }
    return 0;
}

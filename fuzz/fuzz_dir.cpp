// Loads the central directory of an in-memory archive and walks it: hostile names, counts, sizes and offsets
// must end in an exception of ours or a rebuilt directory, never in a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ZFDirManager.h"
#include "base/Error.h"

using namespace pandrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int strict = 0; strict < 2; ++strict) {
        TMemoryStream stream;
        if (size) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
        TZFPlainDirManagerHost host;
        host.Stream = &stream;
        host.bOpenCorruptedArchives = strict == 0;
        host.bOEMFileNames = (size & 1) != 0;
        TZFDirManager dm(&stream, false, &host);
        try {
            dm.LoadDir();
        } catch (const EPandrelError&) {
            continue;
        }
        dm.IsEncrypted();
        dm.IsSFXArchive();
        dm.HasOverlappingItems();
        dm.HasCentralDirEnd();
        for (std::int32_t i = 0; i < dm.CDir.Count(); ++i) {
            const TDirItem& item = dm.CDir[i];
            // What loading hands on is a size or offset an archive (of one file, when it says so) can hold.
            if (item.CompressedSize() < 0 || item.UncompressedSize() < 0 || item.LocalHeaderOffset() < 0)
                __builtin_trap();
            // A directory rebuilt from the local headers, or given entries from headers it does not name, keeps
            // an entry cut off at the end of the file with the size its header declares, to be salvaged as far
            // as its bytes go: its record still starts inside.
            const bool cutOff = dm.Mended() && item.LocalHeaderOffset() < stream.Size();
            if (dm.LastVolumeNumber() == 0 &&
                (item.LocalHeaderOffset() > stream.Size() || (item.CompressedSize() > stream.Size() && !cutOff)))
                __builtin_trap();
            dm.ItemVolume(item);
            std::int32_t found = -1;
            if (!dm.CDir.FileExists(item.Name, found) || found < i) __builtin_trap();
            // What was loaded can be written back.
            std::vector<std::uint8_t> out;
            TByteWriter w(out);
            try {
                WriteCentralDirEntry(w, item.CentralDir, std::string(item.StoredBytes()),
                                     BuildCentralExtraFields(item.CentralDir, item.Zip64ExtInfo, item.ExtraFields),
                                     item.Comment);
            } catch (const EPandrelError&) {
            }
        }
        dm.ApplyStubOffset();
    }
    return 0;
}
